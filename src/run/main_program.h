// The program's main body: start-up, the banner, the switches, the batch and the end.
#pragma once

[[noreturn]] void ZokMain(int argc, char** argv);

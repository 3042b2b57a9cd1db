#include "run/main_program.h"

int main(int argc, char** argv) { ZokMain(argc, argv); }

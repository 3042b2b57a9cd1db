// The standard descriptors 0, 1 and 2 held open for the whole run, so that no file the program
// opens can take one of their numbers and receive the console's output.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed. Must run before anything opens a file.
// False when one of them could not be opened: the program must not go on.
bool OpenStandardDescriptors();

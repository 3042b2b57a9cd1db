#include "platform/standard_descriptors.h"
#include "run/main_program.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard output would otherwise be the next file
  // opened, and the report would be written into it.
  if (!OpenStandardDescriptors()) return 1;
  ZokMain(argc, argv);
}

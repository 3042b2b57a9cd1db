// The program's title, short name and directory, built once at start-up and read by the error
// report and the log file.
#pragma once

#include <string>

struct ProgramInfoRecord {
  std::string Title;       // up to 30 characters
  std::string ShortName;   // up to 8 characters: "ZOK"
  std::string ProgramDir;  // ends with "/"; empty when unknown
};

extern ProgramInfoRecord ProgramInfo;

// The walk over the files that match the pattern, and the summary.
#pragma once

#include <string>

struct PatternParts {
  std::string Directory;  // up to and including the last "/" (or "\")
  std::string Name;  // up to the first "." of the rest
  std::string Extension;  // from that "." on, ".WAV" when empty or ".*"
};
PatternParts SplitPattern(const std::string& argument);

void RunBatch();

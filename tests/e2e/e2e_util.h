// Helpers of the end-to-end tests: the banner line and the expected header of a report line.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

inline const std::string kBanner =
    "ZOK Samplestimmer 1.0 - stimmt WAV-Samples über die Samplerate ";

// The lines after the banner.
inline std::vector<std::string> AfterBanner(const RunResult& r) {
  if (r.Lines.empty()) return {};
  return std::vector<std::string>(r.Lines.begin() + 1, r.Lines.end());
}

// "NAME padded to 12: RRRRR Hz, KKK KB, "
std::string ReportHead(const std::string& name, int rate, int dataBytes);

// One file from opening to closing, with its report line.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/huge_array.h"
#include "wav/wav_info.h"

enum FileResult : uint8_t { FileOk = 0, FileFailed = 1, FileAborted = 2 };

struct FileAnalysis {
  std::string DisplayName;
  FileResult Result = FileOk;
  WavInfo Wav;
  HugeArray Spectrum;
  int32_t StatusX = 0;
  int32_t StatusY = 0;
  int32_t PeakBin = 0;
  float MeasuredFrequency = 0.0f;
  float NewSampleRate = 0.0f;
};

// path: the name to open (original bytes); name: the entry's name as shown (code page 437).
FileResult ProcessFile(const std::string& path, const std::string& name);

// One file from opening to closing, with its report line.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "analysis/huge_array.h"
#include "run/files_ahead.h"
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

// The files a run has taken so far, so that a writing run changes a file under two names (links)
// only once.
using ProcessedFiles = std::set<FileIdentity>;

// path: the name to open (original bytes); name: the entry's name as shown (code page 437).
// With `processed`, a writing run (/W, /S) leaves a file it has taken before under another name
// alone and reports it as such.
// With `ahead`, the analysis of file `index` of the run may have been made on another thread; it
// is shown as if made now.
FileResult ProcessFile(const std::string& path, const std::string& name,
                       ProcessedFiles* processed = nullptr, FilesAhead* ahead = nullptr,
                       int32_t index = 0);

// The switches of the command line, read once at start-up.
#pragma once

#include <cstdint>
#include <string>

struct RunOptionsRecord {
  bool WriteChanges = false;
  bool DebugMode = false;
  bool ShiftMode = false;
  std::string ShiftText;
  int16_t SemitoneShift = 0;
  int32_t ParseErrorPos = 0;
  std::string TargetText;
  float TargetValue = 0.0f;
  char NoteLetter = 0;
  uint8_t NoteIndex = 0;
  // /P given: analysis mode measures the pitch with the precise estimate.
  bool PreciseMode = false;
  // /A given: every PCM or float WAV layout is read, not only mono 8/16-bit with its format first.
  bool AllFormats = false;
  // /G given: the measured pitch goes into each file's sampler chunk (implies /P).
  bool RootKey = false;
  // /CSV given: standard output carries the table for scripts, the console writes to standard
  // error.
  bool CsvReport = false;
};

extern RunOptionsRecord RunOptions;

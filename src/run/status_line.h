// What a file's report line shows at its status position while the file is analysed: the
// transform's progress with the ESC check, and the memory message.
#pragma once

#include <cstdint>

#include "analysis/fft_progress.h"

// The progress value in a field of 2 followed by "%", written at column x, row y of the console;
// then the keyboard is looked at: ESC stops the transform, any other waiting key is consumed and
// ignored (one key a stage).
class ConsoleFftProgress final : public FftProgress {
 public:
  ConsoleFftProgress(int32_t x, int32_t y) : x_(x), y_(y) {}
  bool Stage(int32_t percent) override;

 private:
  int32_t x_;
  int32_t y_;
};

// Writes "Fehler: Nicht genügend Speicher." and ends the line.
void PrintMemoryShortage();
// Writes " Fehler: ", the message of the header reader's refusal `code`, and ends the line.
void PrintWavError(int16_t code);

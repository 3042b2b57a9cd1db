// One open mono PCM WAV file: the header reader that accepts or refuses it, the sample loader's
// read, the rewrite of its sample rate and its close.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "wav/wav_format.h"

class HugeArray;

// Code of the last refusal of Open; 0 at start.
extern int16_t LastErrorCode;

struct WavInfo {
  ByteFile File;
  std::string FileName;
  int32_t RiffSize = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t ByteRate = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  int32_t FormatSize = 0;
  int32_t DataSize = 0;
  int32_t DataOffset = 0;

  // Opens and checks the file; true leaves it open behind the data chunk's size field. False sets
  // LastErrorCode and leaves nothing open.
  bool Open(const std::string& fileName);
  // Decodes the data chunk into the real parts of `spectrum` (imaginary parts 0), up to its Count.
  // Returns the number of samples actually decoded (fewer than SampleCount() when the file ends
  // early).
  int32_t ReadSamples(HugeArray& spectrum);
  // Writes the new rate at byte 24 and the matching byte rate at byte 28, in one write. False
  // when the write failed.
  bool WriteSampleRate(int32_t newRate);
  void Close();

  // Samples in the data chunk: DataSize div (BitsPerSample / 8).
  int32_t SampleCount() const;
};

// Writes " Fehler: ", the message of LastErrorCode, and ends the line.
void PrintWavError();
// The message of a WavError code, in code page 437; empty for any other code.
std::string WavErrorMessage(int16_t code);
bool FileExists(const std::string& fileName);
// Length of the named file as a 32-bit signed number, or -1.
int32_t FileSizeOf(const std::string& fileName);

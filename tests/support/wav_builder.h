// WAV files built in code, byte by byte, for the tests, the fuzz seeds and wherever a file of a
// chosen layout is wanted; and reading and writing whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct WavSpec {
  int32_t SampleRate = 22050;
  uint16_t Bits = 16;
  uint16_t Channels = 1;
  uint16_t FormatTag = 1;
  int32_t FormatSize = 16;
  int32_t ByteRate = -1;  // -1: rate * channels * bits / 8
  int32_t BlockAlign = -1;  // -1: channels * bits / 8
  Bytes ChunksBeforeData;  // whole chunks (tag, size, body, pad) between fmt and data
  Bytes ChunksAfterData;
  int32_t DataSizeField = -1;  // -1: the data's real size
  int32_t RiffSizeDelta = 0;  // added to the correct RIFF size
};

// A RIFF WAVE file: "RIFF", size, "WAVEfmt ", format chunk, extra chunks, "data", samples.
Bytes MakeWav(const WavSpec& layout, const Bytes& data);
// Little-endian sample bytes.
Bytes Samples16(const std::vector<int16_t>& samples);
Bytes Samples8(const std::vector<uint8_t>& samples);
// A tone of `frequency` Hz with the given harmonic amplitudes (1st = fundamental), length samples.
std::vector<double> Tone(double frequency, int32_t sampleRate, int32_t length,
                         const std::vector<double>& harmonics = {1.0});
Bytes ToneBytes16(const std::vector<double>& signal, double peak = 20000.0);
Bytes ToneBytes8(const std::vector<double>& signal, double peak = 100.0);
Bytes Chunk(const std::string& tag, const Bytes& body);

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
// Little-endian fields inside a file's bytes.
uint32_t U32At(const Bytes& bytes, size_t offset);
uint16_t U16At(const Bytes& bytes, size_t offset);
void PutU32At(Bytes& bytes, size_t offset, uint32_t value);
// Appended in little-endian order.
void PutU32(Bytes& bytes, uint32_t value);
void PutU16(Bytes& bytes, uint16_t value);
void PutTag(Bytes& bytes, const std::string& tag);

// WAV files built in code, byte by byte, for the tests, the fuzz seeds and wherever a file of a
// chosen layout is wanted; and reading and writing whole files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct WavShape {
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
  Bytes ChunksBeforeFormat;  // whole chunks between "WAVE" and "fmt " (JUNK, bext, LIST)
  std::string RiffTag = "RIFF";  // "RIFX", "RF64" for other formats
  // A format chunk of 40 bytes or more with FormatTag 0xFFFE gets the extension: size 22, the
  // valid bits (0: Bits), the channel mask and the GUID of SubFormat (1 PCM, 3 float).
  uint16_t SubFormat = 1;
  uint16_t ValidBits = 0;
  uint32_t ChannelMask = 0;
};

constexpr uint16_t kFormatExtensible = 0xFFFE;

// A RIFF WAVE file: "RIFF", size, "WAVEfmt ", format chunk, extra chunks, "data", samples.
Bytes MakeWav(const WavShape& layout, const Bytes& data);
// Little-endian sample bytes.
Bytes Samples16(const std::vector<int16_t>& samples);
Bytes Samples8(const std::vector<uint8_t>& samples);
Bytes Samples24(const std::vector<int32_t>& samples);
Bytes Samples32(const std::vector<int32_t>& samples);
Bytes SamplesFloat(const std::vector<float>& samples);
Bytes SamplesDouble(const std::vector<double>& samples);
// The body of a sampler chunk ("smpl") without loops: 36 bytes, with period, unity note and
// pitch fraction at bytes 8, 12 and 16.
Bytes SmplBody(uint32_t period, uint32_t unityNote, uint32_t fraction);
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

/*
 * Builds WAV files byte by byte for tests, writes and reads them, and reads or patches
 * little-endian fields. MakeWav lays out the RIFF header, the format chunk, any extra chunks and
 * the data. It gets its header values from WavShape, whose -1 fields mean that the consistent
 * value is computed, so a test can set a field to a wrong value on purpose. The sample helpers
 * encode values as little-endian bytes for the data chunk. Tone and ToneBytes16 or ToneBytes8
 * together turn a frequency into PCM samples.
 */
#include "support/wav_builder.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

void PutU32(Bytes& bytes, uint32_t value) {
  // Least significant byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutTag(Bytes& bytes, const std::string& tag) { bytes.insert(bytes.end(), tag.begin(), tag.end()); }

Bytes Chunk(const std::string& tag, const Bytes& body) {
  Bytes bytes;
  PutTag(bytes, tag);
  PutU32(bytes, static_cast<uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  // RIFF chunks start on even offsets, so an odd body gets one pad byte that the size field leaves
  // out.
  if (body.size() % 2 == 1) bytes.push_back(0);
  return bytes;
}

Bytes MakeWav(const WavShape& layout, const Bytes& data) {
  Bytes bytes;
  PutTag(bytes, layout.RiffTag);
  // The RIFF size is known only once all chunks are in place, so it is patched at the end.
  PutU32(bytes, 0);  // filled below
  PutTag(bytes, "WAVE");
  bytes.insert(bytes.end(), layout.ChunksBeforeFormat.begin(), layout.ChunksBeforeFormat.end());
  PutTag(bytes, "fmt ");
  PutU32(bytes, static_cast<uint32_t>(layout.FormatSize));
  PutU16(bytes, layout.FormatTag);
  PutU16(bytes, layout.Channels);
  PutU32(bytes, static_cast<uint32_t>(layout.SampleRate));
  // For 16-bit stereo this gives a block of 2*16/8 = 4 bytes and a byte rate of 22050*4 = 88200.
  int32_t blockAlign = layout.BlockAlign >= 0 ? layout.BlockAlign : layout.Channels * layout.Bits / 8;
  uint32_t byteRate = layout.ByteRate >= 0 ? static_cast<uint32_t>(layout.ByteRate)
                                         : static_cast<uint32_t>(layout.SampleRate) *
                                               static_cast<uint32_t>(blockAlign);
  PutU32(bytes, byteRate);
  PutU16(bytes, static_cast<uint16_t>(blockAlign));
  PutU16(bytes, layout.Bits);
  // Counts the format bytes written so far, so the zero filling below stops at FormatSize. With
  // FormatSize below 16, the 16 standard bytes are still written.
  int32_t written = 16;
  if (layout.FormatTag == kFormatExtensible && layout.FormatSize >= 40) {
    PutU16(bytes, 22);
    PutU16(bytes, layout.ValidBits != 0 ? layout.ValidBits : layout.Bits);
    PutU32(bytes, layout.ChannelMask);
    // SubFormat fills the GUID's first four bytes, and the fixed 12 bytes after it complete the
    // GUID.
    PutU32(bytes, layout.SubFormat);
    const uint8_t kTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    bytes.insert(bytes.end(), kTail, kTail + 12);
    written = 40;
  }
  for (int32_t i = written; i < layout.FormatSize; ++i) bytes.push_back(0);
  if (layout.FormatSize % 2 == 1) bytes.push_back(0);
  bytes.insert(bytes.end(), layout.ChunksBeforeData.begin(), layout.ChunksBeforeData.end());
  PutTag(bytes, "data");
  // An explicit DataSizeField changes only the declared size; the bytes of `data` are written as
  // given.
  PutU32(bytes, static_cast<uint32_t>(layout.DataSizeField >= 0 ? layout.DataSizeField
                                                              : static_cast<int32_t>(data.size())));
  bytes.insert(bytes.end(), data.begin(), data.end());
  // An odd-length data chunk is padded only when another chunk follows it, so a file ending in odd
  // data has no final pad byte.
  if (data.size() % 2 == 1 && !layout.ChunksAfterData.empty()) bytes.push_back(0);
  bytes.insert(bytes.end(), layout.ChunksAfterData.begin(), layout.ChunksAfterData.end());
  // Counts everything after the 8-byte "RIFF"+size header. A 2-byte mono 16-bit data chunk gives
  // 12 + 24 + 8 + 2 = 46 bytes, so the size is 38, plus RiffSizeDelta.
  uint32_t riffSize = static_cast<uint32_t>(bytes.size() - 8 + layout.RiffSizeDelta);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
  return bytes;
}

Bytes Samples16(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t s : samples) PutU16(bytes, static_cast<uint16_t>(s));
  return bytes;
}

Bytes Samples8(const std::vector<uint8_t>& samples) { return Bytes(samples.begin(), samples.end()); }

Bytes Samples24(const std::vector<int32_t>& samples) {
  Bytes bytes;
  for (int32_t s : samples) {
    // Keeps the low three bytes of the two's-complement value: -1 becomes FF FF FF and 0x123456
    // becomes 56 34 12.
    for (int i = 0; i < 3; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * i)));
  }
  return bytes;
}

Bytes Samples32(const std::vector<int32_t>& samples) {
  Bytes bytes;
  for (int32_t s : samples) PutU32(bytes, static_cast<uint32_t>(s));
  return bytes;
}

Bytes SamplesFloat(const std::vector<float>& samples) {
  Bytes bytes;
  for (float s : samples) {
    uint32_t bits;
    // memcpy copies the IEEE bit pattern without aliasing casts, and the pattern is then written
    // little-endian.
    std::memcpy(&bits, &s, sizeof bits);
    PutU32(bytes, bits);
  }
  return bytes;
}

Bytes SamplesDouble(const std::vector<double>& samples) {
  Bytes bytes;
  for (double s : samples) {
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

Bytes SmplBody(uint32_t period, uint32_t unityNote, uint32_t fraction) {
  Bytes body;
  PutU32(body, 0);  // maker
  PutU32(body, 0);  // product
  PutU32(body, period);
  PutU32(body, unityNote);
  PutU32(body, fraction);
  // Four zero fields complete the nine 32-bit words, giving the 36 bytes of a sampler body without
  // loops.
  for (int i = 0; i < 4; ++i) PutU32(body, 0);  // SMPTE format and offset, loops, extra size
  return body;
}

std::vector<double> Tone(double frequency, int32_t sampleRate, int32_t length,
                         const std::vector<double>& harmonics) {
  std::vector<double> signal(length, 0.0);
  for (int32_t i = 0; i < length; ++i) {
    // t is the time in seconds. Harmonic h is at (h+1) times the frequency, so {1.0, 0.5} adds
    // half an amplitude at twice the frequency.
    double t = static_cast<double>(i) / sampleRate;
    for (size_t h = 0; h < harmonics.size(); ++h) {
      signal[i] += harmonics[h] * std::sin(2.0 * M_PI * frequency * static_cast<double>(h + 1) * t);
    }
  }
  return signal;
}

Bytes ToneBytes16(const std::vector<double>& signal, double peak) {
  Bytes bytes;
  for (double v : signal) {
    // Rounds half away from zero and clamps to the 16-bit range: 1.0 at peak 40000 becomes 32767.
    long s = std::lround(v * peak);
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    PutU16(bytes, static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  return bytes;
}

Bytes ToneBytes8(const std::vector<double>& signal, double peak) {
  Bytes bytes;
  for (double v : signal) {
    // 8-bit PCM is unsigned and centred on 128: -1.0 at the default peak of 100 becomes 28.
    long s = std::lround(128.0 + v * peak);
    if (s > 255) s = 255;
    if (s < 0) s = 0;
    bytes.push_back(static_cast<uint8_t>(s));
  }
  return bytes;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The write's failure is checked once, after writing, because the stream's state is sticky.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep the first iterator from being parsed as a function declaration. A
  // file that cannot be opened yields no bytes.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  // There is no bounds check: offset+3 must lie inside `bytes`.
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint16_t U16At(const Bytes& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void PutU32At(Bytes& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Arbitrary bytes read with all formats, from memory: the layout parser and the frame decoder
// against an independent reading of the same bytes, written plainly from the rules:
// - the RIFF chunk must lie whole in the input (bytes behind it are ignored), every chunk inside
//   it; "fmt " before "data"; PCM 8/16/24/32, float 32/64, or extensible with either, 1 to 32
//   channels, block align = channels x bytes; the first codes as the reader's order gives them;
// - an accepted input's data, format and sampler fields lie inside the input;
// - the decoded frames are the means of their channels on the 16-bit scale.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "wav/sample_decoder.h"
#include "wav/wav_format.h"

namespace {

// Inputs above 64 KiB are refused with -1, which keeps them out of the corpus and keeps each run
// short.
constexpr size_t kMaxInput = 1 << 16;
// Caps the frames compared, so the cost of decoding stays bounded however large the data chunk
// claims to be.
constexpr int32_t kMaxDecodedFrames = 512;

// The result of the independent reading: a refusal code, or the body offsets (the byte behind each
// 8-byte chunk header) and the sample layout; SmplBody 0 means no sampler chunk was found.
struct Reading {
  WavError Code = WavOk;
  uint64_t FormatBody = 0;
  uint64_t DataBody = 0;
  uint64_t DataSize = 0;
  uint64_t SmplBody = 0;
  uint32_t Channels = 0;
  uint32_t Bits = 0;
  bool IsFloat = false;
};

// Assembles a little-endian value from the highest byte down; bytes at or past size count as zero,
// so reads near the end never leave the input. Example: bytes 10 00 with width 2 give 16.
uint32_t Le(const uint8_t* data, size_t size, uint64_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | (at + i < size ? data[at + i] : 0);
  return value;
}

// False when fewer than four bytes remain at the position.
bool Tag(const uint8_t* data, size_t size, uint64_t at, const char* tag) {
  return at + 4 <= size && std::memcmp(data + at, tag, 4) == 0;
}

// Applies the format checks in a fixed order, so the code returned is the first check that fails;
// r is written only on success.
FUZZ_NOT_TRACED WavError Format(const uint8_t* d, size_t n, uint64_t body, uint64_t size,
                                Reading& r) {
  // A body under 16 bytes cannot hold the channel, rate, align and bit fields.
  if (size < 16) return UnknownFormat;
  uint32_t format = Le(d, n, body, 2);
  const uint32_t channels = Le(d, n, body + 2, 2);
  const int32_t rate = static_cast<int32_t>(Le(d, n, body + 4, 4));
  const uint32_t align = Le(d, n, body + 12, 2);
  const uint32_t bits = Le(d, n, body + 14, 2);
  uint32_t valid = 0;
  // Extensible format: a body of at least 40 bytes and an extension size of at least 22; the 12
  // bytes behind the sub-format code must equal kTail, and the sub-format code then replaces the
  // format tag.
  if (format == 0xFFFE) {
    static const uint8_t kTail[12] = {0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    if (size < 40 || Le(d, n, body + 16, 2) < 22) return UnknownFormat;
    for (int i = 0; i < 12; ++i) {
      if (d[body + 28 + i] != kTail[i]) return UnknownFormat;
    }
    format = Le(d, n, body + 24, 4);
    valid = Le(d, n, body + 18, 2);
  }
  if (format != 1 && format != 3) return UnknownFormat;
  // Zero channels is reported as NotMono, and more than 32 channels as UnknownFormat.
  if (channels == 0) return NotMono;
  if (channels > 32) return UnknownFormat;
  // The rate is read as signed, so any rate with its top bit set counts as not positive.
  if (rate <= 0 || align == 0) return InvalidData;
  const bool widthOk = format == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                   : (bits == 32 || bits == 64);
  if (!widthOk || valid > bits) return UnknownFormat;
  // Example: 2 channels of 24 bits need an align of 2 x 3 = 6.
  if (align != channels * (bits / 8)) return InvalidData;
  r.FormatBody = body;
  r.Channels = channels;
  r.Bits = bits;
  r.IsFloat = format == 3;
  return WavOk;
}

FUZZ_NOT_TRACED Reading Read(const uint8_t* d, size_t n) {
  Reading r;
  auto refuse = [&r](WavError code) {
    r.Code = code;
    return r;
  };
  if (n < 4) return refuse(ReadFailed);
  if (!Tag(d, n, 0, "RIFF")) return refuse(NotWave);
  if (n < 8) return refuse(ReadFailed);
  // RIFF size plus its 8-byte header, in 64 bits so that a size of 0xFFFFFFFF cannot wrap; the
  // result must fit in the input and leave room for the WAVE tag.
  const uint64_t end = uint64_t{Le(d, n, 4, 4)} + 8;
  if (end > n || end < 12) return refuse(WrongFileSize);
  if (!Tag(d, n, 8, "WAVE")) return refuse(NotWave);
  bool format = false, data = false;
  // The walk ends once fewer than 8 bytes remain before the end of the RIFF chunk, so trailing
  // bytes are ignored.
  for (uint64_t at = 12; at + 8 <= end;) {
    const uint64_t size = Le(d, n, at + 4, 4);
    if (at + 8 + size > end) return refuse(WrongFileSize);
    // Only the first chunk of each kind counts; later duplicates are skipped like unknown chunks.
    if (Tag(d, n, at, "fmt ") && !format) {
      const WavError code = Format(d, n, at + 8, size, r);
      if (code != WavOk) return refuse(code);
      format = true;
    } else if (Tag(d, n, at, "data") && !data) {
      if (!format) return refuse(NotWave);
      // An offset or size above INT32_MAX is refused as InvalidData.
      if (at + 8 > INT32_MAX || size > INT32_MAX) return refuse(InvalidData);
      r.DataBody = at + 8;
      r.DataSize = size;
      data = true;
    } else if (Tag(d, n, at, "smpl") && r.SmplBody == 0 && size >= 36) {
      r.SmplBody = at + 8;
    }
    // Odd sizes are followed by a pad byte. Example: a chunk of size 5 at 12 puts the next chunk
    // at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + size % 2;
  }
  if (!format) return refuse(NotWave);
  if (!data) return refuse(InvalidData);
  return r;
}

// Returns one sample on the 16-bit scale. Floats are clamped to ±1000 and scaled by 32767, and
// non-finite values become 0; 8-bit samples stay unsigned, from 0 to 255.
FUZZ_NOT_TRACED double Value(const uint8_t* p, const Reading& r) {
  if (r.IsFloat && r.Bits == 32) {
    float f;
    std::memcpy(&f, p, 4);
    double v = f;
    return std::isfinite(v) ? std::fmax(-1000.0, std::fmin(1000.0, v)) * 32767.0 : 0.0;
  }
  if (r.IsFloat) {
    double v;
    std::memcpy(&v, p, 8);
    return std::isfinite(v) ? std::fmax(-1000.0, std::fmin(1000.0, v)) * 32767.0 : 0.0;
  }
  if (r.Bits == 8) return p[0];
  // Sign-extend from the top bit: the bytes placed high in a 64-bit number, shifted back down.
  uint64_t raw = 0;
  for (uint32_t i = 0; i < r.Bits / 8; ++i) raw |= uint64_t{p[i]} << (64 - r.Bits + 8 * i);
  // Example: the 24-bit bytes 00 00 80 give -8388608, which is divided by 256 to give -32768.
  const double value = static_cast<double>(static_cast<int64_t>(raw) >> (64 - r.Bits));
  return r.Bits == 16 ? value : value / (r.Bits == 24 ? 256.0 : 65536.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  MemorySource source(data, size);
  WavLayout w;
  const WavError code = ReadWavLayout(source, true, w);
  const Reading r = Read(data, size);
  FUZZ_CHECK(code == r.Code,
             "code " + std::to_string(code) + ", independent reading " + std::to_string(r.Code));
  // A refused input is compared only by its code.
  if (code != WavOk) return 0;
  FUZZ_CHECK(static_cast<uint64_t>(w.FormatOffset) == r.FormatBody &&
                 static_cast<uint64_t>(w.DataOffset) == r.DataBody &&
                 static_cast<uint64_t>(w.DataSize) == r.DataSize &&
                 static_cast<uint64_t>(w.SmplOffset) == r.SmplBody,
             "chunk places differ");
  FUZZ_CHECK(w.Channels == r.Channels && w.BitsPerSample == r.Bits &&
                 w.Samples.Channels == static_cast<int32_t>(r.Channels) &&
                 w.Samples.BytesPerSample == static_cast<int32_t>(r.Bits / 8) &&
                 (w.Samples.Encoding == SampleEncoding::Float) == r.IsFloat,
             "sample layout differs");
  FUZZ_CHECK(static_cast<uint64_t>(w.DataOffset) + w.DataSize <= size &&
                 static_cast<uint64_t>(w.FormatOffset) + 16 <= size &&
                 (w.SmplOffset == 0 || static_cast<uint64_t>(w.SmplOffset) + 20 <= size),
             "a field outside the input");

  const int32_t frameBytes = w.Samples.FrameBytes();
  // Only whole frames are counted, and at most 512 of them.
  const int32_t frames = std::min<int32_t>(w.DataSize / frameBytes, kMaxDecodedFrames);
  std::vector<float> values(static_cast<size_t>(frames));
  DecodeFrames(data + w.DataOffset, frames, w.Samples, values.data());
  for (int32_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (uint32_t c = 0; c < r.Channels; ++c) {
      sum += Value(data + r.DataBody + static_cast<size_t>(f) * frameBytes + c * (r.Bits / 8), r);
    }
    // The mean is taken in double and then rounded to float; the decoder must match it exactly,
    // and NaN on both sides counts as a match.
    const float expected = static_cast<float>(sum / r.Channels);
    FUZZ_CHECK(values[f] == expected || (std::isnan(values[f]) && std::isnan(expected)),
               "frame " + std::to_string(f) + ": " + std::to_string(values[f]) + ", expected " +
                   std::to_string(expected));
  }
  return 0;
}

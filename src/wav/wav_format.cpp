#include "wav/wav_format.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

uint16_t ReadU16LE(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t ReadU32LE(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads `count` bytes at `position`; the bytes the source does not deliver count as zero, so that
// a file which ends inside a field fails the check that follows. Returns the number delivered.
int32_t ReadPadded(ByteSource& source, int64_t position, uint8_t* bytes, int32_t count) {
  std::memset(bytes, 0, static_cast<size_t>(count));
  return source.ReadAt(position, bytes, count);
}

bool TagIs(const uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The 12 bytes that follow the format tag in the sub-format GUID of an extensible format chunk.
constexpr uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// An extensible format chunk: the 16 classic bytes, extension size, valid bits, channel mask,
// sub-format GUID.
constexpr int32_t kExtensibleBody = 40;
constexpr uint16_t kExtensionSize = 22;

// The classic layout: the checks of the fixed header in their order, then the walk to "data".
WavError ReadClassic(ByteSource& source, WavLayout& w) {
  uint8_t field[16];
  if (source.ReadAt(0, field, 4) < 4) return ReadFailed;
  if (!TagIs(field, "RIFF")) return NotWave;
  if (source.ReadAt(4, field, 4) < 4) return ReadFailed;
  const uint32_t riffSize = ReadU32LE(field);
  w.RiffSize = static_cast<int32_t>(riffSize);

  // The size field plus the 8 bytes of the RIFF header must be the file's length. A file of 4 GiB
  // or more cannot be described by the field at all.
  const int64_t length = source.Length();
  if (length < 0 || length != static_cast<int64_t>(riffSize) + 8) return WrongFileSize;

  ReadPadded(source, 8, field, 8);
  if (std::memcmp(field, "WAVEfmt", 7) != 0) return NotWave;
  ReadPadded(source, 16, field, 4);
  w.FormatSize = static_cast<int32_t>(ReadU32LE(field));
  if (w.FormatSize != 16) return UnknownFormat;

  ReadPadded(source, 20, field, 16);
  w.FormatTag = ReadU16LE(field);
  w.Channels = ReadU16LE(field + 2);
  w.SampleRate = static_cast<int32_t>(ReadU32LE(field + 4));
  w.ByteRate = static_cast<int32_t>(ReadU32LE(field + 8));
  w.BlockAlign = ReadU16LE(field + 12);
  w.BitsPerSample = ReadU16LE(field + 14);
  if (w.FormatTag != kFormatPcm) return UnknownFormat;
  if (w.Channels != 1) return NotMono;
  if (w.SampleRate <= 0 || w.BlockAlign == 0) return InvalidData;
  if (w.BitsPerSample != 8 && w.BitsPerSample != 16) return UnknownFormat;
  w.FormatOffset = 20;
  // One sample per frame whatever the block align says.
  w.Samples = {w.BitsPerSample == 8 ? SampleEncoding::Unsigned8 : SampleEncoding::Signed,
               w.BitsPerSample / 8, 1};

  // Walk the chunks behind the format chunk to the first "data" chunk. The walk only moves
  // forward and stays where a 32-bit position can reach; a file that ends before a data chunk,
  // or a size that would leave that range, holds no usable data.
  int64_t position = 36;
  for (;;) {
    uint8_t header[8];
    // A file that ends inside a chunk's tag or size field holds no usable data chunk.
    if (source.ReadAt(position, header, 8) < 8) return InvalidData;
    const uint32_t chunkSize = ReadU32LE(header + 4);
    // A size of 2 GiB or more is negative as a 32-bit number: it would move the walk backwards.
    if (chunkSize > INT32_MAX) return InvalidData;
    position += 8;
    if (TagIs(header, "data")) {
      if (position > INT32_MAX) return InvalidData;
      w.DataSize = static_cast<int32_t>(chunkSize);
      w.DataOffset = static_cast<int32_t>(position);
      return WavOk;
    }
    // A chunk of odd size is followed by one pad byte.
    position += chunkSize + (chunkSize % 2);
    if (position > INT32_MAX) return InvalidData;
  }
}

// The format chunk's body of `size` bytes at `body`, in any of the accepted formats. The checks
// keep the classic order: format, channels, rate and block align, sample width.
WavError ReadFormatChunk(ByteSource& source, int64_t body, uint32_t size, WavLayout& w) {
  if (size < 16 || size > INT32_MAX) return UnknownFormat;
  w.FormatSize = static_cast<int32_t>(size);
  w.FormatOffset = body;
  uint8_t field[kExtensibleBody] = {};
  const int32_t wanted = size < kExtensibleBody ? static_cast<int32_t>(size) : kExtensibleBody;
  if (source.ReadAt(body, field, wanted) < wanted) return ReadFailed;
  w.FormatTag = ReadU16LE(field);
  w.Channels = ReadU16LE(field + 2);
  w.SampleRate = static_cast<int32_t>(ReadU32LE(field + 4));
  w.ByteRate = static_cast<int32_t>(ReadU32LE(field + 8));
  w.BlockAlign = ReadU16LE(field + 12);
  w.BitsPerSample = ReadU16LE(field + 14);

  uint16_t format = w.FormatTag;
  uint16_t validBits = 0;
  if (format == kFormatExtensible) {
    // The real format is the first field of the sub-format GUID; the rest of the GUID must be the
    // standard one, or the format is another maker's.
    if (size < kExtensibleBody || ReadU16LE(field + 16) < kExtensionSize) return UnknownFormat;
    if (std::memcmp(field + 28, kSubFormatTail, sizeof kSubFormatTail) != 0) return UnknownFormat;
    const uint32_t subFormat = ReadU32LE(field + 24);
    if (subFormat != kFormatPcm && subFormat != kFormatFloat) return UnknownFormat;
    format = static_cast<uint16_t>(subFormat);
    validBits = ReadU16LE(field + 18);
  }
  if (format != kFormatPcm && format != kFormatFloat) return UnknownFormat;
  if (w.Channels == 0) return NotMono;
  if (w.Channels > kMaxChannels) return UnknownFormat;
  if (w.SampleRate <= 0 || w.BlockAlign == 0) return InvalidData;
  const uint16_t bits = w.BitsPerSample;
  const bool pcmWidth = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  const bool floatWidth = bits == 32 || bits == 64;
  if (format == kFormatPcm ? !pcmWidth : !floatWidth) return UnknownFormat;
  // The valid bits of an extensible chunk may be fewer than the container's (20 bits in 3 bytes),
  // never more; 0 is what some writers leave there.
  if (validBits > bits) return UnknownFormat;
  if (w.BlockAlign != w.Channels * (bits / 8)) return InvalidData;
  SampleEncoding encoding = SampleEncoding::Signed;
  if (format == kFormatFloat) encoding = SampleEncoding::Float;
  if (format == kFormatPcm && bits == 8) encoding = SampleEncoding::Unsigned8;
  w.Samples = {encoding, bits / 8, w.Channels};
  return WavOk;
}

// Every layout: the chunks of the RIFF chunk walked from byte 12 to its end.
WavError ReadAny(ByteSource& source, WavLayout& w) {
  uint8_t field[12];
  const int32_t got = ReadPadded(source, 0, field, 12);
  if (got < 4) return ReadFailed;
  // RIFX (big-endian) and RF64 (64-bit sizes) are other formats.
  if (!TagIs(field, "RIFF")) return NotWave;
  if (got < 8) return ReadFailed;
  const uint32_t riffSize = ReadU32LE(field + 4);
  w.RiffSize = static_cast<int32_t>(riffSize);

  // The RIFF chunk must be whole in the file: a file shorter than its size field says is cut or
  // still being written, and so is one whose size field is a placeholder (0, or 0xFFFFFFFF from a
  // writer that could not seek back). Bytes behind the RIFF chunk (an appended tag) are not ours.
  const int64_t riffEnd = static_cast<int64_t>(riffSize) + 8;
  const int64_t length = source.Length();
  if (length < 0 || length < riffEnd || riffSize < 4) return WrongFileSize;
  if (!TagIs(field + 8, "WAVE")) return NotWave;

  bool haveFormat = false;
  bool haveData = false;
  int64_t position = 12;
  // A remainder too short for a chunk header (a lone pad byte) ends the walk.
  while (position + 8 <= riffEnd) {
    uint8_t header[8];
    if (source.ReadAt(position, header, 8) < 8) return ReadFailed;
    const uint32_t size = ReadU32LE(header + 4);
    const int64_t body = position + 8;
    // A chunk reaching past the RIFF chunk: the size fields do not describe this file.
    if (body + size > riffEnd) return WrongFileSize;
    if (TagIs(header, "fmt ") && !haveFormat) {
      const WavError code = ReadFormatChunk(source, body, size, w);
      if (code != WavOk) return code;
      haveFormat = true;
    } else if (TagIs(header, "data") && !haveData) {
      // Samples whose format is not yet known cannot be read.
      if (!haveFormat) return NotWave;
      if (body > INT32_MAX || size > INT32_MAX) return InvalidData;
      w.DataSize = static_cast<int32_t>(size);
      w.DataOffset = static_cast<int32_t>(body);
      haveData = true;
    } else if (TagIs(header, "smpl") && w.SmplOffset == 0 && size >= kSmplMinimumBody) {
      uint8_t smpl[20];
      if (source.ReadAt(body, smpl, 20) < 20) return ReadFailed;
      w.SmplOffset = body;
      w.SmplPeriod = ReadU32LE(smpl + 8);
      w.Smpl = {ReadU32LE(smpl + 12), ReadU32LE(smpl + 16)};
    }
    // A chunk of odd size is followed by one pad byte (which a writer may have left off the last
    // chunk).
    position = body + size + (size % 2);
  }
  if (!haveFormat) return NotWave;
  if (!haveData) return InvalidData;
  return WavOk;
}

void PutU32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ChunkScan ScanChunks(ByteSource& source, uint32_t riffSize) {
  ChunkScan scan;
  const int64_t riffEnd = static_cast<int64_t>(riffSize) + 8;
  int64_t position = 12;
  while (position + 8 <= riffEnd) {
    uint8_t header[8];
    if (source.ReadAt(position, header, 8) < 8) return scan;
    const uint32_t size = ReadU32LE(header + 4);
    const int64_t body = position + 8;
    if (body + size > riffEnd) return scan;
    if (TagIs(header, "smpl") && scan.SmplOffset == 0) {
      if (size < kSmplMinimumBody) {
        scan.ShortSmpl = true;
      } else {
        uint8_t smpl[20];
        if (source.ReadAt(body, smpl, 20) < 20) return scan;
        scan.SmplOffset = body;
        scan.Smpl = {ReadU32LE(smpl + 12), ReadU32LE(smpl + 16)};
      }
    }
    position = body + size + (size % 2);
  }
  // Exactly at the end, or one behind it where the last chunk's pad byte was left off.
  scan.EndsAtRiffEnd = position == riffEnd || position == riffEnd + 1;
  return scan;
}

void MakeSmplChunk(uint32_t period, const SmplPitch& pitch, uint8_t chunk[kNewSmplChunkBytes]) {
  std::memset(chunk, 0, kNewSmplChunkBytes);
  std::memcpy(chunk, "smpl", 4);
  PutU32LE(chunk + 4, kSmplMinimumBody);
  PutU32LE(chunk + 16, period);
  PutU32LE(chunk + 20, pitch.UnityNote);
  PutU32LE(chunk + 24, pitch.Fraction);
}

WavError ReadWavLayout(ByteSource& source, bool allFormats, WavLayout& layout) {
  layout = WavLayout();
  return allFormats ? ReadAny(source, layout) : ReadClassic(source, layout);
}

uint32_t SamplePeriodOf(int32_t rate) {
  if (rate <= 0) return 0;
  return static_cast<uint32_t>(std::llround(1e9 / rate));
}

std::optional<SmplPitch> SmplPitchOf(double semitones) {
  if (!(semitones >= 0.0) || !(semitones < 128.0)) return std::nullopt;
  double note = std::floor(semitones);
  // The fraction counts upward from the note below: 10 cents under F is E and 90 cents.
  long long fraction = std::llround((semitones - note) * 4294967296.0);
  if (fraction >= 4294967296LL) {
    note += 1.0;
    fraction = 0;
  }
  if (note > 127.0) return std::nullopt;
  return SmplPitch{static_cast<uint32_t>(note), static_cast<uint32_t>(fraction)};
}

double SemitonesOf(const SmplPitch& pitch) {
  return pitch.UnityNote + pitch.Fraction / 4294967296.0;
}

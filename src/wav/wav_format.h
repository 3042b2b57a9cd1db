// The RIFF WAVE layout of a file, read from its bytes: the checks that accept or refuse it, where
// its format, data and sampler chunks lie, and how its samples are encoded. Reads nothing but the
// given byte source, prints nothing and keeps no state between calls.
#pragma once

#include <cstdint>
#include <optional>

#include "wav/byte_source.h"

// Why a file is refused. The numbers are the codes the program has always used.
enum WavError : int16_t {
  WavOk = 0,
  FileNotFound = 1,
  CannotOpen = 2,
  ReadFailed = 4,
  NotWave = 5,
  WrongFileSize = 6,
  UnknownFormat = 7,
  NotMono = 8,
  InvalidData = 9,
};

enum class SampleEncoding : uint8_t {
  Unsigned8,  // PCM, one unsigned byte
  Signed,     // PCM, two's complement of 2, 3 or 4 bytes
  Float,      // IEEE float of 4 or 8 bytes
};

// How one frame of samples is stored: `Channels` samples of `BytesPerSample` bytes each.
struct SampleLayout {
  SampleEncoding Encoding = SampleEncoding::Signed;
  int32_t BytesPerSample = 2;
  int32_t Channels = 1;
  int32_t FrameBytes() const { return BytesPerSample * Channels; }
};

// A sampler chunk's pitch: MIDI unity note and the fraction of a semitone above it (in 2^-32).
struct SmplPitch {
  uint32_t UnityNote = 0;
  uint32_t Fraction = 0;
};

// Largest channel count read with all formats; the frames are mixed to their mean.
constexpr uint16_t kMaxChannels = 32;
// A sampler chunk's body holds at least these bytes: maker, product, period, unity note,
// fraction, SMPTE format and offset, loop count, extra size.
constexpr int32_t kSmplMinimumBody = 36;

struct WavLayout {
  int32_t RiffSize = 0;
  int32_t FormatSize = 0;
  uint16_t FormatTag = 0;  // as in the file: 0xFFFE for an extensible format chunk
  uint16_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t ByteRate = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  int32_t DataSize = 0;
  int32_t DataOffset = 0;
  // Position of the format chunk's body: the rate lies 4 bytes and the byte rate 8 bytes behind it.
  int64_t FormatOffset = 20;
  SampleLayout Samples;
  // Position of the sampler chunk's body, 0 when the file has none (or one too short to hold the
  // pitch fields); its period, unity note and fraction lie 8, 12 and 16 bytes behind it.
  int64_t SmplOffset = 0;
  uint32_t SmplPeriod = 0;
  SmplPitch Smpl;
};

// Reads and checks the header. Without `allFormats` only the one classic layout is accepted: a
// 16-byte PCM format chunk at byte 12, mono, 8 or 16 bits, and a RIFF size that is the file's
// length; the checks run in their fixed order and the first failing one gives the code. With
// `allFormats` the chunks may come in any order (the format chunk before the data chunk), the
// format chunk may be PCM, float or extensible with 1 to kMaxChannels channels, and bytes behind
// the RIFF chunk are ignored; every chunk must lie inside the RIFF chunk and the RIFF chunk inside
// the file. WavOk fills `layout`.
WavError ReadWavLayout(ByteSource& source, bool allFormats, WavLayout& layout);

// The chunks of a RIFF chunk as a writer of a new chunk sees them.
struct ChunkScan {
  // Every chunk lies inside the RIFF chunk and the last one ends at its end (its pad byte may be
  // missing): a chunk put behind it is read as the RIFF chunk's next one.
  bool EndsAtRiffEnd = false;
  // The first sampler chunk that holds the pitch fields, as in WavLayout; 0 when there is none.
  int64_t SmplOffset = 0;
  SmplPitch Smpl;
  // A sampler chunk too short for the pitch fields: a second one would not be read.
  bool ShortSmpl = false;
};
// Walks the chunks from byte 12 to the end of the RIFF chunk of `riffSize` bytes; stops at the
// first chunk that reaches past it.
ChunkScan ScanChunks(ByteSource& source, uint32_t riffSize);

// The 8 bytes of a new sampler chunk's header and the 36 of its body: maker and product 0, the
// period, the pitch, SMPTE format and offset 0, no loops, no sampler data.
constexpr int32_t kNewSmplChunkBytes = 8 + kSmplMinimumBody;
void MakeSmplChunk(uint32_t period, const SmplPitch& pitch, uint8_t chunk[kNewSmplChunkBytes]);

// Nanoseconds per sample at `rate`, rounded, as a sampler chunk stores it.
uint32_t SamplePeriodOf(int32_t rate);
// A pitch in semitones (69 = 440 Hz) as unity note and upward fraction; nothing when the pitch
// lies outside the MIDI notes 0 to 127 (a fraction above 127 included).
std::optional<SmplPitch> SmplPitchOf(double semitones);
// The pitch in semitones that a sampler chunk's fields describe.
double SemitonesOf(const SmplPitch& pitch);

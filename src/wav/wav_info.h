// One open WAV file: the header reader that accepts or refuses it, the sample loader's read, the
// rewrite of its sample rate (and of its sampler chunk's pitch) and its close.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "wav/wav_format.h"

class HugeArray;

struct WavOpenOptions {
  // Every layout of ReadWavLayout's allFormats, not only the classic one.
  bool AllFormats = false;
  // With AllFormats: nothing will be written, so the file is opened for reading only, under a
  // shared lock (a read-only file can be analysed). Without AllFormats every file is opened for
  // reading and writing.
  bool ReadOnly = false;
  // The chunks are walked once more for a sampler chunk to write (in the classic layout too) and
  // for the place of a new one.
  bool ScanChunks = false;
  // For an analysis ahead of the report, which must change nothing for the open on the file's
  // turn: read only, without any lock (takes precedence over ReadOnly).
  bool Unlocked = false;
};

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
  // Where the fields lie and how the samples are stored (wav_format.h).
  int64_t FormatOffset = 20;
  SampleLayout Samples;
  int64_t SmplOffset = 0;
  SmplPitch Smpl;
  // With ScanChunks: a new chunk may be put behind the last one (ChunkScan::EndsAtRiffEnd, and no
  // sampler chunk too short to be read).
  bool CanAddChunk = false;
  bool AllFormats = false;
  // Open for reading only: asked for, or a file that cannot be written in a writing mode. Nothing
  // is written then.
  bool ReadOnly = false;

  // Opens and checks the file; WavOk leaves it open behind the data chunk's size field. Any other
  // code leaves nothing open.
  [[nodiscard]] WavError Open(const std::string& fileName, const WavOpenOptions& options);
  // Decodes the data chunk into the real parts of `spectrum` (imaginary parts 0), one value per
  // frame, up to its Count. Returns the number of frames actually decoded (fewer than
  // SampleCount() when the file ends early).
  int32_t ReadSamples(HugeArray& spectrum);
  // Writes the new rate and the matching byte rate into the format chunk, in one write. False
  // when the write failed.
  bool WriteSampleRate(int32_t newRate);
  // Writes the sampler chunk's period (from SampleRate), unity note and fraction, in one write.
  // False when the file has no sampler chunk or the write failed.
  bool WriteSmplPitch(const SmplPitch& pitch);
  // Writes only the sampler chunk's unity note and fraction, in one write of 8 bytes.
  bool WriteSmplNote(const SmplPitch& pitch);
  // Gives a file without a sampler chunk a new one behind its last chunk (period from SampleRate,
  // `pitch`), the RIFF size grown to match, by ByteFile::ReplaceInserting: a kill at any moment
  // leaves the file as it was or as it is meant to be. Bytes behind the RIFF chunk stay behind it.
  // False when the file may not get a chunk (CanAddChunk), the sizes would leave 32 bits, or the
  // write failed; the file is then unchanged.
  bool AddSmplChunk(const SmplPitch& pitch);
  void Close();

  // Frames in the data chunk: DataSize div the bytes of one frame (of one sample in the classic
  // layout, whatever its block align says).
  int32_t SampleCount() const;
};

// The message of a WavError code, in code page 437; empty for any other code.
std::string WavErrorMessage(int16_t code);
bool FileExists(const std::string& fileName);
// Length of the named file as a 32-bit signed number, or -1.
int32_t FileSizeOf(const std::string& fileName);

#include "wav/wav_info.h"

#include <algorithm>
#include <climits>

#include "analysis/huge_array.h"
#include "platform/cp437.h"
#include "wav/byte_source.h"
#include "wav/sample_decoder.h"

namespace {

// Frames are read in blocks of this many bytes at most (whole frames only).
constexpr int32_t kReadBlockBytes = 16384;

void PutU32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

WavError WavInfo::Open(const std::string& fileName, const WavOpenOptions& options) {
  // The path keeps its full length: a cut path could name another, existing file.
  FileName = fileName;
  AllFormats = options.AllFormats;
  ReadOnly = false;
  if (options.Unlocked) {
    if (!File.OpenUnlocked(FileName)) return FileNotFound;
    ReadOnly = true;
  } else if (AllFormats && options.ReadOnly) {
    if (!File.OpenForReading(FileName)) return FileNotFound;
    ReadOnly = true;
  } else {
    // One open decides, and the size check asks the same descriptor: a name replaced meanwhile
    // (an editor's save by rename) cannot make the checks and the write meet two files.
    switch (File.OpenChecked(FileName)) {
      case OpenOutcome::Opened:
        break;
      case OpenOutcome::Unusable:
        // With all formats a write-protected file is still read, so that its line tells what it
        // would have become; a file another program holds, or none at all, is not.
        if (!AllFormats || !IsWriteProtected(FileName) || !File.OpenForReading(FileName)) {
          return FileNotFound;
        }
        ReadOnly = true;
        break;
      case OpenOutcome::NotOpened:
        return CannotOpen;
    }
  }

  FileSource source(File);
  WavLayout layout;
  const WavError code = ReadWavLayout(source, AllFormats, layout);
  if (code != WavOk) {
    File.Close();
    return code;
  }
  RiffSize = layout.RiffSize;
  FormatTag = layout.FormatTag;
  Channels = layout.Channels;
  SampleRate = layout.SampleRate;
  ByteRate = layout.ByteRate;
  BlockAlign = layout.BlockAlign;
  BitsPerSample = layout.BitsPerSample;
  FormatSize = layout.FormatSize;
  DataSize = layout.DataSize;
  DataOffset = layout.DataOffset;
  FormatOffset = layout.FormatOffset;
  Samples = layout.Samples;
  SmplOffset = layout.SmplOffset;
  Smpl = layout.Smpl;
  CanAddChunk = false;
  if (options.ScanChunks) {
    const ChunkScan scan = ::ScanChunks(source, static_cast<uint32_t>(RiffSize));
    // The classic reader stops at the data chunk: a sampler chunk behind it is found here.
    if (SmplOffset == 0 && scan.SmplOffset != 0) {
      SmplOffset = scan.SmplOffset;
      Smpl = scan.Smpl;
    }
    CanAddChunk = scan.EndsAtRiffEnd && !scan.ShortSmpl && SmplOffset == 0;
  }
  if (!File.Seek(DataOffset)) {
    File.Close();
    return InvalidData;
  }
  return WavOk;
}

int32_t WavInfo::SampleCount() const {
  const int32_t frameBytes = Samples.FrameBytes();
  if (frameBytes <= 0 || DataSize <= 0) return 0;
  return DataSize / frameBytes;
}

int32_t WavInfo::ReadSamples(HugeArray& spectrum) {
  const int32_t frameBytes = Samples.FrameBytes();
  if (frameBytes <= 0 || frameBytes > kReadBlockBytes) return 0;
  const int32_t frameCount = SampleCount();
  const int32_t count = spectrum.Count();
  const int32_t blockFrames = kReadBlockBytes / frameBytes;
  FileSource source(File);
  uint8_t block[kReadBlockBytes];
  float values[kReadBlockBytes];
  int32_t pos = 0;
  while (pos < frameCount) {
    const int32_t wanted = std::min(blockFrames, frameCount - pos);
    const int64_t at = DataOffset + static_cast<int64_t>(pos) * frameBytes;
    // The file may end before the data chunk does: only whole frames count.
    const int32_t n = source.ReadAt(at, block, wanted * frameBytes) / frameBytes;
    if (n <= 0) break;
    DecodeFrames(block, n, Samples, values);
    // The spare element at index Count is never written.
    const int32_t stored = std::min(n, count - pos);
    Complex* elements = spectrum.Data() + pos;
    for (int32_t k = 0; k < stored; ++k) elements[k] = Complex{values[k], 0.0f};
    pos += n;
    if (n < wanted) break;
  }
  return pos;
}

bool WavInfo::WriteSampleRate(int32_t newRate) {
  if (ReadOnly) return false;
  SampleRate = newRate;
  // The classic layout's byte rate follows the sample width alone; every other layout's the
  // frame. 32-bit arithmetic that wraps, as the field does.
  const uint32_t frameBytes = AllFormats ? BlockAlign : BitsPerSample / 8u;
  ByteRate = static_cast<int32_t>(static_cast<uint32_t>(newRate) * frameBytes);
  // Both fields in one write, so that a header never holds a new rate with an old byte rate.
  uint8_t fields[8];
  PutU32LE(fields, static_cast<uint32_t>(SampleRate));
  PutU32LE(fields + 4, static_cast<uint32_t>(ByteRate));
  return File.WriteAt(FormatOffset + 4, fields, 8);
}

bool WavInfo::WriteSmplPitch(const SmplPitch& pitch) {
  if (ReadOnly || SmplOffset == 0) return false;
  Smpl = pitch;
  // Period, unity note and fraction lie side by side: one write, never a torn pitch.
  uint8_t fields[12];
  PutU32LE(fields, SamplePeriodOf(SampleRate));
  PutU32LE(fields + 4, pitch.UnityNote);
  PutU32LE(fields + 8, pitch.Fraction);
  return File.WriteAt(SmplOffset + 8, fields, 12);
}

bool WavInfo::WriteSmplNote(const SmplPitch& pitch) {
  if (ReadOnly || SmplOffset == 0) return false;
  Smpl = pitch;
  uint8_t fields[8];
  PutU32LE(fields, pitch.UnityNote);
  PutU32LE(fields + 4, pitch.Fraction);
  return File.WriteAt(SmplOffset + 12, fields, 8);
}

bool WavInfo::AddSmplChunk(const SmplPitch& pitch) {
  if (ReadOnly || !CanAddChunk) return false;
  const uint32_t riffSize = static_cast<uint32_t>(RiffSize);
  // A RIFF chunk of odd length lacks its last pad byte: it comes first.
  const int32_t pad = static_cast<int32_t>(riffSize % 2);
  const uint64_t newSize = static_cast<uint64_t>(riffSize) + pad + kNewSmplChunkBytes;
  if (newSize > UINT32_MAX) return false;
  const int64_t riffEnd = static_cast<int64_t>(riffSize) + 8;
  uint8_t inserted[1 + kNewSmplChunkBytes] = {};
  MakeSmplChunk(SamplePeriodOf(SampleRate), pitch, inserted + pad);
  uint8_t sizeField[4];
  PutU32LE(sizeField, static_cast<uint32_t>(newSize));
  if (!File.ReplaceInserting(FileName, 4, sizeField, 4, riffEnd, inserted,
                             pad + kNewSmplChunkBytes)) {
    return false;
  }
  RiffSize = static_cast<int32_t>(static_cast<uint32_t>(newSize));
  SmplOffset = riffEnd + pad + 8;
  Smpl = pitch;
  CanAddChunk = false;
  return true;
}

void WavInfo::Close() { File.Close(); }

std::string WavErrorMessage(int16_t code) {
  switch (code) {
    case FileNotFound:
      return Cp("Datei nicht gefunden");
    case CannotOpen:
      return Cp("Kann Datei nicht öffnen");
    case ReadFailed:
      return Cp("Zugriff verweigert");
    case NotWave:
      return Cp("Keine WAV-Datei");
    case WrongFileSize:
      return Cp("Falsche Dateigröße");
    case UnknownFormat:
      return Cp("Unbekanntes Dateiformat");
    case NotMono:
      return Cp("Kein Mono-Sample");
    case InvalidData:
      return Cp("Ungültige Daten");
    default:
      return "";
  }
}

bool FileExists(const std::string& fileName) { return CanOpenReadWrite(fileName); }

int32_t FileSizeOf(const std::string& fileName) {
  int64_t length = LengthOfFile(fileName);
  if (length < 0) return -1;
  // The low 32 bits, as a 32-bit signed number.
  return static_cast<int32_t>(static_cast<uint32_t>(length));
}

#include "wav/wav_info.h"

#include <cstring>

#include "analysis/huge_array.h"
#include "platform/console.h"
#include "platform/cp437.h"

int16_t LastErrorCode = 0;

namespace {

// Every WAV file the reader accepts has its 16-byte format chunk at byte 12, so the chunk walk
// begins at byte 36 and the rate fields lie at bytes 24 and 28.
constexpr int64_t kChunkWalkStart = 36;
constexpr int64_t kSampleRateOffset = 24;
constexpr int32_t kReadBlockBytes8 = 2000;
constexpr int32_t kReadBlockBytes16 = 4000;

uint16_t ReadU16LE(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t ReadU32LE(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutU32LE(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads `count` bytes; the bytes the file does not deliver count as zero, so that a file which
// ends inside a field fails the check that follows. Returns the number delivered.
int32_t ReadPadded(ByteFile& file, uint8_t* bytes, int32_t count) {
  std::memset(bytes, 0, static_cast<size_t>(count));
  return file.Read(bytes, count);
}

bool Fail(ByteFile& file, WavError code) {
  file.Close();
  LastErrorCode = code;
  return false;
}

}  // namespace

bool WavInfo::Open(const std::string& fileName) {
  // The path keeps its full length: a cut path could name another, existing file.
  FileName = fileName;
  // One open decides, and the size check below asks the same descriptor: a name replaced
  // meanwhile (an editor's save by rename) cannot make the checks and the write meet two files.
  switch (File.OpenChecked(FileName)) {
    case OpenOutcome::Opened:
      break;
    case OpenOutcome::Unusable:
      return Fail(File, FileNotFound);
    case OpenOutcome::NotOpened:
      return Fail(File, CannotOpen);
  }

  uint8_t field[16];
  if (File.Read(field, 4) < 4) return Fail(File, ReadFailed);
  if (std::memcmp(field, "RIFF", 4) != 0) return Fail(File, NotWave);
  if (File.Read(field, 4) < 4) return Fail(File, ReadFailed);
  RiffSize = static_cast<int32_t>(ReadU32LE(field));

  // The size field plus the 8 bytes of the RIFF header must be the file's length. A file of 4 GiB
  // or more cannot be described by the field at all.
  int64_t length = File.Length();
  if (length < 0 || length != static_cast<int64_t>(ReadU32LE(field)) + 8) {
    return Fail(File, WrongFileSize);
  }

  ReadPadded(File, field, 8);
  if (std::memcmp(field, "WAVEfmt", 7) != 0) return Fail(File, NotWave);
  ReadPadded(File, field, 4);
  FormatSize = static_cast<int32_t>(ReadU32LE(field));
  if (FormatSize != 16) return Fail(File, UnknownFormat);

  ReadPadded(File, field, 16);
  FormatTag = ReadU16LE(field);
  Channels = ReadU16LE(field + 2);
  SampleRate = static_cast<int32_t>(ReadU32LE(field + 4));
  ByteRate = static_cast<int32_t>(ReadU32LE(field + 8));
  BlockAlign = ReadU16LE(field + 12);
  BitsPerSample = ReadU16LE(field + 14);
  if (FormatTag != 1) return Fail(File, UnknownFormat);
  if (Channels != 1) return Fail(File, NotMono);
  if (SampleRate <= 0 || BlockAlign == 0) return Fail(File, InvalidData);
  if (BitsPerSample != 8 && BitsPerSample != 16) return Fail(File, UnknownFormat);

  // Walk the chunks behind the format chunk to the first "data" chunk. The walk only moves
  // forward and stays where a 32-bit position can reach; a file that ends before a data chunk,
  // or a size that would leave that range, holds no usable data.
  int64_t position = kChunkWalkStart;
  for (;;) {
    uint8_t tag[4];
    // A file that ends inside a chunk's tag or size field holds no usable data chunk.
    if (File.Read(tag, 4) < 4 || File.Read(field, 4) < 4) return Fail(File, InvalidData);
    uint32_t chunkSize = ReadU32LE(field);
    // A size of 2 GiB or more is negative as a 32-bit number: it would move the walk backwards.
    if (chunkSize > INT32_MAX) return Fail(File, InvalidData);
    position += 8;
    if (std::memcmp(tag, "data", 4) == 0) {
      if (position > INT32_MAX || !File.Seek(position)) return Fail(File, InvalidData);
      DataSize = static_cast<int32_t>(chunkSize);
      DataOffset = static_cast<int32_t>(position);
      return true;
    }
    // A chunk of odd size is followed by one pad byte.
    position += chunkSize + (chunkSize % 2);
    if (position > INT32_MAX || !File.Seek(position)) return Fail(File, InvalidData);
  }
}

int32_t WavInfo::SampleCount() const {
  int32_t bytesPerSample = BitsPerSample / 8;
  if (bytesPerSample <= 0 || DataSize <= 0) return 0;
  return DataSize / bytesPerSample;
}

int32_t WavInfo::ReadSamples(HugeArray& spectrum) {
  const int32_t bytesPerSample = BitsPerSample / 8;
  if (bytesPerSample != 1 && bytesPerSample != 2) return 0;
  const int32_t sampleCount = SampleCount();
  const int32_t count = spectrum.Count();
  if (!File.Seek(DataOffset)) return 0;

  uint8_t block[kReadBlockBytes16];
  const int32_t blockBytes = bytesPerSample == 1 ? kReadBlockBytes8 : kReadBlockBytes16;
  // 64 bits: the last block may decode values past the data chunk, and past INT32_MAX.
  int64_t pos = 0;
  while (pos < sampleCount) {
    int32_t delivered = File.Read(block, blockBytes);
    if (delivered <= 0) break;  // the file ended early, or the read failed
    int32_t n = delivered / bytesPerSample;
    for (int32_t k = 0; k < n; ++k) {
      // The spare element at index Count is never written.
      if (pos + k >= count) break;
      float value = bytesPerSample == 1
                        ? static_cast<float>(block[k])
                        : static_cast<float>(static_cast<int16_t>(ReadU16LE(block + 2 * k)));
      spectrum.Put(static_cast<int32_t>(pos + k), Complex{value, 0.0f});
    }
    pos += n;
  }
  return static_cast<int32_t>(pos < sampleCount ? pos : sampleCount);
}

bool WavInfo::WriteSampleRate(int32_t newRate) {
  SampleRate = newRate;
  // 32-bit arithmetic that wraps, as the field does.
  ByteRate = static_cast<int32_t>(static_cast<uint32_t>(newRate) *
                                  static_cast<uint32_t>(BitsPerSample / 8));
  // Both fields in one write, so that a header never holds a new rate with an old byte rate.
  uint8_t fields[8];
  PutU32LE(fields, static_cast<uint32_t>(SampleRate));
  PutU32LE(fields + 4, static_cast<uint32_t>(ByteRate));
  return File.WriteAt(kSampleRateOffset, fields, 8);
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

void PrintWavError() {
  Console& console = TheConsole();
  console.Write(Cp(" Fehler: "));
  console.Write(WavErrorMessage(LastErrorCode));
  console.EndLine();
}

bool FileExists(const std::string& fileName) { return CanOpenReadWrite(fileName); }

int32_t FileSizeOf(const std::string& fileName) {
  int64_t length = LengthOfFile(fileName);
  if (length < 0) return -1;
  // The low 32 bits, as a 32-bit signed number.
  return static_cast<int32_t>(static_cast<uint32_t>(length));
}

// Shared test helpers: temporary directories, WAV files built in code, and running the built
// program with its output and exit code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  // Path of a name inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
uint32_t U32At(const Bytes& bytes, size_t offset);

struct RunResult {
  int ExitCode = -1;  // -1 when killed by a signal
  int Signal = 0;
  std::string Output;  // standard output and error, in order
  std::vector<std::string> Lines;  // Output split at "\n"
};
// Runs `binary` with `args` in directory `cwd`, standard input from /dev/null, output to a pipe.
// Starts `binary` in `cwd` with standard input from /dev/null and standard output and error into a
// pipe whose reading end comes back in outputFd. addressSpaceLimit > 0 sets RLIMIT_AS.
pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, int64_t addressSpaceLimit, int& outputFd);
// addressSpaceLimit > 0 sets RLIMIT_AS for the child.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, int64_t addressSpaceLimit = 0);
RunResult RunZok(const std::vector<std::string>& args, const std::string& cwd,
                 int64_t addressSpaceLimit = 0);
// True in a build with AddressSanitizer (which cannot run under a small address-space limit).
bool BuiltWithSanitizer();
// The built program's directory (where RTE.TXT lies next to it).
std::string ZokBinary();

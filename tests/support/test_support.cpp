#include "support/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TempDir::TempDir() {
  char pattern[] = "/tmp/zoktest.XXXXXX";
  char* made = mkdtemp(pattern);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Files a test made read-only must become writable before they can go.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void PutU32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutU16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutTag(Bytes& bytes, const std::string& tag) { bytes.insert(bytes.end(), tag.begin(), tag.end()); }

}  // namespace

Bytes Chunk(const std::string& tag, const Bytes& body) {
  Bytes bytes;
  PutTag(bytes, tag);
  PutU32(bytes, static_cast<uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) bytes.push_back(0);
  return bytes;
}

Bytes MakeWav(const WavSpec& layout, const Bytes& data) {
  Bytes bytes;
  PutTag(bytes, "RIFF");
  PutU32(bytes, 0);  // filled below
  PutTag(bytes, "WAVEfmt ");
  PutU32(bytes, static_cast<uint32_t>(layout.FormatSize));
  PutU16(bytes, layout.FormatTag);
  PutU16(bytes, layout.Channels);
  PutU32(bytes, static_cast<uint32_t>(layout.SampleRate));
  int32_t blockAlign = layout.BlockAlign >= 0 ? layout.BlockAlign : layout.Channels * layout.Bits / 8;
  uint32_t byteRate = layout.ByteRate >= 0 ? static_cast<uint32_t>(layout.ByteRate)
                                         : static_cast<uint32_t>(layout.SampleRate) *
                                               static_cast<uint32_t>(blockAlign);
  PutU32(bytes, byteRate);
  PutU16(bytes, static_cast<uint16_t>(blockAlign));
  PutU16(bytes, layout.Bits);
  for (int32_t i = 16; i < layout.FormatSize; ++i) bytes.push_back(0);
  bytes.insert(bytes.end(), layout.ChunksBeforeData.begin(), layout.ChunksBeforeData.end());
  PutTag(bytes, "data");
  PutU32(bytes, static_cast<uint32_t>(layout.DataSizeField >= 0 ? layout.DataSizeField
                                                              : static_cast<int32_t>(data.size())));
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (data.size() % 2 == 1 && !layout.ChunksAfterData.empty()) bytes.push_back(0);
  bytes.insert(bytes.end(), layout.ChunksAfterData.begin(), layout.ChunksAfterData.end());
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

std::vector<double> Tone(double frequency, int32_t sampleRate, int32_t length,
                         const std::vector<double>& harmonics) {
  std::vector<double> signal(length, 0.0);
  for (int32_t i = 0; i < length; ++i) {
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
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, int64_t addressSpaceLimit, int& outputFd) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (addressSpaceLimit > 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(addressSpaceLimit);
      setrlimit(RLIMIT_AS, &limit);
    }
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  outputFd = fds[0];
  return pid;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, int64_t addressSpaceLimit) {
  int output = -1;
  pid_t pid = SpawnWithOutputPipe(binary, args, cwd, addressSpaceLimit, output);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(output, buffer, sizeof buffer)) > 0) result.Output.append(buffer, n);
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  size_t start = 0;
  while (start < result.Output.size()) {
    size_t end = result.Output.find('\n', start);
    if (end == std::string::npos) {
      result.Lines.push_back(result.Output.substr(start));
      break;
    }
    result.Lines.push_back(result.Output.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string ZokBinary() { return ZOK_BINARY; }

RunResult RunZok(const std::vector<std::string>& args, const std::string& cwd,
                 int64_t addressSpaceLimit) {
  return RunProgram(ZokBinary(), args, cwd, addressSpaceLimit);
}

bool BuiltWithSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

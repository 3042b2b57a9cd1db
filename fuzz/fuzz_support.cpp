#include "fuzz_support.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

std::string MakeScratchDir() {
  std::string base = "/dev/shm";
  struct stat info;
  if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(base.c_str(), W_OK) != 0) {
    base = "/tmp";
  }
  std::string pattern = base + "/zokfuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  static std::string made;
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return pattern + "/";
}

}  // namespace

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  return dir;
}

void WriteScratchFile(const std::string& path, const uint8_t* data, size_t size) {
  // A new file under the name each time, never the old one rewritten in place: closing a
  // descriptor releases its flock only when no other reference to the open file remains, and a
  // program that looks at this process's descriptors (lsof, a monitor reading /proc/PID/fd) holds
  // one for a moment. The old file's lock must not meet the next input.
  const std::string fresh = path + ".new";
  FILE* file = std::fopen(fresh.c_str(), "wbe");
  bool ok = file != nullptr && (size == 0 || std::fwrite(data, 1, size, file) == size);
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  ok = ok && std::rename(fresh.c_str(), path.c_str()) == 0;
  FUZZ_CHECK(ok, "cannot write the scratch file " + path);
}

std::vector<uint8_t> ReadScratchFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rbe");
  FUZZ_CHECK(file != nullptr, "cannot read the scratch file " + path);
  uint8_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(file);
  return bytes;
}

CapturedConsole::CapturedConsole() {
  fd_ = memfd_create("zok-fuzz-console", MFD_CLOEXEC);
  FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
  Reset();
}

CapturedConsole::~CapturedConsole() {
  SetConsoleForTest(nullptr);
  close(fd_);
}

void CapturedConsole::Reset() {
  FUZZ_CHECK(ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0, "cannot reset the console");
  console_.emplace(fd_, -1, false, false);
  SetConsoleForTest(&*console_);
}

std::vector<std::string> CapturedConsole::Rows() const {
  std::string output;
  char buffer[4096];
  off_t offset = 0;
  ssize_t got;
  while ((got = pread(fd_, buffer, sizeof buffer, offset)) > 0) {
    output.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    FUZZ_CHECK(end != std::string::npos, "a row without its line end: " + output.substr(start));
    rows.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

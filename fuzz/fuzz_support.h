// Shared by the fuzz targets: a scratch directory on a memory file system, a console that captures
// what the program writes (plain, never a terminal), and the check that stops a run when a rule
// that must hold for every input is broken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

// Prints the broken rule and aborts, which libFuzzer reports as a finding with its input.
#define FUZZ_CHECK(condition, detail)                                                         \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "broken rule: %s (%s:%d)\n  %s\n", #condition, __FILE__, __LINE__, \
                   std::string(detail).c_str());                                              \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

// For the reference code of a target: its comparisons would only steer the fuzzer and slow it.
#define FUZZ_NOT_TRACED __attribute__((no_sanitize("coverage")))

// A directory of this process, made once on /dev/shm (or /tmp when it is missing) and removed with
// everything in it when the process ends. Ends with "/".
const std::string& ScratchDir();

// Writes `size` bytes as the whole content of `path`, a new file each time (the old one is
// replaced, not rewritten); aborts when that fails.
void WriteScratchFile(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> ReadScratchFile(const std::string& path);

// TheConsole() for the program code under test: plain mode on a memory file, no keyboard.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  // Forgets what was written and starts a fresh console at row 1, column 1.
  void Reset();
  // The rows emitted since the last Reset (UTF-8), without their "\n".
  std::vector<std::string> Rows() const;

 private:
  int fd_ = -1;
  std::optional<Console> console_;
};

// Shared test helpers: temporary directories, WAV files built in code (wav_builder.h), and running
// the built program with its output and exit code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/wav_builder.h"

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

struct RunResult {
  int ExitCode = -1;  // -1 when killed by a signal
  int Signal = 0;
  std::string Output;  // standard output and error, in order
  std::vector<std::string> Lines;  // Output split at "\n"
};
// How the child starts, beyond its arguments and directory.
struct SpawnOptions {
  int64_t AddressSpaceLimit = 0;  // > 0 sets RLIMIT_AS
  int ClosedFd = -1;  // 0, 1 or 2: that standard descriptor is closed when the program starts
};
// Starts `binary` in `cwd` with standard input from /dev/null and standard output and error into a
// pipe whose reading end comes back in outputFd. addressSpaceLimit > 0 sets RLIMIT_AS.
pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, int64_t addressSpaceLimit, int& outputFd);
pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const SpawnOptions& options, int& outputFd);
// Runs `binary` with `args` in directory `cwd`, standard input from /dev/null, output to a pipe.
// addressSpaceLimit > 0 sets RLIMIT_AS for the child.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, int64_t addressSpaceLimit = 0);
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const SpawnOptions& options);
RunResult RunZok(const std::vector<std::string>& args, const std::string& cwd,
                 int64_t addressSpaceLimit = 0);
// True in a build with AddressSanitizer (which cannot run under a small address-space limit).
bool BuiltWithSanitizer();
// The built program's directory (where RTE.TXT lies next to it).
std::string ZokBinary();

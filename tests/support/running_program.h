// A program started in the background with its output on a pipe, so that a test can wait for it to
// be ready, send it a signal, and then collect its output and exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

class RunningProgram {
 public:
  // Standard input from /dev/null, standard output and error to the pipe, working directory `cwd`.
  RunningProgram(const std::string& binary, const std::vector<std::string>& args,
                 const std::string& cwd, const SpawnOptions& options = {});
  ~RunningProgram();  // kills the program if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads until the output holds `text` or `timeoutMs` passes.
  bool WaitFor(const std::string& text, int timeoutMs = 5000);
  bool Signal(int signalNumber);
  pid_t Pid() const { return pid_; }
  // Reads the rest of the output and waits for the end (killing the program after `timeoutMs`).
  RunResult Finish(int timeoutMs = 10000);

 private:
  // False once the pipe is closed or the time is up.
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

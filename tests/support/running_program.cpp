/*
 * Runs a program in the background with its standard output and error on one pipe, so a test can
 * watch the output as it comes, signal the program, and then collect the result. The constructor
 * spawns the child. WaitFor and Finish both pull output through ReadSome into output_. fd_ becomes
 * -1 once the pipe reaches its end, and Finish reaps the child and sets pid_ to -1, so the
 * destructor then has nothing left to kill or close.
 */
#include "support/running_program.h"

#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& cwd, const SpawnOptions& options) {
  // fd_ receives the pipe's reading end; SpawnWithOutputPipe throws when no pipe can be made.
  pid_ = SpawnWithOutputPipe(binary, args, cwd, options, fd_);
}

RunningProgram::~RunningProgram() {
  // The child is still unreaped here only when Finish was never called; killing and then waiting
  // keeps it from lingering as a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool RunningProgram::ReadSome(int timeoutMs) {
  struct pollfd input = {fd_, POLLIN, 0};
  // A timeout or a poll error returns false but leaves the pipe open, so a later call can read
  // again.
  if (fd_ < 0 || poll(&input, 1, timeoutMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = read(fd_, buffer, sizeof buffer);
  // A read of 0 means every writer has closed the pipe; marking fd_ -1 ends Finish's loop and
  // makes later calls return at once.
  if (got <= 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  output_.append(buffer, static_cast<size_t>(got));
  return true;
}

bool RunningProgram::WaitFor(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The whole output gathered so far is searched, so text read by an earlier call counts too.
  while (output_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool RunningProgram::Signal(int signalNumber) { return pid_ > 0 && kill(pid_, signalNumber) == 0; }

RunResult RunningProgram::Finish(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ReadSome(static_cast<int>(left.count()));
  }
  RunResult result;
  // The pipe is still open only when the deadline passed first, so the program is killed to let
  // waitpid return.
  if (fd_ >= 0) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Marks the child as reaped, so Signal returns false and the destructor kills nothing.
  pid_ = -1;
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  result.Output = output_;
  // Splits at "\n" with no empty line after a final newline: "a\nb\n" gives {"a", "b"}.
  size_t start = 0;
  while (start < output_.size()) {
    size_t end = output_.find('\n', start);
    if (end == std::string::npos) {
      result.Lines.push_back(output_.substr(start));
      break;
    }
    result.Lines.push_back(output_.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

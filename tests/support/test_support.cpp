/*
 * Test helpers that make and remove temporary directories and start programs with a pipe for their
 * output. SpawnWithOutputPipe forks and sets up the child's directory, limits and descriptors.
 * RunProgram builds on it: it reads the pipe to its end, reaps the child, and splits the output
 * into lines. The overloads that take a bare address-space limit wrap it in SpawnOptions.
 */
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

#include "support/sanitizer.h"

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array and not a
  // string literal.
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

pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, int64_t addressSpaceLimit, int& outputFd) {
  SpawnOptions options;
  options.AddressSpaceLimit = addressSpaceLimit;
  return SpawnWithOutputPipe(binary, args, cwd, options, outputFd);
}

pid_t SpawnWithOutputPipe(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const SpawnOptions& options, int& outputFd) {
  const int64_t addressSpaceLimit = options.AddressSpaceLimit;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  // This runs only in the child. Failures here end it through _exit: 126 when the directory cannot
  // be entered, 127 when execv returns.
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (addressSpaceLimit > 0) {
      struct rlimit limit {};
      // Setting the hard limit as well keeps the program from raising its own limit.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(addressSpaceLimit);
      setrlimit(RLIMIT_AS, &limit);
    }
    // Standard input reads from /dev/null, so a program that waits for input sees end of file
    // instead of hanging.
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(fds[1], 1);
    // Both output streams share one pipe, so Output keeps their writes in the order they were
    // made.
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // This is closed only after the dup2 calls, so the program starts with that standard
    // descriptor missing.
    if (options.ClosedFd >= 0) close(options.ClosedFd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its copy of the writing end; otherwise reading would never reach end of
  // file.
  close(fds[1]);
  outputFd = fds[0];
  return pid;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, int64_t addressSpaceLimit) {
  SpawnOptions options;
  options.AddressSpaceLimit = addressSpaceLimit;
  return RunProgram(binary, args, cwd, options);
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& cwd, const SpawnOptions& options) {
  int output = -1;
  pid_t pid = SpawnWithOutputPipe(binary, args, cwd, options, output);
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(output, buffer, sizeof buffer)) > 0) result.Output.append(buffer, n);
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exactly one of these holds, so ExitCode stays -1 for a program ended by a signal.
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

// ZOK_BINARY is not defined in this file, so the build has to supply it.
std::string ZokBinary() { return ZOK_BINARY; }

RunResult RunZok(const std::vector<std::string>& args, const std::string& cwd,
                 int64_t addressSpaceLimit) {
  return RunProgram(ZokBinary(), args, cwd, addressSpaceLimit);
}

bool BuiltWithSanitizer() { return ZOK_ADDRESS_SANITIZER; }

// How many files are analysed at once: ZOK_THREADS when it holds 1 to 64; otherwise one file at a
// time when standard input is a terminal (where ESC may stop a transform), and one per processor
// when it is not. Each case runs in a child process whose standard input is set up for it.
#include "run/files_ahead.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

enum class Input { Terminal, DevNull };

// FileThreads() as a child with `input` as standard input and ZOK_THREADS = `value` (unset when
// null) answers it; -1 when the child could not be set up.
int ThreadsSeen(Input input, const char* value) {
  int master = -1;
  int slave = -1;
  if (input == Input::Terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return -1;
  }
  int answer[2];
  if (pipe(answer) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = input == Input::Terminal ? slave : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(1);
    if (value != nullptr) {
      setenv("ZOK_THREADS", value, 1);
    } else {
      unsetenv("ZOK_THREADS");
    }
    const int32_t threads = FileThreads();
    _exit(write(answer[1], &threads, sizeof threads) == sizeof threads ? 0 : 1);
  }
  close(answer[1]);
  int32_t threads = -1;
  if (read(answer[0], &threads, sizeof threads) != sizeof threads) threads = -1;
  close(answer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
  return threads;
}

}  // namespace

TEST(FileThreadsTest, TheVariableOrTheKindOfStandardInputDecides) {
  const int processors = static_cast<int>(std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, 64));
  struct Case {
    const char* Label;
    Input In;
    const char* Value;
    int Expected;
  };
  const Case kCases[] = {
      {"terminal, unset", Input::Terminal, nullptr, 1},
      {"no terminal, unset", Input::DevNull, nullptr, processors},
      {"terminal, asked for 3", Input::Terminal, "3", 3},
      {"no terminal, asked for 1", Input::DevNull, "1", 1},
      {"largest", Input::DevNull, "64", 64},
      {"too many", Input::Terminal, "65", 1},
      {"zero", Input::DevNull, "0", processors},
      {"not a number", Input::Terminal, "2x", 1},
      {"empty", Input::DevNull, "", processors},
  };
  for (const Case& c : kCases) EXPECT_EQ(ThreadsSeen(c.In, c.Value), c.Expected) << c.Label;
}

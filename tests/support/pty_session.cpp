/*
 * Drives a child on a pseudo-terminal and models the screen it draws. PtySession opens the
 * terminal pair in its constructor, forks the child in Start or StartFunction, and collects what
 * reaches the master end into output_ through ReadAvailable, which the Wait methods call in short
 * polls until their deadlines while Reap records how the child ended. ScreenModel replays that
 * output into a grid of one-character cells, and StripEscapes gives the same text without its
 * control sequences.
 */
#include "support/pty_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Monotonic milliseconds, so deadlines are not moved by changes to the wall clock.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// In the child: the terminal becomes the controlling terminal and the three standard files.
void BecomeTerminalChild(int master, int slave, const PtyOptions& options) {
  // setsid makes the child a session leader without a terminal, which TIOCSCTTY needs before it
  // can take the slave as controlling terminal.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  // The slave is closed only when it is not itself one of the three standard descriptors just set.
  if (slave > 2) close(slave);
  close(master);
  if (!options.Cwd.empty() && chdir(options.Cwd.c_str()) != 0) _exit(126);
  if (options.Term) {
    setenv("TERM", options.Term->c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  // The test runner's own signal settings must not leak into the child.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

PtySession::~PtySession() {
  if (running_) {
    // SIGKILL cannot be caught, and waitpid then reaps the child so no zombie stays behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

PtySession::PtySession(const PtyOptions& options) : options_(options) {
  struct winsize size = {};
  size.ws_col = static_cast<unsigned short>(options.Columns);
  size.ws_row = static_cast<unsigned short>(options.Rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    // On failure both ends are -1, and Start and StartFunction then refuse to run.
    master_ = slave_ = -1;
    return;
  }
  // Close-on-exec keeps both ends out of programs started later; the child's dup2 copies do not
  // carry the flag, so its standard files survive execv.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

bool PtySession::Start(const std::string& binary, const std::vector<std::string>& args) {
  if (master_ < 0 || running_) return false;
  std::vector<std::string> argvStrings = {binary};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    BecomeTerminalChild(master_, slave_, options_);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  running_ = true;
  return true;
}

bool PtySession::StartFunction(const std::function<int()>& body) {
  if (master_ < 0 || running_) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    BecomeTerminalChild(master_, slave_, options_);
    // _exit skips the atexit handlers and static destructors the forked copy of the test runner
    // would otherwise run.
    _exit(body());
  }
  running_ = true;
  return true;
}

bool PtySession::Send(std::string_view keys) {
  return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool PtySession::Signal(int signalNumber) { return running_ && kill(pid_, signalNumber) == 0; }

void PtySession::ReadAvailable(int timeoutMs) {
  struct pollfd input = {master_, POLLIN, 0};
  // No data before the timeout, or an event without POLLIN, leaves output_ unchanged; at most one
  // 4096-byte read happens per call.
  if (poll(&input, 1, timeoutMs) <= 0 || (input.revents & POLLIN) == 0) return;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got > 0) output_.append(buffer, static_cast<size_t>(got));
}

bool PtySession::WaitFor(std::string_view text, size_t from, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  // The search starts at from, so text seen before that offset does not count; slices of at most
  // 50 ms keep the deadline check frequent.
  while (output_.size() < from || output_.find(text, from) == std::string::npos) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    ReadAvailable(static_cast<int>(std::min<int64_t>(left, 50)));
  }
  return true;
}

bool PtySession::Reap(int options) {
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG | options);
  if (done != pid_) return false;
  // A stop leaves running_ set; only an exit or a signal ends the session.
  if (WIFSTOPPED(status)) return true;
  running_ = false;
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode_ = -1;
    termSignal_ = WTERMSIG(status);
  }
  return true;
}

bool PtySession::WaitExit(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (running_ && !Reap(0)) {
    if (NowMs() >= deadline) return false;
    ReadAvailable(20);
  }
  // What the child wrote before it ended is still in the terminal's buffer.
  for (size_t before = SIZE_MAX; before != output_.size();) {
    before = output_.size();
    ReadAvailable(50);
  }
  return true;
}

bool PtySession::WaitStopped(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!Reap(WUNTRACED)) {
    if (!running_ || NowMs() >= deadline) return false;
    ReadAvailable(20);
  }
  return running_;
}

struct termios PtySession::Modes() const {
  struct termios modes = {};
  // Read on the slave end, which the parent keeps open, so the modes stay readable after the child
  // is gone.
  tcgetattr(slave_, &modes);
  return modes;
}

namespace {

// Filled rather than assigned from a literal: g++ 12 at -O3 warns of a false overlap in the
// latter (-Wrestrict).
void BlankCells(std::vector<std::string>& row, int fromColumn) {
  for (size_t col = static_cast<size_t>(fromColumn); col < row.size(); ++col)
    row[col].assign(1, ' ');
}

}  // namespace

ScreenModel::ScreenModel(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(rows, std::vector<std::string>(columns, " ")) {}

void ScreenModel::Feed(std::string_view output) {
  // Bytes held back by the last Feed go in front, so a sequence split between calls is decoded
  // whole.
  const std::string text = partial_ + std::string(output);
  partial_.clear();
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      if (i + 1 >= text.size()) {
        partial_ = text.substr(i);
        return;
      }
      if (text[i + 1] != '[') {
        ++unknown_;
        i += 2;
        continue;
      }
      // Parameter bytes run up to the first byte in 0x40..0x7E, which is the final byte.
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end >= text.size()) {
        partial_ = text.substr(i);
        return;
      }
      Csi(text.substr(i + 2, end - i - 2), text[end]);
      i = end + 1;
    } else if (c == '\r') {
      x_ = 0;
      pendingWrap_ = false;
      ++i;
    } else if (c == '\n') {
      LineFeed();
      ++i;
    } else if (c == '\b') {
      if (x_ > 0) --x_;
      pendingWrap_ = false;
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;  // bells and the like show nothing
    } else {
      // The lead byte sets the length: below 0x80 one byte, 0xF0 and up four, 0xE0 and up three,
      // else two; an é (0xC3 0xA9) fills one cell.
      const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + length > text.size()) {
        partial_ = text.substr(i);
        return;
      }
      Put(text.substr(i, length));
      i += length;
    }
  }
}

void ScreenModel::Put(const std::string& cell) {
  if (pendingWrap_) {
    x_ = 0;
    LineFeed();
  }
  cells_[y_][x_] = cell;
  // At the last column the cursor stays put and the wrap waits for the next character, so a row
  // filled to the margin does not move down by itself.
  if (x_ == columns_ - 1) {
    pendingWrap_ = true;
  } else {
    ++x_;
  }
}

void ScreenModel::LineFeed() {
  pendingWrap_ = false;
  if (y_ < rows_ - 1) {
    ++y_;
    return;
  }
  // On the last row the top row is dropped and a blank one added, so the cursor stays on the
  // bottom row.
  cells_.erase(cells_.begin());
  cells_.emplace_back(columns_, " ");
}

void ScreenModel::Csi(const std::string& parameters, char final) {
  std::vector<int> numbers;
  size_t start = 0;
  // The <= makes an empty parameter string yield one 0, so numbers[0] always exists; "5;" gives 5
  // and 0.
  while (start <= parameters.size()) {
    size_t end = parameters.find(';', start);
    if (end == std::string::npos) end = parameters.size();
    const std::string number = parameters.substr(start, end - start);
    numbers.push_back(number.empty() ? 0 : atoi(number.c_str()));
    start = end + 1;
  }
  const int n = std::max(1, numbers[0]);
  pendingWrap_ = false;
  switch (final) {
    case 'A':
      y_ = std::max(0, y_ - n);
      break;
    case 'B':
      y_ = std::min(rows_ - 1, y_ + n);
      break;
    case 'C':
      x_ = std::min(columns_ - 1, x_ + n);
      break;
    case 'D':
      x_ = std::max(0, x_ - n);
      break;
    case 'H':
    case 'f':
      // Rows and columns are 1-based and clamped to the screen: CSI 30;200H on 100 by 24 puts the
      // cursor at row 24, column 100 (y_ 23, x_ 99).
      y_ = std::clamp(n, 1, rows_) - 1;
      x_ = std::clamp(numbers.size() > 1 ? std::max(1, numbers[1]) : 1, 1, columns_) - 1;
      break;
    case 'J':
      // Only parameter 2 clears the whole screen; any other value clears from the cursor to the
      // end.
      if (numbers[0] == 2) {
        for (auto& row : cells_) BlankCells(row, 0);
      } else {
        BlankCells(cells_[y_], x_);
        for (int row = y_ + 1; row < rows_; ++row) BlankCells(cells_[row], 0);
      }
      break;
    case 'K':
      BlankCells(cells_[y_], x_);
      break;
    default:
      ++unknown_;
  }
}

std::string ScreenModel::Row(int row) const {
  std::string text;
  for (const auto& cell : cells_[row - 1]) text += cell;
  // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, leaving an empty
  // string.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> ScreenModel::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) rows.push_back(Row(row));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string StripEscapes(std::string_view output) {
  std::string text;
  size_t i = 0;
  while (i < output.size()) {
    if (output[i] != '\x1b') {
      text += output[i++];
      continue;
    }
    if (i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
      ++i;
    } else {
      i += 2;
    }
  }
  return text;
}

#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cp437.h"
#include "platform/exit_chain.h"

namespace {

// The wait that tells a lone ESC from the start of an escape sequence: a terminal sends the bytes
// of one sequence together, a person cannot press a second key this fast.
constexpr int kEscapeWaitMs = 25;
// A cursor movement below the lowest row reached goes at most one screen further.
constexpr int32_t kScreenHeight = 25;
// The longest escape sequence read as one key; the rest would come back as keys of their own.
constexpr int kMaxSequence = 32;

volatile sig_atomic_t breakPressed = 0;
volatile sig_atomic_t breakActedOn = 0;

// The terminal's modes as found at start-up, and the modes of the run.
struct termios savedModes;
struct termios runModes;
volatile sig_atomic_t modesSaved = 0;
volatile sig_atomic_t finished = 0;
constexpr int kKeyboardFd = 0;

Console* current = nullptr;
alignas(Console) unsigned char processConsoleStorage[sizeof(Console)];
Console* processConsole = nullptr;

void RestoreTerminalModes() {
  if (modesSaved) tcsetattr(kKeyboardFd, TCSANOW, &savedModes);
}

void OnBreak(int) { breakPressed = 1; }

void Install(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  // A signal that was ignored when the program started (nohup, a background job) stays ignored.
  if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

// The signal's default action, taken at once (the handler runs with the signal blocked).
void RaiseDefault(int signalNumber) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// SIGTERM, SIGHUP, SIGQUIT: the terminal gets its modes back and the process ends as the signal
// says (status 128 + n to a shell), without the exit handlers.
void OnEndSignal(int signalNumber) {
  RestoreTerminalModes();
  RaiseDefault(signalNumber);
  _exit(128 + signalNumber);
}

// Ctrl-Z: the shell gets the terminal in its own modes while the program is stopped; the run's
// modes come back when it continues.
void OnSuspend(int signalNumber) {
  const int savedErrno = errno;
  RestoreTerminalModes();
  RaiseDefault(signalNumber);
  // Stopped here until SIGCONT.
  Install(signalNumber, OnSuspend, SA_RESTART);
  if (modesSaved) tcsetattr(kKeyboardFd, TCSANOW, &runModes);
  errno = savedErrno;
}

}  // namespace

Console::Console(int outFd, int inFd, bool terminal, bool keyboard)
    : outFd_(outFd), inFd_(inFd), terminal_(terminal), keyboard_(keyboard) {
  std::memset(cells_, ' ', sizeof cells_);
}

void Console::Write(std::string_view text) {
  CheckBreak();
  for (char c : text) PutChar(c);
  FlushOut();
}

void Console::EndLine() {
  CheckBreak();
  NextRow();
  FlushOut();
}

void Console::ClearScreen() {
  CheckBreak();
  if (terminal_) Emit("\x1b[H\x1b[2J");
  std::memset(cells_, ' ', sizeof cells_);
  rowEnd_ = 0;
  x_ = 1;
  y_ = 1;
  lastRow_ = 1;
  FlushOut();
}

void Console::MoveTo(int32_t x, int32_t y) {
  x = std::clamp(x, int32_t{1}, kScreenWidth);
  y = std::clamp(y, int32_t{1}, lastRow_ + kScreenHeight);
  if (terminal_) {
    if (y < y_) {
      EmitMove(y_ - y, 'A');
    } else if (y > y_) {
      // Rows already reached are on the screen; rows below them are made by line feeds, which
      // scroll at the bottom where a cursor movement would stop.
      const int32_t existing = std::min(y, lastRow_) - y_;
      if (existing > 0) EmitMove(existing, 'B');
      for (int32_t row = std::max(y_, lastRow_); row < y; ++row) Emit("\n");
      if (y > lastRow_) rowEnd_ = 0;
    }
    Emit("\r");
    if (x > 1) EmitMove(x - 1, 'C');
  } else if (y > lastRow_) {
    // Moving below the live row passes it and the rows in between: they are final now.
    FlushRow();
    for (int32_t row = lastRow_ + 1; row < y; ++row) Emit("\n");
  }
  lastRow_ = std::max(lastRow_, y);
  x_ = x;
  y_ = y;
  FlushOut();
}

bool Console::KeyPressed() {
  CheckBreak();
  if (!keyboard_) return false;
  if (pendingKey_ >= 0) return true;
  struct pollfd input = {inFd_, POLLIN, 0};
  return poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
}

char Console::ReadKey() {
  CheckBreak();
  if (!keyboard_) return 0;
  if (pendingKey_ >= 0) {
    const char key = static_cast<char>(pendingKey_);
    pendingKey_ = -1;
    return key;
  }
  unsigned char byte = 0;
  while (!ByteWithin(-1, &byte)) {
    // poll() returns early for a signal: the break key acts here. Anything else (end of input,
    // a hang-up) has no key to give.
    if (errno != EINTR) return 0;
    CheckBreak();
  }
  if (byte != kKeyEsc) return static_cast<char>(byte);
  unsigned char next = 0;
  if (!ByteWithin(kEscapeWaitMs, &next)) return kKeyEsc;
  if (next == kKeyEsc) {
    // Two ESC presses in quick succession, not a sequence.
    pendingKey_ = kKeyEsc;
    return kKeyEsc;
  }
  // ESC [ parameters final (0x40 to 0x7E), ESC O letter, or ESC and one key (Alt).
  if (next == '[') {
    for (int i = 0; i < kMaxSequence && ByteWithin(kEscapeWaitMs, &next); ++i) {
      if (next >= 0x40 && next <= 0x7E) break;
    }
  } else if (next == 'O') {
    ByteWithin(kEscapeWaitMs, &next);
  }
  return 0;
}

void Console::Finish() {
  if (y_ == lastRow_ && x_ == 1 && rowEnd_ == 0) return;
  MoveTo(1, lastRow_);
  if (rowEnd_ > 0) NextRow();
  FlushOut();
}

void Console::CheckBreak() {
  // Once the process is ending (an error report being drawn), the break key changes nothing.
  if (!breakPressed || breakActedOn || ProcessEnding()) return;
  // Acted on once: the exit handlers that follow write through the console themselves.
  breakActedOn = 1;
  breakPressed = 0;
  if (keyboard_) {
    tcflush(inFd_, TCIFLUSH);
    pendingKey_ = -1;
  }
  Write("^C");
  EndLine();
  EndProcess(255);
}

void Console::PutChar(char c) {
  if (terminal_) {
    char utf8[3];
    Emit(std::string_view(utf8, Utf8FromCp437Char(static_cast<unsigned char>(c), utf8)));
  } else if (y_ == lastRow_) {
    cells_[x_ - 1] = c;
  }
  if (y_ == lastRow_) rowEnd_ = std::max(rowEnd_, x_);
  // Writes to a row that plain mode has already emitted are lost, as the row on paper is final.
  if (++x_ > kScreenWidth) NextRow();
}

void Console::NextRow() {
  if (terminal_) {
    // Broken here even on a wider terminal; on an 80-column one the cursor waits at the margin
    // after the 80th character, so no empty row comes between.
    Emit("\r\n");
    if (y_ == lastRow_) rowEnd_ = 0;
  } else if (y_ == lastRow_) {
    FlushRow();
  }
  x_ = 1;
  ++y_;
  lastRow_ = std::max(lastRow_, y_);
}

void Console::FlushRow() {
  char utf8[3];
  for (int32_t i = 0; i < rowEnd_; ++i) {
    Emit(std::string_view(utf8, Utf8FromCp437Char(static_cast<unsigned char>(cells_[i]), utf8)));
  }
  Emit("\n");
  std::memset(cells_, ' ', sizeof cells_);
  rowEnd_ = 0;
}

void Console::Emit(std::string_view bytes) {
  while (!bytes.empty()) {
    if (outLength_ == sizeof out_) FlushOut();
    const size_t part = std::min(bytes.size(), sizeof out_ - outLength_);
    std::memcpy(out_ + outLength_, bytes.data(), part);
    outLength_ += part;
    bytes.remove_prefix(part);
  }
}

void Console::EmitMove(int32_t count, char final) {
  char sequence[16];
  int length = 0;
  sequence[length++] = '\x1b';
  sequence[length++] = '[';
  char digits[12];
  int digitCount = 0;
  uint32_t value = static_cast<uint32_t>(count);
  do {
    digits[digitCount++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (digitCount > 0) sequence[length++] = digits[--digitCount];
  sequence[length++] = final;
  Emit(std::string_view(sequence, length));
}

void Console::FlushOut() {
  // Emptied before writing: a crash report that interrupts this write must not send the same
  // bytes again.
  const size_t length = outLength_;
  outLength_ = 0;
  size_t done = 0;
  while (done < length) {
    const ssize_t written = write(outFd_, out_ + done, length - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      struct pollfd output = {outFd_, POLLOUT, 0};
      poll(&output, 1, -1);
    } else {
      break;  // a closed pipe or a full disk: the output is lost, the run goes on
    }
  }
}

bool Console::ByteWithin(int milliseconds, unsigned char* byte) {
  struct pollfd input = {inFd_, POLLIN, 0};
  const int ready = poll(&input, 1, milliseconds);
  if (ready <= 0) return false;
  if ((input.revents & POLLIN) == 0) {
    errno = EIO;
    return false;
  }
  const ssize_t got = read(inFd_, byte, 1);
  if (got == 1) return true;
  if (got == 0) errno = EIO;
  return false;
}

void InitConsole(bool toStandardError) {
  static bool initialized = false;
  if (initialized) return;
  initialized = true;
  const char* term = std::getenv("TERM");
  const int outFd = toStandardError ? STDERR_FILENO : STDOUT_FILENO;
  const bool terminal =
      isatty(outFd) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Keys are read from a terminal only, and only when the program runs in its foreground: a
  // background job that changed the modes would be stopped by the shell.
  bool keyboard = isatty(kKeyboardFd) && tcgetpgrp(kKeyboardFd) == getpgrp();
  if (keyboard && tcgetattr(kKeyboardFd, &savedModes) == 0) {
    runModes = savedModes;
    // Keys come without Enter and without echo; Ctrl-C still raises SIGINT.
    runModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    runModes.c_lflag |= ISIG;
    runModes.c_cc[VMIN] = 1;
    runModes.c_cc[VTIME] = 0;
    modesSaved = 1;
    tcsetattr(kKeyboardFd, TCSANOW, &runModes);
  } else {
    keyboard = false;
  }
  const bool replacing = current == nullptr || current == processConsole;
  processConsole =
      new (processConsoleStorage) Console(outFd, kKeyboardFd, terminal, keyboard);
  if (replacing) current = processConsole;
  SetFinalExitStep(RestoreConsole);

  Install(SIGINT, OnBreak, SA_RESTART);
  Install(SIGTERM, OnEndSignal, 0);
  Install(SIGHUP, OnEndSignal, 0);
  Install(SIGQUIT, OnEndSignal, 0);
  if (modesSaved) Install(SIGTSTP, OnSuspend, SA_RESTART);
}

Console& TheConsole() {
  if (current != nullptr) return *current;
  // Before InitConsole (or without it, in tests): plain output on standard output, no keyboard.
  if (processConsole == nullptr) {
    processConsole = new (processConsoleStorage) Console(STDOUT_FILENO, kKeyboardFd, false, false);
  }
  current = processConsole;
  SetFinalExitStep(RestoreConsole);
  return *current;
}

void RestoreConsole() {
  if (!finished) {
    finished = 1;
    if (current != nullptr) current->Finish();
  }
  RestoreTerminalModes();
}

bool BreakPending() { return breakPressed && !breakActedOn; }

void SetConsoleForTest(Console* console) {
  current = console != nullptr ? console : processConsole;
  SetFinalExitStep(RestoreConsole);
}

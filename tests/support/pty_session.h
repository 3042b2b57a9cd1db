// Runs a program (or a function of the test in a forked child) on a pseudo-terminal: sends keys and
// signals, reads the output with timeouts, and reads the terminal's modes before and after. Beside
// it a small model of an 80-column-style terminal screen that replays the output.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PtyOptions {
  int Columns = 100;  // wider than the console's 80, so its own line breaks show
  int Rows = 24;
  std::optional<std::string> Term = "xterm";  // nullopt: TERM unset in the child
  std::string Cwd;                            // empty: the test's own directory
};

class PtySession {
 public:
  // Opens the terminal; its modes can be read from here on.
  explicit PtySession(const PtyOptions& options = {});
  ~PtySession();  // kills a child still running
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The child's standard input, output and error are the terminal, which is its controlling
  // terminal with the child in the foreground.
  bool Start(const std::string& binary, const std::vector<std::string>& args);
  // Forks the test itself; the child runs `body` and ends with its result.
  bool StartFunction(const std::function<int()>& body);

  // Typed keys: the terminal's line discipline sees them (Ctrl-C is "\x03").
  bool Send(std::string_view keys);
  bool Signal(int signalNumber);
  // Reads until the output holds `text` at or after `from` or the timeout passes.
  bool WaitFor(std::string_view text, size_t from = 0, int timeoutMs = 5000);
  // Waits until the child ends and reads what remains; false on timeout (the child is left
  // running).
  bool WaitExit(int timeoutMs = 10000);
  // Waits until the child stops (SIGTSTP and the like); false on timeout.
  bool WaitStopped(int timeoutMs = 5000);

  // After WaitExit: the exit code, or -1 when a signal ended the child (then TermSignal()).
  int ExitCode() const { return exitCode_; }
  int TermSignal() const { return termSignal_; }
  pid_t Pid() const { return pid_; }
  // Everything the child wrote so far, escape sequences included.
  const std::string& Output() const { return output_; }
  // The terminal's current modes (readable before, during and after the child's run).
  struct termios Modes() const;

 private:
  void ReadAvailable(int timeoutMs);
  bool Reap(int options);

  PtyOptions options_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool running_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  std::string output_;
};

// A terminal screen fed with output: printable characters (UTF-8), CR, LF, BS, the cursor
// movements CSI n A/B/C/D, CSI row;col H, CSI J and CSI K; a line feed on the last row scrolls.
// Characters at the right margin wait there and wrap with the next one, as terminals do.
class ScreenModel {
 public:
  ScreenModel(int columns, int rows);
  void Feed(std::string_view output);
  // Row 1-based, as UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  // All rows down to the last that holds anything.
  std::vector<std::string> Rows() const;
  int CursorX() const { return x_ + 1; }
  int CursorY() const { return y_ + 1; }
  // Escape sequences the model did not know (a test can insist there are none).
  int Unknown() const { return unknown_; }

 private:
  void Put(const std::string& cell);
  void LineFeed();
  void Csi(const std::string& parameters, char final);

  int columns_;
  int rows_;
  std::vector<std::vector<std::string>> cells_;
  int x_ = 0;
  int y_ = 0;
  bool pendingWrap_ = false;
  int unknown_ = 0;
  std::string partial_;  // an escape sequence or UTF-8 character cut by the end of a Feed
};

// The output with every escape sequence (ESC [ ... final, ESC and one character) removed.
std::string StripEscapes(std::string_view output);

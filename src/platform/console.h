// The text console: an 80-column screen written in code page 437, a cursor the program can read and
// move, a keyboard it can poll, and the break key (Ctrl-C). The only code that writes to the
// terminal and knows whether output is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t kScreenWidth = 80;
constexpr char kKeyEsc = 27;

class Console {
 public:
  // outFd receives the output (UTF-8); inFd is read for keys when `keyboard` is true.
  // terminal: escape sequences and live rows; otherwise (plain) no escape sequences, and each row
  // is emitted once, as it finally stands, when the line is ended or wraps at column 80.
  Console(int outFd, int inFd, bool terminal, bool keyboard);

  // Writes code page 437 text at the cursor; a row that reaches column 80 continues on the next.
  void Write(std::string_view text);
  void EndLine();
  void ClearScreen();
  // 1-based column and row; rows count from the console's start (or from the last ClearScreen).
  int32_t CursorX() const { return x_; }
  int32_t CursorY() const { return y_; }
  void MoveTo(int32_t x, int32_t y);
  // True when a key is waiting; consumes nothing.
  bool KeyPressed();
  // The next key, waiting for one; ESC is 27. An escape sequence (ESC followed within about 25 ms
  // by more bytes: an arrow or function key) is read whole and comes back as one key, 0. Without a
  // keyboard the result is 0 at once.
  char ReadKey();

  bool IsTerminal() const { return terminal_; }

  // The end of the run: a row that was begun but not ended is finished, so that it is emitted in
  // plain mode and the shell's prompt starts on a fresh row on a terminal. Called by
  // RestoreConsole.
  void Finish();

 private:
  void CheckBreak();
  void PutChar(char c);
  // The cursor goes to column 1 of the next row (after column 80 or at a line end).
  void NextRow();
  // Plain mode: emits the live row as it stands and empties it.
  void FlushRow();
  void Emit(std::string_view bytes);
  // Terminal mode: CSI n `final`, a relative cursor movement.
  void EmitMove(int32_t count, char final);
  // Writes what Emit gathered straight to outFd (write(2), no stdio).
  void FlushOut();
  bool ByteWithin(int milliseconds, unsigned char* byte);

  int outFd_;
  int inFd_;
  bool terminal_;
  bool keyboard_;
  int32_t x_ = 1;
  int32_t y_ = 1;
  // The lowest row the cursor has reached since the start or the last ClearScreen. In plain mode
  // it is the live row, the only one not yet emitted; rows above it are final.
  int32_t lastRow_ = 1;
  // Plain mode: the cells of the live row and how many of them were written (the last written
  // column). Fixed storage: the console writes from inside signal handlers and never allocates.
  char cells_[kScreenWidth];
  int32_t rowEnd_ = 0;
  // A key read ahead while telling ESC from an escape sequence, or -1.
  int pendingKey_ = -1;
  char out_[1024];
  size_t outLength_ = 0;
};

// Sets up the process's console on standard output (standard error with `toStandardError`, when
// standard output carries a table for scripts) and standard input: decides terminal or plain mode,
// puts the terminal into non-canonical mode without echo, and installs the break key (SIGINT) and
// the handlers that restore the terminal on SIGTERM, SIGHUP and SIGQUIT.
void InitConsole(bool toStandardError = false);
Console& TheConsole();
// Puts the terminal's modes back as they were before InitConsole. Async-signal-safe; may be
// called any number of times. Once a console exists it is the exit chain's final step.
void RestoreConsole();
// True once the break key was pressed and not yet acted on.
bool BreakPending();

// For tests: makes TheConsole() return `console` (nullptr: the process's own console again). A
// Console built on a pipe or a file with terminal = false and keyboard = false captures exactly
// what a user who redirects the output would see.
void SetConsoleForTest(Console* console);

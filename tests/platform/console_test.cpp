/*
 * Tests Console as an output and as a key reader. Without a terminal it keeps the live row in
 * memory, so MoveTo and Write can overwrite it. Each row is emitted once: when it ends, when it
 * wraps at column 80, or when the cursor passes below it. Later writes to an emitted row are
 * dropped. With a terminal every write shows at once, and moves become carriage returns, line
 * feeds and relative escape sequences. A screen model replays that terminal output to show that
 * both modes give the same rows. Keys come from a pipe, and a lone ESC must be told apart from
 * escape sequences.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/console_capture.h"
#include "support/pty_session.h"

namespace {

// What the console wrote to a pipe: plain or terminal output, read after the operations.
class ConsoleOutput {
 public:
  // The console writes into the pipe's write end, with no key descriptor (-1) and keys switched
  // off by the last flag.
  explicit ConsoleOutput(bool terminal) {
    EXPECT_EQ(pipe(fds_), 0);
    console_ = std::make_unique<Console>(fds_[1], -1, terminal, false);
  }
  ~ConsoleOutput() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Console& Get() { return *console_; }
  // Poll with a zero timeout ends the loop as soon as nothing is waiting, so Take never blocks and
  // gives an empty string when the console emitted nothing.
  std::string Take() {
    std::string bytes;
    char buffer[4096];
    while (true) {
      struct pollfd input = {fds_[0], POLLIN, 0};
      if (poll(&input, 1, 0) <= 0) break;
      const ssize_t got = read(fds_[0], buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }

 private:
  int fds_[2];
  std::unique_ptr<Console> console_;
};

std::string Repeat(char c, int count) { return std::string(count, c); }

TEST(ConsolePlainTest, ARowIsEmittedOnceAsItFinallyStands) {
  // A report line: the status area is overwritten in place, then the result covers part of it.
  ConsoleOutput out(false);
  Console& console = out.Get();
  // Columns are 1-based: these 25 characters end at column 25, so statusX is 26, and the
  // 16-character status fills 26..41, putting percentX at 42.
  console.Write("A.WAV        22050    12 ");
  const int32_t statusX = console.CursorX();
  console.Write("Lese...");
  console.MoveTo(statusX, 1);
  console.Write("Analyse (FFT)   ");
  const int32_t percentX = console.CursorX();
  for (const char* percent : {" 0", "50", "90"}) {
    console.MoveTo(percentX, 1);
    console.Write(percent);
  }
  EXPECT_EQ(out.Take(), "") << "nothing may appear before the line ends";
  // The 11-character result covers 26..36, so columns 37..43 still hold "T)   90" from the status
  // and come out in the row.
  console.MoveTo(statusX, 1);
  console.Write("MF =  261.6");
  EXPECT_EQ(console.CursorX(), statusX + 11);
  console.EndLine();
  EXPECT_EQ(out.Take(), "A.WAV        22050    12 MF =  261.6T)   90\n");
  EXPECT_EQ(console.CursorX(), 1);
  EXPECT_EQ(console.CursorY(), 2);
}

TEST(ConsolePlainTest, RowsWrapAtColumn80) {
  ConsoleOutput out(false);
  Console& console = out.Get();
  // The error box: rows of exactly 80 characters without line ends.
  console.Write(Repeat('a', 80));
  console.Write(Repeat('b', 80));
  EXPECT_EQ(console.CursorX(), 1);
  EXPECT_EQ(console.CursorY(), 3);
  // 100 characters fill row 3 and put 20 on row 4, cursor at column 21; that last row waits for
  // EndLine.
  console.Write(Repeat('c', 100));
  EXPECT_EQ(console.CursorX(), 21);
  EXPECT_EQ(console.CursorY(), 4);
  EXPECT_EQ(out.Take(), Repeat('a', 80) + "\n" + Repeat('b', 80) + "\n" + Repeat('c', 80) + "\n");
  console.EndLine();
  EXPECT_EQ(out.Take(), Repeat('c', 20) + "\n");
}

TEST(ConsolePlainTest, CursorMovesAndTheirOutput) {
  struct Case {
    const char* name;
    std::function<void(Console&)> run;
    std::string expected;
  };
  const Case kCases[] = {
      {"columns never written are blanks",
       [](Console& c) {
         c.MoveTo(5, 1);
         c.Write("x");
         c.MoveTo(8, 1);
         c.Write("y");
         c.EndLine();
       },
       "    x  y\n"},
      {"trailing blanks that were written stay",
       [](Console& c) {
         c.Write("Abbruch durch Benutzer   ");
         c.EndLine();
       },
       "Abbruch durch Benutzer   \n"},
      {"an emitted row is final: writes to it are dropped",
       [](Console& c) {
         c.Write("one");
         c.EndLine();
         c.Write("two");
         // Row 1 is already emitted, so XXXXX is lost; row 2 is still live and gets the ! after
         // "two".
         c.MoveTo(1, 1);
         c.Write("XXXXX");
         c.MoveTo(4, 2);
         c.Write("!");
         c.EndLine();
       },
       "one\ntwo!\n"},
      {"a write on an emitted row that wraps goes on in the live row",
       [](Console& c) {
         c.Write("first");
         c.EndLine();
         // Columns 76..80 of the emitted row 1 would take 01234, which are dropped; the wrap
         // carries 56789 into row 2.
         c.MoveTo(76, 1);
         c.Write("0123456789");
         c.EndLine();
       },
       "first\n56789\n"},
      {"moving below the live row passes the rows between",
       [](Console& c) {
         c.Write("a");
         // Passing row 2 emits it empty, since it was never written.
         c.MoveTo(3, 3);
         c.Write("c");
         c.EndLine();
       },
       "a\n\n  c\n"},
      {"clearing the screen emits nothing and starts an empty row 1",
       [](Console& c) {
         c.Write("lost");
         c.ClearScreen();
         c.Write("x");
         c.EndLine();
       },
       "x\n"},
      {"code page 437 becomes UTF-8",
       [](Console& c) {
         c.Write(Cp("Größe ╒═╛"));
         c.EndLine();
       },
       "Größe ╒═╛\n"},
      {"an unfinished row is emitted at the end",
       [](Console& c) {
         c.Write("Kein Zeilenende");
         // Moving back to column 1 does not shorten the row: Finish emits all of it.
         c.MoveTo(1, 1);
         c.Finish();
       },
       "Kein Zeilenende\n"},
      {"the end adds nothing after a line end",
       [](Console& c) {
         c.Write("done");
         c.EndLine();
         c.Finish();
       },
       "done\n"},
  };
  for (const auto& c : kCases) {
    ConsoleOutput out(false);
    c.run(out.Get());
    EXPECT_EQ(out.Take(), c.expected) << c.name;
  }
}

TEST(ConsolePlainTest, ClearScreenResetsTheCursorAndRowCount) {
  ConsoleOutput out(false);
  Console& console = out.Get();
  console.Write("x");
  console.EndLine();
  console.Write("yz");
  console.ClearScreen();
  EXPECT_EQ(console.CursorX(), 1);
  EXPECT_EQ(console.CursorY(), 1);
  EXPECT_EQ(out.Take(), "x\n");
}

TEST(ConsoleTerminalTest, CursorMovesAreRelativeEscapeSequences) {
  ConsoleOutput out(true);
  Console& console = out.Get();
  console.Write("A.WAV       ");
  EXPECT_EQ(out.Take(), "A.WAV       ") << "every write shows at once";
  console.Write("Lese...");
  console.MoveTo(13, 1);
  // The cursor stands at column 20; reaching column 13 takes a carriage return and then x - 1 = 12
  // steps right.
  EXPECT_EQ(out.Take(), "Lese...\r\x1b[12C");
  console.EndLine();
  console.EndLine();
  console.MoveTo(5, 1);
  // Two line ends leave the cursor on row 3, so row 1 is two rows up, then CR and 4 right for
  // column 5.
  EXPECT_EQ(out.Take(), "\r\n\r\n\x1b[2A\r\x1b[4C");
  console.MoveTo(1, 3);
  EXPECT_EQ(out.Take(), "\x1b[2B\r");
  console.MoveTo(1, 5);
  EXPECT_EQ(out.Take(), "\n\n\r") << "new rows come by line feeds, which scroll";
  console.ClearScreen();
  EXPECT_EQ(out.Take(), "\x1b[H\x1b[2J");
  EXPECT_EQ(console.CursorY(), 1);
  console.Write(Repeat('a', 80));
  // The screen model is 100 columns wide here and elsewhere, so only this explicit line end keeps
  // rows at 80.
  EXPECT_EQ(out.Take(), Repeat('a', 80) + "\r\n") << "the console breaks the row itself";
  console.Write(Cp("ß"));
  EXPECT_EQ(out.Take(), "ß");
}

// The same operations give the same rows on a terminal (wider than 80 columns) as in plain mode,
// as long as nothing goes back to an emitted row.
TEST(ConsoleTerminalTest, ScreenShowsWhatPlainModeEmits) {
  const std::vector<std::function<void(Console&)>> kScripts = {
      [](Console& c) {
        c.Write("B.WAV        44100    96 Lese...");
        c.MoveTo(26, 1);
        c.Write("Analyse (FFT)   ");
        c.Write(" 0");
        c.MoveTo(42, 1);
        c.Write("70");
        c.MoveTo(26, 1);
        c.Write(Cp("MF =  440.0, NSR =  13081, ist schon gestimmt über"));
        c.EndLine();
        c.Write(Repeat('-', 44));
        c.EndLine();
      },
      [](Console& c) {
        // Three 80-column rows wrap by themselves, so "tail" starts row 4 and the A at its column
        // 2 gives "tAil".
        for (int row = 0; row < 3; ++row) c.Write(Cp("│") + Repeat('x', 78) + Cp("│"));
        c.Write("tail");
        c.MoveTo(2, 4);
        c.Write("A");
        c.EndLine();
      },
      [](Console& c) {
        // 170 characters make rows of 80, 80 and 10, and the move to row 5 passes an empty row 4.
        c.Write(Repeat('y', 170));
        c.MoveTo(1, 5);
        c.Write("below");
        c.EndLine();
      },
  };
  for (size_t i = 0; i < kScripts.size(); ++i) {
    ConsoleOutput plain(false);
    kScripts[i](plain.Get());
    std::vector<std::string> lines;
    const std::string text = plain.Take();
    for (size_t start = 0; start < text.size();) {
      // Every emitted row ends in a line feed, and trailing blanks are cut before comparing with
      // the screen rows.
      const size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // For a row of only blanks find_last_not_of gives npos, and npos + 1 wraps to 0, leaving an
      // empty line.
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
      start = end + 1;
    }
    ConsoleOutput terminal(true);
    kScripts[i](terminal.Get());
    // 100 columns, wider than the console's 80, so each break between rows has to come from the
    // console's own output.
    ScreenModel screen(100, 24);
    screen.Feed(terminal.Take());
    EXPECT_EQ(screen.Rows(), lines) << "script " << i;
    EXPECT_EQ(screen.Unknown(), 0);
    EXPECT_EQ(screen.CursorY(), terminal.Get().CursorY()) << "script " << i;
  }
}

// Keys come from a pipe here; the terminal's own part is tested on a pseudo-terminal.
class ConsoleKeyTest : public ::testing::Test {
 protected:
  ConsoleKeyTest() {
    EXPECT_EQ(pipe(keys_), 0);
    EXPECT_EQ(pipe(out_), 0);
  }
  ~ConsoleKeyTest() override {
    for (int fd : {keys_[0], keys_[1], out_[0], out_[1]}) close(fd);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int keys_[2];
  int out_[2];
};

TEST_F(ConsoleKeyTest, EscapeIsToldFromEscapeSequences) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<char> keys;
  };
  // An escape sequence, parameters and final character included, comes back as a single 0, and ESC
  // followed by any other character counts as a sequence; ESC then ESC gives two ESC keys.
  const Case kCases[] = {
      {"lone ESC", "\x1b", {kKeyEsc}},
      {"ordinary keys", "q ", {'q', ' '}},
      {"arrow key", "\x1b[A", {0}},
      {"function key with parameters, then a key", "\x1b[15~x", {0, 'x'}},
      {"application-mode key", "\x1bOP", {0}},
      {"Alt and a key", "\x1bx", {0}},
      {"ESC pressed twice", "\x1b\x1b", {kKeyEsc, kKeyEsc}},
  };
  // All cases share one pipe, so each must consume its whole input, or its leftovers would reach
  // the next case's console.
  for (const auto& c : kCases) {
    Console console(out_[1], keys_[0], false, true);
    EXPECT_FALSE(console.KeyPressed()) << c.name;
    Type(c.typed);
    for (char expected : c.keys) {
      EXPECT_TRUE(console.KeyPressed()) << c.name;
      EXPECT_EQ(console.ReadKey(), expected) << c.name;
    }
    EXPECT_FALSE(console.KeyPressed()) << c.name << ": the whole input is consumed";
  }
}

TEST_F(ConsoleKeyTest, NoKeyboardMeansNoKeys) {
  // With the last flag false, even an ESC waiting in the pipe yields no key, and ReadKey gives 0.
  Console console(out_[1], keys_[0], false, false);
  Type("\x1b");
  EXPECT_FALSE(console.KeyPressed());
  EXPECT_EQ(console.ReadKey(), 0);
}

TEST(ConsoleCaptureTest, TheConsoleWritesIntoTheCapture) {
  // While the capture lives, TheConsole() is its console; Lines holds only ended rows, so
  // "pending" is absent.
  ConsoleCapture capture;
  TheConsole().Write("line one");
  TheConsole().EndLine();
  TheConsole().Write("pending");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"line one"});
  EXPECT_EQ(&TheConsole(), &capture.Get());
}

}  // namespace

// The fatal error report on a real pseudo-terminal: the box on a cleared screen, and the
// terminal's modes as they were before the program ran.
#include <gtest/gtest.h>
#include <termios.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kBoxTop =
    "╒══╡ DEUTSCH ╞═════════════════════════╤══════════════════════════╡ ENGLISH ╞══╕";
const std::string kBoxBottom =
    "╘══════════════════════════════════════════════════════════════════════════════╛";
const std::string kClear = "\x1b[H\x1b[2J";

// The program and RTE.TXT in the temporary directory, so that the log is written there.
std::string InstallCopy(const TempDir& dir, const std::string& binary) {
  std::string name = fs::path(binary).filename();
  fs::copy_file(binary, dir / name);
  fs::copy_file(fs::path(ZokBinary()).parent_path() / "RTE.TXT", dir / "RTE.TXT");
  return dir / name;
}

void ExpectModesRestored(const struct termios& before, const struct termios& after) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// The screen after the report: exactly the box, from the top row on.
void ExpectBoxOnClearedScreen(const PtySession& pty, const std::string& codeText,
                              const std::string& address) {
  size_t clear = pty.Output().rfind(kClear);
  ASSERT_NE(clear, std::string::npos);
  ScreenModel screen(100, 24);
  screen.Feed(pty.Output());
  std::vector<std::string> rows = screen.Rows();
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows[0], kBoxTop);
  EXPECT_EQ(rows[18], "│ Fehlernummer" + std::string(24, ' ') + codeText + std::string(28, ' ') +
                          "Exit code │");
  EXPECT_EQ(rows[19].find("[" + address + "]"), std::string("│ Fehleradresse").size() + 19);
  EXPECT_EQ(rows[22], kBoxBottom);
  EXPECT_EQ(screen.CursorY(), 24);
  EXPECT_EQ(screen.CursorX(), 1);
  EXPECT_EQ(screen.Unknown(), 0);
}

TEST(FatalReportTty, BreakKeyDuringTheAnalysis) {
  TempDir dir;
  // The data chunk declares far more than it holds: a long transform from a small file.
  std::vector<double> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * M_PI * 440.0 * i / 22050.0);
  WavShape layout;
  layout.DataSizeField = 1 << 25;
  WriteBytes(dir / "lang.wav", MakeWav(layout, ToneBytes16(tone)));
  std::string zok = InstallCopy(dir, ZokBinary());

  PtyOptions options;
  options.Cwd = dir.Path();
  PtySession pty(options);
  const struct termios before = pty.Modes();
  ASSERT_TRUE(pty.Start(zok, {"lang.wav"}));
  ASSERT_TRUE(pty.WaitFor("%", 0, 20000));
  ASSERT_TRUE(pty.Send("\x03"));
  ASSERT_TRUE(pty.WaitExit(20000));
  EXPECT_EQ(pty.ExitCode(), 255);
  // "^C" ends the report line before the screen is cleared.
  size_t caret = pty.Output().find("^C");
  ASSERT_NE(caret, std::string::npos);
  EXPECT_LT(caret, pty.Output().rfind(kClear));
  ExpectBoxOnClearedScreen(pty, "255", "0000:0000");
  ExpectModesRestored(before, pty.Modes());
  EXPECT_TRUE(fs::exists(dir / "ZOK.LOG"));
}

TEST(FatalReportTty, CrashSignalReportsAndRestoresTheTerminal) {
  TempDir dir;
  std::string crasher = InstallCopy(dir, ZOK_CRASHER_BINARY);
  PtyOptions options;
  options.Cwd = dir.Path();
  PtySession pty(options);
  const struct termios before = pty.Modes();
  ASSERT_TRUE(pty.Start(crasher, {"stack"}));
  ASSERT_TRUE(pty.WaitExit(20000));
  EXPECT_EQ(pty.ExitCode(), 202);
  ScreenModel screen(100, 24);
  screen.Feed(pty.Output());
  ASSERT_GE(screen.Rows().size(), 20u);
  std::string row20 = screen.Rows()[19];
  size_t open = row20.find('[');
  ASSERT_NE(open, std::string::npos);
  ExpectBoxOnClearedScreen(pty, "202", row20.substr(open + 1, 9));
  ExpectModesRestored(before, pty.Modes());
}

}  // namespace

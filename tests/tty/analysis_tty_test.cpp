// The analysis on a real pseudo-terminal: the live status line, ESC during the FFT, an arrow key
// that must not abort, and the terminal's modes afterwards.
#include <gtest/gtest.h>
#include <termios.h>

#include <cmath>
#include <string>

#include "support/pty_session.h"
#include "support/test_support.h"

namespace {

// A 16-bit file whose data chunk declares `declaredBytes` but holds only a short tone: the FFT
// length follows the declared size, so the transform is long while the file stays small.
Bytes LongFftFile(int32_t declaredBytes) {
  std::vector<double> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * M_PI * 440.0 * i / 22050.0);
  WavShape layout;
  layout.DataSizeField = declaredBytes;
  return MakeWav(layout, ToneBytes16(tone));
}

Bytes ShortFile() {
  std::vector<double> tone(30000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * M_PI * 300.0 * i / 22050.0);
  return MakeWav(WavShape{}, ToneBytes16(tone));
}

void ExpectModesRestored(const struct termios& before, const struct termios& after) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

std::vector<std::string> Screen(const PtySession& pty) {
  ScreenModel screen(100, 24);
  screen.Feed(pty.Output());
  return screen.Rows();
}

}  // namespace

TEST(AnalysisTty, EscStopsTheBatchAndTheSummaryFollows) {
  TempDir dir;
  WriteBytes(dir / "a_long.wav", LongFftFile(1 << 25));
  Bytes second = ShortFile();
  WriteBytes(dir / "b_next.wav", second);
  PtyOptions options;
  options.Cwd = dir.Path();
  PtySession pty(options);
  struct termios before = pty.Modes();
  ASSERT_TRUE(pty.Start(ZokBinary(), {"*", "/w"}));
  // The percentage shows while the transform runs; ESC is seen after the stage it followed.
  ASSERT_TRUE(pty.WaitFor("%", 0, 20000));
  ASSERT_TRUE(pty.Send("\x1b"));
  ASSERT_TRUE(pty.WaitExit(60000));
  EXPECT_EQ(pty.ExitCode(), 0);
  std::vector<std::string> rows = Screen(pty);
  std::vector<std::string> expected = {
      "a_long.wav  : 22050 Hz, 32768 KB, Abbruch durch Benutzer",
      "--------------------------------------------",
      "Dateien insges. =     1",
      "Erfolgreich     =     0",
      "Fehlgeschlagen  =     1",
  };
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows.end() - 5, rows.end()), expected);
  // The next file was neither processed nor written.
  EXPECT_EQ(ReadBytes(dir / "b_next.wav"), second);
  ExpectModesRestored(before, pty.Modes());
}

TEST(AnalysisTty, ArrowKeyDoesNotAbort) {
  TempDir dir;
  WriteBytes(dir / "a.wav", LongFftFile(1 << 22));
  PtyOptions options;
  options.Cwd = dir.Path();
  PtySession pty(options);
  struct termios before = pty.Modes();
  ASSERT_TRUE(pty.Start(ZokBinary(), {"a"}));
  ASSERT_TRUE(pty.WaitFor("%", 0, 20000));
  ASSERT_TRUE(pty.Send("\x1b[A"));
  ASSERT_TRUE(pty.WaitFor("Erfolgreich", 0, 60000));
  ASSERT_TRUE(pty.WaitExit(10000));
  EXPECT_EQ(pty.ExitCode(), 0);
  std::vector<std::string> rows = Screen(pty);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[rows.size() - 5].substr(0, 36), "a.wav       : 22050 Hz, 4096 KB, MF ");
  EXPECT_EQ(rows.back(), "Fehlgeschlagen  =     0");
  // The live status was written in place: the raw output holds the labels that the final row
  // no longer shows.
  EXPECT_NE(pty.Output().find("Lese..."), std::string::npos);
  EXPECT_NE(pty.Output().find("Suche Peak"), std::string::npos);
  ExpectModesRestored(before, pty.Modes());
}

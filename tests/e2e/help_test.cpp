// --help, -h and --version: the only Linux words of the command line, and only as its first word.
#include <algorithm>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace {

std::vector<std::string> HelpLines() {
  std::vector<std::string> lines = kUsageLines;
  lines.push_back("            /p ............... präzise Analyse (genauere Tonhöhe)");
  lines.push_back("            /a ............... alle WAV-Formate (mehrkanalig, 24/32 Bit, Float)");
  lines.push_back("            /g ............... Grundton messen, in den smpl-Chunk schreiben");
  lines.push_back("            /csv ............. Tabelle (CSV) auf stdout, Meldungen auf stderr");
  lines.push_back("            Noten: C3 = MIDI 60 = 261.6 Hz, H = B, Kreuz mit #");
  return lines;
}

const std::vector<std::string> kUsage = HelpLines();

}  // namespace

TEST(Help, FirstWordPrintsBannerAndUsageOrBannerAlone) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> AfterBanner;
  };
  const Case kCases[] = {
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      // What follows the word is not looked at: no mode line, no invalid parameter.
      {{"--help", "/tf:0"}, kUsage},
      {{"--version"}, {}},
      {{"--version", "/s:x"}, {}},
  };
  TempDir dir;
  // A file the words would match if they were taken as patterns.
  WriteBytes(dir / "-h.wav", MakeWav(WavShape{}, Samples16({1, 2, 3, 4})));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Args[0]);
    RunResult r = RunZok(c.Args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_FALSE(r.Lines.empty());
    EXPECT_EQ(r.Lines[0], kBanner);
    EXPECT_EQ(AfterBanner(r), c.AfterBanner);
  }
}

TEST(Help, AnywhereElseOrInAnotherSpellingItIsPatternOrIgnored) {
  TempDir dir;
  WriteBytes(dir / "-h.wav", MakeWav(WavShape{}, Samples16({1, 2, 3, 4})));
  struct Case {
    std::vector<std::string> Args;
    std::string Line;  // one of the lines after the mode line
  };
  const Case kCases[] = {
      // Not first: an unknown parameter, ignored; the pattern is searched.
      {{"nothing*", "--help"}, "Keine passenden Dateien."},
      {{"nothing*", "--version"}, "Keine passenden Dateien."},
      // Other spellings are patterns: --HELP searches --HELP.WAV, -H searches -H.WAV (found).
      {{"--HELP"}, "Keine passenden Dateien."},
      {{"-H"}, "Dateien insges. =     1"},
      {{"-help"}, "Keine passenden Dateien."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    RunResult r = RunZok(c.Args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    ASSERT_GE(r.Lines.size(), 3u);
    EXPECT_EQ(r.Lines[1], " Nur Analyse");
    EXPECT_NE(std::find(r.Lines.begin() + 2, r.Lines.end(), c.Line), r.Lines.end()) << r.Output;
  }
}

// The command line end to end: usage, every switch with its echo, messages and exit codes.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

// With no parameters the run prints only the banner and the usage lines, compared whole, and exits
// with 0.
TEST(CommandLine, NoParametersPrintsBannerAndUsage) {
  TempDir dir;
  RunResult r = RunZok({}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  std::vector<std::string> expected = {kBanner};
  expected.insert(expected.end(), kUsageLines.begin(), kUsageLines.end());
  EXPECT_EQ(r.Lines, expected);
}

// Each case runs with the pattern "nothing*" in an empty directory, so a run that passes
// validation ends with the no-match line, and one that fails ends with the refusal message and
// exit code 1.
TEST(CommandLine, Switches) {
  struct Case {
    // Appended after the pattern, in this order.
    std::vector<std::string> Args;  // after the pattern
    // Compared with AfterBanner: the mode line, then the echoes, then the no-match line or the
    // error.
    std::vector<std::string> Lines;  // after the banner
    int ExitCode;
  };
  // Last line of every accepted case, since the directory holds no files.
  const std::string kNone = "Keine passenden Dateien.";
  // Mode line when neither /W nor /S takes effect, as with "/W:1", "/S:" or a bare "/S".
  const std::string kAnalysis = " Nur Analyse";
  // Refused values are echoed upper-cased ("abc" becomes "ABC"), and "/TF:45000.001" is shown as
  // 45000.0000 while "/TF:45000.01" is refused.
  const std::vector<Case> kCases = {
      {{}, {kAnalysis, kNone}, 0},
      {{"/w"}, {" Änderungen werden in die WAV-Datei(en) geschrieben", kNone}, 0},
      {{"/W:1"}, {kAnalysis, kNone}, 0},
      {{"/db"}, {kAnalysis, " Debug mode active", kNone}, 0},
      {{"/tn:bh"}, {kAnalysis, " Zielfrequenz =  466.1638 Hz = #A", kNone}, 0},
      {{"/TN:C"}, {kAnalysis, " Zielfrequenz =  261.6256 Hz =  C", kNone}, 0},
      {{"/tn:a"}, {kAnalysis, " Zielfrequenz =  440.0000 Hz =  A", kNone}, 0},
      {{"/tn:bd"}, {kAnalysis, " Zielfrequenz =  277.1826 Hz = #C", kNone}, 0},
      {{"/tn:#e"}, {kAnalysis, " Zielfrequenz =  349.2282 Hz =  F", kNone}, 0},
      {{"/tn:bf"}, {kAnalysis, " Zielfrequenz =  329.6276 Hz =  E", kNone}, 0},
      {{"/tn:#h"}, {kAnalysis, " Zielfrequenz =  523.2512 Hz =  C", kNone}, 0},
      {{"/tn:bc"}, {kAnalysis, " Zielfrequenz =  246.9417 Hz =  H", kNone}, 0},
      {{"/TN:B"}, {kAnalysis, " Invalid parameter: B"}, 1},
      {{"/TN:CD"}, {kAnalysis, " Ungültiger Parameter: CD"}, 1},
      {{"/TN:#X"}, {kAnalysis, " Invalid parameter: #X"}, 1},
      {{"/TN:C#"}, {kAnalysis, " Ungültiger Parameter: C#"}, 1},
      {{"/TN:CIS"}, {kAnalysis, " Ungültiger Parameter: CIS"}, 1},
      {{"/TN:"}, {kAnalysis, kNone}, 0},
      {{"/TF:45000"}, {kAnalysis, " Zielfrequenz = 45000.0000 Hz", kNone}, 0},
      {{"/TF:45000.001"}, {kAnalysis, " Zielfrequenz = 45000.0000 Hz", kNone}, 0},
      {{"/TF:45000.01"}, {kAnalysis, " Ungültiger Parameter: 45000.01"}, 1},
      {{"/TF:0"}, {kAnalysis, " Ungültiger Parameter: 0"}, 1},
      {{"/TF:-5"}, {kAnalysis, " Ungültiger Parameter: -5"}, 1},
      {{"/TF:abc"}, {kAnalysis, " Ungültiger Parameter: ABC"}, 1},
      {{"/TF:1e99999"}, {kAnalysis, " Ungültiger Parameter: 1E99999"}, 1},
      {{"/TF:440"}, {kAnalysis, " Zielfrequenz =  440.0000 Hz", kNone}, 0},
      {{"/tf:1e3"}, {kAnalysis, " Zielfrequenz = 1000.0000 Hz", kNone}, 0},
      {{"/TF:440", "/TN:QQQ"}, {kAnalysis, " Zielfrequenz =  440.0000 Hz", kNone}, 0},
      {{"/S:abc"}, {" Stimmungs-Modus", " Ungültiger Parameter: ABC"}, 1},
      {{"/S:65548"}, {" Stimmungs-Modus", " Ungültiger Parameter: 65548"}, 1},
      {{"/S:-32769"}, {" Stimmungs-Modus", " Ungültiger Parameter: -32769"}, 1},
      {{"/S:"}, {kAnalysis, kNone}, 0},
      {{"/S"}, {kAnalysis, kNone}, 0},
      {{"/S:3", "/S:-2"}, {" Stimmungs-Modus", kNone}, 0},
      {{"/s:$1f", "/w"}, {" Stimmungs-Modus", kNone}, 0},
      {{"/s:1", "/tf:440", "/db"},
       {" Stimmungs-Modus", " Debug mode active", " Zielfrequenz =  440.0000 Hz", kNone},
       0},
      // Validation stops at the first invalid switch, in the order /S, /TF, /TN.
      {{"/S:x", "/TF:0", "/TN:Q"}, {" Stimmungs-Modus", " Ungültiger Parameter: X"}, 1},
      {{"/TF:0", "/TN:Q"}, {kAnalysis, " Ungültiger Parameter: 0"}, 1},
      // An unknown parameter is ignored without a message.
      {{"/X", "hello"}, {kAnalysis, kNone}, 0},
  };
  // One directory serves every case; nothing is written into it, so every pattern search finds
  // nothing.
  TempDir dir;
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"nothing*"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    RunResult r = RunZok(args, dir.Path());
    std::string label;
    // Arguments joined with blanks tag each failure with its case.
    for (const auto& a : c.Args) label += a + " ";
    EXPECT_EQ(r.ExitCode, c.ExitCode) << label;
    // Stops this case before Lines[0] is read from empty output.
    ASSERT_FALSE(r.Lines.empty()) << label;
    EXPECT_EQ(r.Lines[0], kBanner) << label;
    EXPECT_EQ(AfterBanner(r), c.Lines) << label;
  }
}

// The first argument is the pattern even when it looks like a switch.
TEST(CommandLine, PatternIsAlwaysTheFirstParameter) {
  TempDir dir;
  // A file that a search for "PIANO" would match, so the no-match line proves that argument was
  // not used as the pattern.
  WriteBytes(dir / "PIANO.WAV", MakeWav(WavShape{}, Samples16({1, 2, 3, 4})));
  // /W is the pattern here and PIANO is not searched; /W still sets the write mode.
  RunResult r = RunZok({"/W", "PIANO"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  // The write-mode line shows that the switch-like pattern "/W" still set the mode.
  EXPECT_EQ(AfterBanner(r),
            (std::vector<std::string>{" Änderungen werden in die WAV-Datei(en) geschrieben",
                                      "Keine passenden Dateien."}));
}

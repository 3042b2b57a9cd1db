// One file under two names (a symbolic or a hard link) in one run: a writing run changes it once
// and reports the further name as already handled; an analysis reports both names.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_util.h"

namespace {

const std::string kAlreadyProcessed = " Datei schon bearbeitet";

enum class LinkKind { Symbolic, Hard };

// The further name `name` of `target`, both in `dir`.
bool MakeLink(const TempDir& dir, const std::string& target, const std::string& name,
              LinkKind kind) {
  if (kind == LinkKind::Symbolic) return symlink(target.c_str(), (dir / name).c_str()) == 0;
  return link((dir / target).c_str(), (dir / name).c_str()) == 0;
}

std::vector<std::string> Summary(int total, int succeeded) {
  return {std::string(44, '-'), "Dateien insges. =     " + std::to_string(total),
          "Erfolgreich     =     " + std::to_string(succeeded),
          "Fehlgeschlagen  =     " + std::to_string(total - succeeded)};
}

// A 440 Hz tone: retuned to C at 22050 * 261.6256 / 440 = 13110.7, folded an octave up: 26221.
const Bytes& Tone440() {
  static const Bytes tone = File16(22050, Tone(440.0, 22050, 22050));
  return tone;
}

}  // namespace

TEST(OneFileTwoNames, WritingRunChangesItOnce) {
  struct Case {
    const char* Label;
    std::vector<std::string> Switches;
  };
  const std::vector<Case> kCases = {
      {"shift", {"/s:+12"}},
      {"retune", {"/w"}},
      {"retune precisely", {"/w", "/p"}},
  };
  for (const Case& c : kCases) {
    // The file alone: the line of its first name and its bytes afterwards.
    TempDir alone;
    WriteBytes(alone / "s.wav", Tone440());
    std::vector<std::string> args = {"*"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    RunResult single = RunZok(args, alone.Path());
    const std::vector<std::string> singleLines = AfterBanner(single);
    ASSERT_GE(singleLines.size(), 6u) << c.Label;
    const std::string& firstLine = singleLines[singleLines.size() - 5];
    const Bytes changed = ReadBytes(alone / "s.wav");
    ASSERT_NE(changed, Tone440()) << c.Label;

    for (LinkKind kind : {LinkKind::Symbolic, LinkKind::Hard}) {
      // The further name after the file's own name, and before it.
      for (const char* further : {"u.wav", "a.wav"}) {
        const std::string label = std::string(c.Label) +
                                  (kind == LinkKind::Symbolic ? ", symbolic " : ", hard ") +
                                  further;
        TempDir dir;
        WriteBytes(dir / "s.wav", Tone440());
        ASSERT_TRUE(MakeLink(dir, "s.wav", further, kind)) << label;
        RunResult r = RunZok(args, dir.Path());
        EXPECT_EQ(r.ExitCode, 0) << label;

        // The mode lines, as in the run on the file alone.
        std::vector<std::string> expected(singleLines.begin(), singleLines.end() - 5);
        std::string taken = firstLine;
        std::string again = std::string(further) + "       " + kAlreadyProcessed;
        if (std::string(further) < "s.wav") {
          // The further name comes first and takes the file; its own name is then left alone.
          taken.replace(0, 5, further);
          again = "s.wav       " + kAlreadyProcessed;
        }
        expected.push_back(taken);
        expected.push_back(again);
        for (const std::string& line : Summary(2, 2)) expected.push_back(line);
        EXPECT_EQ(AfterBanner(r), expected) << label;
        EXPECT_EQ(ReadBytes(dir / "s.wav"), changed) << label;
      }
    }
  }
}

TEST(OneFileTwoNames, AnalysisReportsBothNames) {
  for (const std::vector<std::string>& switches :
       std::vector<std::vector<std::string>>{{}, {"/p"}}) {
    TempDir alone;
    WriteBytes(alone / "s.wav", Tone440());
    std::vector<std::string> args = {"*"};
    args.insert(args.end(), switches.begin(), switches.end());
    const std::vector<std::string> single = AfterBanner(RunZok(args, alone.Path()));
    ASSERT_GE(single.size(), 5u);
    std::string line = single[single.size() - 5];

    TempDir dir;
    WriteBytes(dir / "s.wav", Tone440());
    ASSERT_TRUE(MakeLink(dir, "s.wav", "u.wav", LinkKind::Symbolic));
    RunResult r = RunZok(args, dir.Path());
    std::vector<std::string> expected(single.begin(), single.end() - 4);
    expected.push_back(line.replace(0, 5, "u.wav"));
    for (const std::string& summary : Summary(2, 2)) expected.push_back(summary);
    EXPECT_EQ(AfterBanner(r), expected);
    EXPECT_EQ(ReadBytes(dir / "s.wav"), Tone440());
  }
}

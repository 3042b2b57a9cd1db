// The fatal error report, the log file and the program's own exits, on built programs copied with
// RTE.TXT into a temporary directory: zok itself, and zok_crasher, which starts up as zok does and
// then fails on purpose.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/running_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// True when `text` is `pattern` with every "#" standing for one digit.
bool MatchesWithDigits(const std::string& text, const std::string& pattern) {
  // The length check comes first, so every index below is valid in both strings. For example,
  // "24.06.07" matches "##.##.##", but "24.6.07" does not.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '#' accepts only the ASCII digits 0 to 9; every other pattern character must match
    // exactly.
    bool ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// Accepts exactly nine characters: four uppercase hex digits, a colon, and four more. "0000:0000"
// passes, while lowercase hex or a missing colon fails.
bool IsAddressText(const std::string& text) {
  if (text.size() != 9 || text[4] != ':') return false;
  for (size_t i = 0; i < 9; ++i) {
    if (i != 4 && !((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The fixed rows of the report box, each compared as a whole string with one output line.
const std::string kBoxTop =
    "╒══╡ DEUTSCH ╞═════════════════════════╤══════════════════════════╡ ENGLISH ╞══╕";
const std::string kBoxBottom =
    "╘══════════════════════════════════════════════════════════════════════════════╛";
const std::string kBug =
    "│ Vermutlich ein Programmfehler. Mea culpa!       Most likely a bug. My fault! │";
const std::string kTrapped =
    "│ Hätte ich abfangen müssen!          Should have been trapped by the program! │";
const std::string kNoIdea =
    "│ Ist mir schleierhaft!                       I don't have the slightest idea! │";
const std::string kTitleRow =
    "│ Programm                         Absturztest                         Program │";

// The title row zok shows in place of the crasher's: its program name centred between 20 blanks on
// each side.
const std::string kZokTitleRow = "│ Programm" + std::string(20, ' ') + "ZOK Samplestimmer 1.0" +
                                 std::string(20, ' ') + "Program │";

class DiagE2eTest : public ::testing::Test {
 protected:
  // The crasher in its waiting loop, past the write of its ready line: a signal that interrupted
  // that write would find the console's output half flushed.
  static void StartWaiting(RunningProgram& program) {
    // Waiting for the whole ready line, newline included, means the crasher has at least begun its
    // loop. The pause lets its write return before the signal arrives.
    ASSERT_TRUE(program.WaitFor("bereit\n"));
    usleep(200 * 1000);
  }

  // The crasher (under `name`) and, unless told otherwise, RTE.TXT in the temporary directory.
  std::string Install(const std::string& name = "zok_crasher", bool withTexts = true) {
    // copy_file with default options throws if the target already exists. So Install works once
    // per directory, and the looping test recreates the directory for each case.
    fs::copy_file(ZOK_CRASHER_BINARY, dir_ / name);
    // RTE.TXT is taken from the directory holding the zok binary.
    if (withTexts) fs::copy_file(fs::path(ZokBinary()).parent_path() / "RTE.TXT", dir_ / "RTE.TXT");
    return dir_ / name;
  }

  // The run's working directory is the temporary directory, so its ZOK.LOG lands there.
  RunResult Crash(const std::string& mode) { return RunProgram(Install(), {mode}, dir_.Path()); }

  bool LogExists() const { return access((dir_ / "ZOK.LOG").c_str(), F_OK) == 0; }
  std::string Log() const {
    Bytes bytes = ReadBytes(dir_ / "ZOK.LOG");
    return std::string(bytes.begin(), bytes.end());
  }

  // Exactly the 23 rows of the box with the given description row, exit code, reason row and
  // address; the address row comes back.
  static std::string ExpectBox(const std::vector<std::string>& rows, const std::string& german,
                               const std::string& english, int code, const std::string& reason,
                               const std::string& titleRow = kTitleRow) {
    // A wrong row count stops the checks here, before any index could run past the end.
    EXPECT_EQ(rows.size(), 23u);
    if (rows.size() != 23) return "";
    EXPECT_EQ(rows[0], kBoxTop);
    // The description row is the German text with its period, then blanks, then the English text
    // ending at column 76. For example, "Division durch Null." (20) and "Division by zero" (16)
    // are separated by 76 - 20 - 16 = 40 blanks.
    std::string description = german + ".";
    // Widths count code page 437 characters, not UTF-8 bytes.
    description += std::string(76 - Cp(description).size() - english.size(), ' ') + english;
    EXPECT_EQ(rows[6], "│ " + description + " │");
    EXPECT_EQ(rows[9], reason);
    std::string codeText = std::to_string(code);
    // The exit code is right-aligned so that its last digit sits 27 columns after "Fehlernummer".
    // For example, 200 gets 24 blanks before it.
    EXPECT_EQ(rows[18], "│ Fehlernummer" + std::string(27 - codeText.size(), ' ') + codeText +
                            std::string(28, ' ') + "Exit code │");
    EXPECT_EQ(rows[21], titleRow);
    EXPECT_EQ(rows[22], kBoxBottom);
    const std::string before = "│ Fehleradresse" + std::string(19, ' ') + "[";
    const std::string after = "]" + std::string(20, ' ') + "Error address │";
    const std::string& row = rows[19];
    // If the brackets or the surrounding text are off, the address stays empty, so IsAddressText
    // fails and the row is printed.
    bool framed = row.size() == before.size() + 9 + after.size() && row.starts_with(before) &&
                  row.ends_with(after);
    std::string address = framed ? row.substr(before.size(), 9) : "";
    EXPECT_TRUE(IsAddressText(address)) << row;
    return address;
  }

  // The log holds one run: its header line and the entry's lines.
  void ExpectLog(const std::vector<std::string>& entryLines) {
    std::string log = Log();
    std::vector<std::string> lines;
    // Splits the log into lines on CR LF. Any text after the last CR LF fails the assertion inside
    // the loop.
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "every line ends with CR LF: " << log;
      lines.push_back(log.substr(start, end - start));
      start = end + 2;
    }
    // Exactly one header line plus the entry's lines: any second run or extra entry changes the
    // count.
    ASSERT_EQ(lines.size(), entryLines.size() + 1) << log;
    EXPECT_TRUE(MatchesWithDigits(lines[0], "--- ##.##.## ZOK ---")) << lines[0];
    for (size_t i = 0; i < entryLines.size(); ++i) {
      if (i == 0) {
        // The first entry line begins with "! " and a time of day, 11 characters in all. std::min
        // keeps substr from throwing on a shorter line, which then compares as empty.
        EXPECT_TRUE(MatchesWithDigits(lines[1].substr(0, 11), "! ##:##:## ")) << lines[1];
        EXPECT_EQ(lines[1].substr(std::min<size_t>(11, lines[1].size())), entryLines[0]);
      } else {
        // Continuation lines are "!" and ten blanks, so their text lines up under the first line's
        // text.
        EXPECT_EQ(lines[i + 1], "!          " + entryLines[i]);
      }
    }
  }

  // Each test gets its own temporary directory, holding the installed programs, RTE.TXT and
  // ZOK.LOG.
  TempDir dir_;
};

TEST_F(DiagE2eTest, FatalErrorsShowTheBoxLogAndEndWithTheirNumber) {
  struct Case {
    std::string Mode;
    int Code;
    std::string German;
    std::string English;
    std::string Reason;
  };
  const Case kCases[] = {
      {"abstract", 211, "Aufruf einer abstrakten Methode", "Call to abstract method", kBug},
      {"divide", 200, "Division durch Null", "Division by zero", kBug},
      {"stack", 202, "Stapelüberlauf", "Stack overflow", kBug},
      {"segv", 216, "Allgemeine Schutzverletzung", "General protection fault", kBug},
      // In a second thread: the report needs the thread's own signal stack.
      {"thread-stack", 202, "Stapelüberlauf", "Stack overflow", kBug},
      {"thread-segv", 216, "Allgemeine Schutzverletzung", "General protection fault", kBug},
      {"abort", 204, "Ungültige Zeigeroperation", "Invalid pointer operation", kBug},
      {"alloc", 203, "Nicht genügend Arbeitsspeicher", "Heap overflow", kTrapped},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Mode);
    // Each case starts from an empty directory: no log from the case before, and no installed file
    // for copy_file to refuse.
    fs::remove_all(dir_.Path());
    fs::create_directory(dir_.Path());
    RunResult run = Crash(c.Mode);
    EXPECT_EQ(run.ExitCode, c.Code);
    std::string address = ExpectBox(run.Lines, c.German, c.English, c.Code, c.Reason);
    // Raised in the program's own code, not sent from outside.
    EXPECT_NE(address, "0000:0000");
    EXPECT_NE(address, "FFFF:FFFF");
    // The log holds the description converted by Cp, German and English joined by the period with
    // no blank, then the address.
    ExpectLog({Cp(c.German + "." + c.English), "Adr = " + address});
  }
}

TEST_F(DiagE2eTest, EndWithACodeOutsideExitProgramShowsTheBox) {
  // Code 7 has no text of its own, so the box shows the unknown-error description and the zero
  // address.
  RunResult run = Crash("end7");
  EXPECT_EQ(run.ExitCode, 7);
  EXPECT_EQ(
      ExpectBox(run.Lines, "Unbekannter Laufzeitfehler", "Unknown run-time error", 7, kNoIdea),
      "0000:0000");
  ExpectLog({"Unbekannter Laufzeitfehler.Unknown run-time error", "Adr = 0000:0000"});
}

TEST_F(DiagE2eTest, SegvFromAnotherProcessIsAProtectionFaultWithoutAddress) {
  RunningProgram program(Install(), {"wait"}, dir_.Path());
  StartWaiting(program);
  // A SIGSEGV sent from outside ends with 216, like a real fault, but the box has no address of
  // the program's own.
  program.Signal(SIGSEGV);
  RunResult run = program.Finish();
  EXPECT_EQ(run.ExitCode, 216);
  ASSERT_FALSE(run.Lines.empty());
  EXPECT_EQ(run.Lines[0], "bereit");
  // The ready line comes first; the remaining lines must be exactly the box.
  std::vector<std::string> box(run.Lines.begin() + 1, run.Lines.end());
  EXPECT_EQ(ExpectBox(box, "Allgemeine Schutzverletzung", "General protection fault", 216, kBug),
            "0000:0000");
  ExpectLog({"Allgemeine Schutzverletzung.General protection fault", "Adr = 0000:0000"});
}

TEST_F(DiagE2eTest, BreakKeyShowsCaretCThenTheBoxWith255) {
  RunningProgram program(Install(), {"wait"}, dir_.Path());
  StartWaiting(program);
  program.Signal(SIGINT);
  RunResult run = program.Finish();
  EXPECT_EQ(run.ExitCode, 255);
  ASSERT_GE(run.Lines.size(), 2u);
  EXPECT_EQ(run.Lines[0], "bereit");
  // "^C" stands on a line of its own between the ready line and the box.
  EXPECT_EQ(run.Lines[1], "^C");
  std::vector<std::string> box(run.Lines.begin() + 2, run.Lines.end());
  EXPECT_EQ(
      ExpectBox(box, "Programmabbruch durch Strg-C", "Program aborted by Ctrl-C", 255, kNoIdea),
      "0000:0000");
  ExpectLog({"Programmabbruch durch Strg-C.Program aborted by Ctrl-C", "Adr = 0000:0000"});
}

TEST_F(DiagE2eTest, BreakKeyDuringZoksAnalysis) {
  // A short file first, then data chunks that declare far more than they hold: long transforms
  // from small files. The break comes when the short file's line is out, with five long files
  // still to go, however fast the machine.
  std::vector<double> tone(4000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = std::sin(2.0 * M_PI * 440.0 * i / 22050.0);
  // a.wav holds 4000 samples, about 0.18 s at 22050 Hz, and declares exactly what it holds.
  WriteBytes(dir_ / "a.wav", MakeWav(WavShape{}, ToneBytes16(tone)));
  WavShape layout;
  // 1 << 25 is 32 MiB of declared data over the same 4000 samples.
  layout.DataSizeField = 1 << 25;
  for (const char* name : {"b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}) {
    WriteBytes(dir_ / name, MakeWav(layout, ToneBytes16(tone)));
  }
  fs::copy_file(ZokBinary(), dir_ / "zok");
  fs::copy_file(fs::path(ZokBinary()).parent_path() / "RTE.TXT", dir_ / "RTE.TXT");
  RunningProgram program(dir_ / "zok", {"*.wav"}, dir_.Path());
  // "\na.wav " is the start of a.wav's report line, so the signal follows the first file's line.
  ASSERT_TRUE(program.WaitFor("\na.wav ", 60000));
  program.Signal(SIGINT);
  RunResult run = program.Finish(60000);
  EXPECT_EQ(run.ExitCode, 255);
  // "^C" stands in the report line that was interrupted, written at the cursor like any text;
  // the box follows it.
  ASSERT_GE(run.Lines.size(), 23u);
  // The box is the last 23 lines; the line before it is the report line the break cut short.
  std::vector<std::string> box(run.Lines.end() - 23, run.Lines.end());
  const std::string& broken = run.Lines[run.Lines.size() - 24];
  EXPECT_NE(broken.find("^C"), std::string::npos) << broken;
  EXPECT_EQ(ExpectBox(box, "Programmabbruch durch Strg-C", "Program aborted by Ctrl-C", 255,
                      kNoIdea, kZokTitleRow),
            "0000:0000");
  // No summary line, so the run stopped before the end of its batch.
  EXPECT_EQ(run.Output.find("Dateien insges."), std::string::npos);
  ExpectLog({"Programmabbruch durch Strg-C.Program aborted by Ctrl-C", "Adr = 0000:0000"});
}

TEST_F(DiagE2eTest, TerminationSignalEndsWithoutBoxOrLog) {
  RunningProgram program(Install(), {"wait"}, dir_.Path());
  StartWaiting(program);
  program.Signal(SIGTERM);
  RunResult run = program.Finish();
  // Either an exit code of 128 + 15 or death by the signal itself is accepted.
  EXPECT_TRUE(run.ExitCode == 128 + SIGTERM || run.Signal == SIGTERM);
  EXPECT_EQ(run.Output, "bereit\n");
  EXPECT_FALSE(LogExists());
}

TEST_F(DiagE2eTest, MissingTextsGivePeriodAndTheFifthReason) {
  // Without RTE.TXT, the description is only the period, and the reason row is the one shown for
  // an unknown error even for a division by zero.
  RunResult run = RunProgram(Install("zok_crasher", false), {"divide"}, dir_.Path());
  EXPECT_EQ(run.ExitCode, 200);
  ASSERT_EQ(run.Lines.size(), 23u);
  // The period and 75 blanks fill the 76 columns between the frame's borders.
  EXPECT_EQ(run.Lines[6], "│ ." + std::string(75, ' ') + " │");
  EXPECT_EQ(run.Lines[9], kNoIdea);
  // The logged address is the nine characters after the '[' of the address row.
  ExpectLog({".", "Adr = " + run.Lines[19].substr(run.Lines[19].find('[') + 1, 9)});
}

TEST_F(DiagE2eTest, LogNameFollowsTheShortNameNotTheProgramFile) {
  // The program file is named "anders", yet the log is still ZOK.LOG.
  RunResult run = RunProgram(Install("anders"), {"abstract"}, dir_.Path());
  EXPECT_EQ(run.ExitCode, 211);
  ASSERT_TRUE(LogExists());
  EXPECT_FALSE(fs::exists(dir_ / "anders.LOG"));
}

TEST_F(DiagE2eTest, StartupFailureWithTooLittleMemory) {
  // With 4115 the start fails with exit code 1 and two plain lines, not the box. The same line of
  // text also goes to the log.
  RunResult run = Crash("startup-4115");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Lines,
            (std::vector<std::string>{"Startfehler.Program failed to start",
                                      "Kann Dateiliste nicht anlegen.Can't initialize file list"}));
  ExpectLog({"Startfehler.Program failed to start",
             "Kann Dateiliste nicht anlegen.Can't initialize file list"});
}

TEST_F(DiagE2eTest, StartupFailureWithoutMessage) {
  RunResult run = Crash("startup-empty");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Lines, (std::vector<std::string>{"Startfehler.Program failed to start"}));
  ExpectLog({"Startfehler.Program failed to start"});
}

TEST_F(DiagE2eTest, ProgramsOwnEndsShowNoBoxAndWriteNoLog) {
  struct Case {
    std::string Mode;
    int Code;
    std::string Output;
  };
  const Case kCases[] = {
      {"exit0", 0, ""},
      {"exit1", 1, ""},
      {"startup-4116", 0, "fertig\n"},  // just enough memory for the list
  };
  // Installed once: all three cases run the same copy in the same directory.
  Install();
  for (const Case& c : kCases) {
    RunResult run = RunProgram(dir_ / "zok_crasher", {c.Mode}, dir_.Path());
    EXPECT_EQ(run.ExitCode, c.Code) << c.Mode;
    EXPECT_EQ(run.Output, c.Output) << c.Mode;
  }
  // Checked after all three runs: none of them may have created a log.
  EXPECT_FALSE(LogExists());
}

TEST_F(DiagE2eTest, ZokUsageAndInvalidSwitchWriteNoLog) {
  fs::copy_file(ZokBinary(), dir_ / "zok");
  fs::copy_file(fs::path(ZokBinary()).parent_path() / "RTE.TXT", dir_ / "RTE.TXT");
  // No arguments prints the usage and exits 0. An invalid switch exits 1, and a pattern with no
  // matching file exits 0.
  RunResult usage = RunProgram(dir_ / "zok", {}, dir_.Path());
  EXPECT_EQ(usage.ExitCode, 0);
  RunResult invalid = RunProgram(dir_ / "zok", {"x.wav", "/s:abc"}, dir_.Path());
  EXPECT_EQ(invalid.ExitCode, 1);
  RunResult normal = RunProgram(dir_ / "zok", {"nichts.wav"}, dir_.Path());
  EXPECT_EQ(normal.ExitCode, 0);
  for (const RunResult* run : {&usage, &invalid, &normal}) {
    // "DEUTSCH" appears only in the box's top row, so none of the three runs showed the box.
    EXPECT_EQ(run->Output.find("DEUTSCH"), std::string::npos);
  }
  EXPECT_FALSE(LogExists());
}

}  // namespace

/*
 * Tests WriteLogEntry, which appends an entry to ShortName plus ".LOG" in ProgramInfo.ProgramDir,
 * with CR LF line ends. The first entry of a run is preceded by a line "--- DD.MM.YY ShortName
 * ---", and ResetLogHeaderForTest starts a new run. An entry's first line is the mark, a blank,
 * HH:MM:SS, a blank and the text. Non-empty second and third texts follow on lines aligned under
 * it. The fixture points ProgramDir at a temporary directory and fixes the clock, and undoes both
 * afterwards. A read-only log, a missing or read-only directory and a planted link each cost the
 * entry with no error.
 */
#include "diag/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "diag/program_info.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  // Fixes the clock and resets the header flag, so each test starts as a fresh run with a known
  // header and time.
  void SetUp() override {
    saved_ = ProgramInfo;
    ProgramInfo.ProgramDir = dir_.Path() + "/";
    ProgramInfo.ShortName = "ZOK";
    SetClock(1998, 2, 1, 9, 5, 7);
    ResetLogHeaderForTest();
  }
  void TearDown() override {
    OverrideClockForTest(nullptr);
    ProgramInfo = saved_;
    ResetLogHeaderForTest();
  }

  // The override holds the address of clock_, so a later plain assignment to clock_ changes the
  // time the log sees.
  void SetClock(int year, int month, int day, int hour, int minute, int second) {
    clock_ = LocalDateTime{year, month, day, hour, minute, second};
    OverrideClockForTest(&clock_);
  }

  std::string Log() const {
    Bytes bytes = ReadBytes(dir_ / "ZOK.LOG");
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir_;
  ProgramInfoRecord saved_;
  LocalDateTime clock_;
};

TEST_F(LogFileTest, EntriesOfOneTwoAndThreeLines) {
  struct Case {
    std::string Second;
    std::string Third;
    std::string Lines;
  };
  // An empty second or third text writes no line. Continuation lines are the mark and ten blanks,
  // the same 11 columns as the mark, time and blank of the first line, so the texts line up.
  const Case kCases[] = {
      {"", "", "! 09:05:07 Erster.First\r\n"},
      {"Adr = 0000:0000", "", "! 09:05:07 Erster.First\r\n!          Adr = 0000:0000\r\n"},
      {"", "Dritter", "! 09:05:07 Erster.First\r\n!          Dritter\r\n"},
      {"Zweiter", "Dritter",
       "! 09:05:07 Erster.First\r\n!          Zweiter\r\n!          Dritter\r\n"},
  };
  for (const Case& c : kCases) {
    // Deleting the log and resetting the header makes each case start with a fresh header line.
    unlink((dir_ / "ZOK.LOG").c_str());
    ResetLogHeaderForTest();
    WriteLogEntry('!', "Erster.First", c.Second, c.Third);
    EXPECT_EQ(Log(), "--- 01.02.98 ZOK ---\r\n" + c.Lines);
  }
}

TEST_F(LogFileTest, HeaderOncePerRunAndEarlierLinesKept) {
  // The old line stays and entries are appended after it. Only one header is written before the
  // first entry, although the clock changes before the second.
  WriteBytes(dir_ / "ZOK.LOG", Bytes{'a', 'l', 't', '\r', '\n'});
  WriteLogEntry('!', "Eins", "", "");
  SetClock(2003, 2, 1, 23, 59, 58);
  WriteLogEntry('?', "Zwei", "z", "");
  // A new run starts with its own header line.
  ResetLogHeaderForTest();
  WriteLogEntry('!', "Drei", "", "");
  EXPECT_EQ(Log(),
            "alt\r\n"
            "--- 01.02.98 ZOK ---\r\n"
            "! 09:05:07 Eins\r\n"
            "? 23:59:58 Zwei\r\n"
            "?          z\r\n"
            "--- 01.02.03 ZOK ---\r\n"
            "! 23:59:58 Drei\r\n");
}

TEST_F(LogFileTest, DateAndTimeFields) {
  struct Case {
    LocalDateTime Now;
    std::string Header;
    std::string Entry;
  };
  const Case kCases[] = {
      {{1999, 12, 31, 0, 0, 0}, "--- 31.12.99 ZOK ---", "! 00:00:00 x"},
      {{2000, 1, 1, 12, 34, 56}, "--- 01.01.00 ZOK ---", "! 12:34:56 x"},
      // The year of the century 100 is cut to its first two digits.
      {{2100, 1, 1, 9, 5, 7}, "--- 01.01.10 ZOK ---", "! 09:05:07 x"},
  };
  for (const Case& c : kCases) {
    unlink((dir_ / "ZOK.LOG").c_str());
    ResetLogHeaderForTest();
    // Plain assignment is enough, since the override reads through the pointer to clock_.
    clock_ = c.Now;
    WriteLogEntry('!', "x", "", "");
    EXPECT_EQ(Log(), c.Header + "\r\n" + c.Entry + "\r\n");
  }
}

TEST_F(LogFileTest, NameFromProgramDirAndShortNameAndTextsCutTo255) {
  ProgramInfo.ShortName = "ANDERS";
  // Three hundred characters go in and 255 come out, in a file named after the changed ShortName.
  WriteLogEntry('!', std::string(300, 'a'), "", "");
  Bytes bytes = ReadBytes(dir_ / "ANDERS.LOG");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "--- 01.02.98 ANDERS ---\r\n! 09:05:07 " + std::string(255, 'a') + "\r\n");
}

TEST_F(LogFileTest, UnwritableLogLosesTheEntrySilently) {
  // A read-only log stays as it is (by its mode bits, so also when running as root).
  WriteBytes(dir_ / "ZOK.LOG", Bytes{'a', 'l', 't', '\r', '\n'});
  chmod((dir_ / "ZOK.LOG").c_str(), 0444);
  WriteLogEntry('!', "verloren", "", "");
  EXPECT_EQ(Log(), "alt\r\n");
  // The mode is restored so the last entry of this test can reach the same log.
  chmod((dir_ / "ZOK.LOG").c_str(), 0644);

  // A missing directory: nothing is made, and the header is spent all the same.
  ProgramInfo.ProgramDir = dir_ / "fehlt/";
  WriteLogEntry('!', "verloren", "", "");
  EXPECT_NE(access((dir_ / "fehlt").c_str(), F_OK), 0);
  ProgramInfo.ProgramDir = dir_.Path() + "/";
  WriteLogEntry('!', "danach", "", "");
  EXPECT_EQ(Log(), "alt\r\n! 09:05:07 danach\r\n");
}

TEST_F(LogFileTest, PlantedLinkIsNotFollowed) {
  // A link planted as the log would send the entry to another file; the entry is lost instead.
  struct Case {
    const char* Label;
    bool TargetExists;
  };
  // In both cases the target must stay as it was, or not come into being, and the link must stay a
  // link.
  for (const Case& c : {Case{"link to a file", true}, Case{"dangling link", false}}) {
    TempDir elsewhere;
    const std::string target = elsewhere / "fremd.txt";
    if (c.TargetExists) WriteBytes(target, Bytes{'x', '\n'});
    const std::string log = dir_ / "ZOK.LOG";
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0) << c.Label;
    WriteLogEntry('!', "umgeleitet", "", "");
    if (c.TargetExists) {
      EXPECT_EQ(ReadBytes(target), (Bytes{'x', '\n'})) << c.Label;
    } else {
      EXPECT_NE(access(target.c_str(), F_OK), 0) << c.Label;
    }
    struct stat info {};
    ASSERT_EQ(lstat(log.c_str(), &info), 0) << c.Label;
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.Label;
    // The link is removed so the next case can plant its own at the same path.
    unlink(log.c_str());
  }
}

TEST_F(LogFileTest, ReadOnlyDirectoryLosesTheEntrySilently) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into a read-only directory";
  std::string locked = dir_ / "zu";
  // Mode 0555 lets the directory be read and entered but not written, so the log cannot be created
  // in it.
  mkdir(locked.c_str(), 0555);
  ProgramInfo.ProgramDir = locked + "/";
  WriteLogEntry('!', "verloren", "", "");
  EXPECT_NE(access((locked + "/ZOK.LOG").c_str(), F_OK), 0);
}

}  // namespace

// The console on a real pseudo-terminal: the child is this test program, forked, writing through
// the process's console as the program does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/exit_chain.h"
#include "support/pty_session.h"
#include "support/test_support.h"

namespace {

void ExpectSameModes(const struct termios& before, const struct termios& after) {
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// A report line: status texts and a percentage written in place, then the result over them.
void WriteReportLine() {
  Console& console = TheConsole();
  console.Write("A.WAV       ");
  const int32_t statusX = console.CursorX();
  console.Write("Lese...");
  console.MoveTo(statusX, console.CursorY());
  console.Write("Analyse (FFT)   ");
  const int32_t percentX = console.CursorX();
  for (const char* percent : {" 0", "50", "90"}) {
    console.MoveTo(percentX, console.CursorY());
    console.Write(percent);
  }
  console.MoveTo(statusX, console.CursorY());
  console.Write("MF = 261.6");
  console.EndLine();
}

// An exit handler that shows it ran, with the exit code and the error address.
void ReportingExitHandler() {
  const ErrorAddress address = CurrentErrorAddress();
  TheConsole().Write("handler " + std::to_string(ExitCode()) + " " +
                     std::to_string(address.Segment) + ":" + std::to_string(address.Offset));
  TheConsole().EndLine();
}

// Reads keys and shows their codes until "q".
int EchoKeyCodes() {
  InitConsole();
  SetExitHandler(ReportingExitHandler);
  TheConsole().Write("ready");
  TheConsole().EndLine();
  while (true) {
    const char key = TheConsole().ReadKey();
    if (key == 'q') EndProcess(0);
    TheConsole().Write("key " + std::to_string(static_cast<unsigned char>(key)));
    TheConsole().EndLine();
  }
}

TEST(ConsoleTtyTest, ReportLineIsWrittenInPlaceAndRowsBreakAt80) {
  PtySession session;
  const struct termios before = session.Modes();
  ASSERT_TRUE(session.StartFunction([]() -> int {
    InitConsole();
    WriteReportLine();
    TheConsole().Write(std::string(85, 'z'));
    TheConsole().EndLine();
    EndProcess(0);
  }));
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.ExitCode(), 0);
  EXPECT_NE(session.Output().find("Lese..."), std::string::npos) << "the status was shown live";
  ScreenModel screen(100, 24);
  screen.Feed(session.Output());
  const std::vector<std::string> expected = {"A.WAV       MF = 261.6FT)   90", std::string(80, 'z'),
                                             std::string(5, 'z')};
  EXPECT_EQ(screen.Rows(), expected);
  EXPECT_EQ(screen.Unknown(), 0);
  ExpectSameModes(before, session.Modes());
}

TEST(ConsoleTtyTest, PlainOutputWithoutAUsableTerminalType) {
  struct Case {
    const char* name;
    std::optional<std::string> term;
  };
  const Case kCases[] = {{"dumb", "dumb"}, {"unset", std::nullopt}, {"empty", ""}};
  for (const auto& c : kCases) {
    PtyOptions options;
    options.Term = c.term;
    PtySession session(options);
    ASSERT_TRUE(session.StartFunction([]() -> int {
      InitConsole();
      WriteReportLine();
      TheConsole().Write("unfinished");
      EndProcess(0);
    }));
    ASSERT_TRUE(session.WaitExit()) << c.name;
    // The terminal's own line discipline turns each "\n" into "\r\n".
    EXPECT_EQ(session.Output(), "A.WAV       MF = 261.6FT)   90\r\nunfinished\r\n") << c.name;
  }
}

TEST(ConsoleTtyTest, KeysComeWithoutEnterOrEchoAndModesAreRestored) {
  PtySession session;
  const struct termios before = session.Modes();
  ASSERT_TRUE(session.StartFunction(EchoKeyCodes));
  ASSERT_TRUE(session.WaitFor("ready"));
  ASSERT_TRUE(session.WaitFor("\n", session.Output().find("ready")));
  const struct termios during = session.Modes();
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(during.c_lflag & ECHO, 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still raise SIGINT";

  struct Case {
    const char* typed;
    const char* shown;
  };
  const Case kCases[] = {
      {"x", "key 120\n"}, {"\x1b[A", "key 0\n"}, {"\x1b", "key 27\n"}, {"\x1bOQ", "key 0\n"}};
  for (const auto& c : kCases) {
    const size_t start = session.Output().size();
    ASSERT_TRUE(session.Send(c.typed));
    ASSERT_TRUE(session.WaitFor("\n", start)) << c.shown;
    std::string shown = session.Output().substr(start);
    std::erase(shown, '\r');
    EXPECT_EQ(shown, c.shown) << "nothing echoed";
  }
  ASSERT_TRUE(session.Send("q"));
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.ExitCode(), 0);
  ExpectSameModes(before, session.Modes());
}

TEST(ConsoleTtyTest, BreakKeyEndsWith255ThroughTheExitHandlers) {
  struct Case {
    const char* name;
    int (*body)();
  };
  const Case kCases[] = {
      {"while writing",
       [] {
         InitConsole();
         SetExitHandler(ReportingExitHandler);
         TheConsole().Write("working ");
         while (true) {
           TheConsole().MoveTo(9, 1);
           TheConsole().Write("..");
           usleep(1000);
         }
         return 0;
       }},
      {"while waiting for a key", EchoKeyCodes},
  };
  for (const auto& c : kCases) {
    PtySession session;
    const struct termios before = session.Modes();
    ASSERT_TRUE(session.StartFunction(c.body));
    ASSERT_TRUE(session.WaitFor(c.body == EchoKeyCodes ? "ready" : "..")) << c.name;
    ASSERT_TRUE(session.Send("\x03"));
    ASSERT_TRUE(session.WaitExit()) << c.name;
    EXPECT_EQ(session.ExitCode(), 255) << c.name;
    ScreenModel screen(100, 24);
    screen.Feed(session.Output());
    const std::vector<std::string> rows = screen.Rows();
    ASSERT_GE(rows.size(), 2u) << c.name;
    EXPECT_TRUE(rows[rows.size() - 2].ends_with("^C")) << c.name << ": " << rows[rows.size() - 2];
    EXPECT_EQ(rows.back(), "handler 255 0:0") << c.name;
    ExpectSameModes(before, session.Modes());
  }
}

TEST(ConsoleTtyTest, TerminationSignalsRestoreModesWithoutExitHandlers) {
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) {
    PtySession session;
    const struct termios before = session.Modes();
    ASSERT_TRUE(session.StartFunction([] {
      // SIGQUIT would leave a core file.
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      prctl(PR_SET_DUMPABLE, 0);
      return EchoKeyCodes();
    }));
    ASSERT_TRUE(session.WaitFor("ready"));
    ASSERT_TRUE(session.Signal(signalNumber));
    ASSERT_TRUE(session.WaitExit()) << signalNumber;
    EXPECT_EQ(session.TermSignal(), signalNumber);
    EXPECT_EQ(session.Output().find("handler"), std::string::npos) << signalNumber;
    ExpectSameModes(before, session.Modes());
  }
}

// Ctrl-Z: while the program is stopped the shell has the terminal in its own modes; when it
// continues, keys come without Enter again. A stop needs a job under a session leader, as in a
// shell: the forked child plays the shell and runs the program as its foreground job.
TEST(ConsoleTtyTest, SuspendGivesTheTerminalBackUntilContinued) {
  PtySession session;
  const struct termios before = session.Modes();
  ASSERT_TRUE(session.StartFunction([]() -> int {
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
      return EchoKeyCodes();
    }
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
      const std::string stopped = "stopped " + std::to_string(job) + "\n";
      if (write(1, stopped.data(), stopped.size()) < 0) return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }));
  ASSERT_TRUE(session.WaitFor("ready"));
  ASSERT_TRUE(session.WaitFor("\n", session.Output().find("ready")));
  ASSERT_TRUE(session.Send("\x1a"));
  ASSERT_TRUE(session.WaitFor("stopped "));
  ASSERT_TRUE(session.WaitFor("\n", session.Output().find("stopped ")));
  const pid_t job = std::stoi(session.Output().substr(session.Output().find("stopped ") + 8));
  ExpectSameModes(before, session.Modes());

  ASSERT_EQ(kill(job, SIGCONT), 0);
  for (int i = 0; i < 200 && (session.Modes().c_lflag & ICANON) != 0; ++i) usleep(10000);
  EXPECT_EQ(session.Modes().c_lflag & (ICANON | ECHO), 0u);
  const size_t start = session.Output().size();
  ASSERT_TRUE(session.Send("x"));
  ASSERT_TRUE(session.WaitFor("key 120", start));
  ASSERT_TRUE(session.Send("q"));
  ASSERT_TRUE(session.WaitExit());
  EXPECT_EQ(session.ExitCode(), 0);
  ExpectSameModes(before, session.Modes());
}

// The built program on a terminal.
class ZokTtyTest : public ::testing::Test {
 protected:
  // A 16-bit tone file of `length` samples at 22050 Hz.
  static void MakeTone(const std::string& path, double frequency, int32_t length) {
    WavShape layout;
    WriteBytes(path, MakeWav(layout, ToneBytes16(Tone(frequency, layout.SampleRate, length))));
  }
  static std::vector<std::string> TrimmedLines(std::vector<std::string> lines) {
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
};

TEST_F(ZokTtyTest, ScreenEndsAsTheRedirectedReportAfterLiveStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* liveText;  // shown during the run, gone from the final screen
  };
  const Case kCases[] = {
      {"analysis", {"*.wav"}, "Analyse (FFT)"},
      {"shift", {"*.wav", "/s:+1"}, nullptr},
  };
  for (const auto& c : kCases) {
    TempDir onTerminal, redirected;
    for (const TempDir* dir : {&onTerminal, &redirected}) {
      MakeTone(*dir / "a.wav", 300.0, 20000);
      MakeTone(*dir / "b.wav", 440.0, 30000);
    }
    const RunResult plain = RunZok(c.args, redirected.Path());
    ASSERT_EQ(plain.ExitCode, 0) << c.name;

    PtyOptions options;
    options.Cwd = onTerminal.Path();
    PtySession session(options);
    const struct termios before = session.Modes();
    ASSERT_TRUE(session.Start(ZokBinary(), c.args)) << c.name;
    ASSERT_TRUE(session.WaitExit()) << c.name;
    EXPECT_EQ(session.ExitCode(), 0) << c.name;
    ScreenModel screen(100, 40);
    screen.Feed(session.Output());
    EXPECT_EQ(screen.Rows(), TrimmedLines(plain.Lines)) << c.name;
    EXPECT_EQ(screen.Unknown(), 0) << c.name;
    if (c.liveText != nullptr) {
      EXPECT_NE(session.Output().find(c.liveText), std::string::npos) << c.name;
      EXPECT_EQ(plain.Output.find(c.liveText), std::string::npos) << c.name;
    }
    ExpectSameModes(before, session.Modes());
  }
}

// A file large enough that its transform runs a good while.
TEST_F(ZokTtyTest, KeysDuringTheTransform) {
  struct Case {
    const char* name;
    const char* key;
    int exitCode;
    const char* shown;
  };
  const Case kCases[] = {
      {"Ctrl-C breaks the run", "\x03", 255, "^C"},
      {"ESC stops the batch", "\x1b", 0, "Abbruch durch Benutzer"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    MakeTone(dir / "a.wav", 300.0, 1500000);
    MakeTone(dir / "b.wav", 300.0, 1000);
    PtyOptions options;
    options.Cwd = dir.Path();
    PtySession session(options);
    const struct termios before = session.Modes();
    ASSERT_TRUE(session.Start(ZokBinary(), {"*.wav"})) << c.name;
    ASSERT_TRUE(session.WaitFor("Analyse (FFT)")) << c.name;
    ASSERT_TRUE(session.Send(c.key));
    ASSERT_TRUE(session.WaitExit()) << c.name;
    EXPECT_EQ(session.ExitCode(), c.exitCode) << c.name;
    EXPECT_NE(session.Output().find(c.shown), std::string::npos) << c.name;
    EXPECT_EQ(session.Output().find("b.wav"), std::string::npos) << c.name << ": the run went on";
    ExpectSameModes(before, session.Modes());
  }
}

}  // namespace

// A key during the transform of a file that was analysed ahead, on another thread, while the
// file before it was reported: ESC stops that file's line and the batch, Ctrl-C breaks the run, and
// the file after it, read ahead too, is left as it was. With one thread as with several.
TEST_F(ZokTtyTest, KeysDuringTheTransformOfAFileAnalysedAhead) {
  struct Case {
    const char* name;
    const char* key;
    int exitCode;
    const char* shown;
  };
  const Case kCases[] = {
      {"Ctrl-C", "\x03", 255, "^C"},
      {"ESC", "\x1b", 0, "Abbruch durch Benutzer"},
  };
  for (const char* threads : {"1", "2", "4"}) {
    for (const auto& c : kCases) {
      const std::string label = std::string(c.name) + ", ZOK_THREADS=" + threads;
      TempDir dir;
      MakeTone(dir / "a.wav", 300.0, 1000);
      // Long enough (2^23 points) that its transform is still under way when the key arrives,
      // even on a loaded machine: the key is sent only once its first stage was shown.
      MakeTone(dir / "b.wav", 300.0, 6000000);
      MakeTone(dir / "c.wav", 500.0, 1000);
      const Bytes before = ReadBytes(dir / "c.wav");
      setenv("ZOK_THREADS", threads, 1);
      PtyOptions options;
      options.Cwd = dir.Path();
      PtySession session(options);
      ASSERT_TRUE(session.Start(ZokBinary(), {"*.wav", "/w"})) << label;
      unsetenv("ZOK_THREADS");
      ASSERT_TRUE(session.WaitFor("b.wav")) << label;
      const size_t lineOfB = session.Output().find("b.wav");
      ASSERT_TRUE(session.WaitFor("Analyse (FFT)", lineOfB)) << label;
      ASSERT_TRUE(session.Send(c.key)) << label;
      ASSERT_TRUE(session.WaitExit()) << label;
      EXPECT_EQ(session.ExitCode(), c.exitCode) << label;
      EXPECT_NE(session.Output().find(c.shown, lineOfB), std::string::npos) << label;
      EXPECT_EQ(session.Output().find("c.wav"), std::string::npos) << label << ": the run went on";
      EXPECT_EQ(ReadBytes(dir / "c.wav"), before) << label;
    }
  }
}

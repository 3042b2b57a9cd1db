// The installed program: this build tree installed with `cmake --install` into a temporary prefix,
// then run through its link PREFIX/bin/zok from another directory, side by side with the built one.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_util.h"
#include "support/running_program.h"

namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = RunProgram(ZOK_CMAKE_COMMAND,
                             {"--install", ZOK_BUILD_DIR, "--prefix", prefix_.Path()}, work_.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }

  std::string Installed() const { return prefix_ / "bin/zok"; }
  std::string LibDir() const { return prefix_ / "lib/zok"; }

  TempDir prefix_;
  TempDir work_;  // the installed program's working directory, outside the prefix
};

// The same files in two directories.
void WriteFixtures(const std::vector<std::string>& dirs) {
  const Bytes a440 = MakeWav(WavShape{}, ToneBytes16(Tone(440.0, 22050, 8000, {1.0, 0.5})));
  WavShape spec8;
  spec8.SampleRate = 11025;
  spec8.Bits = 8;
  const Bytes g196 = MakeWav(spec8, ToneBytes8(Tone(196.0, 11025, 6000, {1.0, 0.3, 0.2})));
  const Bytes c262 = MakeWav(WavShape{}, ToneBytes16(Tone(261.6256, 22050, 16384)));
  const std::string junk = "no header at all";
  for (const std::string& dir : dirs) {
    WriteBytes(dir + "/a440.wav", a440);
    WriteBytes(dir + "/G196.WAV", g196);
    WriteBytes(dir + "/c262.wav", c262);
    WriteBytes(dir + "/junk.wav", Bytes(junk.begin(), junk.end()));
  }
}

}  // namespace

TEST_F(InstallTest, LayoutIsProgramWithTextsLinkAndManualPage) {
  EXPECT_EQ(access(LibDir().c_str(), F_OK), 0);
  EXPECT_EQ(access((LibDir() + "/zok").c_str(), X_OK), 0);
  EXPECT_EQ(ReadBytes(LibDir() + "/RTE.TXT"), ReadBytes(ZOK_SOURCE_DIR "/data/RTE.TXT"));
  // Relative, so that the tree can be moved (a package's staging root, DESTDIR).
  ASSERT_TRUE(fs::is_symlink(Installed()));
  EXPECT_EQ(fs::read_symlink(Installed()), fs::path("../lib/zok/zok"));
  Bytes manual = ReadBytes(prefix_ / "share/man/man1/zok.1.gz");
  ASSERT_GE(manual.size(), 2u);
  EXPECT_EQ(manual[0], 0x1f);  // gzip
  EXPECT_EQ(manual[1], 0x8b);
}

TEST_F(InstallTest, InstalledProgramRunsLikeTheBuiltOne) {
  TempDir builtDir;
  WriteFixtures({builtDir.Path(), work_.Path()});
  const std::vector<std::vector<std::string>> kCommands = {
      {"*"},
      {"*", "/tn:a", "/w"},
      {"*"},
      {"*.WAV", "/s:-12"},
      {"c262", "/tf:440"},
      {"nothing"},
      {"--help"},
      {},
      {"*", "/tn:q"},
  };
  for (const auto& args : kCommands) {
    std::string label;
    for (const auto& a : args) label += a + " ";
    SCOPED_TRACE(label);
    RunResult built = RunZok(args, builtDir.Path());
    RunResult installed = RunProgram(Installed(), args, work_.Path());
    EXPECT_EQ(installed.ExitCode, built.ExitCode);
    EXPECT_EQ(installed.Output, built.Output);
    for (const char* name : {"a440.wav", "G196.WAV", "c262.wav", "junk.wav"}) {
      EXPECT_EQ(ReadBytes(work_ / name), ReadBytes(builtDir / name)) << name;
    }
  }
  // The runs did something: the retuned header differs from the one written at first.
  EXPECT_NE(U32At(ReadBytes(work_ / "a440.wav"), 24), 22050u);
  // Normal runs and ExitProgram leave no log anywhere.
  EXPECT_FALSE(fs::exists(LibDir() + "/ZOK.LOG"));
  EXPECT_FALSE(fs::exists(work_ / "ZOK.LOG"));
}

TEST_F(InstallTest, FatalErrorLogsNextToTheRealProgram) {
  // A short file, then headers that declare 32 MiB of samples over a few KB: FFTs of 2^25
  // points. Ctrl-C comes when the short file's line is out, with two long files still to go,
  // however fast the machine.
  const Bytes samples = ToneBytes16(Tone(440.0, 22050, 4000));
  WriteBytes(work_ / "long0.wav", MakeWav(WavShape{}, samples));
  WavShape layout;
  layout.DataSizeField = 1 << 25;
  for (const char* name : {"long1.wav", "long2.wav"}) {
    WriteBytes(work_ / name, MakeWav(layout, samples));
  }

  RunningProgram program(Installed(), {"long*"}, work_.Path());
  ASSERT_TRUE(program.WaitFor("\nlong0.wav ", 60000));
  program.Signal(SIGINT);
  RunResult run = program.Finish(60000);

  EXPECT_EQ(run.ExitCode, 255) << run.Output;
  // The description comes from RTE.TXT, found beside the real program through the link.
  const std::string description = "Programmabbruch durch Strg-C.Program aborted by Ctrl-C";
  EXPECT_NE(run.Output.find("^C"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("│ Programmabbruch durch Strg-C."), std::string::npos) << run.Output;
  ASSERT_TRUE(fs::exists(LibDir() + "/ZOK.LOG"));
  Bytes log = ReadBytes(LibDir() + "/ZOK.LOG");
  EXPECT_NE(std::string(log.begin(), log.end()).find(description + "\r\n!          Adr = "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(work_ / "ZOK.LOG"));
  EXPECT_FALSE(fs::exists(prefix_ / "bin/ZOK.LOG"));
}

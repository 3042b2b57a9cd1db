// Files analysed ahead on other threads (ZOK_THREADS): whatever the number of threads, a run
// prints the same lines in the same order and leaves the same bytes in every file as a run that
// takes one file at a time, also where files fail, where one file has two names and where two
// files' arrays do not fit at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "e2e/e2e_util.h"

namespace {

// Sets ZOK_THREADS for the programs started while it lives.
class ThreadsSetting {
 public:
  explicit ThreadsSetting(int threads) {
    setenv("ZOK_THREADS", std::to_string(threads).c_str(), 1);
  }
  ~ThreadsSetting() { unsetenv("ZOK_THREADS"); }
  ThreadsSetting(const ThreadsSetting&) = delete;
  ThreadsSetting& operator=(const ThreadsSetting&) = delete;
};

using Folder = std::map<std::string, Bytes>;

// Files of several lengths and kinds, in the order the run takes them.
Folder MixedFolder() {
  Folder files;
  files["a_tone.wav"] = File16(22050, Tone(440.0, 22050, 22050));
  files["b_long.wav"] = File16(44100, Tone(97.0, 44100, 300000));
  files["c_8bit.wav"] = File8(11025, Tone(300.0, 11025, 5000));
  files["d_silent.wav"] = File16(22050, std::vector<double>(4000, 0.0));
  files["e_notwave.wav"] = Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'};
  WavShape empty;
  files["f_empty.wav"] = MakeWav(empty, Bytes{});
  files["g_tuned.wav"] = File16(22050, Tone(261.6256, 22050, 30000));
  files["h_short.wav"] = File16(32000, Tone(1234.0, 32000, 900));
  for (int i = 0; i < 12; ++i) {
    files["i_" + std::to_string(10 + i) + ".wav"] =
        File16(8000 + 3000 * i, Tone(70.0 + 41.0 * i, 8000 + 3000 * i, 2000 + 7919 * i));
  }
  return files;
}

struct Outcome {
  RunResult Run;
  Folder After;
};

// One run over a fresh copy of `files` (plus a hard link of the first file named z_link.wav, and
// a read-only file) with `threads` threads.
Outcome RunOn(const Folder& files, int threads, const std::vector<std::string>& args,
              int64_t addressSpaceLimit = 0) {
  TempDir dir;
  for (const auto& [name, bytes] : files) WriteBytes(dir / name, bytes);
  EXPECT_EQ(link((dir / files.begin()->first).c_str(), (dir / "z_link.wav").c_str()), 0);
  WriteBytes(dir / "y_readonly.wav", files.begin()->second);
  chmod((dir / "y_readonly.wav").c_str(), 0444);
  const ThreadsSetting setting(threads);
  Outcome outcome;
  outcome.Run = RunZok(args, dir.Path(), addressSpaceLimit);
  for (const auto& [name, bytes] : files) outcome.After[name] = ReadBytes(dir / name);
  outcome.After["z_link.wav"] = ReadBytes(dir / "z_link.wav");
  return outcome;
}

}  // namespace

TEST(FilesAhead, SameLinesAndBytesWithAnyNumberOfThreads) {
  const Folder files = MixedFolder();
  const std::vector<std::vector<std::string>> kSwitches = {{"*"},
                                                           {"*", "/w"},
                                                           {"*", "/w", "/tn:a"},
                                                           {"*", "/a"},
                                                           {"*", "/a", "/w"},
                                                           {"*", "/p"},
                                                           {"*", "/p", "/w", "/csv"},
                                                           {"*", "/g"},
                                                           {"*", "/g", "/w"},
                                                           {"*", "/a", "/g"},
                                                           {"*", "/s:+3"},
                                                           {"*", "/csv"},
                                                           {"*", "/w", "/csv"},
                                                           {"*", "/g", "/csv"}};
  for (const auto& args : kSwitches) {
    const Outcome one = RunOn(files, 1, args);
    std::string label;
    for (const std::string& a : args) label += a + " ";
    ASSERT_EQ(one.Run.ExitCode, 0) << label;
    ASSERT_GT(one.Run.Lines.size(), files.size()) << label;
    for (int threads : {2, 3, 8}) {
      const Outcome many = RunOn(files, threads, args);
      EXPECT_EQ(many.Run.ExitCode, 0) << label << threads << " threads";
      EXPECT_EQ(many.Run.Output, one.Run.Output) << label << threads << " threads";
      EXPECT_EQ(many.After, one.After) << label << threads << " threads";
    }
  }
}

// Two files of 2^23 points: each fits under the limit alone (12 bytes a point, 96 MB), both at
// once do not. The second is then analysed on its own turn, as with one thread, and the file
// too large for the limit still reports the shortage on its own line. In precise mode the arrays
// hold the samples (8 bytes each, 40 MB a file) and a transform of at most 2^16 points: one run
// with one file's arrays takes about 50 MB, so 70 MB leave room for one file's at a time.
TEST(FilesAhead, ArraysThatDoNotFitTogetherWaitForTheirTurn) {
  if (BuiltWithSanitizer()) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  Folder files;
  files["a_big.wav"] = File16(44100, Tone(220.0, 44100, 5000000));
  files["b_big.wav"] = File16(44100, Tone(330.0, 44100, 5000000));
  WavShape huge;
  huge.DataSizeField = 64 << 20;
  files["c_huge.wav"] = MakeWav(huge, ToneBytes16(Tone(400.0, 22050, 4096)));
  files["d_small.wav"] = File16(44100, Tone(440.0, 44100, 60000));
  struct Mode {
    std::vector<std::string> Args;
    int64_t Limit;
  };
  const Mode kModes[] = {{{"*", "/w"}, 200LL << 20}, {{"*", "/p", "/w"}, 70LL << 20}};
  for (const Mode& mode : kModes) {
    const Outcome one = RunOn(files, 1, mode.Args, mode.Limit);
    ASSERT_EQ(one.Run.ExitCode, 0) << mode.Args[1];
    EXPECT_NE(one.Run.Output.find("MF =  220 Hz"), std::string::npos) << one.Run.Output;
    EXPECT_NE(one.Run.Output.find("MF =  330 Hz"), std::string::npos) << one.Run.Output;
    EXPECT_NE(one.Run.Output.find("Nicht genügend Speicher"), std::string::npos) << one.Run.Output;
    for (int threads : {2, 4}) {
      const Outcome many = RunOn(files, threads, mode.Args, mode.Limit);
      EXPECT_EQ(many.Run.Output, one.Run.Output) << mode.Args[1] << ", " << threads << " threads";
      EXPECT_EQ(many.After, one.After) << mode.Args[1] << ", " << threads << " threads";
    }
  }
}

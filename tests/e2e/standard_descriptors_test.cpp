// A standard descriptor closed when zok starts (`zok t >&-`): no file it opens may take its number,
// so the report and the error box never land in a WAV file. Each run is compared with the same run
// on all descriptors open.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/e2e_util.h"
#include "support/running_program.h"

namespace {

namespace fs = std::filesystem;

const char* const kStreamNames[] = {"stdin", "stdout", "stderr"};

// Out of tune (a new rate is written with /W), in tune, and no WAV file at all.
const std::vector<std::pair<std::string, Bytes>>& Files() {
  static const std::vector<std::pair<std::string, Bytes>> files = {
      {"a.wav", File16(22050, Tone(440.0, 22050, 8000))},
      {"b.wav", File16(22050, Tone(261.6256, 22050, 8000))},
      {"c.wav", Bytes(100, 'x')},
  };
  return files;
}

void WriteFiles(const TempDir& dir) {
  for (const auto& [name, bytes] : Files()) WriteBytes(dir / name, bytes);
}

// True when the program holds a file whose name ends in ".wav" open.
bool HoldsWavOpen(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.size() > 4 && target.compare(target.size() - 4, 4, ".wav") == 0) return true;
  }
  return false;
}

bool WaitUntilHoldsWavOpen(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HoldsWavOpen(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Only bytes 24 to 31 (sample rate and byte rate) may differ, and they must agree.
void ExpectOnlyRateChanged(const Bytes& before, const Bytes& after, const std::string& label) {
  ASSERT_EQ(after.size(), before.size()) << label;
  Bytes rest = after;
  for (size_t i = 24; i < 32; ++i) rest[i] = before[i];
  EXPECT_EQ(rest, before) << label;
  EXPECT_EQ(U32At(after, 28), U32At(after, 24) * U16At(after, 32)) << label;
}

}  // namespace

TEST(ClosedStandardDescriptor, RunIsTheSameAsWithAllOpen) {
  const std::vector<std::vector<std::string>> kModes = {{"*"}, {"*", "/w"}, {"*", "/s:+1"}};
  for (int closed = 0; closed <= 2; ++closed) {
    for (const auto& args : kModes) {
      const std::string label = std::string(kStreamNames[closed]) + " closed, " + args.back();
      TempDir reference;
      WriteFiles(reference);
      RunResult expected = RunZok(args, reference.Path());

      TempDir dir;
      WriteFiles(dir);
      SpawnOptions options;
      options.ClosedFd = closed;
      RunResult r = RunProgram(ZokBinary(), args, dir.Path(), options);
      EXPECT_EQ(r.ExitCode, 0) << label;
      // With standard output closed the report goes nowhere; otherwise it is the usual one.
      EXPECT_EQ(r.Output, closed == 1 ? "" : expected.Output) << label;
      for (const auto& [name, bytes] : Files()) {
        EXPECT_EQ(ReadBytes(dir / name), ReadBytes(reference / name)) << label << ": " << name;
      }
    }
  }
}

TEST(ClosedStandardDescriptor, BreakKeyWritesNothingIntoTheFiles) {
  // Data chunks that declare far more than the files hold: long transforms from small files.
  WavShape layout;
  layout.DataSizeField = 1 << 24;
  const Bytes tone = MakeWav(layout, ToneBytes16(Tone(440.0, 22050, 4000)));
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
  for (int closed = 0; closed <= 2; ++closed) {
    for (const char* mode : {"", "/w"}) {
      const std::string label = std::string(kStreamNames[closed]) + " closed, " + mode;
      TempDir dir;
      for (const std::string& name : names) WriteBytes(dir / name, tone);
      std::vector<std::string> args = {"*"};
      if (*mode != 0) args.push_back(mode);
      SpawnOptions options;
      options.ClosedFd = closed;
      RunningProgram program(ZokBinary(), args, dir.Path(), options);
      // The break comes while the first file is open: two more are still to come.
      ASSERT_TRUE(WaitUntilHoldsWavOpen(program.Pid())) << label;
      program.Signal(SIGINT);
      RunResult r = program.Finish(60000);
      EXPECT_EQ(r.ExitCode, 255) << label;
      for (const std::string& name : names) {
        const Bytes after = ReadBytes(dir / name);
        if (*mode == 0) {
          EXPECT_EQ(after, tone) << label << ": " << name;
        } else {
          ExpectOnlyRateChanged(tone, after, label + ": " + name);
        }
      }
    }
  }
}

// A new sampler chunk under a kill at every step of its write: a child process adds the chunk and
// is killed (SIGKILL) right after step k of the replacement; whatever it leaves, the name holds
// either the old file or the whole new one, which the classic reader, the reader of all formats,
// libsndfile and sox read, with every sample byte in place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/files.h"
#include "support/independent_decoders.h"
#include "support/test_support.h"
#include "wav/byte_source.h"
#include "wav/wav_format.h"
#include "wav/wav_info.h"

namespace {

int killAfterStep = 0;

void KillAtStep(int step) {
  if (step == killAfterStep) raise(SIGKILL);
}

constexpr int kSteps = 7;

// Adds the chunk in a child killed after `step` (0: never); true when the child ended as planned.
bool AddInChild(const std::string& path, bool allFormats, int step) {
  const pid_t pid = fork();
  if (pid == 0) {
    killAfterStep = step;
    SetReplaceHookForTest(KillAtStep);
    WavInfo wav;
    if (wav.Open(path, {allFormats, false, true}) != WavOk) _exit(3);
    if (!wav.AddSmplChunk(SmplPitch{64, 0xE6666666u})) _exit(4);
    wav.Close();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (step == 0) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

WavError ReadLayout(const Bytes& file, bool allFormats) {
  MemorySource source(file.data(), static_cast<int64_t>(file.size()));
  WavLayout layout;
  return ReadWavLayout(source, allFormats, layout);
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  const RunResult listing = RunProgram("/bin/ls", {"-A", dir}, "/");
  return listing.Lines;
}

Bytes ClassicFile() {
  WavShape shape;
  std::vector<int16_t> samples;
  for (int i = 0; i < 20000; ++i) {
    samples.push_back(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.0627))));
  }
  return MakeWav(shape, Samples16(samples));
}

// Only the reader of all formats takes it: 24-bit stereo, an odd chunk without its pad at the end
// and bytes behind the RIFF chunk.
Bytes AllFormatsFile() {
  WavShape shape;
  shape.Bits = 24;
  shape.Channels = 2;
  shape.ChunksAfterData = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 'a', 'b', 'c'};
  std::vector<int32_t> samples;
  for (int i = 0; i < 20000; ++i) samples.push_back(static_cast<int32_t>(i * 97 % 65536 - 32768));
  Bytes file = MakeWav(shape, Samples24(samples));
  const std::string trailer = "TRAILER";
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

}  // namespace

TEST(SmplAppendKill, EveryStepLeavesAReadableFile) {
  struct Case {
    const char* Label;
    Bytes File;
    bool AllFormats;
  };
  const Case kCases[] = {{"classic", ClassicFile(), false}, {"all formats", AllFormatsFile(), true}};
  for (const Case& c : kCases) {
    // The file as it is meant to become, from a run that is not stopped.
    TempDir whole;
    WriteBytes(whole / "t.wav", c.File);
    ASSERT_TRUE(AddInChild(whole / "t.wav", c.AllFormats, 0));
    const Bytes complete = ReadBytes(whole / "t.wav");
    ASSERT_EQ(complete.size(), c.File.size() + 44 + (U32At(c.File, 4) % 2));
    const int32_t dataOffset = 44;
    const size_t dataBytes = U32At(c.File, 40);

    for (int step = 1; step <= kSteps; ++step) {
      SCOPED_TRACE(std::string(c.Label) + ", killed after step " + std::to_string(step));
      TempDir dir;
      const std::string path = dir / "t.wav";
      WriteBytes(path, c.File);
      ASSERT_TRUE(AddInChild(path, c.AllFormats, step));
      const Bytes after = ReadBytes(path);
      // Before the rename the old file, after it the new one: nothing in between.
      EXPECT_EQ(after, step < 6 ? c.File : complete);
      // The samples are there byte for byte.
      ASSERT_GE(after.size(), dataOffset + dataBytes);
      EXPECT_TRUE(std::equal(c.File.begin() + dataOffset, c.File.begin() + dataOffset + dataBytes,
                             after.begin() + dataOffset));
      // zok reads it as it read the old file: with the classic reader where that took the file.
      if (!c.AllFormats) {
        EXPECT_EQ(ReadLayout(after, false), WavOk);
      }
      EXPECT_EQ(ReadLayout(after, true), WavOk);
      WavInfo wav;
      ASSERT_EQ(wav.Open(path, {c.AllFormats, false, true}), WavOk);
      // A file that holds the chunk shows it; one that does not may get it.
      EXPECT_EQ(wav.SmplOffset != 0, step >= 6);
      EXPECT_EQ(wav.CanAddChunk, step < 6);
      wav.Close();
      if (SndfileAvailable()) {
        const std::optional<SndfileReading> reading = ReadWithSndfile(path);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->Frames, static_cast<int64_t>(dataBytes / (c.AllFormats ? 6 : 2)));
      }
      if (!SoxBinary().empty()) {
        EXPECT_EQ(SoxRate(path), 22050);
      }
      // A killed copy may stay beside the file as a hidden name, never under a WAV name.
      for (const std::string& entry : DirectoryEntries(dir.Path())) {
        if (entry == "t.wav") continue;
        EXPECT_EQ(entry.rfind(".t.wav.", 0), 0u) << entry;
        EXPECT_LT(step, 6) << entry;
      }
    }
  }
}

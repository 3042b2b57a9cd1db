// Prints how long precise mode (/P) takes beside the default analysis: the whole per-file
// pipeline (open, load, transform, estimate, report line) for one long file and for a batch of
// one-second files. Not a test.
//
// Usage: precise_bench [files in the batch; default 1000]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/console.h"
#include "run/process_file.h"
#include "run/run_options.h"

namespace {

using Clock = std::chrono::steady_clock;

// A mono 16-bit file of `frames` samples at `rate`: a tone of `frequency` Hz with four partials
// that fade, the second the loudest.
bool WriteDecayingTone(const std::string& path, int32_t rate, int32_t frames, double frequency) {
  return bench::WriteMonoFile(path, rate, frames, [rate, frequency](int32_t j) {
    const double amplitudes[4] = {0.6, 1.0, 0.5, 0.3};
    const double t = static_cast<double>(j) / rate;
    double x = 0.0;
    for (int k = 0; k < 4; ++k)
      x += amplitudes[k] * std::sin(2 * std::numbers::pi * (k + 1) * frequency * t);
    return x * 9000.0 * std::exp(-t / 2.0);
  });
}

// Milliseconds for ProcessFile over `names` in `directory`, the fastest of `repetitions` runs.
double TimeBatch(const std::string& directory, const std::vector<std::string>& names, bool precise,
                 int repetitions) {
  RunOptions.PreciseMode = precise;
  double best = -1.0;
  for (int r = 0; r < repetitions; ++r) {
    const Clock::time_point start = Clock::now();
    for (const std::string& name : names) ProcessFile(directory + "/" + name, name);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (best < 0 || ms < best) best = ms;
  }
  RunOptions.PreciseMode = false;
  return best;
}

void PrintRow(const char* label, double defaultMs, double preciseMs, int files) {
  std::printf("%-34s %12.2f %12.2f %8.2f\n", label, defaultMs / files, preciseMs / files,
              preciseMs / defaultMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int batchFiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;

  const bench::QuietConsole quiet;  // the report lines go nowhere

  char directory[] = "/tmp/zokprecisebench.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  const std::string dir = directory;

  std::printf(
      "Whole pipeline per file (open, load, transform, estimate, report line), fastest run\n");
  std::printf("%-34s %12s %12s %8s\n", "", "default ms", "precise ms", "ratio");

  struct Single {
    const char* Label;
    int32_t Rate;
    int32_t Frames;
  };
  const Single kSingles[] = {
      {"one file, 10 s at 44100 Hz", 44100, 441000},
      {"one file, 3 s at 22050 Hz", 22050, 66150},
  };
  for (const Single& s : kSingles) {
    const std::string name = "LONG.WAV";
    if (!WriteDecayingTone(dir + "/" + name, s.Rate, s.Frames, 220.0)) return 1;
    const double defaultMs = TimeBatch(dir, {name}, false, 5);
    const double preciseMs = TimeBatch(dir, {name}, true, 5);
    PrintRow(s.Label, defaultMs, preciseMs, 1);
    std::remove((dir + "/" + name).c_str());
  }

  std::vector<std::string> names;
  for (int i = 0; i < batchFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%04d.WAV", i);
    // Pitches spread over four octaves, so that no two files are alike.
    const double frequency = 55.0 * std::exp2((i % 48) / 12.0 + 0.01 * (i % 7));
    if (!WriteDecayingTone(dir + "/" + name, 44100, 44100, frequency)) return 1;
    names.push_back(name);
  }
  const double defaultMs = TimeBatch(dir, names, false, 2);
  const double preciseMs = TimeBatch(dir, names, true, 2);
  char label[64];
  std::snprintf(label, sizeof label, "batch of %d one-second files", batchFiles);
  PrintRow(label, defaultMs, preciseMs, batchFiles);
  std::printf("%-34s %12.0f %12.0f   (ms, whole batch)\n", "", defaultMs, preciseMs);

  for (const std::string& name : names) std::remove((dir + "/" + name).c_str());
  rmdir(directory);
  return 0;
}

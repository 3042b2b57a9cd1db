// Prints how long a folder of many small files takes: one run of zok over a generated folder that
// resembles real instrument samples (1,500 files from 1 KB to 660 KB, median about 73 KB, 8- and
// 16-bit, rates from 11025 to 48000 Hz; FFT lengths 2^11 to 2^19) beside the same job written
// plainly with FFTW in this process: read the file, load its samples (repeated up to the FFT
// length as zok does), one FFTW_MEASURE transform with a plan made beforehand, magnitudes and the
// strongest bin, on one thread. Also zok on one thread (ZOK_THREADS=1) and in precise mode (/P).
// Not a test; built only where FFTW (libfftw3-dev) is installed, which zok itself never uses.
//
// The runs take turns, round after round, so that a change in the load of the machine meets them
// all alike; each figure is the median of its rounds, each ratio the median of the rounds' ratios.
//
// Usage: folder_bench [files; default 1500] [rounds; default 7]
//        folder_bench --write DIR [files]   writes the folder and FFTW's plans (FFTW.WISDOM)
//        folder_bench --fftw DIR            the plain FFTW pipeline over DIR as a whole command,
//                                           its plans read from DIR/FFTW.WISDOM
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "folder_support.h"
#include "platform/files.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;

constexpr int kShortestBits = 10;
constexpr int kLongestBits = 20;

// The plain pipeline: one FFTW_MEASURE plan per length, made before any file is read, each on its
// own array.
class FftwPipeline {
 public:
  FftwPipeline() {
    for (int bits = kShortestBits; bits <= kLongestBits; ++bits) {
      const int n = 1 << bits;
      auto* data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
      plans_[n] = {data, fftwf_plan_dft_1d(n, data, data, FFTW_BACKWARD, FFTW_MEASURE)};
    }
  }
  ~FftwPipeline() {
    for (auto& [n, plan] : plans_) {
      fftwf_destroy_plan(plan.Plan);
      fftwf_free(plan.Data);
    }
  }
  FftwPipeline(const FftwPipeline&) = delete;
  FftwPipeline& operator=(const FftwPipeline&) = delete;

  // The strongest bin of the file, or -1 when it cannot be read.
  int32_t StrongestBin(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    bytes_.resize(1 << 21);
    const size_t length = std::fread(bytes_.data(), 1, bytes_.size(), file);
    std::fclose(file);
    if (length < 44) return -1;
    const auto u16 = [&](size_t at) { return bytes_[at] | bytes_[at + 1] << 8; };
    const auto u32 = [&](size_t at) {
      return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
    };
    // The chunks after "WAVE": "fmt " gives the sample size, "data" the samples.
    int bits = 0;
    for (size_t at = 12; at + 8 <= length;) {
      const uint32_t size = u32(at + 4);
      if (std::memcmp(&bytes_[at], "fmt ", 4) == 0) bits = u16(at + 22);
      if (std::memcmp(&bytes_[at], "data", 4) == 0) {
        const size_t first = at + 8;
        const size_t end = std::min<size_t>(length, first + size);
        return Analyse(first, end, bits);
      }
      at += 8 + size + (size & 1);
    }
    return -1;
  }

 private:
  struct Plan {
    fftwf_complex* Data;
    fftwf_plan Plan;
  };

  int32_t Analyse(size_t first, size_t end, int bits) {
    const int32_t frames = static_cast<int32_t>((end - first) / (bits / 8));
    if (frames <= 0) return -1;
    int32_t n = 2;
    while (n <= frames) n *= 2;
    const auto found = plans_.find(n);
    if (found == plans_.end()) return -1;
    fftwf_complex* x = found->second.Data;
    const uint8_t* p = &bytes_[first];
    for (int32_t j = 0; j < frames; ++j) {
      x[j][0] = bits == 8 ? static_cast<float>(p[j] - 128)
                          : static_cast<float>(static_cast<int16_t>(p[2 * j] | p[2 * j + 1] << 8));
      x[j][1] = 0.0f;
    }
    for (int32_t j = frames; j < n; j += frames) {
      std::memcpy(x + j, x, sizeof(fftwf_complex) * std::min(frames, n - j));
    }
    fftwf_execute(found->second.Plan);
    magnitudes_.resize(n / 2 + 1);
    for (int32_t k = 0; k <= n / 2; ++k) magnitudes_[k] = std::sqrt(x[k][0] * x[k][0] + x[k][1] * x[k][1]);
    int32_t best = 5;
    for (int32_t k = 5; k <= n / 2; ++k) {
      if (magnitudes_[k] > magnitudes_[best]) best = k;
    }
    return best;
  }

  std::map<int32_t, Plan> plans_;
  std::vector<uint8_t> bytes_;
  std::vector<float> magnitudes_;
};

// Milliseconds of the FFTW pipeline over every file of the folder.
double RunFftwPipeline(FftwPipeline& pipeline, const std::string& directory) {
  std::vector<std::string> names;
  const Clock::time_point start = Clock::now();
  if (!FindMatchingEntries(directory + "/", "*.WAV", names)) return -1;
  int64_t checksum = 0;
  for (const std::string& name : names) checksum += pipeline.StrongestBin(directory + "/" + name);
  const double ms = MillisecondsSince(start);
  return checksum > 0 ? ms : -1;
}

// Wall milliseconds of one run of zok on "*.WAV" in `directory` with `switches`, output discarded;
// `threads` sets ZOK_THREADS (0: not set).
double RunZok(const std::string& directory, const char* switches, int threads) {
  return bench::RunProgramOnce(ZOK_BINARY, directory, switches, threads);
}

bool WriteFolderAndWisdom(const std::string& directory, int32_t files) {
  if (!bench::WriteSampleFolder(directory, files)) return false;
  { FftwPipeline plans; }
  return fftwf_export_wisdom_to_filename((directory + "/FFTW.WISDOM").c_str()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write") == 0) {
    return WriteFolderAndWisdom(argv[2], argc > 3 ? std::atoi(argv[3]) : 1500) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--fftw") == 0) {
    const std::string directory = argv[2];
    fftwf_import_wisdom_from_filename((directory + "/FFTW.WISDOM").c_str());
    FftwPipeline pipeline;
    return RunFftwPipeline(pipeline, directory) > 0 ? 0 : 1;
  }
  const int32_t files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  std::printf("Load average at the start: %.2f (other work on the machine slows every figure)\n\n",
              bench::LoadAverage());
  char directory[] = "/tmp/zokfolder.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  if (!bench::WriteSampleFolder(directory, files)) return 1;
  const Clock::time_point planStart = Clock::now();
  FftwPipeline pipeline;
  const double planMs = MillisecondsSince(planStart);

  std::vector<double> zok, zokOne, precise, fftw, ratio, ratioOne, preciseRatio;
  RunFftwPipeline(pipeline, directory);  // warm-up: the files in the page cache
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  RunZok(directory, "", processors);
  for (int r = 0; r < rounds; ++r) {
    zok.push_back(RunZok(directory, "", processors));
    fftw.push_back(RunFftwPipeline(pipeline, directory));
    zokOne.push_back(RunZok(directory, "", 1));
    precise.push_back(RunZok(directory, "/P", processors));
    ratio.push_back(zok.back() / fftw.back());
    ratioOne.push_back(zokOne.back() / fftw.back());
    preciseRatio.push_back(precise.back() / zok.back());
  }
  bench::RemoveSampleFolder(directory, files);
  rmdir(directory);

  std::printf("Folder of %d generated instrument samples (1 KB to 660 KB, median about 73 KB,\n"
              "8/16-bit, 11025 to 48000 Hz), median wall ms of %d rounds\n\n",
              static_cast<int>(files), rounds);
  std::printf("%-44s %10s %10s %8s\n", "", "ms", "ratio", "goal");
  std::printf("%-44s %10.1f %10s %8s\n", "plain FFTW pipeline (MEASURE, 1 thread)", Median(fftw),
              "1.00", "");
  std::printf("%-44s %10.1f %10.2f %8s\n", "zok (whole process, a thread per core)", Median(zok),
              Median(ratio), "<= 0.60");
  std::printf("%-44s %10.1f %10.2f %8s\n", "zok, ZOK_THREADS=1", Median(zokOne),
              Median(ratioOne), "");
  std::printf("%-44s %10.1f %10.2f %8s\n", "zok /P (ratio to zok's default mode)",
              Median(precise), Median(preciseRatio), "<= 1.20");
  std::printf("(FFTW planned the lengths 2^%d to 2^%d beforehand in %.0f ms, not counted)\n",
              kShortestBits, kLongestBits, planMs);
  std::printf("\nLoad average at the end: %.2f\n", bench::LoadAverage());
  return 0;
}

// Shared pieces of the analysis benchmarks: clocks and medians, generated WAV files, the FFT timed
// alone, the whole analysis of one file with its peak memory, and a batch run of the program.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "analysis/huge_array.h"
#include "analysis/pitch.h"
#include "analysis/spectrum.h"
#include "platform/console.h"
#include "run/note_table.h"
#include "run/status_line.h"
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
inline int64_t StatusBytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int64_t bytes = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      bytes = std::atoll(line + length + 1) * 1024;
      break;
    }
  }
  std::fclose(status);
  return bytes;
}

// Starts the peak resident size afresh from the present one (Linux 4.0 and later).
inline bool ResetPeakMemory() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool done = write(fd, "5", 1) == 1;
  close(fd);
  return done;
}

// The load average of the last minute, to judge how quiet the machine was.
inline double LoadAverage() {
  FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return -1;
  double load = -1;
  if (std::fscanf(file, "%lf", &load) != 1) load = -1;
  std::fclose(file);
  return load;
}

inline void PutLE(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A mono 16-bit file of `frames` samples at `rate`, sample j being sampleAt(j) rounded. Written in
// small pieces, so that the writer leaves no large freed block behind for the analysis to reuse.
template <typename SampleAt>
bool WriteMonoFile(const std::string& path, int32_t rate, int32_t frames, SampleAt sampleAt) {
  const uint32_t dataSize = static_cast<uint32_t>(frames) * 2;
  std::vector<uint8_t> bytes;
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  PutLE(bytes, 36 + dataSize, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(bytes, 16, 4);
  PutLE(bytes, 1, 2);  // PCM
  PutLE(bytes, 1, 2);  // mono
  PutLE(bytes, static_cast<uint32_t>(rate), 4);
  PutLE(bytes, static_cast<uint32_t>(rate) * 2, 4);
  PutLE(bytes, 2, 2);
  PutLE(bytes, 16, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  PutLE(bytes, dataSize, 4);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (int32_t j = 0; j < frames; ++j) {
    PutLE(bytes, static_cast<uint16_t>(static_cast<int16_t>(std::lround(sampleAt(j)))), 2);
    if (bytes.size() >= 65536 || j == frames - 1) {
      written = written && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      bytes.clear();
    }
  }
  if (frames == 0) written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// A mono 16-bit 44100 Hz file of `frames` samples: a tone with two partials above it.
inline bool WriteToneFile(const std::string& path, int32_t frames, double frequency) {
  return WriteMonoFile(path, 44100, frames, [frequency](int32_t j) {
    const double t = 2.0 * std::numbers::pi * frequency * j / 44100.0;
    return 12000.0 * (std::sin(t) + 0.5 * std::sin(2 * t) + 0.3 * std::sin(3 * t));
  });
}

// The command line of the FFT benchmarks: the largest log2 N (16 to 24, default 24) and the files
// in the batch (default 1000).
struct Options {
  int Largest = 24;
  int32_t BatchFiles = 1000;
};

inline Options ParseOptions(int argc, char** argv) {
  Options options;
  if (argc > 1) options.Largest = std::clamp(std::atoi(argv[1]), 16, 24);
  if (argc > 2) options.BatchFiles = std::max(1, std::atoi(argv[2]));
  return options;
}

// Sends the program's console (the progress percentages, report lines) to /dev/null while it lives.
class QuietConsole {
 public:
  QuietConsole() : devNull_(open("/dev/null", O_WRONLY)), console_(devNull_, -1, false, false) {
    SetConsoleForTest(&console_);
  }
  ~QuietConsole() {
    SetConsoleForTest(nullptr);
    close(devNull_);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  int devNull_;
  Console console_;
};

inline std::vector<Complex> RandomInput(int32_t fftLength) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<Complex> input(static_cast<size_t>(fftLength));
  for (auto& x : input) x = Complex{static_cast<float>(sample(random)), 0.0f};
  return input;
}

// Median milliseconds of `transform` over `repetitions` runs on the same random 16-bit input.
// threads 0: the stage-by-stage loop order.
inline double TimeFft(int32_t fftLength, int32_t threads, int repetitions) {
  const std::vector<Complex> input = RandomInput(fftLength);
  HugeArray spectrum;
  if (!spectrum.Init(fftLength)) return -1;
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    std::memcpy(spectrum.Data(), input.data(), input.size() * sizeof(Complex));
    const Clock::time_point start = Clock::now();
    ConsoleFftProgress progress(1, 1);
    const FftOutcome outcome =
        threads == 0 ? RunFftReference(spectrum, progress) : RunFft(spectrum, progress, threads);
    times.push_back(MillisecondsSince(start));
    if (outcome != FftOutcome::Completed) times.back() = -1;
  }
  spectrum.Done();
  return Median(times);
}

struct AnalysisFigures {
  double Milliseconds = -1;
  double FftMilliseconds = -1;
  int64_t PeakBytes = -1;  // above the resident size before the analysis
  float MeasuredFrequency = 0;
};

// The whole analysis of one file as the pipeline does it, without the report line.
inline AnalysisFigures AnalyseFile(const std::string& path) {
  AnalysisFigures figures;
  const bool peakKnown = ResetPeakMemory();
  const int64_t before = StatusBytes("VmRSS");
  const Clock::time_point start = Clock::now();

  WavInfo wav;
  if (wav.Open(path, {}) != WavOk) return figures;
  HugeArray spectrum;
  if (!CreateSpectrum(wav.DataSize, wav.BlockAlign, spectrum)) {
    wav.Close();
    return figures;
  }
  LoadSamples(wav, spectrum);
  const Clock::time_point fftStart = Clock::now();
  ConsoleFftProgress progress(1, 1);
  RunFft(spectrum, progress);
  figures.FftMilliseconds = MillisecondsSince(fftStart);
  ComputeMagnitudes(spectrum);
  const int32_t peakBin = FindPeakBin(spectrum);
  float measured =
      static_cast<float>(peakBin * (static_cast<long double>(wav.SampleRate) / spectrum.Count()));
  float notes[24];
  NoteFrequencies(notes);
  NormalizeMagnitudes(spectrum);
  const PitchProfile profile =
      BuildPitchProfile(spectrum, wav.SampleRate, measured, notes[0], notes);
  FindChordRoot(profile, measured, notes[0], notes);
  wav.Close();
  spectrum.Done();

  figures.Milliseconds = MillisecondsSince(start);
  figures.MeasuredFrequency = measured;
  if (peakKnown && before >= 0) figures.PeakBytes = StatusBytes("VmHWM") - before;
  return figures;
}

// In a process started by AnalyseFileInChild (arguments "--analyse" and a path): analyses the
// file, writes the figures to standard output and returns true; otherwise returns false.
inline bool AnalysisChild(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--analyse") != 0) return false;
  const AnalysisFigures figures = [&] {
    const QuietConsole quiet;
    return AnalyseFile(argv[2]);
  }();
  std::printf("%.6f %.6f %lld %.6f\n", figures.Milliseconds, figures.FftMilliseconds,
              static_cast<long long>(figures.PeakBytes),
              static_cast<double>(figures.MeasuredFrequency));
  return true;
}

// AnalyseFile in a fresh process of this program (see AnalysisChild), so that no memory an
// earlier run freed is reused and hides the peak. Milliseconds stays -1 when the analysis failed.
inline AnalysisFigures AnalyseFileInChild(const std::string& path) {
  AnalysisFigures figures;
  int figuresPipe[2];
  if (pipe(figuresPipe) != 0) return figures;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    dup2(figuresPipe[1], 1);
    close(figuresPipe[0]);
    close(figuresPipe[1]);
    execl("/proc/self/exe", "bench", "--analyse", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(figuresPipe[1]);
  char text[256] = {};
  size_t length = 0;
  ssize_t got;
  while (length < sizeof text - 1 &&
         (got = read(figuresPipe[0], text + length, sizeof text - 1 - length)) > 0) {
    length += static_cast<size_t>(got);
  }
  close(figuresPipe[0]);
  waitpid(child, nullptr, 0);
  long long peak = -1;
  double frequency = 0;
  if (std::sscanf(text, "%lf %lf %lld %lf", &figures.Milliseconds, &figures.FftMilliseconds, &peak,
                  &frequency) != 4) {
    return AnalysisFigures{};
  }
  figures.PeakBytes = peak;
  figures.MeasuredFrequency = static_cast<float>(frequency);
  return figures;
}

// The medians of `repetitions` analyses of a file of 3/4 N samples.
inline AnalysisFigures WholeAnalysis(const std::string& directory, int32_t fftLength,
                                     int repetitions) {
  const std::string path = directory + "/TONE.WAV";
  AnalysisFigures result;
  if (!WriteToneFile(path, fftLength / 4 * 3, 440.0)) return result;
  std::vector<double> totals;
  std::vector<double> ffts;
  std::vector<double> peaks;
  for (int r = 0; r < repetitions; ++r) {
    const AnalysisFigures figures = AnalyseFileInChild(path);
    if (figures.Milliseconds < 0) continue;
    totals.push_back(figures.Milliseconds);
    ffts.push_back(figures.FftMilliseconds);
    peaks.push_back(static_cast<double>(figures.PeakBytes));
    result.MeasuredFrequency = figures.MeasuredFrequency;
  }
  std::remove(path.c_str());
  if (totals.empty()) return result;
  result.Milliseconds = Median(totals);
  result.FftMilliseconds = Median(ffts);
  result.PeakBytes = static_cast<int64_t>(*std::max_element(peaks.begin(), peaks.end()));
  return result;
}

// Writes `count` one-second 16-bit 44100 Hz files S0000.WAV ... into `directory`, each a tone
// between 100 and 900 Hz that is out of tune, so that /W rewrites every one.
inline bool WriteBatch(const std::string& directory, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/S%04d.WAV", static_cast<int>(i));
    if (!WriteToneFile(directory + name, 44100, 100.0 + (i * 37 % 800) + 0.3)) return false;
  }
  return true;
}

// Wall milliseconds of one run of the program on "*.WAV" in `directory` with `switches` (one
// parameter, or "" for none), output discarded; `threads` sets ZOK_THREADS (0: not set).
inline double RunProgramOnce(const std::string& program, const std::string& directory,
                             const char* switches, int threads = 0) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    if (threads > 0) setenv("ZOK_THREADS", std::to_string(threads).c_str(), 1);
    if (chdir(directory.c_str()) != 0) _exit(127);
    if (switches[0] != '\0') {
      execl(program.c_str(), program.c_str(), "*.WAV", switches, static_cast<char*>(nullptr));
    } else {
      execl(program.c_str(), program.c_str(), "*.WAV", static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double ms = MillisecondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Files per second of the program over a batch of `count` files, the median of `repetitions`
// runs; with /W the files are written anew before every run, so that every run rewrites them.
inline double BatchFilesPerSecond(const std::string& program, const std::string& directory,
                                  int32_t count, bool writeChanges, int repetitions) {
  std::vector<double> rates;
  for (int r = 0; r < repetitions; ++r) {
    if ((writeChanges || r == 0) && !WriteBatch(directory, count)) return -1;
    const double ms = RunProgramOnce(program, directory, writeChanges ? "/W" : "");
    if (ms <= 0) return -1;
    rates.push_back(count * 1000.0 / ms);
  }
  return Median(rates);
}

inline void RemoveBatch(const std::string& directory, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/S%04d.WAV", static_cast<int>(i));
    std::remove((directory + name).c_str());
  }
}

// The whole analysis of a generated file for N = 2^16, 2^18, ... 2^largest against its FFT, with
// the peak memory per point, each the median of 5 fresh processes.
inline void PrintWholeAnalysis(const std::string& directory, int largest) {
  std::printf(
      "\nWhole analysis of one file (16-bit 44100 Hz, 3/4 N samples; open, read, load, FFT,\n"
      "magnitudes, peak, pitch), each run in a fresh process, median of 5\n");
  std::printf("%12s %10s %10s %10s %14s %10s\n", "N", "total ms", "FFT ms", "total/FFT",
              "peak B/point", "MF Hz");
  std::fflush(stdout);
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const AnalysisFigures figures = WholeAnalysis(directory, n, 5);
    if (figures.Milliseconds < 0) {
      std::printf("%7d 2^%d analysis failed\n", n, bits);
      continue;
    }
    std::printf("%7d 2^%d %10.2f %10.2f %10.2f %14.2f %10.2f\n", n, bits, figures.Milliseconds,
                figures.FftMilliseconds, figures.Milliseconds / figures.FftMilliseconds,
                figures.PeakBytes < 0 ? -1.0 : static_cast<double>(figures.PeakBytes) / n,
                figures.MeasuredFrequency);
    std::fflush(stdout);
  }
}

// A batch of `files` one-second files through one run of the program, with and without /W.
inline void PrintBatch(const std::string& program, const std::string& directory, int32_t files) {
  std::printf("\nBatch: %d one-second 16-bit 44100 Hz files, one run of zok, median of 3\n",
              static_cast<int>(files));
  std::fflush(stdout);
  const double analyse = BatchFilesPerSecond(program, directory, files, false, 3);
  const double write = BatchFilesPerSecond(program, directory, files, true, 3);
  std::printf("%-22s %10.0f files/s\n", "analysis only", analyse);
  std::printf("%-22s %10.0f files/s\n", "analysis and /W", write);
  RemoveBatch(directory, files);
}

}  // namespace bench

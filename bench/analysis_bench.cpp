// Prints how long the analysis takes: the FFT alone for N = 2^16 to 2^24, the whole analysis of
// one generated file, and the peak memory of that analysis per FFT point. Not a test.
//
// Usage: analysis_bench [largest log2 N, 16 to 24; default 24]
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
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t StatusBytes(const char* field) {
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
bool ResetPeakMemory() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool done = write(fd, "5", 1) == 1;
  close(fd);
  return done;
}

void PutLE(std::vector<uint8_t>& bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A mono 16-bit 44100 Hz file of `frames` samples: a 440 Hz tone with two partials. Written in
// small pieces, so that the writer leaves no large freed block behind for the analysis to reuse.
bool WriteToneFile(const std::string& path, int32_t frames) {
  const uint32_t dataSize = static_cast<uint32_t>(frames) * 2;
  std::vector<uint8_t> bytes;
  bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
  PutLE(bytes, 36 + dataSize, 4);
  bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(bytes, 16, 4);
  PutLE(bytes, 1, 2);  // PCM
  PutLE(bytes, 1, 2);  // mono
  PutLE(bytes, 44100, 4);
  PutLE(bytes, 88200, 4);
  PutLE(bytes, 2, 2);
  PutLE(bytes, 16, 2);
  bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
  PutLE(bytes, dataSize, 4);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (int32_t j = 0; j < frames; ++j) {
    const double t = 2.0 * std::numbers::pi * 440.0 * j / 44100.0;
    const double x = 12000.0 * (std::sin(t) + 0.5 * std::sin(2 * t) + 0.3 * std::sin(3 * t));
    PutLE(bytes, static_cast<uint16_t>(static_cast<int16_t>(std::lround(x))), 2);
    if (bytes.size() >= 65536 || j == frames - 1) {
      written = written && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      bytes.clear();
    }
  }
  return std::fclose(file) == 0 && written;
}

// Median milliseconds of RunFft over `repetitions` runs on the same random 16-bit input.
double TimeFft(int32_t fftLength, int repetitions) {
  std::mt19937 random(1);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<Complex> input(static_cast<size_t>(fftLength));
  for (auto& x : input) x = Complex{static_cast<float>(sample(random)), 0.0f};
  HugeArray spectrum;
  if (!spectrum.Init(fftLength)) return -1;
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    std::memcpy(spectrum.Data(), input.data(), input.size() * sizeof(Complex));
    const Clock::time_point start = Clock::now();
    RunFft(spectrum, 1, 1);
    times.push_back(MillisecondsSince(start));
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
AnalysisFigures AnalyseFile(const std::string& path) {
  AnalysisFigures figures;
  const bool peakKnown = ResetPeakMemory();
  const int64_t before = StatusBytes("VmRSS");
  const Clock::time_point start = Clock::now();

  WavInfo wav;
  if (!wav.Open(path)) return figures;
  HugeArray spectrum;
  if (!CreateSpectrum(wav.DataSize, wav.BlockAlign, spectrum)) {
    wav.Close();
    return figures;
  }
  LoadSamples(wav, spectrum);
  const Clock::time_point fftStart = Clock::now();
  RunFft(spectrum, 1, 1);
  figures.FftMilliseconds = MillisecondsSince(fftStart);
  ComputeMagnitudes(spectrum);
  const int32_t peakBin = FindPeakBin(spectrum);
  float measured =
      static_cast<float>(peakBin * (static_cast<long double>(wav.SampleRate) / spectrum.Count()));
  float notes[24];
  NoteFrequencies(notes);
  NormalizeMagnitudes(spectrum);
  BuildPitchProfile(spectrum, wav.SampleRate, measured, notes[0], notes);
  FindChordRoot(measured, notes[0], notes);
  wav.Close();
  spectrum.Done();

  figures.Milliseconds = MillisecondsSince(start);
  figures.MeasuredFrequency = measured;
  if (peakKnown && before >= 0) figures.PeakBytes = StatusBytes("VmHWM") - before;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 24;
  largest = std::clamp(largest, 16, 24);

  // The progress percentages go nowhere.
  const int devNull = open("/dev/null", O_WRONLY);
  Console quiet(devNull, -1, false, false);
  SetConsoleForTest(&quiet);

  char directory[] = "/tmp/zokbench.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::printf(
      "Whole analysis of one file (16-bit 44100 Hz, 3/4 N samples; open, load, FFT,\n"
      "magnitudes, peak, pitch), each in a fresh process\n");
  std::printf("%10s %12s %12s %10s %14s %10s\n", "N", "total ms", "FFT ms", "total/FFT",
              "peak B/point", "MF Hz");
  std::fflush(stdout);
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const std::string path = std::string(directory) + "/TONE.WAV";
    if (!WriteToneFile(path, n / 4 * 3)) return 1;
    // A child of its own, so that no memory freed by an earlier run is reused and hides the peak.
    int figuresPipe[2];
    if (pipe(figuresPipe) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      const AnalysisFigures figures = AnalyseFile(path);
      _exit(write(figuresPipe[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(figuresPipe[1]);
    AnalysisFigures figures;
    const bool received = read(figuresPipe[0], &figures, sizeof figures) == sizeof figures;
    close(figuresPipe[0]);
    waitpid(child, nullptr, 0);
    std::remove(path.c_str());
    if (!received || figures.Milliseconds < 0) {
      std::printf("%10d analysis failed\n", n);
      continue;
    }
    std::printf("%10d %12.2f %12.2f %10.2f %14.2f %10.2f\n", n, figures.Milliseconds,
                figures.FftMilliseconds, figures.Milliseconds / figures.FftMilliseconds,
                figures.PeakBytes < 0 ? -1.0 : static_cast<double>(figures.PeakBytes) / n,
                figures.MeasuredFrequency);
    std::fflush(stdout);
  }
  rmdir(directory);

  std::printf("\nFFT alone (random 16-bit input, median)\n");
  std::printf("%10s %12s %16s\n", "N", "ms", "ns/(N log2 N)");
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const double ms = TimeFft(n, bits <= 20 ? 7 : 3);
    std::printf("%10d %12.2f %16.3f\n", n, ms, ms * 1e6 / (static_cast<double>(n) * bits));
  }

  SetConsoleForTest(nullptr);
  close(devNull);
  return 0;
}

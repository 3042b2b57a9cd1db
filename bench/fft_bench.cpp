// Prints how fast the analysis is, in one run: the FFT for N = 2^16 to 2^24 in the stage-by-stage
// loop order, as the program runs it (one and two threads) and as FFTW does it in single
// precision in place (FFTW_ESTIMATE and FFTW_MEASURE, planning timed apart); the whole analysis of
// one file against its FFT with the peak memory per point; and a batch of one-second files run
// through the program. All figures are medians of several runs. Not a test; built only where
// FFTW (libfftw3-dev) is installed, which the program itself never uses.
//
// Usage: fft_bench [largest log2 N, 16 to 24; default 24] [files in the batch; default 1000]
#include <fftw3.h>

#include <complex>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;

struct FftwFigures {
  double PlanMilliseconds = -1;
  double Milliseconds = -1;
  // Largest |ours - FFTW| over the largest |FFTW|: both compute the same sum.
  double Disagreement = -1;
};

FftwFigures TimeFftw(int32_t fftLength, unsigned flags, int repetitions) {
  FftwFigures figures;
  const std::vector<Complex> input = bench::RandomInput(fftLength);
  auto* data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * fftLength));
  if (data == nullptr) return figures;
  const Clock::time_point planStart = Clock::now();
  // The sign +1: A[k] = sum x[j] e^(+2 pi i j k / N), as the program computes it.
  fftwf_plan plan = fftwf_plan_dft_1d(fftLength, data, data, FFTW_BACKWARD, flags);
  figures.PlanMilliseconds = MillisecondsSince(planStart);
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    for (int32_t j = 0; j < fftLength; ++j) {
      data[j][0] = input[j].Re;
      data[j][1] = input[j].Im;
    }
    const Clock::time_point start = Clock::now();
    fftwf_execute(plan);
    times.push_back(MillisecondsSince(start));
  }
  figures.Milliseconds = Median(times);

  HugeArray ours;
  if (ours.Init(fftLength)) {
    std::memcpy(ours.Data(), input.data(), input.size() * sizeof(Complex));
    RunFft(ours, 1, 1);
    double worst = 0;
    double largest = 0;
    for (int32_t k = 0; k < fftLength; ++k) {
      const std::complex<double> theirs(data[k][0], data[k][1]);
      const std::complex<double> mine(ours.Data()[k].Re, ours.Data()[k].Im);
      worst = std::max(worst, std::abs(mine - theirs));
      largest = std::max(largest, std::abs(theirs));
    }
    figures.Disagreement = worst / largest;
    ours.Done();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 24;
  largest = std::clamp(largest, 16, 24);
  const int32_t batchFiles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

  // The progress percentages go nowhere.
  const int devNull = open("/dev/null", O_WRONLY);
  Console quiet(devNull, -1, false, false);
  SetConsoleForTest(&quiet);

  std::printf("Load average at the start: %.2f (other work on the machine slows every figure)\n\n",
              bench::LoadAverage());
  std::printf("FFT of N points, random 16-bit input, median wall ms (runs in brackets)\n");
  std::printf("%9s %10s %9s %9s %10s %10s %11s %11s %9s %9s %9s\n", "N", "loop order",
              "1 thread", "2 threads", "ESTIMATE", "MEASURE", "plan EST", "plan MEAS",
              "1t/MEAS", "2t/MEAS", "agree");
  std::fflush(stdout);
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const int fast = bits <= 20 ? 15 : 7;
    const int plainRuns = bits <= 20 ? 5 : 3;
    const double plain = bench::TimeFft(n, 0, plainRuns);
    const double one = bench::TimeFft(n, 1, fast);
    const double two = bench::TimeFft(n, 2, fast);
    const FftwFigures estimate = TimeFftw(n, FFTW_ESTIMATE, fast);
    const FftwFigures measure = TimeFftw(n, FFTW_MEASURE, fast);
    std::printf("%6d 2^%d %10.2f %9.2f %9.2f %10.2f %10.2f %11.1f %11.1f %9.2f %9.2f %9.1e\n", n,
                bits, plain, one, two, estimate.Milliseconds, measure.Milliseconds,
                estimate.PlanMilliseconds, measure.PlanMilliseconds, one / measure.Milliseconds,
                two / measure.Milliseconds, measure.Disagreement);
    std::fflush(stdout);
  }
  std::printf("(loop order %s runs, the others %s)\n", "5 / 3", "15 / 7");

  char directory[] = "/tmp/zokbench.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  std::printf(
      "\nWhole analysis of one file (16-bit 44100 Hz, 3/4 N samples; open, read, load, FFT,\n"
      "magnitudes, peak, pitch), each run in a fresh process, median of 5\n");
  std::printf("%9s %10s %10s %10s %14s %10s\n", "N", "total ms", "FFT ms", "total/FFT",
              "peak B/point", "MF Hz");
  std::fflush(stdout);
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const bench::AnalysisFigures figures = bench::WholeAnalysis(directory, n, 5);
    if (figures.Milliseconds < 0) {
      std::printf("%9d analysis failed\n", n);
      continue;
    }
    std::printf("%6d 2^%d %10.2f %10.2f %10.2f %14.2f %10.2f\n", n, bits, figures.Milliseconds,
                figures.FftMilliseconds, figures.Milliseconds / figures.FftMilliseconds,
                figures.PeakBytes < 0 ? -1.0 : static_cast<double>(figures.PeakBytes) / n,
                figures.MeasuredFrequency);
    std::fflush(stdout);
  }

  std::printf("\nBatch: %d one-second 16-bit 44100 Hz files, one run of zok, median of 3\n",
              static_cast<int>(batchFiles));
  const double analyse = bench::BatchFilesPerSecond(ZOK_BINARY, directory, batchFiles, false, 3);
  const double write = bench::BatchFilesPerSecond(ZOK_BINARY, directory, batchFiles, true, 3);
  std::printf("%-22s %10.0f files/s\n", "analysis only", analyse);
  std::printf("%-22s %10.0f files/s\n", "analysis and /W", write);
  bench::RemoveBatch(directory, batchFiles);
  rmdir(directory);

  SetConsoleForTest(nullptr);
  close(devNull);
  return 0;
}

// Prints how fast the analysis is, in one run: the FFT for N = 2^16 to 2^24 in the stage-by-stage
// loop order, as the program runs it (one and two threads) and as FFTW does it in single
// precision in place (FFTW_ESTIMATE and FFTW_MEASURE, planning timed apart); the whole analysis of
// one file against its FFT with the peak memory per point; and a batch of one-second files run
// through the program. Not a test; built only where FFTW (libfftw3-dev) is installed, which the
// program itself never uses.
//
// The FFTs of one length take turns, round after round, so that a change in the load of the
// machine meets them all alike; each figure is the median of its rounds, each ratio the median of
// the rounds' ratios.
//
// Usage: fft_bench [largest log2 N, 16 to 24; default 24] [files in the batch; default 1000]
#include <fftw3.h>

#include <complex>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;

// FFTW's transform of the same sum, A[k] = sum x[j] e^(+2 pi i j k / N): its sign +1 is
// FFTW_BACKWARD. In place, on FFTW's own aligned memory.
class FftwTransform {
 public:
  FftwTransform(int32_t fftLength, unsigned flags) : fftLength_(fftLength) {
    data_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * fftLength));
    const Clock::time_point start = Clock::now();
    plan_ = fftwf_plan_dft_1d(fftLength, data_, data_, FFTW_BACKWARD, flags);
    PlanMilliseconds = MillisecondsSince(start);
  }
  ~FftwTransform() {
    fftwf_destroy_plan(plan_);
    fftwf_free(data_);
  }
  // Milliseconds of one transform of `input`.
  double Time(const std::vector<Complex>& input) {
    for (int32_t j = 0; j < fftLength_; ++j) {
      data_[j][0] = input[j].Re;
      data_[j][1] = input[j].Im;
    }
    const Clock::time_point start = Clock::now();
    fftwf_execute(plan_);
    return MillisecondsSince(start);
  }
  // Largest |ours - FFTW| over the largest |FFTW| after Time: a check that both compute the same
  // sum (ours rounds its twiddle factors by a recurrence, so it is not FFTW's accuracy).
  double Disagreement(const Complex* ours) const {
    double worst = 0;
    double largest = 0;
    for (int32_t k = 0; k < fftLength_; ++k) {
      const std::complex<double> theirs(data_[k][0], data_[k][1]);
      worst = std::max(worst, std::abs(std::complex<double>(ours[k].Re, ours[k].Im) - theirs));
      largest = std::max(largest, std::abs(theirs));
    }
    return worst / largest;
  }
  double PlanMilliseconds = -1;

 private:
  int32_t fftLength_;
  fftwf_complex* data_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

// Milliseconds of RunFft (threads 1 or 2) or of the stage-by-stage order (threads 0).
double TimeOurs(HugeArray& spectrum, const std::vector<Complex>& input, int32_t threads) {
  std::memcpy(spectrum.Data(), input.data(), input.size() * sizeof(Complex));
  const Clock::time_point start = Clock::now();
  ConsoleFftProgress progress(1, 1);
  const FftOutcome outcome =
      threads == 0 ? RunFftReference(spectrum, progress) : RunFft(spectrum, progress, threads);
  const double ms = MillisecondsSince(start);
  return outcome == FftOutcome::Completed ? ms : -1;
}

void PrintFftTable(int largest) {
  std::printf("FFT of N points, random 16-bit input, median wall ms\n");
  std::printf("%12s %10s %9s %9s %9s %9s %10s %10s %8s %8s %8s\n", "N", "loop ord.", "1 thread",
              "2 thr.", "ESTIMATE", "MEASURE", "plan EST", "plan MEAS", "1t/MEAS", "2t/MEAS",
              "differ");
  std::fflush(stdout);
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const int rounds = bits <= 20 ? 15 : 7;
    const int plainRounds = bits <= 20 ? 5 : 3;
    const std::vector<Complex> input = bench::RandomInput(n);
    HugeArray spectrum;
    if (!spectrum.Init(n)) return;
    FftwTransform estimate(n, FFTW_ESTIMATE);
    FftwTransform measure(n, FFTW_MEASURE);
    std::vector<double> plain, one, two, est, meas, oneRatio, twoRatio;
    for (int r = 0; r < rounds; ++r) {
      if (r < plainRounds) plain.push_back(TimeOurs(spectrum, input, 0));
      one.push_back(TimeOurs(spectrum, input, 1));
      two.push_back(TimeOurs(spectrum, input, 2));
      est.push_back(estimate.Time(input));
      meas.push_back(measure.Time(input));
      oneRatio.push_back(one.back() / meas.back());
      twoRatio.push_back(two.back() / meas.back());
    }
    const double differ = measure.Disagreement(spectrum.Data());
    spectrum.Done();
    std::printf("%7d 2^%d %10.2f %9.2f %9.2f %9.2f %9.2f %10.1f %10.1f %8.2f %8.2f %8.0e\n", n,
                bits, Median(plain), Median(one), Median(two), Median(est), Median(meas),
                estimate.PlanMilliseconds, measure.PlanMilliseconds, Median(oneRatio),
                Median(twoRatio), differ);
    std::fflush(stdout);
  }
  std::printf(
      "(rounds: 15 up to 2^20, 7 above; the loop order only in the first 5 or 3. differ: the\n"
      "largest difference from FFTW's result relative to its largest bin)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AnalysisChild(argc, argv)) return 0;
  const bench::Options options = bench::ParseOptions(argc, argv);
  const int largest = options.Largest;
  const bench::QuietConsole quiet;

  std::printf("Load average at the start: %.2f (other work on the machine slows every figure)\n\n",
              bench::LoadAverage());
  PrintFftTable(largest);

  char directory[] = "/tmp/zokbench.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  bench::PrintWholeAnalysis(directory, largest);
  bench::PrintBatch(ZOK_BINARY, directory, options.BatchFiles);
  rmdir(directory);
  std::printf("\nLoad average at the end: %.2f\n", bench::LoadAverage());

  return 0;
}

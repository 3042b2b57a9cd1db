// Prints how fast the analysis is, in one run: the FFT for N = 2^12 to 2^24 in the stage-by-stage
// loop order, as the program runs it (one and two threads) and as FFTW does it in single
// precision in place (FFTW_MEASURE, and FFTW_PATIENT from 2^20 on; planning timed apart), beside
// the goals; the whole analysis of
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
#include <memory>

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

// The goals beside the table: one thread no slower than FFTW_MEASURE at every length, two threads
// no slower than FFTW_PATIENT from 2^20 on.
constexpr int kPatientFrom = 20;

void PrintFftTable(int largest) {
  std::printf("FFT of N points, random 16-bit input, median wall ms\n");
  std::printf("%12s %10s %9s %9s %9s %9s %10s %10s %8s %8s %8s\n", "N", "loop ord.", "1 thread",
              "2 thr.", "MEASURE", "PATIENT", "plan MEAS", "plan PAT", "1t/MEAS", "2t/PAT",
              "differ");
  std::fflush(stdout);
  for (int bits = 12; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const int rounds = bits <= 16 ? 41 : bits <= 20 ? 15 : 7;
    const int plainRounds = bits <= 20 ? 5 : 3;
    const std::vector<Complex> input = bench::RandomInput(n);
    HugeArray spectrum;
    if (!spectrum.Init(n)) return;
    FftwTransform measure(n, FFTW_MEASURE);
    std::unique_ptr<FftwTransform> patient;
    if (bits >= kPatientFrom) patient = std::make_unique<FftwTransform>(n, FFTW_PATIENT);
    std::vector<double> plain, one, two, meas, pat, oneRatio, twoRatio;
    for (int r = 0; r < rounds; ++r) {
      if (r < plainRounds) plain.push_back(TimeOurs(spectrum, input, 0));
      one.push_back(TimeOurs(spectrum, input, 1));
      two.push_back(TimeOurs(spectrum, input, 2));
      meas.push_back(measure.Time(input));
      oneRatio.push_back(one.back() / meas.back());
      if (patient) {
        pat.push_back(patient->Time(input));
        twoRatio.push_back(two.back() / pat.back());
      }
    }
    const double differ = measure.Disagreement(spectrum.Data());
    spectrum.Done();
    char patientText[3][16] = {"—", "—", "—"};
    if (patient) {
      std::snprintf(patientText[0], sizeof patientText[0], "%.2f", Median(pat));
      std::snprintf(patientText[1], sizeof patientText[1], "%.0f", patient->PlanMilliseconds);
      std::snprintf(patientText[2], sizeof patientText[2], "%.2f", Median(twoRatio));
    }
    std::printf("%7d 2^%d %10.2f %9.3f %9.3f %9.3f %9s %10.1f %10s %8.2f %8s %8.0e\n", n, bits,
                Median(plain), Median(one), Median(two), Median(meas), patientText[0],
                measure.PlanMilliseconds, patientText[1], Median(oneRatio), patientText[2],
                differ);
    std::fflush(stdout);
  }
  std::printf(
      "goals: 1t/MEAS <= 1.0 at every N; 2t/PAT <= 1.0 from 2^%d on\n"
      "(rounds: 41 up to 2^16, 15 up to 2^20, 7 above; the loop order only in the first 5 or 3.\n"
      "zok's twiddle table is kept from round to round, as for the second file of a length.\n"
      "differ: the largest difference from FFTW's result relative to its largest bin)\n",
      kPatientFrom);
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

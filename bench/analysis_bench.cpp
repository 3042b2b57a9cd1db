// Prints how fast the analysis is where FFTW is not installed (fft_bench compares with it too):
// the FFT for N = 2^16 to 2^24 in the stage-by-stage loop order and as the program runs it (one
// and two threads), the whole analysis of one file against its FFT with the peak memory per
// point, and a batch of one-second files run through the program. Not a test.
//
// Usage: analysis_bench [largest log2 N, 16 to 24; default 24] [files in the batch; default 1000]
#include "bench_support.h"

int main(int argc, char** argv) {
  if (bench::AnalysisChild(argc, argv)) return 0;
  const bench::Options options = bench::ParseOptions(argc, argv);
  const int largest = options.Largest;
  const bench::QuietConsole quiet;

  std::printf("Load average at the start: %.2f (other work on the machine slows every figure)\n\n",
              bench::LoadAverage());
  std::printf("FFT of N points, random 16-bit input, median wall ms\n");
  std::printf("%12s %12s %10s %10s\n", "N", "loop order", "1 thread", "2 threads");
  for (int bits = 16; bits <= largest; bits += 2) {
    const int32_t n = int32_t{1} << bits;
    const int runs = bits <= 20 ? 15 : 7;
    std::printf("%7d 2^%d %12.2f %10.2f %10.2f\n", n, bits,
                bench::TimeFft(n, 0, bits <= 20 ? 5 : 3), bench::TimeFft(n, 1, runs),
                bench::TimeFft(n, 2, runs));
    std::fflush(stdout);
  }

  char directory[] = "/tmp/zokbench.XXXXXX";
  if (mkdtemp(directory) == nullptr) return 1;
  bench::PrintWholeAnalysis(directory, largest);
  bench::PrintBatch(ZOK_BINARY, directory, options.BatchFiles);
  rmdir(directory);

  return 0;
}

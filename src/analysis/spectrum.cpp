#include "analysis/spectrum.h"

#include <system_error>
#include <thread>

#include "analysis/fft_kernels.h"
#include "platform/threads.h"

namespace {

// The peak search looks at blocks of bins: the largest magnitude of a block first, the bin it
// stands in only when it beats the best so far.
constexpr int32_t kPeakBlock = 4096;
// From this length on (16 MB) two threads share the magnitudes: the square roots cost more than
// the memory traffic. Below it a second thread saves too little to be worth waiting for.
constexpr int32_t kThreadedLength = int32_t{1} << 21;

void MagnitudesOf(Complex* bins, int32_t count) {
  const FftKernels& kernels = BestFftKernels();
  if (count < kThreadedLength || std::thread::hardware_concurrency() < 2) {
    kernels.Magnitudes(bins, count);
    return;
  }
  const int32_t half = count / 2;
  std::thread helper;
  try {
    helper = StartThread(kernels.Magnitudes, bins + half, count - half);
  } catch (const std::system_error&) {
    kernels.Magnitudes(bins + half, count - half);
  }
  kernels.Magnitudes(bins, half);
  if (helper.joinable()) helper.join();
}

}  // namespace

void ComputeMagnitudes(HugeArray& spectrum) {
  // The spare element is converted too; its value is never read afterwards.
  MagnitudesOf(spectrum.Data(), spectrum.Count() + 1);
}

void ComputeLowerMagnitudes(HugeArray& spectrum) {
  MagnitudesOf(spectrum.Data(), spectrum.Count() / 2 + 1);
}

int32_t FindPeakBin(const HugeArray& spectrum) {
  const FftKernels& kernels = BestFftKernels();
  const Complex* bins = spectrum.Data();
  const int32_t lastBin = spectrum.Count() / 2;
  float best = 0.0f;
  int32_t peakBin = 0;
  for (int32_t first = kLowestBin; first <= lastBin; first += kPeakBlock) {
    const int32_t count = lastBin + 1 - first < kPeakBlock ? lastBin + 1 - first : kPeakBlock;
    const float blockBest = kernels.LargestRe(bins + first, count);
    // Strictly greater: a later block with the same magnitude never wins; within the block the
    // first bin holding it does.
    if (blockBest > best) {
      best = blockBest;
      peakBin = first;
      while (bins[peakBin].Re != blockBest) ++peakBin;
    }
  }
  return peakBin;
}

#include "analysis/spectrum.h"

#include <cmath>

void ComputeMagnitudes(HugeArray& spectrum) {
  Complex* bins = spectrum.Data();
  // The spare element is converted too; its value is never read afterwards.
  for (int32_t k = 0; k <= spectrum.Count(); ++k) {
    const double re = bins[k].Re;
    const double im = bins[k].Im;
    bins[k] = Complex{static_cast<float>(std::sqrt(re * re + im * im)), 0.0f};
  }
}

int32_t FindPeakBin(const HugeArray& spectrum) {
  float best = 0.0f;
  int32_t peakBin = 0;
  for (int32_t k = kLowestBin; k <= spectrum.Count() / 2; ++k) {
    if (spectrum.Re(k) > best) {
      best = spectrum.Re(k);
      peakBin = k;
    }
  }
  return peakBin;
}

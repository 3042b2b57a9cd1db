#include "wav/sample_loader.h"

#include <cstring>

int32_t LoadSamples(WavInfo& wav, HugeArray& spectrum) {
  int32_t decoded = wav.ReadSamples(spectrum);
  if (decoded <= 0) return 0;
  // Repeat the samples periodically up to the FFT length: element I becomes element I mod the
  // number of samples, copied a whole period at a time. When the file ended early, only the
  // samples that were read repeat.
  const int32_t count = spectrum.Count();
  Complex* elements = spectrum.Data();
  for (int32_t i = decoded; i < count; i += decoded) {
    const int32_t length = count - i < decoded ? count - i : decoded;
    std::memcpy(elements + i, elements, sizeof(Complex) * length);
  }
  return decoded;
}

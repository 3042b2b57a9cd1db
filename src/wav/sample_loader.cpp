#include "wav/sample_loader.h"

int32_t LoadSamples(WavInfo& wav, HugeArray& spectrum) {
  int32_t decoded = wav.ReadSamples(spectrum);
  if (decoded <= 0) return 0;
  // Repeat the samples periodically up to the FFT length: element I becomes element I mod the
  // number of samples. When the file ended early, only the samples that were read repeat.
  int32_t count = spectrum.Count();
  int32_t source = 0;
  for (int32_t i = decoded; i < count; ++i) {
    spectrum.Put(i, spectrum.Get(source));
    if (++source == decoded) source = 0;
  }
  return decoded;
}

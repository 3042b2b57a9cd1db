// Fills the file's spectrum array with its samples and repeats them periodically up to the FFT
// length.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"
#include "wav/wav_info.h"

// Reads the samples and fills elements 0 to Count-1. Returns the number of samples decoded; 0 means
// the file held none (nothing is filled then).
int32_t LoadSamples(WavInfo& wav, HugeArray& spectrum);

// In-place radix-2 FFT with a twiddle table built by a rotation recurrence, its progress shown in
// percent on the console and ESC polled between stages.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

enum class FftOutcome { Completed, Aborted, NoMemory };

// A[k] = sum x[j] e^(+2 pi i j k / N), unscaled, over elements 0 to Count-1. Progress goes to
// column x, row y of the console.
FftOutcome RunFft(HugeArray& spectrum, int32_t x, int32_t y);

// The twiddle factors T[0] to T[N/2 - 1] as RunFft builds them (exposed for tests).
bool BuildTwiddleTable(int32_t fftLength, HugeArray& table);
// Gold-Rader bit-reversal permutation of elements 0 to N-1.
void BitReversePermute(HugeArray& data, int32_t fftLength);
// Progress value shown before the stage with span L: 100 * ln L / ln N, rounded half to even.
int32_t ProgressPercent(int32_t span, int32_t fftLength);

// In-place radix-2 FFT with a twiddle table built by a rotation recurrence, its progress shown in
// percent on the console and ESC polled between stages.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

enum class FftOutcome { Completed, Aborted, NoMemory };

// A[k] = sum x[j] e^(+2 pi i j k / N), unscaled, over elements 0 to Count-1. Progress goes to
// column x, row y of the console. The butterflies are visited in a cache-friendly order, on two
// threads where the machine has them; the result is the same to the bit as RunFftReference's.
FftOutcome RunFft(HugeArray& spectrum, int32_t x, int32_t y);
// The same with 1 or 2 threads.
FftOutcome RunFft(HugeArray& spectrum, int32_t x, int32_t y, int32_t threads);
// The stage-by-stage loop order: twiddle factor outside, the butterflies sharing it inside. Same
// progress and keys as RunFft.
FftOutcome RunFftReference(HugeArray& spectrum, int32_t x, int32_t y);

// The twiddle factors T[0] to T[N/2 - 1] as RunFft builds them (exposed for tests).
bool BuildTwiddleTable(int32_t fftLength, HugeArray& table);
// Gold-Rader bit-reversal permutation of elements 0 to N-1.
void BitReversePermute(HugeArray& data, int32_t fftLength);
// Progress value shown before the stage with span L: 100 * ln L / ln N, rounded half to even.
int32_t ProgressPercent(int32_t span, int32_t fftLength);
// Writes that value at column x, row y of the console, in a field of 2 followed by "%".
void ShowProgress(int32_t span, int32_t fftLength, int32_t x, int32_t y);
// True when ESC was pressed; any other waiting key is consumed and ignored. One key per call.
bool EscapePressed();

// In-place radix-2 FFT with a twiddle table built by a rotation recurrence, its progress reported
// stage by stage to the caller, who may stop it there.
#pragma once

#include <cstdint>

#include "analysis/fft_progress.h"
#include "analysis/huge_array.h"

enum class FftOutcome { Completed, Aborted, NoMemory };

// A[k] = sum x[j] e^(+2 pi i j k / N), unscaled, over elements 0 to Count-1. Each stage's progress
// value goes to `progress`, in the order of the stages; Aborted when it said stop. The
// butterflies are visited in a cache-friendly order, on two threads where the machine has them;
// the result is the same to the bit as RunFftReference's.
FftOutcome RunFft(HugeArray& spectrum, FftProgress& progress);
// The same with 1 or 2 threads.
FftOutcome RunFft(HugeArray& spectrum, FftProgress& progress, int32_t threads);
// The stage-by-stage loop order: twiddle factor outside, the butterflies sharing it inside. Same
// progress as RunFft.
FftOutcome RunFftReference(HugeArray& spectrum, FftProgress& progress);

// The twiddle factors T[0] to T[N/2 - 1] as RunFft builds them (exposed for tests).
bool BuildTwiddleTable(int32_t fftLength, HugeArray& table);
// Gold-Rader bit-reversal permutation of elements 0 to N-1.
void BitReversePermute(HugeArray& data, int32_t fftLength);
// Progress value of the stage with span L: 100 * ln L / ln N, rounded half to even.
int32_t ProgressPercent(int32_t span, int32_t fftLength);

// The inner loops of the FFT passes and of the precise estimate's transform, once per instruction
// set: 128-bit vectors everywhere on x86-64 (plain floats elsewhere), 256-bit and 512-bit vectors
// where the processor has them. Every variant does the same float and double operations on the
// same values, lane by lane.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

// Where the twiddle factor of stage s (span 2^s) for butterfly index m < 2^s lies: T[m << (M-1-s)]
// in the table, or, for the stages below LadderStages, at Ladder[2^s + m], where the factors of
// each stage lie side by side. For the stages of BlockStages' sweeps the ladder's factors are also
// held as (Re, Re) in PairedRe and (-Im, Im) in PairedIm, in the order the sweeps read them
// (LayPairedFactors), from place 2^(first stage of the sweeps) to 2^PairedStages - 1.
struct FftTwiddles {
  const Complex* Ladder;
  int32_t LadderStages;
  const Complex* PairedRe;
  const Complex* PairedIm;
  int32_t PairedStages;
  const Complex* Table;
  int32_t Stages;  // M, N = 2^M
};

// The precise estimate's window: A0 - A1 cos a + A2 cos 2a - A3 cos 3a over a segment, a running
// from 0 to 2 pi. Its cosines are taken afresh every kAnchorSpacing samples; in between the angle
// is advanced by a rotation, whose rounding error stays far below what the estimate can resolve.
struct CosineWindow {
  double A0;
  double A1;
  double A2;
  double A3;
};
constexpr int32_t kAnchorSpacing = 64;

struct FftKernels {
  // Bit-reversal permutation of the 2^stages elements at `data` in tiles of 2^tileBits x
  // 2^tileBits, with stages 0 to fusedStages - 1 (1 to tileBits; all but stage 0 take their
  // factors from the ladder) done on every permuted row: the tile pairs whose lower middle value
  // lies from firstMiddle to endMiddle - 1 (of 2^(stages - 2 tileBits)). `work` holds
  // 2 * 4^tileBits elements.
  void (*PermuteTiles)(Complex* data, int32_t stages, int32_t tileBits, int32_t fusedStages,
                       int32_t firstMiddle, int32_t endMiddle, Complex* work,
                       const FftTwiddles& twiddles);
  // Stages firstStage to bits-1 (firstStage >= 1) on the 2^bits contiguous elements at `block`
  // (bits <= PairedStages).
  void (*BlockStages)(Complex* block, int32_t bits, int32_t firstStage,
                      const FftTwiddles& twiddles);
  // Stages firstStage to firstStage + stageCount - 1 on the regionCount regions of
  // 2^(firstStage + stageCount) elements from `data` on, each seen as 2^stageCount rows of
  // 2^firstStage: columns firstColumn to endColumn - 1 in groups of `width`, each group copied to
  // `work` (2^stageCount * width elements) and back, in every region before the next group.
  void (*ColumnStages)(Complex* data, int32_t firstStage, int32_t stageCount, int32_t regionCount,
                       int32_t firstColumn, int32_t endColumn, int32_t width, Complex* work,
                       const FftTwiddles& twiddles);
  // Fills the paired arrays (2^bits elements each) from the ladder for BlockStages(..., bits,
  // firstStage, ...) of these kernels.
  void (*LayPairedFactors)(const Complex* ladder, int32_t bits, int32_t firstStage,
                           Complex* pairedRe, Complex* pairedIm);
  // The passes over the transformed spectrum. Magnitudes: every one of `count` elements becomes
  // (|z|, 0), |z| the square root of Re^2 + Im^2 in double precision, rounded to a float.
  void (*Magnitudes)(Complex* bins, int32_t count);
  // The largest Re of `count` elements that is above 0, or 0.
  float (*LargestRe)(const Complex* bins, int32_t count);
  // Re of `count` elements divided by `divisor`; Im untouched.
  void (*DivideRe)(Complex* bins, int32_t count, float divisor);
  // Complex values per vector.
  int32_t Lanes;

  // The precise estimate's loops, on double-precision complex values held as (Re, Im) pairs.
  // Two radix-2 stages with spans S = `span` (2 or more, a power of two) and 2 S in one pass over
  // elements 0 to length-1 of `a`, the factors W(L) = e^(-2 pi i / L) taken from `t`, the table of
  // e^(-2 pi i k / fftLength): of the elements m, m + S, m + 2S, m + 3S of a block of 4S, the first
  // stage joins 0 with 1 and 2 with 3 by W(2S)^m, the second 0 with 2 by W(4S)^m and 1 with 3 by
  // W(4S)^(m+S) = -i W(4S)^m.
  void (*PreciseTwoStages)(double* a, int32_t length, int32_t span, const double* t,
                           int32_t fftLength);
  // |X[k]|^2 of a real signal's bins 1 to half-1 into power[k], from z, the transform of its
  // samples packed two to a complex value (half values), and t as above (fftLength = 2 half).
  void (*PrecisePower)(const double* z, const double* t, int32_t half, double* power);
  // out[i] = (Re of samples[i] - mean) * the window over `length` samples (symmetric; a length of
  // 1 keeps the sample whole), for i from 0 to length-1.
  void (*PreciseWindow)(const Complex* samples, int32_t length, double mean,
                        const CosineWindow& window, double* out);
  // The sum of the real parts of `count` elements: four sums side by side, of the elements 0, 1,
  // 2 and 3 modulo 4, joined as (s0 + s1) + (s2 + s3).
  double (*SumOfRe)(const Complex* data, int32_t count);
  // The sum of (Re - mean)^2 over `count` elements, with four sums side by side as SumOfRe's.
  double (*SumOfSquaredDeviations)(const Complex* data, int32_t count, double mean);
  // The bins k from low to high (low at least 1) where power[k] > power[k - 1] and power[k] >=
  // power[k + 1], in order, into `bins` (room for half of them and two more); returns how many,
  // and the largest power among them (0 without one) in `strongest`.
  int32_t (*LocalMaxima)(const double* power, int32_t low, int32_t high, int32_t* bins,
                         double& strongest);
};

// The widest variant this processor runs.
const FftKernels& BestFftKernels();
// The 128-bit (or plain) variant, which every processor runs.
const FftKernels& BaseFftKernels();
// The 256-bit variant, or nothing when the processor lacks it.
const FftKernels* WideFftKernels();
// The 512-bit variant, or nothing when the processor lacks it.
const FftKernels* WidestFftKernels();

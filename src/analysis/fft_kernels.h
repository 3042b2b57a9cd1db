// The inner loops of the FFT passes, once per instruction set: 128-bit vectors everywhere on
// x86-64 (plain floats elsewhere), and 256-bit vectors where the processor has them. Every
// variant does the same float operations on the same values, lane by lane.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

// Where the twiddle factor of stage s (span 2^s) for butterfly index m < 2^s lies: T[m << (M-1-s)]
// in the table, or, for the stages below LadderStages, at Ladder[2^s + m], where the factors of
// each stage lie side by side.
struct FftTwiddles {
  const Complex* Ladder;
  int32_t LadderStages;
  const Complex* Table;
  int32_t Stages;  // M, N = 2^M
};

struct FftKernels {
  // Bit-reversal permutation of the 2^stages elements at `data` in tiles of 2^tileBits x
  // 2^tileBits, with stage 0 (W = T[0] = (1, 0)) done on every permuted row: the tile pairs of
  // the middle values first, first + step, ... `work` holds 3 * 4^tileBits elements. streaming:
  // the results go straight to memory, past the caches (for arrays far larger than the caches).
  void (*PermuteTiles)(Complex* data, int32_t stages, int32_t tileBits, int32_t first,
                       int32_t step, Complex* work, bool streaming);
  // Stages 1 to bits-1 on the 2^bits contiguous elements at `block`.
  void (*BlockStages)(Complex* block, int32_t bits, const FftTwiddles& twiddles);
  // Stages firstStage to firstStage + stageCount - 1 on the 2^(firstStage + stageCount) elements
  // at `region`, seen as 2^stageCount rows of 2^firstStage: columns firstColumn to endColumn - 1
  // in groups of `width`, each copied to `work` (2^stageCount * width elements) and back.
  void (*ColumnStages)(Complex* region, int32_t firstStage, int32_t stageCount,
                       int32_t firstColumn, int32_t endColumn, int32_t width, Complex* work,
                       const FftTwiddles& twiddles, bool streaming);
  // Complex values per vector.
  int32_t Lanes;
};

// The widest variant this processor runs.
const FftKernels& BestFftKernels();
// The 128-bit (or plain) variant, which every processor runs.
const FftKernels& BaseFftKernels();
// The 256-bit variant, or nothing when the processor lacks it.
const FftKernels* WideFftKernels();

// The butterflies of the FFT visited in a cache-friendly order: the permutation with the first
// stage in one pass over tiles, the stages that fit a cache-sized block in a second pass, the rest
// over groups of columns. Every butterfly does the same float operations on the same values as in
// the stage-by-stage order, so the results are the same to the bit.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

// Stages FirstStage to LastStage (0-based, stage s has span 2^s) are complete after the pass.
struct FftPass {
  int32_t FirstStage;
  int32_t LastStage;
};

class FftPasses {
 public:
  static constexpr int32_t kMaxPasses = 8;

  // data: elements 0 to N-1; table: room for the N/2 twiddle factors, filled by pass 0.
  // threads: 1 or 2. False when N is too small for passes (fewer than 2^4 points) or the working
  // buffers cannot be had; nothing is allocated then.
  bool Init(Complex* data, Complex* table, int32_t fftLength, int32_t threads);
  void Done();

  int32_t PassCount() const { return passCount_; }
  FftPass Pass(int32_t index) const { return passes_[index]; }
  // Runs the passes in order, each exactly once. Pass 0 also fills the twiddle table.
  void Run(int32_t index);

  // Parts of a pass, each over a share of the work (public for the helper thread's sake).
  void PermuteTiles(int32_t first, int32_t step, Complex* work);
  void BlockStages(int32_t firstBlock, int32_t endBlock, Complex* work);
  void SubBlockStages(int32_t firstSub, int32_t endSub);
  void ColumnStages(Complex* region, int32_t firstStage, int32_t stageCount, int32_t firstColumn,
                    int32_t endColumn, Complex* work);

 private:
  void BuildLadder();
  // Runs part(0) here and part(1) on a helper thread when there are two threads.
  template <typename Part>
  void Split(Part part);

  Complex* data_ = nullptr;
  Complex* table_ = nullptr;
  int32_t fftLength_ = 0;
  int32_t stages_ = 0;  // M, N = 2^M
  int32_t threads_ = 1;
  int32_t tileBits_ = 0;  // tiles of 2^k x 2^k elements in the permutation
  int32_t blockBits_ = 0;  // the block of the second pass, 2^B elements
  int32_t subBlockBits_ = 0;  // the first-level block inside it, done stage by stage
  int32_t topStages_ = 0;  // stages per column pass above the block
  int32_t passCount_ = 0;
  FftPass passes_[kMaxPasses] = {};

  // One block: the ladder (stage s's twiddle factors T[m * N / 2^(s+1)], m < 2^s, at offset 2^s,
  // for the stages below blockBits_), then one work area per thread.
  void* block_ = nullptr;
  int64_t blockBytes_ = 0;
  Complex* ladder_ = nullptr;
  Complex* work_[2] = {nullptr, nullptr};
};

// Fills T[0] to T[N/2 - 1] by the rotation recurrence from one cosine and sine.
void FillTwiddleTable(Complex* table, int32_t fftLength);

// The butterflies of the FFT visited in a cache-friendly order: the permutation with the first
// stage in one pass over tiles, the stages that fit a cache-sized block in a second pass, the rest
// over groups of columns. Every butterfly does the same float operations on the same values as in
// the stage-by-stage order, so the results are the same to the bit.
#pragma once

#include <cstdint>

#include "analysis/fft_kernels.h"
#include "analysis/huge_array.h"

// Stages FirstStage to LastStage (0-based, stage s has span 2^s) are complete after the pass.
struct FftPass {
  int32_t FirstStage;
  int32_t LastStage;
};

class FftPasses {
 public:
  static constexpr int32_t kMaxPasses = 8;
  // Below this length a second thread costs more than it saves.
  static constexpr int32_t kThreadedLength = int32_t{1} << 18;

  // data: elements 0 to N-1; table: room for the N/2 twiddle factors, filled by pass 0.
  // threads: 1 or 2. kernels: the instruction set's inner loops (the widest the processor has
  // unless given). False when N is too small for passes (fewer than 2^4 points) or the working
  // buffers cannot be had; nothing is allocated then.
  bool Init(Complex* data, Complex* table, int32_t fftLength, int32_t threads,
            const FftKernels* kernels = nullptr);
  void Done();

  int32_t PassCount() const { return passCount_; }
  FftPass Pass(int32_t index) const { return passes_[index]; }
  // Runs the passes in order, each exactly once. Pass 0 also fills the twiddle table.
  void Run(int32_t index);

 private:
  void BuildLadder();
  void RunBlocks();
  void RunColumns(FftPass pass);
  // Runs part(0, 1) here, or part(0, 2) here and part(1, 2) on a helper thread.
  template <typename Part>
  void Split(Part part);

  Complex* data_ = nullptr;
  Complex* table_ = nullptr;
  int32_t fftLength_ = 0;
  int32_t stages_ = 0;  // M, N = 2^M
  int32_t threads_ = 1;
  bool streaming_ = false;
  const FftKernels* kernels_ = nullptr;
  int32_t tileBits_ = 0;  // tiles of 2^k x 2^k elements in the permutation
  int32_t blockBits_ = 0;  // the blocks of the second pass, 2^B elements
  int32_t subBlockBits_ = 0;  // done stage by stage inside the block, 2^b elements
  int32_t passCount_ = 0;
  FftPass passes_[kMaxPasses] = {};
  FftTwiddles twiddles_ = {};

  // One allocation: the ladder (2^LadderStages elements), then one work area per thread.
  void* block_ = nullptr;
  int64_t blockBytes_ = 0;
  Complex* ladder_ = nullptr;
  Complex* work_[2] = {nullptr, nullptr};
};

// Fills T[0] to T[N/2 - 1] by the rotation recurrence from one cosine and sine.
void FillTwiddleTable(Complex* table, int32_t fftLength);

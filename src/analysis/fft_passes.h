// The butterflies of the FFT visited in a cache-friendly order: the permutation with the first
// stages (those inside a tile's rows) in one pass over tiles, the stages that fit a cache-sized
// block in a second pass, the rest over groups of columns. Every butterfly does the same float
// operations on the same values as in the stage-by-stage order, so the results are the same to
// the bit.
#pragma once

#include <cstdint>

#include "analysis/fft_kernels.h"
#include "analysis/huge_array.h"
#include "platform/memory_block.h"

// The factors of the stages inside a block side by side, with their paired copies (see
// FftTwiddles): built from the table by the passes, the same for every transform of one length.
struct FftLadder {
  MemoryBlock Block;
  int32_t LadderStages = 0;
  int32_t PairedStages = 0;
  // The paired factors are laid out for these kernels' block stages from this stage on.
  const FftKernels* Kernels = nullptr;
  int32_t FirstPairedStage = 0;
  bool Exists() const { return Block.Data() != nullptr; }
};

// Stages FirstStage to LastStage (0-based, stage s has span 2^s) are complete after the pass.
struct FftPass {
  int32_t FirstStage;
  int32_t LastStage;
};

// The sizes the passes are cut to (powers of two given by their exponents), chosen for the caches
// of the machine. The permutation moves tiles of 2^5 x 2^5 elements (8 KB, two of them fit the
// first-level cache) and does stages 0 to 4 on them. The second pass works on blocks of 2^16
// elements (512 KB, half the second-level cache): up to four stages a sweep over each sub-block of
// 2^14 elements (128 KB), then the block's upper stages over its columns. Above the block, at
// most 6 stages share one pass over memory, on groups of columns copied to a buffer of about 2^11
// elements, each row of a group at least one 64-byte cache line (up to 3 stages work on the rows
// where they lie). Where that would take two passes above the block,
// the block grows (up to 2^18 elements, 2 MB) to spare one.
struct FftLayout {
  int32_t TileBits = 5;  // at most 8
  int32_t BlockBits = 16;
  int32_t SubBlockBits = 14;  // at least 3
  int32_t TopStages = 6;
  int32_t ColumnElements = 2048;
  // Below this length (8 MB) a second thread costs more than it saves once other work competes
  // for the cores: the passes then fit the caches and take a millisecond or two. At 2^20 points
  // two threads take 0.6 of one thread's time on an idle machine.
  int32_t ThreadedLength = int32_t{1} << 20;
  int32_t LargestBlockBits = 18;
};

class FftPasses {
 public:
  static constexpr int32_t kMaxPasses = 32;

  // data: elements 0 to N-1; table: room for the N/2 twiddle factors, filled by pass 0.
  // threads: 1 or 2. kernels: the instruction set's inner loops (the widest the processor has
  // unless given). False when N is too small for passes (fewer than 2^4 points) or the working
  // buffers cannot be had; nothing is allocated then. A block from an earlier Init is given back
  // first.
  bool Init(Complex* data, Complex* table, int32_t fftLength, int32_t threads,
            const FftKernels* kernels = nullptr, const FftLayout& layout = FftLayout{});
  // Gives the working buffers back now; the destructor does it otherwise. A moved-from FftPasses
  // holds none and must be Init'ed before it runs again.
  void Done();

  // The table already holds the factors (kept from an earlier transform of this length): pass 0
  // leaves it as it is. Set after Init, which forgets it.
  void UseFilledTable() { fillTable_ = false; }
  // The ladder of an earlier transform of this length, made with the same layout: pass 0 reads it
  // instead of building its own (ignored unless its stages and kernels match). Set after Init;
  // the ladder must outlive the passes.
  void UseLadder(const FftLadder& ladder);
  // After pass 0: hands the ladder it built over (false when it used one given).
  bool TakeLadder(FftLadder& ladder);

  int32_t PassCount() const { return passCount_; }
  FftPass Pass(int32_t index) const { return passes_[index]; }
  // Runs the passes in order, each exactly once. Pass 0 also fills the twiddle table unless it
  // was given filled, and builds the ladder unless it was given one.
  void Run(int32_t index);

 private:
  void Permute();
  void BuildLadder();
  void RunBlocks();
  void RunColumns(FftPass pass);
  int32_t ColumnWidth(int32_t rowLength, int32_t stageCount) const;
  // Runs part(0, 1) here, or part(0, 2) here and part(1, 2) on a helper thread.
  template <typename Part>
  void Split(Part part);

  Complex* data_ = nullptr;
  Complex* table_ = nullptr;
  int32_t fftLength_ = 0;
  int32_t stages_ = 0;  // M, N = 2^M
  int32_t threads_ = 1;
  bool fillTable_ = true;
  const FftKernels* kernels_ = nullptr;
  FftLayout layout_;
  int32_t tileBits_ = 0;
  int32_t blockBits_ = 0;
  int32_t subBlockBits_ = 0;
  int32_t fusedStages_ = 1;  // stages done by the permutation
  int32_t passCount_ = 0;
  FftPass passes_[kMaxPasses] = {};
  FftTwiddles twiddles_ = {};

  // The ladder (2^LadderStages elements) and its paired copies for the sub-block stages in one
  // block, unless one is given; one work area per thread in another.
  FftLadder ownLadder_;
  bool ladderGiven_ = false;
  MemoryBlock block_;
  Complex* ladder_ = nullptr;
  Complex* pairedRe_ = nullptr;
  Complex* pairedIm_ = nullptr;
  Complex* work_[2] = {nullptr, nullptr};
};

// Fills T[0] to T[N/2 - 1] by the rotation recurrence from one cosine and sine.
void FillTwiddleTable(Complex* table, int32_t fftLength);

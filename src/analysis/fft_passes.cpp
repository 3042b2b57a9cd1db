#include "analysis/fft_passes.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/memory.h"
#include "platform/threads.h"

namespace {

constexpr int32_t kMinColumnWidth = 8;  // one 64-byte cache line
constexpr int32_t kFewestStages = 4;
constexpr int32_t kMaxTileBits = 8;  // as the kernels' tables allow
constexpr int32_t kFewestSubBlockBits = 3;

int32_t Log2(int32_t powerOfTwo) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < powerOfTwo) ++bits;
  return bits;
}

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }
int64_t Larger(int64_t a, int64_t b) { return a > b ? a : b; }
int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

void FillTwiddleTable(Complex* table, int32_t fftLength) {
  // Only the first factor comes from cosine and sine; the rest follow by rotation, each product
  // rounded to a 32-bit float.
  const float theta = static_cast<float>(2.0L * std::numbers::pi_v<long double> / fftLength);
  const Complex w1{static_cast<float>(std::cos(static_cast<long double>(theta))),
                   static_cast<float>(std::sin(static_cast<long double>(theta)))};
  table[0] = Complex{1.0f, 0.0f};
  if (fftLength / 2 > 1) table[1] = w1;
  Complex running = w1;
  for (int32_t k = 2; k < fftLength / 2; ++k) {
    const float re = running.Re * w1.Re - running.Im * w1.Im;
    const float im = running.Re * w1.Im + running.Im * w1.Re;
    running = Complex{re, im};
    table[k] = running;
  }
}

bool FftPasses::Init(Complex* data, Complex* table, int32_t fftLength, int32_t threads,
                     const FftKernels* kernels, const FftLayout& layout) {
  data_ = data;
  table_ = table;
  fftLength_ = fftLength;
  stages_ = Log2(fftLength);
  threads_ = threads >= 2 && fftLength >= layout.ThreadedLength ? 2 : 1;
  fillTable_ = true;
  kernels_ = kernels != nullptr ? kernels : &BestFftKernels();
  layout_ = layout;
  passCount_ = 0;
  block_.Release();
  ownLadder_.Block.Release();
  ladderGiven_ = false;
  if (stages_ < kFewestStages) return false;

  tileBits_ = Smaller(Smaller(stages_ / 2, layout.TileBits), kMaxTileBits);
  blockBits_ = Smaller(stages_, layout.BlockBits);
  if (stages_ - blockBits_ > layout.TopStages) {
    blockBits_ = Larger(blockBits_, Smaller(layout.LargestBlockBits, stages_ - layout.TopStages));
  }
  // A row of a column group holds at least one vector of the widest kernels.
  subBlockBits_ = Smaller(blockBits_, Larger(layout.SubBlockBits, kFewestSubBlockBits));
  // The permutation does the stages inside its tiles' rows too, which needs the ladder and so the
  // table: with a second thread, which builds the table while the first one permutes, only stage
  // 0, whose factor is 1.
  fusedStages_ = threads_ == 2 ? 1 : Smaller(tileBits_, subBlockBits_ - 1);
  passes_[passCount_++] = FftPass{0, fusedStages_ - 1};
  passes_[passCount_++] = FftPass{fusedStages_, blockBits_ - 1};
  // The stages above the block in as few passes of at most TopStages as there must be, of
  // nearly equal size.
  const int32_t above = stages_ - blockBits_;
  const int32_t topPasses = (above + layout.TopStages - 1) / layout.TopStages;
  for (int32_t pass = 0, first = blockBits_; pass < topPasses; ++pass) {
    const int32_t count = (stages_ - first) / (topPasses - pass);
    passes_[passCount_++] = FftPass{first, first + count - 1};
    first += count;
  }

  // The ladder holds the factors of the stages inside the block side by side; the last two
  // stages of the whole transform read the table itself, where theirs lie at most 2 apart.
  int32_t ladderStages = Smaller(stages_ - 2, blockBits_);
  if (ladderStages < subBlockBits_) ladderStages = subBlockBits_;
  const int64_t ladderElements = int64_t{1} << ladderStages;
  const int64_t pairedElements = int64_t{1} << subBlockBits_;
  // A work area holds the permutation's tiles, or the largest group of columns and as much again
  // for the factors made on the way.
  const int64_t side = int64_t{1} << tileBits_;
  int64_t workElements = 2 * side * side;
  for (int32_t p = 1; p < passCount_; ++p) {
    const int32_t firstColumnStage = p == 1 ? subBlockBits_ : passes_[p].FirstStage;
    const int32_t stageCount = passes_[p].LastStage + 1 - firstColumnStage;
    if (stageCount <= 0) continue;
    workElements =
        Larger(workElements, 2 * (int64_t{1} << stageCount) *
                                 ColumnWidth(int32_t{1} << firstColumnStage, stageCount));
  }
  const int64_t ladderBytes = (ladderElements + 2 * pairedElements) * int64_t{sizeof(Complex)};
  const int64_t workBytes = threads_ * workElements * int64_t{sizeof(Complex)};
  if (!ownLadder_.Block.Allocate(ladderBytes) || !block_.Allocate(workBytes)) {
    ownLadder_.Block.Release();
    block_.Release();
    return false;
  }
  ownLadder_.LadderStages = ladderStages;
  ownLadder_.PairedStages = subBlockBits_;
  ownLadder_.Kernels = kernels_;
  ownLadder_.FirstPairedStage = fusedStages_;
  ladder_ = static_cast<Complex*>(ownLadder_.Block.Data());
  pairedRe_ = ladder_ + ladderElements;
  pairedIm_ = pairedRe_ + pairedElements;
  work_[0] = static_cast<Complex*>(block_.Data());
  work_[1] = threads_ == 2 ? work_[0] + workElements : nullptr;
  twiddles_ =
      FftTwiddles{ladder_, ladderStages, pairedRe_, pairedIm_, subBlockBits_, table_, stages_};
  return true;
}

// Columns per group in a column pass of `stageCount` stages whose rows are `rowLength` long.
int32_t FftPasses::ColumnWidth(int32_t rowLength, int32_t stageCount) const {
  int32_t width = layout_.ColumnElements >> stageCount;
  if (width < kMinColumnWidth) width = kMinColumnWidth;
  return Smaller(width, rowLength);
}

void FftPasses::Done() {
  block_.Release();
  ownLadder_.Block.Release();
}

void FftPasses::UseLadder(const FftLadder& ladder) {
  if (!ladder.Exists() || ladder.LadderStages != twiddles_.LadderStages ||
      ladder.PairedStages != twiddles_.PairedStages || ladder.Kernels != kernels_ ||
      ladder.FirstPairedStage != fusedStages_) {
    return;
  }
  const int64_t ladderElements = int64_t{1} << ladder.LadderStages;
  const int64_t pairedElements = int64_t{1} << ladder.PairedStages;
  ladder_ = static_cast<Complex*>(ladder.Block.Data());
  pairedRe_ = ladder_ + ladderElements;
  pairedIm_ = pairedRe_ + pairedElements;
  twiddles_.Ladder = ladder_;
  twiddles_.PairedRe = pairedRe_;
  twiddles_.PairedIm = pairedIm_;
  ladderGiven_ = true;
  ownLadder_.Block.Release();
}

bool FftPasses::TakeLadder(FftLadder& ladder) {
  if (ladderGiven_ || !ownLadder_.Exists()) return false;
  ladder = std::move(ownLadder_);
  return true;
}

template <typename Part>
void FftPasses::Split(Part part) {
  if (threads_ < 2) {
    part(0, 1);
    return;
  }
  std::thread helper;
  try {
    helper = StartThread(part, 1, 2);
  } catch (const std::system_error&) {
    // No second thread to be had: this one does both shares.
    part(0, 2);
    part(1, 2);
    return;
  }
  part(0, 2);
  helper.join();
}

void FftPasses::BuildLadder() {
  for (int32_t s = 0; s < twiddles_.LadderStages; ++s) {
    const int32_t span = int32_t{1} << s;
    const int32_t shift = stages_ - 1 - s;
    for (int32_t m = 0; m < span; ++m) ladder_[span + m] = table_[static_cast<int64_t>(m) << shift];
  }
  kernels_->LayPairedFactors(ladder_, subBlockBits_, fusedStages_, pairedRe_, pairedIm_);
}

// Stages 1 to B-1: each block stage by stage inside its sub-blocks, then the block's upper stages
// over its columns, while it stays in the cache.
void FftPasses::RunBlocks() {
  const int32_t blocks = int32_t{1} << (stages_ - blockBits_);
  const int32_t subsPerBlock = int32_t{1} << (blockBits_ - subBlockBits_);
  const int32_t columns = int32_t{1} << subBlockBits_;
  const int32_t upperStages = blockBits_ - subBlockBits_;
  const int32_t width = ColumnWidth(columns, upperStages);
  if (blocks >= threads_) {
    Split([&](int32_t share, int32_t shares) {
      for (int32_t block = blocks * share / shares; block < blocks * (share + 1) / shares;
           ++block) {
        Complex* first = data_ + (static_cast<int64_t>(block) << blockBits_);
        for (int32_t sub = 0; sub < subsPerBlock; ++sub) {
          kernels_->BlockStages(first + (static_cast<int64_t>(sub) << subBlockBits_), subBlockBits_,
                                fusedStages_, twiddles_);
        }
        if (upperStages > 0) {
          kernels_->ColumnStages(first, subBlockBits_, upperStages, 1, 0, columns, width,
                                 work_[share], twiddles_);
        }
      }
    });
    return;
  }
  // One block for two threads: each takes half of it at both levels.
  Split([&](int32_t share, int32_t shares) {
    for (int32_t sub = subsPerBlock * share / shares; sub < subsPerBlock * (share + 1) / shares;
         ++sub) {
      kernels_->BlockStages(data_ + (static_cast<int64_t>(sub) << subBlockBits_), subBlockBits_,
                            fusedStages_, twiddles_);
    }
  });
  if (upperStages > 0) {
    const int32_t groups = columns / width;
    Split([&](int32_t share, int32_t shares) {
      kernels_->ColumnStages(data_, subBlockBits_, upperStages, 1, groups * share / shares * width,
                             groups * (share + 1) / shares * width, width, work_[share], twiddles_);
    });
  }
}

// Above the block: the array falls into regions of 2^(last stage + 1) elements, each a set of
// columns with the same factors; the threads share the groups of columns.
void FftPasses::RunColumns(FftPass pass) {
  const int32_t stageCount = pass.LastStage - pass.FirstStage + 1;
  const int32_t columns = int32_t{1} << pass.FirstStage;
  const int32_t width = ColumnWidth(columns, stageCount);
  const int32_t groups = columns / width;
  const int32_t regions = int32_t{1} << (stages_ - pass.LastStage - 1);
  Split([&](int32_t share, int32_t shares) {
    kernels_->ColumnStages(data_, pass.FirstStage, stageCount, regions,
                           groups * share / shares * width, groups * (share + 1) / shares * width,
                           width, work_[share], twiddles_);
  });
}

// Pass 0: the twiddle table and the ladder, the permutation and the stages inside its rows.
void FftPasses::Permute() {
  const int32_t middles = int32_t{1} << (stages_ - 2 * tileBits_);
  if (threads_ < 2) {
    if (fillTable_) FillTwiddleTable(table_, fftLength_);
    if (!ladderGiven_) BuildLadder();
    kernels_->PermuteTiles(data_, stages_, tileBits_, fusedStages_, 0, middles, work_[0],
                           twiddles_);
    return;
  }
  // The table is a chain of products, one after the other, that the permutation does not need:
  // the helper builds it (unless it came filled), then joins in; both take the tiles in chunks,
  // as they come.
  std::atomic<int32_t> next{0};
  const int32_t chunk = middles / 64 > 0 ? middles / 64 : 1;
  const auto permute = [&](int32_t share) {
    for (int32_t first = next.fetch_add(chunk); first < middles; first = next.fetch_add(chunk)) {
      kernels_->PermuteTiles(data_, stages_, tileBits_, fusedStages_, first,
                             Smaller(first + chunk, middles), work_[share], twiddles_);
    }
  };
  std::thread helper;
  try {
    helper = StartThread([&] {
      if (fillTable_) FillTwiddleTable(table_, fftLength_);
      permute(1);
    });
  } catch (const std::system_error&) {
    if (fillTable_) FillTwiddleTable(table_, fftLength_);
  }
  permute(0);
  if (helper.joinable()) helper.join();
  if (!ladderGiven_) BuildLadder();
}

void FftPasses::Run(int32_t index) {
  if (index == 0) {
    Permute();
    return;
  }
  if (index == 1) {
    RunBlocks();
    return;
  }
  RunColumns(passes_[index]);
}

#include "analysis/fft_passes.h"

#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

#include "platform/memory.h"

namespace {

// The permutation moves tiles of 2^5 x 2^5 elements (8 KB, two of them fit the first-level
// cache). The second pass works on blocks of 2^16 elements (512 KB, half the second-level cache),
// stage by stage inside sub-blocks of 2^11 (16 KB, half the first-level cache), then on columns.
// Above the block, at most 6 stages share one pass over memory, on groups of columns copied to a
// buffer of about 2^11 elements, each row of a group at least one 64-byte cache line.
constexpr int32_t kTileBits = 5;
constexpr int32_t kBlockBits = 16;
constexpr int32_t kSubBlockBits = 11;
constexpr int32_t kTopStages = 6;
constexpr int32_t kColumnElements = 2048;
constexpr int32_t kMinColumnWidth = 8;
constexpr int32_t kFewestStages = 4;
// From this length on (16 MB) the passes that sweep the whole array write their results past the
// caches: they would only push out what is still to be read.
constexpr int32_t kStreamingLength = int32_t{1} << 21;

int32_t Log2(int32_t powerOfTwo) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < powerOfTwo) ++bits;
  return bits;
}

// Columns per group in a column pass of `stageCount` stages whose rows are `rowLength` long.
int32_t ColumnWidth(int32_t rowLength, int32_t stageCount) {
  int32_t width = kColumnElements >> stageCount;
  if (width < kMinColumnWidth) width = kMinColumnWidth;
  return width < rowLength ? width : rowLength;
}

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
                     const FftKernels* kernels) {
  data_ = data;
  table_ = table;
  fftLength_ = fftLength;
  stages_ = Log2(fftLength);
  threads_ = threads >= 2 && fftLength >= kThreadedLength ? 2 : 1;
  streaming_ = fftLength >= kStreamingLength;
  kernels_ = kernels != nullptr ? kernels : &BestFftKernels();
  passCount_ = 0;
  block_ = nullptr;
  if (stages_ < kFewestStages) return false;

  tileBits_ = stages_ / 2 < kTileBits ? stages_ / 2 : kTileBits;
  blockBits_ = stages_ < kBlockBits ? stages_ : kBlockBits;
  subBlockBits_ = blockBits_ < kSubBlockBits ? blockBits_ : kSubBlockBits;
  passes_[passCount_++] = FftPass{0, 0};
  passes_[passCount_++] = FftPass{1, blockBits_ - 1};
  // The stages above the block in as few passes of at most kTopStages as there must be, of
  // nearly equal size.
  const int32_t above = stages_ - blockBits_;
  const int32_t topPasses = (above + kTopStages - 1) / kTopStages;
  int32_t topStages = 0;
  for (int32_t pass = 0, first = blockBits_; pass < topPasses; ++pass) {
    const int32_t count = (stages_ - first) / (topPasses - pass);
    passes_[passCount_++] = FftPass{first, first + count - 1};
    first += count;
    if (count > topStages) topStages = count;
  }

  // The ladder holds the factors of the stages inside the block side by side; the last two
  // stages of the whole transform read the table itself, where theirs lie at most 2 apart.
  int32_t ladderStages = stages_ - 2;
  if (ladderStages > blockBits_) ladderStages = blockBits_;
  if (ladderStages < subBlockBits_) ladderStages = subBlockBits_;
  const int64_t ladderElements = int64_t{1} << ladderStages;
  const int32_t side = int32_t{1} << tileBits_;
  int64_t workElements = 3 * int64_t{side} * side;
  if (workElements < kColumnElements) workElements = kColumnElements;
  if ((int64_t{kMinColumnWidth} << topStages) > workElements) {
    workElements = int64_t{kMinColumnWidth} << topStages;
  }
  blockBytes_ = (ladderElements + threads_ * workElements) * int64_t{sizeof(Complex)};
  block_ = AllocateBlock(blockBytes_);
  if (block_ == nullptr) return false;
  ladder_ = static_cast<Complex*>(block_);
  work_[0] = ladder_ + ladderElements;
  work_[1] = threads_ == 2 ? work_[0] + workElements : nullptr;
  twiddles_ = FftTwiddles{ladder_, ladderStages, table_, stages_};
  return true;
}

void FftPasses::Done() {
  if (block_ != nullptr) ReleaseBlock(block_, blockBytes_);
  block_ = nullptr;
}

template <typename Part>
void FftPasses::Split(Part part) {
  if (threads_ < 2) {
    part(0, 1);
    return;
  }
  std::thread helper;
  try {
    helper = std::thread(part, 1, 2);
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
          kernels_->BlockStages(first + (static_cast<int64_t>(sub) << subBlockBits_),
                                subBlockBits_, twiddles_);
        }
        if (upperStages > 0) {
          kernels_->ColumnStages(first, subBlockBits_, upperStages, 0, columns, width,
                                 work_[share], twiddles_, false);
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
                            twiddles_);
    }
  });
  if (upperStages > 0) {
    const int32_t groups = columns / width;
    Split([&](int32_t share, int32_t shares) {
      kernels_->ColumnStages(data_, subBlockBits_, upperStages, groups * share / shares * width,
                             groups * (share + 1) / shares * width, width, work_[share],
                             twiddles_, false);
    });
  }
}

// Above the block: the array falls into regions of 2^(last stage + 1) elements, each a set of
// columns; the threads share the (region, column group) pairs.
void FftPasses::RunColumns(FftPass pass) {
  const int32_t stageCount = pass.LastStage - pass.FirstStage + 1;
  const int32_t columns = int32_t{1} << pass.FirstStage;
  const int32_t width = ColumnWidth(columns, stageCount);
  const int32_t groups = columns / width;
  const int32_t regionBits = pass.LastStage + 1;
  const int32_t units = (int32_t{1} << (stages_ - regionBits)) * groups;
  Split([&](int32_t share, int32_t shares) {
    const int32_t end = static_cast<int32_t>(int64_t{units} * (share + 1) / shares);
    for (int32_t unit = static_cast<int32_t>(int64_t{units} * share / shares); unit < end;) {
      const int32_t region = unit / groups;
      const int32_t group = unit % groups;
      const int32_t last = end - region * groups < groups ? end - region * groups : groups;
      kernels_->ColumnStages(data_ + (static_cast<int64_t>(region) << regionBits),
                             pass.FirstStage, stageCount, group * width, last * width, width,
                             work_[share], twiddles_, streaming_);
      unit = region * groups + last;
    }
  });
}

void FftPasses::Run(int32_t index) {
  if (index == 0) {
    // The table is a chain of products, one after the other; the permutation needs none of it.
    std::thread helper;
    if (threads_ == 2) {
      try {
        helper = std::thread(FillTwiddleTable, table_, fftLength_);
      } catch (const std::system_error&) {
      }
    }
    if (!helper.joinable()) FillTwiddleTable(table_, fftLength_);
    kernels_->PermuteTiles(data_, stages_, tileBits_, 0, 1, work_[0], streaming_);
    if (helper.joinable()) helper.join();
    return;
  }
  if (index == 1) {
    BuildLadder();
    RunBlocks();
    return;
  }
  RunColumns(passes_[index]);
}

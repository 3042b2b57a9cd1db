#include "analysis/fft_passes.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <system_error>
#include <thread>

#include "platform/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The permutation moves tiles of 2^6 x 2^6 elements (32 KB); the second pass works on blocks of
// 2^16 elements (512 KB, half the second-level cache), stage by stage inside sub-blocks of 2^11
// (16 KB, half the first-level cache); above the block, at most 6 stages share one pass over
// memory, on groups of columns copied to a buffer of about 2^11 elements.
constexpr int32_t kTileBits = 6;
constexpr int32_t kBlockBits = 16;
constexpr int32_t kSubBlockBits = 11;
constexpr int32_t kTopStages = 6;
constexpr int32_t kColumnElements = 2048;
constexpr int32_t kMinColumnWidth = 8;  // one 64-byte cache line per row
constexpr int32_t kFewestStages = 4;

int32_t Log2(int32_t powerOfTwo) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < powerOfTwo) ++bits;
  return bits;
}

int32_t ReverseBits(int32_t value, int32_t bits) {
  int32_t reversed = 0;
  for (int32_t b = 0; b < bits; ++b) reversed |= ((value >> b) & 1) << (bits - 1 - b);
  return reversed;
}

// Columns per group in a column pass of `stageCount` stages whose rows are `rowLength` apart.
int32_t ColumnWidth(int32_t rowLength, int32_t stageCount) {
  int32_t width = kColumnElements >> stageCount;
  if (width < kMinColumnWidth) width = kMinColumnWidth;
  return width < rowLength ? width : rowLength;
}

// The butterfly of every stage: p = W * b, a' = a + p, b' = a - p, each product and sum rounded to
// a 32-bit float on its own; a vector holds kLanes complex values side by side, and every lane
// rounds exactly as the scalar operation does (no fused multiply-add anywhere).
#if defined(__SSE2__)

constexpr int32_t kLanes = 2;
using Vec = __m128;

// Twiddle factors of kLanes butterflies: the real parts and the imaginary parts, each repeated
// for Re and Im of its lane.
struct Twiddles {
  Vec Re;
  Vec Im;
};

inline Vec Load(const Complex* p) { return _mm_loadu_ps(&p->Re); }
inline void Store(Complex* p, Vec v) { _mm_storeu_ps(&p->Re, v); }

inline Twiddles LoadTwiddles(const Complex* t, int32_t stride) {
  Vec pair;
  if (stride == 1) {
    pair = Load(t);
  } else {
    double low;
    double high;
    std::memcpy(&low, t, sizeof low);
    std::memcpy(&high, t + stride, sizeof high);
    pair = _mm_castpd_ps(_mm_set_pd(high, low));
  }
  return {_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 2, 0, 0)),
          _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(3, 3, 1, 1))};
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  // (Re, Im) of b swapped to (Im, Re); the sign flip of the real lanes makes the sum a difference
  // there: x + (-y) is x - y to the bit.
  const Vec negateRe = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  const Vec swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  const Vec product =
      _mm_add_ps(_mm_mul_ps(w.Re, b), _mm_xor_ps(_mm_mul_ps(w.Im, swapped), negateRe));
  const Vec top = a;
  a = _mm_add_ps(top, product);
  b = _mm_sub_ps(top, product);
}

// Stage 0 over `count` elements: neighbours pair up, W = T[0] = (1, 0), multiplied all the same.
void FirstStage(Complex* p, int32_t count) {
  const Twiddles one{_mm_set1_ps(1.0f), _mm_set1_ps(0.0f)};
  for (int32_t i = 0; i < count; i += 2) {
    const Vec both = Load(p + i);
    Vec a = _mm_shuffle_ps(both, both, _MM_SHUFFLE(1, 0, 1, 0));
    Vec b = _mm_shuffle_ps(both, both, _MM_SHUFFLE(3, 2, 3, 2));
    Butterfly(a, b, one);
    Store(p + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0)));
  }
}

#else

constexpr int32_t kLanes = 1;
using Vec = Complex;
using Twiddles = Complex;

inline Vec Load(const Complex* p) { return *p; }
inline void Store(Complex* p, Vec v) { *p = v; }
inline Twiddles LoadTwiddles(const Complex* t, int32_t) { return *t; }

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const float pRe = w.Re * b.Re - w.Im * b.Im;
  const float pIm = w.Im * b.Re + w.Re * b.Im;
  const Complex top = a;
  a = Complex{top.Re + pRe, top.Im + pIm};
  b = Complex{top.Re - pRe, top.Im - pIm};
}

void FirstStage(Complex* p, int32_t count) {
  const Twiddles one{1.0f, 0.0f};
  for (int32_t i = 0; i < count; i += 2) Butterfly(p[i], p[i + 1], one);
}

#endif

// One stage with span L on `count` contiguous elements; twiddles[m] is the factor of m < L.
void RadixTwoStage(Complex* p, int32_t count, int32_t span, const Complex* twiddles) {
  for (int32_t group = 0; group < count; group += 2 * span) {
    Complex* x = p + group;
    for (int32_t m = 0; m < span; m += kLanes) {
      const Twiddles w = LoadTwiddles(twiddles + m, 1);
      Vec a = Load(x + m);
      Vec b = Load(x + m + span);
      Butterfly(a, b, w);
      Store(x + m, a);
      Store(x + m + span, b);
    }
  }
}

// The stages with spans L and 2L on `count` contiguous elements, both in registers: first the two
// butterflies of the lower stage, then the two of the upper one that take their results.
void RadixFourStages(Complex* p, int32_t count, int32_t span, const Complex* lower,
                     const Complex* upper) {
  for (int32_t group = 0; group < count; group += 4 * span) {
    Complex* x = p + group;
    for (int32_t m = 0; m < span; m += kLanes) {
      const Twiddles w1 = LoadTwiddles(lower + m, 1);
      const Twiddles w2 = LoadTwiddles(upper + m, 1);
      const Twiddles w3 = LoadTwiddles(upper + m + span, 1);
      Vec x0 = Load(x + m);
      Vec x1 = Load(x + m + span);
      Vec x2 = Load(x + m + 2 * span);
      Vec x3 = Load(x + m + 3 * span);
      Butterfly(x0, x1, w1);
      Butterfly(x2, x3, w1);
      Butterfly(x0, x2, w2);
      Butterfly(x1, x3, w3);
      Store(x + m, x0);
      Store(x + m + span, x1);
      Store(x + m + 2 * span, x2);
      Store(x + m + 3 * span, x3);
    }
  }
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

bool FftPasses::Init(Complex* data, Complex* table, int32_t fftLength, int32_t threads) {
  data_ = data;
  table_ = table;
  fftLength_ = fftLength;
  stages_ = Log2(fftLength);
  threads_ = threads >= 2 ? 2 : 1;
  passCount_ = 0;
  block_ = nullptr;
  if (stages_ < kFewestStages) return false;

  tileBits_ = stages_ / 2 < kTileBits ? stages_ / 2 : kTileBits;
  blockBits_ = stages_ < kBlockBits ? stages_ : kBlockBits;
  subBlockBits_ = blockBits_ < kSubBlockBits ? blockBits_ : kSubBlockBits;
  passes_[passCount_++] = FftPass{0, 0};
  passes_[passCount_++] = FftPass{1, blockBits_ - 1};
  // The stages above the block, in as few passes of at most kTopStages as there must be, of
  // nearly equal size.
  const int32_t above = stages_ - blockBits_;
  const int32_t topPasses = (above + kTopStages - 1) / kTopStages;
  int32_t first = blockBits_;
  for (int32_t pass = 0; pass < topPasses; ++pass) {
    const int32_t count = (above - (first - blockBits_)) / (topPasses - pass);
    passes_[passCount_++] = FftPass{first, first + count - 1};
    first += count;
  }
  topStages_ = topPasses > 0 ? (above + topPasses - 1) / topPasses : 0;

  const int64_t ladderElements = int64_t{1} << blockBits_;
  const int32_t side = int32_t{1} << tileBits_;
  int64_t workElements = 2 * int64_t{side} * side + side;
  if (workElements < kColumnElements) workElements = kColumnElements;
  if (topStages_ > 0 && (int64_t{kMinColumnWidth} << topStages_) > workElements) {
    workElements = int64_t{kMinColumnWidth} << topStages_;
  }
  blockBytes_ = (ladderElements + threads_ * workElements) * int64_t{sizeof(Complex)};
  block_ = AllocateBlock(blockBytes_);
  if (block_ == nullptr) return false;
  ladder_ = static_cast<Complex*>(block_);
  work_[0] = ladder_ + ladderElements;
  work_[1] = threads_ == 2 ? work_[0] + workElements : nullptr;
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
  for (int32_t s = 0; s < blockBits_; ++s) {
    const int32_t span = int32_t{1} << s;
    const int32_t shift = stages_ - 1 - s;
    for (int32_t m = 0; m < span; ++m) ladder_[span + m] = table_[m << shift];
  }
}

// Element [hi | b | lo] (k, M - 2k and k bits) belongs at [rev lo | rev b | rev hi]. The tiles of
// b and of rev b hold each other's elements: both are read whole, then written back permuted,
// each row of 2^k contiguous elements given its first stage on the way.
void FftPasses::PermuteTiles(int32_t first, int32_t step, Complex* work) {
  const int32_t k = tileBits_;
  const int32_t side = int32_t{1} << k;
  const int32_t middleBits = stages_ - 2 * k;
  const int32_t middleCount = int32_t{1} << middleBits;
  int32_t reversedLow[int32_t{1} << kTileBits];
  for (int32_t i = 0; i < side; ++i) reversedLow[i] = ReverseBits(i, k);
  Complex* tiles[2] = {work, work + side * side};
  Complex* row = work + 2 * side * side;
  const int32_t rowShift = stages_ - k;

  for (int32_t b = first; b < middleCount; b += step) {
    const int32_t middles[2] = {b, ReverseBits(b, middleBits)};
    if (middles[1] < b) continue;  // done with its partner
    const int32_t tileCount = middles[1] == b ? 1 : 2;
    for (int32_t t = 0; t < tileCount; ++t) {
      for (int32_t hi = 0; hi < side; ++hi) {
        std::memcpy(tiles[t] + hi * side, data_ + (hi << rowShift) + (middles[t] << k),
                    sizeof(Complex) * side);
      }
    }
    for (int32_t t = 0; t < tileCount; ++t) {
      // Tile `middles[t]` receives the elements of the other one (itself when they coincide).
      const Complex* source = tiles[tileCount - 1 - t];
      for (int32_t hi = 0; hi < side; ++hi) {
        const Complex* column = source + reversedLow[hi];
        for (int32_t lo = 0; lo < side; ++lo) row[lo] = column[reversedLow[lo] * side];
        FirstStage(row, side);
        std::memcpy(data_ + (hi << rowShift) + (middles[t] << k), row, sizeof(Complex) * side);
      }
    }
  }
}

// Stages 1 to subBlockBits-1 inside each sub-block, two at a time in registers.
void FftPasses::SubBlockStages(int32_t firstSub, int32_t endSub) {
  const int32_t count = int32_t{1} << subBlockBits_;
  for (int32_t sub = firstSub; sub < endSub; ++sub) {
    Complex* p = data_ + static_cast<int64_t>(sub) * count;
    for (int32_t s = 1; s < subBlockBits_; s += 2) {
      const int32_t span = int32_t{1} << s;
      if (s + 1 < subBlockBits_) {
        RadixFourStages(p, count, span, ladder_ + span, ladder_ + 2 * span);
      } else {
        RadixTwoStage(p, count, span, ladder_ + span);
      }
    }
  }
}

// Stages firstStage to firstStage + stageCount - 1 of the 2^(firstStage + stageCount) elements at
// `region`: seen as rows of 2^firstStage elements, every butterfly of these stages pairs two rows
// in the same column. Groups of columns are copied to `work`, transformed there and copied back.
void FftPasses::ColumnStages(Complex* region, int32_t firstStage, int32_t stageCount,
                             int32_t firstColumn, int32_t endColumn, Complex* work) {
  const int32_t rows = int32_t{1} << stageCount;
  const int32_t rowLength = int32_t{1} << firstStage;
  const int32_t width = ColumnWidth(rowLength, stageCount);
  for (int32_t column = firstColumn; column < endColumn; column += width) {
    for (int32_t j = 0; j < rows; ++j) {
      std::memcpy(work + j * width, region + static_cast<int64_t>(j) * rowLength + column,
                  sizeof(Complex) * width);
    }
    // The factor of stage s for row j, column c: T[m * N / 2^(s+1)] with m = (j mod 2^t) * 2^s0 +
    // c, from the ladder below the block and from the table above it.
    const auto factors = [&](int32_t stage, int32_t rowInGroup, int32_t& stride) {
      const int32_t m = rowInGroup * rowLength + column;
      if (stage < blockBits_) {
        stride = 1;
        return ladder_ + (int32_t{1} << stage) + m;
      }
      const int32_t shift = stages_ - 1 - stage;
      stride = int32_t{1} << shift;
      return table_ + (static_cast<int64_t>(m) << shift);
    };
    for (int32_t t = 0; t < stageCount; t += 2) {
      const int32_t stage = firstStage + t;
      const int32_t half = int32_t{1} << t;
      if (t + 1 < stageCount) {
        for (int32_t jl = 0; jl < half; ++jl) {
          int32_t stride1;
          int32_t stride2;
          int32_t stride3;
          const Complex* t1 = factors(stage, jl, stride1);
          const Complex* t2 = factors(stage + 1, jl, stride2);
          const Complex* t3 = factors(stage + 1, jl + half, stride3);
          for (int32_t q = 0; q < width; q += kLanes) {
            const Twiddles w1 = LoadTwiddles(t1 + static_cast<int64_t>(q) * stride1, stride1);
            const Twiddles w2 = LoadTwiddles(t2 + static_cast<int64_t>(q) * stride2, stride2);
            const Twiddles w3 = LoadTwiddles(t3 + static_cast<int64_t>(q) * stride3, stride3);
            for (int32_t jg = 0; jg < rows; jg += 4 * half) {
              Complex* x = work + (jg + jl) * width + q;
              const int32_t gap = half * width;
              Vec x0 = Load(x);
              Vec x1 = Load(x + gap);
              Vec x2 = Load(x + 2 * gap);
              Vec x3 = Load(x + 3 * gap);
              Butterfly(x0, x1, w1);
              Butterfly(x2, x3, w1);
              Butterfly(x0, x2, w2);
              Butterfly(x1, x3, w3);
              Store(x, x0);
              Store(x + gap, x1);
              Store(x + 2 * gap, x2);
              Store(x + 3 * gap, x3);
            }
          }
        }
      } else {
        for (int32_t jl = 0; jl < half; ++jl) {
          int32_t stride1;
          const Complex* t1 = factors(stage, jl, stride1);
          for (int32_t q = 0; q < width; q += kLanes) {
            const Twiddles w1 = LoadTwiddles(t1 + static_cast<int64_t>(q) * stride1, stride1);
            for (int32_t jg = 0; jg < rows; jg += 2 * half) {
              Complex* x = work + (jg + jl) * width + q;
              Vec a = Load(x);
              Vec b = Load(x + half * width);
              Butterfly(a, b, w1);
              Store(x, a);
              Store(x + half * width, b);
            }
          }
        }
      }
    }
    for (int32_t j = 0; j < rows; ++j) {
      std::memcpy(region + static_cast<int64_t>(j) * rowLength + column, work + j * width,
                  sizeof(Complex) * width);
    }
  }
}

void FftPasses::BlockStages(int32_t firstBlock, int32_t endBlock, Complex* work) {
  const int32_t subPerBlock = int32_t{1} << (blockBits_ - subBlockBits_);
  for (int32_t block = firstBlock; block < endBlock; ++block) {
    SubBlockStages(block * subPerBlock, (block + 1) * subPerBlock);
    if (blockBits_ > subBlockBits_) {
      ColumnStages(data_ + (static_cast<int64_t>(block) << blockBits_), subBlockBits_,
                   blockBits_ - subBlockBits_, 0, int32_t{1} << subBlockBits_, work);
    }
  }
}

void FftPasses::Run(int32_t index) {
  const FftPass pass = passes_[index];
  if (index == 0) {
    // The table is a chain of products, one after the other; the permutation needs none of it.
    if (threads_ == 2) {
      std::thread helper;
      bool started = true;
      try {
        helper = std::thread(FillTwiddleTable, table_, fftLength_);
      } catch (const std::system_error&) {
        started = false;
        FillTwiddleTable(table_, fftLength_);
      }
      PermuteTiles(0, 1, work_[0]);
      if (started) helper.join();
    } else {
      FillTwiddleTable(table_, fftLength_);
      PermuteTiles(0, 1, work_[0]);
    }
    return;
  }
  if (index == 1) {
    BuildLadder();
    const int32_t blocks = int32_t{1} << (stages_ - blockBits_);
    if (blocks >= threads_) {
      Split([&](int32_t share, int32_t shares) {
        BlockStages(blocks * share / shares, blocks * (share + 1) / shares, work_[share]);
      });
      return;
    }
    // One block for two threads: each takes half of it at both levels.
    const int32_t subs = int32_t{1} << (blockBits_ - subBlockBits_);
    Split([&](int32_t share, int32_t shares) {
      SubBlockStages(subs * share / shares, subs * (share + 1) / shares);
    });
    if (blockBits_ > subBlockBits_) {
      const int32_t columns = int32_t{1} << subBlockBits_;
      const int32_t width = ColumnWidth(columns, blockBits_ - subBlockBits_);
      const int32_t groups = columns / width;
      Split([&](int32_t share, int32_t shares) {
        ColumnStages(data_, subBlockBits_, blockBits_ - subBlockBits_,
                     groups * share / shares * width, groups * (share + 1) / shares * width,
                     work_[share]);
      });
    }
    return;
  }
  // Above the block: the array falls into regions of 2^(last stage + 1) elements, each a set of
  // columns; the threads share the (region, column group) pairs.
  const int32_t stageCount = pass.LastStage - pass.FirstStage + 1;
  const int32_t columns = int32_t{1} << pass.FirstStage;
  const int32_t width = ColumnWidth(columns, stageCount);
  const int32_t groups = columns / width;
  const int32_t regionBits = pass.LastStage + 1;
  const int32_t units = (int32_t{1} << (stages_ - regionBits)) * groups;
  Split([&](int32_t share, int32_t shares) {
    const int32_t first = static_cast<int32_t>(int64_t{units} * share / shares);
    const int32_t end = static_cast<int32_t>(int64_t{units} * (share + 1) / shares);
    for (int32_t unit = first; unit < end;) {
      const int32_t region = unit / groups;
      const int32_t group = unit % groups;
      const int32_t last = end - region * groups < groups ? end - region * groups : groups;
      ColumnStages(data_ + (static_cast<int64_t>(region) << regionBits), pass.FirstStage,
                   stageCount, group * width, last * width, work_[share]);
      unit = region * groups + last;
    }
  });
}

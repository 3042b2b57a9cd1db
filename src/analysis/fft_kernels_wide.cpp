// The kernels on 256-bit vectors, for processors with AVX: compiled for it here alone and chosen
// only when the processor reports it. Products and sums round as the scalar ones do (no fused
// multiply-add is enabled).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/fft_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

namespace {

constexpr int32_t kLanes = 4;
constexpr int32_t kMostStages = 3;
using Vec = __m256;

struct Twiddles {
  Vec Re;
  Vec Im;
};

inline Vec Load(const Complex* p) { return _mm256_loadu_ps(&p->Re); }
inline void Store(Complex* p, Vec v) { _mm256_storeu_ps(&p->Re, v); }

inline __m128 LoadTwo(const Complex* first, const Complex* second) {
  double low;
  double high;
  std::memcpy(&low, first, sizeof low);
  std::memcpy(&high, second, sizeof high);
  return _mm_castpd_ps(_mm_set_pd(high, low));
}

inline Vec LoadSpread(const Complex* p, int64_t stride) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(LoadTwo(p, p + stride)),
                              LoadTwo(p + 2 * stride, p + 3 * stride), 1);
}

// The sign bit of the real lanes.
inline Vec RealSigns() { return _mm256_castsi256_ps(_mm256_set1_epi64x(0x80000000)); }

// Every other complex value of a and b.
inline Vec Evens(Vec a, Vec b) {
  const __m256d low = _mm256_castps_pd(_mm256_permute2f128_ps(a, b, 0x20));
  const __m256d high = _mm256_castps_pd(_mm256_permute2f128_ps(a, b, 0x31));
  return _mm256_castpd_ps(_mm256_unpacklo_pd(low, high));
}

inline Twiddles LoadTwiddles(const Complex* t, int32_t stride) {
  const Vec four = stride == 1   ? Load(t)
                   : stride == 2 ? Evens(Load(t), Load(t + 4))
                                 : LoadSpread(t, stride);
  return {_mm256_permute_ps(four, _MM_SHUFFLE(2, 2, 0, 0)),
          _mm256_xor_ps(_mm256_permute_ps(four, _MM_SHUFFLE(3, 3, 1, 1)), RealSigns())};
}

inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return {Load(re), Load(im)}; }

inline Twiddles Broadcast(Complex w) {
  return {_mm256_set1_ps(w.Re), _mm256_xor_ps(_mm256_set1_ps(w.Im), RealSigns())};
}

// In the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and x + (-y) is x - y.
inline Vec Product(Vec b, const Twiddles& w) {
  const Vec swapped = _mm256_permute_ps(b, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_add_ps(_mm256_mul_ps(w.Re, b), _mm256_mul_ps(w.Im, swapped));
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Vec product = Product(b, w);
  const Vec top = a;
  a = _mm256_add_ps(top, product);
  b = _mm256_sub_ps(top, product);
}

// Stage 1 (span 2) is narrower than a vector: it and stage 2 run on 128-bit halves.
struct HalfTwiddles {
  __m128 Re;
  __m128 Im;
};

inline HalfTwiddles LoadHalfTwiddles(const Complex* t) {
  const __m128 pair = _mm_loadu_ps(&t->Re);
  return {_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 2, 0, 0)),
          _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(3, 3, 1, 1))};
}

inline void HalfButterfly(__m128& a, __m128& b, const HalfTwiddles& w) {
  const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 product = _mm_addsub_ps(_mm_mul_ps(w.Re, b), _mm_mul_ps(w.Im, swapped));
  const __m128 top = a;
  a = _mm_add_ps(top, product);
  b = _mm_sub_ps(top, product);
}

inline void TransposeSquare(Vec* rows) {
  const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(rows[0]), _mm256_castps_pd(rows[1]));
  const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(rows[0]), _mm256_castps_pd(rows[1]));
  const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(rows[2]), _mm256_castps_pd(rows[3]));
  const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(rows[2]), _mm256_castps_pd(rows[3]));
  rows[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
  rows[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
  rows[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
  rows[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

inline void TransposeTwo(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const __m128d upper = _mm_castps_pd(_mm_loadu_ps(&a->Re));
  const __m128d lower = _mm_castps_pd(_mm_loadu_ps(&b->Re));
  _mm_storeu_ps(&first->Re, _mm_castpd_ps(_mm_unpacklo_pd(upper, lower)));
  _mm_storeu_ps(&second->Re, _mm_castpd_ps(_mm_unpackhi_pd(upper, lower)));
}

// Stage 2 fills a vector; stage 1 is done with stage 2 where there is one.
int32_t LowStagesEnd(int32_t bits, int32_t firstStage) {
  if (firstStage >= 2 || firstStage >= bits) return firstStage;
  return bits < 3 ? 2 : 3;
}

int32_t LowStages(Complex* block, int32_t bits, int32_t firstStage, const Complex* ladder) {
  const int32_t count = int32_t{1} << bits;
  // Stage 2 fills a vector.
  if (firstStage >= 2 || firstStage >= bits) return firstStage;
  const HalfTwiddles w1 = LoadHalfTwiddles(ladder + 2);
  if (bits < 3) {
    for (int32_t group = 0; group < count; group += 4) {
      __m128 a = _mm_loadu_ps(&block[group].Re);
      __m128 b = _mm_loadu_ps(&block[group + 2].Re);
      HalfButterfly(a, b, w1);
      _mm_storeu_ps(&block[group].Re, a);
      _mm_storeu_ps(&block[group + 2].Re, b);
    }
    return 2;
  }
  const HalfTwiddles w2 = LoadHalfTwiddles(ladder + 4);
  const HalfTwiddles w3 = LoadHalfTwiddles(ladder + 6);
  for (int32_t group = 0; group < count; group += 8) {
    Complex* x = block + group;
    __m128 x0 = _mm_loadu_ps(&x[0].Re);
    __m128 x1 = _mm_loadu_ps(&x[2].Re);
    __m128 x2 = _mm_loadu_ps(&x[4].Re);
    __m128 x3 = _mm_loadu_ps(&x[6].Re);
    HalfButterfly(x0, x1, w1);
    HalfButterfly(x2, x3, w1);
    HalfButterfly(x0, x2, w2);
    HalfButterfly(x1, x3, w3);
    _mm_storeu_ps(&x[0].Re, x0);
    _mm_storeu_ps(&x[2].Re, x1);
    _mm_storeu_ps(&x[4].Re, x2);
    _mm_storeu_ps(&x[6].Re, x3);
  }
  return 3;
}

#include "analysis/fft_kernels_body.inc"

inline Vec ReOnly(Vec v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set_epi32(0, -1, 0, -1, 0, -1, 0, -1)));
}

void Magnitudes(Complex* bins, int32_t count) {
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const Vec four = Load(bins + k);
    const __m256d first = _mm256_cvtps_pd(_mm256_castps256_ps128(four));
    const __m256d second = _mm256_cvtps_pd(_mm256_extractf128_ps(four, 1));
    const __m256d squares0 = _mm256_mul_pd(first, first);
    const __m256d squares1 = _mm256_mul_pd(second, second);
    // Per 128-bit lane: (Re^2 of 0, of 2) + (Im^2 of 0, of 2), then of 1 and 3.
    const __m256d sums = _mm256_add_pd(_mm256_unpacklo_pd(squares0, squares1),
                                       _mm256_unpackhi_pd(squares0, squares1));
    const __m128 shuffled = _mm256_cvtpd_ps(_mm256_sqrt_pd(sums));
    const __m128 magnitudes = _mm_shuffle_ps(shuffled, shuffled, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128 zero = _mm_setzero_ps();
    Store(bins + k, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(magnitudes, zero)),
                                         _mm_unpackhi_ps(magnitudes, zero), 1));
  }
  MagnitudesOneByOne(bins + k, count - k);
}

// A NaN never wins: max(v, best) answers best when either is one.
float LargestRe(const Complex* bins, int32_t count) {
  Vec best = _mm256_setzero_ps();
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) best = _mm256_max_ps(ReOnly(Load(bins + k)), best);
  __m128 half = _mm_max_ps(_mm256_extractf128_ps(best, 1), _mm256_castps256_ps128(best));
  half = _mm_max_ps(_mm_movehl_ps(half, half), half);
  return LargestReOneByOne(bins + k, count - k, _mm_cvtss_f32(half));
}

void DivideRe(Complex* bins, int32_t count, float divisor) {
  const Vec divisors = _mm256_set1_ps(divisor);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const Vec four = Load(bins + k);
    Store(bins + k, _mm256_blend_ps(four, _mm256_div_ps(four, divisors), 0x55));
  }
  DivideReOneByOne(bins + k, count - k, divisor);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const FftKernels* WideFftKernels() { return __builtin_cpu_supports("avx") ? &kKernels : nullptr; }

#else

const FftKernels* WideFftKernels() { return nullptr; }

#endif

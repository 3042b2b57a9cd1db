// The kernels on 256-bit vectors, for processors with AVX: compiled for it here alone and chosen
// only when the processor reports it. Products and sums round as the scalar ones do (no fused
// multiply-add is enabled).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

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

// The precise estimate's loops on 256-bit vectors of four doubles: two complex values, or one
// value of four bins or samples side by side.

// Factors m and m + 1 of a table read `stride` values apart.
inline __m256d LoadPreciseFactors(const double* t, int64_t stride) {
  if (stride == 1) return _mm256_loadu_pd(t);
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t)), _mm_loadu_pd(t + 2 * stride),
                              1);
}

// Two factors as the products take them: their Re in both lanes of each, and (-Im, Im).
struct PairedFactors {
  __m256d Re;
  __m256d Im;
};

inline PairedFactors Paired(__m256d w) {
  const __m256d negRe = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
  return {_mm256_unpacklo_pd(w, w), _mm256_xor_pd(_mm256_unpackhi_pd(w, w), negRe)};
}

// W * b of two complex values: in the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and
// x + (-y) is x - y.
inline __m256d TimesPaired(const PairedFactors& w, __m256d b) {
  const __m256d swapped = _mm256_shuffle_pd(b, b, 0b0101);
  return _mm256_add_pd(_mm256_mul_pd(w.Re, b), _mm256_mul_pd(w.Im, swapped));
}

// The two stages on butterflies m and m + 1 of the block whose first values lie at d0.
inline void TwoStagesAt(double* d0, int32_t span, int32_t m, const PairedFactors& w1,
                        const PairedFactors& w2) {
  const __m256d negIm = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
  double* d1 = d0 + 2 * span;
  double* d2 = d1 + 2 * span;
  double* d3 = d2 + 2 * span;
  const __m256d x0 = _mm256_loadu_pd(d0 + 2 * m);
  const __m256d x2 = _mm256_loadu_pd(d2 + 2 * m);
  const __m256d p1 = TimesPaired(w1, _mm256_loadu_pd(d1 + 2 * m));
  const __m256d p3 = TimesPaired(w1, _mm256_loadu_pd(d3 + 2 * m));
  const __m256d b0 = _mm256_add_pd(x0, p1);
  const __m256d b1 = _mm256_sub_pd(x0, p1);
  const __m256d b2 = _mm256_add_pd(x2, p3);
  const __m256d b3 = _mm256_sub_pd(x2, p3);
  const __m256d q2 = TimesPaired(w2, b2);
  const __m256d q3 = TimesPaired(w2, b3);
  _mm256_storeu_pd(d0 + 2 * m, _mm256_add_pd(b0, q2));
  _mm256_storeu_pd(d2 + 2 * m, _mm256_sub_pd(b0, q2));
  // -i * q3 = (q3.Im, -q3.Re)
  const __m256d rotated = _mm256_xor_pd(_mm256_shuffle_pd(q3, q3, 0b0101), negIm);
  _mm256_storeu_pd(d1 + 2 * m, _mm256_add_pd(b1, rotated));
  _mm256_storeu_pd(d3 + 2 * m, _mm256_sub_pd(b1, rotated));
}

void PreciseTwoStages(double* a, int32_t length, int32_t span, const double* t,
                      int32_t fftLength) {
  const int64_t stride1 = fftLength / (2 * span);
  const int64_t stride2 = fftLength / (4 * span);
  // The span is even: two butterflies of each stage at a time. Where several blocks take the same
  // factors, they are laid out as the products take them once for all blocks (at most kLaidOut,
  // 64 KB).
  constexpr int32_t kLaidOut = 1024;
  if (length >= 8 * span && span <= kLaidOut) {
    PairedFactors laid[kLaidOut];
    for (int32_t m = 0; m < span; m += 2) {
      laid[m] = Paired(LoadPreciseFactors(t + 2 * m * stride1, stride1));
      laid[m + 1] = Paired(LoadPreciseFactors(t + 2 * m * stride2, stride2));
    }
    for (int32_t block = 0; block < length; block += 4 * span) {
      double* d0 = a + 2 * int64_t{block};
      for (int32_t m = 0; m < span; m += 2) TwoStagesAt(d0, span, m, laid[m], laid[m + 1]);
    }
    return;
  }
  for (int32_t block = 0; block < length; block += 4 * span) {
    double* d0 = a + 2 * int64_t{block};
    for (int32_t m = 0; m < span; m += 2) {
      TwoStagesAt(d0, span, m, Paired(LoadPreciseFactors(t + 2 * m * stride1, stride1)),
                  Paired(LoadPreciseFactors(t + 2 * m * stride2, stride2)));
    }
  }
}

// The Re and Im of complex values k to k + 3 at p, each as four lanes in order.
inline void LoadSplit(const double* p, __m256d& re, __m256d& im) {
  const __m256d a = _mm256_loadu_pd(p);
  const __m256d b = _mm256_loadu_pd(p + 4);
  const __m256d low = _mm256_permute2f128_pd(a, b, 0x20);
  const __m256d high = _mm256_permute2f128_pd(a, b, 0x31);
  re = _mm256_unpacklo_pd(low, high);
  im = _mm256_unpackhi_pd(low, high);
}

// The same of complex values k, k - 1, k - 2, k - 3 (p points at k - 3).
inline void LoadSplitReversed(const double* p, __m256d& re, __m256d& im) {
  const __m256d a = _mm256_loadu_pd(p);      // k-3, k-2
  const __m256d b = _mm256_loadu_pd(p + 4);  // k-1, k
  const __m256d upper = _mm256_permute2f128_pd(b, a, 0x31);  // k, k-2
  const __m256d lower = _mm256_permute2f128_pd(b, a, 0x20);  // k-1, k-3
  re = _mm256_unpacklo_pd(upper, lower);
  im = _mm256_unpackhi_pd(upper, lower);
}

void PrecisePower(const double* z, const double* t, int32_t half, double* power) {
  const __m256d halves = _mm256_set1_pd(0.5);
  const __m256d negHalves = _mm256_set1_pd(-0.5);
  const __m256d sign = _mm256_set1_pd(-0.0);
  int32_t k = 1;
  for (; k + 4 <= half; k += 4) {
    __m256d zkRe, zkIm, zcRe, zcIm, tRe, tIm;
    LoadSplit(z + 2 * k, zkRe, zkIm);
    LoadSplitReversed(z + 2 * (half - k - 3), zcRe, zcIm);
    zcIm = _mm256_xor_pd(zcIm, sign);
    LoadSplit(t + 2 * k, tRe, tIm);
    const __m256d evenRe = _mm256_mul_pd(halves, _mm256_add_pd(zkRe, zcRe));
    const __m256d evenIm = _mm256_mul_pd(halves, _mm256_add_pd(zkIm, zcIm));
    const __m256d oddRe = _mm256_mul_pd(halves, _mm256_sub_pd(zkIm, zcIm));
    const __m256d oddIm = _mm256_mul_pd(negHalves, _mm256_sub_pd(zkRe, zcRe));
    const __m256d re = _mm256_sub_pd(_mm256_add_pd(evenRe, _mm256_mul_pd(tRe, oddRe)),
                                     _mm256_mul_pd(tIm, oddIm));
    const __m256d im = _mm256_add_pd(_mm256_add_pd(evenIm, _mm256_mul_pd(tRe, oddIm)),
                                     _mm256_mul_pd(tIm, oddRe));
    _mm256_storeu_pd(power + k, _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
  }
  PrecisePowerOneByOne(z, t, half, k, half, power);
}

// Four lanes are the four sums.
double SumOfRe(const Complex* data, int32_t count) {
  __m256d sums = _mm256_setzero_pd();
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const Vec four = Load(data + j);
    const __m128 re = _mm_shuffle_ps(_mm256_castps256_ps128(four), _mm256_extractf128_ps(four, 1),
                                     _MM_SHUFFLE(2, 0, 2, 0));
    sums = _mm256_add_pd(sums, _mm256_cvtps_pd(re));
  }
  alignas(32) double s[4];
  _mm256_store_pd(s, sums);
  for (; j < count; ++j) s[0] += data[j].Re;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// The Re of samples k to k + 3 as doubles.
inline __m256d LoadRe(const Complex* p) {
  const Vec four = Load(p);
  return _mm256_cvtps_pd(_mm_shuffle_ps(_mm256_castps256_ps128(four),
                                        _mm256_extractf128_ps(four, 1), _MM_SHUFFLE(2, 0, 2, 0)));
}

double SumOfSquaredDeviations(const Complex* data, int32_t count, double mean) {
  const __m256d m = _mm256_set1_pd(mean);
  __m256d sums = _mm256_setzero_pd();
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m256d x = _mm256_sub_pd(LoadRe(data + j), m);
    sums = _mm256_add_pd(sums, _mm256_mul_pd(x, x));
  }
  alignas(32) double p[4];
  _mm256_store_pd(p, sums);
  for (; j < count; ++j) {
    const double x = data[j].Re - mean;
    p[0] += x * x;
  }
  return (p[0] + p[1]) + (p[2] + p[3]);
}

// One step of four walks: the angle advanced by the step's rotation.
inline void Rotate(__m256d& c, __m256d& s, __m256d stepCos, __m256d stepSin) {
  const __m256d next = _mm256_sub_pd(_mm256_mul_pd(c, stepCos), _mm256_mul_pd(s, stepSin));
  s = _mm256_add_pd(_mm256_mul_pd(s, stepCos), _mm256_mul_pd(c, stepSin));
  c = next;
}

// The window's cosines a stretch at a time: each run of kAnchorSpacing from its own anchor, sixteen
// runs side by side, four to a vector; every four steps of a vector turned into four steps of each
// of its runs.
void PreciseWindow(const Complex* samples, int32_t length, double mean, const CosineWindow& window,
                   double* out) {
  const double step = PreciseWindowStep(length);
  const __m256d stepCos = _mm256_set1_pd(std::cos(step));
  const __m256d stepSin = _mm256_set1_pd(std::sin(step));
  constexpr int32_t kVectors = 4;
  constexpr int32_t kRuns = 4 * kVectors;
  constexpr int32_t kStretch = kRuns * kAnchorSpacing;
  static_assert(kAnchorSpacing % 4 == 0);
  alignas(32) double cosines[kStretch];
  const __m256d a0 = _mm256_set1_pd(window.A0);
  const __m256d a1 = _mm256_set1_pd(window.A1);
  const __m256d a2 = _mm256_set1_pd(window.A2);
  const __m256d a3 = _mm256_set1_pd(window.A3);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d three = _mm256_set1_pd(3.0);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d means = _mm256_set1_pd(mean);
  for (int32_t first = 0; first < length; first += kStretch) {
    const int32_t count = std::min(kStretch, length - first);
    // Every run of the stretch, also those past the segment's end: the four vectors' walks go side
    // by side in registers, each step of all of them before the next.
    __m256d c[kVectors];
    __m256d sn[kVectors];
    for (int32_t v = 0; v < kVectors; ++v) {
      alignas(32) double anchorCos[4];
      alignas(32) double anchorSin[4];
      for (int32_t r = 0; r < 4; ++r) {
        const int32_t anchor = first + (4 * v + r) * kAnchorSpacing;
        anchorCos[r] = std::cos(anchor * step);
        anchorSin[r] = std::sin(anchor * step);
      }
      c[v] = _mm256_load_pd(anchorCos);
      sn[v] = _mm256_load_pd(anchorSin);
    }
    __m256d c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
    __m256d s0 = sn[0], s1 = sn[1], s2 = sn[2], s3 = sn[3];
    for (int32_t i = 0; i < kAnchorSpacing; i += 4) {
      __m256d steps[kVectors][4];
      for (int32_t j = 0; j < 4; ++j) {
        if (i + j > 0) {
          Rotate(c0, s0, stepCos, stepSin);
          Rotate(c1, s1, stepCos, stepSin);
          Rotate(c2, s2, stepCos, stepSin);
          Rotate(c3, s3, stepCos, stepSin);
        }
        steps[0][j] = c0;
        steps[1][j] = c1;
        steps[2][j] = c2;
        steps[3][j] = c3;
      }
      for (int32_t v = 0; v < kVectors; ++v) {
        const __m256d t0 = _mm256_unpacklo_pd(steps[v][0], steps[v][1]);
        const __m256d t1 = _mm256_unpackhi_pd(steps[v][0], steps[v][1]);
        const __m256d t2 = _mm256_unpacklo_pd(steps[v][2], steps[v][3]);
        const __m256d t3 = _mm256_unpackhi_pd(steps[v][2], steps[v][3]);
        double* run = cosines + 4 * v * kAnchorSpacing + i;
        _mm256_store_pd(run, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_store_pd(run + kAnchorSpacing, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_store_pd(run + 2 * kAnchorSpacing, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_store_pd(run + 3 * kAnchorSpacing, _mm256_permute2f128_pd(t1, t3, 0x31));
      }
    }
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const __m256d co = _mm256_load_pd(cosines + i);
      // A0 - A1 co + A2 (2 co co - 1) - A3 co (4 co co - 3), rounded as PreciseWindowValue does.
      const __m256d cos2 = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(two, co), co), one);
      const __m256d cos3 = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(four, co), co), three);
      const __m256d value = _mm256_sub_pd(
          _mm256_add_pd(_mm256_sub_pd(a0, _mm256_mul_pd(a1, co)), _mm256_mul_pd(a2, cos2)),
          _mm256_mul_pd(_mm256_mul_pd(a3, co), cos3));
      const __m256d x = _mm256_sub_pd(LoadRe(samples + first + i), means);
      _mm256_storeu_pd(out + first + i, _mm256_mul_pd(x, value));
    }
    for (; i < count; ++i) {
      out[first + i] = (samples[first + i].Re - mean) * PreciseWindowValue(cosines[i], window);
    }
  }
}

// Without a vector instruction that gathers the bins found: one by one.
int32_t LocalMaxima(const double* power, int32_t low, int32_t high, int32_t* bins,
                    double& strongest) {
  strongest = 0.0;
  return LocalMaximaOneByOne(power, low, high, bins, strongest);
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

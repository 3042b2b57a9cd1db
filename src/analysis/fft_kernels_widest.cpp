// The kernels on 512-bit vectors, for processors with AVX-512: compiled for it here alone and
// chosen only when the processor reports it. Products and sums round as the scalar ones do (no
// fused multiply-add is enabled); the stages narrower than a vector and the pairs of tiles of
// other sizes than 32 x 32 run on 128-bit halves as in the 256-bit variant, and the spectrum
// passes, the precise estimate's window and its sums are the 256-bit ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "analysis/fft_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx")
#endif

namespace {

constexpr int32_t kLanes = 8;
constexpr int32_t kMostStages = 4;
using Vec = __m512;

struct Twiddles {
  Vec Re;
  Vec Im;
};

// Within each pair of complex values as kControl says (the form with a source keeps GCC from
// warning about the undefined one).
template <int kControl>
inline Vec Permute(Vec v) {
  return _mm512_mask_permute_ps(v, 0xFFFF, v, kControl);
}

inline Vec Load(const Complex* p) { return _mm512_loadu_ps(&p->Re); }
inline void Store(Complex* p, Vec v) { _mm512_storeu_ps(&p->Re, v); }

inline Vec LoadSpread(const Complex* p, int64_t stride) {
  // Each complex value as one 64-bit lane.
  const __m512i offsets = _mm512_set_epi64(7 * stride, 6 * stride, 5 * stride, 4 * stride,
                                           3 * stride, 2 * stride, stride, 0);
  return _mm512_castpd_ps(_mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, offsets,
                                                   reinterpret_cast<const double*>(p), 8));
}

// The sign bit of the real lanes.
inline Vec RealSigns() { return _mm512_castsi512_ps(_mm512_set1_epi64(0x80000000)); }

inline Twiddles LoadTwiddles(const Complex* t, int32_t stride) {
  if (stride == 2) {
    // Every other factor of two vectors, its Re (or Im) in both lanes, without a gather.
    const Vec low = Load(t);
    const Vec high = Load(t + 8);
    const __m512i reLanes =
        _mm512_set_epi32(28, 28, 24, 24, 20, 20, 16, 16, 12, 12, 8, 8, 4, 4, 0, 0);
    const __m512i imLanes = _mm512_add_epi32(reLanes, _mm512_set1_epi32(1));
    return {_mm512_permutex2var_ps(low, reLanes, high),
            _mm512_castsi512_ps(
                _mm512_xor_si512(_mm512_castps_si512(_mm512_permutex2var_ps(low, imLanes, high)),
                                 _mm512_castps_si512(RealSigns())))};
  }
  const Vec eight = stride == 1 ? Load(t) : LoadSpread(t, stride);
  return {Permute<_MM_SHUFFLE(2, 2, 0, 0)>(eight),
          _mm512_castsi512_ps(_mm512_xor_si512(
              _mm512_castps_si512(Permute<_MM_SHUFFLE(3, 3, 1, 1)>(eight)),
              _mm512_castps_si512(RealSigns())))};
}

inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return {Load(re), Load(im)}; }

inline Twiddles Broadcast(Complex w) {
  const Complex signedIm{-w.Im, w.Im};
  double both;
  std::memcpy(&both, &signedIm, sizeof both);
  return {_mm512_set1_ps(w.Re), _mm512_castpd_ps(_mm512_set1_pd(both))};
}

// In the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and x + (-y) is x - y.
inline Vec Product(Vec b, const Twiddles& w) {
  const Vec swapped = Permute<_MM_SHUFFLE(2, 3, 0, 1)>(b);
  return _mm512_add_ps(_mm512_mul_ps(w.Re, b), _mm512_mul_ps(w.Im, swapped));
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Vec product = Product(b, w);
  const Vec top = a;
  a = _mm512_add_ps(top, product);
  b = _mm512_sub_ps(top, product);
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

// The forms with a source, as in Permute.
inline __m512d UnpackLow(__m512d a, __m512d b) { return _mm512_mask_unpacklo_pd(a, 0xFF, a, b); }
inline __m512d UnpackHigh(__m512d a, __m512d b) { return _mm512_mask_unpackhi_pd(a, 0xFF, a, b); }
template <int kControl>
inline __m512d Quarters(__m512d a, __m512d b) {
  return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, kControl);
}

// Each complex value a 64-bit lane: pairs of rows interleaved, then their 128-bit quarters.
inline void TransposeSquare(Vec* rows) {
  __m512d t[8];
  for (int32_t i = 0; i < 8; i += 2) {
    t[i] = UnpackLow(_mm512_castps_pd(rows[i]), _mm512_castps_pd(rows[i + 1]));
    t[i + 1] = UnpackHigh(_mm512_castps_pd(rows[i]), _mm512_castps_pd(rows[i + 1]));
  }
  // u[0]: columns 0 and 4 of rows 0 to 3, u[1]: 2 and 6, u[2]: 1 and 5, u[3]: 3 and 7; u[4] to
  // u[7] the same of rows 4 to 7.
  __m512d u[8];
  for (int32_t half = 0; half < 8; half += 4) {
    u[half] = Quarters<0x88>(t[half], t[half + 2]);
    u[half + 1] = Quarters<0xDD>(t[half], t[half + 2]);
    u[half + 2] = Quarters<0x88>(t[half + 1], t[half + 3]);
    u[half + 3] = Quarters<0xDD>(t[half + 1], t[half + 3]);
  }
  rows[0] = _mm512_castpd_ps(Quarters<0x88>(u[0], u[4]));
  rows[4] = _mm512_castpd_ps(Quarters<0xDD>(u[0], u[4]));
  rows[2] = _mm512_castpd_ps(Quarters<0x88>(u[1], u[5]));
  rows[6] = _mm512_castpd_ps(Quarters<0xDD>(u[1], u[5]));
  rows[1] = _mm512_castpd_ps(Quarters<0x88>(u[2], u[6]));
  rows[5] = _mm512_castpd_ps(Quarters<0xDD>(u[2], u[6]));
  rows[3] = _mm512_castpd_ps(Quarters<0x88>(u[3], u[7]));
  rows[7] = _mm512_castpd_ps(Quarters<0xDD>(u[3], u[7]));
}

inline void TransposeTwo(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const __m128d upper = _mm_castps_pd(_mm_loadu_ps(&a->Re));
  const __m128d lower = _mm_castps_pd(_mm_loadu_ps(&b->Re));
  _mm_storeu_ps(&first->Re, _mm_castpd_ps(_mm_unpacklo_pd(upper, lower)));
  _mm_storeu_ps(&second->Re, _mm_castpd_ps(_mm_unpackhi_pd(upper, lower)));
}

// Stage 3 fills a vector; stage 1 is done with stage 2 where there is one.
int32_t LowStagesEnd(int32_t bits, int32_t firstStage) {
  if (firstStage >= 3 || firstStage >= bits) return firstStage;
  return bits < 3 ? 2 : 3;
}

int32_t LowStages(Complex* block, int32_t bits, int32_t firstStage, const Complex* ladder) {
  const int32_t count = int32_t{1} << bits;
  // Stage 3 fills a vector.
  if (firstStage >= 3 || firstStage >= bits) return firstStage;
  if (firstStage == 2) {
    // Stage 2 alone, on the two halves of each group of 8.
    const HalfTwiddles w2 = LoadHalfTwiddles(ladder + 4);
    const HalfTwiddles w3 = LoadHalfTwiddles(ladder + 6);
    for (int32_t group = 0; group < count; group += 8) {
      Complex* x = block + group;
      __m128 x0 = _mm_loadu_ps(&x[0].Re);
      __m128 x1 = _mm_loadu_ps(&x[2].Re);
      __m128 x2 = _mm_loadu_ps(&x[4].Re);
      __m128 x3 = _mm_loadu_ps(&x[6].Re);
      HalfButterfly(x0, x2, w2);
      HalfButterfly(x1, x3, w3);
      _mm_storeu_ps(&x[0].Re, x0);
      _mm_storeu_ps(&x[2].Re, x1);
      _mm_storeu_ps(&x[4].Re, x2);
      _mm_storeu_ps(&x[6].Re, x3);
    }
    return 3;
  }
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

// The spectrum passes need no wider vectors than the 256-bit ones, which this processor has.
void Magnitudes(Complex* bins, int32_t count) { WideFftKernels()->Magnitudes(bins, count); }

float LargestRe(const Complex* bins, int32_t count) {
  return WideFftKernels()->LargestRe(bins, count);
}

void DivideRe(Complex* bins, int32_t count, float divisor) {
  WideFftKernels()->DivideRe(bins, count, divisor);
}

// The precise estimate's transform stages and power spectrum on vectors of eight doubles: four
// complex values, or one value of eight bins; the window and the sums are the 256-bit ones.

inline __m512d FlipSigns(__m512d v, __m512d signs) {
  return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(v), _mm512_castpd_si512(signs)));
}

// Factors m to m + 3 of a table read `stride` values apart.
inline __m512d LoadPreciseFactors(const double* t, int64_t stride) {
  if (stride == 1) return _mm512_loadu_pd(t);
  const __m256d low = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t)),
                                           _mm_loadu_pd(t + 2 * stride), 1);
  const __m256d high = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t + 4 * stride)),
                                            _mm_loadu_pd(t + 6 * stride), 1);
  // The forms with a source keep GCC from warning about an undefined one.
  const __m512d zero = _mm512_setzero_pd();
  const __m512d lowHalf = _mm512_mask_insertf64x4(zero, 0xFF, zero, low, 0);
  return _mm512_mask_insertf64x4(lowHalf, 0xFF, lowHalf, high, 1);
}

// Four factors as the products take them: their Re in both lanes of each, and (-Im, Im).
struct PairedFactors {
  __m512d Re;
  __m512d Im;
};

inline PairedFactors Paired(__m512d w) {
  const __m512d negRe = _mm512_set_pd(0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0);
  return {_mm512_mask_unpacklo_pd(w, 0xFF, w, w),
          FlipSigns(_mm512_mask_unpackhi_pd(w, 0xFF, w, w), negRe)};
}

// W * b of four complex values: in the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and
// x + (-y) is x - y.
inline __m512d TimesPaired(const PairedFactors& w, __m512d b) {
  const __m512d swapped = _mm512_mask_permute_pd(b, 0xFF, b, 0x55);
  return _mm512_add_pd(_mm512_mul_pd(w.Re, b), _mm512_mul_pd(w.Im, swapped));
}

// The two stages on four values held in registers.
inline void TwoStagesInRegisters(__m512d& x0, __m512d& x1, __m512d& x2, __m512d& x3,
                                 const PairedFactors& w1, const PairedFactors& w2) {
  const __m512d negIm = _mm512_set_pd(-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0);
  const __m512d p1 = TimesPaired(w1, x1);
  const __m512d p3 = TimesPaired(w1, x3);
  const __m512d b0 = _mm512_add_pd(x0, p1);
  const __m512d b1 = _mm512_sub_pd(x0, p1);
  const __m512d b2 = _mm512_add_pd(x2, p3);
  const __m512d b3 = _mm512_sub_pd(x2, p3);
  const __m512d q2 = TimesPaired(w2, b2);
  const __m512d q3 = TimesPaired(w2, b3);
  x0 = _mm512_add_pd(b0, q2);
  x2 = _mm512_sub_pd(b0, q2);
  // -i * q3 = (q3.Im, -q3.Re)
  const __m512d rotated = FlipSigns(_mm512_mask_permute_pd(q3, 0xFF, q3, 0x55), negIm);
  x1 = _mm512_add_pd(b1, rotated);
  x3 = _mm512_sub_pd(b1, rotated);
}

// The lower 256-bit halves of a and b, or the upper ones. The masked forms with a source keep GCC
// from warning about an undefined one.
inline __m512d LowHalves(__m512d a, __m512d b) {
  return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, _MM_SHUFFLE(1, 0, 1, 0));
}
inline __m512d HighHalves(__m512d a, __m512d b) {
  return _mm512_mask_shuffle_f64x2(a, 0xFF, a, b, _MM_SHUFFLE(3, 2, 3, 2));
}

// Factors 0 and 1 read `stride` values apart, twice over.
inline PairedFactors FactorsTwice(const double* t, int64_t stride) {
  const __m256d two = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t)),
                                           _mm_loadu_pd(t + 2 * stride), 1);
  const __m512d zero = _mm512_setzero_pd();
  const __m512d low = _mm512_mask_insertf64x4(zero, 0xFF, zero, two, 0);
  return Paired(_mm512_mask_insertf64x4(low, 0xFF, low, two, 1));
}

// The two stages on butterflies m to m + 3 of the block whose first values lie at d0.
inline void TwoStagesAt(double* d0, int32_t span, int32_t m, const PairedFactors& w1,
                        const PairedFactors& w2) {
  const __m512d negIm = _mm512_set_pd(-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0);
  double* d1 = d0 + 2 * span;
  double* d2 = d1 + 2 * span;
  double* d3 = d2 + 2 * span;
  const __m512d x0 = _mm512_loadu_pd(d0 + 2 * m);
  const __m512d x2 = _mm512_loadu_pd(d2 + 2 * m);
  const __m512d p1 = TimesPaired(w1, _mm512_loadu_pd(d1 + 2 * m));
  const __m512d p3 = TimesPaired(w1, _mm512_loadu_pd(d3 + 2 * m));
  const __m512d b0 = _mm512_add_pd(x0, p1);
  const __m512d b1 = _mm512_sub_pd(x0, p1);
  const __m512d b2 = _mm512_add_pd(x2, p3);
  const __m512d b3 = _mm512_sub_pd(x2, p3);
  const __m512d q2 = TimesPaired(w2, b2);
  const __m512d q3 = TimesPaired(w2, b3);
  _mm512_storeu_pd(d0 + 2 * m, _mm512_add_pd(b0, q2));
  _mm512_storeu_pd(d2 + 2 * m, _mm512_sub_pd(b0, q2));
  // -i * q3 = (q3.Im, -q3.Re)
  const __m512d rotated = FlipSigns(_mm512_mask_permute_pd(q3, 0xFF, q3, 0x55), negIm);
  _mm512_storeu_pd(d1 + 2 * m, _mm512_add_pd(b1, rotated));
  _mm512_storeu_pd(d3 + 2 * m, _mm512_sub_pd(b1, rotated));
}

void PreciseTwoStages(double* a, int32_t length, int32_t span, const double* t,
                      int32_t fftLength) {
  const int64_t stride1 = fftLength / (2 * span);
  const int64_t stride2 = fftLength / (4 * span);
  if (span == 2 && length >= 16) {
    // Butterflies 0 and 1 of two blocks side by side in each vector, their factors the same.
    const PairedFactors w1 = FactorsTwice(t, stride1);
    const PairedFactors w2 = FactorsTwice(t, stride2);
    for (int32_t block = 0; block < length; block += 16) {
      double* d = a + 2 * int64_t{block};
      const __m512d first0 = _mm512_loadu_pd(d);
      const __m512d first1 = _mm512_loadu_pd(d + 8);
      const __m512d second0 = _mm512_loadu_pd(d + 16);
      const __m512d second1 = _mm512_loadu_pd(d + 24);
      __m512d x0 = LowHalves(first0, second0);
      __m512d x1 = HighHalves(first0, second0);
      __m512d x2 = LowHalves(first1, second1);
      __m512d x3 = HighHalves(first1, second1);
      TwoStagesInRegisters(x0, x1, x2, x3, w1, w2);
      _mm512_storeu_pd(d, LowHalves(x0, x1));
      _mm512_storeu_pd(d + 8, LowHalves(x2, x3));
      _mm512_storeu_pd(d + 16, HighHalves(x0, x1));
      _mm512_storeu_pd(d + 24, HighHalves(x2, x3));
    }
    return;
  }
  // Otherwise a span of 2 fills half a vector.
  if (span % 4 != 0) return WideFftKernels()->PreciseTwoStages(a, length, span, t, fftLength);
  // Where several blocks take the same factors, they are laid out as the products take them once
  // for all blocks (at most kLaidOut, 64 KB).
  constexpr int32_t kLaidOut = 1024;
  if (length >= 8 * span && span <= kLaidOut) {
    PairedFactors laid[2 * kLaidOut / 4];
    for (int32_t m = 0; m < span; m += 4) {
      laid[m / 2] = Paired(LoadPreciseFactors(t + 2 * m * stride1, stride1));
      laid[m / 2 + 1] = Paired(LoadPreciseFactors(t + 2 * m * stride2, stride2));
    }
    for (int32_t block = 0; block < length; block += 4 * span) {
      double* d0 = a + 2 * int64_t{block};
      for (int32_t m = 0; m < span; m += 4) TwoStagesAt(d0, span, m, laid[m / 2], laid[m / 2 + 1]);
    }
    return;
  }
  for (int32_t block = 0; block < length; block += 4 * span) {
    double* d0 = a + 2 * int64_t{block};
    for (int32_t m = 0; m < span; m += 4) {
      TwoStagesAt(d0, span, m, Paired(LoadPreciseFactors(t + 2 * m * stride1, stride1)),
                  Paired(LoadPreciseFactors(t + 2 * m * stride2, stride2)));
    }
  }
}

void PrecisePower(const double* z, const double* t, int32_t half, double* power) {
  const __m512d halves = _mm512_set1_pd(0.5);
  const __m512d negHalves = _mm512_set1_pd(-0.5);
  const __m512d sign = _mm512_set1_pd(-0.0);
  // The Re and Im of eight complex values in order, and of eight in reverse order.
  const __m512i res = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i ims = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
  const __m512i resReversed = _mm512_set_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i imsReversed = _mm512_set_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  int32_t k = 1;
  for (; k + 8 <= half; k += 8) {
    const __m512d z0 = _mm512_loadu_pd(z + 2 * k);
    const __m512d z1 = _mm512_loadu_pd(z + 2 * k + 8);
    const __m512d c0 = _mm512_loadu_pd(z + 2 * (half - k - 7));
    const __m512d c1 = _mm512_loadu_pd(z + 2 * (half - k - 7) + 8);
    const __m512d t0 = _mm512_loadu_pd(t + 2 * k);
    const __m512d t1 = _mm512_loadu_pd(t + 2 * k + 8);
    const __m512d zkRe = _mm512_permutex2var_pd(z0, res, z1);
    const __m512d zkIm = _mm512_permutex2var_pd(z0, ims, z1);
    const __m512d zcRe = _mm512_permutex2var_pd(c0, resReversed, c1);
    const __m512d zcIm = FlipSigns(_mm512_permutex2var_pd(c0, imsReversed, c1), sign);
    const __m512d tRe = _mm512_permutex2var_pd(t0, res, t1);
    const __m512d tIm = _mm512_permutex2var_pd(t0, ims, t1);
    const __m512d evenRe = _mm512_mul_pd(halves, _mm512_add_pd(zkRe, zcRe));
    const __m512d evenIm = _mm512_mul_pd(halves, _mm512_add_pd(zkIm, zcIm));
    const __m512d oddRe = _mm512_mul_pd(halves, _mm512_sub_pd(zkIm, zcIm));
    const __m512d oddIm = _mm512_mul_pd(negHalves, _mm512_sub_pd(zkRe, zcRe));
    const __m512d re = _mm512_sub_pd(_mm512_add_pd(evenRe, _mm512_mul_pd(tRe, oddRe)),
                                     _mm512_mul_pd(tIm, oddIm));
    const __m512d im = _mm512_add_pd(_mm512_add_pd(evenIm, _mm512_mul_pd(tRe, oddIm)),
                                     _mm512_mul_pd(tIm, oddRe));
    _mm512_storeu_pd(power + k, _mm512_add_pd(_mm512_mul_pd(re, re), _mm512_mul_pd(im, im)));
  }
  PrecisePowerOneByOne(z, t, half, k, half, power);
}

void PreciseWindow(const Complex* samples, int32_t length, double mean, const CosineWindow& window,
                   double* out) {
  WideFftKernels()->PreciseWindow(samples, length, mean, window, out);
}

double SumOfRe(const Complex* data, int32_t count) {
  return WideFftKernels()->SumOfRe(data, count);
}

double SumOfSquaredDeviations(const Complex* data, int32_t count, double mean) {
  return WideFftKernels()->SumOfSquaredDeviations(data, count, mean);
}

// Eight bins at a time, the bins found packed into `bins` by a compressing store; the largest of
// them taken lane by lane (the order does not matter for a maximum).
int32_t LocalMaxima(const double* power, int32_t low, int32_t high, int32_t* bins,
                    double& strongest) {
  const __m512d zero = _mm512_setzero_pd();
  __m512d largest = zero;
  __m512i index = _mm512_add_epi32(_mm512_set1_epi32(low),
                                   _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m512i eight = _mm512_set1_epi32(8);
  int32_t found = 0;
  int32_t k = low;
  for (; k + 7 <= high; k += 8) {
    const __m512d p = _mm512_loadu_pd(power + k);
    const __mmask8 peaks = _mm512_cmp_pd_mask(p, _mm512_loadu_pd(power + k - 1), _CMP_GT_OQ) &
                           _mm512_cmp_pd_mask(p, _mm512_loadu_pd(power + k + 1), _CMP_GE_OQ);
    _mm512_mask_compressstoreu_epi32(bins + found, peaks, index);
    found += __builtin_popcount(peaks);
    largest = _mm512_mask_max_pd(largest, peaks, largest, p);
    index = _mm512_add_epi32(index, eight);
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, largest);
  strongest = 0.0;
  for (const double lane : lanes) strongest = std::max(strongest, lane);
  return found + LocalMaximaOneByOne(power, k, high, bins + found, strongest);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const FftKernels* WidestFftKernels() {
  return __builtin_cpu_supports("avx512f") && WideFftKernels() != nullptr ? &kKernels : nullptr;
}

#else

const FftKernels* WidestFftKernels() { return nullptr; }

#endif

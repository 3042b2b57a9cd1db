// The kernels on 512-bit vectors, for processors with AVX-512: compiled for it here alone and
// chosen only when the processor reports it. Products and sums round as the scalar ones do (no
// fused multiply-add is enabled); the stages narrower than a vector and the pairs of tiles of
// other sizes than 32 x 32 run on 128-bit halves as in the 256-bit variant, and the spectrum
// passes are the 256-bit ones.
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

// So are the precise estimate's loops.
void PreciseTwoStages(double* a, int32_t length, int32_t span, const double* t,
                      int32_t fftLength) {
  WideFftKernels()->PreciseTwoStages(a, length, span, t, fftLength);
}

void PrecisePower(const double* z, const double* t, int32_t half, double* power) {
  WideFftKernels()->PrecisePower(z, t, half, power);
}

void PreciseWindow(const Complex* samples, int32_t length, double mean, const CosineWindow& window,
                   double* out) {
  WideFftKernels()->PreciseWindow(samples, length, mean, window, out);
}

double SumOfRe(const Complex* data, int32_t count) {
  return WideFftKernels()->SumOfRe(data, count);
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

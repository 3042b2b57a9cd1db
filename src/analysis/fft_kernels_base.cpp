// The kernels on 128-bit vectors, which every x86-64 processor has, or on plain floats elsewhere.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "analysis/fft_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

constexpr int32_t kLanes = 2;
constexpr int32_t kMostStages = 2;
using Vec = __m128;

// The factors of kLanes butterflies: real parts repeated for the Re and Im of their lane, and
// imaginary parts as (-Im, Im) (see Product).
struct Twiddles {
  Vec Re;
  Vec Im;
};

inline Vec Load(const Complex* p) { return _mm_loadu_ps(&p->Re); }
inline void Store(Complex* p, Vec v) { _mm_storeu_ps(&p->Re, v); }

inline Vec LoadSpread(const Complex* p, int64_t stride) {
  double low;
  double high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + stride, sizeof high);
  return _mm_castpd_ps(_mm_set_pd(high, low));
}

// The sign bit of the real lanes.
inline Vec RealSigns() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }

inline Twiddles LoadTwiddles(const Complex* t, int32_t stride) {
  const Vec pair = stride == 1 ? Load(t) : LoadSpread(t, stride);
  return {_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 2, 0, 0)),
          _mm_xor_ps(_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(3, 3, 1, 1)), RealSigns())};
}

inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return {Load(re), Load(im)}; }

inline Twiddles Broadcast(Complex w) {
  return {_mm_set1_ps(w.Re), _mm_xor_ps(_mm_set1_ps(w.Im), RealSigns())};
}

inline Vec Product(Vec b, const Twiddles& w) {
  // b with Re and Im swapped. In the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and
  // x + (-y) is x - y.
  const Vec swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(w.Re, b), _mm_mul_ps(w.Im, swapped));
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Vec product = Product(b, w);
  const Vec top = a;
  a = _mm_add_ps(top, product);
  b = _mm_sub_ps(top, product);
}

inline void TransposeSquare(Vec* rows) {
  const __m128d upper = _mm_castps_pd(rows[0]);
  const __m128d lower = _mm_castps_pd(rows[1]);
  rows[0] = _mm_castpd_ps(_mm_unpacklo_pd(upper, lower));
  rows[1] = _mm_castpd_ps(_mm_unpackhi_pd(upper, lower));
}

inline void TransposeTwo(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const __m128d upper = _mm_castps_pd(Load(a));
  const __m128d lower = _mm_castps_pd(Load(b));
  Store(first, _mm_castpd_ps(_mm_unpacklo_pd(upper, lower)));
  Store(second, _mm_castpd_ps(_mm_unpackhi_pd(upper, lower)));
}

#else

constexpr int32_t kLanes = 1;
constexpr int32_t kMostStages = 2;
using Vec = Complex;
using Twiddles = Complex;

inline Vec Load(const Complex* p) { return *p; }
inline void Store(Complex* p, Vec v) { *p = v; }
inline Vec LoadSpread(const Complex* p, int64_t) { return *p; }
inline Twiddles LoadTwiddles(const Complex* t, int32_t) { return *t; }
inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return Complex{re->Re, im->Im}; }
inline Twiddles Broadcast(Complex w) { return w; }

inline Vec Product(Vec b, const Twiddles& w) {
  return Complex{w.Re * b.Re - w.Im * b.Im, w.Re * b.Im + w.Im * b.Re};
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Complex product = Product(b, w);
  const Complex top = a;
  a = Complex{top.Re + product.Re, top.Im + product.Im};
  b = Complex{top.Re - product.Re, top.Im - product.Im};
}

inline void TransposeSquare(Vec*) {}

inline void TransposeTwo(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const Complex pairs[4] = {a[0], b[0], a[1], b[1]};
  first[0] = pairs[0];
  first[1] = pairs[1];
  second[0] = pairs[2];
  second[1] = pairs[3];
}

#endif

// Every stage from 1 on has a span of at least kLanes.
inline int32_t LowStagesEnd(int32_t, int32_t firstStage) { return firstStage; }
inline int32_t LowStages(Complex*, int32_t, int32_t firstStage, const Complex*) {
  return firstStage;
}

#include "analysis/fft_kernels_body.inc"

#if defined(__SSE2__)

// Re of every complex value, its Im lane cleared.
inline Vec ReOnly(Vec v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1))); }

void Magnitudes(Complex* bins, int32_t count) {
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const Vec both = Load(bins + k);
    const __m128d first = _mm_cvtps_pd(both);
    const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(both, both));
    const __m128d squares0 = _mm_mul_pd(first, first);
    const __m128d squares1 = _mm_mul_pd(second, second);
    const __m128d sums =
        _mm_add_pd(_mm_unpacklo_pd(squares0, squares1), _mm_unpackhi_pd(squares0, squares1));
    const Vec magnitudes = _mm_cvtpd_ps(_mm_sqrt_pd(sums));
    Store(bins + k, _mm_unpacklo_ps(magnitudes, _mm_setzero_ps()));
  }
  MagnitudesOneByOne(bins + k, count - k);
}

// A NaN never wins: max(v, best) answers best when either is one.
float LargestRe(const Complex* bins, int32_t count) {
  Vec best = _mm_setzero_ps();
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) best = _mm_max_ps(ReOnly(Load(bins + k)), best);
  best = _mm_max_ps(_mm_movehl_ps(best, best), best);
  return LargestReOneByOne(bins + k, count - k, _mm_cvtss_f32(best));
}

void DivideRe(Complex* bins, int32_t count, float divisor) {
  const Vec divisors = _mm_set1_ps(divisor);
  const Vec reLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const Vec both = Load(bins + k);
    const Vec quotients = _mm_div_ps(both, divisors);
    Store(bins + k, _mm_or_ps(_mm_and_ps(reLanes, quotients), _mm_andnot_ps(reLanes, both)));
  }
  DivideReOneByOne(bins + k, count - k, divisor);
}

#else

void Magnitudes(Complex* bins, int32_t count) { MagnitudesOneByOne(bins, count); }

float LargestRe(const Complex* bins, int32_t count) { return LargestReOneByOne(bins, count, 0.0f); }

void DivideRe(Complex* bins, int32_t count, float divisor) {
  DivideReOneByOne(bins, count, divisor);
}

#endif

}  // namespace

const FftKernels& BaseFftKernels() { return kKernels; }

const FftKernels& BestFftKernels() {
  static const FftKernels* const best = [] {
    if (const FftKernels* widest = WidestFftKernels(); widest != nullptr) return widest;
    if (const FftKernels* wide = WideFftKernels(); wide != nullptr) return wide;
    return &BaseFftKernels();
  }();
  return *best;
}

// The kernels on 128-bit vectors, which every x86-64 processor has, or on plain floats elsewhere.
#include <cstdint>
#include <cstring>

#include "analysis/fft_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)

constexpr int32_t kLanes = 2;
using Vec = __m128;

// The factors of kLanes butterflies: real parts and imaginary parts, each repeated for the Re and
// Im of its lane.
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
  // b with Re and Im swapped; the sign flip of the real lanes makes the sum a difference there:
  // x + (-y) is x - y to the bit.
  const Vec negateRe = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  const Vec swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  const Vec product =
      _mm_add_ps(_mm_mul_ps(w.Re, b), _mm_xor_ps(_mm_mul_ps(w.Im, swapped), negateRe));
  const Vec top = a;
  a = _mm_add_ps(top, product);
  b = _mm_sub_ps(top, product);
}

inline Vec FirstStagePair(Vec pair) {
  const Twiddles one{_mm_set1_ps(1.0f), _mm_set1_ps(0.0f)};
  Vec a = _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(1, 0, 1, 0));
  Vec b = _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(3, 2, 3, 2));
  Butterfly(a, b, one);
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0));
}

inline void TransposePair(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const __m128d upper = _mm_castps_pd(Load(a));
  const __m128d lower = _mm_castps_pd(Load(b));
  Store(first, FirstStagePair(_mm_castpd_ps(_mm_unpacklo_pd(upper, lower))));
  Store(second, FirstStagePair(_mm_castpd_ps(_mm_unpackhi_pd(upper, lower))));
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

inline void TransposePair(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const Twiddles one{1.0f, 0.0f};
  Complex pairs[4] = {a[0], b[0], a[1], b[1]};
  Butterfly(pairs[0], pairs[1], one);
  Butterfly(pairs[2], pairs[3], one);
  first[0] = pairs[0];
  first[1] = pairs[1];
  second[0] = pairs[2];
  second[1] = pairs[3];
}

#endif

inline void CopyRow(Complex* target, const Complex* source, int32_t count, bool streaming) {
#if defined(__SSE2__)
  if (streaming && (reinterpret_cast<uintptr_t>(target) & 15) == 0) {
    for (int32_t i = 0; i < count; i += 2) _mm_stream_ps(&target[i].Re, Load(source + i));
    return;
  }
#else
  (void)streaming;
#endif
  std::memcpy(target, source, sizeof(Complex) * count);
}

inline void StreamingDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Every stage from 1 on has a span of at least kLanes.
inline int32_t LowStages(Complex*, int32_t, const Complex*) { return 1; }

#include "analysis/fft_kernels_body.inc"

}  // namespace

const FftKernels& BaseFftKernels() { return kKernels; }

const FftKernels& BestFftKernels() {
  const FftKernels* wide = WideFftKernels();
  return wide != nullptr ? *wide : BaseFftKernels();
}

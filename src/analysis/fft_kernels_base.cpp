// The kernels on 128-bit vectors, which every x86-64 processor has, or on plain floats elsewhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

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

// Reads two Complex values `stride` apart into one register, low lane from p and high lane from p
// + stride. Each 8-byte value is copied through memcpy as a double's bits, which keeps the read
// within the aliasing rules.
inline Vec LoadSpread(const Complex* p, int64_t stride) {
  double low;
  double high;
  std::memcpy(&low, p, sizeof low);
  std::memcpy(&high, p + stride, sizeof high);
  return _mm_castpd_ps(_mm_set_pd(high, low));
}

// The sign bit of the real lanes.
inline Vec RealSigns() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }

// Stride 1 means the two factors are adjacent, so one load serves. Shuffle (2,2,0,0) gives (Re0,
// Re0, Re1, Re1), and shuffle (3,3,1,1) gives (Im0, Im0, Im1, Im1). The XOR then negates the real
// lanes to give (-Im0, Im0, -Im1, Im1).
inline Twiddles LoadTwiddles(const Complex* t, int32_t stride) {
  const Vec pair = stride == 1 ? Load(t) : LoadSpread(t, stride);
  return {_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(2, 2, 0, 0)),
          _mm_xor_ps(_mm_shuffle_ps(pair, pair, _MM_SHUFFLE(3, 3, 1, 1)), RealSigns())};
}

// The paired arrays already hold (Re, Re) and (-Im, Im), so plain loads give the layout Product
// needs.
inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return {Load(re), Load(im)}; }

// One factor in every lane, for butterflies that all share it.
inline Twiddles Broadcast(Complex w) {
  return {_mm_set1_ps(w.Re), _mm_xor_ps(_mm_set1_ps(w.Im), RealSigns())};
}

// Example: w = i and b = 2 + 3i. The real lane is 0*2 + (-1)*3 = -3 and the imaginary lane is 0*3
// + 1*2 = 2, giving -3 + 2i = i(2 + 3i).
inline Vec Product(Vec b, const Twiddles& w) {
  // b with Re and Im swapped. In the real lanes (-W.Im) b.Im is -(W.Im b.Im) to the bit, and
  // x + (-y) is x - y.
  const Vec swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(w.Re, b), _mm_mul_ps(w.Im, swapped));
}

// Gives a + wb and a - wb. The old a is kept in `top` because a is overwritten before b is formed.
inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Vec product = Product(b, w);
  const Vec top = a;
  a = _mm_add_ps(top, product);
  b = _mm_sub_ps(top, product);
}

// Transposes a 2x2 square of complex values: rows (r00, r01) and (r10, r11) become (r00, r10) and
// (r01, r11). The double-wide unpacks move whole Complex values.
inline void TransposeSquare(Vec* rows) {
  const __m128d upper = _mm_castps_pd(rows[0]);
  const __m128d lower = _mm_castps_pd(rows[1]);
  rows[0] = _mm_castpd_ps(_mm_unpacklo_pd(upper, lower));
  rows[1] = _mm_castpd_ps(_mm_unpackhi_pd(upper, lower));
}

// The same transpose from memory to memory: first = (a[0], b[0]) and second = (a[1], b[1]).
inline void TransposeTwo(const Complex* a, const Complex* b, Complex* first, Complex* second) {
  const __m128d upper = _mm_castps_pd(Load(a));
  const __m128d lower = _mm_castps_pd(Load(b));
  Store(first, _mm_castpd_ps(_mm_unpacklo_pd(upper, lower)));
  Store(second, _mm_castpd_ps(_mm_unpackhi_pd(upper, lower)));
}

#else

// Without SSE2 a "vector" is one Complex, and a Twiddles is the plain factor.
constexpr int32_t kLanes = 1;
constexpr int32_t kMostStages = 2;
using Vec = Complex;
using Twiddles = Complex;

inline Vec Load(const Complex* p) { return *p; }
inline void Store(Complex* p, Vec v) { *p = v; }
// The stride is ignored because the single lane holds only the value at p.
inline Vec LoadSpread(const Complex* p, int64_t) { return *p; }
inline Twiddles LoadTwiddles(const Complex* t, int32_t) { return *t; }
// The paired arrays hold (Re, Re) and (-Im, Im), so Re comes from the first array and the positive
// Im from the second array's Im.
inline Twiddles LoadPaired(const Complex* re, const Complex* im) { return Complex{re->Re, im->Im}; }
inline Twiddles Broadcast(Complex w) { return w; }

// The vector Product adds W.Re b.Re and -(W.Im b.Im), which equals this subtraction to the bit.
// That is why both variants give the same results.
inline Vec Product(Vec b, const Twiddles& w) {
  return Complex{w.Re * b.Re - w.Im * b.Im, w.Re * b.Im + w.Im * b.Re};
}

inline void Butterfly(Vec& a, Vec& b, const Twiddles& w) {
  const Complex product = Product(b, w);
  const Complex top = a;
  a = Complex{top.Re + product.Re, top.Im + product.Im};
  b = Complex{top.Re - product.Re, top.Im - product.Im};
}

// A 1x1 square is its own transpose.
inline void TransposeSquare(Vec*) {}

// All four inputs are read into `pairs` before any write, so first and second may overlap a or b.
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
// Does no stage itself: returning firstStage unchanged tells the caller to start its vector stages
// there.
inline int32_t LowStages(Complex*, int32_t, int32_t firstStage, const Complex*) {
  return firstStage;
}

#include "analysis/fft_kernels_body.inc"

#if defined(__SSE2__)

// Re of every complex value, its Im lane cleared.
inline Vec ReOnly(Vec v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1))); }

// Two values per pass. They are widened to double and squared; unpacklo gives (Re0^2, Re1^2) and
// unpackhi gives (Im0^2, Im1^2), and their sum is the two squared magnitudes. The square root is
// taken in double and rounded to float, then interleaved with zeros as (m0, 0, m1, 0). Example:
// (3, 4) gives 9 + 16 = 25, so (5, 0).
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
  // Starting from 0 makes negative values lose, and gives 0 when nothing is above 0. ReOnly zeroes
  // the Im lanes, so those lanes only ever hold 0.
  Vec best = _mm_setzero_ps();
  int32_t k = 0;
  for (; k + 2 <= count; k += 2) best = _mm_max_ps(ReOnly(Load(bins + k)), best);
  // Lanes 0 and 2 hold the two Re maxima. Moving lanes 2-3 down and taking the max leaves the
  // overall maximum in lane 0, which seeds the one-by-one tail.
  best = _mm_max_ps(_mm_movehl_ps(best, best), best);
  return LargestReOneByOne(bins + k, count - k, _mm_cvtss_f32(best));
}

// The whole vector is divided, then the mask keeps the quotients only in the Re lanes and the
// original values in the Im lanes. Im is therefore untouched even when its quotient is infinite or
// NaN.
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

// The window's cosines a stretch at a time: each run of kAnchorSpacing from its own anchor, four
// runs side by side.
void PreciseWindow(const Complex* samples, int32_t length, double mean, const CosineWindow& window,
                   double* out) {
  const double step = PreciseWindowStep(length);
  const double stepCos = std::cos(step);
  const double stepSin = std::sin(step);
  constexpr int32_t kRuns = 4;
  // Each stretch is 4 * 64 = 256 samples. Example: a length of 300 gives stretches at 0 (256 used)
  // and 256 (44 used).
  constexpr int32_t kStretch = kRuns * kAnchorSpacing;
  double cosines[kStretch];
  for (int32_t first = 0; first < length; first += kStretch) {
    double c[kRuns];
    double sn[kRuns];
    for (int32_t r = 0; r < kRuns; ++r) {
      const int32_t anchor = first + r * kAnchorSpacing;
      // Each anchor's cosine and sine are taken directly, so rotation error builds up over at most
      // kAnchorSpacing - 1 steps.
      c[r] = std::cos(anchor * step);
      sn[r] = std::sin(anchor * step);
      cosines[r * kAnchorSpacing] = c[r];
    }
    for (int32_t i = 1; i < kAnchorSpacing; ++i) {
      for (int32_t r = 0; r < kRuns; ++r) {
        // cos(a+s) = cos a cos s - sin a sin s, and sin(a+s) = sin a cos s + cos a sin s. The new
        // cosine waits in `next` because the sine update still needs the old c[r].
        const double next = c[r] * stepCos - sn[r] * stepSin;
        sn[r] = sn[r] * stepCos + c[r] * stepSin;
        c[r] = next;
        cosines[r * kAnchorSpacing + i] = next;
      }
    }
    // The last stretch may be partial: all 256 cosines are computed, but only `count` are used.
    const int32_t count = std::min(kStretch, length - first);
    for (int32_t i = 0; i < count; ++i) {
      out[first + i] = (samples[first + i].Re - mean) * PreciseWindowValue(cosines[i], window);
    }
  }
}

void PrecisePower(const double* z, const double* t, int32_t half, double* power) {
  // The one-by-one helper covers every bin from 1.
  PrecisePowerOneByOne(z, t, half, 1, half, power);
}

// Four sums side by side keep the adder busy.
double SumOfRe(const Complex* data, int32_t count) {
  // Leftover elements go to s0. Example: with a count of 6, s0 sums elements 0, 4 and 5, and s1,
  // s2 and s3 take elements 1, 2 and 3.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    s0 += data[j].Re;
    s1 += data[j + 1].Re;
    s2 += data[j + 2].Re;
    s3 += data[j + 3].Re;
  }
  for (; j < count; ++j) s0 += data[j].Re;
  return (s0 + s1) + (s2 + s3);
}

double SumOfSquaredDeviations(const Complex* data, int32_t count, double mean) {
  // The same four-way split as SumOfRe, with the leftovers going to p0.
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const double x0 = data[j].Re - mean;
    const double x1 = data[j + 1].Re - mean;
    const double x2 = data[j + 2].Re - mean;
    const double x3 = data[j + 3].Re - mean;
    p0 += x0 * x0;
    p1 += x1 * x1;
    p2 += x2 * x2;
    p3 += x3 * x3;
  }
  for (; j < count; ++j) {
    const double x = data[j].Re - mean;
    p0 += x * x;
  }
  return (p0 + p1) + (p2 + p3);
}

void PreciseTwoStages(double* a, int32_t length, int32_t span, const double* t,
                      int32_t fftLength) {
  // W(L)^m is table entry m * fftLength / L. Example: fftLength 16 and span 2 give stride1 = 4 and
  // stride2 = 2, so m = 1 reads t[4] = W(4) and t[2] = W(8). Each entry is two doubles, hence the
  // index 2 * m * stride.
  const int64_t stride1 = fftLength / (2 * span);
  const int64_t stride2 = fftLength / (4 * span);
  for (int32_t block = 0; block < length; block += 4 * span) {
    // Each element is an (Re, Im) pair of doubles, so element j starts at a + 2j. The offset is
    // computed in 64 bits to avoid overflow.
    double* d0 = a + 2 * int64_t{block};
    double* d1 = d0 + 2 * span;
    double* d2 = d1 + 2 * span;
    double* d3 = d2 + 2 * span;
#if defined(__SSE2__)
    // The same operations on (Re, Im) pairs: x + (-y) is x - y to the bit.
    const __m128d negRe = _mm_set_pd(0.0, -0.0);
    // set_pd takes the high lane first, so negRe flips the sign of the low (Re) lane and negIm
    // flips the high (Im) lane.
    const __m128d negIm = _mm_set_pd(-0.0, 0.0);
    // re = (w.Re, w.Re), im = (w.Im, w.Im), and swapped = (b.Im, b.Re). Negating the low product
    // by a sign flip is exact.
    const auto times = [&](__m128d w, __m128d b) {
      const __m128d re = _mm_unpacklo_pd(w, w);
      const __m128d im = _mm_unpackhi_pd(w, w);
      const __m128d swapped = _mm_shuffle_pd(b, b, 1);
      // (w.Re b.Re - w.Im b.Im, w.Re b.Im + w.Im b.Re)
      return _mm_add_pd(_mm_mul_pd(re, b), _mm_xor_pd(_mm_mul_pd(im, swapped), negRe));
    };
    // The first stage forms p1 and p3 with W(2S)^m. The second stage uses W(4S)^m for q2 and q3,
    // then rotates q3 by -i instead of loading W(4S)^(m+S).
    for (int32_t m = 0; m < span; ++m) {
      const __m128d w1 = _mm_loadu_pd(t + 2 * m * stride1);
      const __m128d w2 = _mm_loadu_pd(t + 2 * m * stride2);
      const __m128d x0 = _mm_loadu_pd(d0 + 2 * m);
      const __m128d x2 = _mm_loadu_pd(d2 + 2 * m);
      const __m128d p1 = times(w1, _mm_loadu_pd(d1 + 2 * m));
      const __m128d p3 = times(w1, _mm_loadu_pd(d3 + 2 * m));
      const __m128d b0 = _mm_add_pd(x0, p1);
      const __m128d b1 = _mm_sub_pd(x0, p1);
      const __m128d b2 = _mm_add_pd(x2, p3);
      const __m128d b3 = _mm_sub_pd(x2, p3);
      const __m128d q2 = times(w2, b2);
      const __m128d q3 = times(w2, b3);
      _mm_storeu_pd(d0 + 2 * m, _mm_add_pd(b0, q2));
      _mm_storeu_pd(d2 + 2 * m, _mm_sub_pd(b0, q2));
      // -i * q3 = (q3.Im, -q3.Re)
      const __m128d rotated = _mm_xor_pd(_mm_shuffle_pd(q3, q3, 1), negIm);
      // d1 becomes b1 + (-i q3) and d3 becomes b1 - (-i q3).
      _mm_storeu_pd(d1 + 2 * m, _mm_add_pd(b1, rotated));
      _mm_storeu_pd(d3 + 2 * m, _mm_sub_pd(b1, rotated));
    }
#else
    // (w.Re b.Re - w.Im b.Im, w.Re b.Im + w.Im b.Re) into r.
    const auto times = [](const double* w, const double* b, double* r) {
      const double re = w[0] * b[0] - w[1] * b[1];
      r[1] = w[0] * b[1] + w[1] * b[0];
      r[0] = re;
    };
    for (int32_t m = 0; m < span; ++m) {
      const double* w1 = t + 2 * m * stride1;
      const double* w2 = t + 2 * m * stride2;
      double p1[2];
      double p3[2];
      times(w1, d1 + 2 * m, p1);
      times(w1, d3 + 2 * m, p3);
      double* x0 = d0 + 2 * m;
      double* x1 = d1 + 2 * m;
      double* x2 = d2 + 2 * m;
      double* x3 = d3 + 2 * m;
      const double b0[2] = {x0[0] + p1[0], x0[1] + p1[1]};
      const double b1[2] = {x0[0] - p1[0], x0[1] - p1[1]};
      const double b2[2] = {x2[0] + p3[0], x2[1] + p3[1]};
      const double b3[2] = {x2[0] - p3[0], x2[1] - p3[1]};
      double q2[2];
      double q3[2];
      times(w2, b2, q2);
      times(w2, b3, q3);
      x0[0] = b0[0] + q2[0];
      x0[1] = b0[1] + q2[1];
      x2[0] = b0[0] - q2[0];
      x2[1] = b0[1] - q2[1];
      // -i * q3
      x1[0] = b1[0] + q3[1];
      x1[1] = b1[1] - q3[0];
      x3[0] = b1[0] - q3[1];
      x3[1] = b1[1] + q3[0];
    }
#endif
  }
}

// Without a vector instruction that gathers the bins found: one by one.
int32_t LocalMaxima(const double* power, int32_t low, int32_t high, int32_t* bins,
                    double& strongest) {
  // Starts strongest at 0, the value promised when no bin qualifies.
  strongest = 0.0;
  return LocalMaximaOneByOne(power, low, high, bins, strongest);
}

}  // namespace

const FftKernels& BaseFftKernels() { return kKernels; }

const FftKernels& BestFftKernels() {
  // A function-local static, so the selection runs once even with several threads calling. It
  // prefers the 512-bit variant, then the 256-bit one, then this one.
  static const FftKernels* const best = [] {
    if (const FftKernels* widest = WidestFftKernels(); widest != nullptr) return widest;
    if (const FftKernels* wide = WideFftKernels(); wide != nullptr) return wide;
    return &BaseFftKernels();
  }();
  return *best;
}

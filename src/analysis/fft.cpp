#include "analysis/fft.h"

#include <bit>
#include <string>
#include <thread>

#include "analysis/fft_passes.h"
#include "analysis/twiddle_cache.h"

namespace {

// log2 of a power of two.
int32_t Log2(int32_t powerOfTwo) { return std::countr_zero(static_cast<uint32_t>(powerOfTwo)); }

}  // namespace

bool BuildTwiddleTable(int32_t fftLength, HugeArray& table) {
  if (!table.Init(fftLength / 2)) return false;
  FillTwiddleTable(table.Data(), fftLength);
  return true;
}

void BitReversePermute(HugeArray& data, int32_t fftLength) {
  int32_t j = fftLength / 2;
  for (int32_t i = 1; i <= fftLength - 2; ++i) {
    if (i < j) data.Swap(i, j);
    int32_t k = fftLength / 2;
    while (j >= k) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

int32_t ProgressPercent(int32_t span, int32_t fftLength) {
  // 100 * ln L / ln N is exactly 100 * s / M for L = 2^s and N = 2^M; rounded half to even.
  const int32_t stage = Log2(span);
  const int32_t stages = Log2(fftLength);
  const int32_t quotient = 100 * stage / stages;
  const int32_t twiceRemainder = 2 * (100 * stage % stages);
  if (twiceRemainder > stages || (twiceRemainder == stages && quotient % 2 == 1)) {
    return quotient + 1;
  }
  return quotient;
}

FftOutcome RunFftReference(HugeArray& spectrum, FftProgress& progress) {
  const int32_t fftLength = spectrum.Count();
  HugeArray table;
  if (!BuildTwiddleTable(fftLength, table)) return FftOutcome::NoMemory;
  BitReversePermute(spectrum, fftLength);

  Complex* a = spectrum.Data();
  const Complex* t = table.Data();
  for (int32_t span = 1; span < fftLength; span *= 2) {
    const int32_t stride = fftLength / (2 * span);
    // The twiddle factor outside, the butterflies that share it inside.
    for (int32_t m = 0; m < span; ++m) {
      const Complex w = t[m * stride];
      for (int32_t i = m; i < fftLength; i += 2 * span) {
        const Complex top = a[i];
        const Complex bottom = a[i + span];
        const float pRe = w.Re * bottom.Re - w.Im * bottom.Im;
        const float pIm = w.Im * bottom.Re + w.Re * bottom.Im;
        a[i] = Complex{top.Re + pRe, top.Im + pIm};
        a[i + span] = Complex{top.Re - pRe, top.Im - pIm};
      }
    }
    if (!progress.Stage(ProgressPercent(span, fftLength))) return FftOutcome::Aborted;
  }
  return FftOutcome::Completed;
}

FftOutcome RunFft(HugeArray& spectrum, FftProgress& progress) {
  return RunFft(spectrum, progress, std::thread::hardware_concurrency() >= 2 ? 2 : 1);
}

FftOutcome RunFft(HugeArray& spectrum, FftProgress& progress, int32_t threads) {
  const int32_t fftLength = spectrum.Count();
  // The table of this length from an earlier transform, or a new one that pass 0 fills and that
  // is kept afterwards; the same for the ladder pass 0 builds.
  SharedTwiddles kept = KeptTwiddles(fftLength);
  const bool filled = kept != nullptr;
  HugeArray table;
  if (kept == nullptr && !table.Init(fftLength / 2)) return FftOutcome::NoMemory;
  // Only the passes read a kept table, and they never write it once it is filled.
  Complex* factors = kept != nullptr ? const_cast<Complex*>(kept->Data()) : table.Data();
  FftPasses passes;
  if (!passes.Init(spectrum.Data(), factors, fftLength, threads)) {
    // Too short for passes, or no room for their small buffers: the stage-by-stage order, which
    // makes a table of its own.
    table.Done();
    return RunFftReference(spectrum, progress);
  }
  if (filled) passes.UseFilledTable();
  SharedLadder ladder = KeptLadder(fftLength);
  if (ladder != nullptr) passes.UseLadder(*ladder);
  // A pass does several stages at once; their progress values follow it in the order the stages
  // had, so a stop is still seen after the stage it was asked for in or before.
  FftOutcome outcome = FftOutcome::Completed;
  for (int32_t p = 0; p < passes.PassCount() && outcome == FftOutcome::Completed; ++p) {
    passes.Run(p);
    // Pass 0 has filled the table whatever follows; the share held here keeps it for the passes.
    if (p == 0 && !filled) kept = KeepTwiddles(fftLength, std::move(table));
    // Pass 0 has built the ladder too unless it was given one; the share held here keeps it.
    FftLadder built;
    if (p == 0 && passes.TakeLadder(built)) ladder = KeepLadder(fftLength, std::move(built));
    for (int32_t stage = passes.Pass(p).FirstStage; stage <= passes.Pass(p).LastStage; ++stage) {
      if (!progress.Stage(ProgressPercent(int32_t{1} << stage, fftLength))) {
        outcome = FftOutcome::Aborted;
        break;
      }
    }
  }
  return outcome;
}

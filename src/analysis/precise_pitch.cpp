#include "analysis/precise_pitch.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis/fft.h"
#include "analysis/fft_kernels.h"
#include "platform/memory.h"
#include "platform/memory_block.h"

namespace {

// Room that must be free beyond the block itself; it is checked, not allocated.
constexpr int64_t kMemoryReserve = 4096;

// 4-term Blackman-Harris window.
constexpr CosineWindow kWindow{0.35875, 0.48829, 0.14128, 0.01168};

constexpr double kLowestFrequency = 25.0;
constexpr double kHighestFrequency = 8000.0;
constexpr double kBandEdgeShare = 0.48;
constexpr double kPeakRange = 60.0;       // dB below the strongest peak
constexpr double kPeakRangePower = 1e-6;  // the same as a power ratio
constexpr size_t kMaxPeaks = 40;
constexpr size_t kCandidatePeaks = 8;
constexpr int kMaxDivisor = 6;
constexpr int kScoredHarmonics = 20;
constexpr double kHarmonicTolerance = 0.08;  // times f0
// The fourth harmonic adds resolution; higher partials of stiff strings lie too far above k f0.
constexpr int kRefinedHarmonics = 4;
constexpr double kPeakMatchTolerance = 0.25;  // times f0
constexpr double kBandShare = 0.03;           // band half-width, times the harmonic's frequency
constexpr double kBandSegmentBins = 4.0;  // least band half-width, in bins of the unpadded length
constexpr double kBandCap = 0.45;         // greatest band half-width, times f0

// The sounding segment: frames of 50 ms, at least 16 of them in a file (shorter frames in a short
// file), and the stretch around the loudest whose level stays within 15 dB of it.
constexpr double kFrameSeconds = 0.05;
constexpr int32_t kLeastFrames = 16;
constexpr double kSoundingRangePower = 0.031622776601683794;  // -15 dB
// A note that falls out of that range quickly (a pizzicato, a high piano note) still gets this
// much after its attack, while it stays within 30 dB of the loudest frame: a segment of a few
// hundredths of a second measures the attack's wobble, not the note.
constexpr double kLeastSegmentSeconds = 0.6;
constexpr double kExtendedRangePower = 0.001;  // -30 dB
// Only where frames are at least 10 ms long: the level of frames of a few samples (a file of a
// few hundredths of a second) says nothing of a note.
constexpr double kShortestExtendedFrame = 0.01;

// The bands of the harmonic shares: the window's main lobe (4 bins of the unpadded length each
// way) and a little more, or 3 % of the harmonic's frequency for vibrato and stretched partials,
// at most a quarter of f0 each way so that neighbouring bands never meet.
constexpr double kShareBandBins = 5.0;
constexpr double kShareBandShare = 0.03;
constexpr double kShareBandCap = 0.25;  // times f0

// The peaks that may be the note above a candidate: the 5 strongest, within 20 dB of the strongest.
constexpr size_t kNotePeaks = 5;
constexpr double kNotePeakRange = 20.0;  // dB

// Half the candidate is taken when its odd harmonics hold more than this share of its harmonics'
// power, at most twice.
constexpr double kOddShareLimit = 0.3;
constexpr int kMaxHalvings = 2;
// A fundamental far weaker than its octave whose odd harmonics are real but quieter than the even
// ones (low piano, bass, low strings and reeds) holds too little of the power for that share. The
// first halving is then also taken when harmonics 3, 5 and 7 of the half stand out as peaks about
// as far as harmonics 2, 4, 6 and 8 do (their levels above the peak floor, odd over all, above
// kOddPeakShareLimit; at most 3/7 when all are alike) and the half's harmonics leave at most
// kUnexplainedShare of the power outside their bands that the candidate's leave: a note's own
// partials, not the low resonances beside a plucked note, which stand out as peaks too but hold
// little of the power.
constexpr int kOddPeakHarmonics = 8;  // harmonics 2 to 8 of the half
constexpr double kOddPeakShareLimit = 0.33;
constexpr double kUnexplainedShare = 0.25;

// A clear tone: the harmonicity asked of a tone measured over fewer periods than this, or found
// on a second look after the best candidate failed the no-tone test.
constexpr double kClearToneHarmonicity = 0.6;
constexpr double kClearTonePeriods = 10.0;

// A transform at least twice the segment's length samples its power spectrum without loss (the
// bands' sums of the no-tone test are then exact); it is kept up to this length, where the bands
// span few bins. Longer segments are padded to the next power of two only.
constexpr int32_t kFullPaddingLength = 16384;

// Elements of the transform done together while they stay in the cache (256 KB).
constexpr int32_t kCacheBlock = 16384;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

int64_t BlockBytesFor(int32_t fftLength) {
  const int64_t half = fftLength / 2;
  return (half + 1) * int64_t{sizeof(PreciseComplex)} + half * int64_t{sizeof(PreciseComplex)} +
         (half + 1) * int64_t{sizeof(double)};
}

// Walks cos(j * step) and sin(j * step) for j = 0, 1, 2, ...
class AngleWalk {
 public:
  explicit AngleWalk(double step)
      : step_(step), stepCos_(std::cos(step)), stepSin_(std::sin(step)) {}
  void Set(int32_t j) {
    if (j % kAnchorSpacing == 0) {
      cos_ = std::cos(j * step_);
      sin_ = std::sin(j * step_);
    } else {
      const double c = cos_ * stepCos_ - sin_ * stepSin_;
      sin_ = sin_ * stepCos_ + cos_ * stepSin_;
      cos_ = c;
    }
  }
  double Cos() const { return cos_; }
  double Sin() const { return sin_; }

 private:
  double step_;
  double stepCos_;
  double stepSin_;
  double cos_ = 1.0;
  double sin_ = 0.0;
};

// T[k] = e^(-2 pi i k / N) for k from 0 to N/2 - 1: the first eighth computed, the rest by
// symmetry.
void BuildPreciseTwiddles(PreciseComplex* t, int32_t fftLength) {
  const int32_t eighth = fftLength / 8;
  const int32_t quarter = fftLength / 4;
  const int32_t half = fftLength / 2;
  AngleWalk walk(kTwoPi / fftLength);
  for (int32_t k = 0; k <= eighth; ++k) {
    walk.Set(k);
    t[k] = PreciseComplex{walk.Cos(), -walk.Sin()};
  }
  // angle(k) = pi/2 - angle(N/4 - k)
  for (int32_t k = eighth + 1; k <= quarter; ++k) {
    const PreciseComplex m = t[quarter - k];
    t[k] = PreciseComplex{-m.Im, -m.Re};
  }
  // angle(k) = pi - angle(N/2 - k)
  for (int32_t k = quarter + 1; k < half; ++k) {
    const PreciseComplex m = t[half - k];
    t[k] = PreciseComplex{-m.Re, m.Im};
  }
}

// r := the next number in bit-reversed counting over `bits` bits.
void NextReversed(int32_t& r, int32_t bits) {
  int32_t bit = bits > 0 ? int32_t{1} << (bits - 1) : 0;
  while (bit != 0 && (r & bit) != 0) {
    r ^= bit;
    bit >>= 1;
  }
  r |= bit;
}

// Calls visit(j, r) for j from 0 to 2^bits - 1 and r, j with its bits reversed, in tiles: j's
// lowest and highest two bits run inside, so that the four r of the highest two lie side by side
// (one cache line of the input) and the lines a tile reads are read whole.
template <typename Visit>
void ForEachReversed(int32_t bits, Visit visit) {
  if (bits < 4) {
    int32_t r = 0;
    for (int32_t j = 0; j < (int32_t{1} << bits); ++j, NextReversed(r, bits)) visit(j, r);
    return;
  }
  constexpr int32_t kReversed2[4] = {0, 2, 1, 3};
  const int32_t high = bits - 2;
  int32_t middleReversed = 0;
  for (int32_t middle = 0; middle < (int32_t{1} << (bits - 4));
       ++middle, NextReversed(middleReversed, bits - 4)) {
    for (int32_t low = 0; low < 4; ++low) {
      const int32_t base = (kReversed2[low] << high) | (middleReversed << 2);
      for (int32_t top = 0; top < 4; ++top) {
        visit((top << high) | (middle << 2) | low, base | kReversed2[top]);
      }
    }
  }
}

// Moves the packed segment (`length` values) into the buffer in bit-reversed order and does the
// first stage (when log2 of the length is odd) or the first two. Returns the span of the next
// stage.
int32_t GatherFirstStages(const PreciseComplex* z, PreciseComplex* a, int32_t length) {
  int32_t bits = 0;
  while ((int32_t{1} << bits) < length) ++bits;
  if (bits % 2 == 1) {
    // Element 2j + 1 of the reversed order sits half the length further on than element 2j.
    const int32_t half = length / 2;
    ForEachReversed(bits - 1, [&](int32_t j, int32_t r) {
      const PreciseComplex x0 = z[r];
      const PreciseComplex x1 = z[r + half];
      a[2 * j] = PreciseComplex{x0.Re + x1.Re, x0.Im + x1.Im};
      a[2 * j + 1] = PreciseComplex{x0.Re - x1.Re, x0.Im - x1.Im};
    });
    return 2;
  }
  // Elements 4j to 4j + 3 of the reversed order sit 0, 2, 1 and 3 quarters of the length further
  // on than element 4j: (x0, x1, x2, x3) becomes, with b = (x0 + x1, x0 - x1, x2 + x3, x2 - x3),
  // (b0 + b2, b1 - i b3, b0 - b2, b1 + i b3).
  const int32_t quarter = length / 4;
  ForEachReversed(bits - 2, [&](int32_t j, int32_t r) {
    const PreciseComplex x0 = z[r];
    const PreciseComplex x1 = z[r + 2 * quarter];
    const PreciseComplex x2 = z[r + quarter];
    const PreciseComplex x3 = z[r + 3 * quarter];
    const PreciseComplex b0{x0.Re + x1.Re, x0.Im + x1.Im};
    const PreciseComplex b1{x0.Re - x1.Re, x0.Im - x1.Im};
    const PreciseComplex b2{x2.Re + x3.Re, x2.Im + x3.Im};
    const PreciseComplex b3{x2.Re - x3.Re, x2.Im - x3.Im};
    PreciseComplex* out = a + 4 * j;
    out[0] = PreciseComplex{b0.Re + b2.Re, b0.Im + b2.Im};
    out[1] = PreciseComplex{b1.Re + b3.Im, b1.Im - b3.Re};
    out[2] = PreciseComplex{b0.Re - b2.Re, b0.Im - b2.Im};
    out[3] = PreciseComplex{b1.Re - b3.Im, b1.Im + b3.Re};
  });
  return 4;
}

// After stages with spans first to end (exclusive) are done: each one's progress in turn. False:
// the caller said stop.
bool StagesDone(int32_t firstSpan, int32_t endSpan, int32_t length, FftProgress& progress) {
  for (int32_t span = firstSpan; span < endSpan; span *= 2) {
    if (!progress.Stage(ProgressPercent(span, length))) return false;
  }
  return true;
}

double Decibels(double power) { return 10.0 * std::log10(std::max(power, 1e-300)); }

// The strongest peak within `tolerance` Hz of `frequency`, or nullptr.
const SpectralPeak* StrongestNear(double frequency, double tolerance,
                                  const std::vector<SpectralPeak>& peaks) {
  // The peaks come strongest first: the first match is the strongest.
  for (const SpectralPeak& peak : peaks) {
    if (std::abs(peak.Frequency - frequency) <= tolerance) return &peak;
  }
  return nullptr;
}

// Least squares of f_k = k * f0 over the strongest peak near each of harmonics 1 to 4, weighted by
// its power.
double RefineByPeaks(double f0, const std::vector<SpectralPeak>& peaks) {
  double weighted = 0.0;
  double norm = 0.0;
  for (int k = 1; k <= kRefinedHarmonics; ++k) {
    const SpectralPeak* peak = StrongestNear(k * f0, kPeakMatchTolerance * f0, peaks);
    if (peak == nullptr) continue;
    const double w = std::pow(10.0, (peak->Level - peaks.front().Level) / 10.0);
    weighted += w * k * peak->Frequency;
    norm += w * k * k;
  }
  return norm > 0.0 ? weighted / norm : f0;
}

// The same fit over the power centroids of bands around harmonics 1 to 4. A band that reaches past
// the highest bin is left out: its centroid would be pulled down.
double RefineByBands(double f0, const PreciseSpectrum& spectrum) {
  const int32_t half = spectrum.FftLength / 2;
  const double binWidth = static_cast<double>(spectrum.SampleRate) / spectrum.FftLength;
  const double segmentBin = static_cast<double>(spectrum.SampleRate) / spectrum.SegmentLength;
  double weighted = 0.0;
  double norm = 0.0;
  for (int k = 1; k <= kRefinedHarmonics; ++k) {
    const double center = k * f0;
    const double width =
        std::min(std::max(kBandShare * center, kBandSegmentBins * segmentBin), kBandCap * f0);
    const double low = std::ceil((center - width) / binWidth);
    const double high = std::floor((center + width) / binWidth);
    if (high > half) continue;
    double power = 0.0;
    double moment = 0.0;
    for (int32_t i = static_cast<int32_t>(std::max(low, 1.0)); i <= high; ++i) {
      power += spectrum.Power[i];
      moment += spectrum.Power[i] * i;
    }
    if (!(power > 0.0)) continue;
    const double centroid = moment / power * binWidth;
    weighted += power * k * centroid;
    norm += power * k * k;
  }
  return norm > 0.0 ? weighted / norm : f0;
}

}  // namespace

PreciseSpectrum::PreciseSpectrum(PreciseSpectrum&& other) noexcept { *this = std::move(other); }

PreciseSpectrum& PreciseSpectrum::operator=(PreciseSpectrum&& other) noexcept {
  if (this != &other) {
    Done();
    SampleRate = std::exchange(other.SampleRate, 0);
    SegmentStart = std::exchange(other.SegmentStart, 0);
    SegmentLength = std::exchange(other.SegmentLength, 0);
    FftLength = std::exchange(other.FftLength, 0);
    Buffer = std::exchange(other.Buffer, nullptr);
    Twiddles = std::exchange(other.Twiddles, nullptr);
    Power = std::exchange(other.Power, nullptr);
    Packed = std::exchange(other.Packed, nullptr);
    KeptTable = std::move(other.KeptTable);
    other.KeptTable = nullptr;
    Block = std::exchange(other.Block, nullptr);
    BlockBytes = std::exchange(other.BlockBytes, 0);
  }
  return *this;
}

void PreciseSpectrum::Done() {
  if (Block != nullptr) ReleaseBlock(Block, BlockBytes);
  Block = nullptr;
  Buffer = nullptr;
  Twiddles = nullptr;
  Power = nullptr;
  Packed = nullptr;
  KeptTable = nullptr;
}

int32_t PreciseSegmentStart(int32_t sampleCount) { return sampleCount / 10; }

int32_t PreciseSegmentLength(int32_t sampleCount) {
  return std::min(sampleCount - PreciseSegmentStart(sampleCount), kPreciseSegmentLimit);
}

namespace {

// The sum of the real parts of `count` elements, four sums side by side to keep the adder busy:
// exact, and so independent of the order, for integer samples.
double SumOfSamples(const Complex* data, int32_t count) {
  return BestFftKernels().SumOfRe(data, count);
}

// The sum of power[a] to power[b] (none when b < a), four sums side by side.
double SumOfPowers(const double* power, int32_t a, int32_t b) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int32_t i = a;
  for (; i + 3 <= b; i += 4) {
    s0 += power[i];
    s1 += power[i + 1];
    s2 += power[i + 2];
    s3 += power[i + 3];
  }
  for (; i <= b; ++i) s0 += power[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

PreciseSegment FindSoundingSegment(const HugeArray& samples, int32_t sampleCount,
                                   int32_t sampleRate) {
  const PreciseSegment steady{PreciseSegmentStart(sampleCount), PreciseSegmentLength(sampleCount)};
  const int32_t frame = static_cast<int32_t>(std::min<int64_t>(
      static_cast<int64_t>(kFrameSeconds * sampleRate), sampleCount / kLeastFrames));
  if (frame < 1) return steady;
  // The last frame takes the samples left over.
  const int32_t frames = sampleCount / frame;
  auto frameEnd = [&](int32_t i) { return i + 1 == frames ? sampleCount : (i + 1) * frame; };

  // Four sums side by side keep the adder busy; the levels only choose frames.
  const Complex* data = samples.Data();
  const double mean = SumOfSamples(data, sampleCount) / sampleCount;
  std::vector<double> level(frames);
  int32_t loudest = 0;
  const FftKernels& kernels = BestFftKernels();
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t end = frameEnd(i);
    const double power = kernels.SumOfSquaredDeviations(data + i * frame, end - i * frame, mean);
    level[i] = power / (end - i * frame);
    if (level[i] > level[loudest]) loudest = i;
  }
  if (!(level[loudest] > 0.0)) return steady;
  const double threshold = level[loudest] * kSoundingRangePower;
  int32_t first = loudest;
  while (first > 0 && level[first - 1] >= threshold) --first;
  int32_t last = loudest;
  while (last + 1 < frames && level[last + 1] >= threshold) ++last;
  // The attack's tenth comes off the stretch below, hence the ninths.
  const int64_t least = static_cast<int64_t>(kLeastSegmentSeconds * sampleRate * 10.0 / 9.0);
  const double extended = level[loudest] * kExtendedRangePower;
  const bool fullFrames = frame >= static_cast<int32_t>(kShortestExtendedFrame * sampleRate);
  while (fullFrames && last + 1 < frames && frameEnd(last) - int64_t{first} * frame < least &&
         level[last + 1] >= extended) {
    ++last;
  }
  const int32_t begin = first * frame;
  const int32_t end = frameEnd(last);
  const int32_t start = begin + (end - begin) / 10;
  return PreciseSegment{start, std::min(end - start, kPreciseSegmentLimit)};
}

int32_t PreciseFftLength(int32_t segmentLength) {
  int32_t length = 4;
  while (length < segmentLength || length < std::min(2 * segmentLength, kFullPaddingLength)) {
    length *= 2;
  }
  return length;
}

namespace {

// The samples' array and the spectrum's block, or neither.
void* CreateBlocks(int32_t sampleCount, int64_t bytes, HugeArray& samples) {
  if (!samples.Init(sampleCount)) return nullptr;
  void* block = BlockAvailable(bytes + kMemoryReserve) ? AllocateBlock(bytes) : nullptr;
  if (block == nullptr) samples.Done();
  return block;
}

}  // namespace

bool CreatePreciseSpectrum(int32_t sampleCount, HugeArray& samples, PreciseSpectrum& spectrum) {
  spectrum.Done();
  if (sampleCount < 1) return false;
  const int32_t fftLength = PreciseFftLength(PreciseSegmentLength(sampleCount));
  const int64_t bytes = BlockBytesFor(fftLength);
  void* block = CreateBlocks(sampleCount, bytes, samples);
  // The tables kept from earlier files never make a file fail that would fit without them: when a
  // check fails beside them, they all go and it is made again.
  if (block == nullptr) {
    ReleaseKeptTwiddles();
    block = CreateBlocks(sampleCount, bytes, samples);
  }
  if (block == nullptr) return false;
  const int32_t half = fftLength / 2;
  spectrum.Block = block;
  spectrum.BlockBytes = bytes;
  spectrum.Buffer = static_cast<PreciseComplex*>(block);
  spectrum.Packed = spectrum.Buffer + half + 1;
  spectrum.Power = reinterpret_cast<double*>(spectrum.Packed + half);
  spectrum.Twiddles = spectrum.Packed;
  spectrum.FftLength = fftLength;
  spectrum.SegmentLength = 0;
  return true;
}

void LoadSegment(const HugeArray& samples, int32_t sampleCount, int32_t sampleRate,
                 PreciseSpectrum& spectrum) {
  const PreciseSegment segment = FindSoundingSegment(samples, sampleCount, sampleRate);
  const int32_t start = segment.Start;
  const int32_t length = segment.Length;
  spectrum.SampleRate = sampleRate;
  spectrum.SegmentStart = start;
  spectrum.SegmentLength = length;
  spectrum.FftLength = PreciseFftLength(length);

  const double mean = SumOfSamples(samples.Data() + start, length) / length;

  // Symmetric window over the segment; a segment of one sample keeps it whole. The real segment
  // is packed two samples to one complex value, even ones real, odd imaginary.
  double* packed = reinterpret_cast<double*>(spectrum.Packed);
  BestFftKernels().PreciseWindow(samples.Data() + start, length, mean, kWindow, packed);
  if (length % 2 == 1) packed[length] = 0.0;
  // The zero padding fills the rest of the N/2 values.
  for (int32_t n = (length + 1) / 2; n < spectrum.FftLength / 2; ++n) {
    spectrum.Packed[n] = PreciseComplex{0.0, 0.0};
  }
}

bool RunPreciseFft(PreciseSpectrum& spectrum, FftProgress& progress) {
  const int32_t fftLength = spectrum.FftLength;
  const int32_t half = fftLength / 2;
  PreciseComplex* a = spectrum.Buffer;
  const FftKernels& kernels = BestFftKernels();

  // A complex transform of length N/2 in radix-2 stages, two to a pass over the data; the stages
  // that fit a block of kCacheBlock elements are done block by block while it is in the cache.
  // A pass does several stages at once; their progress values follow it in the order the stages
  // have.
  int32_t span = GatherFirstStages(spectrum.Packed, a, half);
  // The table of this length from an earlier file, or one made now and kept for the next ones;
  // without memory for it, one built where the packed segment lay, now gathered.
  spectrum.KeptTable = KeptPreciseTwiddles(fftLength);
  if (spectrum.KeptTable == nullptr) {
    const int64_t tableBytes = half * int64_t{sizeof(PreciseComplex)};
    MemoryBlock table;
    if (BlockAvailable(tableBytes + kMemoryReserve) && table.Allocate(tableBytes)) {
      BuildPreciseTwiddles(static_cast<PreciseComplex*>(table.Data()), fftLength);
      spectrum.KeptTable = KeepPreciseTwiddles(fftLength, std::move(table));
    }
  }
  if (spectrum.KeptTable == nullptr) BuildPreciseTwiddles(spectrum.Packed, fftLength);
  spectrum.Twiddles = spectrum.KeptTable != nullptr
                          ? static_cast<const PreciseComplex*>(spectrum.KeptTable->Data())
                          : spectrum.Packed;
  const PreciseComplex* t = spectrum.Twiddles;
  if (!StagesDone(1, span, half, progress)) return false;
  const int32_t blockLength = std::min(half, kCacheBlock);
  int32_t blockEnd = span;
  while (4 * blockEnd <= blockLength) blockEnd *= 4;
  for (int32_t block = 0; block < half && span < blockEnd; block += blockLength) {
    for (int32_t s = span; s < blockEnd; s *= 4) {
      kernels.PreciseTwoStages(&a[block].Re, blockLength, s, &t->Re, fftLength);
    }
  }
  if (!StagesDone(span, std::max(span, blockEnd), half, progress)) return false;
  for (span = std::max(span, blockEnd); span < half; span *= 4) {
    kernels.PreciseTwoStages(&a->Re, half, span, &t->Re, fftLength);
    if (!StagesDone(span, 4 * span, half, progress)) return false;
  }
  return true;
}

void ComputePowerSpectrum(PreciseSpectrum& spectrum) {
  const int32_t half = spectrum.FftLength / 2;
  const PreciseComplex* z = spectrum.Buffer;
  const PreciseComplex* t = spectrum.Twiddles;
  double* power = spectrum.Power;
  // Z is the transform of the packed pairs: bin 0 of the even samples' spectrum is Z[0].Re, of
  // the odd ones' Z[0].Im.
  const double dc = z[0].Re + z[0].Im;
  const double nyquist = z[0].Re - z[0].Im;
  power[0] = dc * dc;
  power[half] = nyquist * nyquist;
  BestFftKernels().PrecisePower(&z->Re, &t->Re, half, power);
}

double BandEdge(int32_t sampleRate) {
  return std::min(kHighestFrequency, kBandEdgeShare * sampleRate);
}

std::vector<SpectralPeak> FindSpectralPeaks(const PreciseSpectrum& spectrum) {
  const int32_t half = spectrum.FftLength / 2;
  const double binWidth = static_cast<double>(spectrum.SampleRate) / spectrum.FftLength;
  const double* power = spectrum.Power;
  const int32_t low =
      std::max<int32_t>(1, static_cast<int32_t>(std::ceil(kLowestFrequency / binWidth)));
  const int32_t high = static_cast<int32_t>(
      std::min<double>(half - 1, std::floor(BandEdge(spectrum.SampleRate) / binWidth)));

  // The local maxima; a plateau counts once, at its first bin. Two neighbours are never both
  // maxima: half the bins and one, and one more place for the last bin written.
  std::vector<int32_t> bins(high >= low ? (high - low + 1) / 2 + 2 : 0);
  double strongest = 0.0;
  const int32_t found =
      high >= low ? BestFftKernels().LocalMaxima(power, low, high, bins.data(), strongest) : 0;
  bins.resize(static_cast<size_t>(found));
  if (!(strongest > 0.0)) return {};
  std::erase_if(bins, [&](int32_t k) { return power[k] < strongest * kPeakRangePower; });
  // The strongest kMaxPeaks, equal ones in the order of their bins.
  const size_t kept = std::min(bins.size(), kMaxPeaks);
  std::partial_sort(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(kept), bins.end(),
                    [&](int32_t a, int32_t b) {
                      return power[a] > power[b] || (power[a] == power[b] && a < b);
                    });
  bins.resize(kept);

  std::vector<SpectralPeak> peaks;
  for (int32_t k : bins) {
    const double before = Decibels(power[k - 1]);
    const double level = Decibels(power[k]);
    const double after = Decibels(power[k + 1]);
    const double curvature = before - 2.0 * level + after;
    const double offset = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
    peaks.push_back(
        SpectralPeak{(k + offset) * binWidth, level - 0.25 * (before - after) * offset});
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const SpectralPeak& a, const SpectralPeak& b) { return a.Level > b.Level; });
  return peaks;
}

double HarmonicScore(double f0, const std::vector<SpectralPeak>& peaks, double bandEdge) {
  if (peaks.empty() || !(f0 > 0.0)) return 0.0;
  const double floorLevel = peaks.front().Level - kPeakRange;
  int32_t last = 0;  // harmonics 1 to last are scored
  while (last < kScoredHarmonics && (last + 1) * f0 < bandEdge) ++last;
  // Each harmonic's strongest peak within the tolerance (as StrongestNear finds it) in one pass
  // over the peaks: they come strongest first, and a peak lies within the tolerance of at most one
  // harmonic, the one nearest to it. That one need only be right where a peak lies within the
  // tolerance of it, far from halfway between two: a product by the reciprocal rounded up from a
  // half will do. No branch on the peaks' values, which would be mispredicted often: a peak beside
  // the scored harmonics goes to place 0, which is not scored.
  const double tolerance = kHarmonicTolerance * f0;
  const double perHarmonic = 1.0 / f0;
  const SpectralPeak* near[kScoredHarmonics + 1] = {};
  for (const SpectralPeak& peak : peaks) {
    const double order = peak.Frequency * perHarmonic + 0.5;
    const bool scored = (order >= 1.0) & (order < last + 1.0);
    const int32_t k = static_cast<int32_t>(scored ? order : 0.0);
    const bool first = (near[k] == nullptr) & (std::abs(peak.Frequency - k * f0) <= tolerance);
    near[k] = first ? &peak : near[k];
  }
  double score = 0.0;
  for (int32_t k = 1; k <= last; ++k) {
    if (near[k] != nullptr) score += std::max(0.0, near[k]->Level - floorLevel) / k;
  }
  return score;
}

namespace {

// The lowest and the highest bin of the searched band.
struct SearchedBins {
  int32_t Low;
  int32_t High;
};

SearchedBins SearchedBinsOf(const PreciseSpectrum& spectrum) {
  const double binWidth = static_cast<double>(spectrum.SampleRate) / spectrum.FftLength;
  return SearchedBins{
      std::max<int32_t>(1, static_cast<int32_t>(std::ceil(kLowestFrequency / binWidth))),
      static_cast<int32_t>(std::min<double>(spectrum.FftLength / 2,
                                            std::floor(BandEdge(spectrum.SampleRate) / binWidth)))};
}

// The power of the searched band (0 when it holds no bin).
double SearchedPower(const PreciseSpectrum& spectrum) {
  const SearchedBins bins = SearchedBinsOf(spectrum);
  return bins.High < bins.Low ? 0.0 : SumOfPowers(spectrum.Power, bins.Low, bins.High);
}

// MeasureHarmonicShare with the searched band's power `total` already summed.
void MeasureShares(double f0, const std::vector<SpectralPeak>& peaks,
                   const PreciseSpectrum& spectrum, double total, PreciseEstimate& estimate) {
  estimate.HarmonicShare = 0.0;
  estimate.LocalShare = 0.0;
  estimate.BandCoverage = 1.0;
  estimate.Harmonicity = 0.0;
  const double bandEdge = BandEdge(spectrum.SampleRate);
  const double binWidth = static_cast<double>(spectrum.SampleRate) / spectrum.FftLength;
  const double segmentBin =
      static_cast<double>(spectrum.SampleRate) / std::max(spectrum.SegmentLength, 1);
  const double* power = spectrum.Power;
  const SearchedBins searched = SearchedBinsOf(spectrum);
  const int32_t low = searched.Low;
  const int32_t high = searched.High;
  if (!(f0 > 0.0) || high < low) return;
  auto sum = [&](double from, double to, int32_t least, int32_t most, int64_t& bins) {
    const int32_t a = static_cast<int32_t>(std::max<double>(least, std::ceil(from / binWidth)));
    const int32_t b = static_cast<int32_t>(std::min<double>(most, std::floor(to / binWidth)));
    bins += std::max(0, b - a + 1);
    return SumOfPowers(power, a, b);
  };

  double inBands = 0.0;
  double inCells = 0.0;
  int64_t bandBins = 0;
  int64_t cellBins = 0;
  for (int k = 1; k <= kScoredHarmonics && k * f0 < bandEdge; ++k) {
    // Centred on the harmonic's peak where there is one: stretched partials lie off k * f0.
    const SpectralPeak* peak = StrongestNear(k * f0, kHarmonicTolerance * f0, peaks);
    const double center = peak != nullptr ? peak->Frequency : k * f0;
    const double width = std::min(std::max(kShareBandBins * segmentBin, kShareBandShare * k * f0),
                                  kShareBandCap * f0);
    inBands += sum(center - width, center + width, low, high, bandBins);
    // The harmonic's cell reaches below the searched band: a rumble there is no tone.
    inCells += sum((k - 0.5) * f0, (k + 0.5) * f0, 1, high, cellBins);
  }
  if (total > 0.0) estimate.HarmonicShare = inBands / total;
  if (inCells > 0.0) estimate.LocalShare = inBands / inCells;
  if (cellBins > 0) estimate.BandCoverage = static_cast<double>(bandBins) / cellBins;
  if (estimate.BandCoverage < 1.0) {
    estimate.Harmonicity =
        (estimate.LocalShare - estimate.BandCoverage) / (1.0 - estimate.BandCoverage);
  }
}

}  // namespace

void MeasureHarmonicShare(double f0, const std::vector<SpectralPeak>& peaks,
                          const PreciseSpectrum& spectrum, PreciseEstimate& estimate) {
  MeasureShares(f0, peaks, spectrum, SearchedPower(spectrum), estimate);
}

// The share of the power in the bands of the odd harmonics of f0 / 2 among all its harmonics'.
static double OddHarmonicShare(double f0, const std::vector<SpectralPeak>& peaks,
                               const PreciseSpectrum& spectrum) {
  const double half = f0 / 2.0;
  const double bandEdge = BandEdge(spectrum.SampleRate);
  const double binWidth = static_cast<double>(spectrum.SampleRate) / spectrum.FftLength;
  const double segmentBin =
      static_cast<double>(spectrum.SampleRate) / std::max(spectrum.SegmentLength, 1);
  const int32_t high = static_cast<int32_t>(
      std::min<double>(spectrum.FftLength / 2, std::floor(bandEdge / binWidth)));
  double odd = 0.0;
  double all = 0.0;
  for (int k = 1; k <= 2 * kScoredHarmonics && k * half < bandEdge; ++k) {
    const SpectralPeak* peak = StrongestNear(k * half, kHarmonicTolerance * half, peaks);
    const double center = peak != nullptr ? peak->Frequency : k * half;
    const double width = std::min(std::max(kShareBandBins * segmentBin, kShareBandShare * k * half),
                                  kShareBandCap * half);
    const int32_t a = static_cast<int32_t>(std::max(1.0, std::ceil((center - width) / binWidth)));
    const int32_t b =
        static_cast<int32_t>(std::min<double>(high, std::floor((center + width) / binWidth)));
    double p = 0.0;
    for (int32_t i = a; i <= b; ++i) p += spectrum.Power[i];
    all += p;
    if (k % 2 == 1) odd += p;
  }
  return all > 0.0 ? odd / all : 0.0;
}

// The odd harmonics' share of the levels above the peak floor of harmonics 2 to kOddPeakHarmonics
// of f0 / 2, each the strongest peak near it (none: 0).
static double OddPeakShare(double f0, const std::vector<SpectralPeak>& peaks, double bandEdge) {
  const double half = f0 / 2.0;
  const double floorLevel = peaks.front().Level - kPeakRange;
  double odd = 0.0;
  double all = 0.0;
  for (int k = 2; k <= kOddPeakHarmonics && k * half < bandEdge; ++k) {
    const SpectralPeak* peak = StrongestNear(k * half, kHarmonicTolerance * half, peaks);
    const double above = peak != nullptr ? std::max(0.0, peak->Level - floorLevel) : 0.0;
    all += above;
    if (k % 2 == 1) odd += above;
  }
  return all > 0.0 ? odd / all : 0.0;
}

// The harmonic shares of one spectrum's candidates, each frequency measured once: resolving the
// candidates in turn meets the same frequencies again (the note peaks above them, their halves).
class HarmonicShares {
 public:
  HarmonicShares(const std::vector<SpectralPeak>& peaks, const PreciseSpectrum& spectrum)
      : peaks_(peaks), spectrum_(spectrum), total_(SearchedPower(spectrum)) {}

  // MeasureHarmonicShare's four values for f0, into `estimate`.
  void Measure(double f0, PreciseEstimate& estimate) {
    const auto known = std::find_if(measured_.begin(), measured_.end(),
                                    [f0](const Measured& m) { return m.F0 == f0; });
    if (known == measured_.end()) {
      Measured m{f0, PreciseEstimate{}};
      MeasureShares(f0, peaks_, spectrum_, total_, m.Shares);
      measured_.push_back(m);
      Take(m.Shares, estimate);
    } else {
      Take(known->Shares, estimate);
    }
  }

  const std::vector<SpectralPeak>& Peaks() const { return peaks_; }
  const PreciseSpectrum& Spectrum() const { return spectrum_; }

 private:
  struct Measured {
    double F0;
    PreciseEstimate Shares;
  };
  static void Take(const PreciseEstimate& from, PreciseEstimate& to) {
    to.HarmonicShare = from.HarmonicShare;
    to.LocalShare = from.LocalShare;
    to.BandCoverage = from.BandCoverage;
    to.Harmonicity = from.Harmonicity;
  }

  const std::vector<SpectralPeak>& peaks_;
  const PreciseSpectrum& spectrum_;
  double total_;
  std::vector<Measured> measured_;
};

// Whether half of f0 is the fundamental by its odd harmonics' peaks (see kOddPeakShareLimit).
static bool HalfStandsOutByPeaks(double f0, HarmonicShares& shares) {
  const std::vector<SpectralPeak>& peaks = shares.Peaks();
  if (!(OddPeakShare(f0, peaks, BandEdge(shares.Spectrum().SampleRate)) > kOddPeakShareLimit)) {
    return false;
  }
  PreciseEstimate whole;
  PreciseEstimate half;
  shares.Measure(f0, whole);
  shares.Measure(f0 / 2.0, half);
  return half.Harmonicity >= kMinHarmonicity &&
         1.0 - half.Harmonicity <= kUnexplainedShare * (1.0 - whole.Harmonicity);
}

namespace {

// The estimate from the candidate `best`: halved where its half is the fundamental, moved up to a
// note above it that stands out more, tested for a tone and refined.
PreciseEstimate ResolveCandidate(double best, HarmonicShares& shares) {
  const std::vector<SpectralPeak>& peaks = shares.Peaks();
  const PreciseSpectrum& spectrum = shares.Spectrum();
  PreciseEstimate estimate;
  estimate.Candidate = best;
  // Harmonic summation favours the octave above a weak fundamental (low brass, bassoon): its
  // harmonics are the even ones, each weighed twice. When the odd harmonics of half the candidate
  // hold a good share of the power, they are real and the fundamental is half the candidate; so
  // too the first time when they stand out as peaks and the half explains the spectrum far better.
  for (int halvings = 0; halvings < kMaxHalvings; ++halvings) {
    estimate.OddShare = OddHarmonicShare(best, peaks, spectrum);
    if (!(best / 2 >= kLowestFrequency)) break;
    if (!(estimate.OddShare > kOddShareLimit) &&
        !(halvings == 0 && HalfStandsOutByPeaks(best, shares))) {
      break;
    }
    best /= 2;
    estimate.Candidate = best;
  }
  // A note with low resonances beside it (a plucked string's body, open strings ringing along)
  // can give a candidate far below it whose few harmonics catch the resonances and the note; the
  // loudest of them may even be a resonance. When one of the strongest peaks is a harmonic of the
  // candidate and its own harmonics stand out more, it is the note (of several, the one that
  // stands out most). Only a candidate that passes the no-tone test is moved: the better of two is
  // not taken as proof of a tone (in a noise, one of them stands out by chance).
  PreciseEstimate below;
  shares.Measure(best, below);
  if (below.Harmonicity >= kMinHarmonicity) {
    const double candidate = best;
    double standsOut = below.Harmonicity;
    const size_t notes = std::min(kNotePeaks, peaks.size());
    for (size_t p = 0; p < notes && peaks[p].Level >= peaks.front().Level - kNotePeakRange; ++p) {
      const double note = peaks[p].Frequency;
      const double order = std::round(note / candidate);
      if (order < 2.0 || std::abs(note - order * candidate) > kHarmonicTolerance * candidate) {
        continue;
      }
      PreciseEstimate above;
      shares.Measure(note, above);
      if (above.Harmonicity > standsOut) {
        best = note;
        standsOut = above.Harmonicity;
        estimate.Candidate = best;
      }
    }
  }
  shares.Measure(best, estimate);
  if (!(estimate.Harmonicity >= kMinHarmonicity)) return estimate;

  const double byPeaks = RefineByPeaks(best, peaks);
  const double byBands = RefineByBands(byPeaks, spectrum);
  estimate.Frequency = std::isfinite(byBands) && byBands > 0.0 ? byBands : 0.0;
  return estimate;
}

// Periods of the estimate's frequency in the segment.
double Periods(const PreciseEstimate& estimate, const PreciseSpectrum& spectrum) {
  return static_cast<double>(spectrum.SegmentLength) * estimate.Frequency / spectrum.SampleRate;
}

}  // namespace

PreciseEstimate EstimatePrecisePitch(const PreciseSpectrum& spectrum) {
  const std::vector<SpectralPeak> peaks = FindSpectralPeaks(spectrum);
  if (peaks.empty()) return PreciseEstimate{};
  const double bandEdge = BandEdge(spectrum.SampleRate);

  struct Scored {
    double F0;
    double Score;
  };
  std::vector<Scored> scored;
  const size_t candidates = std::min(kCandidatePeaks, peaks.size());
  for (size_t p = 0; p < candidates; ++p) {
    for (int d = 1; d <= kMaxDivisor; ++d) {
      const double f0 = peaks[p].Frequency / d;
      const double score = HarmonicScore(f0, peaks, bandEdge);
      if (score > 0.0) scored.push_back(Scored{f0, score});
    }
  }
  if (scored.empty()) return PreciseEstimate{};
  // Best first; an exact tie goes to the higher candidate.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
    return x.Score > y.Score || (x.Score == y.Score && x.F0 > y.F0);
  });
  // A tone measured over few periods rests on few independent values of the spectrum in each
  // band, and noise concentrates in such bands by chance (a click, a few hundredths of a second
  // of rumble): under kClearTonePeriods periods in the segment, the tone must stand out clearly.
  HarmonicShares shares(peaks, spectrum);
  PreciseEstimate first = ResolveCandidate(scored.front().F0, shares);
  if (first.Frequency > 0.0 && Periods(first, spectrum) < kClearTonePeriods &&
      first.Harmonicity < kClearToneHarmonicity) {
    first.Frequency = 0.0;
  }
  if (first.Frequency > 0.0) return first;
  // A candidate that fails the no-tone test may be the wrong one of a real tone: a low piano
  // note whose partials favour their third, a bar whose partials are no harmonics. The others are
  // tried in turn, best first; such a second look is taken only with a clear tone over at least
  // kClearTonePeriods periods (in noise, one of many candidates stands out by chance).
  // Resolving a candidate may move it up to one of the note peaks, and the refinement moves it by
  // less than a factor of 2: a candidate that cannot reach kClearTonePeriods even so is skipped.
  double highestNote = 0.0;
  for (size_t p = 0; p < std::min(kNotePeaks, peaks.size()) &&
                     peaks[p].Level >= peaks.front().Level - kNotePeakRange;
       ++p) {
    highestNote = std::max(highestNote, peaks[p].Frequency);
  }
  const double leastReach =
      kClearTonePeriods * spectrum.SampleRate / (2.0 * spectrum.SegmentLength);
  for (size_t i = 1; i < scored.size(); ++i) {
    if (std::max(scored[i].F0, highestNote) < leastReach) continue;
    const PreciseEstimate next = ResolveCandidate(scored[i].F0, shares);
    if (next.Frequency > 0.0 && next.Harmonicity >= kClearToneHarmonicity &&
        Periods(next, spectrum) >= kClearTonePeriods) {
      return next;
    }
  }
  return first;
}

double FindPreciseFrequency(const PreciseSpectrum& spectrum) {
  return EstimatePrecisePitch(spectrum).Frequency;
}

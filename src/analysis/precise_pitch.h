// The precise pitch estimate (/P): one double-precision FFT of a windowed segment where the note
// sounds, the strongest spectral peaks, harmonic summation for the fundamental, two refinements
// below bin resolution, and a test that the segment holds a tone at all.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/fft_progress.h"
#include "analysis/huge_array.h"
#include "analysis/twiddle_cache.h"

struct PreciseComplex {
  double Re;
  double Im;
};

// The working memory of one file's precise estimate: one block, carved into the transform's
// buffer, its twiddle factors and the power spectrum. Sized once for the longest segment the
// file can give; a shorter segment uses the front of each part. Owns the block: move-only, and
// the block is given back when the spectrum goes.
struct PreciseSpectrum {
  PreciseSpectrum() = default;
  PreciseSpectrum(const PreciseSpectrum&) = delete;
  PreciseSpectrum& operator=(const PreciseSpectrum&) = delete;
  PreciseSpectrum(PreciseSpectrum&& other) noexcept;
  PreciseSpectrum& operator=(PreciseSpectrum&& other) noexcept;
  ~PreciseSpectrum() { Done(); }

  int32_t SampleRate = 0;
  // First sample of the analysed segment.
  int32_t SegmentStart = 0;
  // Samples in the analysed segment (L) and the zero-padded length of the real transform (N, the
  // least power of two at least L, at least 2 L up to 16384, and at least 4).
  int32_t SegmentLength = 0;
  int32_t FftLength = 0;
  // N/2 + 1 elements: the transform of the packed segment, in place.
  PreciseComplex* Buffer = nullptr;
  // N/2 elements: e^(-2 pi i k / N), the table kept for N (KeptTable) or, when no memory for one
  // could be had, built by the transform in the memory of the packed segment (Packed).
  const PreciseComplex* Twiddles = nullptr;
  SharedPreciseTwiddles KeptTable;
  // N/2 + 1 elements: |X[k]|^2 of bins 0 to N/2.
  double* Power = nullptr;
  // N/2 elements in the block: the windowed segment packed two samples to one complex value (even
  // ones real, odd ones imaginary), zero-padded: the transform's input.
  PreciseComplex* Packed = nullptr;

  void* Block = nullptr;
  int64_t BlockBytes = 0;

  // Gives the block back now (the destructor does it otherwise); may be called any number of
  // times.
  void Done();
};

// A spectral peak refined below bin resolution: frequency in Hz and level in dB.
struct SpectralPeak {
  double Frequency;
  double Level;
};

// The most samples analysed.
constexpr int32_t kPreciseSegmentLimit = int32_t{1} << 16;

// The longest segment a file of `sampleCount` samples can give, which sizes the spectrum: the
// first 10 % skipped, at most 2^16 kept. It is the segment of a file whose level stays steady.
int32_t PreciseSegmentStart(int32_t sampleCount);
int32_t PreciseSegmentLength(int32_t sampleCount);

// A stretch of samples: the first one and how many.
struct PreciseSegment {
  int32_t Start;
  int32_t Length;
};

// Where the note sounds in samples 0 to sampleCount-1: the stretch around the loudest frame
// (frames of 50 ms, shorter in a short file) whose frames stay within 15 dB of it, without its
// first tenth (the attack), at least 0.6 s while it stays within 30 dB of that frame, at most
// 2^16 samples. A note followed by a long tail or silence is
// measured where it sounds; a steady file gives the longest segment.
PreciseSegment FindSoundingSegment(const HugeArray& samples, int32_t sampleCount,
                                   int32_t sampleRate);
// The real transform's length for a segment of `segmentLength` samples.
int32_t PreciseFftLength(int32_t segmentLength);

// Creates `samples` with Count sampleCount and the precise spectrum for it. False: a shortage of
// memory; nothing is left allocated then.
bool CreatePreciseSpectrum(int32_t sampleCount, HugeArray& samples, PreciseSpectrum& spectrum);
// Takes the sounding segment of samples 0 to sampleCount-1 (real parts; sampleCount at most the
// Count the spectrum was created for), removes its mean, applies the 4-term Blackman-Harris window
// and zero-pads it to the transform's length.
void LoadSegment(const HugeArray& samples, int32_t sampleCount, int32_t sampleRate,
                 PreciseSpectrum& spectrum);
// The transform of the loaded segment, each stage's progress value going to `progress` as the
// stages are done. False: `progress` said stop.
bool RunPreciseFft(PreciseSpectrum& spectrum, FftProgress& progress);
// Power of bins 0 to N/2 from the transformed buffer.
void ComputePowerSpectrum(PreciseSpectrum& spectrum);

// The local maxima of the power between 25 Hz and the band edge within 60 dB of the strongest,
// at most 40, strongest first, each refined by a parabola through the dB values of its bins.
std::vector<SpectralPeak> FindSpectralPeaks(const PreciseSpectrum& spectrum);
// Upper end of the searched band: min(8000 Hz, 0.48 * SampleRate).
double BandEdge(int32_t sampleRate);
// The harmonic-summation score of candidate f0 against `peaks` (strongest first).
double HarmonicScore(double f0, const std::vector<SpectralPeak>& peaks, double bandEdge);

// The estimate with what it rests on.
struct PreciseEstimate {
  // The fundamental in Hz after both refinements; 0 when there is no tone.
  double Frequency = 0.0;
  // The winning candidate before the refinements; 0 when no peak stands above the floor.
  double Candidate = 0.0;
  // The share of the segment's power (between 25 Hz and the band edge) in the bands around the
  // candidate's harmonics 1 to 20 (the window's main lobe, or 1.2 % of the harmonic's frequency,
  // at most f0 / 4 each way).
  double HarmonicShare = 0.0;
  // The share of the power within half of f0 of those harmonics (from f0 / 2 up, below 25 Hz
  // too) that lies in their bands: what stands out of its neighbourhood.
  double LocalShare = 0.0;
  // The share of those neighbourhoods the bands cover: what a flat noise would score there.
  double BandCoverage = 0.0;
  // How far the harmonics stand out: (LocalShare - BandCoverage) / (1 - BandCoverage), 1 for a
  // clean tone, about 0 for a noise (and for a segment too short to tell them apart, where the
  // bands cover their neighbourhoods whole).
  double Harmonicity = 0.0;
  // The share of the power in the odd harmonics of half the candidate (see EstimatePrecisePitch).
  double OddShare = 0.0;
};

// No tone below this harmonicity. Set on data: white, pink and brown noise, +-1-bit dither,
// clicks and 16-sample files reach at most 0.33; the freepats notes lie above 0.39 but for
// inharmonic bells, those of a General MIDI SoundFont but for 2 % (bass and cello tremolos and
// pizzicatos, whose partials smear or split).
constexpr double kMinHarmonicity = 0.36;

// The harmonic shares, band coverage and harmonicity of candidate f0 (see PreciseEstimate).
void MeasureHarmonicShare(double f0, const std::vector<SpectralPeak>& peaks,
                          const PreciseSpectrum& spectrum, PreciseEstimate& estimate);
// The estimate: the best candidate by harmonic summation, halved while the odd harmonics of its
// half are strong, the no-tone test, the refinements.
PreciseEstimate EstimatePrecisePitch(const PreciseSpectrum& spectrum);
// The fundamental in Hz after both refinements; 0 when there is no tone: no peak above the floor,
// or harmonics that do not stand out of the noise.
double FindPreciseFrequency(const PreciseSpectrum& spectrum);

#include "analysis/precise_pitch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/huge_array.h"
#include "analysis/twiddle_cache.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "run/status_line.h"
#include "support/console_capture.h"
#include "support/test_support.h"
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace {

constexpr double kPi = std::numbers::pi;

double Cents(double measured, double truth) { return 1200.0 * std::log2(measured / truth); }

// Cents folded into one octave around 0: how far the measured note lies from the true one.
double NoteCents(double measured, double truth) {
  const double cents = std::fmod(Cents(measured, truth), 1200.0);
  if (cents >= 600.0) return cents - 1200.0;
  if (cents < -600.0) return cents + 1200.0;
  return cents;
}

// The partials of a plain tone. (Built by a function: g++ 12 at -O3 takes a braced default
// that a test overwrites at once for a dangling pointer.)
std::vector<double> PlainPartials() { return {1.0, 0.5, 0.33, 0.25}; }

// A synthesised instrument-like tone. Partial k (1-based) has frequency k * f0 * sqrt(1 + B k^2)
// (B = 0: harmonic) and amplitude Amplitudes[k-1]; partials at or above 0.45 * rate are left out.
struct Voice {
  double Frequency = 440.0;
  std::vector<double> Amplitudes = PlainPartials();
  double Stretch = 0.0;       // B
  double VibratoCents = 0.0;  // depth, each way
  double VibratoRate = 5.5;   // Hz
  double DecaySeconds = 0.0;  // time constant; 0: none
  double NoiseDb = 0.0;       // signal-to-noise ratio of white noise; 0: none
};

std::vector<double> Synthesise(const Voice& v, int32_t rate, double seconds) {
  const int32_t length = static_cast<int32_t>(seconds * rate);
  std::vector<double> signal(length, 0.0);
  std::mt19937 random(17);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
  for (size_t index = 0; index < v.Amplitudes.size(); ++index) {
    const double k = static_cast<double>(index + 1);
    const double partial = k * v.Frequency * std::sqrt(1.0 + v.Stretch * k * k);
    const double startPhase = phase(random);
    if (v.Amplitudes[index] == 0.0 || partial >= 0.45 * rate) continue;
    // The phase is the integral of the instantaneous frequency, so vibrato bends every partial
    // alike.
    const double depth = std::exp2(v.VibratoCents / 1200.0) - 1.0;
    for (int32_t j = 0; j < length; ++j) {
      const double t = static_cast<double>(j) / rate;
      double angle = 2.0 * kPi * partial * t + startPhase;
      if (depth != 0.0) {
        angle -= partial * depth / v.VibratoRate * (std::cos(2.0 * kPi * v.VibratoRate * t) - 1.0);
      }
      signal[j] += v.Amplitudes[index] * std::sin(angle);
    }
  }
  if (v.DecaySeconds > 0.0) {
    for (int32_t j = 0; j < length; ++j) signal[j] *= std::exp(-j / (v.DecaySeconds * rate));
  }
  if (v.NoiseDb > 0.0) {
    double power = 0.0;
    for (double x : signal) power += x * x;
    power /= length;
    std::normal_distribution<double> noise(0.0,
                                           std::sqrt(power / std::pow(10.0, v.NoiseDb / 10.0)));
    for (double& x : signal) x += noise(random);
  }
  // Scaled so that the largest value fills the sample format.
  double largest = 0.0;
  for (double x : signal) largest = std::max(largest, std::abs(x));
  for (double& x : signal) x /= largest;
  return signal;
}

// The precise estimate of `signal` written as a WAV file and read back as the program reads it.
double MeasureFile(const std::vector<double>& signal, int32_t rate, int bits) {
  WavShape layout;
  layout.SampleRate = rate;
  layout.Bits = static_cast<uint16_t>(bits);
  TempDir dir;
  WriteBytes(dir / "t.wav",
             MakeWav(layout, bits == 8 ? ToneBytes8(signal, 127.0) : ToneBytes16(signal, 32767.0)));
  ConsoleCapture console;  // the progress goes here
  WavInfo wav;
  if (wav.Open(dir / "t.wav", {}) != WavOk) return -1.0;
  HugeArray samples;
  PreciseSpectrum spectrum;
  double frequency = -1.0;
  if (CreatePreciseSpectrum(wav.SampleCount(), samples, spectrum)) {
    const int32_t decoded = LoadSamples(wav, samples);
    LoadSegment(samples, decoded, rate, spectrum);
    ConsoleFftProgress progress(1, 1);
    if (RunPreciseFft(spectrum, progress)) {
      ComputePowerSpectrum(spectrum);
      frequency = FindPreciseFrequency(spectrum);
    }
    spectrum.Done();
    samples.Done();
  }
  wav.Close();
  return frequency;
}

// A spectrum made by hand from `samples` (already as the segment), for the transform's tests.
struct HandSpectrum {
  HugeArray Samples;
  PreciseSpectrum Spectrum;
  explicit HandSpectrum(const std::vector<double>& values) {
    EXPECT_TRUE(CreatePreciseSpectrum(static_cast<int32_t>(values.size()), Samples, Spectrum));
    for (size_t j = 0; j < values.size(); ++j) {
      Samples.Put(static_cast<int32_t>(j), Complex{static_cast<float>(values[j]), 0.0f});
    }
  }
  ~HandSpectrum() {
    Spectrum.Done();
    Samples.Done();
  }
};

}  // namespace

TEST(PrecisePitchTest, SegmentSkipsTheAttackAndPadsToAPowerOfTwo) {
  struct Case {
    int32_t Samples;
    int32_t Start;
    int32_t Length;
    int32_t FftLength;
  };
  const Case kCases[] = {
      {1, 0, 1, 4},
      {10, 1, 9, 32},
      // twice the length up to 16384, the next power of two beyond
      {9000, 900, 8100, 16384},
      {9200, 920, 8280, 16384},
      {22223, 2222, 20001, 32768},
      {44100, 4410, 39690, 65536},
      {65536, 6553, 58983, 65536},
      {65536 * 10 / 9 + 1, 7281, 65536, 65536},
      // at most 2^16 samples after the first tenth
      {1000000, 100000, 65536, 65536},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PreciseSegmentStart(c.Samples), c.Start) << c.Samples;
    EXPECT_EQ(PreciseSegmentLength(c.Samples), c.Length) << c.Samples;
    EXPECT_EQ(PreciseFftLength(PreciseSegmentLength(c.Samples)), c.FftLength) << c.Samples;
  }
}

// The packed real transform against a direct sum, on the windowed segment it was given.
TEST(PrecisePitchTest, PowerSpectrumMatchesADirectTransform) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(-30000, 30000);
  // Lengths that give an odd and an even number of radix-2 stages, and more than one cache block;
  // the last two fill more than half of the transform's input.
  for (int32_t count : {1, 3, 5, 40, 333, 20000, 40000}) {
    std::vector<double> values(count);
    for (double& v : values) v = value(random);
    HandSpectrum hand(values);
    ConsoleCapture console;
    LoadSegment(hand.Samples, count, 8000, hand.Spectrum);
    // The segment as loaded, before the transform overwrites it.
    const int32_t n = hand.Spectrum.FftLength;
    std::vector<double> segment(n, 0.0);
    for (int32_t j = 0; j < n / 2; ++j) {
      segment[2 * j] = hand.Spectrum.Packed[j].Re;
      segment[2 * j + 1] = hand.Spectrum.Packed[j].Im;
    }
    ConsoleFftProgress progress(1, 1);
    ASSERT_TRUE(RunPreciseFft(hand.Spectrum, progress));
    ComputePowerSpectrum(hand.Spectrum);
    // Every bin of the short ones, about 300 bins of the long one; the sum runs over the segment
    // only, the padding being zero.
    const int32_t segmentLength = PreciseSegmentLength(count);
    const int32_t step = std::max(1, n / 600);
    double largest = 0.0;
    std::vector<std::pair<int32_t, double>> direct;
    for (int32_t k = 0; k <= n / 2; k += (k + step > n / 2 && k != n / 2) ? n / 2 - k : step) {
      std::complex<long double> sum = 0;
      std::complex<long double> phasor = 1;
      const auto angle = [&](int32_t j) {
        return std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * (int64_t{j} * k % n) / n);
      };
      const std::complex<long double> rotation = angle(1);
      for (int32_t j = 0; j < segmentLength; ++j) {
        // Taken afresh now and then, rotated in between.
        phasor = j % 256 == 0 ? angle(j) : phasor * rotation;
        sum += static_cast<long double>(segment[j]) * phasor;
      }
      direct.emplace_back(k, static_cast<double>(std::norm(sum)));
      largest = std::max(largest, direct.back().second);
    }
    for (const auto& [k, power] : direct) {
      EXPECT_NEAR(hand.Spectrum.Power[k], power, largest * 1e-12) << count << " bin " << k;
    }
    // Beyond the segment the packed input is zero.
    for (int32_t j = segmentLength; j < n; ++j) ASSERT_EQ(segment[j], 0.0) << count << " at " << j;
    // The window's ends are (near) zero.
    if (count > 2) {
      EXPECT_NEAR(segment[0], 0.0, 1e-3 * 30000) << count;
    }
  }
}

TEST(PrecisePitchTest, ProgressPerStageAndEscape) {
  std::vector<double> values(500);
  for (size_t j = 0; j < values.size(); ++j) values[j] = std::sin(0.3 * j) * 1000.0;
  struct Case {
    const char* Keys;
    bool Completed;
    const char* Shown;  // the row as it finally stands
  };
  // 450 samples analysed: N = 1024, a complex transform of 512, 9 stages (0, 11, ... 89 %).
  const Case kCases[] = {
      {"", true, "Analyse (FFT)   89%"},
      {"x", true, "Analyse (FFT)   89%"},
      {"\x1b", false, "Analyse (FFT)    0%"},
      {"ab\x1b", false, "Analyse (FFT)   22%"},
  };
  for (const Case& c : kCases) {
    HandSpectrum hand(values);
    char pattern[] = "/tmp/zokprecise.XXXXXX";
    const int outFd = mkstemp(pattern);
    ASSERT_GE(outFd, 0);
    unlink(pattern);
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const ssize_t keyCount = static_cast<ssize_t>(std::strlen(c.Keys));
    ASSERT_EQ(write(keys[1], c.Keys, keyCount), keyCount);
    {
      // A plain console that reads its keys from the pipe.
      Console console(outFd, keys[0], /*terminal=*/false, /*keyboard=*/true);
      SetConsoleForTest(&console);
      LoadSegment(hand.Samples, 500, 8000, hand.Spectrum);
      console.Write("Analyse (FFT)   ");
      ConsoleFftProgress progress(console.CursorX(), console.CursorY());
      EXPECT_EQ(RunPreciseFft(hand.Spectrum, progress), c.Completed) << c.Keys;
      console.EndLine();
      SetConsoleForTest(nullptr);
    }
    char shown[200] = {};
    EXPECT_GT(pread(outFd, shown, sizeof shown - 1, 0), 0);
    EXPECT_EQ(std::string(shown), std::string(c.Shown) + "\n") << c.Keys;
    close(keys[0]);
    close(keys[1]);
    close(outFd);
  }
}

// Generated tones of known pitch: the cents between the estimate and the truth. Clean harmonic
// tones must come within 1 cent; the hard cases within 5 cents; the tones whose loudest partial
// is not the fundamental, or whose fundamental is missing, on the right note (octave aside).
TEST(PrecisePitchTest, GeneratedTonesLandOnTheirPitch) {
  enum Check { WithinCents, RightNote };
  struct Case {
    const char* Label;
    Voice Tone;
    int32_t Rate;
    int Bits;
    double Seconds;
    Check Kind;
    double Limit;  // cents
  };
  const std::vector<double> kClean = {1.0, 0.5, 0.33, 0.25, 0.2};
  const std::vector<double> kPure = {1.0};
  auto voice = [](double f, std::vector<double> amplitudes) {
    Voice v;
    v.Frequency = f;
    v.Amplitudes = std::move(amplitudes);
    return v;
  };
  Voice vibrato = voice(329.63, kClean);
  vibrato.VibratoCents = 20.0;
  Voice decay = voice(220.0, kClean);
  decay.DecaySeconds = 0.25;
  Voice piano = voice(130.81, {1.0, 0.7, 0.5, 0.4, 0.3, 0.25, 0.2, 0.15, 0.12, 0.1});
  piano.Stretch = 0.0004;
  piano.DecaySeconds = 0.6;
  Voice noisy = voice(440.0, kClean);
  noisy.NoiseDb = 30.0;
  Voice noisyLow = voice(87.31, kClean);
  noisyLow.NoiseDb = 30.0;
  const Case kCases[] = {
      {"40 Hz, 8 kHz, 16 bit", voice(40.0, kClean), 8000, 16, 0.5, WithinCents, 1.0},
      {"40 Hz, 48 kHz, 8 bit", voice(40.0, kClean), 48000, 8, 1.0, WithinCents, 1.0},
      {"55 Hz, 11025 Hz, 8 bit", voice(55.0, kClean), 11025, 8, 0.5, WithinCents, 1.0},
      {"97.3 Hz, 44100 Hz, 16 bit", voice(97.3, kClean), 44100, 16, 0.5, WithinCents, 1.0},
      {"261.63 Hz, 22050 Hz, 8 bit", voice(261.63, kClean), 22050, 8, 0.5, WithinCents, 1.0},
      {"440 Hz, 48 kHz, 16 bit", voice(440.0, kClean), 48000, 16, 1.0, WithinCents, 1.0},
      {"1000 Hz pure, 16 kHz, 8 bit", voice(1000.0, kPure), 16000, 8, 0.5, WithinCents, 1.0},
      {"2093 Hz, 32 kHz, 16 bit", voice(2093.0, kClean), 32000, 16, 0.5, WithinCents, 1.0},
      {"3520 Hz, 8 kHz, 8 bit", voice(3520.0, kClean), 8000, 8, 0.5, WithinCents, 1.0},
      {"4000 Hz, 22050 Hz, 16 bit", voice(4000.0, kClean), 22050, 16, 0.5, WithinCents, 1.0},
      {"4000 Hz, 48 kHz, 8 bit", voice(4000.0, kClean), 48000, 8, 0.5, WithinCents, 1.0},
      {"third harmonic loudest", voice(196.0, {0.3, 0.5, 1.0, 0.4, 0.2}), 22050, 16, 1.0, RightNote,
       50.0},
      {"fundamental missing", voice(150.0, {0.0, 1.0, 0.8, 0.6, 0.5, 0.4}), 22050, 16, 1.0,
       RightNote, 50.0},
      {"vibrato +-20 cents", vibrato, 44100, 16, 1.0, WithinCents, 5.0},
      {"exponential decay", decay, 22050, 16, 1.5, WithinCents, 5.0},
      {"stretched partials", piano, 44100, 16, 2.0, WithinCents, 5.0},
      {"noise, 30 dB", noisy, 44100, 16, 1.0, WithinCents, 5.0},
      {"noise, 30 dB, low", noisyLow, 22050, 16, 0.5, WithinCents, 5.0},
  };
  for (const Case& c : kCases) {
    const double measured = MeasureFile(Synthesise(c.Tone, c.Rate, c.Seconds), c.Rate, c.Bits);
    ASSERT_GT(measured, 0.0) << c.Label;
    const double error = c.Kind == WithinCents ? Cents(measured, c.Tone.Frequency)
                                               : NoteCents(measured, c.Tone.Frequency);
    std::printf("  %-30s %10.4f Hz %+8.3f cents%s\n", c.Label, measured, error,
                c.Kind == RightNote ? " (octave aside)" : "");
    EXPECT_LE(std::abs(error), c.Limit) << c.Label << ": " << measured << " Hz";
  }
}

TEST(PrecisePitchTest, NoToneAndNoMemory) {
  {
    ConsoleCapture console;
    // Silence, and a constant whose mean is removed: nothing above the floor.
    for (double level : {0.0, 1234.0}) {
      HandSpectrum hand(std::vector<double>(4000, level));
      LoadSegment(hand.Samples, 4000, 22050, hand.Spectrum);
      ConsoleFftProgress progress(1, 1);
      ASSERT_TRUE(RunPreciseFft(hand.Spectrum, progress));
      ComputePowerSpectrum(hand.Spectrum);
      EXPECT_TRUE(FindSpectralPeaks(hand.Spectrum).empty()) << level;
      EXPECT_EQ(FindPreciseFrequency(hand.Spectrum), 0.0) << level;
    }
  }
  // 100000 samples: the samples' array takes 100001 * 8 bytes, the spectrum (a segment of at
  // most 2^16 samples, N = 65536) 20 * N + 24, each with 4096 to spare. One byte short of either
  // takes nothing and says so.
  ConsoleCapture console;
  const int64_t sampleBytes = 100001 * 8;
  const int64_t spectrumBytes = 20 * int64_t{65536} + 24;
  for (int64_t free : {sampleBytes + 4096 - 1, spectrumBytes + 4096 - 1, spectrumBytes + 4096}) {
    OverrideLargestFreeBlockForTest(free);
    HugeArray samples;
    PreciseSpectrum spectrum;
    const bool created = CreatePreciseSpectrum(100000, samples, spectrum);
    OverrideLargestFreeBlockForTest(-1);
    if (!created) PrintMemoryShortage();  // what the run layer writes then
    EXPECT_EQ(created, free == spectrumBytes + 4096) << free;
    EXPECT_EQ(samples.Exists(), created) << free;
    EXPECT_EQ(spectrum.Block != nullptr, created) << free;
    spectrum.Done();
    samples.Done();
  }
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"Fehler: Nicht genügend Speicher.",
                                                       "Fehler: Nicht genügend Speicher."}));
}

// The spectrum owns its block: a copy does not compile, a move hands the block on, creating it
// again gives the old one back first, and a forgotten Done leaves nothing behind (the sanitizer
// build's leak check would report it).
TEST(PrecisePitchTest, SpectrumOwnsItsBlock) {
  static_assert(!std::is_copy_constructible_v<PreciseSpectrum> &&
                !std::is_copy_assignable_v<PreciseSpectrum>);
  static_assert(std::is_nothrow_move_constructible_v<PreciseSpectrum> &&
                std::is_nothrow_move_assignable_v<PreciseSpectrum>);
  HugeArray samples;
  PreciseSpectrum first;
  ASSERT_TRUE(CreatePreciseSpectrum(1000, samples, first));
  void* block = first.Block;
  const int32_t fftLength = first.FftLength;
  PreciseSpectrum second(std::move(first));
  EXPECT_EQ(first.Block, nullptr);
  EXPECT_EQ(first.Buffer, nullptr);
  EXPECT_EQ(second.Block, block);
  EXPECT_EQ(second.FftLength, fftLength);
  PreciseSpectrum third;
  ASSERT_TRUE(CreatePreciseSpectrum(500, samples, third));
  third = std::move(second);  // the block for 500 samples is given back
  EXPECT_EQ(second.Block, nullptr);
  EXPECT_EQ(third.Block, block);
  ASSERT_TRUE(CreatePreciseSpectrum(2000, samples, third));  // and so is the one it took over
  EXPECT_EQ(samples.Count(), 2000);
  // No Done: the destructors give the last blocks back.
}

TEST(PrecisePitchTest, HarmonicScoreWeighsHarmonicsByOrder) {
  // Levels 60 dB apart from the floor at 200 and 400 Hz, 30 at 600 Hz.
  const std::vector<SpectralPeak> peaks = {{200.0, 100.0}, {400.0, 100.0}, {600.0, 70.0}};
  EXPECT_DOUBLE_EQ(HarmonicScore(200.0, peaks, 8000.0), 60.0 + 60.0 / 2 + 30.0 / 3);
  // 100 Hz: harmonics 2, 4 and 6 found, 1, 3 and 5 missing.
  EXPECT_DOUBLE_EQ(HarmonicScore(100.0, peaks, 8000.0), 60.0 / 2 + 60.0 / 4 + 30.0 / 6);
  // Within 8 % of f0 only; harmonics at or above the band edge do not count.
  EXPECT_DOUBLE_EQ(HarmonicScore(215.0, peaks, 8000.0), 60.0);
  EXPECT_DOUBLE_EQ(HarmonicScore(200.0, peaks, 400.0), 60.0);
}

namespace {

// Signals without a tone, scaled to at most 1 (the dither to one step of 16 bits).
std::vector<double> WhiteNoise(int32_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 0.25);
  std::vector<double> signal(length);
  for (double& x : signal) x = std::clamp(gauss(random), -1.0, 1.0);
  return signal;
}

// 1/f noise: the sum of white noises held for 1, 2, 4, ... samples (Voss).
std::vector<double> PinkNoise(int32_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  constexpr int kRows = 12;
  double rows[kRows] = {};
  std::vector<double> signal(length);
  for (int32_t j = 0; j < length; ++j) {
    double sum = 0.0;
    for (int r = 0; r < kRows; ++r) {
      if (j % (1 << r) == 0) rows[r] = value(random);
      sum += rows[r];
    }
    signal[j] = sum / kRows;
  }
  return signal;
}

// Integrated white noise, leaking slowly back to zero: a rumble.
std::vector<double> BrownNoise(int32_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> signal(length);
  double level = 0.0;
  double largest = 1e-9;
  for (double& x : signal) {
    level = 0.999 * level + gauss(random);
    x = level;
    largest = std::max(largest, std::abs(level));
  }
  for (double& x : signal) x /= largest;
  return signal;
}

std::vector<double> Dither(int32_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(-1, 1);
  std::vector<double> signal(length);
  for (double& x : signal) x = step(random) / 32767.0;
  return signal;
}

// Clicks at random places, one in each of `count` equal stretches of the signal. (Two clicks a
// few milliseconds apart are one period of a pulse train and may be heard as a pitch.)
std::vector<double> Clicks(int32_t length, int count, unsigned seed) {
  std::mt19937 random(seed);
  const int32_t stretch = length / count;
  std::uniform_int_distribution<int32_t> where(0, stretch - 1);
  std::vector<double> signal(length, 0.0);
  for (int c = 0; c < count; ++c) signal[c * stretch + where(random)] = c % 2 == 0 ? 1.0 : -1.0;
  return signal;
}

std::vector<double> Sine(double frequency, int32_t rate, int32_t length) {
  std::vector<double> signal(length);
  for (int32_t j = 0; j < length; ++j) signal[j] = 0.9 * std::sin(2.0 * kPi * frequency * j / rate);
  return signal;
}

}  // namespace

// Noise, dither, clicks and files of a few samples give no pitch at all; each of them got a
// confident one before the harmonicity test.
TEST(PrecisePitchTest, NoToneInNoiseDitherClicksAndTinyFiles) {
  struct Case {
    const char* Label;
    std::vector<double> Signal;
    int32_t Rate;
    int Bits;
  };
  const Case kCases[] = {
      {"white noise, 1 s", WhiteNoise(44100, 1), 44100, 16},
      {"white noise, 0.1 s, 8 bit", WhiteNoise(2205, 2), 22050, 8},
      {"pink noise, 1 s", PinkNoise(44100, 3), 44100, 16},
      {"pink noise, 2 s at 8 kHz", PinkNoise(16000, 4), 8000, 16},
      {"brown noise, 1 s", BrownNoise(22050, 5), 22050, 16},
      {"+-1-bit dither", Dither(44100, 6), 44100, 16},
      {"one click", Clicks(44100, 1, 7), 44100, 16},
      {"five clicks", Clicks(22050, 5, 8), 22050, 16},
      {"16 samples of noise", WhiteNoise(16, 9), 44100, 16},
      {"16 samples of a 440 Hz sine", Sine(440.0, 44100, 16), 44100, 16},
      // Tones of a few periods by chance, refused only for their few periods.
      {"rumble, 0.1 s", BrownNoise(4410, 36), 44100, 16},
      {"rumble, 0.3 s", BrownNoise(6615, 43), 22050, 16},
      {"pink noise, 0.1 s", PinkNoise(2205, 51), 22050, 16},
      {"three clicks in 0.3 s", Clicks(13230, 3, 30), 44100, 16},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MeasureFile(c.Signal, c.Rate, c.Bits), 0.0) << c.Label;
  }
}

// The no-tone test keeps notes whose harmonics stand out, however they are weighted, and the
// fundamental keeps its octave when it is weak beside the octave above.
TEST(PrecisePitchTest, HarmonicTonesKeepTheirPitchAndOctave) {
  struct Case {
    const char* Label;
    Voice Tone;
    int32_t Rate;
    double Seconds;
    double Limit;  // cents, not folded
  };
  auto voice = [](double f, std::vector<double> amplitudes, double noiseDb) {
    Voice v;
    v.Frequency = f;
    v.Amplitudes = std::move(amplitudes);
    v.NoiseDb = noiseDb;
    return v;
  };
  Voice violin = voice(392.0, {1.0, 0.8, 0.6, 0.5, 0.3, 0.3, 0.2, 0.1}, 30.0);
  violin.VibratoCents = 25.0;
  Voice piano = voice(65.41, {0.6, 1.0, 0.8, 0.6, 0.5, 0.4, 0.3, 0.25, 0.2, 0.15}, 40.0);
  piano.Stretch = 0.0003;
  piano.DecaySeconds = 1.0;
  // Partial levels in dB of real samples whose fundamental lies 25 to 65 dB below the loudest
  // partial, with odd harmonics real but weaker than the even ones.
  auto levels = [&](double f, std::vector<double> decibels) {
    for (double& d : decibels) d = std::pow(10.0, d / 20.0);
    return voice(f, std::move(decibels), 50.0);
  };
  const Voice bass =
      levels(43.38, {-27, 0, -9, 0, -7, -22, -8, -24, -12, -16, -24, -17, -17, -24, -29, -21});
  const Voice strings =
      levels(220.0, {-31, 0, -14, -15, -19, -20, -21, -20, -21, -24, -28, -29, -26, -31, -32, -31});
  const Voice cello =
      levels(65.41, {-57, 0, -12, -15, -18, -18, -22, -25, -17, -31, -31, -28, -29, -31, -39, -54});
  const Voice saxophone =
      levels(69.18, {-22, 0, -8, -7, -16, 0, -8, -10, -10, -22, -19, -16, -11, -9, -21, -13});
  Voice lowPiano = levels(32.7, {-66, -19, -15, 0, -17, -7, -21, -24, -20, -18, -22, -25, -24});
  lowPiano.Stretch = 0.00028;
  lowPiano.DecaySeconds = 2.0;
  const Case kCases[] = {
      {"clean", voice(440.0, {1.0, 0.5, 0.33, 0.25}, 0.0), 44100, 1.0, 1.0},
      {"third harmonic loudest", voice(196.0, {0.3, 0.5, 1.0, 0.4, 0.2}, 0.0), 22050, 1.0, 1.0},
      // Harmonic 2 and 4 loudest, the odd ones weak: low brass and bassoon.
      {"weak fundamental, low", voice(55.0, {0.1, 1.0, 0.35, 0.8, 0.3, 0.5, 0.2, 0.3}, 40.0), 44100,
       1.5, 5.0},
      {"weak fundamental", voice(146.83, {0.05, 1.0, 0.4, 0.7, 0.3, 0.4}, 40.0), 22050, 1.0, 5.0},
      {"violin-like, vibrato and noise", violin, 44100, 1.0, 5.0},
      {"piano-like, stretched and decaying", piano, 44100, 2.0, 5.0},
      {"bass F1, odd 7 to 9 dB down", bass, 44100, 1.2, 5.0},
      {"strings A2, fundamental 31 dB down", strings, 44100, 1.0, 5.0},
      {"cello C1, fundamental 57 dB down", cello, 44100, 1.0, 5.0},
      {"baritone sax C#2, odd 8 dB down", saxophone, 32000, 1.0, 5.0},
      {"piano C1, fundamental 66 dB down", lowPiano, 44100, 2.5, 10.0},
  };
  for (const Case& c : kCases) {
    const double measured = MeasureFile(Synthesise(c.Tone, c.Rate, c.Seconds), c.Rate, 16);
    ASSERT_GT(measured, 0.0) << c.Label;
    const double error = Cents(measured, c.Tone.Frequency);
    std::printf("  %-36s %10.4f Hz %+8.3f cents\n", c.Label, measured, error);
    EXPECT_LE(std::abs(error), c.Limit) << c.Label << ": " << measured << " Hz";
  }
  // The fundamental missing altogether: the octave of the first partial present is as right as
  // the true one, the note is what counts.
  const Voice missing = voice(150.0, {0.0, 1.0, 0.8, 0.6, 0.5, 0.4}, 0.0);
  const double measured = MeasureFile(Synthesise(missing, 22050, 1.0), 22050, 16);
  ASSERT_GT(measured, 0.0);
  EXPECT_LE(std::abs(NoteCents(measured, 150.0)), 1.0) << measured;
}

// The segment is taken where the note sounds: a short note followed by a long silence or a long
// quiet tail, or after a silent lead-in, is measured inside the note; a steady file keeps the
// longest segment.
TEST(PrecisePitchTest, SegmentFollowsTheSoundingNote) {
  constexpr int32_t kRate = 22050;
  struct Case {
    const char* Label;
    double LeadSeconds;  // silence before the note
    double NoteSeconds;  // the note at full level
    double TailSeconds;  // after it
    double TailLevel;    // the tail's level beside the note's
  };
  const Case kCases[] = {
      {"note, then silence", 0.0, 0.5, 10.0, 0.0},
      {"note, then a tail 30 dB down", 0.0, 0.5, 5.0, 0.03},
      {"silence, then the note", 3.0, 1.0, 0.0, 0.0},
      {"silence, note, silence", 2.0, 0.3, 4.0, 0.0},
  };
  for (const Case& c : kCases) {
    const int32_t lead = static_cast<int32_t>(c.LeadSeconds * kRate);
    const int32_t note = static_cast<int32_t>(c.NoteSeconds * kRate);
    const int32_t tail = static_cast<int32_t>(c.TailSeconds * kRate);
    std::vector<double> signal(lead, 0.0);
    Voice v;
    v.Frequency = 440.0;
    const std::vector<double> tone = Synthesise(v, kRate, c.NoteSeconds + c.TailSeconds);
    for (int32_t j = 0; j < note + tail; ++j)
      signal.push_back(tone[j] * (j < note ? 1.0 : c.TailLevel));

    HandSpectrum hand(signal);
    const int32_t count = static_cast<int32_t>(signal.size());
    const PreciseSegment segment = FindSoundingSegment(hand.Samples, count, kRate);
    // Within the note, its attack skipped, and most of it kept.
    EXPECT_GE(segment.Start, lead + note / 20) << c.Label;
    EXPECT_LE(segment.Start + segment.Length, lead + note + kRate / 20) << c.Label;
    EXPECT_GE(segment.Length, note * 3 / 4) << c.Label;

    const double measured = MeasureFile(signal, kRate, 16);
    EXPECT_LE(std::abs(Cents(measured, 440.0)), 3.0) << c.Label << ": " << measured << " Hz";
  }
  // A steady tone: the first tenth skipped, the rest kept.
  Voice v;
  const std::vector<double> steady = Synthesise(v, kRate, 2.0);
  HandSpectrum hand(steady);
  const int32_t count = static_cast<int32_t>(steady.size());
  const PreciseSegment segment = FindSoundingSegment(hand.Samples, count, kRate);
  EXPECT_EQ(segment.Start, PreciseSegmentStart(count));
  EXPECT_EQ(segment.Length, PreciseSegmentLength(count));
}

// A plucked or struck note that falls 15 dB within a tenth of a second is measured over at least
// 0.6 s while it stays within 30 dB of its loudest frame, not over the few hundredths of a second
// after its attack; a note that stops is still measured inside it.
TEST(PrecisePitchTest, QuicklyDecayingNoteGetsALongerSegment) {
  constexpr int32_t kRate = 44100;
  struct Case {
    const char* Label;
    double DecaySeconds;  // time constant of the exponential decay
    double NoteSeconds;
    int32_t LeastLength;  // samples
    int32_t MostLength;
  };
  const Case kCases[] = {
      // 15 dB down after 0.17 s, 30 dB after 0.35 s: the segment reaches where the note is 30 dB
      // down.
      {"decay 0.1 s", 0.1, 2.0, kRate / 4, kRate * 4 / 10},
      // 15 dB down after 0.52 s, 30 dB only after 1.04 s: 0.6 s after the attack.
      {"decay 0.3 s", 0.3, 3.0, kRate * 58 / 100, kRate * 7 / 10},
      // A steady note of 0.3 s, then silence: the note alone.
      {"0.3 s, then silence", 0.0, 0.3, kRate / 5, kRate * 3 / 10},
  };
  for (const Case& c : kCases) {
    Voice v;
    v.Frequency = 659.26;
    v.DecaySeconds = c.DecaySeconds;
    std::vector<double> signal = Synthesise(v, kRate, c.NoteSeconds);
    signal.resize(signal.size() + 2 * kRate, 0.0);
    HandSpectrum hand(signal);
    const PreciseSegment segment =
        FindSoundingSegment(hand.Samples, static_cast<int32_t>(signal.size()), kRate);
    EXPECT_GE(segment.Length, c.LeastLength) << c.Label;
    EXPECT_LE(segment.Length, c.MostLength) << c.Label;
    EXPECT_LE(segment.Start + segment.Length,
              static_cast<int32_t>(c.NoteSeconds * kRate) + kRate / 20)
        << c.Label;
  }
}

// A plucked note over the low resonances of its instrument's body and strings, none of them a
// harmonic of the note: the peaks of a real cello pizzicato B4 within 42 dB of it, its own
// harmonics 44 dB down, and of a D5 whose body resonance is louder than the note. A candidate a
// fifth or a sixth of the note, whose loose harmonics catch the resonances and the note, is no
// fundamental.
TEST(PrecisePitchTest, LowResonancesBesideANoteAreNoFundamental) {
  constexpr int32_t kRate = 44100;
  struct Partial {
    double Frequency;
    double Decibels;  // beside the note
  };
  struct Case {
    const char* Label;
    double Note;
    std::vector<Partial> Resonances;
  };
  const std::vector<Partial> kCelloBody = {
      {93.2, -16.2},  {140.8, -27.1}, {124.4, -32.3}, {210.5, -33.5}, {200.8, -33.7},
      {412.8, -36.4}, {107.7, -36.4}, {386.5, -37.5}, {365.9, -38.1}, {354.5, -38.6},
      {359.5, -38.9}, {267.8, -39.6}, {133.4, -39.9}, {117.0, -40.1}, {398.2, -41.1}};
  const std::vector<Partial> kLouderBody = {
      {92.1, 3.4},    {123.2, -10.3}, {104.7, -10.7}, {140.3, -11.4}, {155.1, -13.6},
      {193.0, -21.9}, {356.3, -23.0}, {209.7, -23.6}, {185.6, -24.2}, {369.3, -25.8},
      {223.4, -27.0}, {289.2, -27.2}, {175.2, -28.2}, {271.1, -28.3}};
  // The same shifted by a fifth below and a fourth above.
  std::vector<Partial> lower;
  std::vector<Partial> higher;
  for (const Partial& p : kCelloBody) {
    lower.push_back({p.Frequency / 1.5, p.Decibels});
    higher.push_back({p.Frequency * 4.0 / 3.0, p.Decibels});
  }
  const Case kCases[] = {
      {"B4 over a cello body", 493.88, kCelloBody},
      {"E4 over the same a fifth lower", 329.63, lower},
      {"E5 over the same a fourth higher", 659.26, higher},
      {"D5 under a louder body resonance", 586.23, kLouderBody},
  };
  for (const Case& c : kCases) {
    Voice note;
    note.Frequency = c.Note;
    note.Amplitudes = {1.0, 0.006, 0.007};
    note.DecaySeconds = 0.4;
    std::vector<double> signal = Synthesise(note, kRate, 1.5);
    for (const Partial& r : c.Resonances) {
      Voice resonance;
      resonance.Frequency = r.Frequency;
      resonance.Amplitudes = {1.0};
      resonance.DecaySeconds = 0.4;
      const std::vector<double> low = Synthesise(resonance, kRate, 1.5);
      const double amplitude = std::pow(10.0, r.Decibels / 20.0);
      for (size_t j = 0; j < signal.size(); ++j) signal[j] += amplitude * low[j];
    }
    for (double& x : signal) x *= 0.6;
    const double measured = MeasureFile(signal, kRate, 16);
    ASSERT_GT(measured, 0.0) << c.Label;
    EXPECT_LE(std::abs(Cents(measured, c.Note)), 5.0) << c.Label << ": " << measured << " Hz";
  }
}

// A real tone whose best candidate fails the no-tone test is found among the others: a bar whose
// partials are no harmonics of its note, and a low piano note whose partials favour their third.
// The partials are those of two such samples, as the precise mode saw them.
TEST(PrecisePitchTest, AToneIsFoundOnASecondLook) {
  struct Partial {
    double Frequency;
    double Decibels;  // beside the strongest
  };
  struct Case {
    const char* Label;
    int32_t Rate;
    double Note;
    std::vector<Partial> Partials;
  };
  const Case kCases[] = {
      {"glockenspiel G#5", 31214, 830.6,
       {{830.6, 0.0},
        {2251.0, -19.0},
        {4362.1, -23.0},
        {2691.5, -35.9},
        {6673.6, -47.9},
        {3361.4, -50.1},
        {2491.9, -54.5}}},
      {"piano G0", 44100, 48.9,
       {{97.6, 0.0},    {244.9, -1.9},   {146.6, -5.6},   {195.8, -6.2},   {1103.3, -7.6},
        {1535.2, -11.0}, {441.9, -11.5}, {895.4, -12.2},  {343.1, -13.6},  {998.8, -13.8},
        {591.2, -15.0},  {641.5, -15.7}, {1646.7, -17.2}, {947.0, -18.6},  {541.4, -19.1},
        {1051.1, -19.3}, {692.0, -19.4}, {1384.0, -20.8}, {1590.3, -21.0}, {48.9, -30.0}}},
  };
  for (const Case& c : kCases) {
    std::vector<double> signal;
    for (const Partial& p : c.Partials) {
      Voice partial;
      partial.Frequency = p.Frequency;
      partial.Amplitudes = {std::pow(10.0, p.Decibels / 20.0)};
      partial.DecaySeconds = 0.8;
      std::vector<double> one = Synthesise(partial, c.Rate, 1.5);
      // Synthesise scales each to full range: back to its level.
      if (signal.empty()) signal.assign(one.size(), 0.0);
      for (size_t j = 0; j < one.size(); ++j) signal[j] += partial.Amplitudes[0] * one[j];
    }
    double largest = 0.0;
    for (double x : signal) largest = std::max(largest, std::abs(x));
    for (double& x : signal) x *= 0.9 / largest;
    const double measured = MeasureFile(signal, c.Rate, 16);
    ASSERT_GT(measured, 0.0) << c.Label;
    EXPECT_LE(std::abs(Cents(measured, c.Note)), 10.0) << c.Label << ": " << measured << " Hz";
  }
}

// The transform's table is kept from one file to the next: a file of the same length reuses it,
// a transform without memory for one builds its own, and all give the same bits. A kept table
// never makes a file fail that would fit without it: when a check fails beside it, it goes.
TEST(PrecisePitchTest, KeptTwiddleTablesGiveTheSameBitsAndGiveWay) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> value(-30000, 30000);
  std::vector<double> values(3000);
  for (double& v : values) v = value(random);
  int32_t fftLength = 0;
  const auto power = [&](bool memoryForATable) {
    HandSpectrum hand(values);
    ConsoleCapture console;
    LoadSegment(hand.Samples, static_cast<int32_t>(values.size()), 8000, hand.Spectrum);
    if (!memoryForATable) OverrideLargestFreeBlockForTest(0);
    ConsoleFftProgress progress(1, 1);
    EXPECT_TRUE(RunPreciseFft(hand.Spectrum, progress));
    OverrideLargestFreeBlockForTest(-1);
    ComputePowerSpectrum(hand.Spectrum);
    fftLength = hand.Spectrum.FftLength;
    return std::vector<double>(hand.Spectrum.Power,
                               hand.Spectrum.Power + hand.Spectrum.FftLength / 2 + 1);
  };
  ReleaseKeptTwiddles();
  const std::vector<double> withoutTable = power(false);
  EXPECT_EQ(KeptPreciseTwiddles(fftLength), nullptr);
  const std::vector<double> madeTable = power(true);
  EXPECT_NE(KeptPreciseTwiddles(fftLength), nullptr);
  const std::vector<double> keptTable = power(true);
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  EXPECT_TRUE(same(madeTable, withoutTable));
  EXPECT_TRUE(same(keptTable, withoutTable));

  // 3000 samples: the samples' array takes 3001 * 8 bytes, the spectrum 20 * 8192 + 24.
  const int64_t enough = 20 * int64_t{8192} + 24 + 4096;
  for (int64_t free : {enough, enough - 1}) {
    OverrideLargestFreeBlockForTest(free);
    HugeArray samples;
    PreciseSpectrum spectrum;
    const bool created = CreatePreciseSpectrum(3000, samples, spectrum);
    OverrideLargestFreeBlockForTest(-1);
    EXPECT_EQ(created, free == enough) << free;
    EXPECT_EQ(KeptPreciseTwiddles(fftLength) != nullptr, created) << free;
  }
}

// The score finds each harmonic's peak in one pass over the peaks; it must be the sum, harmonic by
// harmonic in order, of the strongest peak within the tolerance of each, to the bit: peaks near
// harmonics, between them, past the band edge and at equal distances, on random candidates.
TEST(PrecisePitchTest, HarmonicScoreAsHarmonicByHarmonic) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const double f0 = 30.0 + 400.0 * unit(random);
    const double bandEdge = 1000.0 + 7000.0 * unit(random);
    std::vector<SpectralPeak> peaks;
    const int count = 1 + static_cast<int>(40 * unit(random));
    for (int p = 0; p < count; ++p) {
      // Near a harmonic (some right at the tolerance's edge) or anywhere.
      const double harmonic = std::floor(1.0 + 24.0 * unit(random));
      const double offset = (unit(random) < 0.2 ? 0.08 : 0.2 * (unit(random) - 0.5)) * f0;
      const double frequency =
          unit(random) < 0.7 ? harmonic * f0 + offset : 25.0 + bandEdge * unit(random);
      peaks.push_back(SpectralPeak{frequency, 100.0 * unit(random)});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const SpectralPeak& a, const SpectralPeak& b) {
      return a.Level > b.Level;
    });
    double expected = 0.0;
    for (int k = 1; k <= 20 && k * f0 < bandEdge; ++k) {
      for (const SpectralPeak& peak : peaks) {
        if (std::abs(peak.Frequency - k * f0) <= 0.08 * f0) {
          expected += std::max(0.0, peak.Level - (peaks.front().Level - 60.0)) / k;
          break;
        }
      }
    }
    const double score = HarmonicScore(f0, peaks, bandEdge);
    ASSERT_EQ(std::memcmp(&score, &expected, sizeof score), 0) << trial << ": " << score << " "
                                                                 << expected;
  }
}

#include "analysis/pitch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "analysis/fft.h"
#include "analysis/huge_array.h"
#include "analysis/spectrum.h"
#include "analysis/zero_bins.h"
#include "run/status_line.h"
#include "support/console_capture.h"

namespace {

// The note table's frequencies: record k is 440 * 2^((k - 12) / 12) as a 32-bit float; record 0,
// the target, starts as record 3.
struct Notes {
  Notes() {
    for (int k = 1; k < 24; ++k) {
      Frequency[k] = static_cast<float>(440.0L * std::pow(2.0L, (k - 12) / 12.0L));
    }
    Frequency[0] = Frequency[3];
  }
  float Frequency[24];
};

using Profile = std::array<float, 12>;  // classes 1 to 12

PitchProfile MakeProfile(const Profile& values) {
  PitchProfile profile;
  for (int p = 1; p <= 12; ++p) profile[p] = values[p - 1];
  return profile;
}

TEST(NormalizeMagnitudesTest, DividesTheSearchedRangeByItsLargestMagnitude) {
  Bins bins(32);
  for (int32_t k = 0; k <= 32; ++k) bins.array.SetRe(k, static_cast<float>(k));
  bins.array.SetRe(10, 40.0f);
  NormalizeMagnitudes(bins.array);
  EXPECT_EQ(bins.array.Re(10), 1.0f);
  EXPECT_EQ(bins.array.Re(5), 5.0f / 40.0f);
  EXPECT_EQ(bins.array.Re(16), 16.0f / 40.0f);
  // Bins below 5 and above N/2 keep their values, although bin 17 and up exceed the peak.
  EXPECT_EQ(bins.array.Re(4), 4.0f);
  EXPECT_EQ(bins.array.Re(17), 17.0f);
  EXPECT_EQ(bins.array.Re(32), 32.0f);
}

TEST(NormalizeMagnitudesTest, SilentRangeIsLeftAlone) {
  Bins bins(32);
  bins.array.SetRe(3, 7.0f);  // outside the range
  NormalizeMagnitudes(bins.array);
  for (int32_t k = 0; k <= 32; ++k) {
    EXPECT_EQ(bins.array.Re(k), k == 3 ? 7.0f : 0.0f) << "bin " << k;
  }
}

TEST(PitchProfileTest, ClassBinsAt44100HzForMeasuredFrequencyOnTarget) {
  const Notes notes;
  const float target = notes.Frequency[0];
  const float frameRate = ProfileFrameRate(44100, target, target);
  EXPECT_EQ(frameRate, 44100.0f);
  struct Case {
    int p;
    int32_t bins[3];
  };
  const Case kCases[] = {{1, {194, 389, 778}}, {10, {327, 654, 1308}}};
  for (const auto& c : kCases) {
    float f = ClassBaseFrequency(c.p, notes.Frequency);
    for (int32_t expected : c.bins) {
      EXPECT_EQ(ProfileBin(65536, f, frameRate), expected) << "class " << c.p << " f " << f;
      f *= 2.0f;
    }
  }
  EXPECT_FLOAT_EQ(ClassBaseFrequency(1, notes.Frequency), 130.8128f);
  EXPECT_FLOAT_EQ(ClassBaseFrequency(10, notes.Frequency), 220.0f);
  EXPECT_FLOAT_EQ(ClassBaseFrequency(12, notes.Frequency), 246.9417f);
}

TEST(PitchProfileTest, ProfileBinRoundsHalvesToEven) {
  // N * f / R = 2.5, 3.5 and 4.5 exactly.
  EXPECT_EQ(ProfileBin(8, 5.0f, 16.0f), 2);
  EXPECT_EQ(ProfileBin(8, 7.0f, 16.0f), 4);
  EXPECT_EQ(ProfileBin(8, 9.0f, 16.0f), 4);
  EXPECT_EQ(ProfileBin(8, 9.1f, 16.0f), 5);
}

TEST(PitchProfileTest, SumsTheThreeOctaveBinsOfEachClass) {
  const Notes notes;
  const float target = notes.Frequency[0];
  Bins bins(65536);
  bins.array.SetRe(194, 0.5f);  // class 1
  bins.array.SetRe(389, 0.25f);
  bins.array.SetRe(778, 0.125f);
  bins.array.SetRe(327, 0.625f);  // class 10
  bins.array.SetRe(654, 0.25f);
  bins.array.SetRe(1308, 0.125f);
  bins.array.SetRe(195, 9.0f);  // next to class 1's bins: never read
  bins.array.SetRe(777, 9.0f);
  const PitchProfile profile =
      BuildPitchProfile(bins.array, 44100, target, target, notes.Frequency);
  for (int p = 1; p <= 12; ++p) {
    const float expected = p == 1 ? 0.875f : p == 10 ? 1.0f : 0.0f;
    EXPECT_EQ(profile[p], expected) << "class " << p;
  }
}

TEST(PitchProfileTest, TranspositionMovesTheMeasuredFrequencyOntoTheTarget) {
  // MF an octave above the target: the frame rate halves and every class reads bins twice as high.
  const Notes notes;
  const float target = notes.Frequency[0];
  EXPECT_EQ(ProfileFrameRate(44100, 2.0f * target, target), 22050.0f);
  Bins bins(65536);
  bins.array.SetRe(389, 1.0f);  // class 1's first octave in that frame (bin 194 at 44100)
  bins.array.SetRe(194, 1.0f);  // class 1's first octave untransposed: read by no class now
  const PitchProfile profile =
      BuildPitchProfile(bins.array, 44100, 2.0f * target, target, notes.Frequency);
  for (int p = 1; p <= 12; ++p) EXPECT_EQ(profile[p], p == 1 ? 1.0f : 0.0f) << "class " << p;
}

TEST(PitchProfileTest, FirstOctaveBelowBinFiveEndsTheClass) {
  // N = 1024 at 44100 Hz: classes C to F# have their first bin below 5 (their second octave would
  // be in range); G to H read three bins.
  const Notes notes;
  const float target = notes.Frequency[0];
  Bins bins(1024);
  for (int32_t k = 5; k <= 512; ++k) bins.array.SetRe(k, 1.0f);
  const PitchProfile profile =
      BuildPitchProfile(bins.array, 44100, target, target, notes.Frequency);
  for (int p = 1; p <= 12; ++p) {
    EXPECT_EQ(profile[p], p >= 8 ? 1.0f : 0.0f) << "class " << p;
  }
}

TEST(PitchProfileTest, OctaveAboveHalfTheLengthEndsTheClass) {
  // N = 64 with MF far above the target: the frame rate is so low that the first octaves lie at
  // bins 9 to 17 and the higher ones pass bin N/2 = 32.
  const Notes notes;
  const float target = notes.Frequency[0];
  const float mf = 12400.0f;
  const float frameRate = ProfileFrameRate(44100, mf, target);
  Bins bins(64);
  for (int32_t k = 5; k <= 32; ++k) bins.array.SetRe(k, 1.0f);
  const PitchProfile profile = BuildPitchProfile(bins.array, 44100, mf, target, notes.Frequency);
  float octaves[13] = {};
  for (int p = 1; p <= 12; ++p) {
    float f = ClassBaseFrequency(p, notes.Frequency);
    for (int i = 0; i < 3; ++i, f *= 2.0f) {
      const int32_t bin = ProfileBin(64, f, frameRate);
      if (bin < 5 || bin > 32) break;
      octaves[p] += 1.0f;
    }
  }
  EXPECT_EQ(octaves[1], 2.0f);
  EXPECT_EQ(octaves[12], 1.0f);
  for (int p = 1; p <= 12; ++p) EXPECT_EQ(profile[p], octaves[p] / 2.0f) << "class " << p;
}

TEST(PitchProfileTest, EmptySpectrumGivesAnAllZeroProfile) {
  const Notes notes;
  Bins bins(4096);
  const PitchProfile profile =
      BuildPitchProfile(bins.array, 44100, 300.0f, notes.Frequency[0], notes.Frequency);
  for (int p = 1; p <= 12; ++p) EXPECT_EQ(profile[p], 0.0f) << "class " << p;
  EXPECT_EQ(profile[0], 0.0f);  // never written
  EXPECT_EQ(StrongestClass(profile), 0);
  float mf = 300.0f;
  FindChordRoot(profile, mf, notes.Frequency[0], notes.Frequency);
  EXPECT_EQ(mf, 300.0f);
}

TEST(ProfileHelpersTest, PeakNearQuietAndFifth) {
  PitchProfile profile = MakeProfile({1.0f, 0.5f, 0, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0.51f});
  EXPECT_EQ(StrongestClass(profile), 1);
  EXPECT_FALSE(IsProfilePeak(profile, 1));  // H (12) wraps round as C's left neighbour
  EXPECT_TRUE(IsProfilePeak(profile, 8));
  EXPECT_FALSE(IsProfilePeak(profile, 2));
  EXPECT_FALSE(OthersQuiet(profile, 1, 8, 12));  // C# at 0.5 is above 1.0 / 2.5
  profile = MakeProfile({1.0f, 0.4f, 0, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0.41f});
  EXPECT_TRUE(OthersQuiet(profile, 1, 8, 12));  // 0.4 is exactly 1.0 / 2.5
  EXPECT_FALSE(OthersQuiet(profile, 1, 8, 2));  // 0.41 is not
  EXPECT_TRUE(ClassesNear(1, 3));
  EXPECT_TRUE(ClassesNear(5, 4));
  EXPECT_FALSE(ClassesNear(1, 4));
  EXPECT_FALSE(ClassesNear(12, 1));  // plain difference, no wrap
  struct Case {
    int p1, p2, p3, root;
  };
  const Case kCases[] = {
      {1, 8, 3, 1},    // fifth in the first pair: the lower class
      {8, 1, 3, 1},    // order inside the pair does not matter
      {3, 5, 10, 3},   // fifth in the second pair
      {2, 4, 11, 4},   // fifth in the third pair
      {1, 6, 8, 1},    // a fifth in a later pair beats a fourth in an earlier one
      {1, 6, 6, 6},    // fourth: the higher class
      {6, 11, 1, 11},  // fourth (6, 11) before the fourth (6, 1): the first pair wins
      {4, 4, 4, 0},    // merged classes never make an interval
      {1, 3, 5, 0},    // no fifth, no fourth
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FifthRoot(c.p1, c.p2, c.p3), c.root) << c.p1 << " " << c.p2 << " " << c.p3;
  }
}

TEST(FindChordRootTest, MovesToTheRootOfAClearFifthOrLeavesMeasuredFrequency) {
  struct Case {
    const char* name;
    Profile profile;
    int root;  // 0: unchanged
  };
  const Case kCases[] = {
      {"C, D and G: D merges into C, root C", {1.0f, 0, 0.3f, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0}, 1},
      {"G over C in the frame: fourth C-F, root F",
       {1.0f, 0, 0, 0, 0, 0.5f, 0, 0.1f, 0, 0, 0, 0},
       6},
      {"pure tone", {1.0f, 0.1f, 0, 0, 0.15f, 0, 0, 0.1f, 0, 0, 0, 0.05f}, 0},
      {"second class exactly at the weak limit", {1.0f, 0, 0, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0}, 1},
      {"second class just below the weak limit", {1.0f, 0, 0, 0, 0, 0, 0, 0.19f, 0, 0, 0, 0}, 0},
      {"H at half of C: C is still a peak", {1.0f, 0, 0, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0.5f}, 1},
      {"H above half of C: C is no peak", {1.0f, 0, 0, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0.51f}, 0},
      {"second class with a strong neighbour", {1.0f, 0, 0, 0, 0, 0, 0.35f, 0.6f, 0, 0, 0, 0}, 0},
      {"fourth class exactly at the quiet limit",
       {1.0f, 0, 0, 0, 0.45f, 0, 0, 0.6f, 0, 0.4f, 0, 0},
       1},
      {"fourth class above the quiet limit", {1.0f, 0, 0, 0, 0.45f, 0, 0, 0.6f, 0, 0.41f, 0, 0}, 0},
      {"third class need not be a peak", {1.0f, 0, 0, 0, 0.3f, 0.25f, 0, 0.6f, 0, 0, 0, 0}, 1},
      {"only two classes", {0, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 0.5f, 0}, 4},
      {"only one class", {0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0}, 0},
      {"strongest class not first: E and H", {0, 0, 0, 0, 0.7f, 0, 0, 0, 0, 0, 0, 1.0f}, 5},
  };
  const Notes notes;
  const float target = 300.0f;  // not a note of the table: every root moves MF
  for (const auto& c : kCases) {
    const PitchProfile profile = MakeProfile(c.profile);
    float mf = 250.0f;
    FindChordRoot(profile, mf, target, notes.Frequency);
    const float expected =
        c.root == 0 ? 250.0f : static_cast<float>(250.0L * notes.Frequency[c.root + 2] / target);
    EXPECT_EQ(mf, expected) << c.name;
    // The profile is as it was: entries set to 0 for the search are restored.
    for (int p = 1; p <= 12; ++p) EXPECT_EQ(profile[p], c.profile[p - 1]) << c.name;
  }
}

TEST(FindChordRootTest, GOverCMovesTheMeasuredGToTheC) {
  const Notes notes;
  const PitchProfile profile = MakeProfile({1.0f, 0, 0, 0, 0, 0.5f, 0, 0.1f, 0, 0, 0, 0});
  float mf = notes.Frequency[10];  // G 391.9954 Hz
  FindChordRoot(profile, mf, notes.Frequency[0], notes.Frequency);
  EXPECT_NEAR(mf, 523.2511, 0.001);
}

// The analysis of one signal as the pipeline runs it: FFT, magnitudes, peak, MF, then the pitch
// estimation.
struct Analysis {
  int32_t PeakBin = 0;
  float PeakFrequency = 0.0f;  // MF before the pitch estimation
  float MeasuredFrequency = 0.0f;
  PitchProfile Profile;
};

Analysis Analyse(const std::vector<double>& partials, int32_t sampleRate, int32_t fftLength,
                 const Notes& notes) {
  // partials: frequency, amplitude pairs; 16-bit samples as a loader would give them.
  ConsoleCapture console;
  HugeArray spectrum;
  EXPECT_TRUE(spectrum.Init(fftLength));
  for (int32_t j = 0; j < fftLength; ++j) {
    double x = 0.0;
    for (size_t i = 0; i + 1 < partials.size(); i += 2) {
      x += partials[i + 1] * std::sin(2.0 * std::numbers::pi * partials[i] * j / sampleRate);
    }
    spectrum.Put(j, Complex{static_cast<float>(std::nearbyint(12000.0 * x)), 0.0f});
  }
  Analysis result;
  ConsoleFftProgress progress(1, 1);
  EXPECT_EQ(RunFft(spectrum, progress), FftOutcome::Completed);
  ComputeMagnitudes(spectrum);
  result.PeakBin = FindPeakBin(spectrum);
  result.PeakFrequency =
      static_cast<float>(result.PeakBin * (static_cast<long double>(sampleRate) / fftLength));
  result.MeasuredFrequency = result.PeakFrequency;
  // The profile read through the peak's magnitude, as the pipeline builds it, is the one of the
  // normalised spectrum to the bit.
  const PitchProfile throughPeak =
      BuildPitchProfile(spectrum, sampleRate, result.MeasuredFrequency, notes.Frequency[0],
                        notes.Frequency, spectrum.Re(result.PeakBin));
  NormalizeMagnitudes(spectrum);
  EXPECT_EQ(spectrum.Re(result.PeakBin), 1.0f);
  result.Profile = BuildPitchProfile(spectrum, sampleRate, result.MeasuredFrequency,
                                     notes.Frequency[0], notes.Frequency);
  EXPECT_EQ(std::memcmp(&throughPeak, &result.Profile, sizeof(PitchProfile)), 0);
  FindChordRoot(result.Profile, result.MeasuredFrequency, notes.Frequency[0], notes.Frequency);
  spectrum.Done();
  return result;
}

TEST(PitchEstimationTest, ToneAtAnExactBinIsMeasuredThere) {
  const Notes notes;
  // 293 cycles in 65536 samples at 44100 Hz: bin 293, 197.16... Hz.
  const Analysis a = Analyse({293 * 44100.0 / 65536, 1.0}, 44100, 65536, notes);
  EXPECT_EQ(a.PeakBin, 293);
  EXPECT_EQ(a.PeakFrequency, static_cast<float>(293 * 0.67291259765625L));
}

TEST(PitchEstimationTest, GOverCIsMovedToTheC) {
  const Notes notes;
  const Analysis a = Analyse({391.9954, 1.0, 261.6256, 0.6}, 44100, 65536, notes);
  EXPECT_NEAR(a.PeakFrequency, 391.9954, 0.7);
  EXPECT_GE(a.Profile[6], 0.2f);  // the real C, a fourth above the measured G's class
  EXPECT_EQ(a.MeasuredFrequency, static_cast<float>(static_cast<long double>(a.PeakFrequency) *
                                                    notes.Frequency[8] / notes.Frequency[0]));
  EXPECT_NEAR(a.MeasuredFrequency, 523.25, 1.0);
}

TEST(PitchEstimationTest, ToneWithHarmonicsKeepsItsFundamental) {
  // Fundamental at bin 82 of 8192: its third partial (bin 246) is where the class a tempered fifth
  // above the fundamental's class reads. The root is the fundamental's own class, the target's,
  // and the factor record 3 / target is exactly 1.
  const Notes notes;
  const double f0 = 82 * 44100.0 / 8192;
  const Analysis a = Analyse({f0, 1.0, 2 * f0, 0.5, 3 * f0, 0.6}, 44100, 8192, notes);
  EXPECT_EQ(a.PeakBin, 82);
  EXPECT_EQ(StrongestClass(a.Profile), 1);
  EXPECT_NEAR(a.Profile[8], 0.4, 0.01);
  EXPECT_EQ(a.MeasuredFrequency, a.PeakFrequency);
}

}  // namespace

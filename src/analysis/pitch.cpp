#include "analysis/pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/fft_kernels.h"
#include "analysis/spectrum.h"

namespace {

constexpr int kClasses = 12;
constexpr int kOctavesPerClass = 3;
constexpr float kOctaveFactor = 2.0f;
constexpr float kWeakClassLimit = 0.2f;
constexpr int kNearDistance = 2;
constexpr float kPeakRatio = 2.0f;
constexpr float kQuietRatio = 2.5f;
constexpr int kFifth = 7;
constexpr int kFourth = 5;
// Note table record of class 1 (C from 261.6256 Hz); class p is record p + 2.
constexpr int kFirstClassRecord = 3;

}  // namespace

void NormalizeMagnitudes(HugeArray& spectrum) {
  const int32_t lastBin = spectrum.Count() / 2;
  if (lastBin < kLowestBin) return;
  const FftKernels& kernels = BestFftKernels();
  Complex* bins = spectrum.Data() + kLowestBin;
  const int32_t count = lastBin - kLowestBin + 1;
  const float max = kernels.LargestRe(bins, count);
  // A range without any magnitude stays as it is rather than becoming 0 / 0.
  if (max == 0.0f) return;
  kernels.DivideRe(bins, count, max);
}

float ProfileFrameRate(int32_t sampleRate, float measuredFrequency, float targetFrequency) {
  return static_cast<float>(static_cast<long double>(sampleRate) * targetFrequency /
                            measuredFrequency);
}

float ClassBaseFrequency(int p, const float noteFrequencies[24]) {
  float f = noteFrequencies[kFirstClassRecord] / kOctaveFactor;
  for (int q = 2; q <= p; ++q) f = static_cast<float>(f * SemitoneFactor);
  return f;
}

int32_t ProfileBin(int32_t fftLength, float frequency, float frameRate) {
  // nearbyint in the default rounding mode: an exact half goes to the even neighbour.
  const long double bin =
      std::nearbyint(static_cast<long double>(fftLength) * frequency / frameRate);
  if (!(bin >= 0.0L && bin <= std::numeric_limits<int32_t>::max())) return -1;
  return static_cast<int32_t>(bin);
}

PitchProfile BuildPitchProfile(const HugeArray& spectrum, int32_t sampleRate,
                               float measuredFrequency, float targetFrequency,
                               const float noteFrequencies[24], float largestMagnitude) {
  PitchProfile profile;
  const int32_t fftLength = spectrum.Count();
  const float frameRate = ProfileFrameRate(sampleRate, measuredFrequency, targetFrequency);
  for (int p = 1; p <= kClasses; ++p) {
    float f = ClassBaseFrequency(p, noteFrequencies);
    float sum = 0.0f;
    for (int octave = 0; octave < kOctavesPerClass; ++octave) {
      const int32_t bin = ProfileBin(fftLength, f, frameRate);
      // The first octave outside the range ends the class: f stays, so the later steps find the
      // same bin and add nothing.
      if (bin >= kLowestBin && bin <= fftLength / 2) {
        sum = sum + spectrum.Re(bin) / largestMagnitude;
        f = f * kOctaveFactor;
      }
    }
    profile[p] = sum;
  }
  float max = 0.0f;
  for (int p = 1; p <= kClasses; ++p) {
    if (profile[p] > max) max = profile[p];
  }
  // A profile in which no class gathered anything stays all zero; FindChordRoot leaves MF then.
  if (max == 0.0f) return profile;
  for (int p = 1; p <= kClasses; ++p) profile[p] = profile[p] / max;
  return profile;
}

int StrongestClass(const PitchProfile& profile) {
  float best = 0.0f;
  int strongest = 0;
  for (int p = 1; p <= kClasses; ++p) {
    if (profile[p] > best) {
      best = profile[p];
      strongest = p;
    }
  }
  return strongest;
}

bool IsProfilePeak(const PitchProfile& profile, int p) {
  const float half = profile[p] / kPeakRatio;
  const int left = p == 1 ? kClasses : p - 1;
  const int right = p == kClasses ? 1 : p + 1;
  return profile[left] <= half && profile[right] <= half;
}

bool OthersQuiet(const PitchProfile& profile, int p1, int p2, int p3) {
  const float quiet = profile[p1] / kQuietRatio;
  for (int p = 1; p <= kClasses; ++p) {
    if (p == p1 || p == p2 || p == p3) continue;
    if (profile[p] > quiet) return false;
  }
  return true;
}

int FifthRoot(int p1, int p2, int p3) {
  const int pairs[3][2] = {{p1, p2}, {p1, p3}, {p2, p3}};
  for (const auto& pair : pairs) {
    if (std::abs(pair[0] - pair[1]) == kFifth) return std::min(pair[0], pair[1]);
  }
  for (const auto& pair : pairs) {
    if (std::abs(pair[0] - pair[1]) == kFourth) return std::max(pair[0], pair[1]);
  }
  return 0;
}

bool ClassesNear(int a, int b) { return std::abs(a - b) <= kNearDistance; }

void FindChordRoot(const PitchProfile& profile, float& measuredFrequency, float targetFrequency,
                   const float noteFrequencies[24]) {
  // The three strongest classes in falling order, ties to the lower class. A class that is not
  // there (fewer than three above 0) becomes p1, as a weak one does; nothing is set for it.
  PitchProfile rest = profile;
  int p1 = StrongestClass(rest);
  if (p1 == 0) return;  // an empty profile: nothing to refine
  rest[p1] = 0.0f;
  int p2 = StrongestClass(rest);
  if (p2 != 0) rest[p2] = 0.0f;
  int p3 = StrongestClass(rest);
  if (p2 == 0) p2 = p1;
  if (p3 == 0) p3 = p1;

  if (profile[p2] < kWeakClassLimit) p2 = p1;
  if (profile[p3] < kWeakClassLimit) p3 = p1;

  // On equal values the first-named class takes the second one's number.
  if (ClassesNear(p1, p2)) {
    if (profile[p1] > profile[p2]) {
      p2 = p1;
    } else {
      p1 = p2;
    }
  }
  if (ClassesNear(p1, p3)) {
    if (profile[p1] > profile[p3]) {
      p3 = p1;
    } else {
      p1 = p3;
    }
  }
  if (ClassesNear(p2, p3)) {
    if (profile[p2] > profile[p3]) {
      p3 = p2;
    } else {
      p2 = p3;
    }
  }

  if (!IsProfilePeak(profile, p1) || !IsProfilePeak(profile, p2) ||
      !OthersQuiet(profile, p1, p2, p3)) {
    return;
  }
  const int root = FifthRoot(p1, p2, p3);
  if (root == 0) return;
  measuredFrequency = static_cast<float>(static_cast<long double>(measuredFrequency) *
                                         noteFrequencies[root + 2] / targetFrequency);
}

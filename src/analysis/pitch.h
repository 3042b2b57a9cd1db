// Pitch estimation: a twelve-class pitch profile taken through the transposition that puts the
// measured peak on the target, and the root of a fifth among its three strongest classes.
#pragma once

#include <cstdint>

#include "analysis/huge_array.h"

// The factor of one equal-tempered semitone, as the note table and the pitch classes use it: this
// nine-decimal value, not the exact twelfth root of two.
constexpr long double SemitoneFactor = 1.059463094L;

// The strength of the twelve pitch classes, the strongest 1 (all 0 when none gathered anything).
// Indices 1 to 12 are used; entry 0 is never read or written and stays 0.
struct PitchProfile {
  float Value[13] = {};

  float& operator[](int p) { return Value[p]; }
  float operator[](int p) const { return Value[p]; }
};

// noteFrequencies: the 24 frequencies of the note table, record 0 being the target.
void NormalizeMagnitudes(HugeArray& spectrum);
// largestMagnitude: each magnitude is read divided by it, as NormalizeMagnitudes would have left
// it (the largest one from bin 5 to N div 2 is the peak's; the division by 1 changes nothing). The
// profile reads a few bins, so dividing only those spares a pass over the spectrum.
PitchProfile BuildPitchProfile(const HugeArray& spectrum, int32_t sampleRate,
                               float measuredFrequency, float targetFrequency,
                               const float noteFrequencies[24], float largestMagnitude = 1.0f);
// May replace measuredFrequency by the root of a fifth among the profile's strongest classes.
void FindChordRoot(const PitchProfile& profile, float& measuredFrequency, float targetFrequency,
                   const float noteFrequencies[24]);

// R = SampleRate * TargetFrequency / MF: the rate at which the measured peak would sit on the
// target.
float ProfileFrameRate(int32_t sampleRate, float measuredFrequency, float targetFrequency);
// F_p, the frequency at which class p's first octave is looked for before the transposition.
float ClassBaseFrequency(int p, const float noteFrequencies[24]);
// The bin nearest to frame frequency f: N * f / R rounded half to even; -1 when it is no index.
int32_t ProfileBin(int32_t fftLength, float frequency, float frameRate);

// Helpers of FindChordRoot. StrongestClass answers 0 for an empty profile.
int StrongestClass(const PitchProfile& profile);
bool IsProfilePeak(const PitchProfile& profile, int p);
bool OthersQuiet(const PitchProfile& profile, int p1, int p2, int p3);
int FifthRoot(int p1, int p2, int p3);
bool ClassesNear(int a, int b);

// The note table (two octaves of equal-tempered notes, record 0 the target) and the arithmetic that
// turns a measured pitch into a new sample rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analysis/pitch.h"

struct NoteRecord {
  char Name[2];
  float Frequency;
};

// Record 0's Frequency is TargetFrequency; written only while the switches are read.
extern NoteRecord NoteTable[24];
inline float& TargetFrequency = NoteTable[0].Frequency;
// The 24 frequencies, in record order (for the pitch estimation).
void NoteFrequencies(float frequencies[24]);

float ShiftedRate(int32_t sampleRate, int16_t semitoneShift);
bool WithinTolerance(float measuredFrequency, int32_t sampleRate, int32_t fftLength,
                     float targetFrequency);
// Requires measuredFrequency > 0.
float FoldToTargetOctave(float measuredFrequency, float targetFrequency);
// The new rate, halved once when above 44100: RateBeforeHalving, then HalvedAbove44100.
float TunedRate(int32_t sampleRate, float targetFrequency, float foldedFrequency);
// sampleRate * targetFrequency / foldedFrequency, stored as a 32-bit float.
float RateBeforeHalving(int32_t sampleRate, float targetFrequency, float foldedFrequency);
// A rate above 44100 halved once (a result still above 44100 stays); others unchanged.
float HalvedAbove44100(float rate);
// Nearest integer, halves to even; nothing when the rate is not finite or the result lies outside
// 1 to 2147483647 (such a rate is never written).
std::optional<int32_t> RoundRate(float rate);
// A frequency as a MIDI pitch in semitones: 69 is 440 Hz, 60 the C below it.
double SemitonesOfFrequency(double frequency);
// The name of MIDI note `note` in the program's convention: 60 (261.6 Hz) is C3, sharps with "#",
// H for B natural: 0 is "C-2", 69 "A3", 71 "H3", 127 "G8".
std::string MidiNoteName(int note);
// A pitch in semitones as the nearest MIDI note and the cents from it to the pitch (-50 to +50).
struct NearestNote {
  int Note = 0;
  double Cents = 0.0;
};
NearestNote NearestNoteOf(double semitones);

/*
 * Fills, at static initialisation, records 1 to 23 with equal-tempered notes from A# at 233.1 Hz
 * to G# at 830.6 Hz (12 is A at 440 Hz, 3 is C at 261.6 Hz), and record 0, the target, with C's
 * frequency. The other functions turn a measured pitch into a new rate: fold it into the target's
 * octave, scale the rate by target over folded pitch, halve it once above 44100 and round it. The
 * rest map frequencies to MIDI semitones, note names and cents.
 */
#include "run/note_table.h"

#include <cmath>

namespace {

NoteRecord MakeRecord(int k) {
  static const char* const kNames[12] = {"C ", "C#", "D ", "D#", "E ", "F ",
                                         "F#", "G ", "G#", "A ", "A#", "H "};
  // Record 3 is C, so k - 3 picks the name; the double modulo turns the negative remainders of k 1
  // and 2 into A# and H.
  const char* name = kNames[((k - 3) % 12 + 12) % 12];
  float frequency = static_cast<float>(440.0L * std::pow(2.0L, (k - 12) / 12.0L));
  return NoteRecord{{name[0], name[1]}, frequency};
}

struct NoteTableInit {
  NoteTableInit(NoteRecord* table) {
    for (int k = 1; k < 24; ++k) table[k] = MakeRecord(k);
    // Set after the loop because it copies record 3, which must already be filled.
    table[0] = NoteRecord{{0, 0}, table[3].Frequency};
  }
};

}  // namespace

NoteRecord NoteTable[24];
static NoteTableInit noteTableInit(NoteTable);

void NoteFrequencies(float frequencies[24]) {
  for (int k = 0; k < 24; ++k) frequencies[k] = NoteTable[k].Frequency;
}

float ShiftedRate(int32_t sampleRate, int16_t semitoneShift) {
  float rate = static_cast<float>(sampleRate);
  // Widened before negating so that a shift of -32768 becomes 32768 steps.
  int32_t steps = semitoneShift < 0 ? -static_cast<int32_t>(semitoneShift) : semitoneShift;
  for (int32_t i = 0; i < steps; ++i) {
    long double next = semitoneShift > 0 ? rate * SemitoneFactor : rate / SemitoneFactor;
    rate = static_cast<float>(next);
  }
  return rate;
}

bool WithinTolerance(float measuredFrequency, int32_t sampleRate, int32_t fftLength,
                     float targetFrequency) {
  // Example: 44100 Hz over 65536 points gives bins of 0.673 Hz, so a pitch within 0.336 Hz of the
  // target counts as in tune.
  long double binWidth = static_cast<long double>(sampleRate) / fftLength;
  return std::fabs(static_cast<long double>(measuredFrequency) - targetFrequency) < binWidth / 2;
}

float FoldToTargetOctave(float measuredFrequency, float targetFrequency) {
  float m = measuredFrequency;
  const long double t = targetFrequency;
  if (m < t) {
    while (2.0L * m < t) m = static_cast<float>(2.0L * m);
    // Here m lies in [t/2, t); one more doubling is kept when it lands nearer t: m 140 with t
    // 261.6 becomes 280.
    if ((2.0L * m - t) < (t - m)) m = static_cast<float>(2.0L * m);
  } else {
    while (m / 2.0L > t) m = static_cast<float>(m / 2.0L);
    // Here m lies in [t, 2t]: m 1000 with t 261.6 was halved to 500 and becomes 250, being only
    // 11.6 below t.
    if ((m - t) > (t - m / 2.0L)) m = static_cast<float>(m / 2.0L);
  }
  return m;
}

float TunedRate(int32_t sampleRate, float targetFrequency, float foldedFrequency) {
  return HalvedAbove44100(RateBeforeHalving(sampleRate, targetFrequency, foldedFrequency));
}

float RateBeforeHalving(int32_t sampleRate, float targetFrequency, float foldedFrequency) {
  return static_cast<float>(static_cast<long double>(sampleRate) * targetFrequency /
                            foldedFrequency);
}

float HalvedAbove44100(float rate) {
  return rate > 44100.0f ? static_cast<float>(rate / 2.0L) : rate;
}

std::optional<int32_t> RoundRate(float rate) {
  if (!std::isfinite(rate)) return std::nullopt;
  // Nearest integer, an exact half to the even neighbour (the default rounding mode).
  float rounded = std::nearbyint(rate);
  // 2^31 is the first float beyond the 32-bit signed range.
  if (rounded < 1.0f || rounded >= 2147483648.0f) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

double SemitonesOfFrequency(double frequency) { return 69.0 + 12.0 * std::log2(frequency / 440.0); }

std::string MidiNoteName(int note) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                         "F#", "G", "G#", "A", "A#", "H"};
  // Floor division for negative notes: -1 gives octave -3 and the name H.
  const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 2;
  return kNames[((note % 12) + 12) % 12] + std::to_string(octave);
}

NearestNote NearestNoteOf(double semitones) {
  // Halves round up: 60.5 is note 61 at -50 cents.
  const double note = std::floor(semitones + 0.5);
  return NearestNote{static_cast<int>(note), (semitones - note) * 100.0};
}

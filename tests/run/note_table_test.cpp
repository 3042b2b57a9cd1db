/*
 * Checks the note table and the rate arithmetic around it: shifting a rate by semitones, rounding
 * a float rate to a writable integer, the half-bin pitch tolerance, folding a measured pitch into
 * the target's octave, and the tuned rate with its halving above 44100.
 */
#include "run/note_table.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(NoteTable, FrequenciesAndNames) {
  struct Case {
    int Index;
    const char* Name;
    double Frequency;
  };
  // Index 12 is A at 440 Hz and each step is a semitone; names are two characters, padded with a
  // space.
  const Case kCases[] = {{1, "A#", 233.0819}, {2, "H ", 246.9417}, {3, "C ", 261.6256},
                         {4, "C#", 277.1826}, {12, "A ", 440.0},   {13, "A#", 466.1638},
                         {15, "C ", 523.2512}, {23, "G#", 830.6094}};
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string(NoteTable[c.Index].Name, 2), c.Name) << c.Index;
    EXPECT_NEAR(NoteTable[c.Index].Frequency, c.Frequency, 0.00005) << c.Index;
  }
  EXPECT_EQ(NoteTable[12].Frequency, 440.0f);
  // The initial target is the same 32-bit value as C.
  EXPECT_EQ(NoteTable[0].Frequency, NoteTable[3].Frequency);
}

TEST(ShiftedRate, DesignValues) {
  struct Case {
    int32_t Rate;
    int16_t Shift;
    float Expected;
    int32_t Rounded;
  };
  // The shift is in semitones: 22050 * 2^(12/12) comes out as 44100.004 in float and rounds to
  // 44100, and one semitone up gives 22050 * 1.05946 = 23361.16.
  const Case kCases[] = {
      {22050, 12, 44100.004f, 44100},
      {44100, -12, 22049.998f, 22050},
      {22050, 1, 23361.162f, 23361},
      {44100, 1, 46722.324f, 46722},  // no cap in shift mode
      {22050, 0, 22050.0f, 22050},
  };
  for (const Case& c : kCases) {
    float rate = ShiftedRate(c.Rate, c.Shift);
    EXPECT_NEAR(rate, c.Expected, 0.001f) << c.Rate << " " << c.Shift;
    ASSERT_TRUE(RoundRate(rate).has_value());
    EXPECT_EQ(*RoundRate(rate), c.Rounded);
  }
}

TEST(ShiftedRate, ExtremeShiftsLeaveTheRange) {
  EXPECT_FALSE(RoundRate(ShiftedRate(44100, 32767)).has_value());
  EXPECT_FALSE(RoundRate(ShiftedRate(44100, -32768)).has_value());
  EXPECT_FALSE(RoundRate(ShiftedRate(2147483647, 1)).has_value());
}

TEST(WithinTolerance, HalfABinStrictly) {
  // 22050 / 65536 / 2 = 0.16823 Hz
  EXPECT_TRUE(WithinTolerance(261.76f, 22050, 65536, 261.6256f));
  EXPECT_FALSE(WithinTolerance(261.80f, 22050, 65536, 261.6256f));
  // exactly half a bin is not in tune: bin width 1 Hz
  EXPECT_FALSE(WithinTolerance(300.5f, 1024, 1024, 300.0f));
  EXPECT_TRUE(WithinTolerance(300.4f, 1024, 1024, 300.0f));
}

TEST(FoldToTargetOctave, Cases) {
  struct Case {
    float Measured;
    float Target;
    float Expected;
  };
  // The pitch moves by octaves to whichever candidate lies nearer the target in Hz: 1000 halves
  // twice to 250, 11.6 Hz from 261.6, where 500 would be 238 Hz off.
  const Case kCases[] = {
      {200.0f, 300.0f, 200.0f},  // tie: the lower candidate stays
      {400.0f, 300.0f, 400.0f},  // tie: the higher candidate stays
      {600.0f, 300.0f, 300.0f},
      {150.0f, 300.0f, 300.0f},
      {210.0f, 300.0f, 210.0f},  // 0.7 T is nearer in Hz than 1.4 T
      {3.0f, 300.0f, 384.0f},  // T/100: doubled six times, then once more
      {1000.0f, 261.6256f, 250.0f},
  };
  for (const Case& c : kCases) {
    EXPECT_FLOAT_EQ(FoldToTargetOctave(c.Measured, c.Target), c.Expected) << c.Measured;
  }
}

TEST(TunedRate, CapAndRounding) {
  // The rate is rate * target / measured: 22050 * 300 / 200 = 33075 and 22050 * 300 / 400 =
  // 16537.5. Above 44100 it is halved once: 44100 * 300 / 299.9 = 44114.7 becomes 22057.35.
  EXPECT_FLOAT_EQ(TunedRate(22050, 300.0f, 200.0f), 33075.0f);
  EXPECT_FLOAT_EQ(TunedRate(22050, 300.0f, 400.0f), 16537.5f);
  // 16537.5 is written as the even neighbour, shown as 16538
  EXPECT_EQ(*RoundRate(16537.5f), 16538);
  EXPECT_EQ(*RoundRate(16536.5f), 16536);
  EXPECT_FLOAT_EQ(TunedRate(96000, 300.0f, 200.0f), 72000.0f);  // halved once only
  EXPECT_FLOAT_EQ(TunedRate(44100, 300.0f, 300.0f), 44100.0f);  // exactly 44100 not halved
  float justAbove = TunedRate(44100, 300.0f, 299.9f);
  EXPECT_NEAR(justAbove, 22057.35f, 0.01f);
  EXPECT_FLOAT_EQ(TunedRate(22050, 269.16504f, 269.16504f), 22050.0f);
}

TEST(RoundRate, RefusesWhatCannotBeWritten) {
  // 0.4 would round to 0 and 2^31 exceeds int32; 2147483520 is the largest float below 2^31 and is
  // accepted, and 0.5000001 rounds to 1.
  EXPECT_FALSE(RoundRate(0.4f).has_value());
  EXPECT_FALSE(RoundRate(-5.0f).has_value());
  EXPECT_FALSE(RoundRate(INFINITY).has_value());
  EXPECT_FALSE(RoundRate(NAN).has_value());
  EXPECT_FALSE(RoundRate(2147483648.0f).has_value());
  EXPECT_EQ(*RoundRate(2147483520.0f), 2147483520);
  EXPECT_EQ(*RoundRate(0.5000001f), 1);
}

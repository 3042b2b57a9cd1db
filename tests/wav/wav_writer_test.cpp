/*
 * Tests WavInfo::WriteSampleRate, which rewrites a WAV file's sample rate in place. Each test
 * builds a file with MakeWav, stores it in a temporary directory, opens it, rewrites the rate and
 * then compares bytes or reopens the file. The tests check three things: only the rate and byte
 * rate fields change, the in-memory fields match a fresh Open, and a call after Close fails
 * without touching the file.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "wav/wav_info.h"

namespace {

// Writes a file, rewrites its rate and returns the bytes afterwards.
Bytes Rewrite(const TempDir& dir, const Bytes& original, int32_t newRate) {
  std::string path = dir / "rate.wav";
  WriteBytes(path, original);
  WavInfo wav;
  // EXPECT rather than ASSERT, so the helper still closes the file and returns its bytes when a
  // step fails.
  EXPECT_TRUE(wav.Open(path, {}) == WavOk);
  EXPECT_TRUE(wav.WriteSampleRate(newRate));
  wav.Close();
  return ReadBytes(path);
}

TEST(WriteSampleRateTest, WritesRateAndByteRateOnly) {
  struct Case {
    const char* name;
    uint16_t bits;
    int32_t oldByteRate;
    uint16_t blockAlign;
    int32_t newRate;
    Bytes rateBytes;  // offsets 24 to 31
  };
  // Each expected byte rate is the new rate times bits/8, not times the stored block align: 1000
  // at 16 bits gives 2000 (D0 07), and 0x7FFFFFFF times 2 gives 0xFFFFFFFE.
  const Case kCases[] = {
      {"16 bits", 16, -1, 2, 22050, {0x22, 0x56, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00}},
      {"8 bits", 8, -1, 1, 11025, {0x11, 0x2B, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00}},
      // A byte rate that did not fit matches afterwards; the block align keeps its odd value.
      {"mismatched byte rate and block align",
       16,
       7,
       4,
       1000,
       {0xE8, 0x03, 0x00, 0x00, 0xD0, 0x07, 0x00, 0x00}},
      // The byte rate wraps around in 32 bits, as the field does.
      {"byte rate beyond 32 bits",
       16,
       -1,
       2,
       0x7FFFFFFF,
       {0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WavShape layout;
    layout.Bits = c.bits;
    layout.ByteRate = c.oldByteRate;
    layout.BlockAlign = c.blockAlign;
    layout.ChunksAfterData = Chunk("LIST", Bytes{'a', 'b', 'c'});
    Bytes original = MakeWav(layout, Samples8({1, 2, 3, 4, 5, 6}));
    Bytes expected = original;
    // Only these eight bytes may differ, so the samples and the LIST chunk after the data must
    // come back unchanged.
    std::copy(c.rateBytes.begin(), c.rateBytes.end(), expected.begin() + 24);
    EXPECT_EQ(Rewrite(dir, original, c.newRate), expected);
  }
}

TEST(WriteSampleRateTest, UpdatesTheFieldsAndReadsBackTheSame) {
  TempDir dir;
  std::string path = dir / "again.wav";
  WavShape layout;
  layout.ChunksBeforeData = Chunk("fact", Bytes{1, 2, 3, 4});
  WriteBytes(path, MakeWav(layout, Samples16({1, 2, 3})));
  WavInfo wav;
  ASSERT_TRUE(wav.Open(path, {}) == WavOk);
  ASSERT_TRUE(wav.WriteSampleRate(48000));
  EXPECT_EQ(wav.SampleRate, 48000);
  EXPECT_EQ(wav.ByteRate, 96000);
  wav.Close();

  WavInfo again;
  ASSERT_TRUE(again.Open(path, {}) == WavOk);
  EXPECT_EQ(again.SampleRate, 48000);
  EXPECT_EQ(again.ByteRate, 96000);
  // An unchanged data offset and a size of 6 (three 16-bit samples) show the fact chunk before the
  // data was left in place.
  EXPECT_EQ(again.DataOffset, wav.DataOffset);
  EXPECT_EQ(again.DataSize, 6);
}

TEST(WriteSampleRateTest, AFailedWriteIsReported) {
  TempDir dir;
  std::string path = dir / "closed.wav";
  Bytes original = MakeWav(WavShape{}, Samples16({1, 2}));
  WriteBytes(path, original);
  WavInfo wav;
  ASSERT_TRUE(wav.Open(path, {}) == WavOk);
  wav.Close();
  // With no open file the write must fail, and the bytes on disk stay as they were.
  EXPECT_FALSE(wav.WriteSampleRate(8000));
  EXPECT_EQ(ReadBytes(path), original);
}

}  // namespace

#include "analysis/huge_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "analysis/fft.h"
#include "analysis/twiddle_cache.h"
#include "platform/cp437.h"
#include "platform/memory.h"
#include "run/status_line.h"
#include "support/console_capture.h"

namespace {

const std::string kShortage = Utf8FromCp437(Cp("Fehler: Nicht genügend Speicher."));

// Pretends that `bytes` is the largest free block for the lifetime of the object.
class FreeBlock {
 public:
  explicit FreeBlock(int64_t bytes) { OverrideLargestFreeBlockForTest(bytes); }
  ~FreeBlock() { OverrideLargestFreeBlockForTest(-1); }
};

bool SameBits(Complex a, Complex b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(HugeArrayTest, HoldsCountPlusOneElementsIncludingTheSpare) {
  HugeArray array;
  ASSERT_TRUE(array.Init(1000));
  EXPECT_EQ(array.Count(), 1000);
  for (int32_t i = 0; i <= 1000; ++i) array.Put(i, Complex{static_cast<float>(i), -0.5f * i});
  for (int32_t i = 0; i <= 1000; ++i) {
    EXPECT_TRUE(SameBits(array.Get(i), Complex{static_cast<float>(i), -0.5f * i})) << i;
  }
  EXPECT_EQ(array.Re(1000), 1000.0f);  // the spare element
  array.Done();
  EXPECT_FALSE(array.Exists());
}

// Found under valgrind: the magnitudes convert the spare element, which nothing writes, and so read
// an indeterminate value. Each round leaves its values behind for the next allocation.
TEST(HugeArrayTest, TheSpareElementStartsAsZero) {
  for (int round = 0; round < 2; ++round) {
    HugeArray array;
    ASSERT_TRUE(array.Init(15));
    EXPECT_TRUE(SameBits(array.Get(15), Complex{0.0f, 0.0f})) << "round " << round;
    for (int32_t i = 0; i <= 15; ++i) array.Put(i, Complex{7.0f, 7.0f});
    array.Done();
  }
}

TEST(HugeArrayTest, PartialWritesAndSwap) {
  HugeArray array;
  ASSERT_TRUE(array.Init(4));
  array.Put(1, Complex{1.0f, 2.0f});
  array.Put(2, Complex{3.0f, 4.0f});
  array.SetRe(1, 7.0f);
  array.SetIm(2, -8.0f);
  EXPECT_TRUE(SameBits(array.Get(1), Complex{7.0f, 2.0f}));
  EXPECT_TRUE(SameBits(array.Get(2), Complex{3.0f, -8.0f}));

  array.Swap(1, 1);
  EXPECT_TRUE(SameBits(array.Get(1), Complex{7.0f, 2.0f}));
  array.Swap(1, 2);
  EXPECT_TRUE(SameBits(array.Get(1), Complex{3.0f, -8.0f}));
  EXPECT_TRUE(SameBits(array.Get(2), Complex{7.0f, 2.0f}));
  array.Swap(1, 2);
  EXPECT_TRUE(SameBits(array.Get(1), Complex{7.0f, 2.0f}));
  EXPECT_TRUE(SameBits(array.Get(2), Complex{3.0f, -8.0f}));
  array.Done();
}

TEST(HugeArrayTest, InitNeedsTheBlockAndTheReserveFree) {
  // Count 1024: 8200 bytes allocated, 8200 + 4096 checked.
  {
    FreeBlock free(12296);
    HugeArray array;
    ASSERT_TRUE(array.Init(1024));
    array.SetRe(1024, 1.0f);
    array.Done();
  }
  {
    FreeBlock free(12295);
    HugeArray array;
    EXPECT_FALSE(array.Init(1024));
    EXPECT_FALSE(array.Exists());
  }
}

// The array owns its block: a copy does not compile, a move hands the block on, and neither a
// second Init nor a forgotten Done leaves a block behind (the sanitizer build's leak check would
// report it).
TEST(HugeArrayTest, OwnsItsBlock) {
  static_assert(!std::is_copy_constructible_v<HugeArray> && !std::is_copy_assignable_v<HugeArray>);
  static_assert(std::is_nothrow_move_constructible_v<HugeArray> &&
                std::is_nothrow_move_assignable_v<HugeArray>);
  HugeArray first;
  ASSERT_TRUE(first.Init(100));
  first.SetRe(7, 3.0f);
  const Complex* block = first.Data();
  HugeArray second(std::move(first));
  EXPECT_FALSE(first.Exists());
  EXPECT_EQ(second.Data(), block);
  EXPECT_EQ(second.Count(), 100);
  EXPECT_EQ(second.Re(7), 3.0f);
  HugeArray third;
  ASSERT_TRUE(third.Init(50));
  third = std::move(second);  // the block of Count 50 is given back
  EXPECT_FALSE(second.Exists());
  EXPECT_EQ(third.Data(), block);
  EXPECT_EQ(third.Re(7), 3.0f);
  ASSERT_TRUE(third.Init(200));  // and so is the one it took over
  EXPECT_EQ(third.Count(), 200);
  {
    FreeBlock free(0);
    EXPECT_FALSE(third.Init(10));  // a failed Init leaves nothing held either
    EXPECT_FALSE(third.Exists());
  }
  ASSERT_TRUE(third.Init(30));
  // No Done: the destructor gives the last block back.
}

TEST(FftLengthForTest, SmallestPowerOfTwoAboveTheFrameCount) {
  struct Case {
    int32_t frames;
    int32_t fftLength;  // 0: no length (nothing to analyse or too long to hold)
  };
  const Case kCases[] = {
      {1, 2},
      {2, 4},
      {3, 4},
      {1000, 1024},
      {1023, 1024},
      {1024, 2048},
      {1025, 2048},
      {(1 << 26) + 1, 1 << 27},
      {0, 0},
      {-5, 0},
      // Byte offsets of 8 per element must stay 32-bit: 2^27 is the longest transform.
      {(1 << 27) - 1, 1 << 27},
      {1 << 27, 0},
      {(1 << 30) - 1, 0},
      {std::numeric_limits<int32_t>::max(), 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(FftLengthFor(c.frames), c.fftLength) << c.frames;
}

TEST(CreateSpectrumTest, SizesTheArrayAndChecksTwelveBytesAPoint) {
  struct Case {
    int32_t dataSize;
    uint16_t blockAlign;
    int32_t fftLength;
  };
  const Case kCases[] = {
      {2000, 2, 1024}, {1024, 1, 2048}, {1023, 1, 1024}, {1, 1, 2}, {2047, 2, 1024}};
  for (const auto& c : kCases) {
    const int64_t need = 12 * int64_t{c.fftLength} + 4096;
    {
      FreeBlock free(need);
      ConsoleCapture console;
      HugeArray spectrum;
      ASSERT_TRUE(CreateSpectrum(c.dataSize, c.blockAlign, spectrum)) << c.dataSize;
      EXPECT_EQ(spectrum.Count(), c.fftLength) << c.dataSize;
      spectrum.Done();
      console.Get().EndLine();
      EXPECT_EQ(console.Output(), "\n") << "nothing is written on success";
    }
    {
      FreeBlock free(need - 1);
      ConsoleCapture console;
      console.Get().Write("SHORT.WAV ");
      HugeArray spectrum;
      EXPECT_FALSE(CreateSpectrum(c.dataSize, c.blockAlign, spectrum)) << c.dataSize;
      EXPECT_FALSE(spectrum.Exists());
      PrintMemoryShortage();  // what the run layer writes then
      EXPECT_EQ(console.Output(), "SHORT.WAV " + kShortage + "\n") << c.dataSize;
    }
  }
}

// The twiddle tables kept from earlier files never make a file fail that would fit without them:
// when the check fails beside them, they all go and it is made again. Of the long tables only the
// last one made stays.
TEST(CreateSpectrumTest, KeptTwiddleTablesGiveWay) {
  ConsoleCapture console;
  ReleaseKeptTwiddles();
  const auto transform = [](int32_t fftLength) {
    HugeArray array;
    ASSERT_TRUE(array.Init(fftLength));
    for (int32_t j = 0; j < fftLength; ++j) array.Put(j, Complex{static_cast<float>(j % 7), 0});
    ConsoleFftProgress progress(1, 1);
    EXPECT_EQ(RunFft(array, progress, 1), FftOutcome::Completed);
  };
  transform(1 << 12);
  transform(1 << 14);
  transform(1 << 20);
  transform(1 << 21);
  EXPECT_NE(KeptTwiddles(1 << 12), nullptr);
  EXPECT_NE(KeptTwiddles(1 << 14), nullptr);
  EXPECT_EQ(KeptTwiddles(1 << 20), nullptr);  // the longer one made later replaced it
  EXPECT_NE(KeptTwiddles(1 << 21), nullptr);
  {
    // Enough for a file of 2^14 points: the kept tables stay.
    FreeBlock free(12 * int64_t{1 << 14} + 4096);
    HugeArray spectrum;
    ASSERT_TRUE(CreateSpectrum(2 << 13, 2, spectrum));
    EXPECT_EQ(spectrum.Count(), 1 << 14);
    EXPECT_NE(KeptTwiddles(1 << 12), nullptr);
    EXPECT_NE(KeptTwiddles(1 << 21), nullptr);
  }
  {
    // Too little for a file of 2^12 points: the check fails as without kept tables, and they go.
    FreeBlock free(12 * int64_t{1 << 12} + 4095);
    HugeArray spectrum;
    EXPECT_FALSE(CreateSpectrum(2 << 11, 2, spectrum));
    EXPECT_EQ(KeptTwiddles(1 << 12), nullptr);
    EXPECT_EQ(KeptTwiddles(1 << 14), nullptr);
    EXPECT_EQ(KeptTwiddles(1 << 21), nullptr);
  }
}

TEST(CreateSpectrumTest, LengthBeyondWhatAnIndexHoldsIsAShortage) {
  FreeBlock free(std::numeric_limits<int64_t>::max());
  ConsoleCapture console;
  HugeArray spectrum;
  EXPECT_FALSE(CreateSpectrum(std::numeric_limits<int32_t>::max(), 1, spectrum));
  EXPECT_FALSE(spectrum.Exists());
  PrintMemoryShortage();  // what the run layer writes then
  EXPECT_EQ(console.Output(), kShortage + "\n");
}

}  // namespace

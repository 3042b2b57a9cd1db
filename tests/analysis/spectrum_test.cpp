/*
 * Checks two spectrum helpers on a zeroed Bins array. ComputeMagnitudes must replace each complex
 * element, including the spare one at index N, by its magnitude in the real part and clear the
 * imaginary part. FindPeakBin must return the index of the largest magnitude among bins 5 to N/2,
 * preferring the lowest index on ties, and return 0 when no bin in that range is above zero.
 */
#include "analysis/spectrum.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "analysis/huge_array.h"
#include "analysis/zero_bins.h"

namespace {

TEST(ComputeMagnitudesTest, EveryElementBecomesItsMagnitudeWithZeroImaginaryPart) {
  Bins bins(8);
  // The pairs give round magnitudes: {3,-4} gives 5, {-6,8} gives 10, {-5,12} gives 13 and {-8,15}
  // gives 17. {32768,32768} gives 32768 times the square root of 2, about 46340.95.
  const Complex input[9] = {{3, -4}, {0, 0},         {-1, 0},  {0, -2}, {-6, 8},
                            {1, 1},  {32768, 32768}, {-5, 12}, {-8, 15}};
  for (int32_t k = 0; k <= 8; ++k) bins.array.Put(k, input[k]);
  ComputeMagnitudes(bins.array);
  const float expected[9] = {5, 0, 1, 2, 10, 1.41421356f, 46340.95f, 13, 17};
  for (int32_t k = 0; k <= 8; ++k) {  // the spare element 8 is converted too
    EXPECT_FLOAT_EQ(bins.array.Re(k), expected[k]) << "element " << k;
    EXPECT_EQ(bins.array.Get(k).Im, 0.0f) << "element " << k;
  }
}

TEST(FindPeakBinTest, SearchesBinsFiveToHalfTheLengthTiesToTheLowest) {
  struct Case {
    const char* name;
    int32_t fftLength;
    std::vector<std::pair<int32_t, float>> magnitudes;
    int32_t expected;
  };
  // For N = 8 the range 5..4 is empty, so 0 comes back even with bins 4 and 5 set. For N = 64,
  // bins 2 and 40 lie outside 5..32, so nothing in range is above zero and the answer is 0 too.
  const Case kCases[] = {
      {"single tone", 64, {{9, 3.0f}, {10, 1.0f}}, 9},
      {"stronger bin 4 ignored", 16, {{4, 9.0f}, {6, 2.0f}}, 6},
      {"stronger bin above N/2 ignored", 16, {{9, 9.0f}, {5, 2.0f}}, 5},
      {"bin N/2 searched", 16, {{8, 3.0f}, {7, 2.0f}}, 8},
      {"lowest of equal bins", 64, {{20, 4.0f}, {12, 4.0f}, {30, 4.0f}}, 12},
      {"bin 5 searched", 16, {{5, 1.0f}}, 5},
      {"nothing above zero", 64, {{2, 5.0f}, {40, 5.0f}}, 0},
      {"empty range for N = 8", 8, {{4, 1.0f}, {5, 1.0f}}, 0},
  };
  for (const auto& c : kCases) {
    Bins bins(c.fftLength);
    for (const auto& [bin, value] : c.magnitudes) bins.array.SetRe(bin, value);
    EXPECT_EQ(FindPeakBin(bins.array), c.expected) << c.name;
  }
}

}  // namespace

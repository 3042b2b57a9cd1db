// RunFft visits the butterflies in another order than the stage-by-stage loop, on one or two
// threads; its results must be the same bits, for every length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "analysis/fft.h"
#include "analysis/huge_array.h"
#include "support/console_capture.h"
#include "support/test_support.h"

namespace {

// The largest length checked. The sanitizer build runs the plain loop order some ten times more
// slowly, so it stops two lengths earlier; every pass layout (tiles, blocks, one and two column
// passes above the block) already occurs below 2^20.
int32_t LargestStages() { return BuiltWithSanitizer() ? 20 : 22; }

struct Transformed {
  FftOutcome Outcome;
  std::vector<Complex> Elements;  // 0 to N, the spare element included
};

Transformed Transform(const std::vector<Complex>& input, int32_t threads) {
  const int32_t n = static_cast<int32_t>(input.size()) - 1;
  HugeArray array;
  EXPECT_TRUE(array.Init(n));
  std::memcpy(array.Data(), input.data(), input.size() * sizeof(Complex));
  const FftOutcome outcome =
      threads == 0 ? RunFftReference(array, 1, 1) : RunFft(array, 1, 1, threads);
  Transformed result{outcome, std::vector<Complex>(array.Data(), array.Data() + n + 1)};
  array.Done();
  return result;
}

// Random 16-bit samples as the loader stores them, with a spare element that must stay as it is.
std::vector<Complex> RandomInput(int32_t n, std::mt19937& random) {
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<Complex> input(static_cast<size_t>(n) + 1);
  for (auto& x : input) x = Complex{static_cast<float>(sample(random)), 0.0f};
  input[n] = Complex{12345.0f, -678.0f};
  return input;
}

TEST(FftIdentityTest, SameBitsAsTheStageByStageOrderForEveryLength) {
  ConsoleCapture console;
  std::mt19937 random(20240517);
  for (int32_t stages = 1; stages <= LargestStages(); ++stages) {
    const int32_t n = int32_t{1} << stages;
    const std::vector<Complex> input = RandomInput(n, random);
    const Transformed reference = Transform(input, 0);
    ASSERT_EQ(reference.Outcome, FftOutcome::Completed);
    for (int32_t threads : {1, 2}) {
      const Transformed fast = Transform(input, threads);
      ASSERT_EQ(fast.Outcome, FftOutcome::Completed);
      EXPECT_EQ(std::memcmp(fast.Elements.data(), reference.Elements.data(),
                            fast.Elements.size() * sizeof(Complex)),
                0)
          << "N = 2^" << stages << ", " << threads << " thread(s)";
    }
  }
}

}  // namespace

// RunFft visits the butterflies in another order than the stage-by-stage loop, on one or two
// threads and with the widest vectors the processor has; its results must be the same bits, for
// every length, every way of cutting the passes and every instruction set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/fft.h"
#include "analysis/fft_kernels.h"
#include "analysis/fft_passes.h"
#include "analysis/huge_array.h"
#include "analysis/pitch.h"
#include "analysis/spectrum.h"
#include "analysis/twiddle_cache.h"
#include "run/status_line.h"
#include "support/console_capture.h"

namespace {

// The largest length checked through RunFft: 2^22, some 2 seconds here and 12 in the sanitizer
// build. The ways of cutting the passes that only lengths above it would bring (several column
// passes above the block) are checked at small lengths in PassesGiveTheSameBitsForEveryLayout.
constexpr int32_t kLargestStages = 22;

// Random 16-bit samples as the loader stores them, and a spare element that must stay as it is.
std::vector<Complex> RandomInput(int32_t n, std::mt19937& random) {
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<Complex> input(static_cast<size_t>(n) + 1);
  for (auto& x : input) x = Complex{static_cast<float>(sample(random)), 0.0f};
  input[n] = Complex{12345.0f, -678.0f};
  return input;
}

// Elements 0 to N (the spare one included) after `transform`, which gets the array.
template <typename Transform>
std::vector<Complex> Transformed(const std::vector<Complex>& input, Transform transform) {
  const int32_t n = static_cast<int32_t>(input.size()) - 1;
  HugeArray array;
  EXPECT_TRUE(array.Init(n));
  std::memcpy(array.Data(), input.data(), input.size() * sizeof(Complex));
  transform(array);
  std::vector<Complex> output(array.Data(), array.Data() + n + 1);
  array.Done();
  return output;
}

std::vector<Complex> StageByStage(const std::vector<Complex>& input) {
  return Transformed(input, [](HugeArray& array) {
    ConsoleFftProgress progress(1, 1);
    EXPECT_EQ(RunFftReference(array, progress), FftOutcome::Completed);
  });
}

bool SameBits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

TEST(FftIdentityTest, SameBitsAsTheStageByStageOrderForEveryLength) {
  ConsoleCapture console;
  std::mt19937 random(20240517);
  for (int32_t stages = 1; stages <= kLargestStages; ++stages) {
    const std::vector<Complex> input = RandomInput(int32_t{1} << stages, random);
    const std::vector<Complex> reference = StageByStage(input);
    for (int32_t threads : {1, 2}) {
      const std::vector<Complex> fast = Transformed(input, [&](HugeArray& array) {
        ConsoleFftProgress progress(1, 1);
        EXPECT_EQ(RunFft(array, progress, threads), FftOutcome::Completed);
      });
      EXPECT_TRUE(SameBits(fast, reference))
          << "N = 2^" << stages << ", " << threads << " thread(s)";
    }
  }
}

// A transform that finds the table and the ladder of its length kept from an earlier one gives the
// same bits as the one that made them, whatever lengths came between, on one or two threads, also after the
// kept tables were given back and filled anew.
TEST(FftIdentityTest, KeptTwiddleTablesGiveTheSameBits) {
  ConsoleCapture console;
  std::mt19937 random(77);
  ReleaseKeptTwiddles();
  const int32_t kStages[] = {12, 16, 12, 19, 21, 16, 19, 21, 12, 21, 19, 16};
  for (int round = 0; round < 2; ++round) {
    for (int32_t stages : kStages) {
      const std::vector<Complex> input = RandomInput(int32_t{1} << stages, random);
      const std::vector<Complex> reference = StageByStage(input);
      for (int32_t threads : {1, 2}) {
        const std::vector<Complex> fast = Transformed(input, [&](HugeArray& array) {
          ConsoleFftProgress progress(1, 1);
          EXPECT_EQ(RunFft(array, progress, threads), FftOutcome::Completed);
        });
        EXPECT_TRUE(SameBits(fast, reference))
            << "round " << round << ", N = 2^" << stages << ", " << threads << " thread(s)";
        EXPECT_NE(KeptTwiddles(int32_t{1} << stages), nullptr) << "N = 2^" << stages;
        EXPECT_NE(KeptLadder(int32_t{1} << stages), nullptr) << "N = 2^" << stages;
      }
    }
    ReleaseKeptTwiddles();
  }
}

TEST(FftIdentityTest, PassesGiveTheSameBitsForEveryLayout) {
  // Small tiles, blocks and column passes bring out at small lengths what the real sizes do at
  // large ones: several passes above the block, odd stage counts, columns as narrow as a vector,
  // a second thread.
  struct Case {
    const char* name;
    FftLayout layout;
  };
  const Case kCases[] = {
      {"as shipped, two threads throughout", {5, 16, 11, 6, 2048, 16, 18}},
      {"many short passes", {2, 6, 3, 2, 64, 16, 6}},
      {"odd stage counts", {3, 7, 4, 3, 128, 16, 7}},
      {"one column pass of many stages", {4, 9, 5, 9, 256, 16, 9}},
      {"a block grown to spare a pass", {3, 6, 4, 3, 128, 16, 9}},
  };
  std::vector<const FftKernels*> kernels = {&BaseFftKernels()};
  if (WideFftKernels() != nullptr) kernels.push_back(WideFftKernels());
  if (WidestFftKernels() != nullptr) kernels.push_back(WidestFftKernels());
  ConsoleCapture console;
  std::mt19937 random(77);
  for (int32_t stages = 4; stages <= 15; ++stages) {
    const int32_t n = int32_t{1} << stages;
    const std::vector<Complex> input = RandomInput(n, random);
    const std::vector<Complex> reference = StageByStage(input);
    for (const auto& c : kCases) {
      for (const FftKernels* k : kernels) {
        for (int32_t threads : {1, 2}) {
          const std::vector<Complex> fast = Transformed(input, [&](HugeArray& array) {
            std::vector<Complex> table(static_cast<size_t>(n) / 2 + 1);
            FftPasses passes;
            ASSERT_TRUE(passes.Init(array.Data(), table.data(), n, threads, k, c.layout));
            // Every stage is done exactly once, in order.
            int32_t nextStage = 0;
            for (int32_t p = 0; p < passes.PassCount(); ++p) {
              EXPECT_EQ(passes.Pass(p).FirstStage, nextStage);
              nextStage = passes.Pass(p).LastStage + 1;
              passes.Run(p);
            }
            EXPECT_EQ(nextStage, stages);
            passes.Done();
          });
          EXPECT_TRUE(SameBits(fast, reference))
              << c.name << ", N = 2^" << stages << ", " << k->Lanes << " lanes, " << threads
              << " thread(s)";
        }
      }
    }
  }
}

// A ladder lays its factors out for the kernels and the first stage of the passes that built it:
// passes of another instruction set, or of another thread count (whose permutation does fewer
// stages), must build their own instead of reading it, and give the same bits.
TEST(FftIdentityTest, LaddersMadeByOtherPassesAreNotReadAmiss) {
  std::vector<const FftKernels*> kernels = {&BaseFftKernels()};
  if (WideFftKernels() != nullptr) kernels.push_back(WideFftKernels());
  if (WidestFftKernels() != nullptr) kernels.push_back(WidestFftKernels());
  ConsoleCapture console;
  std::mt19937 random(31);
  // Two threads from 2^10 on: that permutation does stage 0 alone.
  FftLayout layout;
  layout.ThreadedLength = 1 << 10;
  for (int32_t stages : {10, 13}) {
    const int32_t n = int32_t{1} << stages;
    const std::vector<Complex> input = RandomInput(n, random);
    const std::vector<Complex> reference = StageByStage(input);
    std::vector<Complex> table(static_cast<size_t>(n) / 2 + 1);
    for (const FftKernels* maker : kernels) {
      for (int32_t makerThreads : {1, 2}) {
        FftLadder ladder;
        Transformed(input, [&](HugeArray& array) {
          FftPasses passes;
          ASSERT_TRUE(passes.Init(array.Data(), table.data(), n, makerThreads, maker, layout));
          for (int32_t p = 0; p < passes.PassCount(); ++p) passes.Run(p);
          ASSERT_TRUE(passes.TakeLadder(ladder));
        });
        for (const FftKernels* user : kernels) {
          for (int32_t threads : {1, 2}) {
            const std::vector<Complex> fast = Transformed(input, [&](HugeArray& array) {
              FftPasses passes;
              ASSERT_TRUE(passes.Init(array.Data(), table.data(), n, threads, user, layout));
              passes.UseFilledTable();
              passes.UseLadder(ladder);
              for (int32_t p = 0; p < passes.PassCount(); ++p) passes.Run(p);
            });
            EXPECT_TRUE(SameBits(fast, reference))
                << "N = 2^" << stages << ", ladder of " << maker->Lanes << " lanes and "
                << makerThreads << " thread(s) read by " << user->Lanes << " lanes and " << threads
                << " thread(s)";
          }
        }
      }
    }
  }
}

// The spectrum passes work on vectors too; each element must come out as the plain loop makes it.
std::vector<const FftKernels*> AllKernels() {
  std::vector<const FftKernels*> kernels = {&BaseFftKernels()};
  if (WideFftKernels() != nullptr) kernels.push_back(WideFftKernels());
  if (WidestFftKernels() != nullptr) kernels.push_back(WidestFftKernels());
  return kernels;
}

TEST(FftIdentityTest, SpectrumPassesGiveTheSameBitsAsElementByElement) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-3e6f, 3e6f);
  // Odd counts leave ends that fill no vector; zeros of both signs and huge values included.
  for (int32_t count : {1, 2, 3, 7, 8, 1001}) {
    std::vector<Complex> input(count);
    for (auto& x : input) x = Complex{value(random), value(random)};
    input[0] = Complex{-0.0f, 0.0f};
    if (count > 2) input[2] = Complex{3.0e38f, -3.0e38f};
    std::vector<Complex> expected = input;
    for (auto& x : expected) {
      const double re = x.Re;
      const double im = x.Im;
      x = Complex{static_cast<float>(std::sqrt(re * re + im * im)), 0.0f};
    }
    for (const FftKernels* k : AllKernels()) {
      std::vector<Complex> magnitudes = input;
      k->Magnitudes(magnitudes.data(), count);
      EXPECT_TRUE(SameBits(magnitudes, expected)) << count << " elements, " << k->Lanes;

      float largest = 0.0f;
      for (const auto& x : input) largest = x.Re > largest ? x.Re : largest;
      EXPECT_EQ(k->LargestRe(input.data(), count), largest) << count << ", " << k->Lanes;

      std::vector<Complex> divided = input;
      std::vector<Complex> dividedOneByOne = input;
      for (auto& x : dividedOneByOne) x.Re = x.Re / 1234.5f;
      k->DivideRe(divided.data(), count, 1234.5f);
      EXPECT_TRUE(SameBits(divided, dividedOneByOne)) << count << ", " << k->Lanes;
    }
  }
}

TEST(FftIdentityTest, PeakAndNormalisationAsTheBinByBinLoops) {
  // Magnitudes drawn from few values, so that equal maxima fall in different blocks of the peak
  // search and in the same one.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> level(0, 40);
  for (int32_t n : {8, 16, 1024, 65536}) {
    for (int round = 0; round < 4; ++round) {
      HugeArray bins;
      ASSERT_TRUE(bins.Init(n));
      for (int32_t k = 0; k <= n; ++k) {
        bins.Put(k, Complex{round == 3 ? 0.0f : static_cast<float>(level(random)), 0.0f});
      }
      float best = 0.0f;
      int32_t peak = 0;
      for (int32_t k = kLowestBin; k <= n / 2; ++k) {
        if (bins.Re(k) > best) {
          best = bins.Re(k);
          peak = k;
        }
      }
      EXPECT_EQ(FindPeakBin(bins), peak) << "N = " << n;
      std::vector<Complex> expected(bins.Data(), bins.Data() + n + 1);
      if (best > 0.0f) {
        for (int32_t k = kLowestBin; k <= n / 2; ++k) expected[k].Re = expected[k].Re / best;
      }
      NormalizeMagnitudes(bins);
      EXPECT_TRUE(SameBits(std::vector<Complex>(bins.Data(), bins.Data() + n + 1), expected))
          << "N = " << n;
      bins.Done();
    }
  }
}

}  // namespace

// The precise estimate's loops on every instruction set against the 128-bit (or plain) ones, bit
// for bit: the transform's stages for every real transform length from 4 to 2^17 and every span,
// the power spectrum, the window and the sums, on random values (only the operations matter).
TEST(FftIdentityTest, PreciseLoopsGiveTheSameBitsOnEveryInstructionSet) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> value(-1e4, 1e4);
  const auto randoms = [&](size_t count) {
    std::vector<double> values(count);
    for (double& v : values) v = value(random);
    return values;
  };
  const auto sameDoubles = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  const FftKernels& base = BaseFftKernels();
  for (int32_t stages = 2; stages <= 17; ++stages) {
    const int32_t fftLength = int32_t{1} << stages;
    const int32_t half = fftLength / 2;
    const std::vector<double> table = randoms(static_cast<size_t>(fftLength));
    const std::vector<double> data = randoms(static_cast<size_t>(fftLength));
    for (const FftKernels* k : AllKernels()) {
      for (int32_t span = 2; 4 * span <= half; span *= 2) {
        std::vector<double> expected = data;
        std::vector<double> actual = data;
        base.PreciseTwoStages(expected.data(), half, span, table.data(), fftLength);
        k->PreciseTwoStages(actual.data(), half, span, table.data(), fftLength);
        EXPECT_TRUE(sameDoubles(actual, expected)) << fftLength << " span " << span << ", "
                                                   << k->Lanes;
      }
      std::vector<double> expected(static_cast<size_t>(half) + 1, -1.0);
      std::vector<double> actual = expected;
      base.PrecisePower(data.data(), table.data(), half, expected.data());
      k->PrecisePower(data.data(), table.data(), half, actual.data());
      EXPECT_TRUE(sameDoubles(actual, expected)) << fftLength << ", " << k->Lanes;
    }
  }
  // Local maxima of spectra drawn from few values (plateaus of every length, zeros), over ranges
  // that fill no vector, one, and many with an end that fills none.
  std::uniform_int_distribution<int> level(0, 3);
  for (int32_t count : {3, 9, 10, 17, 1000, 4099}) {
    std::vector<double> power(static_cast<size_t>(count));
    for (double& p : power) p = level(random) * 1.5;
    for (int32_t low : {1, 2, 5}) {
      const int32_t high = count - 2;
      if (high < low) continue;
      std::vector<int32_t> expected(static_cast<size_t>(count / 2 + 2), -1);
      double expectedStrongest = -1.0;
      const int32_t expectedCount =
          base.LocalMaxima(power.data(), low, high, expected.data(), expectedStrongest);
      expected.resize(static_cast<size_t>(expectedCount));
      for (const FftKernels* k : AllKernels()) {
        std::vector<int32_t> actual(static_cast<size_t>(count / 2 + 2), -1);
        double strongest = -1.0;
        actual.resize(
            static_cast<size_t>(k->LocalMaxima(power.data(), low, high, actual.data(), strongest)));
        EXPECT_EQ(actual, expected) << count << " from " << low << ", " << k->Lanes;
        EXPECT_EQ(strongest, expectedStrongest) << count << " from " << low << ", " << k->Lanes;
      }
    }
  }
  // Segments that end inside a run of cosines, on one, inside a stretch of runs and on one; samples
  // as 16-bit values and as fractions (a float file's).
  const CosineWindow window{0.35875, 0.48829, 0.14128, 0.01168};
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int32_t length : {1, 2, 3, 5, 63, 64, 65, 255, 256, 257, 1023, 1024, 1025, 4097, 65536}) {
    for (bool fractions : {false, true}) {
      std::vector<Complex> samples(static_cast<size_t>(length) + 1);
      for (auto& x : samples) {
        x = Complex{fractions ? static_cast<float>(value(random)) : static_cast<float>(sample(random)),
                    0.0f};
      }
      const double mean = value(random);
      std::vector<double> expected(static_cast<size_t>(length) + 1, -1.0);
      base.PreciseWindow(samples.data(), length, mean, window, expected.data());
      for (const FftKernels* k : AllKernels()) {
        std::vector<double> actual(static_cast<size_t>(length) + 1, -1.0);
        k->PreciseWindow(samples.data(), length, mean, window, actual.data());
        EXPECT_TRUE(sameDoubles(actual, expected)) << length << ", " << k->Lanes;
        const double sum = k->SumOfRe(samples.data(), length);
        const double baseSum = base.SumOfRe(samples.data(), length);
        EXPECT_EQ(std::memcmp(&sum, &baseSum, sizeof sum), 0) << length << ", " << k->Lanes;
        // From an odd place too: a frame of the levels starts anywhere.
        for (int32_t from : {0, 1}) {
          const int32_t count = length - from;
          const double squares = k->SumOfSquaredDeviations(samples.data() + from, count, mean);
          const double baseSquares = base.SumOfSquaredDeviations(samples.data() + from, count, mean);
          EXPECT_EQ(std::memcmp(&squares, &baseSquares, sizeof squares), 0)
              << length << " from " << from << ", " << k->Lanes;
        }
      }
    }
  }
}

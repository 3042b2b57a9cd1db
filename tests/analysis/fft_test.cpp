/*
 * Tests RunFft and its parts: the twiddle table built by repeated rotation, the bit-reversal
 * permutation, the progress percentages, aborting on ESC, the memory check and buffer ownership of
 * FftPasses. Transform copies an input vector into a HugeArray, runs RunFft with a console
 * progress at column 17, row 1, and copies the n points back. PlainDft is the extended-precision
 * reference with the same +i sign as the transform. KeyConsole installs a console whose output and
 * keys the test can see, and FreeBlock fakes the largest free block for the memory checks.
 */
#include "analysis/fft.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/fft_passes.h"
#include "analysis/huge_array.h"
#include "analysis/twiddle_cache.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "run/status_line.h"
#include "support/console_capture.h"

namespace {

using ComplexLd = std::complex<long double>;

// A terminal-mode console that writes to a temporary file and reads its keys from a pipe, so that
// every progress value written is seen and keys can be pressed before a run.
class KeyConsole {
 public:
  KeyConsole() {
    // mkstemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
    // literal.
    char pattern[] = "/tmp/zokfft.XXXXXX";
    outFd_ = mkstemp(pattern);
    // Unlinked at once: the file stays readable through outFd_ until it is closed, and nothing is
    // left behind in /tmp.
    unlink(pattern);
    // keys_[0], the read end, goes to the console; keys_[1], the write end, is what Press writes
    // to.
    EXPECT_EQ(pipe(keys_), 0);
    console_ = new Console(outFd_, keys_[0], /*terminal=*/true, /*keyboard=*/true);
    // The destructor undoes this with nullptr before deleting the console, so no progress is
    // written to a freed console.
    SetConsoleForTest(console_);
  }
  ~KeyConsole() {
    SetConsoleForTest(nullptr);
    delete console_;
    close(keys_[0]);
    close(keys_[1]);
    close(outFd_);
  }
  void Press(const std::string& keys) {
    // The few bytes fit in the pipe's buffer, so the write returns at once and the keys wait for
    // the run.
    EXPECT_EQ(write(keys_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool KeyWaiting() { return console_->KeyPressed(); }
  // The progress texts written, in order: the two characters before every "%".
  std::vector<std::string> Percentages() const {
    std::string output;
    char buffer[4096];
    ssize_t got;
    // pread with an explicit offset reads from the start, whatever file position the console's
    // writes have reached.
    for (off_t offset = 0; (got = pread(outFd_, buffer, sizeof buffer, offset)) > 0;
         offset += got) {
      output.append(buffer, static_cast<size_t>(got));
    }
    std::vector<std::string> values;
    for (size_t at = output.find('%'); at != std::string::npos; at = output.find('%', at + 1)) {
      // A "%" in the first two characters yields only what precedes it; otherwise " 8%" yields "
      // 8".
      values.push_back(at >= 2 ? output.substr(at - 2, 2) : output.substr(0, at));
    }
    return values;
  }

 private:
  int outFd_ = -1;
  int keys_[2] = {-1, -1};
  Console* console_ = nullptr;
};

// Pretends that `bytes` is the largest free block for the lifetime of the object.
class FreeBlock {
 public:
  explicit FreeBlock(int64_t bytes) { OverrideLargestFreeBlockForTest(bytes); }
  ~FreeBlock() { OverrideLargestFreeBlockForTest(-1); }
};

// The array after RunFft of `input`, or nothing unless the run completes.
std::vector<Complex> Transform(const std::vector<Complex>& input,
                               FftOutcome expected = FftOutcome::Completed) {
  const int32_t n = static_cast<int32_t>(input.size());
  HugeArray array;
  EXPECT_TRUE(array.Init(n));
  for (int32_t j = 0; j < n; ++j) array.Put(j, input[j]);
  // The two numbers are the column and the row at which the percentages are written, as in
  // ProgressOverwritesItselfBehindTheStatusText.
  ConsoleFftProgress progress(17, 1);
  const FftOutcome outcome = RunFft(array, progress);
  EXPECT_EQ(outcome, expected);
  // Only the n points are copied, not the spare element; on an abort this is the partly
  // transformed array.
  std::vector<Complex> output(array.Data(), array.Data() + n);
  array.Done();
  return output;
}

std::vector<Complex> Random16BitInput(int32_t n, unsigned seed) {
  // Seeded by the caller, so each length gets the same input on every run.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<Complex> input(n);
  for (auto& x : input) x = Complex{static_cast<float>(sample(random)), 0.0f};
  return input;
}

// A[k] = sum x[j] e^(+2 pi i j k / N) in extended precision.
std::vector<ComplexLd> PlainDft(const std::vector<Complex>& input) {
  const size_t n = input.size();
  std::vector<ComplexLd> roots(n);
  for (size_t r = 0; r < n; ++r) {
    // Positive angles, so bin k of the result pairs with e^(+i angle k); a signal of e^(-i angle)
    // lands in bin 1.
    const long double angle = 2.0L * std::numbers::pi_v<long double> * r / n;
    roots[r] = ComplexLd(std::cos(angle), std::sin(angle));
  }
  std::vector<ComplexLd> output(n);
  for (size_t k = 0; k < n; ++k) {
    ComplexLd sum = 0;
    // j * k % n picks the root of the same angle, since root n is root 0: with n = 8, j = 3 and k
    // = 5 the index is 15 % 8 = 7. For n up to 4096 the product stays below 2^24.
    for (size_t j = 0; j < n; ++j) sum += ComplexLd(input[j].Re, input[j].Im) * roots[j * k % n];
    output[k] = sum;
  }
  return output;
}

bool SameBits(const Complex* a, const Complex* b, size_t count) {
  // Byte comparison: +0 and -0 differ here, so this checks for identical results, not equal
  // values.
  return std::memcmp(a, b, count * sizeof(Complex)) == 0;
}

TEST(RunFftTest, TransformsOfKnownSignals) {
  struct Case {
    const char* name;
    int32_t n;
    std::function<Complex(int32_t j, int32_t n)> input;
    std::function<ComplexLd(int32_t k, int32_t n)> expected;
    // The N = 2 case needs no tolerance: 3 + 5 = 8 and 3 - 5 = -2 are exact in float.
    long double tolerance;
  };
  const auto turn = [](int32_t cycles, int32_t j, int32_t n) {
    return 2.0L * std::numbers::pi_v<long double> * cycles * j / n;
  };
  const Case kCases[] = {
      {"N = 2", 2,
       [](int32_t j, int32_t) {
         return Complex{j == 0 ? 3.0f : 5.0f, 0.0f};
       },
       [](int32_t k, int32_t) { return ComplexLd(k == 0 ? 8 : -2); }, 0.0L},
      {"impulse", 64,
       [](int32_t j, int32_t) {
         return Complex{j == 0 ? 1.0f : 0.0f, 0.0f};
       },
       [](int32_t, int32_t) { return ComplexLd(1); }, 1e-6L},
      {"constant", 64,
       [](int32_t, int32_t) {
         return Complex{1.0f, 0.0f};
       },
       [](int32_t k, int32_t n) { return ComplexLd(k == 0 ? n : 0); }, 1e-4L},
      {"e^(-i angle) lands in bin 1", 64,
       [&](int32_t j, int32_t n) {
         return Complex{static_cast<float>(std::cos(turn(1, j, n))),
                        static_cast<float>(-std::sin(turn(1, j, n)))};
       },
       [](int32_t k, int32_t n) { return ComplexLd(k == 1 ? n : 0); }, 1e-4L},
      {"e^(+i angle) lands in bin N - 1", 64,
       [&](int32_t j, int32_t n) {
         return Complex{static_cast<float>(std::cos(turn(1, j, n))),
                        static_cast<float>(std::sin(turn(1, j, n)))};
       },
       [](int32_t k, int32_t n) { return ComplexLd(k == n - 1 ? n : 0); }, 1e-4L},
      {"cosine at bin 5", 256,
       [&](int32_t j, int32_t n) {
         // A real cosine splits into two bins of n / 2 each, here 128 at bins 5 and 251.
         return Complex{static_cast<float>(std::cos(turn(5, j, n))), 0.0f};
       },
       [](int32_t k, int32_t n) { return ComplexLd(k == 5 || k == n - 5 ? n / 2 : 0); }, 1e-3L},
  };
  KeyConsole console;
  for (const auto& c : kCases) {
    std::vector<Complex> input(c.n);
    for (int32_t j = 0; j < c.n; ++j) input[j] = c.input(j, c.n);
    const std::vector<Complex> output = Transform(input);
    for (int32_t k = 0; k < c.n; ++k) {
      const ComplexLd got(output[k].Re, output[k].Im);
      EXPECT_LE(std::abs(got - c.expected(k, c.n)), c.tolerance)
          << c.name << ", bin " << k << ": " << output[k].Re << " " << output[k].Im;
    }
  }
}

TEST(RunFftTest, AgreesWithAPlainDftOnRandom16BitInput) {
  // The recurrence's twiddle factors are off by up to about 2e-8 per step (so up to about
  // N * 1e-8), and every bin passes through log2 N of them, applied to sums of about
  // 32768 * sqrt(N); the float sums themselves round at about N * 32768 * epsilon per stage. A
  // wrong factor or index is off by the size of a whole bin, some thousand times more.
  KeyConsole console;
  // stages stays log2 n: 1 at n = 2, 12 at n = 4096.
  for (int32_t n = 2, stages = 1; n <= 4096; n *= 2, ++stages) {
    const std::vector<Complex> input = Random16BitInput(n, static_cast<unsigned>(n));
    const std::vector<Complex> output = Transform(input);
    const std::vector<ComplexLd> reference = PlainDft(input);
    long double worst = 0;
    for (int32_t k = 0; k < n; ++k) {
      worst = std::max(worst, std::abs(ComplexLd(output[k].Re, output[k].Im) - reference[k]));
    }
    // For n = 1024 and 10 stages: 1024 * 1.19e-7 + 32 * 1024 * 2e-8 is about 7.8e-4, times 327680
    // gives a bound of about 255.
    const long double tolerance = 32768.0L * stages *
                                  (n * std::numeric_limits<float>::epsilon() +
                                   std::sqrt(static_cast<long double>(n)) * n * 2e-8L);
    EXPECT_LE(worst, tolerance) << "N = " << n;
  }
}

TEST(RunFftTest, TwiddleTableByRotationFromOneCosineAndSine) {
  for (int32_t n : {2, 4, 1024, 65536}) {
    HugeArray table;
    ASSERT_TRUE(BuildTwiddleTable(n, table));
    EXPECT_EQ(table.Count(), n / 2);
    const Complex* t = table.Data();
    const Complex one{1.0f, 0.0f};
    EXPECT_TRUE(SameBits(&t[0], &one, 1));
    // Every factor after the first is the previous one times W1, each product a 32-bit float.
    const float theta = static_cast<float>(2.0L * std::numbers::pi_v<long double> / n);
    const Complex w1{static_cast<float>(std::cos(static_cast<long double>(theta))),
                     static_cast<float>(std::sin(static_cast<long double>(theta)))};
    Complex expected = w1;
    for (int32_t k = 1; k < n / 2; ++k) {
      // Factor 1 is W1 itself; each later one is one rotation of its predecessor.
      if (k > 1) {
        // volatile rounds each product to float on its own, so no fused multiply-add or wider
        // intermediate makes the expected bits differ from the table's.
        volatile float reW = expected.Re * w1.Re;
        volatile float imW = expected.Im * w1.Im;
        volatile float reI = expected.Re * w1.Im;
        volatile float imR = expected.Im * w1.Re;
        expected = Complex{reW - imW, reI + imR};
      }
      ASSERT_TRUE(SameBits(&t[k], &expected, 1)) << "N = " << n << ", k = " << k;
      const long double angle = 2.0L * std::numbers::pi_v<long double> * k / n;
      // The allowance grows with k because each rotation adds rounding: at n = 65536 and k = 32767
      // it is about 3.3e-3.
      EXPECT_NEAR(t[k].Re, std::cos(angle), 2e-5 + 1e-7 * k) << "N = " << n << ", k = " << k;
      EXPECT_NEAR(t[k].Im, std::sin(angle), 2e-5 + 1e-7 * k) << "N = " << n << ", k = " << k;
    }
    table.Done();
  }
}

TEST(RunFftTest, PermutationPutsTheBitReversedInputAtEveryIndex) {
  for (int32_t n = 2; n <= 4096; n *= 2) {
    HugeArray array;
    ASSERT_TRUE(array.Init(n));
    // Element n, the spare, is written too, to check below that the permutation leaves it alone;
    // Im = -i marks the same source index.
    for (int32_t i = 0; i <= n; ++i) array.Put(i, Complex{static_cast<float>(i), -1.0f * i});
    BitReversePermute(array, n);
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    for (int32_t i = 0; i < n; ++i) {
      int32_t reversed = 0;
      // For n = 8 (3 bits): i = 1 (001) reads 4 (100), and i = 6 (110) reads 3 (011).
      for (int32_t b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
      ASSERT_EQ(array.Re(i), static_cast<float>(reversed)) << "N = " << n << ", i = " << i;
      ASSERT_EQ(array.Get(i).Im, -1.0f * reversed) << "N = " << n << ", i = " << i;
    }
    EXPECT_EQ(array.Re(n), static_cast<float>(n)) << "the spare element stays";
    array.Done();
  }
}

TEST(RunFftTest, ProgressBeforeEveryStageRoundedHalfToEven) {
  struct Case {
    int32_t n;
    std::vector<std::string> shown;
  };
  // One value before each of the log2 n stages, rounding 100 * stage / stages with halves to even:
  // for 256, 12.5 gives 12, 37.5 gives 38. No 100 is ever shown.
  const Case kCases[] = {
      {2, {" 0"}},
      {256, {" 0", "12", "25", "38", "50", "62", "75", "88"}},
      {1024, {" 0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}},
      {8192, {" 0", " 8", "15", "23", "31", "38", "46", "54", "62", "69", "77", "85", "92"}},
  };
  for (const auto& c : kCases) {
    KeyConsole console;
    Transform(std::vector<Complex>(c.n, Complex{1.0f, 0.0f}));
    EXPECT_EQ(console.Percentages(), c.shown) << "N = " << c.n;
  }
  // Checked directly at the largest sizes: stage 29 of 30 is 96.7, shown as 97; stage 15 of 30 is
  // exactly 50.
  EXPECT_EQ(ProgressPercent(1 << 29, 1 << 30), 97);
  EXPECT_EQ(ProgressPercent(1 << 15, 1 << 30), 50);
}

// Records the progress values and says stop at the `stopAt`-th (0: never).
class RecordingProgress final : public FftProgress {
 public:
  explicit RecordingProgress(size_t stopAt = 0) : stopAt_(stopAt) {}
  bool Stage(int32_t percent) override {
    Values.push_back(percent);
    // Stops once the stopAt-th value is recorded; with stopAt 0 the size, at least 1 after the
    // push, never matches.
    return Values.size() != stopAt_;
  }
  std::vector<int32_t> Values;

 private:
  size_t stopAt_;
};

// Without any console: every loop order reports each stage once, in order, and stops after the
// stage at which it is told to, the last one included.
TEST(RunFftTest, EveryOrderReportsEachStageAndStopsWhenTold) {
  using Run = std::function<FftOutcome(HugeArray&, FftProgress&)>;
  const std::pair<const char*, Run> kOrders[] = {
      {"one thread", [](HugeArray& a, FftProgress& p) { return RunFft(a, p, 1); }},
      {"two threads", [](HugeArray& a, FftProgress& p) { return RunFft(a, p, 2); }},
      {"stage by stage", [](HugeArray& a, FftProgress& p) { return RunFftReference(a, p); }},
  };
  for (int32_t n : {2, 8, 1024}) {
    std::vector<int32_t> expected;
    for (int32_t span = 1; span < n; span *= 2) expected.push_back(ProgressPercent(span, n));
    for (const auto& [name, run] : kOrders) {
      // Never, at the first stage, and at the last stage: stopping at the last still gives
      // Aborted, although every stage's value was reported.
      for (size_t stopAt : {size_t{0}, size_t{1}, expected.size()}) {
        HugeArray array;
        ASSERT_TRUE(array.Init(n));
        for (int32_t j = 0; j < n; ++j) array.Put(j, Complex{static_cast<float>(j % 5), 0.0f});
        RecordingProgress progress(stopAt);
        EXPECT_EQ(run(array, progress), stopAt == 0 ? FftOutcome::Completed : FftOutcome::Aborted)
            << name << ", N = " << n << ", stop at " << stopAt;
        // The value of the stage at which the run was told to stop is recorded as well.
        const size_t shown = stopAt == 0 ? expected.size() : stopAt;
        EXPECT_EQ(progress.Values, std::vector<int32_t>(expected.begin(), expected.begin() + shown))
            << name << ", N = " << n << ", stop at " << stopAt;
      }
    }
  }
}

TEST(RunFftTest, ProgressOverwritesItselfBehindTheStatusText) {
  ConsoleCapture console;
  // The status text leaves the cursor where the percentages are to be written.
  console.Get().Write("Analyse (FFT)   ");
  const int32_t x = console.Get().CursorX();
  HugeArray array;
  ASSERT_TRUE(array.Init(256));
  for (int32_t j = 0; j < 256; ++j) array.Put(j, Complex{static_cast<float>(j % 7), 0.0f});
  ConsoleFftProgress progress(x, console.Get().CursorY());
  EXPECT_EQ(RunFft(array, progress), FftOutcome::Completed);
  array.Done();
  console.Get().EndLine();
  // Every percentage overwrites the one before at the same column, so only the last, 88 for 256
  // points, remains.
  EXPECT_EQ(console.Output(), "Analyse (FFT)   88%\n");
}

TEST(RunFftTest, EscapeAbortsAfterTheStageOtherKeysAreIgnored) {
  // The same input in every case; untouched is its result with no key pressed.
  const std::vector<Complex> input = Random16BitInput(1024, 7);
  std::vector<Complex> untouched;
  {
    KeyConsole console;
    untouched = Transform(input);
  }
  struct Case {
    const char* name;
    std::string keys;
    FftOutcome outcome;
    size_t stagesShown;
  };
  // At 1024 points ten stages are shown on completion; an ESC that starts an arrow key's sequence
  // does not abort.
  const Case kCases[] = {
      {"ESC before the run", "\x1b", FftOutcome::Aborted, 1},
      {"a letter, then ESC", "a\x1b", FftOutcome::Aborted, 2},
      {"letters only", "xyz", FftOutcome::Completed, 10},
      {"an arrow key", "\x1b[A", FftOutcome::Completed, 10},
  };
  for (const auto& c : kCases) {
    KeyConsole console;
    console.Press(c.keys);
    const std::vector<Complex> output = Transform(input, c.outcome);
    EXPECT_EQ(console.Percentages().size(), c.stagesShown) << c.name;
    if (c.outcome == FftOutcome::Completed) {
      // Keys that do not abort change nothing: the result has the same bits as the run without
      // keys.
      EXPECT_TRUE(SameBits(output.data(), untouched.data(), output.size())) << c.name;
      EXPECT_FALSE(console.KeyWaiting()) << c.name << ": every key was read";
    }
  }
}

TEST(RunFftTest, NoRoomForTheTwiddleTableLeavesTheArrayAlone) {
  KeyConsole console;
  // No table of this length kept from an earlier transform: this one must make its own.
  ReleaseKeptTwiddles();
  const std::vector<Complex> input = Random16BitInput(1024, 3);
  HugeArray array;
  ASSERT_TRUE(array.Init(1024));
  for (int32_t j = 0; j < 1024; ++j) array.Put(j, input[j]);
  {
    // The table of Count 512 needs 513 * 8 + 4096 bytes.
    FreeBlock free(513 * 8 + 4096 - 1);
    ConsoleFftProgress progress(17, 1);
    EXPECT_EQ(RunFft(array, progress), FftOutcome::NoMemory);
  }
  // The array is unchanged and nothing was shown: the shortage is found before the first stage.
  EXPECT_TRUE(SameBits(array.Data(), input.data(), input.size()));
  EXPECT_TRUE(console.Percentages().empty());
  array.Done();
}

// The passes own their working buffers: a copy does not compile, a move hands them on (the passes
// moved to run to the same bits), and neither a second Init nor a forgotten Done leaves a buffer
// behind (the sanitizer build's leak check would report it).
TEST(RunFftTest, PassesOwnTheirBuffers) {
  static_assert(!std::is_copy_constructible_v<FftPasses> && !std::is_copy_assignable_v<FftPasses>);
  static_assert(std::is_nothrow_move_constructible_v<FftPasses> &&
                std::is_nothrow_move_assignable_v<FftPasses>);
  const int32_t n = 1024;
  const std::vector<Complex> input = Random16BitInput(n, 5);
  ConsoleCapture console;
  // The reference result of the same input; the captured console takes its progress output.
  const std::vector<Complex> expected = Transform(input);
  HugeArray array;
  ASSERT_TRUE(array.Init(n));
  for (int32_t j = 0; j < n; ++j) array.Put(j, input[j]);
  std::vector<Complex> table(n / 2 + 1);
  FftPasses first;
  ASSERT_TRUE(first.Init(array.Data(), table.data(), n, 1));
  // Init on passes that already hold buffers must give those back, or the sanitizer build's leak
  // check reports them.
  ASSERT_TRUE(first.Init(array.Data(), table.data(), n, 1));  // the first buffers are given back
  FftPasses second(std::move(first));
  FftPasses third;
  third = std::move(second);
  // The passes run in order of their index on the object they were moved into.
  for (int32_t p = 0; p < third.PassCount(); ++p) third.Run(p);
  EXPECT_TRUE(SameBits(array.Data(), expected.data(), n));
}

}  // namespace

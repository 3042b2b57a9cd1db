// Precise mode (/P) end to end: its mode line, the report lines it gives on generated tones, /W,
// its failures, and shift mode ignoring it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "e2e/e2e_util.h"

namespace {

const std::string kNone = "Keine passenden Dateien.";
const std::string kPrecise = " Präzise Analyse";

// A harmonic tone scaled to at most 1.
std::vector<double> Harmonic(double frequency, int32_t rate, double seconds,
                             const std::vector<double>& harmonics) {
  double sum = 0.0;
  for (double h : harmonics) sum += std::abs(h);
  std::vector<double> signal =
      Tone(frequency, rate, static_cast<int32_t>(seconds * rate), harmonics);
  for (double& x : signal) x /= sum;
  return signal;
}

// The file's bytes with the sample rate and byte rate fields taken from `from`.
Bytes WithRateOf(Bytes bytes, const Bytes& from) {
  for (size_t i = 24; i < 32; ++i) bytes[i] = from[i];
  return bytes;
}

}  // namespace

TEST(PreciseMode, ModeLines) {
  struct Case {
    std::vector<std::string> Args;   // after the pattern
    std::vector<std::string> Lines;  // after the banner
  };
  const std::string kAnalysis = " Nur Analyse";
  const std::string kWrite = " Änderungen werden in die WAV-Datei(en) geschrieben";
  const std::vector<Case> kCases = {
      {{"/p"}, {kAnalysis, kPrecise, kNone}},
      {{"/P", "/w"}, {kWrite, kPrecise, kNone}},
      {{"/db", "/p", "/tn:a"},
       {kAnalysis, kPrecise, " Debug mode active", " Zielfrequenz =  440.0000 Hz =  A", kNone}},
      // Shift mode has no analysis to make precise.
      {{"/p", "/s:1"}, {" Stimmungs-Modus", kNone}},
      // Matched exactly, like /W.
      {{"/P:1"}, {kAnalysis, kNone}},
      {{"/PX"}, {kAnalysis, kNone}},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"nothing*"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    RunResult r = RunZok(args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << c.Args[0];
    EXPECT_EQ(AfterBanner(r), c.Lines) << c.Args[0];
  }
}

TEST(PreciseMode, ReportLines) {
  struct Case {
    const char* Label;
    Bytes File;
    std::vector<std::string> Switches;
    std::string Tail;  // what follows the header values
  };
  const std::vector<Case> kCases = {
      // The third harmonic (588 Hz) is the loudest; the fundamental is still found:
      // 22050 * 261.6256 / 196 = 29433.3.
      {"third harmonic loudest",
       File16(22050, Harmonic(196.0, 22050, 1.0, {0.3, 0.5, 1.0, 0.4})),
       {},
       "MF =  196 Hz, NSR = 29433 Hz, "},
      // 44100 * 261.6256 / 270 = 42732.5 (the tone is 270.0003 Hz in 16 bits, so 42732.47).
      {"16 bit",
       File16(44100, Harmonic(270.0, 44100, 1.0, {1.0, 0.5, 0.3})),
       {},
       "MF =  270 Hz, NSR = 42732 Hz, "},
      // 11025 * 261.6256 / 300 = 9614.7
      {"8 bit",
       File8(11025, Harmonic(300.0, 11025, 0.5, {1.0, 0.4})),
       {},
       "MF =  300 Hz, NSR =  9615 Hz, "},
      // 392 Hz folds to 392 against A: 22050 * 440 / 392 = 24750.0
      {"target note",
       File16(22050, Harmonic(392.0, 22050, 0.5, {1.0, 0.5})),
       {"/tn:a"},
       "MF =  392 Hz, NSR = 24750 Hz, "},
      // 100 Hz against 400 Hz folds to 400 Hz: 22050 * 400 / 400 rounds to the present rate
      {"in tune by rounding",
       File16(22050, Harmonic(100.0, 22050, 0.5, {1.0, 0.5})),
       {"/tf:400"},
       "MF =  100 Hz, ist schon gestimmt"},
      // 261.1 Hz, half a second at 22050 Hz: the default mode's tolerance of half a bin (0.67 Hz
      // at FFT length 16384) would call it in tune, but it is 3.5 cents flat:
      // 22050 * 261.6256 / 261.1 = 22094.4.
      {"no half-bin tolerance",
       File16(22050, Harmonic(261.1, 22050, 0.5, {1.0})),
       {},
       "MF =  261 Hz, NSR = 22094 Hz, "},
      {"silence", File16(44100, std::vector<double>(5000, 0.0)), {}, "Fehler: Kein Ton gefunden."},
      {"constant", File16(44100, std::vector<double>(5000, 0.5)), {}, "Fehler: Kein Ton gefunden."},
      {"no whole sample", MakeWav(WavShape{}, Bytes{1}), {}, "Fehler: Keine Sampledaten."},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteBytes(dir / "t.wav", c.File);
    std::vector<std::string> args = {"t.wav", "/p"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    RunResult r = RunZok(args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << c.Label;
    const size_t reportIndex = c.Switches.empty() ? 3 : 4;
    const int32_t rate = static_cast<int32_t>(U32At(c.File, 24));
    const int32_t dataBytes = static_cast<int32_t>(U32At(c.File, 40));
    EXPECT_EQ(Line(r, reportIndex), ReportHead("t.wav", rate, dataBytes) + c.Tail) << c.Label;
    // Without /W nothing is written.
    EXPECT_EQ(ReadBytes(dir / "t.wav"), c.File) << c.Label;
  }
}

// No tone, no pitch: noise, dither and a file of 16 samples are failures, not confident pitches;
// a short note before a long silence is measured where it sounds.
TEST(PreciseMode, NoToneAndWhereTheNoteSounds) {
  std::mt19937 random(11);
  std::normal_distribution<double> gauss(0.0, 0.25);
  std::uniform_int_distribution<int> step(-1, 1);
  std::vector<double> noise(44100);
  for (double& x : noise) x = std::clamp(gauss(random), -1.0, 1.0);
  std::vector<double> dither(44100);
  for (double& x : dither) x = step(random);
  std::vector<double> tiny(noise.begin(), noise.begin() + 16);
  // 0.5 s of 440 Hz, then 10 s of silence: 440 Hz folds to 220 Hz against C, and
  // 22050 * 261.6256 / 220 = 26222.3.
  std::vector<double> shortNote = Harmonic(440.0, 22050, 0.5, {1.0, 0.5, 0.3});
  shortNote.resize(shortNote.size() + 10 * 22050, 0.0);
  struct Case {
    const char* Label;
    Bytes File;
    std::string Tail;
  };
  const std::vector<Case> kCases = {
      {"white noise", File16(44100, noise), "Fehler: Kein Ton gefunden."},
      {"+-1-bit dither", File16(44100, dither, 1.0), "Fehler: Kein Ton gefunden."},
      {"16 samples", File16(44100, tiny), "Fehler: Kein Ton gefunden."},
      {"short note, long silence", File16(22050, shortNote), "MF =  440 Hz, NSR = 26222 Hz, "},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteBytes(dir / "t.wav", c.File);
    RunResult r = RunZok({"t.wav", "/p"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << c.Label;
    const int32_t rate = static_cast<int32_t>(U32At(c.File, 24));
    const int32_t dataBytes = static_cast<int32_t>(U32At(c.File, 40));
    EXPECT_EQ(Line(r, 3), ReportHead("t.wav", rate, dataBytes) + c.Tail) << c.Label;
    EXPECT_EQ(ReadBytes(dir / "t.wav"), c.File) << c.Label;
  }
}

TEST(PreciseMode, WriteChangesAndSummary) {
  TempDir dir;
  const Bytes fifth = File16(22050, Harmonic(196.0, 22050, 1.0, {0.3, 0.5, 1.0, 0.4}));
  const Bytes inTune = File16(44100, Harmonic(261.6256, 44100, 1.0, {1.0, 0.5}));
  const Bytes silent = File16(22050, std::vector<double>(3000, 0.0));
  WriteBytes(dir / "a.wav", fifth);
  WriteBytes(dir / "b.wav", inTune);
  WriteBytes(dir / "c.wav", silent);
  RunResult r = RunZok({"*", "/w", "/p"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  const std::vector<std::string> expected = {
      " Änderungen werden in die WAV-Datei(en) geschrieben",
      kPrecise,
      ReportHead("a.wav", 22050, 44100) + "MF =  196 Hz, NSR = 29433 Hz, ",
      ReportHead("b.wav", 44100, 88200) + "MF =  262 Hz, ist schon gestimmt",
      ReportHead("c.wav", 22050, 6000) + "Fehler: Kein Ton gefunden.",
      std::string(44, '-'),
      "Dateien insges. =     3",
      "Erfolgreich     =     2",
      "Fehlgeschlagen  =     1",
  };
  EXPECT_EQ(AfterBanner(r), expected);
  const Bytes a = ReadBytes(dir / "a.wav");
  EXPECT_EQ(U32At(a, 24), 29433u);
  EXPECT_EQ(U32At(a, 28), 58866u);
  EXPECT_EQ(WithRateOf(a, fifth), fifth);  // no other byte changed
  EXPECT_EQ(ReadBytes(dir / "b.wav"), inTune);
  EXPECT_EQ(ReadBytes(dir / "c.wav"), silent);
}

TEST(PreciseMode, InTuneAboveTheHalvingRate) {
  // In tune is decided on the new rate before a rate above 44100 is halved: an exact C at these
  // rates is in tune (and not halved an octave down), while a tone off the target is still tuned
  // and halved as always.
  struct Case {
    int32_t Rate;
    double Frequency;
    std::string Tail;
  };
  const std::vector<Case> kCases = {
      {48000, 261.6256, "MF =  262 Hz, ist schon gestimmt"},
      {88200, 261.6256, "MF =  262 Hz, ist schon gestimmt"},
      {96000, 261.6256, "MF =  262 Hz, ist schon gestimmt"},
      // 48000 * 261.6256 / 270 = 46511.2, halved: 23255.6.
      {48000, 270.0, "MF =  270 Hz, NSR = 23256 Hz, "},
  };
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.Rate) + " Hz, " + std::to_string(c.Frequency);
    const Bytes tone = File16(c.Rate, Harmonic(c.Frequency, c.Rate, 1.0, {1.0, 0.5}));
    TempDir dir;
    WriteBytes(dir / "t.wav", tone);
    RunResult r = RunZok({"t.wav", "/p", "/w"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << label;
    EXPECT_EQ(Line(r, 3), ReportHead("t.wav", c.Rate, 2 * c.Rate) + c.Tail) << label;
    const Bytes after = ReadBytes(dir / "t.wav");
    if (c.Tail.find("gestimmt") != std::string::npos) {
      EXPECT_EQ(after, tone) << label;
    } else {
      EXPECT_EQ(U32At(after, 24), 23256u) << label;
    }
  }
}

TEST(PreciseMode, ShiftModeIgnoresIt) {
  const Bytes tone = File16(22050, Harmonic(196.0, 22050, 0.5, {1.0}));
  RunResult plain;
  Bytes plainBytes;
  {
    TempDir dir;
    WriteBytes(dir / "t.wav", tone);
    plain = RunZok({"t.wav", "/s:1"}, dir.Path());
    plainBytes = ReadBytes(dir / "t.wav");
  }
  TempDir dir;
  WriteBytes(dir / "t.wav", tone);
  RunResult precise = RunZok({"t.wav", "/s:1", "/p"}, dir.Path());
  EXPECT_EQ(precise.ExitCode, 0);
  EXPECT_EQ(precise.Output, plain.Output);
  EXPECT_EQ(Line(precise, 2), ReportHead("t.wav", 22050, 22050) + ", NSR = 23361 Hz, ");
  EXPECT_EQ(ReadBytes(dir / "t.wav"), plainBytes);
  EXPECT_EQ(U32At(plainBytes, 24), 23361u);
}

TEST(PreciseMode, MemoryShortageUnderAnAddressSpaceLimit) {
  if (BuiltWithSanitizer()) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  TempDir dir;
  // 128 Mi samples declared, a few real ones: their array alone takes 1 GB, more than the limit.
  WavShape big;
  big.DataSizeField = 256 << 20;
  WriteBytes(dir / "a_big.wav", MakeWav(big, ToneBytes16(Harmonic(300.0, 22050, 0.2, {1.0}))));
  WriteBytes(dir / "b_small.wav", File16(22050, Harmonic(196.0, 22050, 1.0, {0.3, 0.5, 1.0, 0.4})));
  RunResult r = RunZok({"*", "/p"}, dir.Path(), 512LL << 20);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Line(r, 3),
            ReportHead("a_big.wav", 22050, 256 << 20) + "Fehler: Nicht genügend Speicher.");
  EXPECT_EQ(Line(r, 4), ReportHead("b_small.wav", 22050, 44100) + "MF =  196 Hz, NSR = 29433 Hz, ");
}

// Analysis mode end to end: measured frequency, the decision, /W and the targets, on generated
// tones.
#include <gtest/gtest.h>

#include <cmath>

#include "e2e/e2e_util.h"
#include "text/text_helpers.h"

namespace {

// A cosine of exactly `bin` cycles over the FFT length n, sampled for n - 1 samples (so the FFT
// length is n and the periodic fill adds one sample that continues the wave).
std::vector<double> BinTone(int32_t bin, int32_t n, const std::vector<std::pair<int32_t, double>>&
                                                        extra = {}) {
  std::vector<double> signal(n - 1);
  for (int32_t j = 0; j < n - 1; ++j) {
    signal[j] = std::cos(2.0 * M_PI * bin * j / n);
    for (const auto& [b, a] : extra) signal[j] += a * std::cos(2.0 * M_PI * b * j / n);
  }
  return signal;
}

}  // namespace

TEST(AnalysisMode, ReportLines) {
  struct Case {
    const char* Label;
    Bytes File;
    std::vector<std::string> Switches;
    std::string Tail;  // what follows the header values
  };
  const int32_t n64 = 65536;
  const std::vector<Case> kCases = {
      // bin 389 of 65536 at 44100 Hz is 261.76 Hz: within half a bin of C
      {"in tune", File16(44100, BinTone(389, n64)), {}, "MF =  262 Hz, ist schon gestimmt"},
      // bin 400 is 269.165 Hz: 44100 * 261.6256 / 269.165 = 42864.7
      {"new rate", File16(44100, BinTone(400, n64)), {}, "MF =  269 Hz, NSR = 42865 Hz, "},
      // the design's example: 8 bits, 22050 Hz, bin 800 of 65536
      {"8 bit", File8(22050, BinTone(800, n64)), {}, "MF =  269 Hz, NSR = 21432 Hz, "},
      // against A: 269.165 Hz folds to 538.33 Hz, 44100 * 440 / 538.33 = 36044.8
      {"target note", File16(44100, BinTone(400, n64)), {"/tn:a"}, "MF =  269 Hz, NSR = 36045 Hz, "},
      {"target frequency", File16(44100, BinTone(400, n64)), {"/tf:269.165"},
       "MF =  269 Hz, ist schon gestimmt"},
      // G (bin 583, 392.3 Hz) the stronger, C (bin 389) the weaker: the pitch profile finds the
      // fifth and moves the estimate to the C above (523.67 Hz), which folds to 261.83 Hz; a lone
      // G would get 29410 instead
      {"fifth", File16(44100, BinTone(583, n64, {{389, 0.6}})), {}, "MF =  392 Hz, NSR = 44065 Hz, "},
      // a single G is retuned to C: 44100 * 261.6256 / 392.308 = 29409.8
      {"lone G", File16(44100, BinTone(583, n64)), {}, "MF =  392 Hz, NSR = 29410 Hz, "},
      {"silence", File16(44100, std::vector<double>(5000, 0.0)), {}, "Fehler: Kein Ton gefunden."},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    WriteBytes(dir / "t.wav", c.File);
    std::vector<std::string> args = {"t.wav"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    RunResult r = RunZok(args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << c.Label;
    size_t reportIndex = c.Switches.empty() ? 2 : 3;
    int32_t rate = static_cast<int32_t>(U32At(c.File, 24));
    int32_t dataBytes = static_cast<int32_t>(U32At(c.File, 40));
    EXPECT_EQ(Line(r, reportIndex), ReportHead("t.wav", rate, dataBytes) + c.Tail) << c.Label;
    // Without /W nothing is written.
    EXPECT_EQ(ReadBytes(dir / "t.wav"), c.File) << c.Label;
  }
}

TEST(AnalysisMode, WriteChangesRewritesTheRate) {
  TempDir dir;
  Bytes sharp = File16(44100, BinTone(400, 65536));
  Bytes inTune = File16(44100, BinTone(389, 65536));
  Bytes eight = File8(22050, BinTone(800, 65536));
  WriteBytes(dir / "a.wav", sharp);
  WriteBytes(dir / "b.wav", inTune);
  WriteBytes(dir / "c.wav", eight);
  RunResult r = RunZok({"*", "/w"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  std::vector<std::string> expected = {
      " Änderungen werden in die WAV-Datei(en) geschrieben",
      ReportHead("a.wav", 44100, 131070) + "MF =  269 Hz, NSR = 42865 Hz, ",
      ReportHead("b.wav", 44100, 131070) + "MF =  262 Hz, ist schon gestimmt",
      ReportHead("c.wav", 22050, 65535) + "MF =  269 Hz, NSR = 21432 Hz, ",
      std::string(44, '-'),
      "Dateien insges. =     3",
      "Erfolgreich     =     3",
      "Fehlgeschlagen  =     0",
  };
  EXPECT_EQ(AfterBanner(r), expected);
  Bytes a = ReadBytes(dir / "a.wav");
  EXPECT_EQ(U32At(a, 24), 42865u);
  EXPECT_EQ(U32At(a, 28), 85730u);
  a[24] = sharp[24], a[25] = sharp[25], a[26] = sharp[26], a[27] = sharp[27];
  a[28] = sharp[28], a[29] = sharp[29], a[30] = sharp[30], a[31] = sharp[31];
  EXPECT_EQ(a, sharp);  // no other byte changed
  EXPECT_EQ(ReadBytes(dir / "b.wav"), inTune);
  Bytes c = ReadBytes(dir / "c.wav");
  EXPECT_EQ(U32At(c, 24), 21432u);
  EXPECT_EQ(U32At(c, 28), 21432u);
}

TEST(AnalysisMode, FilesWithoutSamplesOrMemory) {
  TempDir dir;
  WavShape layout;
  // one byte in a 16-bit data chunk: no complete sample
  WriteBytes(dir / "a_onebyte.wav", MakeWav(layout, Bytes{1}));
  // a data chunk that declares 2 GB: no FFT length fits
  WavShape huge;
  huge.DataSizeField = 0x7FFFFFFF;
  Bytes hugeBytes = MakeWav(huge, ToneBytes16(BinTone(400, 4096)));
  WriteBytes(dir / "b_huge.wav", hugeBytes);
  // a data chunk larger than the file: the decoded samples are repeated
  WavShape longer;
  longer.DataSizeField = 262142;
  WriteBytes(dir / "c_short.wav", MakeWav(longer, ToneBytes16(BinTone(400, 65536), 12000.0)));
  RunResult r = RunZok({"*"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Line(r, 2), ReportHead("a_onebyte.wav", 22050, 1) + "Fehler: Keine Sampledaten.");
  EXPECT_EQ(Line(r, 3), ReportHead("b_huge.wav", 22050, 0x7FFFFFFF) +
                            "Fehler: Nicht genügend Speicher.");
  // 131071 samples declared: FFT length 262144, bin 1600 of it is 400 of 65536
  EXPECT_EQ(Line(r, 4), ReportHead("c_short.wav", 22050, 262142) + "MF =  135 Hz, NSR = 21432 Hz, ");
  EXPECT_EQ(Line(r, 8), "Fehlgeschlagen  =     2");
  EXPECT_EQ(ReadBytes(dir / "b_huge.wav"), hugeBytes);
}

TEST(AnalysisMode, MemoryShortageUnderAnAddressSpaceLimit) {
  if (BuiltWithSanitizer()) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  TempDir dir;
  // 64 Mi samples declared, a few real ones: the FFT needs 12 * 2^27 bytes, more than the limit.
  WavShape big;
  big.DataSizeField = 64 << 20;
  WriteBytes(dir / "a_big.wav", MakeWav(big, ToneBytes16(BinTone(400, 4096))));
  WriteBytes(dir / "b_small.wav", File16(44100, BinTone(400, 65536)));
  RunResult r = RunZok({"*"}, dir.Path(), 512LL << 20);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Line(r, 2), ReportHead("a_big.wav", 22050, 64 << 20) + "Fehler: Nicht genügend Speicher.");
  EXPECT_EQ(Line(r, 3), ReportHead("b_small.wav", 44100, 131070) + "MF =  269 Hz, NSR = 42865 Hz, ");
}

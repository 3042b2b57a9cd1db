// /A end to end, per layout (built here and written by sox): the analysis of a known tone, /W
// (exactly the rate fields change, sox reads the new rate, libsndfile the unchanged samples),
// /S:+1, a read-only file, and the same file without /A refused as it always was. Then the
// sampler chunk's pitch in analysis and shift mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "e2e/e2e_util.h"
#include "run/note_table.h"
#include "support/independent_decoders.h"
#include "support/report_line.h"

namespace {

const std::string kAllFormatsLine = " Alle WAV-Formate";
const std::string kAnalysisLine = " Nur Analyse";
const std::string kWriteLine = " Änderungen werden in die WAV-Datei(en) geschrieben";
const std::string kShiftLine = " Stimmungs-Modus";

// 32767 frames of bin 300 of 32768 at `rate`: the FFT length is 32768 and the peak lies on bin 300.
constexpr int32_t kFrames = 32767;
constexpr int32_t kBin = 300;

double ToneAt(int32_t frame) { return std::cos(2.0 * M_PI * kBin * frame / 32768.0); }

Bytes Encoded(double v, uint16_t format, uint16_t bits) {
  if (format == 3) return bits == 32 ? SamplesFloat({static_cast<float>(v)}) : SamplesDouble({v});
  if (bits == 8) return Bytes{static_cast<uint8_t>(std::lround(128 + 100 * v))};
  const int64_t s = std::llround(v * 0.6 * static_cast<double>((int64_t{1} << (bits - 1)) - 1));
  Bytes bytes;
  for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(s >> (8 * i)));
  return bytes;
}

Bytes ToneFile(const WavShape& shape) {
  const uint16_t format = shape.FormatTag == kFormatExtensible ? shape.SubFormat : shape.FormatTag;
  Bytes data;
  for (int32_t f = 0; f < kFrames; ++f) {
    for (int c = 0; c < shape.Channels; ++c) {
      const Bytes one = Encoded((0.5 + 0.1 * c) * ToneAt(f), format, shape.Bits);
      data.insert(data.end(), one.begin(), one.end());
    }
  }
  return MakeWav(shape, data);
}

struct Case {
  std::string Label;
  Bytes File;
  size_t FormatOffset;
  std::string Classic;  // the refusal without /A
};

WavShape Shape(uint16_t channels, uint16_t bits, uint16_t tag, int32_t formatSize) {
  WavShape s;
  s.SampleRate = 44100;
  s.Channels = channels;
  s.Bits = bits;
  s.FormatTag = tag;
  s.FormatSize = formatSize;
  return s;
}

std::vector<Case> BuiltCases() {
  WavShape floatFact = Shape(2, 32, 3, 18);
  floatFact.ChunksBeforeData = Chunk("fact", Bytes(4, 0));
  WavShape ext6 = Shape(6, 32, kFormatExtensible, 40);
  ext6.SubFormat = 3;
  WavShape junk = Shape(2, 24, kFormatExtensible, 40);
  junk.ChunksBeforeFormat = Chunk("JUNK", Bytes(28, 0));
  WavShape bext = Shape(1, 16, 1, 16);
  bext.ChunksBeforeFormat = Chunk("bext", Bytes(603, 'b'));
  const Bytes list = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  bext.ChunksBeforeFormat.insert(bext.ChunksBeforeFormat.end(), list.begin(), list.end());
  return {
      {"8-bit stereo", ToneFile(Shape(2, 8, 1, 16)), 20, "Kein Mono-Sample"},
      {"16-bit stereo", ToneFile(Shape(2, 16, 1, 16)), 20, "Kein Mono-Sample"},
      {"24-bit mono", ToneFile(Shape(1, 24, 1, 16)), 20, "Unbekanntes Dateiformat"},
      {"32-bit stereo", ToneFile(Shape(2, 32, 1, 16)), 20, "Kein Mono-Sample"},
      {"float with fact", ToneFile(floatFact), 20, "Unbekanntes Dateiformat"},
      {"double mono", ToneFile(Shape(1, 64, 3, 16)), 20, "Unbekanntes Dateiformat"},
      {"extensible float, 6 channels", ToneFile(ext6), 20, "Unbekanntes Dateiformat"},
      {"JUNK before fmt", ToneFile(junk), 56, "Keine WAV-Datei"},
      {"bext and LIST before fmt", ToneFile(bext), 20 + 612 + 14, "Keine WAV-Datei"},
  };
}

// Files sox writes: 24 bits and 6 channels extensible, float with an 18-byte format chunk.
std::vector<Case> SoxCases(const TempDir& dir) {
  struct Format {
    const char* Label;
    std::vector<std::string> Args;
    std::string Classic;
  };
  const Format kFormats[] = {
      {"sox 24-bit stereo", {"-b", "24", "-c", "2"}, "Unbekanntes Dateiformat"},
      {"sox 32-bit float stereo",
       {"-e", "floating-point", "-b", "32", "-c", "2"},
       "Unbekanntes Dateiformat"},
      {"sox 32-bit mono", {"-b", "32", "-c", "1"}, "Unbekanntes Dateiformat"},
      {"sox 16-bit, 6 channels", {"-b", "16", "-c", "6"}, "Unbekanntes Dateiformat"},
      {"sox 8-bit stereo", {"-b", "8", "-c", "2"}, "Kein Mono-Sample"},
  };
  std::vector<Case> cases;
  for (const Format& f : kFormats) {
    std::vector<std::string> args = {"-n", "-r", "44100"};
    args.insert(args.end(), f.Args.begin(), f.Args.end());
    // 403.75 Hz is bin 300 of 32768 at 44100 Hz.
    for (const char* word : {"sox.wav", "synth", "32767s", "sine", "403.75", "vol", "0.5"}) {
      args.push_back(word);
    }
    EXPECT_TRUE(RunSox(args, dir.Path())) << f.Label;
    cases.push_back({f.Label, ReadBytes(dir / "sox.wav"), 20, f.Classic});
  }
  return cases;
}

// A run on one file "t.wav", with the file's bytes afterwards.
struct FileRun : RunResult {
  Bytes After;
};

FileRun RunOn(const Bytes& file, const std::vector<std::string>& switches, bool readOnly = false) {
  TempDir dir;
  WriteBytes(dir / "t.wav", file);
  if (readOnly) chmod((dir / "t.wav").c_str(), 0444);
  std::vector<std::string> args = {"t"};
  args.insert(args.end(), switches.begin(), switches.end());
  FileRun run;
  static_cast<RunResult&>(run) = RunZok(args, dir.Path());
  run.After = ReadBytes(dir / "t.wav");
  return run;
}

// Line `index` of the output, rows of 80 characters joined with the row that continues them.
std::string Joined(const RunResult& r, size_t index) {
  const std::vector<std::string> lines = JoinRows(r.Lines);
  return index < lines.size() ? lines[index] : std::string("<missing>");
}

ReportLine Parsed(const RunResult& r, size_t index) {
  ReportLine line;
  std::string why;
  EXPECT_TRUE(ParseReportLine(Joined(r, index), ShownName("t.wav"), line, why))
      << why << ": " << Joined(r, index);
  return line;
}

// The bytes expected after writing `rate` into the format chunk at `formatOffset`.
Bytes WithRate(Bytes bytes, size_t formatOffset, int32_t rate) {
  const uint32_t blockAlign = U16At(bytes, formatOffset + 12);
  PutU32At(bytes, formatOffset + 4, static_cast<uint32_t>(rate));
  PutU32At(bytes, formatOffset + 8, static_cast<uint32_t>(rate) * blockAlign);
  return bytes;
}

void CheckLayout(const Case& c) {
  SCOPED_TRACE(c.Label);
  // The classic mono 16-bit file of the same tone: its line is what every layout must show.
  const FileRun classic = RunOn(ToneFile(Shape(1, 16, 1, 16)), {});
  const std::string tail = Joined(classic, 2).substr(ReportHead("t.wav", 44100, 0).size());

  const FileRun analysis = RunOn(c.File, {"/a"});
  EXPECT_EQ(analysis.ExitCode, 0);
  EXPECT_EQ(Joined(analysis, 1), kAnalysisLine);
  EXPECT_EQ(Joined(analysis, 2), kAllFormatsLine);
  const ReportLine analysed = Parsed(analysis, 3);
  EXPECT_EQ(analysed.Measured, 404) << Joined(analysis, 3);
  EXPECT_EQ(Joined(analysis, 3).substr(Joined(analysis, 3).find("MF =")), tail);
  EXPECT_EQ(analysis.After, c.File);

  const FileRun written = RunOn(c.File, {"/A", "/w"});
  EXPECT_EQ(Joined(written, 1), kWriteLine);
  EXPECT_EQ(Joined(written, 2), kAllFormatsLine);
  const ReportLine retuned = Parsed(written, 3);
  ASSERT_EQ(retuned.End, LineEnd::NewRate) << Joined(written, 3);
  const int32_t rate = static_cast<int32_t>(U32At(written.After, c.FormatOffset + 4));
  EXPECT_TRUE(WrittenRateMatchesShown(rate, retuned.NewRate)) << rate;
  EXPECT_EQ(written.After, WithRate(c.File, c.FormatOffset, rate));
  if (!SoxBinary().empty() || SndfileAvailable()) {
    TempDir dir;
    WriteBytes(dir / "w.wav", written.After);
    if (!SoxBinary().empty()) {
      EXPECT_EQ(SoxRate(dir / "w.wav"), rate);
    }
    if (SndfileAvailable()) {
      WriteBytes(dir / "before.wav", c.File);
      const std::optional<SndfileReading> now = ReadWithSndfile(dir / "w.wav");
      const std::optional<SndfileReading> then = ReadWithSndfile(dir / "before.wav");
      ASSERT_TRUE(now && then);
      EXPECT_EQ(now->SampleRate, rate);
      EXPECT_EQ(now->Mono, then->Mono);
    }
  }

  const FileRun shifted = RunOn(c.File, {"/s:+1", "/A"});
  EXPECT_EQ(Joined(shifted, 1), kShiftLine);
  EXPECT_EQ(Joined(shifted, 2), kAllFormatsLine);
  const int32_t up = *RoundRate(ShiftedRate(44100, 1));
  const ReportLine shift = Parsed(shifted, 3);
  EXPECT_FALSE(shift.Analysed);
  EXPECT_EQ(shift.End, LineEnd::NewRate) << Joined(shifted, 3);
  EXPECT_EQ(shift.NewRate, up);
  EXPECT_EQ(shifted.After, WithRate(c.File, c.FormatOffset, up));

  // Read-only: analysed, but not written in a writing mode; without /A not found, as always.
  const FileRun readOnly = RunOn(c.File, {"/A"}, true);
  EXPECT_EQ(Joined(readOnly, 3), Joined(analysis, 3));
  for (const char* mode : {"/w", "/s:+1"}) {
    const FileRun refused = RunOn(c.File, {"/A", mode}, true);
    const ReportLine line = Parsed(refused, 3);
    EXPECT_EQ(line.Message, "Fehler: Datei ist schreibgeschützt.") << Joined(refused, 3);
    EXPECT_EQ(refused.After, c.File);
  }
  EXPECT_EQ(Joined(RunOn(c.File, {}, true), 2), "t.wav        Fehler: Datei nicht gefunden");

  // Without /A: refused exactly as before, in every mode, and not touched.
  for (const char* mode : {"/w", "/s:+1"}) {
    const FileRun without = RunOn(c.File, {mode});
    EXPECT_EQ(Joined(without, 2), "t.wav        Fehler: " + c.Classic);
    EXPECT_EQ(Joined(without, 3), std::string(44, '-'));
    EXPECT_EQ(without.After, c.File);
  }
}

}  // namespace

TEST(AllFormats, EveryBuiltLayoutEndToEnd) {
  for (const Case& c : BuiltCases()) CheckLayout(c);
}

TEST(AllFormats, EverySoxLayoutEndToEnd) {
  if (SoxBinary().empty()) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  for (const Case& c : SoxCases(dir)) CheckLayout(c);
}

namespace {

// Where the sampler chunk's body lies in a file (found by its tag), 0 when it has none.
size_t SmplBodyAt(const Bytes& file) {
  const std::string tag = "smpl";
  auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
  return at == file.end() ? 0 : static_cast<size_t>(at - file.begin()) + 8;
}

Bytes WithSmpl(uint32_t unity, uint32_t fraction, uint16_t bits = 24, uint16_t channels = 2) {
  WavShape shape = Shape(channels, bits, bits == 24 ? kFormatExtensible : 1, bits == 24 ? 40 : 16);
  shape.ChunksAfterData = Chunk("smpl", SmplBody(22676, unity, fraction));
  return ToneFile(shape);
}

}  // namespace

// Analysis with /W: the sampler chunk gets the measured pitch as the file now plays it, its
// fraction counted upward from the note below (10 cents under F is E and 90 cents, not F less 10).
TEST(AllFormats, SamplerChunkGetsThePitchAtTheNewRate) {
  struct Case {
    const char* Label;
    double Target;  // Hz
    uint32_t Unity;
    double Fraction;
  };
  const Case kCases[] = {
      {"10 cents below F", 440.0 * std::pow(2.0, (65 - 69 - 0.1) / 12), 64, 0.9},
      {"10 cents above E", 440.0 * std::pow(2.0, (64 - 69 + 0.1) / 12), 64, 0.1},
      // 44100 * 440 / 403.75 lies above 44100 and is halved: the file plays A an octave lower.
      {"A 440, the rate halved", 440.0, 57, 0.0},
  };
  const Bytes file = WithSmpl(60, 0);
  const size_t smpl = SmplBodyAt(file);
  ASSERT_NE(smpl, 0u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    char target[32];
    std::snprintf(target, sizeof target, "/tf:%.4f", c.Target);
    const FileRun run = RunOn(file, {"/a", "/w", target});
    const ReportLine line = Parsed(run, 4);
    ASSERT_EQ(line.End, LineEnd::NewRate) << Joined(run, 4);
    const uint32_t rate = U32At(run.After, 24);
    EXPECT_EQ(U32At(run.After, smpl + 8), static_cast<uint32_t>(std::llround(1e9 / rate)));
    const uint32_t unity = U32At(run.After, smpl + 12);
    const double pitch = unity + U32At(run.After, smpl + 16) / 4294967296.0;
    EXPECT_NEAR(pitch, c.Unity + c.Fraction, 0.002) << "unity " << unity;
    // Off a whole note the unity note is the one below the pitch.
    if (c.Fraction > 0.01) {
      EXPECT_EQ(unity, c.Unity);
    }
    // Nothing else changed: the rate fields and the three sampler fields.
    Bytes expected = WithRate(file, 20, static_cast<int32_t>(rate));
    for (size_t k = 8; k < 20; ++k) expected[smpl + k] = run.After[smpl + k];
    EXPECT_EQ(run.After, expected);
  }
}

// Shift mode moves the sampler chunk's root by the same semitones; a root that would leave the
// MIDI notes refuses the file, which stays unchanged. Without /A the chunk is never touched.
TEST(AllFormats, ShiftMovesTheSamplerRoot) {
  struct Case {
    const char* Label;
    uint32_t Unity;
    uint32_t Fraction;
    const char* Shift;
    int64_t NewUnity;  // -1: refused
  };
  const Case kCases[] = {
      {"up", 60, 0x80000000u, "/s:+1", 61},
      {"down", 60, 0x80000000u, "/s:-1", 59},
      {"an octave down", 72, 0x40000000u, "/s:-12", 60},
      {"above 127", 127, 0x10000000u, "/s:+1", -1},
      {"below 0", 0, 0, "/s:-1", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    const Bytes file = WithSmpl(c.Unity, c.Fraction);
    const size_t smpl = SmplBodyAt(file);
    const FileRun run = RunOn(file, {"/a", c.Shift});
    const ReportLine line = Parsed(run, 3);
    if (c.NewUnity < 0) {
      EXPECT_EQ(line.Message, "Fehler: MIDI-Note außerhalb des Bereichs.") << Joined(run, 3);
      EXPECT_EQ(run.After, file);
      continue;
    }
    ASSERT_EQ(line.End, LineEnd::NewRate) << Joined(run, 3);
    Bytes expected = WithRate(file, 20, static_cast<int32_t>(line.NewRate));
    PutU32At(expected, smpl + 8, static_cast<uint32_t>(std::llround(1e9 / line.NewRate)));
    PutU32At(expected, smpl + 12, static_cast<uint32_t>(c.NewUnity));
    EXPECT_EQ(run.After, expected);
  }
  // A classic file with a sampler chunk: without /A only bytes 24 to 31 change.
  const Bytes classic = WithSmpl(60, 0, 16, 1);
  const FileRun run = RunOn(classic, {"/s:+1"});
  EXPECT_EQ(run.After, WithRate(classic, 20, static_cast<int32_t>(Parsed(run, 2).NewRate)));
}

// /G end to end: the measured root key in the smpl chunk, read back by libsndfile's instrument
// reader, sox and zok; a chunk that exists changed in its pitch fields only, a new one appended
// with every other byte kept; /G with /W and /S; the files /G leaves alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "e2e/e2e_util.h"
#include "support/independent_decoders.h"

namespace {

constexpr double kTwo32 = 4294967296.0;
const std::string kRootKeyLine = " Grundton (GT) wird in den smpl-Chunk geschrieben";

double Frequency(double semitones) { return 440.0 * std::pow(2.0, (semitones - 69.0) / 12.0); }

// A mono 16-bit file of 0.5 s of a tone with a few harmonics.
Bytes ToneFile16(double frequency, int32_t rate, const WavShape& base = WavShape{}) {
  WavShape shape = base;
  shape.SampleRate = rate;
  std::vector<double> signal = Tone(frequency, rate, rate / 2, {1.0, 0.5, 0.25});
  for (double& x : signal) x /= 1.75;
  return MakeWav(shape, ToneBytes16(signal, 12000.0));
}

// 24-bit stereo extensible: a file only /A reads.
Bytes ToneFile24(double frequency, int32_t rate, const Bytes& after = {}) {
  WavShape shape;
  shape.SampleRate = rate;
  shape.Bits = 24;
  shape.Channels = 2;
  shape.FormatTag = kFormatExtensible;
  shape.FormatSize = 40;
  shape.ChunksAfterData = after;
  const std::vector<double> signal = Tone(frequency, rate, rate / 2);
  std::vector<int32_t> samples;
  for (double x : signal) {
    samples.push_back(static_cast<int32_t>(std::lround(x * 3000000.0)));
    samples.push_back(static_cast<int32_t>(std::lround(x * 2000000.0)));
  }
  return MakeWav(shape, Samples24(samples));
}

size_t SmplBodyAt(const Bytes& file) {
  const std::string tag = "smpl";
  auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
  return at == file.end() ? 0 : static_cast<size_t>(at - file.begin()) + 8;
}

double PitchAt(const Bytes& file, size_t body) {
  return U32At(file, body + 12) + U32At(file, body + 16) / kTwo32;
}

// `file` with a new sampler chunk behind its RIFF chunk (and its pad byte first when the RIFF
// chunk's length is odd), the RIFF size grown; bytes behind the RIFF chunk stay behind it.
Bytes WithNewSmpl(const Bytes& file, uint32_t period, uint32_t unity, uint32_t fraction) {
  const uint32_t riffSize = U32At(file, 4);
  const size_t riffEnd = riffSize + 8u;
  Bytes inserted;
  if (riffSize % 2 != 0) inserted.push_back(0);
  const Bytes chunk = Chunk("smpl", SmplBody(period, unity, fraction));
  inserted.insert(inserted.end(), chunk.begin(), chunk.end());
  Bytes expected(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(riffEnd));
  expected.insert(expected.end(), inserted.begin(), inserted.end());
  expected.insert(expected.end(), file.begin() + static_cast<std::ptrdiff_t>(riffEnd), file.end());
  PutU32At(expected, 4, riffSize + static_cast<uint32_t>(inserted.size()));
  return expected;
}

struct GRun {
  RunResult Run;
  Bytes After;
  std::string Path;
};

GRun RunG(const TempDir& dir, const std::string& name, const Bytes& file,
          const std::vector<std::string>& switches) {
  WriteBytes(dir / name, file);
  std::vector<std::string> args = {name};
  args.insert(args.end(), switches.begin(), switches.end());
  GRun run;
  run.Run = RunZok(args, dir.Path());
  run.After = ReadBytes(dir / name);
  run.Path = dir / name;
  return run;
}

// The report line of the only file: the line before the summary's rule.
std::string FileLine(const RunResult& r) {
  for (size_t i = 1; i < r.Lines.size(); ++i) {
    if (r.Lines[i] == std::string(44, '-')) return r.Lines[i - 1];
  }
  return "<missing>";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The readers of others and zok's own (classic only where the file was classic) read the file.
void ExpectReadable(const std::string& path, int32_t rate, bool classic) {
  if (SndfileAvailable()) {
    const std::optional<SndfileReading> reading = ReadWithSndfile(path);
    ASSERT_TRUE(reading.has_value()) << "libsndfile refuses " << path;
    EXPECT_EQ(reading->SampleRate, rate);
  }
  if (!SoxBinary().empty()) {
    EXPECT_EQ(SoxRate(path), rate);
  }
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  std::vector<std::vector<std::string>> runs = {{name, "/a"}};
  if (classic) runs.push_back({name});
  for (const auto& args : runs) {
    const RunResult r = RunZok(args, dir);
    const std::string line = FileLine(r);
    EXPECT_EQ(line.find("Fehler"), std::string::npos) << args.size() << ": " << line;
    EXPECT_NE(line.find("MF ="), std::string::npos) << line;
  }
}

// libsndfile names the same root key: its base note, and the fraction in whole cents.
void ExpectSndfileRootKey(const std::string& path, const Bytes& file, size_t body) {
  if (!SndfileAvailable()) return;
  const std::optional<SndfileInstrument> instrument = ReadInstrumentWithSndfile(path);
  ASSERT_TRUE(instrument.has_value()) << "no instrument in " << path;
  EXPECT_EQ(instrument->BaseNote, static_cast<int>(U32At(file, body + 12)));
  EXPECT_NEAR(instrument->Detune, U32At(file, body + 16) / kTwo32 * 100.0, 1.0);
}

}  // namespace

TEST(RootKey, ModeLines) {
  TempDir dir;
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
  };
  const std::string kNone = "Keine passenden Dateien.";
  const std::vector<Case> kCases = {
      {{"/g"}, {" Nur Analyse", " Präzise Analyse", kRootKeyLine, kNone}},
      {{"/G", "/w"},
       {" Änderungen werden in die WAV-Datei(en) geschrieben", " Präzise Analyse", kRootKeyLine,
        kNone}},
      // Shift mode measures nothing: /G only keeps a sampler chunk's root in step.
      {{"/g", "/s:1"}, {" Stimmungs-Modus", kNone}},
      // Matched exactly, like /W.
      {{"/g:1"}, {" Nur Analyse", kNone}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"nothing*"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const RunResult r = RunZok(args, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(AfterBanner(r), c.Lines) << c.Args[0];
  }
}

// The measured pitch as unity note and upward fraction, in a new chunk or an existing one, in the
// classic layout and in one only /A reads. The line names the nearest note and the cents from it.
TEST(RootKey, WritesTheMeasuredPitch) {
  struct Pitch {
    const char* Label;
    double Semitones;
    const char* Shown;
  };
  const Pitch kPitches[] = {
      {"10 cents below F3", 65 - 0.10, "GT = F3 -10 Cent"},
      {"12 cents above A3", 69 + 0.12, "GT = A3 +12 Cent"},
      {"45 cents above C#2", 49 + 0.45, "GT = C#2 +45 Cent"},
      {"H4", 83, "GT = H4 +0 Cent"},
  };
  struct Layout {
    const char* Label;
    bool Classic;
    bool HasSmpl;
  };
  const Layout kLayouts[] = {
      {"classic, no smpl", true, false},
      {"classic, smpl behind the data", true, true},
      {"24-bit stereo, no smpl", false, false},
      {"24-bit stereo, smpl", false, true},
  };
  const Bytes existing = Chunk("smpl", SmplBody(12345, 3, 0x12345678u));
  for (const Layout& layout : kLayouts) {
    for (const Pitch& p : kPitches) {
      SCOPED_TRACE(std::string(layout.Label) + ", " + p.Label);
      TempDir dir;
      const int32_t rate = 22050;
      const double f = Frequency(p.Semitones);
      WavShape shape;
      if (layout.HasSmpl) shape.ChunksAfterData = existing;
      const Bytes file = layout.Classic ? ToneFile16(f, rate, shape)
                                        : ToneFile24(f, rate, layout.HasSmpl ? existing : Bytes{});
      std::vector<std::string> switches = {"/g"};
      if (!layout.Classic) switches.push_back("/a");
      const GRun run = RunG(dir, "tone.wav", file, switches);
      EXPECT_EQ(run.Run.ExitCode, 0);
      const std::string line = FileLine(run.Run);
      EXPECT_TRUE(EndsWith(line, ", " + std::string(p.Shown))) << line;
      EXPECT_EQ(line.find("NSR"), std::string::npos) << line;

      const size_t body = SmplBodyAt(run.After);
      ASSERT_NE(body, 0u);
      const double pitch = PitchAt(run.After, body);
      EXPECT_NEAR(pitch, p.Semitones, 0.001);
      // The unity note is the note at or below the pitch.
      EXPECT_EQ(U32At(run.After, body + 12), static_cast<uint32_t>(std::floor(pitch)));
      const uint32_t unity = U32At(run.After, body + 12);
      const uint32_t fraction = U32At(run.After, body + 16);
      Bytes expected;
      if (layout.HasSmpl) {
        // Only the 8 bytes of unity note and fraction change; the period stays.
        expected = file;
        PutU32At(expected, body + 12, unity);
        PutU32At(expected, body + 16, fraction);
      } else {
        expected = WithNewSmpl(file, static_cast<uint32_t>(std::llround(1e9 / rate)), unity,
                               fraction);
      }
      EXPECT_EQ(run.After, expected);
      ExpectSndfileRootKey(run.Path, run.After, body);
      ExpectReadable(run.Path, rate, layout.Classic);
    }
  }
}

// A fraction counted upward from the unity note: a pitch just below a note is the note below plus
// almost a whole semitone, never the note with a fraction that wraps.
TEST(RootKey, PitchJustBelowANote) {
  TempDir dir;
  const GRun run = RunG(dir, "a.wav", ToneFile16(Frequency(69 - 0.004), 22050), {"/g"});
  const size_t body = SmplBodyAt(run.After);
  ASSERT_NE(body, 0u);
  EXPECT_EQ(U32At(run.After, body + 12), 68u);
  EXPECT_GT(U32At(run.After, body + 16), 0xFE000000u);
  EXPECT_TRUE(EndsWith(FileLine(run.Run), ", GT = A3 +0 Cent")) << FileLine(run.Run);
}

// With /W the rate is retuned and the chunk describes the file as it then plays: a 440 Hz file
// tuned to C goes up to C4 (the measured pitch moved by the new rate, not the pitch folded to
// the target's octave), with the period of the new rate.
TEST(RootKey, WithWTheChunkFollowsTheNewRate) {
  struct Case {
    const char* Label;
    bool HasSmpl;
  };
  for (const Case c : {Case{"new chunk", false}, Case{"existing chunk", true}}) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    WavShape shape;
    if (c.HasSmpl) shape.ChunksAfterData = Chunk("smpl", SmplBody(1, 2, 3));
    const Bytes file = ToneFile16(440.0, 22050, shape);
    const GRun run = RunG(dir, "a.wav", file, {"/g", "/w"});
    const std::string line = FileLine(run.Run);
    EXPECT_TRUE(EndsWith(line, ", NSR = 26222 Hz, GT = C4 +0 Cent")) << line;
    const uint32_t rate = U32At(run.After, 24);
    EXPECT_EQ(rate, 26222u);
    const size_t body = SmplBodyAt(run.After);
    ASSERT_NE(body, 0u);
    EXPECT_EQ(U32At(run.After, body + 8), static_cast<uint32_t>(std::llround(1e9 / rate)));
    EXPECT_NEAR(PitchAt(run.After, body), 69 + 12 * std::log2(440.0 * rate / 22050 / 440.0),
                0.001);
    Bytes expected = file;
    for (size_t k = 24; k < 32; ++k) expected[k] = run.After[k];
    if (c.HasSmpl) {
      for (size_t k = 8; k < 20; ++k) expected[body + k] = run.After[body + k];
    } else {
      expected = WithNewSmpl(expected, U32At(run.After, body + 8), U32At(run.After, body + 12),
                             U32At(run.After, body + 16));
    }
    EXPECT_EQ(run.After, expected);
  }
}

// /A /W on a file with a sampler chunk whose pitch lies in another octave than the target: the
// chunk names the octave the file really plays in.
TEST(RootKey, AllFormatsRetuneNamesTheRealOctave) {
  TempDir dir;
  const Bytes file = ToneFile24(110.0, 22050, Chunk("smpl", SmplBody(1, 60, 0)));
  const GRun run = RunG(dir, "low.wav", file, {"/a", "/w"});
  const size_t body = SmplBodyAt(run.After);
  const uint32_t rate = U32At(run.After, 24);
  ASSERT_NE(rate, 22050u) << FileLine(run.Run);
  // About 110 Hz retuned to C at the new rate: C2, an octave below the target C3.
  EXPECT_NEAR(PitchAt(run.After, body), 48, 0.05);
}

// Shift mode measures nothing: with /G a sampler chunk's root moves with the shift, in the classic
// layout too; a file without one gets none.
TEST(RootKey, ShiftModeMovesAnExistingRootOnly) {
  TempDir dir;
  WavShape shape;
  shape.ChunksAfterData = Chunk("smpl", SmplBody(45351, 60, 0x80000000u));
  const Bytes withSmpl = ToneFile16(300.0, 22050, shape);
  GRun run = RunG(dir, "s.wav", withSmpl, {"/s:+2", "/g"});
  const size_t body = SmplBodyAt(run.After);
  const uint32_t rate = U32At(run.After, 24);
  Bytes expected = withSmpl;
  PutU32At(expected, 24, rate);
  PutU32At(expected, 28, rate * 2);
  PutU32At(expected, body + 8, static_cast<uint32_t>(std::llround(1e9 / rate)));
  PutU32At(expected, body + 12, 62);
  EXPECT_EQ(run.After, expected);

  const Bytes plain = ToneFile16(300.0, 22050);
  run = RunG(dir, "p.wav", plain, {"/s:+2", "/g"});
  expected = plain;
  for (size_t k = 24; k < 32; ++k) expected[k] = run.After[k];
  EXPECT_EQ(run.After, expected);
  EXPECT_EQ(SmplBodyAt(run.After), 0u);
}

// Files /G leaves unchanged, with the reason on the line.
TEST(RootKey, FilesLeftUnchanged) {
  struct Case {
    const char* Label;
    Bytes File;
    std::vector<std::string> Switches;
    std::string End;
  };
  WavShape overrun;
  overrun.DataSizeField = 1000000;  // the classic reader reads what there is
  WavShape shortSmpl;
  shortSmpl.ChunksAfterData = Chunk("smpl", Bytes(20, 0));
  const std::vector<Case> kCases = {
      // A chunk behind a data chunk that claims more than the file holds would be read as samples.
      {"data chunk past the end", ToneFile16(440.0, 22050, overrun), {"/g"},
       "KB, Fehler: Ungültige Daten"},
      // A second sampler chunk behind one too short to hold the pitch would not be read.
      {"short smpl chunk", ToneFile16(440.0, 22050, shortSmpl), {"/g"},
       "KB, Fehler: Ungültige Daten"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    const GRun run = RunG(dir, "x.wav", c.File, c.Switches);
    EXPECT_EQ(run.Run.ExitCode, 0);
    std::string line = FileLine(run.Run);
    // The status area may hold blanks behind a message shorter than what stood there.
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_TRUE(EndsWith(line, c.End)) << line;
    EXPECT_EQ(run.After, c.File);
    EXPECT_EQ(Line(run.Run, run.Run.Lines.size() - 1), "Fehlgeschlagen  =     1");
  }
}

// A RIFF chunk of odd length (its last pad byte left off) gets the pad before the new chunk, and
// bytes behind the RIFF chunk stay behind it.
TEST(RootKey, NewChunkAfterAnOddChunkAndBeforeATrailer) {
  TempDir dir;
  const Bytes odd = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 'a', 'b', 'c'};
  Bytes file = ToneFile24(330.0, 22050, odd);
  ASSERT_EQ(U32At(file, 4) % 2, 1u);
  const std::string trailer = "TAG trailing bytes";
  file.insert(file.end(), trailer.begin(), trailer.end());
  const GRun run = RunG(dir, "odd.wav", file, {"/g", "/a"});
  const size_t body = SmplBodyAt(run.After);
  ASSERT_NE(body, 0u) << FileLine(run.Run);
  EXPECT_EQ(body % 2, 0u);
  EXPECT_EQ(run.After, WithNewSmpl(file, 45351, U32At(run.After, body + 12),
                                   U32At(run.After, body + 16)));
  ExpectSndfileRootKey(run.Path, run.After, body);
  ExpectReadable(run.Path, 22050, false);
}

// The new file takes the old one's place: its mode and times stay, a symbolic link stays a link to
// it, and another hard link keeps the old file.
TEST(RootKey, ReplacedFileKeepsModeTimesAndLinks) {
  TempDir dir;
  const Bytes file = ToneFile16(440.0, 22050);
  WriteBytes(dir / "real.wav", file);
  ASSERT_EQ(chmod((dir / "real.wav").c_str(), 0640), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1000000500, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "real.wav").c_str(), times, 0), 0);
  ASSERT_EQ(link((dir / "real.wav").c_str(), (dir / "hard.lnk").c_str()), 0);
  ASSERT_EQ(symlink("real.wav", (dir / "sym.wav").c_str()), 0);

  const RunResult r = RunZok({"sym.wav", "/g"}, dir.Path());
  EXPECT_NE(FileLine(r).find("GT = A3"), std::string::npos) << FileLine(r);
  struct stat link;
  ASSERT_EQ(lstat((dir / "sym.wav").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  struct stat info;
  ASSERT_EQ(stat((dir / "real.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000500);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_NE(SmplBodyAt(ReadBytes(dir / "real.wav")), 0u);
  EXPECT_EQ(ReadBytes(dir / "hard.lnk"), file);
  // Nothing else is left in the directory.
  const RunResult listing = RunProgram("/bin/ls", {"-A", dir.Path()}, "/");
  EXPECT_EQ(listing.Lines, (std::vector<std::string>{"hard.lnk", "real.wav", "sym.wav"}));
}

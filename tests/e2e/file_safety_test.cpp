// Whatever the files, zok ends normally with one line for each of them, and no byte of any file
// changes except bytes 24 to 31 of a file whose line reports a new rate in a writing mode (and,
// with /G, the root key of a file whose line names it: in its sampler chunk, or in a new one behind
// its last chunk): a property test over many mutated files, two runs on the same files at once,
// runs killed in the middle of a batch, and the limits of sizes, counts and names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "analysis/huge_array.h"
#include "e2e/e2e_util.h"
#include "run/note_table.h"
#include "support/report_line.h"
#include "support/running_program.h"
#include "text/text_helpers.h"
#include "wav/wav_info.h"

namespace {

// More frames than this make an FFT too slow for a test; frames that get no FFT length at all are
// refused at once on any machine, so those stay in.
constexpr int64_t kMaxAnalysedFrames = 1 << 15;

const char kAnalysisLine[] = " Nur Analyse";
const char kWriteLine[] = " Änderungen werden in die WAV-Datei(en) geschrieben";
const char kShiftLine[] = " Stimmungs-Modus";
const char kPreciseLine[] = " Präzise Analyse";
const char kRootKeyLine[] = " Grundton (GT) wird in den smpl-Chunk geschrieben";

struct FileCase {
  std::string Name;
  Bytes Before;
};

std::string Hex(const Bytes& bytes, size_t count = 64) {
  std::string text;
  char pair[4];
  for (size_t i = 0; i < bytes.size() && i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
    text += pair;
  }
  return text + "(" + std::to_string(bytes.size()) + " bytes)";
}

std::string NumberedName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "m%04d.wav", i);
  return name;
}

std::vector<std::string> SummaryLines(size_t total, size_t succeeded) {
  return {std::string(44, '-'), "Dateien insges. = " + FormatInt(total, 5),
          "Erfolgreich     = " + FormatInt(succeeded, 5),
          "Fehlgeschlagen  = " + FormatInt(total - succeeded, 5)};
}

// The joined lines that follow the banner and the `modeLines` lines of the mode.
std::vector<std::string> ReportLines(const RunResult& r, size_t modeLines = 1) {
  if (r.Lines.size() < 1 + modeLines) return {};
  return JoinRows(std::vector<std::string>(r.Lines.begin() + 1 + modeLines, r.Lines.end()));
}

// A valid file and where its data chunk's size field and another chunk's size field lie.
struct BaseFile {
  Bytes File;
  size_t DataSizeAt = 0;
  size_t ChunkSizeAt = 0;  // 0: no other chunk
};

std::vector<BaseFile> BaseFiles() {
  std::vector<BaseFile> bases;
  WavShape tone16;
  tone16.ChunksBeforeData = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});  // odd: a pad byte
  tone16.ChunksAfterData = Chunk("smpl", Bytes(8, 1));
  bases.push_back({MakeWav(tone16, ToneBytes16(Tone(440.0, 22050, 1500, {1.0, 0.4}))),
                   36 + tone16.ChunksBeforeData.size() + 4, 40});
  WavShape tone8;
  tone8.Bits = 8;
  tone8.SampleRate = 11025;
  bases.push_back({MakeWav(tone8, ToneBytes8(Tone(300.0, 11025, 1200))), 40, 0});
  WavShape odd;
  odd.SampleRate = 44100;
  Bytes oddData = ToneBytes16(Tone(523.25, 44100, 700));
  oddData.push_back(7);  // a trailing odd byte is no sample
  bases.push_back({MakeWav(odd, oddData), 40, 0});
  return bases;
}

// Damaged variants of the base files: flipped bytes and bits, cut and extended files, header
// fields and chunk sizes set to extremes, odd, negative and huge sizes.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  Bytes Mutate(const BaseFile& base) {
    Bytes bytes = base.File;
    const uint32_t steps = 1 + Pick(3);
    for (uint32_t s = 0; s < steps; ++s) Step(bytes, base);
    if (bytes.size() >= 8 && Pick(2) == 0)
      PutU32At(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
  }

 private:
  uint32_t Pick(uint32_t count) {
    return std::uniform_int_distribution<uint32_t>(0, count - 1)(random_);
  }

  uint32_t Extreme32(size_t size) {
    const uint32_t kValues[] = {0,          1,          2,          15,         16,
                                17,         0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                0x40000000, 0x3FFFFFFF, 0x00010001};
    switch (Pick(4)) {
      case 0:
        return static_cast<uint32_t>(size - 8 + Pick(3)) - 1;
      case 1:
        return static_cast<uint32_t>(random_()) | 1;
      default:
        return kValues[Pick(std::size(kValues))];
    }
  }

  void Step(Bytes& bytes, const BaseFile& base) {
    const size_t size = bytes.size();
    switch (Pick(8)) {
      case 0:  // bytes set anywhere, mostly in the header
        for (uint32_t n = 1 + Pick(4); n > 0 && size > 0; --n) {
          bytes[Pick(2) == 0 ? Pick(static_cast<uint32_t>(std::min<size_t>(size, 48)))
                             : Pick(static_cast<uint32_t>(size))] = static_cast<uint8_t>(random_());
        }
        break;
      case 1:  // one bit
        if (size > 0)
          bytes[Pick(static_cast<uint32_t>(size))] ^= static_cast<uint8_t>(1 << Pick(8));
        break;
      case 2:  // cut
        bytes.resize(Pick(static_cast<uint32_t>(size + 1)));
        break;
      case 3:  // extended
        for (uint32_t n = 1 + Pick(40); n > 0; --n)
          bytes.push_back(static_cast<uint8_t>(random_()));
        break;
      case 4: {  // a 32-bit field or chunk size
        const size_t kAt[] = {
            4, 16, 24, 28, base.DataSizeAt, base.ChunkSizeAt ? base.ChunkSizeAt : 16};
        const size_t at = kAt[Pick(std::size(kAt))];
        if (at + 4 <= size) PutU32At(bytes, at, Extreme32(size));
        break;
      }
      case 5: {  // a 16-bit field
        const size_t kAt[] = {20, 22, 32, 34};
        const uint16_t kValues[] = {0, 1, 2, 3, 4, 8, 16, 24, 0x8000, 0xFFFF};
        const size_t at = kAt[Pick(std::size(kAt))];
        const uint16_t value = kValues[Pick(std::size(kValues))];
        if (at + 2 <= size) {
          bytes[at] = static_cast<uint8_t>(value);
          bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        }
        break;
      }
      case 6: {  // a huge declared data size over a few bytes
        const uint32_t kValues[] = {0x7FFFFFFF, 0x7FFFFFFE, 0x40000000, 0x80000000, 0xFFFFFFFF};
        if (base.DataSizeAt + 4 <= size) PutU32At(bytes, base.DataSizeAt, kValues[Pick(5)]);
        break;
      }
      default: {  // a chunk of extreme size in front of the data
        Bytes junk = {'j', 'u', 'n', 'k', 0, 0, 0, 0};
        PutU32At(junk, 4, Extreme32(size));
        if (size >= 36) bytes.insert(bytes.begin() + 36, junk.begin(), junk.end());
        break;
      }
    }
  }

  std::mt19937 random_;
};

// False for a file whose header the reader accepts (in the classic layout or with all formats)
// with more frames than a test can analyse.
bool QuickToAnalyse(const std::string& scratchPath, const Bytes& bytes) {
  WriteBytes(scratchPath, bytes);
  for (bool allFormats : {false, true}) {
    WavInfo wav;
    if (wav.Open(scratchPath, {allFormats, true}) != WavOk) continue;
    const int64_t frames = wav.DataSize / wav.BlockAlign;
    wav.Close();
    if (frames > kMaxAnalysedFrames && FftLengthFor(static_cast<int32_t>(frames)) != 0) return false;
  }
  return true;
}

uint32_t PropertySeed() {
  const char* seed = std::getenv("ZOK_SAFETY_SEED");
  return seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20240607u;
}

std::vector<FileCase> MutatedFiles(int count, uint32_t seed,
                                   const std::vector<BaseFile>& bases = BaseFiles()) {
  TempDir scratch;
  Mutator mutator(seed);
  std::vector<FileCase> files;
  for (const BaseFile& base : bases)
    files.push_back({NumberedName(static_cast<int>(files.size())), base.File});
  while (static_cast<int>(files.size()) < count) {
    Bytes bytes = mutator.Mutate(bases[files.size() % bases.size()]);
    if (QuickToAnalyse(scratch / "probe.wav", bytes)) {
      files.push_back({NumberedName(static_cast<int>(files.size())), bytes});
    }
  }
  return files;
}

// Where a file's first format chunk and first sampler chunk (with room for the pitch) have their
// bodies, found by walking its chunks from byte 12; 0 for none.
struct ChunkPlaces {
  size_t Format = 0;
  size_t Smpl = 0;
};

ChunkPlaces FindChunks(const Bytes& bytes) {
  ChunkPlaces places;
  size_t position = 12;
  while (position + 8 <= bytes.size()) {
    const std::string tag(bytes.begin() + position, bytes.begin() + position + 4);
    const uint64_t size = U32At(bytes, position + 4);
    if (tag == "fmt " && places.Format == 0) places.Format = position + 8;
    if (tag == "smpl" && size >= 36 && places.Smpl == 0) places.Smpl = position + 8;
    position += 8 + size + (size % 2);
  }
  return places;
}

struct Outcomes {
  int Refused = 0;
  int NewRate = 0;
  int InTune = 0;
  int Failed = 0;
  int RootKey = 0;
  int NewChunk = 0;  // of the root keys, those written into a new sampler chunk
};

// The MIDI note of a name as the report line shows it ("C#4" is 73, "H-1" is 11).
int MidiNoteOfName(const std::string& name) {
  static const std::string kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "H"};
  const size_t octaveAt = name.find_first_of("-0123456789");
  const std::string pitch = name.substr(0, octaveAt);
  const int octave = std::stoi(name.substr(octaveAt));
  const int index =
      static_cast<int>(std::find(std::begin(kNames), std::end(kNames), pitch) - std::begin(kNames));
  return 12 * (octave + 2) + index;
}

// A file whose line names the root key written: its sampler chunk (found at `smpl`, or a new one
// of 36 bytes behind the RIFF chunk's last chunk, before any bytes behind the RIFF chunk, the RIFF
// size grown by 44 or 45 with a pad byte) holds that pitch; every other byte is the old one but the
// rate fields at `rateAt` when `retuned`. Returns whether a new chunk was written.
bool CheckRootKeyWrite(const Bytes& before, const Bytes& after, size_t smpl, size_t rateAt,
                       bool retuned, const ReportLine& line, const std::string& context) {
  Bytes expected = before;
  size_t body = smpl;
  const bool added = after.size() != before.size();
  if (added) {
    const uint32_t riffSize = U32At(before, 4);
    const size_t riffEnd = std::min<size_t>(8 + size_t{riffSize}, before.size());
    const size_t pad = riffEnd % 2;
    if (after.size() != before.size() + 44 + pad) {
      ADD_FAILURE() << "length changed by " << after.size() - before.size() << "\n  " << context;
      return added;
    }
    Bytes chunk(pad, 0);
    for (char c : std::string("smpl")) chunk.push_back(static_cast<uint8_t>(c));
    chunk.insert(chunk.end(), {36, 0, 0, 0});
    chunk.resize(chunk.size() + 36, 0);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(riffEnd), chunk.begin(),
                    chunk.end());
    PutU32At(expected, 4, riffSize + 44 + static_cast<uint32_t>(pad));
    body = riffEnd + pad + 8;
  } else if (smpl == 0) {
    ADD_FAILURE() << "root key written, but no sampler chunk and no new one\n  " << context;
    return added;
  }
  // The period, unity note and fraction as written; a new chunk's other fields are zero.
  auto mayChange = [&](size_t k) {
    return (retuned && k >= rateAt && k < rateAt + 8) || (k >= body + 8 && k < body + 20);
  };
  for (size_t k = 0; k < after.size(); ++k) {
    if (mayChange(k)) continue;
    if (after[k] != expected[k]) {
      ADD_FAILURE() << "byte " << k << " changed\n  " << context;
      return added;
    }
  }
  if (added) {
    const int64_t rate = static_cast<int32_t>(U32At(after, rateAt));
    EXPECT_EQ(U32At(after, body + 8), static_cast<uint32_t>(std::llround(1e9 / rate)))
        << "sample period\n  " << context;
  }
  // The pitch written and the one shown: unity note plus fraction is the note shown plus its
  // cents, within the rounding of the cents.
  const double written = U32At(after, body + 12) + U32At(after, body + 16) / 4294967296.0;
  const double shown = MidiNoteOfName(line.RootNote) + line.RootCents / 100.0;
  EXPECT_LT(U32At(after, body + 12), 128u) << "unity note\n  " << context;
  EXPECT_NEAR(written, shown, 0.00501) << "pitch written\n  " << context;
  return added;
}

// Runs zok with `switches` over the files in a directory of their own and checks every line and
// every file's bytes afterwards.
Outcomes CheckRun(const std::vector<FileCase>& files, const std::vector<std::string>& switches,
                  const std::vector<std::string>& modeLines) {
  Outcomes outcomes;
  TempDir dir;
  for (const FileCase& f : files) WriteBytes(dir / f.Name, f.Before);
  std::vector<std::string> args = {"*"};
  args.insert(args.end(), switches.begin(), switches.end());
  const RunResult r = RunZok(args, dir.Path());
  std::string label = "zok *";
  for (const std::string& s : switches) label += " " + s;
  EXPECT_EQ(r.ExitCode, 0) << label;
  EXPECT_EQ(r.Signal, 0) << label;
  if (r.Lines.size() < 1 + modeLines.size()) {
    ADD_FAILURE() << label << " printed: " << r.Output;
    return outcomes;
  }
  EXPECT_EQ(r.Lines[0], kBanner);
  EXPECT_EQ(std::vector<std::string>(r.Lines.begin() + 1, r.Lines.begin() + 1 + modeLines.size()),
            modeLines);
  const std::vector<std::string> lines = ReportLines(r, modeLines.size());
  if (lines.size() != files.size() + 4) {
    ADD_FAILURE() << label << ": " << lines.size() << " lines for " << files.size() << " files";
    return outcomes;
  }
  const bool writes = modeLines[0] != kAnalysisLine;
  const bool allFormats = std::find(switches.begin(), switches.end(), "/a") != switches.end();
  const bool rootKey = std::find(switches.begin(), switches.end(), "/g") != switches.end();
  size_t succeeded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileCase& f = files[i];
    const std::string context = label + ", " + f.Name + ": " + Hex(f.Before);
    ReportLine line;
    std::string why;
    if (!ParseReportLine(lines[i], ShownName(f.Name), line, why, rootKey)) {
      ADD_FAILURE() << why << "\n  line: " << lines[i] << "\n  " << context;
      continue;
    }
    switch (line.End) {
      case LineEnd::Refused:
        ++outcomes.Refused;
        break;
      case LineEnd::NewRate:
        ++outcomes.NewRate;
        ++succeeded;
        break;
      case LineEnd::InTune:
        ++outcomes.InTune;
        ++succeeded;
        break;
      case LineEnd::Failed:
        ++outcomes.Failed;
        break;
      case LineEnd::RootKey:
        ++outcomes.RootKey;
        ++succeeded;
        break;
    }
    const Bytes after = ReadBytes(dir / f.Name);
    if (line.End == LineEnd::RootKey) {
      // The classic layout's rate lies at byte 24; its sampler chunk is found too.
      const ChunkPlaces places = FindChunks(f.Before);
      const size_t rateAt = allFormats ? places.Format + 4 : 24;
      const bool retuned = writes && line.NewRate != 0;
      outcomes.NewChunk += CheckRootKeyWrite(f.Before, after, places.Smpl, rateAt, retuned, line,
                                             "line: " + lines[i] + "\n  " + context);
      if (retuned) {
        EXPECT_TRUE(
            WrittenRateMatchesShown(static_cast<int32_t>(U32At(after, rateAt)), line.NewRate))
            << "line: " << lines[i] << "\n  " << context;
      }
      continue;
    }
    if (after.size() != f.Before.size()) {
      ADD_FAILURE() << "length changed\n  line: " << lines[i] << "\n  " << context;
      continue;
    }
    const bool rewritten = writes && line.End == LineEnd::NewRate;
    // The classic layout's rate lies at byte 24; with all formats in the real format chunk, and
    // the sampler chunk's period, unity note and fraction may change too.
    const ChunkPlaces places = allFormats ? FindChunks(f.Before) : ChunkPlaces{20, 0};
    const size_t rateAt = places.Format + 4;
    auto mayChange = [&](size_t k) {
      return (k >= rateAt && k < rateAt + 8) ||
             (places.Smpl != 0 && k >= places.Smpl + 8 && k < places.Smpl + 20);
    };
    for (size_t k = 0; k < after.size(); ++k) {
      if (rewritten && mayChange(k)) continue;
      if (after[k] != f.Before[k]) {
        ADD_FAILURE() << "byte " << k << " changed\n  line: " << lines[i] << "\n  " << context;
        break;
      }
    }
    if (rewritten) {
      const int64_t written = static_cast<int32_t>(U32At(after, rateAt));
      EXPECT_TRUE(WrittenRateMatchesShown(written, line.NewRate))
          << "wrote " << written << "\n  line: " << lines[i] << "\n  " << context;
      const uint32_t frameBytes =
          allFormats ? U16At(f.Before, places.Format + 12) : U16At(f.Before, 34) / 8u;
      EXPECT_EQ(U32At(after, rateAt + 4), U32At(after, rateAt) * frameBytes)
          << "byte rate\n  line: " << lines[i] << "\n  " << context;
      if (places.Smpl != 0) {
        EXPECT_EQ(U32At(after, places.Smpl + 8),
                  static_cast<uint32_t>(std::llround(1e9 / static_cast<double>(written))))
            << "sample period\n  line: " << lines[i] << "\n  " << context;
        EXPECT_LT(U32At(after, places.Smpl + 12), 128u)
            << "unity note\n  line: " << lines[i] << "\n  " << context;
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            SummaryLines(files.size(), succeeded))
      << label;
  return outcomes;
}

Bytes WithRate(Bytes bytes, int32_t rate) {
  const uint32_t bytesPerSample = U16At(bytes, 34) / 8u;
  PutU32At(bytes, 24, static_cast<uint32_t>(rate));
  PutU32At(bytes, 28, static_cast<uint32_t>(rate) * bytesPerSample);
  return bytes;
}

// Small valid files with different rates, 8 and 16 bits.
std::vector<FileCase> SmallValidFiles(int count, int samples = 20) {
  std::vector<FileCase> files;
  for (int i = 0; i < count; ++i) {
    WavShape layout;
    layout.SampleRate = 8000 + 37 * i;
    layout.Bits = i % 3 == 0 ? 8 : 16;
    Bytes data(static_cast<size_t>(samples) * (layout.Bits / 8));
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 13 + i);
    files.push_back({NumberedName(i), MakeWav(layout, data)});
  }
  return files;
}

// A file is untouched, or rewritten whole: only bytes 24 to 31 differ, and they hold a positive
// rate with its matching byte rate.
bool UntouchedOrRewritten(const Bytes& before, const Bytes& after) {
  if (after == before) return true;
  if (after.size() != before.size()) return false;
  for (size_t k = 0; k < after.size(); ++k) {
    if ((k < 24 || k >= 32) && after[k] != before[k]) return false;
  }
  const int32_t rate = static_cast<int32_t>(U32At(after, 24));
  return rate > 0 && U32At(after, 28) == U32At(after, 24) * (U16At(before, 34) / 8u);
}

}  // namespace

// From three valid files, a few hundred damaged ones, through analysis, analysis with /W and shift
// mode (one shift that leaves most rates out of range): every file gets a line of a known shape,
// and only a file reported with a new rate in a writing mode changes, in bytes 24 to 31 only.
TEST(FileSafety, MutatedFilesEndNormallyAndOnlyRetunedHeadersChange) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZOK_SAFETY_SEED)");
  const std::vector<FileCase> files = MutatedFiles(800, seed);
  struct Mode {
    std::vector<std::string> Switches;
    std::vector<std::string> ModeLines;
    int MinNewRate;  // the damage must reach every stage, or the test proves little
    int MinFailed;
  };
  const Mode kModes[] = {
      {{}, {kAnalysisLine}, 20, 5},
      {{"/w"}, {kWriteLine}, 20, 5},
      {{"/w", "/p"}, {kWriteLine, kPreciseLine}, 20, 5},
      {{"/g"}, {kAnalysisLine, kPreciseLine, kRootKeyLine}, 0, 5},
      {{"/g", "/w"}, {kWriteLine, kPreciseLine, kRootKeyLine}, 0, 5},
      {{"/s:+1"}, {kShiftLine}, 50, 0},
      {{"/s:-13"}, {kShiftLine}, 50, 0},
      {{"/s:+700"}, {kShiftLine}, 0, 50},
  };
  for (const Mode& mode : kModes) {
    std::string label = "analysis";
    if (!mode.Switches.empty()) label = mode.Switches[0];
    for (size_t k = 1; k < mode.Switches.size(); ++k) label += " " + mode.Switches[k];
    SCOPED_TRACE(label);
    const Outcomes outcomes = CheckRun(files, mode.Switches, mode.ModeLines);
    EXPECT_GT(outcomes.Refused, 20);
    EXPECT_GE(outcomes.NewRate, mode.MinNewRate);
    EXPECT_GE(outcomes.Failed, mode.MinFailed);
    if (!mode.Switches.empty() && mode.Switches[0] == "/g") {
      EXPECT_GE(outcomes.RootKey, 20);
      EXPECT_GE(outcomes.NewChunk, 10);
    }
  }
}

// The same property with /A over damaged files of today's layouts: extensible 24-bit stereo with
// JUNK before fmt and a sampler chunk behind the data, float with an 18-byte format chunk and a
// fact chunk, 6 channels with chunks on both sides. An accepted file changes only in its format
// chunk's rate fields and its sampler chunk's pitch fields; a refused one not at all.
TEST(FileSafety, MutatedFilesOfAllFormatsChangeOnlyInRateAndSamplerFields) {
  const uint32_t seed = PropertySeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZOK_SAFETY_SEED)");
  auto tone = [](const WavShape& shape, int32_t frames) {
    Bytes data;
    for (int32_t f = 0; f < frames; ++f) {
      for (int c = 0; c < shape.Channels; ++c) {
        const double v = 0.4 * std::sin(2.0 * M_PI * 440.0 * f / shape.SampleRate);
        if (shape.Bits == 24) {
          const int32_t s = static_cast<int32_t>(v * 8388607);
          for (int i = 0; i < 3; ++i) data.push_back(static_cast<uint8_t>(s >> (8 * i)));
        } else {
          const Bytes one = SamplesFloat({static_cast<float>(v)});
          data.insert(data.end(), one.begin(), one.end());
        }
      }
    }
    return data;
  };
  std::vector<BaseFile> bases;
  WavShape extensible;
  extensible.SampleRate = 48000;
  extensible.Channels = 2;
  extensible.Bits = 24;
  extensible.FormatTag = kFormatExtensible;
  extensible.FormatSize = 40;
  extensible.ChunksBeforeFormat = Chunk("JUNK", Bytes(28, 0));
  extensible.ChunksAfterData = Chunk("smpl", SmplBody(20833, 69, 0));
  bases.push_back({MakeWav(extensible, tone(extensible, 1200)), 36 + 8 + 40 + 4, 40});
  WavShape floatFact;
  floatFact.SampleRate = 44100;
  floatFact.Channels = 2;
  floatFact.Bits = 32;
  floatFact.FormatTag = 3;
  floatFact.FormatSize = 18;
  floatFact.ChunksBeforeData = Chunk("fact", Bytes(4, 0));
  bases.push_back({MakeWav(floatFact, tone(floatFact, 900)), 46 + 12 + 4, 50});
  WavShape six = extensible;
  six.Channels = 6;
  six.Bits = 32;
  six.SubFormat = 3;
  six.ChunksBeforeFormat = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  six.ChunksAfterData = Chunk("smpl", SmplBody(22676, 60, 0x80000000u));
  bases.push_back({MakeWav(six, tone(six, 700)), 14 + 20 + 40 + 4, 16});
  const std::vector<FileCase> files = MutatedFiles(500, seed, bases);
  const std::string all = " Alle WAV-Formate";
  struct Mode {
    std::vector<std::string> Switches;
    std::vector<std::string> ModeLines;
  };
  const Mode kModes[] = {
      {{"/a"}, {kAnalysisLine, all}},
      {{"/a", "/w"}, {kWriteLine, all}},
      {{"/a", "/g"}, {kAnalysisLine, kPreciseLine, kRootKeyLine, all}},
      {{"/a", "/g", "/w"}, {kWriteLine, kPreciseLine, kRootKeyLine, all}},
      {{"/s:-1", "/a"}, {kShiftLine, all}},
      {{"/s:+70", "/a"}, {kShiftLine, all}},
  };
  for (const Mode& mode : kModes) {
    std::string label = mode.Switches[0];
    for (size_t k = 1; k < mode.Switches.size(); ++k) label += " " + mode.Switches[k];
    SCOPED_TRACE(label);
    const Outcomes outcomes = CheckRun(files, mode.Switches, mode.ModeLines);
    EXPECT_GT(outcomes.Refused, 20);
    EXPECT_GT(outcomes.NewRate + outcomes.InTune + outcomes.RootKey, 20);
  }
}

namespace {

// A shown rate names the written one up to the rounding of an exact half.
bool MayHaveWritten(int64_t rate, const ReportLine& line) {
  return line.End == LineEnd::NewRate && WrittenRateMatchesShown(rate, line.NewRate);
}

// Whether the header rate `now` is explained by what the runs' lines say of one file: the
// analysis with /W (`analysis`, at some moment) and the shift passes by +1 (in their order). Each
// run read the state the writes before it had left, and the last write stands.
bool ExplainedHeader(int32_t original, const ReportLine& analysis,
                     const std::vector<ReportLine>& passes, int32_t now, std::string& story) {
  int32_t state = original;
  std::vector<int32_t> states = {state};
  bool analysisDone = analysis.End == LineEnd::Refused;
  for (const ReportLine& pass : passes) {
    if (pass.End == LineEnd::Refused) {
      story += " -";
      continue;
    }
    if (pass.HeaderRate != state) {
      // Only the analysis can have written in between.
      if (analysisDone || analysis.HeaderRate != state ||
          !MayHaveWritten(pass.HeaderRate, analysis)) {
        story += " ? read " + std::to_string(pass.HeaderRate);
        return false;
      }
      analysisDone = true;
      state = static_cast<int32_t>(pass.HeaderRate);
      story += " A" + std::to_string(state);
    }
    if (pass.End == LineEnd::NewRate) {
      state = *RoundRate(ShiftedRate(state, 1));
      story += " s" + std::to_string(state);
    }
    states.push_back(state);
  }
  if (!analysisDone) {
    if (analysis.End == LineEnd::NewRate) {
      story += " A last";
      return analysis.HeaderRate == state && MayHaveWritten(now, analysis);
    }
    // A read that wrote nothing may have come at any moment.
    if (std::find(states.begin(), states.end(), analysis.HeaderRate) == states.end()) return false;
  }
  return now == state;
}

}  // namespace

// While a run retunes files with /W (holding each file's lock from opening to closing, the FFT
// included), short runs shift the same files by +1, one after another. Each pass overtakes the
// analysis and meets the file it holds: it finds it locked ("Datei nicht gefunden") or loses the
// race for the lock ("Kann Datei nicht öffnen") and goes on. Every header ends in a state that the
// lines explain: each run read what the writes before it left, and the last write stands whole.
TEST(FileSafety, RunsRetuningAndShiftingTheSameFilesLeaveConsistentHeaders) {
  std::vector<FileCase> files;
  for (int i = 0; i < 30; ++i) {
    // An FFT of 2^18 points, so that a lock is held for a while.
    files.push_back(
        {NumberedName(i), MakeWav(WavShape{}, ToneBytes16(Tone(200.0 + 7 * i, 22050, 131000)))});
  }
  TempDir dir;
  for (const FileCase& f : files) WriteBytes(dir / f.Name, f.Before);
  RunningProgram analysis(ZokBinary(), {"*", "/w"}, dir.Path());
  std::vector<RunResult> passes;
  while (passes.size() < 100 && !analysis.WaitFor("Dateien insges.", 1)) {
    passes.push_back(RunZok({"*", "/s:+1"}, dir.Path()));
    ASSERT_EQ(passes.back().ExitCode, 0);
  }
  const RunResult ra = analysis.Finish(120000);
  ASSERT_EQ(ra.ExitCode, 0);
  const std::vector<std::string> analysisLines = ReportLines(ra);
  ASSERT_EQ(analysisLines.size(), files.size() + 4);
  std::vector<std::vector<std::string>> passLines;
  for (const RunResult& pass : passes) {
    passLines.push_back(ReportLines(pass));
    ASSERT_EQ(passLines.back().size(), files.size() + 4);
  }

  int contended = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileCase& f = files[i];
    std::string why;
    std::string lines = analysisLines[i];
    ReportLine a;
    ASSERT_TRUE(ParseReportLine(analysisLines[i], ShownName(f.Name), a, why)) << why << lines;
    std::vector<ReportLine> shifts(passes.size());
    for (size_t p = 0; p < passes.size(); ++p) {
      lines += "\n  " + passLines[p][i];
      ASSERT_TRUE(ParseReportLine(passLines[p][i], ShownName(f.Name), shifts[p], why))
          << why << lines;
    }
    for (const ReportLine& line : shifts) {
      ASSERT_TRUE(line.End == LineEnd::NewRate || line.End == LineEnd::Refused) << lines;
    }
    ASSERT_TRUE(a.End == LineEnd::NewRate || a.End == LineEnd::InTune || a.End == LineEnd::Refused)
        << lines;
    for (const ReportLine* line : {&a}) {
      if (line->End == LineEnd::Refused) {
        EXPECT_TRUE(line->Message == "Datei nicht gefunden" ||
                    line->Message == "Kann Datei nicht öffnen")
            << lines;
      }
    }
    contended += a.End == LineEnd::Refused ||
                 std::any_of(shifts.begin(), shifts.end(),
                             [](const ReportLine& l) { return l.End == LineEnd::Refused; });
    const Bytes after = ReadBytes(dir / f.Name);
    ASSERT_TRUE(UntouchedOrRewritten(f.Before, after)) << lines;
    std::string story;
    EXPECT_TRUE(ExplainedHeader(static_cast<int32_t>(U32At(f.Before, 24)), a, shifts,
                                static_cast<int32_t>(U32At(after, 24)), story))
        << "rate now " << U32At(after, 24) << ", events:" << story << "\n  " << lines;
  }
  RecordProperty("shift_passes", static_cast<int>(passes.size()));
  RecordProperty("contended_files", contended);
}

// Two runs shift the same small files at once, by +1 and by +5 semitones. A run that meets a file
// the other one holds refuses it; otherwise the later run reads what the earlier one wrote. Every
// header ends untouched, shifted once, or shifted by both, as the two lines say.
TEST(FileSafety, TwoRunsShiftingTheSameFilesLeaveConsistentHeaders) {
  const std::vector<FileCase> files = SmallValidFiles(1500);
  TempDir dir;
  for (const FileCase& f : files) WriteBytes(dir / f.Name, f.Before);
  RunningProgram runA(ZokBinary(), {"*", "/s:+1"}, dir.Path());
  RunningProgram runB(ZokBinary(), {"*", "/s:+5"}, dir.Path());
  const RunResult ra = runA.Finish(120000);
  const RunResult rb = runB.Finish(120000);
  ASSERT_EQ(ra.ExitCode, 0);
  ASSERT_EQ(rb.ExitCode, 0);
  const std::vector<std::string> linesA = ReportLines(ra);
  const std::vector<std::string> linesB = ReportLines(rb);
  ASSERT_EQ(linesA.size(), files.size() + 4);
  ASSERT_EQ(linesB.size(), files.size() + 4);
  auto shift = [](int64_t rate, int16_t semitones) {
    return *RoundRate(ShiftedRate(static_cast<int32_t>(rate), semitones));
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const FileCase& f = files[i];
    const std::string both = linesA[i] + " / " + linesB[i];
    const int32_t original = static_cast<int32_t>(U32At(f.Before, 24));
    ReportLine a, b;
    std::string why;
    ASSERT_TRUE(ParseReportLine(linesA[i], ShownName(f.Name), a, why)) << why << both;
    ASSERT_TRUE(ParseReportLine(linesB[i], ShownName(f.Name), b, why)) << why << both;
    for (const ReportLine* line : {&a, &b}) {
      ASSERT_TRUE(line->End == LineEnd::NewRate ||
                  (line->End == LineEnd::Refused && (line->Message == "Datei nicht gefunden" ||
                                                     line->Message == "Kann Datei nicht öffnen")))
          << both;
    }
    int32_t expected = original;
    if (a.End == LineEnd::NewRate && b.End == LineEnd::NewRate) {
      const bool aFirst = a.HeaderRate == original && b.HeaderRate == shift(original, 1);
      const bool bFirst = b.HeaderRate == original && a.HeaderRate == shift(original, 5);
      EXPECT_TRUE(aFirst || bFirst) << both;
      expected = aFirst ? shift(b.HeaderRate, 5) : shift(a.HeaderRate, 1);
    } else if (a.End == LineEnd::NewRate || b.End == LineEnd::NewRate) {
      const ReportLine& writer = a.End == LineEnd::NewRate ? a : b;
      EXPECT_EQ(writer.HeaderRate, original) << both;
      expected = shift(original, &writer == &a ? 1 : 5);
    }
    EXPECT_EQ(ReadBytes(dir / f.Name),
              expected == original ? f.Before : WithRate(f.Before, expected))
        << both;
  }
}

// A run killed with SIGKILL in the middle of its batch leaves every file untouched or rewritten
// whole; a file whose line was printed holds the rate the line shows. Analysis with /W stops in
// the middle of a file's FFT most of the time, shift mode anywhere in its short per-file work.
TEST(FileSafety, ARunKilledInTheMiddleLeavesEveryFileWholeOrUntouched) {
  struct Case {
    const char* Label;
    std::vector<FileCase> Files;
    std::vector<std::string> Args;
    size_t LinesBeforeKill;
  };
  std::vector<FileCase> slow;
  for (int i = 0; i < 120; ++i) {
    // 40000 samples: an FFT of 65536 points for each file.
    slow.push_back(
        {NumberedName(i), MakeWav(WavShape{}, ToneBytes16(Tone(250.0 + 3 * i, 22050, 40000)))});
  }
  const std::vector<Case> kCases = {
      {"analysis /w", slow, {"*", "/w"}, 5},
      {"shift", SmallValidFiles(5000), {"*", "/s:-1"}, 40},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    for (const FileCase& f : c.Files) WriteBytes(dir / f.Name, f.Before);
    RunningProgram zok(ZokBinary(), c.Args, dir.Path());
    ASSERT_TRUE(zok.WaitFor(ShownName(c.Files[c.LinesBeforeKill].Name), 60000));
    zok.Signal(SIGKILL);
    const RunResult r = zok.Finish();
    EXPECT_EQ(r.Signal, SIGKILL) << "the run ended before the kill";
    const std::vector<std::string> lines = ReportLines(r);
    ASSERT_GT(lines.size(), c.LinesBeforeKill);
    ASSERT_LT(lines.size(), c.Files.size()) << "the kill came after the batch";
    size_t rewritten = 0;
    for (size_t i = 0; i < c.Files.size(); ++i) {
      const FileCase& f = c.Files[i];
      const Bytes after = ReadBytes(dir / f.Name);
      EXPECT_TRUE(UntouchedOrRewritten(f.Before, after)) << f.Name << ": " << Hex(after);
      rewritten += after != f.Before;
      ReportLine line;
      std::string why;
      if (i >= lines.size() || !ParseReportLine(lines[i], ShownName(f.Name), line, why)) continue;
      if (line.End == LineEnd::NewRate) {
        EXPECT_TRUE(WrittenRateMatchesShown(static_cast<int32_t>(U32At(after, 24)), line.NewRate))
            << lines[i];
      } else {
        EXPECT_EQ(after, f.Before) << lines[i];
      }
    }
    EXPECT_GT(rewritten, 0u);
    EXPECT_LT(rewritten, c.Files.size());
  }
}

// Headers that declare up to 2 GB of data over a few bytes. Where no machine could hold the FFT
// the line says so at once; a declared megabyte is analysed from the samples the file holds;
// shift mode rewrites the rate whatever the data size says; a negative size is invalid data.
TEST(FileSafety, HugeDeclaredDataSizesOverAFewBytes) {
  struct Case {
    const char* Label;
    uint16_t Bits;
    int32_t BlockAlign;
    uint32_t DataSize;
    const char* Switch;
    std::string Tail;  // what follows the header values; empty: an analysed line
    int32_t Written;   // the rate written, 0 for none
  };
  const std::string kMemory = "Fehler: Nicht genügend Speicher.";
  const std::vector<Case> kCases = {
      {"8 bits, 2 GB", 8, -1, 0x7FFFFFFF, "/w", kMemory, 0},
      {"16 bits by single bytes, 2 GB", 16, 1, 0x7FFFFFFE, "/w", kMemory, 0},
      {"16 bits, 1 MB", 16, -1, 0x00100000, "/w", "", 0},
      {"shift, 2 GB", 16, -1, 0x7FFFFFFE, "/s:+12", ", NSR = 44100 Hz, ", 44100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    TempDir dir;
    WavShape layout;
    layout.Bits = c.Bits;
    layout.BlockAlign = c.BlockAlign;
    layout.DataSizeField = static_cast<int32_t>(c.DataSize);
    // 100 samples of 441 Hz at 22050 Hz: two whole periods, repeated up to the FFT length.
    const std::vector<double> tone = Tone(441.0, 22050, 100);
    const Bytes before = MakeWav(layout, c.Bits == 8 ? ToneBytes8(tone) : ToneBytes16(tone));
    WriteBytes(dir / "big.wav", before);
    const RunResult r = RunZok({"big", c.Switch}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0);
    const std::vector<std::string> lines = ReportLines(r);
    ASSERT_EQ(lines.size(), 5u) << r.Output;
    const std::string head =
        ReportHead("big.wav", 22050, static_cast<int>(c.DataSize / 1024 * 1024));
    ASSERT_EQ(lines[0].substr(0, head.size()), head);
    const Bytes after = ReadBytes(dir / "big.wav");
    if (c.Tail.empty()) {
      ReportLine line;
      std::string why;
      ASSERT_TRUE(ParseReportLine(lines[0], ShownName("big.wav"), line, why)) << why;
      EXPECT_TRUE(line.Analysed) << lines[0];
      EXPECT_EQ(line.Measured, 441) << lines[0];
      ASSERT_EQ(line.End, LineEnd::NewRate) << lines[0];
      EXPECT_TRUE(WrittenRateMatchesShown(static_cast<int32_t>(U32At(after, 24)), line.NewRate));
      EXPECT_TRUE(UntouchedOrRewritten(before, after));
    } else {
      EXPECT_EQ(lines[0].substr(head.size()), c.Tail);
      EXPECT_EQ(after, c.Written != 0 ? WithRate(before, c.Written) : before);
    }
  }

  TempDir dir;
  Bytes before = MakeWav(WavShape{}, Bytes(10, 1));
  PutU32At(before, 40, 0x80000000u);  // 2 GiB: negative as a 32-bit number
  WriteBytes(dir / "neg.wav", before);
  const RunResult r = RunZok({"neg", "/s:1"}, dir.Path());
  ASSERT_GE(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[2], "neg.wav      Fehler: Ungültige Daten");
  EXPECT_EQ(ReadBytes(dir / "neg.wav"), before);
}

namespace {

// Peak resident memory of a run (VmHWM of the program itself, sampled while it runs) and its
// output.
struct WatchedRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;
  long PeakKb = 0;
};

long PeakKbOf(pid_t pid) {
  // Only once the program runs: before the exec the child still has the test's memory.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "zok") return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

WatchedRun RunWatched(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir outDir;
  const std::string outPath = outDir / "out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    const std::string binary = ZokBinary();
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  WatchedRun run;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    run.PeakKb = std::max(run.PeakKb, PeakKbOf(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  std::ifstream output(outPath);
  std::string line;
  while (std::getline(output, line)) run.Lines.push_back(line);
  return run;
}

}  // namespace

// Thousands of matching files: each gets its line and the summary counts them all, and the memory
// a run needs does not grow with the number of files (each file's arrays are released before the
// next one).
TEST(FileSafety, ThousandsOfFilesInConstantMemory) {
  struct Size {
    int Files;
    WatchedRun Run;
  };
  Size sizes[] = {{300, {}}, {3000, {}}};
  for (Size& size : sizes) {
    TempDir dir;
    // 600 samples each: an FFT of 1024 points, 12 KB of arrays per file.
    const std::vector<FileCase> files = SmallValidFiles(size.Files, 600);
    for (const FileCase& f : files) WriteBytes(dir / f.Name, f.Before);
    size.Run = RunWatched({"*"}, dir.Path());
    EXPECT_EQ(size.Run.ExitCode, 0);
    const std::vector<std::string>& lines = size.Run.Lines;
    ASSERT_EQ(lines.size(), files.size() + 6);
    size_t succeeded = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      ReportLine line;
      std::string why;
      ASSERT_TRUE(ParseReportLine(lines[i + 2], ShownName(files[i].Name), line, why)) << why;
      EXPECT_TRUE(line.Analysed) << lines[i + 2];
      succeeded += line.End == LineEnd::NewRate || line.End == LineEnd::InTune;
    }
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              SummaryLines(files.size(), succeeded));
  }
  if (BuiltWithSanitizer()) return;  // the sanitizers keep freed memory in quarantine
  ASSERT_GT(sizes[0].Run.PeakKb, 0);
  // Ten times the files: the names add a few hundred KB; a leak of the arrays would add 30 MB.
  EXPECT_LT(sizes[1].Run.PeakKb, sizes[0].Run.PeakKb + 4096)
      << sizes[0].Run.PeakKb << " KB for 300 files, " << sizes[1].Run.PeakKb << " KB for 3000";
}

// Names as Linux allows them: 255 bytes, blanks, UTF-8 letters, letters code page 437 lacks,
// control characters and bytes that are no UTF-8. Each file is found and rewritten through its
// own bytes; its line shows the name cut to 20 characters, with "?" for what cannot be shown, and
// never a control character.
TEST(FileSafety, NamesOfEveryKindAreShownSafelyAndProcessed) {
  struct Case {
    std::string Name;
    std::string Shown;  // as the line begins, padded
  };
  const std::vector<Case> kCases = {
      {std::string(251, 'a') + ".wav", std::string(20, 'a')},
      {"with space.wav", "with space.wav"},
      {"flöte.wav", "flöte.wav   "},
      {"日本.wav", "??.wav      "},
      {"tab\there.wav", "tab?here.wav"},
      {"esc\x1b[2Jx.wav", "esc?[2Jx.wav"},
      {"bad\xff\xfe.wav", "bad??.wav   "},
      {"new\nline.wav", "new?line.wav"},
  };
  TempDir dir;
  Bytes before = MakeWav(WavShape{}, Bytes(40, 3));
  for (const Case& c : kCases) WriteBytes(dir / c.Name, before);
  const RunResult r = RunZok({"*", "/s:+12"}, dir.Path());
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.Output.find('\t'), std::string::npos);
  const std::vector<std::string> lines = ReportLines(r);
  ASSERT_EQ(lines.size(), kCases.size() + 4) << r.Output;
  for (const Case& c : kCases) {
    const std::string expected = c.Shown + ": 22050 Hz,   0 KB, , NSR = 44100 Hz, ";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
    EXPECT_EQ(ReadBytes(dir / c.Name), WithRate(before, 44100)) << c.Shown;
  }
}

// A pattern into a directory that is missing, is a file, or cannot be read: no match, the line
// "Keine passenden Dateien.", exit code 0.
TEST(FileSafety, PatternsIntoMissingOrUnreadableDirectories) {
  TempDir dir;
  WriteBytes(dir / "file.wav", MakeWav(WavShape{}, Bytes(40, 3)));
  std::filesystem::create_directory(dir / "closed");
  WriteBytes(dir / "closed/x.wav", MakeWav(WavShape{}, Bytes(40, 3)));
  std::filesystem::permissions(dir / "closed", std::filesystem::perms::none);
  std::vector<std::string> patterns = {"missing/*", "file.wav/*", "missing/deeper/x"};
  // Root reads every directory whatever its permissions say.
  if (geteuid() != 0) patterns.push_back("closed/*");
  for (const std::string& pattern : patterns) {
    const RunResult r = RunZok({pattern, "/s:1"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << pattern;
    EXPECT_EQ(AfterBanner(r), (std::vector<std::string>{kShiftLine, "Keine passenden Dateien."}))
        << pattern;
  }
}

// Arbitrary bytes as a WAV file: the header reader, the sample loader, the analysis (plain and
// precise) and the rewrite of one file, checked against what must hold for every input:
// - Open refuses with the code that the header's first failing check names, or accepts with the
//   header's own fields, the data inside the file and the file positioned behind the size field;
// - the loader delivers the decoded samples, repeated periodically up to the FFT length;
// - the pipeline writes one report line of a known shape, and no byte of the file changes except
//   bytes 24 to 31 of a file whose line shows a new rate in a writing mode, which then hold that
//   rate (rounded as designed) and the matching byte rate;
// - with /G, a file whose line names the root key written holds that pitch in its sampler chunk,
//   or in a new one behind its last chunk, and every other byte as before.
#include <cstring>
#include <string>
#include <vector>

#include "analysis/huge_array.h"
#include "fuzz_support.h"
#include "platform/cp437.h"
#include "run/note_table.h"
#include "run/process_file.h"
#include "run/run_options.h"
#include "support/report_line.h"
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace {

// Small files only, so that one input runs in milliseconds.
constexpr size_t kMaxInput = 1 << 16;
// The largest number of sample frames that is analysed: an FFT of at most 2^15 points.
constexpr int64_t kMaxAnalysedFrames = 1 << 14;

struct Expected {
  int16_t Code = 0;  // 0: accepted
  int32_t RiffSize = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  int32_t SampleRate = 0;
  int32_t ByteRate = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  int32_t DataSize = 0;
  int32_t DataOffset = 0;
};

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Bytes behind the end count as zero.
  uint8_t At(size_t i) const { return i < size_ ? data_[i] : 0; }
  uint16_t U16(size_t i) const { return static_cast<uint16_t>(At(i) | At(i + 1) << 8); }
  uint32_t U32(size_t i) const {
    return static_cast<uint32_t>(At(i)) | static_cast<uint32_t>(At(i + 1)) << 8 |
           static_cast<uint32_t>(At(i + 2)) << 16 | static_cast<uint32_t>(At(i + 3)) << 24;
  }
  bool Is(size_t i, const char* text) const {
    for (size_t k = 0; text[k] != 0; ++k) {
      if (At(i + k) != static_cast<uint8_t>(text[k])) return false;
    }
    return true;
  }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The header checks in their fixed order, on the bytes themselves.
FUZZ_NOT_TRACED Expected CheckHeader(const Bytes& b) {
  Expected e;
  auto refuse = [&e](int16_t code) {
    e.Code = code;
    return e;
  };
  if (b.Size() < 4) return refuse(ReadFailed);
  if (!b.Is(0, "RIFF")) return refuse(NotWave);
  if (b.Size() < 8) return refuse(ReadFailed);
  e.RiffSize = static_cast<int32_t>(b.U32(4));
  if (uint64_t{b.U32(4)} + 8 != b.Size()) return refuse(WrongFileSize);
  if (!b.Is(8, "WAVEfmt")) return refuse(NotWave);
  if (b.U32(16) != 16) return refuse(UnknownFormat);
  e.FormatTag = b.U16(20);
  e.Channels = b.U16(22);
  e.SampleRate = static_cast<int32_t>(b.U32(24));
  e.ByteRate = static_cast<int32_t>(b.U32(28));
  e.BlockAlign = b.U16(32);
  e.BitsPerSample = b.U16(34);
  if (e.FormatTag != 1) return refuse(UnknownFormat);
  if (e.Channels != 1) return refuse(NotMono);
  if (e.SampleRate <= 0 || e.BlockAlign == 0) return refuse(InvalidData);
  if (e.BitsPerSample != 8 && e.BitsPerSample != 16) return refuse(UnknownFormat);
  uint64_t position = 36;
  for (;;) {
    // A chunk whose tag or size field the file does not hold whole ends the walk without data.
    if (position + 8 > b.Size()) return refuse(InvalidData);
    uint32_t size = b.U32(position + 4);
    if (size > INT32_MAX) return refuse(InvalidData);
    bool isData = b.Is(position, "data");
    position += 8;
    if (isData) {
      e.DataSize = static_cast<int32_t>(size);
      e.DataOffset = static_cast<int32_t>(position);
      return e;
    }
    position += size + (size % 2);
    if (position > INT32_MAX) return refuse(InvalidData);
  }
}

std::string Describe(const Expected& e) {
  return "code " + std::to_string(e.Code) + ", rate " + std::to_string(e.SampleRate) + ", data " +
         std::to_string(e.DataSize) + " at " + std::to_string(e.DataOffset);
}

void CheckOpen(const std::string& path, const Bytes& b, const Expected& e) {
  WavInfo wav;
  const WavError code = wav.Open(path, {});
  if (e.Code != 0) {
    FUZZ_CHECK(code != WavOk, "accepted, expected " + Describe(e));
    FUZZ_CHECK(code == e.Code,
               "refused with " + std::to_string(code) + ", expected " + Describe(e));
    return;
  }
  FUZZ_CHECK(code == WavOk,
             "refused with " + std::to_string(code) + ", expected " + Describe(e));
  FUZZ_CHECK(wav.RiffSize == e.RiffSize && wav.FormatSize == 16 && wav.FormatTag == e.FormatTag &&
                 wav.Channels == e.Channels && wav.SampleRate == e.SampleRate &&
                 wav.ByteRate == e.ByteRate && wav.BlockAlign == e.BlockAlign &&
                 wav.BitsPerSample == e.BitsPerSample,
             "header fields differ from the file's bytes");
  FUZZ_CHECK(wav.DataSize == e.DataSize && wav.DataOffset == e.DataOffset,
             "data " + std::to_string(wav.DataSize) + " at " + std::to_string(wav.DataOffset) +
                 ", expected " + Describe(e));
  FUZZ_CHECK(wav.DataSize >= 0 && wav.DataOffset >= 44 && wav.DataOffset % 2 == 0 &&
                 static_cast<size_t>(wav.DataOffset) <= b.Size(),
             "data chunk outside the file: " + Describe(e));
  FUZZ_CHECK(wav.File.Position() == wav.DataOffset, "not positioned behind the data size field");
  wav.Close();
}

// The loader against the samples decoded straight from the bytes.
void CheckLoader(const std::string& path, const Bytes& b, const Expected& e) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < b.Size(); ++i) bytes.push_back(b.At(i));
  WriteScratchFile(path, bytes.data(), bytes.size());
  WavInfo wav;
  FUZZ_CHECK(wav.Open(path, {}) == WavOk, "the second open failed");
  HugeArray spectrum;
  FUZZ_CHECK(CreateSpectrum(wav.DataSize, wav.BlockAlign, spectrum), "no array for a small file");
  const int32_t n = spectrum.Count();
  const int64_t frames = e.DataSize / e.BlockAlign;
  FUZZ_CHECK(n > frames && n / 2 <= frames && (n & (n - 1)) == 0,
             "FFT length " + std::to_string(n) + " for " + std::to_string(frames) + " frames");

  const int32_t bytesPerSample = e.BitsPerSample / 8;
  const int64_t inFile = (static_cast<int64_t>(b.Size()) - e.DataOffset) / bytesPerSample;
  const int64_t expected = std::min<int64_t>(e.DataSize / bytesPerSample, inFile);
  const int32_t decoded = LoadSamples(wav, spectrum);
  FUZZ_CHECK(decoded == expected,
             "decoded " + std::to_string(decoded) + ", expected " + std::to_string(expected));
  for (int32_t i = 0; decoded > 0 && i < n; ++i) {
    const size_t at = static_cast<size_t>(e.DataOffset) +
                      static_cast<size_t>(i % decoded) * static_cast<size_t>(bytesPerSample);
    const float sample = bytesPerSample == 1 ? static_cast<float>(b.At(at))
                                             : static_cast<float>(static_cast<int16_t>(b.U16(at)));
    const Complex element = spectrum.Get(i);
    FUZZ_CHECK(element.Re == sample && element.Im == 0.0f,
               "element " + std::to_string(i) + " is not sample " + std::to_string(i % decoded));
  }
  spectrum.Done();
  wav.Close();
}

// The body of the first sampler chunk of at least 36 bytes in a walk over the chunks from byte 12,
// or 0.
size_t FindSmplBody(const std::vector<uint8_t>& b) {
  const Bytes bytes(b.data(), b.size());
  size_t position = 12;
  while (position + 8 <= b.size()) {
    const uint64_t size = bytes.U32(position + 4);
    if (std::memcmp(b.data() + position, "smpl", 4) == 0 && size >= 36) return position + 8;
    position += 8 + size + (size % 2);
  }
  return 0;
}

// The MIDI note of a name as the report line shows it ("C#4" is 73, "H-1" is 11).
int MidiNoteOfName(const std::string& name) {
  static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "H"};
  const size_t octaveAt = name.find_first_of("-0123456789");
  const std::string pitch = name.substr(0, octaveAt);
  int index = 0;
  while (index < 11 && pitch != kNames[index]) ++index;
  return 12 * (std::stoi(name.substr(octaveAt)) + 2) + index;
}

// A file whose line names the root key written: the sampler chunk found before, or a new one of
// 36 bytes behind the RIFF chunk (after a pad byte where its end is odd, before any bytes behind
// it, the RIFF size grown to match), holds the pitch shown; no other byte changed but the rate
// fields when the rate was written too.
void CheckRootKeyBytes(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                       const ReportLine& line, bool retuned, const std::string& shown) {
  std::vector<uint8_t> expected = before;
  size_t body = FindSmplBody(before);
  if (after.size() != before.size()) {
    const Bytes b(before.data(), before.size());
    const uint32_t riffSize = b.U32(4);
    const size_t riffEnd = std::min<size_t>(8 + size_t{riffSize}, before.size());
    const size_t pad = riffEnd % 2;
    FUZZ_CHECK(after.size() == before.size() + 44 + pad, "length changed: " + shown);
    std::vector<uint8_t> chunk(pad, 0);
    for (char c : std::string("smpl")) chunk.push_back(static_cast<uint8_t>(c));
    chunk.insert(chunk.end(), {36, 0, 0, 0});
    chunk.resize(chunk.size() + 36, 0);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(riffEnd), chunk.begin(),
                    chunk.end());
    const uint32_t grown = riffSize + 44 + static_cast<uint32_t>(pad);
    for (int i = 0; i < 4; ++i) expected[4 + i] = static_cast<uint8_t>(grown >> (8 * i));
    body = riffEnd + pad + 8;
  }
  FUZZ_CHECK(body != 0, "root key written without a sampler chunk: " + shown);
  for (size_t i = 0; i < after.size(); ++i) {
    if ((retuned && i >= 24 && i < 32) || (i >= body + 8 && i < body + 20)) continue;
    FUZZ_CHECK(after[i] == expected[i], "byte " + std::to_string(i) + " changed: " + shown);
  }
  const Bytes a(after.data(), after.size());
  const double written = a.U32(body + 12) + a.U32(body + 16) / 4294967296.0;
  const double named = MidiNoteOfName(line.RootNote) + line.RootCents / 100.0;
  FUZZ_CHECK(a.U32(body + 12) < 128 && written > named - 0.00501 && written < named + 0.00501,
             "pitch written " + std::to_string(written) + ": " + shown);
}

// One ProcessFile in the present RunOptions on a fresh copy of the input; checks its line, its
// result and the file's bytes afterwards.
void CheckPipeline(const std::string& path, const Bytes& b, const Expected& e,
                   CapturedConsole& console) {
  std::vector<uint8_t> before;
  for (size_t i = 0; i < b.Size(); ++i) before.push_back(b.At(i));
  WriteScratchFile(path, before.data(), before.size());
  console.Reset();
  const FileResult result = ProcessFile(path, "f.wav");
  const std::vector<std::string> lines = JoinRows(console.Rows());
  FUZZ_CHECK(lines.size() == 1, "lines written: " + std::to_string(lines.size()));
  ReportLine line;
  std::string why;
  FUZZ_CHECK(ParseReportLine(lines[0], ShownName("f.wav"), line, why, RunOptions.RootKey),
             why + " in: " + lines[0]);
  const bool writes = RunOptions.ShiftMode || RunOptions.WriteChanges;
  const bool handled =
      line.End == LineEnd::NewRate || line.End == LineEnd::InTune || line.End == LineEnd::RootKey;
  FUZZ_CHECK((result == FileOk) == handled && result != FileAborted,
             "result " + std::to_string(result) + " for: " + lines[0]);

  if (e.Code != 0) {
    FUZZ_CHECK(
        line.End == LineEnd::Refused && line.Message == Utf8FromCp437(WavErrorMessage(e.Code)),
        "expected code " + std::to_string(e.Code) + ": " + lines[0]);
  } else {
    FUZZ_CHECK(line.End != LineEnd::Refused, "refused: " + lines[0]);
    FUZZ_CHECK(line.HeaderRate == e.SampleRate && line.Kilobytes == e.DataSize / 1024,
               "header values: " + lines[0]);
    if (RunOptions.ShiftMode) {
      FUZZ_CHECK(!line.Analysed && line.End != LineEnd::InTune, "shift mode: " + lines[0]);
    } else {
      FUZZ_CHECK(!handled || line.Analysed, "analysis without MF: " + lines[0]);
      const int32_t bytesPerSample = e.BitsPerSample / 8;
      const int64_t inFile = (static_cast<int64_t>(b.Size()) - e.DataOffset) / bytesPerSample;
      const bool noSamples =
          e.DataSize / e.BlockAlign == 0 || e.DataSize / bytesPerSample == 0 || inFile == 0;
      FUZZ_CHECK(noSamples == (line.Message == "Fehler: Keine Sampledaten."),
                 "samples in file " + std::to_string(inFile) + ": " + lines[0]);
      if (line.Analysed) {
        // The peak lies at most at half the sample rate (stored as a 32-bit float).
        FUZZ_CHECK(line.Measured >= 0 && line.Measured <= e.SampleRate / 2.0 * (1 + 1e-6) + 1,
                   "measured frequency: " + lines[0]);
      }
      if (line.Analysed && line.NewRate != 0) {
        // Folded into [2/3 T, 4/3 T], the new rate lies within 3/4 to 3/2 of the old one, halved
        // once above 44100.
        const double rate = e.SampleRate;
        const double shown = static_cast<double>(line.NewRate);
        FUZZ_CHECK(shown >= 0.375 * rate * 0.99 - 1 && shown <= 1.5 * rate * 1.01 + 1,
                   "new rate out of its bounds: " + lines[0]);
      }
    }
  }

  const std::vector<uint8_t> after = ReadScratchFile(path);
  if (line.End == LineEnd::RootKey) {
    CheckRootKeyBytes(before, after, line, writes && line.NewRate != 0, lines[0]);
    return;
  }
  FUZZ_CHECK(after.size() == before.size(), "length changed: " + lines[0]);
  const bool rewritten = writes && line.End == LineEnd::NewRate;
  for (size_t i = 0; i < after.size(); ++i) {
    if (rewritten && i >= 24 && i < 32) continue;
    FUZZ_CHECK(after[i] == before[i], "byte " + std::to_string(i) + " changed: " + lines[0]);
  }
  if (rewritten) {
    const Bytes a(after.data(), after.size());
    const int64_t written = static_cast<int32_t>(a.U32(24));
    FUZZ_CHECK(WrittenRateMatchesShown(written, line.NewRate),
               "wrote " + std::to_string(written) + ": " + lines[0]);
    FUZZ_CHECK(a.U32(28) == a.U32(24) * (e.BitsPerSample / 8u), "byte rate: " + lines[0]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScratchDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  static CapturedConsole console;
  const std::string path = ScratchDir() + "f.wav";
  const Bytes b(data, size);
  WriteScratchFile(path, data, size);
  const Expected e = CheckHeader(b);
  CheckOpen(path, b, e);

  // The last byte picks the shift and the target, so that the corpus explores them too.
  const uint8_t knob = size > 0 ? data[size - 1] : 0;
  int16_t shift = static_cast<int8_t>(knob);
  if ((knob & 0xC0) == 0xC0) shift = static_cast<int16_t>(shift * 257);
  TargetFrequency = NoteTable[2 + knob % 14].Frequency;

  RunOptions = RunOptionsRecord();
  RunOptions.ShiftMode = true;
  RunOptions.SemitoneShift = shift;
  CheckPipeline(path, b, e, console);

  if (e.Code != 0) return 0;
  const int64_t frames = e.DataSize / e.BlockAlign;
  const int64_t samples = e.DataSize / (e.BitsPerSample / 8);
  if (frames <= kMaxAnalysedFrames) {
    if (frames > 0 && samples > 0) CheckLoader(path, b, e);
    RunOptions = RunOptionsRecord();
    RunOptions.WriteChanges = true;
    CheckPipeline(path, b, e, console);
  }
  // Precise mode sizes its arrays by the number of samples.
  if (frames <= kMaxAnalysedFrames && samples <= kMaxAnalysedFrames) {
    RunOptions = RunOptionsRecord();
    RunOptions.WriteChanges = true;
    RunOptions.PreciseMode = true;
    CheckPipeline(path, b, e, console);
    // The root key, written alone or with the rate.
    RunOptions = RunOptionsRecord();
    RunOptions.WriteChanges = (knob & 1) != 0;
    RunOptions.PreciseMode = true;
    RunOptions.RootKey = true;
    CheckPipeline(path, b, e, console);
  }
  return 0;
}

// WavInfo with all formats: the samples it loads from every layout against libsndfile's decoding
// of the same file (built here, or written by sox), the classic file loading the same either way,
// the rewrite into the real format chunk and the sampler chunk, and the read-only open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "analysis/huge_array.h"
#include "support/independent_decoders.h"
#include "support/test_support.h"
#include "wav/sample_loader.h"
#include "wav/wav_info.h"

namespace {

// The first field asks for every format and the second for a read-only open. The classic test
// passes {allFormats == 1, true} and so varies only the first field. An open with {} is the
// classic one, which the last test sees refuse a write-protected file with FileNotFound.
constexpr WavOpenOptions kAllFormats{true, false};
constexpr WavOpenOptions kAllFormatsReading{true, true};

// A tone of `frames` frames in every channel (each channel a little louder than the one before),
// encoded as the shape says.
Bytes ToneData(const WavShape& shape, int32_t frames) {
  // An extensible file carries its real encoding in SubFormat, so the branches below test that tag
  // instead; 3 is the tag they encode as IEEE floats.
  const uint16_t format = shape.FormatTag == kFormatExtensible ? shape.SubFormat : shape.FormatTag;
  std::vector<double> values;
  for (int32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < shape.Channels; ++c) {
      // Values are interleaved frame by frame, channel 0 first. Channel c has amplitude 0.3 + 0.1c
      // and a phase shift of c radians. With six channels the loudest is 0.8, so no channel
      // reaches full scale.
      values.push_back((0.3 + 0.1 * c) * std::sin(2.0 * M_PI * 440.0 * f / shape.SampleRate + c));
    }
  }
  Bytes bytes;
  for (double v : values) {
    // Format 3 gives 4-byte floats at 32 bits and 8-byte doubles otherwise, matching the "double
    // mono" layout with 64 bits.
    if (format == 3 && shape.Bits == 32) {
      const Bytes one = SamplesFloat({static_cast<float>(v)});
      bytes.insert(bytes.end(), one.begin(), one.end());
    } else if (format == 3) {
      const Bytes one = SamplesDouble({v});
      bytes.insert(bytes.end(), one.begin(), one.end());
    } else if (shape.Bits == 8) {
      // 8-bit samples are unsigned around 128, e.g. v = 0.5 gives lround(191.5) = 192.
      bytes.push_back(static_cast<uint8_t>(std::lround(128 + 127 * v)));
    } else {
      // full is the largest positive code, e.g. 8388607 for 24 bits. The low Bits/8 bytes are then
      // emitted least significant first, so negative values keep their two's-complement bytes.
      const int64_t full = (int64_t{1} << (shape.Bits - 1)) - 1;
      const int64_t s = std::llround(v * static_cast<double>(full));
      for (int i = 0; i < shape.Bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(s >> (8 * i)));
    }
  }
  return bytes;
}

struct Layout {
  const char* Label;
  WavShape Shape;
};

std::vector<Layout> BuiltLayouts() {
  // Every built layout uses 44100 Hz. The last argument is the size of the fmt chunk body, which
  // lets the layouts cover 16-, 18- and 40-byte format chunks.
  auto shape = [](uint16_t channels, uint16_t bits, uint16_t tag, int32_t formatSize) {
    WavShape s;
    s.SampleRate = 44100;
    s.Channels = channels;
    s.Bits = bits;
    s.FormatTag = tag;
    s.FormatSize = formatSize;
    return s;
  };
  std::vector<Layout> layouts = {
      {"16-bit mono", shape(1, 16, 1, 16)},
      {"8-bit stereo", shape(2, 8, 1, 16)},
      {"16-bit stereo", shape(2, 16, 1, 16)},
      {"24-bit mono, 16-byte format", shape(1, 24, 1, 16)},
      {"32-bit integer stereo", shape(2, 32, 1, 16)},
      {"float, 18-byte format", shape(2, 32, 3, 18)},
      {"double mono", shape(1, 64, 3, 16)},
      {"extensible 24-bit stereo", shape(2, 24, kFormatExtensible, 40)},
      {"extensible float, 6 channels", shape(6, 32, kFormatExtensible, 40)},
  };
  // Only the six-channel extensible layout is made float. The extensible 24-bit one keeps
  // WavShape's default SubFormat.
  layouts.back().Shape.SubFormat = 3;
  // Index 5 is "float, 18-byte format"; it gets a fact chunk between fmt and data.
  layouts[5].Shape.ChunksBeforeData = Chunk("fact", Bytes(4, 0));
  Layout junk{"JUNK before fmt", shape(2, 24, kFormatExtensible, 40)};
  junk.Shape.ChunksBeforeFormat = Chunk("JUNK", Bytes(28, 0));
  layouts.push_back(junk);
  Layout bext{"bext and LIST before fmt, smpl after data", shape(1, 16, 1, 16)};
  bext.Shape.ChunksBeforeFormat = Chunk("bext", Bytes(603, 'b'));
  bext.Shape.ChunksBeforeFormat.insert(bext.Shape.ChunksBeforeFormat.end(), 0, 0);
  // A LIST body of five bytes, an odd length.
  const Bytes list = Chunk("LIST", Bytes{'I', 'N', 'F', 'O', 'x'});
  bext.Shape.ChunksBeforeFormat.insert(bext.Shape.ChunksBeforeFormat.end(), list.begin(), list.end());
  bext.Shape.ChunksAfterData = Chunk("smpl", SmplBody(22676, 69, 0));
  layouts.push_back(bext);
  return layouts;
}

// The frames WavInfo decodes with all formats; empty when the file is refused.
std::vector<float> LoadedByZok(const std::string& path) {
  // The all-formats read-only open is used. A refusal, a zero sample count or a failed Init all
  // yield an empty vector, which ExpectSameAsSndfile rejects.
  WavInfo wav;
  if (wav.Open(path, kAllFormatsReading) != WavOk) return {};
  HugeArray samples;
  std::vector<float> values;
  if (wav.SampleCount() > 0 && samples.Init(wav.SampleCount())) {
    // Only the count ReadSamples reports is copied out, taking the real part of each element.
    const int32_t decoded = wav.ReadSamples(samples);
    for (int32_t i = 0; i < decoded; ++i) values.push_back(samples.Re(i));
    samples.Done();
  }
  wav.Close();
  return values;
}

void ExpectSameAsSndfile(const std::string& path) {
  const std::optional<SndfileReading> reference = ReadWithSndfile(path);
  ASSERT_TRUE(reference.has_value()) << "libsndfile refused " << path;
  const std::vector<float> loaded = LoadedByZok(path);
  // Frame counts must agree, and then every frame must equal the reference's Mono value exactly,
  // not within a tolerance.
  ASSERT_EQ(static_cast<int64_t>(loaded.size()), reference->Frames);
  // Without this, a file both readers decode as empty would pass.
  ASSERT_GT(loaded.size(), 0u);
  for (size_t i = 0; i < loaded.size(); ++i) {
    ASSERT_EQ(loaded[i], reference->Mono[i]) << "frame " << i;
  }
}

TEST(AllFormatsReaderTest, BuiltLayoutsLoadAsLibsndfileDecodesThem) {
  if (!SndfileAvailable()) GTEST_SKIP() << "libsndfile is not installed (libsndfile1-dev)";
  TempDir dir;
  for (const Layout& layout : BuiltLayouts()) {
    SCOPED_TRACE(layout.Label);
    const std::string path = dir / "built.wav";
    // 1001 frames per layout, written over the same path each time.
    WriteBytes(path, MakeWav(layout.Shape, ToneData(layout.Shape, 1001)));
    ExpectSameAsSndfile(path);
  }
}

TEST(AllFormatsReaderTest, SoxFilesLoadAsLibsndfileDecodesThem) {
  if (!SndfileAvailable()) GTEST_SKIP() << "libsndfile is not installed (libsndfile1-dev)";
  if (SoxBinary().empty()) GTEST_SKIP() << "sox is not installed";
  const std::vector<std::vector<std::string>> kFormats = {
      {"-b", "8", "-c", "1"},
      {"-b", "16", "-c", "2"},
      {"-b", "24", "-c", "2"},
      {"-b", "32", "-c", "1"},
      {"-e", "floating-point", "-b", "32", "-c", "2"},
      {"-e", "floating-point", "-b", "64", "-c", "1"},
      {"-b", "16", "-c", "6"},
  };
  TempDir dir;
  for (const std::vector<std::string>& format : kFormats) {
    std::string label;
    for (const std::string& word : format) label += word + " ";
    SCOPED_TRACE(label);
    // -n is sox's null input. The arguments read: 48000 Hz, the format words, the output name,
    // then 0.1 s of a 440 Hz sine, i.e. 4800 frames.
    std::vector<std::string> args = {"-n", "-r", "48000"};
    args.insert(args.end(), format.begin(), format.end());
    for (const char* word : {"sox.wav", "synth", "0.1", "sine", "440"}) args.push_back(word);
    ASSERT_TRUE(RunSox(args, dir.Path()));
    ExpectSameAsSndfile(dir / "sox.wav");
  }
}

// The classic file gives the very same array (with its periodic fill) with all formats.
TEST(AllFormatsReaderTest, ClassicFilesLoadTheSameArrayEitherWay) {
  TempDir dir;
  for (uint16_t bits : {8, 16}) {
    SCOPED_TRACE(bits);
    WavShape shape;
    shape.Bits = bits;
    // A chunk after the data, so the loader has to stop at the end of the data chunk in both
    // modes.
    shape.ChunksAfterData = Chunk("LIST", Bytes(5, 1));
    const std::string path = dir / "classic.wav";
    WriteBytes(path, MakeWav(shape, ToneData(shape, 1500)));
    std::vector<Complex> arrays[2];
    for (int allFormats = 0; allFormats < 2; ++allFormats) {
      WavInfo wav;
      // Pass 0 opens classic and pass 1 with all formats, both read-only.
      ASSERT_EQ(wav.Open(path, {allFormats == 1, true}), WavOk);
      HugeArray spectrum;
      ASSERT_TRUE(spectrum.Init(2048));
      // 1500 samples into 2048 elements, so the last 548 come from the periodic fill. The
      // comparison below covers all of them, imaginary parts included.
      EXPECT_EQ(LoadSamples(wav, spectrum), 1500);
      arrays[allFormats].assign(spectrum.Data(), spectrum.Data() + 2048);
      spectrum.Done();
      wav.Close();
    }
    ASSERT_EQ(arrays[0].size(), arrays[1].size());
    for (size_t i = 0; i < arrays[0].size(); ++i) {
      ASSERT_EQ(arrays[0][i].Re, arrays[1][i].Re) << i;
      ASSERT_EQ(arrays[0][i].Im, arrays[1][i].Im) << i;
    }
  }
}

// The rate and byte rate go into the real format chunk, the pitch into the sampler chunk, each in
// its place; no other byte changes.
TEST(AllFormatsReaderTest, WritesTheFormatChunkAndTheSamplerChunkInPlace) {
  TempDir dir;
  const std::string path = dir / "w.wav";
  WavShape shape;
  shape.SampleRate = 48000;
  shape.Channels = 2;
  shape.Bits = 24;
  shape.FormatTag = kFormatExtensible;
  shape.FormatSize = 40;
  shape.ChunksBeforeFormat = Chunk("JUNK", Bytes(28, 0));
  shape.ChunksAfterData = Chunk("smpl", SmplBody(20833, 60, 0));
  const Bytes before = MakeWav(shape, ToneData(shape, 100));
  WriteBytes(path, before);
  WavInfo wav;
  ASSERT_EQ(wav.Open(path, kAllFormats), WavOk);
  // 12 bytes of RIFF header, plus the JUNK chunk (8 + 28), plus the fmt header (8), put the format
  // body at 56.
  ASSERT_EQ(wav.FormatOffset, 56);
  ASSERT_NE(wav.SmplOffset, 0);
  const size_t smpl = static_cast<size_t>(wav.SmplOffset);
  ASSERT_TRUE(wav.WriteSampleRate(44100));
  ASSERT_TRUE(wav.WriteSmplPitch(SmplPitch{64, 0xE6666666u}));
  wav.Close();
  Bytes expected = before;
  // In the format body the rate sits at +4 (60) and the byte rate at +8 (64). The byte rate is the
  // rate times the 6-byte frame of two 24-bit channels.
  PutU32At(expected, 60, 44100);
  PutU32At(expected, 64, 44100 * 6);
  // Offsets count from SmplOffset. After the writes the period at +8 reads 22676, which is
  // 1e9/44100 rounded, as 20833 was for 48000. The pitch pair lands at +12 and +16.
  PutU32At(expected, smpl + 8, 22676);
  PutU32At(expected, smpl + 12, 64);
  PutU32At(expected, smpl + 16, 0xE6666666u);
  EXPECT_EQ(ReadBytes(path), expected);
}

// Opened for reading only, a file is read under a shared lock: another reader gets in, a writer
// does not, and nothing is written. A write-protected file is opened that way in a writing mode.
TEST(AllFormatsReaderTest, ReadOnlyOpenSharesTheLockAndWritesNothing) {
  TempDir dir;
  const std::string path = dir / "r.wav";
  const Bytes before = MakeWav(WavShape{}, Samples16({1, 2, 3, 4}));
  WriteBytes(path, before);
  WavInfo reader;
  ASSERT_EQ(reader.Open(path, kAllFormatsReading), WavOk);
  EXPECT_TRUE(reader.ReadOnly);
  WavInfo second;
  EXPECT_EQ(second.Open(path, kAllFormatsReading), WavOk);
  second.Close();
  ByteFile writer;
  // While the reader holds its shared lock, an exclusive open for writing fails.
  EXPECT_FALSE(writer.Open(path)) << "a writer must wait for the reader";
  EXPECT_FALSE(reader.WriteSampleRate(8000));
  reader.Close();
  EXPECT_EQ(ReadBytes(path), before);

  // With the file write-protected, an all-formats open in writing mode still succeeds but falls
  // back to read-only.
  chmod(path.c_str(), 0444);
  WavInfo protectedFile;
  ASSERT_EQ(protectedFile.Open(path, kAllFormats), WavOk);
  EXPECT_TRUE(protectedFile.ReadOnly);
  EXPECT_FALSE(protectedFile.WriteSampleRate(8000));
  protectedFile.Close();
  WavInfo classic;
  // The classic open does not fall back and reports FileNotFound.
  EXPECT_EQ(classic.Open(path, {}), FileNotFound);
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace

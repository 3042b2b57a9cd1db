// The header parser on layouts built byte by byte, read from memory: what every layout gives with
// all formats, what the classic reading still refuses, and the sampler chunk's pitch fields.
#include "wav/wav_format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/wav_builder.h"

using namespace std::string_literals;

namespace {

// Checks ReadWavLayout on WAV images built in memory by MakeWav from a WavShape, each read once
// with all formats and, where the result differs, once with the classic reading. Text, Concat,
// Shape, Extensible and With assemble the inputs; Parse and Code wrap the bytes in a MemorySource
// and return the reader's code, with or without the filled WavLayout. The tests compare field
// offsets and sizes, the error code for each broken layout under both readings, where the sampler
// chunk is found, and how SmplPitchOf, SemitonesOf and SamplePeriodOf convert between semitones,
// unity note plus 32-bit fraction, and sample period.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Joins the parts in the given order; an empty list gives an empty buffer.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The bytes must stay alive while ReadWavLayout runs, since the source reads from their buffer.
WavError Parse(const Bytes& bytes, bool allFormats, WavLayout& layout) {
  MemorySource source(bytes.data(), bytes.size());
  return ReadWavLayout(source, allFormats, layout);
}

// For cases where only the error code matters; the layout is thrown away.
WavError Code(const Bytes& bytes, bool allFormats) {
  WavLayout layout;
  return Parse(bytes, allFormats, layout);
}

// The rate is fixed at 48000, which the layout test checks in every case; tag 1 with a 16-byte
// format chunk is plain PCM.
WavShape Shape(uint16_t channels, uint16_t bits, uint16_t tag = 1, int32_t formatSize = 16) {
  WavShape shape;
  shape.SampleRate = 48000;
  shape.Channels = channels;
  shape.Bits = bits;
  shape.FormatTag = tag;
  shape.FormatSize = formatSize;
  return shape;
}

// A 40-byte format chunk with the extensible tag; the cases pass sub-format 1 for integer and 3
// for float samples.
WavShape Extensible(uint16_t channels, uint16_t bits, uint16_t subFormat) {
  WavShape shape = Shape(channels, bits, kFormatExtensible, 40);
  shape.SubFormat = subFormat;
  return shape;
}

// Applies the change to a copy, so a table entry can alter one field of a shape inline.
template <typename Change>
WavShape With(WavShape shape, Change change) {
  change(shape);
  return shape;
}

const Bytes kData = Bytes(48, 0x11);  // whole frames for every width and channel count up to 6

// A JUNK chunk as a writer leaves it in front of "fmt " to make room for a 64-bit header.
Bytes Junk() { return Chunk("JUNK", Bytes(28, 0)); }
// A broadcast chunk of odd size (one pad byte) and a list chunk, as DAWs write them first.
Bytes BextAndList() {
  // Both bodies are odd (603 and 7 bytes), so each chunk is followed by a pad byte the reader must
  // skip.
  return Concat({Chunk("bext", Bytes(603, 'b')), Chunk("LIST", Text("INFOabc"))});
}

TEST(WavFormatTest, EveryLayoutIsReadWithAllFormats) {
  struct Case {
    const char* Label;
    WavShape Shape;
    uint16_t Channels;
    SampleEncoding Encoding;
    int32_t BytesPerSample;
    int64_t FormatOffset;
    int32_t DataOffset;
  };
  const int32_t junk = 36;  // the JUNK chunk, header included
  // 8 + 603 + 1 pad for bext, 8 + 7 + 1 pad for LIST: 628 bytes in front of "fmt ".
  const int32_t bextList = 8 + 603 + 1 + 8 + 7 + 1;
  // FormatOffset is where the format body starts: 12 bytes of RIFF header plus 8 of the fmt header
  // give 20. DataOffset is that plus the format size plus the 8-byte data header, so 20 + 16 + 8 =
  // 44, 20 + 18 + 8 + 12 for fact = 58, 20 + 40 + 8 = 68, 20 + 50 + 8 = 78. Chunks in front of
  // "fmt " move both offsets by their full size.
  const Case kCases[] = {
      {"16-bit mono", Shape(1, 16), 1, SampleEncoding::Signed, 2, 20, 44},
      {"8-bit stereo", Shape(2, 8), 2, SampleEncoding::Unsigned8, 1, 20, 44},
      {"24-bit mono, 16-byte format", Shape(1, 24), 1, SampleEncoding::Signed, 3, 20, 44},
      {"32-bit integer stereo", Shape(2, 32), 2, SampleEncoding::Signed, 4, 20, 44},
      {"float, 18-byte format and fact",
       With(Shape(2, 32, 3, 18),
            [](WavShape& s) { s.ChunksBeforeData = Chunk("fact", Bytes(4, 9)); }),
       2, SampleEncoding::Float, 4, 20, 46 + 12},
      {"double mono", Shape(1, 64, 3, 16), 1, SampleEncoding::Float, 8, 20, 44},
      {"extensible 24-bit stereo", Extensible(2, 24, 1), 2, SampleEncoding::Signed, 3, 20, 68},
      {"extensible 20 valid bits in 24",
       With(Extensible(2, 24, 1), [](WavShape& s) { s.ValidBits = 20; }), 2, SampleEncoding::Signed,
       3, 20, 68},
      {"extensible float, 6 channels", Extensible(6, 32, 3), 6, SampleEncoding::Float, 4, 20, 68},
      {"extensible 8-bit", Extensible(1, 8, 1), 1, SampleEncoding::Unsigned8, 1, 20, 68},
      {"32 channels", Shape(32, 8), 32, SampleEncoding::Unsigned8, 1, 20, 44},
      {"format chunk of 50 bytes", Shape(1, 16, 1, 50), 1, SampleEncoding::Signed, 2, 20, 78},
      {"JUNK before fmt",
       With(Extensible(2, 24, 1), [](WavShape& s) { s.ChunksBeforeFormat = Junk(); }), 2,
       SampleEncoding::Signed, 3, 20 + junk, 68 + junk},
      {"bext and LIST before fmt, padded",
       With(Shape(1, 16), [](WavShape& s) { s.ChunksBeforeFormat = BextAndList(); }), 1,
       SampleEncoding::Signed, 2, 20 + bextList, 44 + bextList},
      {"chunks after the data",
       With(Shape(1, 16), [](WavShape& s) { s.ChunksAfterData = Chunk("id3 ", Bytes(11, 3)); }), 1,
       SampleEncoding::Signed, 2, 20, 44},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    WavLayout w;
    ASSERT_EQ(Parse(MakeWav(c.Shape, kData), true, w), WavOk);
    EXPECT_EQ(w.Channels, c.Channels);
    EXPECT_EQ(w.SampleRate, 48000);
    EXPECT_EQ(w.Samples.Encoding, c.Encoding);
    EXPECT_EQ(w.Samples.BytesPerSample, c.BytesPerSample);
    EXPECT_EQ(w.Samples.Channels, c.Channels);
    // Block align must equal channels times bytes per sample, e.g. 2 × 3 = 6 for extensible 24-bit
    // stereo.
    EXPECT_EQ(w.BlockAlign, c.Channels * c.BytesPerSample);
    EXPECT_EQ(w.FormatOffset, c.FormatOffset);
    EXPECT_EQ(w.DataOffset, c.DataOffset);
    EXPECT_EQ(w.DataSize, 48);
    // None of these files has a sampler chunk, so its offset stays 0.
    EXPECT_EQ(w.SmplOffset, 0);
  }
}

// A file of the classic layout reads the same with and without all formats.
TEST(WavFormatTest, AClassicFileReadsTheSameEitherWay) {
  // Only 8- and 16-bit mono PCM passes the classic reading, so only these widths can be compared
  // field by field.
  for (uint16_t bits : {8, 16}) {
    WavShape shape = Shape(1, bits);
    shape.ChunksBeforeData = Chunk("LIST", Text("INFOx"));
    // An 8-byte sampler body behind the data must not change any field either reading reports.
    shape.ChunksAfterData = Chunk("smpl", Bytes(8, 1));
    const Bytes file = MakeWav(shape, kData);
    WavLayout classic, any;
    ASSERT_EQ(Parse(file, false, classic), WavOk);
    ASSERT_EQ(Parse(file, true, any), WavOk);
    EXPECT_EQ(any.RiffSize, classic.RiffSize);
    EXPECT_EQ(any.FormatSize, classic.FormatSize);
    EXPECT_EQ(any.FormatTag, classic.FormatTag);
    EXPECT_EQ(any.SampleRate, classic.SampleRate);
    EXPECT_EQ(any.ByteRate, classic.ByteRate);
    EXPECT_EQ(any.BlockAlign, classic.BlockAlign);
    EXPECT_EQ(any.BitsPerSample, classic.BitsPerSample);
    EXPECT_EQ(any.DataSize, classic.DataSize);
    EXPECT_EQ(any.DataOffset, classic.DataOffset);
    EXPECT_EQ(any.FormatOffset, classic.FormatOffset);
    EXPECT_EQ(any.Samples.Encoding, classic.Samples.Encoding);
    EXPECT_EQ(any.Samples.BytesPerSample, classic.Samples.BytesPerSample);
  }
}

TEST(WavFormatTest, RefusalsWithAllFormatsAndWithout) {
  struct Case {
    const char* Label;
    Bytes File;
    WavError WithAll;
    WavError Classic;
  };
  const Bytes valid = MakeWav(Shape(2, 24), kData);
  auto patched = [](Bytes bytes, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
  };
  // Overwrites a little-endian 32-bit field, e.g. the RIFF size at 4 or the data size at 40.
  auto patched32 = [](Bytes bytes, size_t at, uint32_t value) {
    PutU32At(bytes, at, value);
    return bytes;
  };
  auto cut = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Starts with a RIFF size of 0; riffed fills in the real size so only the chunk order is wrong.
  const Bytes wave = Text("RIFF\0\0\0\0WAVE"s);
  auto riffed = [](Bytes bytes) {
    PutU32At(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
  };
  const Bytes classic = MakeWav(Shape(1, 16), {});
  // Bytes 12 to 36 of a classic file: the "fmt " tag, its size and the 16-byte body.
  const Bytes fmt16 = Bytes(classic.begin() + 12, classic.begin() + 36);
  // Where the codes differ, the classic reading stops earlier or checks in another order: it
  // reports NotMono for the stereo file before looking at the data size, never reads the LIST
  // chunk behind the data whose size field (at 44 + 48 + 4) is set to 5 with 4 bytes present, and
  // refuses bytes behind the RIFF chunk that the reading of all formats accepts.
  const Case kCases[] = {
      {"empty", {}, ReadFailed, ReadFailed},
      {"RIFF and two bytes", Text("RIFF\x04\0"s), ReadFailed, ReadFailed},
      {"RIFX", patched(valid, 0, "RIFX"), NotWave, NotWave},
      {"RF64", patched(valid, 0, "RF64"), NotWave, NotWave},
      {"lower-case riff", patched(valid, 0, "riff"), NotWave, NotWave},
      {"another form type", patched(valid, 8, "AVI "), NotWave, NotWave},
      {"cut in the data", cut(valid, valid.size() - 1), WrongFileSize, WrongFileSize},
      {"RIFF size 0, as a pipe leaves it", patched32(valid, 4, 0), WrongFileSize, WrongFileSize},
      {"RIFF size 0xFFFFFFFF", patched32(valid, 4, 0xFFFFFFFF), WrongFileSize, WrongFileSize},
      {"data size 0xFFFFFFFF", patched32(valid, 40, 0xFFFFFFFF), WrongFileSize, NotMono},
      {"data one byte past the RIFF chunk", patched32(valid, 40, 49), WrongFileSize, NotMono},
      {"chunk after the data past the RIFF chunk",
       patched32(MakeWav(With(Shape(1, 16),
                              [](WavShape& s) { s.ChunksAfterData = Chunk("LIST", Bytes(4, 0)); }),
                         kData),
                 44 + 48 + 4, 5),
       WrongFileSize, WavOk},
      {"appended tag", Concat({MakeWav(Shape(1, 16), kData), Text("TAGxyz")}), WavOk, WrongFileSize},
      {"data before fmt", riffed(Concat({wave, Chunk("data", kData), fmt16})), NotWave, NotWave},
      {"no format chunk", riffed(Concat({wave, Chunk("JUNK", Bytes(4, 0))})), NotWave, NotWave},
      {"no data chunk", riffed(Concat({wave, fmt16, Chunk("LIST", Bytes(4, 0))})), InvalidData,
       InvalidData},
      {"format chunk of 14 bytes", MakeWav(Shape(1, 16, 1, 14), kData), UnknownFormat,
       UnknownFormat},
      {"ADPCM", MakeWav(Shape(1, 4, 2, 20), kData), UnknownFormat, UnknownFormat},
      {"A-law", MakeWav(Shape(1, 8, 6, 18), kData), UnknownFormat, UnknownFormat},
      {"mu-law", MakeWav(Shape(1, 8, 7, 18), kData), UnknownFormat, UnknownFormat},
      {"MP3", MakeWav(Shape(2, 0, 0x55, 30), kData), UnknownFormat, UnknownFormat},
      {"extensible ADPCM", MakeWav(Extensible(1, 16, 2), kData), UnknownFormat, UnknownFormat},
      {"extensible with another GUID", patched(MakeWav(Extensible(1, 16, 1), kData), 50, "x"),
       UnknownFormat, UnknownFormat},
      {"extensible in 18 bytes", MakeWav(Shape(1, 16, kFormatExtensible, 18), kData), UnknownFormat,
       UnknownFormat},
      {"0 channels", MakeWav(With(Shape(0, 16), [](WavShape& s) { s.BlockAlign = 2; }), kData),
       NotMono, NotMono},
      {"33 channels", MakeWav(Shape(33, 8), kData), UnknownFormat, NotMono},
      {"rate 0", MakeWav(With(Shape(2, 16), [](WavShape& s) { s.SampleRate = 0; }), kData),
       InvalidData, NotMono},
      {"block align not channels x bytes",
       MakeWav(With(Shape(1, 16), [](WavShape& s) { s.BlockAlign = 4; }), kData), InvalidData, WavOk},
      {"12-bit PCM", MakeWav(With(Shape(1, 12), [](WavShape& s) { s.BlockAlign = 2; }), kData),
       UnknownFormat, UnknownFormat},
      {"16-bit float", MakeWav(Shape(1, 16, 3, 18), kData), UnknownFormat, UnknownFormat},
      {"25 valid bits in 24",
       MakeWav(With(Extensible(1, 24, 1), [](WavShape& s) { s.ValidBits = 25; }), kData),
       UnknownFormat, UnknownFormat},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Code(c.File, true), c.WithAll);
    EXPECT_EQ(Code(c.File, false), c.Classic);
  }
}

// What the classic reading refuses in today's files, and with which code.
TEST(WavFormatTest, TodaysLayoutsKeepTheirClassicRefusals) {
  // JUNK in front of "fmt " is NotWave to the classic reading, as the LIST-first file in the
  // reader tests is.
  EXPECT_EQ(
      Code(MakeWav(With(Shape(1, 16), [](WavShape& s) { s.ChunksBeforeFormat = Junk(); }), kData),
           false),
      NotWave);
  EXPECT_EQ(Code(MakeWav(Extensible(2, 24, 1), kData), false), UnknownFormat);
  EXPECT_EQ(Code(MakeWav(Shape(1, 32, 3, 18), kData), false), UnknownFormat);
  EXPECT_EQ(Code(MakeWav(Shape(2, 16), kData), false), NotMono);
}

// A pad byte the writer left off the last chunk, and a lone byte at the end of the RIFF chunk.
TEST(WavFormatTest, AMissingLastPadByteAndAShortRemainderAreAccepted) {
  // 47 data bytes make the file odd in length, so the last chunk has no pad byte.
  const Bytes odd = Bytes(47, 5);
  Bytes noPad = MakeWav(Shape(1, 8), odd);
  ASSERT_EQ(noPad.size() % 2, 1u);
  EXPECT_EQ(Code(noPad, true), WavOk);
  Bytes tail = MakeWav(Shape(1, 16), kData);
  // One byte inside the RIFF chunk, too short for a chunk header; the size field is corrected so
  // that only this remainder is unusual.
  tail.push_back(0);
  PutU32At(tail, 4, static_cast<uint32_t>(tail.size() - 8));
  WavLayout w;
  EXPECT_EQ(Parse(tail, true, w), WavOk);
  EXPECT_EQ(w.DataSize, 48);
}

TEST(WavFormatTest, FindsTheSamplerChunkBeforeOrAfterTheData) {
  // A period of 22676 is SamplePeriodOf(44100); unity note 60 with fraction 0x80000000 is half a
  // semitone above it.
  const Bytes smpl = Chunk("smpl", SmplBody(22676, 60, 0x80000000u));
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "after the data" : "before the data");
    WavShape shape = Shape(2, 24);
    shape.ChunksBeforeFormat = Junk();
    (after ? shape.ChunksAfterData : shape.ChunksBeforeData) =
        Concat({Chunk("LIST", Bytes(3, 1)), smpl});
    const Bytes file = MakeWav(shape, kData);
    WavLayout w;
    ASSERT_EQ(Parse(file, true, w), WavOk);
    ASSERT_NE(w.SmplOffset, 0);
    EXPECT_EQ(w.SmplPeriod, 22676u);
    EXPECT_EQ(w.Smpl.UnityNote, 60u);
    EXPECT_EQ(w.Smpl.Fraction, 0x80000000u);
    // SmplOffset points at the sampler body, whose unity note sits 12 bytes in, after
    // manufacturer, product and period.
    EXPECT_EQ(U32At(file, static_cast<size_t>(w.SmplOffset) + 12), 60u);
    EXPECT_EQ(std::string(file.begin() + w.SmplOffset - 8, file.begin() + w.SmplOffset - 4),
              "smpl");
  }
  // A sampler chunk too short to hold the pitch is left alone.
  WavShape shape = Shape(1, 16);
  // With a 20-byte body the parse still succeeds but no sampler chunk is reported.
  shape.ChunksAfterData = Chunk("smpl", Bytes(20, 0));
  WavLayout w;
  ASSERT_EQ(Parse(MakeWav(shape, kData), true, w), WavOk);
  EXPECT_EQ(w.SmplOffset, 0);
}

TEST(WavFormatTest, SmplPitchFractionCountsUpwardFromTheUnityNote) {
  struct Case {
    const char* Label;
    double Semitones;
    uint32_t Unity;
    uint32_t Fraction;
  };
  // The unity note is the whole part and the fraction the rest times 2^32, rounded: 64.1 gives 0.1
  // × 2^32 = 429496729.6, so 429496730; 64.9 gives 3865470566.4, so 3865470566; 0.75 gives
  // 0xC0000000. At 61 - 1e-12 the fraction rounds to 2^32 and carries into the note, leaving 61
  // and 0.
  const Case kCases[] = {
      {"A 440", 69.0, 69, 0},
      {"10 cents below F is E and 90 cents", 65.0 - 0.1, 64, 3865470566u},
      {"10 cents above E", 64.0 + 0.1, 64, 429496730u},
      {"a quarter tone above middle C", 60.5, 60, 0x80000000u},
      {"lowest note", 0.0, 0, 0},
      {"just below 128", 127.75, 127, 0xC0000000u},
      {"a fraction that rounds up to the next note", 61.0 - 1e-12, 61, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Label);
    const std::optional<SmplPitch> pitch = SmplPitchOf(c.Semitones);
    ASSERT_TRUE(pitch.has_value());
    EXPECT_EQ(pitch->UnityNote, c.Unity);
    EXPECT_EQ(pitch->Fraction, c.Fraction);
    EXPECT_NEAR(SemitonesOf(*pitch), c.Semitones, 1e-9);
  }
  // 127.9999999999999 rounds up to note 128 the same way, so it is refused like 128 itself, along
  // with negatives, huge values and NaN.
  for (double outside : {-0.01, 128.0, 127.9999999999999, 1e9, std::nan("")}) {
    EXPECT_FALSE(SmplPitchOf(outside).has_value()) << outside;
  }
  // The period is 10^9 divided by the rate and rounded: 10^9 / 44100 = 22675.74 gives 22676, 10^9
  // / 48000 = 20833.33 gives 20833.
  EXPECT_EQ(SamplePeriodOf(44100), 22676u);
  EXPECT_EQ(SamplePeriodOf(48000), 20833u);
  EXPECT_EQ(SamplePeriodOf(1), 1000000000u);
}

}  // namespace

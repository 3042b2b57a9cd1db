#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/test_support.h"
#include "wav/wav_info.h"

using namespace std::string_literals;

namespace {

void PutText(Bytes& bytes, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Makes the RIFF size field match the length of the bytes.
Bytes WithRightRiffSize(Bytes bytes) {
  PutU32At(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
  return bytes;
}

const Bytes kFourSamples = Samples16({100, -100, 200, -200});

Bytes Valid() { return MakeWav(WavShape{}, kFourSamples); }

Bytes Patched(Bytes bytes, size_t offset, const std::string& text) {
  PutText(bytes, offset, text);
  return bytes;
}

Bytes PatchedU32(Bytes bytes, size_t offset, uint32_t value) {
  PutU32At(bytes, offset, value);
  return bytes;
}

WavShape WavWith(void (*change)(WavShape&)) {
  WavShape layout;
  change(layout);
  return layout;
}

// The first `count` bytes of a valid file.
Bytes Head(size_t count) {
  Bytes bytes = Valid();
  bytes.resize(count);
  return bytes;
}

// The 24 bytes of a standard format chunk, tag included.
Bytes FormatChunk() {
  Bytes bytes = Head(36);
  return Bytes(bytes.begin() + 12, bytes.end());
}

// A chunk whose size field says `size`, with no body.
Bytes BareChunk(const std::string& tag, uint32_t size) {
  Bytes bytes = Concat({Text(tag), Bytes(4, 0)});
  PutU32At(bytes, 4, size);
  return bytes;
}

class WavReaderTest : public ::testing::Test {
 protected:
  // Writes the bytes to the test file and opens it. Returns 0 when accepted, otherwise the code
  // Open returned; a refusal must leave the file unchanged and no lock behind.
  int16_t OpenCode(const Bytes& bytes) {
    WriteBytes(path_, bytes);
    return OpenCode();
  }
  int16_t OpenCode() {
    bool regular = std::filesystem::is_regular_file(path_);
    Bytes before = regular ? ReadBytes(path_) : Bytes{};
    WavInfo wav;
    const WavError code = wav.Open(path_, {});
    const bool accepted = code == WavOk;
    if (accepted) {
      EXPECT_TRUE(wav.File.IsOpen());
      wav.Close();
    } else {
      EXPECT_FALSE(wav.File.IsOpen());
    }
    if (regular) {
      EXPECT_EQ(ReadBytes(path_), before) << "the file must stay unchanged";
    }
    return code;
  }
  TempDir dir_;
  std::string path_ = dir_ / "test.wav";
};

TEST_F(WavReaderTest, RefusesEachViolationWithItsCode) {
  struct Case {
    const char* name;
    Bytes bytes;
    int16_t code;
  };
  const Case kCases[] = {
      {"empty file", {}, ReadFailed},
      {"one byte", Text("R"s), ReadFailed},
      {"three bytes", Text("RIF"s), ReadFailed},
      {"RIFF alone", Text("RIFF"s), ReadFailed},
      {"RIFF and three bytes", Text("RIFF\x04\x00\x00"s), ReadFailed},
      {"lower-case riff", Patched(Valid(), 0, "riff"), NotWave},
      {"RIFX", Patched(Valid(), 0, "RIFX"), NotWave},
      {"another form type", Patched(Valid(), 8, "AVI "), NotWave},
      // The size is checked before the form type.
      {"another form type with a wrong size", PatchedU32(Patched(Valid(), 8, "AVI "), 4, 0),
       WrongFileSize},
      {"size field one too small",
       MakeWav(WavWith([](WavShape& s) { s.RiffSizeDelta = -1; }), kFourSamples), WrongFileSize},
      {"size field one too large",
       MakeWav(WavWith([](WavShape& s) { s.RiffSizeDelta = 1; }), kFourSamples), WrongFileSize},
      {"byte appended", Concat({Valid(), Bytes{0}}), WrongFileSize},
      {"size field that wraps to 0", PatchedU32(Valid(), 4, 0xFFFFFFF8u), WrongFileSize},
      {"file ends inside WAVEfmt", WithRightRiffSize(Text("RIFF\0\0\0\0WAVEf"s)), NotWave},
      {"list chunk ahead of the format chunk",
       WithRightRiffSize(Concat({Text("RIFF\0\0\0\0WAVE"s), Chunk("LIST", Text("info"s)),
                                 FormatChunk(), Chunk("data", kFourSamples)})),
       NotWave},
      {"data chunk ahead of the format chunk",
       WithRightRiffSize(
           Concat({Text("RIFF\0\0\0\0WAVE"s), Chunk("data", kFourSamples), FormatChunk()})),
       NotWave},
      {"format chunk of 18 bytes",
       MakeWav(WavWith([](WavShape& s) { s.FormatSize = 18; }), kFourSamples), UnknownFormat},
      {"file ends inside the format chunk",
       WithRightRiffSize(Text("RIFF\0\0\0\0WAVEfmt \x10\0\0\0"s)), UnknownFormat},
      {"floating-point samples", MakeWav(WavWith([](WavShape& s) { s.FormatTag = 3; }), kFourSamples),
       UnknownFormat},
      {"stereo 16 bits", MakeWav(WavWith([](WavShape& s) { s.Channels = 2; }), kFourSamples), NotMono},
      {"stereo 24 bits",
       MakeWav(WavWith([](WavShape& s) {
                 s.Channels = 2;
                 s.Bits = 24;
               }),
               kFourSamples),
       NotMono},
      {"mono 24 bits", MakeWav(WavWith([](WavShape& s) { s.Bits = 24; }), kFourSamples), UnknownFormat},
      {"mono 0 bits",
       MakeWav(WavWith([](WavShape& s) {
                 s.Bits = 0;
                 s.BlockAlign = 1;
               }),
               kFourSamples),
       UnknownFormat},
      // The rate is checked before the sample width.
      {"rate 0 with 24 bits",
       MakeWav(WavWith([](WavShape& s) {
                 s.SampleRate = 0;
                 s.Bits = 24;
               }),
               kFourSamples),
       InvalidData},
      {"negative rate",
       MakeWav(WavWith([](WavShape& s) {
                 s.SampleRate = INT32_MIN;
                 s.ByteRate = 0;
               }),
               kFourSamples),
       InvalidData},
      {"block align 0", MakeWav(WavWith([](WavShape& s) { s.BlockAlign = 0; }), kFourSamples),
       InvalidData},
      {"no chunk behind the format chunk", WithRightRiffSize(Head(36)), InvalidData},
      {"no data chunk", WithRightRiffSize(Concat({Head(36), Chunk("LIST", Text("abc"s))})),
       InvalidData},
      {"upper-case DATA is no data chunk", Patched(Valid(), 36, "DATA"), InvalidData},
      {"file ends inside a chunk tag", WithRightRiffSize(Concat({Head(36), Text("da"s)})),
       InvalidData},
      {"negative data size", PatchedU32(Valid(), 40, 0x80000000u), InvalidData},
      {"chunk size that moves backwards",
       MakeWav(WavWith([](WavShape& s) { s.ChunksBeforeData = BareChunk("junk", 0xFFFFFFF0u); }),
               kFourSamples),
       InvalidData},
      {"chunk size that leaves the 32-bit range",
       MakeWav(WavWith([](WavShape& s) { s.ChunksBeforeData = BareChunk("junk", 0x7FFFFFFFu); }),
               kFourSamples),
       InvalidData},
      {"chunk larger than the file",
       MakeWav(WavWith([](WavShape& s) { s.ChunksBeforeData = BareChunk("junk", 1000); }),
               kFourSamples),
       InvalidData},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenCode(c.bytes), c.code);
    // The refused file is not left locked.
    ByteFile after;
    EXPECT_TRUE(after.Open(path_));
  }
}

TEST_F(WavReaderTest, AcceptsWhatTheReaderDoesNotExamine) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"any character at byte 15", Patched(Valid(), 15, "X")},
      {"8 bits", MakeWav(WavWith([](WavShape& s) { s.Bits = 8; }), Samples8({1, 2, 3}))},
      {"byte rate and block align that do not fit the width", MakeWav(WavWith([](WavShape& s) {
                                                                        s.ByteRate = 7;
                                                                        s.BlockAlign = 4;
                                                                      }),
                                                                      kFourSamples)},
      {"data size larger than the file",
       MakeWav(WavWith([](WavShape& s) { s.DataSizeField = 1000; }), kFourSamples)},
      {"empty data chunk", MakeWav(WavShape{}, {})},
      {"chunks behind the data chunk",
       MakeWav(WavWith([](WavShape& s) { s.ChunksAfterData = Chunk("LIST", Text("abc"s)); }),
               kFourSamples)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenCode(c.bytes), 0);
  }
}

TEST_F(WavReaderTest, ReadsTheHeaderFieldsAndStopsBehindTheDataSize) {
  WavShape layout;
  layout.SampleRate = 44100;
  layout.ByteRate = 12345;
  layout.DataSizeField = 6;
  WriteBytes(path_, MakeWav(layout, kFourSamples));
  WavInfo wav;
  ASSERT_TRUE(wav.Open(path_, {}) == WavOk);
  EXPECT_EQ(wav.FileName, path_);
  EXPECT_EQ(wav.RiffSize, 44);
  EXPECT_EQ(wav.FormatSize, 16);
  EXPECT_EQ(wav.FormatTag, 1);
  EXPECT_EQ(wav.Channels, 1);
  EXPECT_EQ(wav.SampleRate, 44100);
  EXPECT_EQ(wav.ByteRate, 12345);
  EXPECT_EQ(wav.BlockAlign, 2);
  EXPECT_EQ(wav.BitsPerSample, 16);
  EXPECT_EQ(wav.DataSize, 6);
  EXPECT_EQ(wav.DataOffset, 44);
  EXPECT_EQ(wav.File.Position(), 44);
  EXPECT_EQ(wav.SampleCount(), 3);
  wav.Close();
  EXPECT_FALSE(wav.File.IsOpen());
}

TEST_F(WavReaderTest, SkipsChunksAndTheirPadBytes) {
  WavShape layout;
  layout.ChunksBeforeData = Concat({Chunk("LIST", Text("odd"s)), Chunk("fact", Text("four"s))});
  WriteBytes(path_, MakeWav(layout, kFourSamples));
  WavInfo wav;
  ASSERT_TRUE(wav.Open(path_, {}) == WavOk);
  // 36 + (8 + 3 + 1 pad) + (8 + 4) + 8
  EXPECT_EQ(wav.DataOffset, 68);
  EXPECT_EQ(wav.DataSize, 8);
  EXPECT_EQ(wav.File.Position(), 68);
}

// Found by fuzzing: such a file was accepted with its data behind the end of the file, and shift
// mode then rewrote its header.
TEST_F(WavReaderTest, AFileEndingInsideAChunkSizeFieldIsInvalid) {
  for (const Bytes& cut : {Text("data\x04\x01"s), Text("data"), Text("LIST\x02"s)}) {
    EXPECT_EQ(OpenCode(WithRightRiffSize(Concat({Head(36), cut}))), InvalidData);
  }
  // The size field complete and no sample behind it: accepted, the data at the end of the file.
  WriteBytes(path_, WithRightRiffSize(Concat({Head(36), BareChunk("data", 0x104)})));
  WavInfo wav;
  ASSERT_TRUE(wav.Open(path_, {}) == WavOk);
  EXPECT_EQ(wav.DataSize, 0x104);
  EXPECT_EQ(wav.DataOffset, 44);
  wav.Close();
}

TEST_F(WavReaderTest, DataBeyondThe32BitRangeIsInvalid) {
  // A sparse file of just over 2 GiB whose data chunk's tag lies below 2^31, its samples above.
  const uint32_t junkSize = 0x7FFFFFD0u;
  Bytes head = Concat({Head(36), BareChunk("junk", junkSize)});
  const int64_t dataTag = 44 + int64_t{junkSize};
  const int64_t length = dataTag + 12;
  PutU32At(head, 4, static_cast<uint32_t>(length - 8));
  WriteBytes(path_, head);
  Bytes tail = Concat({BareChunk("data", 4), Bytes(4, 0)});
  int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), dataTag), static_cast<ssize_t>(tail.size()));
  close(fd);
  WavInfo wav;
  EXPECT_EQ(wav.Open(path_, {}), InvalidData);
}

TEST_F(WavReaderTest, UnusableFilesAreNotFound) {
  WriteBytes(dir_ / "readonly.wav", Valid());
  ASSERT_EQ(chmod((dir_ / "readonly.wav").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((dir_ / "dir.wav").c_str(), 0755), 0);
  for (const char* name : {"missing.wav", "readonly.wav", "dir.wav"}) {
    SCOPED_TRACE(name);
    path_ = dir_ / name;
    EXPECT_FALSE(FileExists(path_));
    EXPECT_EQ(OpenCode(), FileNotFound);
  }
}

TEST_F(WavReaderTest, AFileLockedByAnotherProgramIsNotFound) {
  WriteBytes(path_, Valid());
  int other = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenCode(), FileNotFound);
  close(other);
  EXPECT_EQ(OpenCode(), 0);
}

TEST_F(WavReaderTest, AnOpenFileIsLockedAndStillMeasurable) {
  WriteBytes(path_, Valid());
  WavInfo first;
  ASSERT_TRUE(first.Open(path_, {}) == WavOk);
  EXPECT_TRUE(FileExists(path_));
  EXPECT_EQ(FileSizeOf(path_), 52);
  // A second reader of the same file in this process cannot take the lock.
  EXPECT_EQ(OpenCode(), CannotOpen);
  first.Close();
  EXPECT_EQ(OpenCode(), 0);
}

TEST_F(WavReaderTest, NoDescriptorLeftCannotOpenAnExistingFile) {
  WriteBytes(path_, Valid());
  // The lowest free descriptor becomes the limit, so that the next open finds none.
  const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  WavInfo wav;
  const WavError code = wav.Open(path_, {});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(code, CannotOpen) << "the file exists; the process has no descriptor for it";
}

// Another reference to an open file description outlives close(): a program that looks at this
// process's descriptors (lsof, a monitor reading /proc/PID/fd) holds it for a moment, and with it
// any flock taken through it. The hook stands for such a program by duplicating every descriptor
// the file services open. A check that takes a lock of its own and closes it again would then
// still hold the file when the real open follows, and refuse a healthy file.
std::vector<int> heldByOthers;

void HoldEveryDescriptor(int fd) { heldByOthers.push_back(dup(fd)); }

void ReleaseHeldDescriptors() {
  for (int fd : heldByOthers) close(fd);
  heldByOthers.clear();
}

TEST_F(WavReaderTest, ACheckHeldOpenElsewhereCannotRefuseTheFile) {
  WriteBytes(path_, Valid());
  SetOpenHookForTest(HoldEveryDescriptor);
  const int16_t code = OpenCode();
  SetOpenHookForTest(nullptr);
  ReleaseHeldDescriptors();
  EXPECT_EQ(code, 0);
}

// A name replaced while the file is opened (an editor's save by rename) must not make the checks
// and the write meet different files: everything refers to the file that was opened and locked.
std::string swapA;
std::string swapB;

void SwapNamesOnEveryOpen(int) {
  ASSERT_EQ(renameat2(AT_FDCWD, swapA.c_str(), AT_FDCWD, swapB.c_str(), RENAME_EXCHANGE), 0);
}

TEST_F(WavReaderTest, ANameReplacedDuringOpenLeavesEverythingOnTheOpenedFile) {
  const Bytes opened = Valid();
  WavShape longer;
  longer.SampleRate = 11025;
  const Bytes other = MakeWav(longer, Samples16({1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_NE(opened.size(), other.size());
  const std::string otherPath = dir_ / "other.wav";
  WriteBytes(path_, opened);
  WriteBytes(otherPath, other);
  // The opened file keeps a second name, whatever the test's names point to later.
  const std::string openedLink = dir_ / "opened.link";
  ASSERT_EQ(link(path_.c_str(), openedLink.c_str()), 0);

  swapA = path_;
  swapB = otherPath;
  SetOpenHookForTest(SwapNamesOnEveryOpen);
  WavInfo wav;
  const WavError code = wav.Open(path_, {});
  SetOpenHookForTest(nullptr);
  ASSERT_EQ(code, WavOk) << "refused with " << code;
  EXPECT_EQ(wav.SampleRate, 22050);
  EXPECT_EQ(wav.DataSize, 8);
  ASSERT_TRUE(wav.WriteSampleRate(44100));
  wav.Close();

  Bytes expected = opened;
  PutU32At(expected, 24, 44100);
  PutU32At(expected, 28, 88200);
  EXPECT_EQ(ReadBytes(openedLink), expected);
  const std::string otherNow = ReadBytes(path_) == other ? path_ : otherPath;
  EXPECT_EQ(ReadBytes(otherNow), other) << "the file under the other name is untouched";
}

TEST_F(WavReaderTest, ALongPathIsNeverCut) {
  std::string name(100, 'n');
  std::string longPath = dir_ / (name + ".wav");
  // A file at the path's first 79 characters must not be taken for it.
  std::string cut = longPath.substr(0, 79);
  WriteBytes(cut, Valid());
  path_ = longPath;
  EXPECT_EQ(OpenCode(), FileNotFound);
  EXPECT_EQ(ReadBytes(cut), Valid());

  WriteBytes(longPath, Valid());
  WavInfo wav;
  ASSERT_TRUE(wav.Open(longPath, {}) == WavOk);
  EXPECT_EQ(wav.FileName, longPath);
}

TEST_F(WavReaderTest, AFileOf4GiBOrMoreHasTheWrongSize) {
  Bytes bytes = Valid();
  WriteBytes(path_, bytes);
  // The low 32 bits of the length equal the size field plus 8.
  ASSERT_EQ(truncate(path_.c_str(), (int64_t{1} << 32) + static_cast<int64_t>(bytes.size())), 0);
  EXPECT_EQ(FileSizeOf(path_), 52);
  WavInfo wav;
  EXPECT_EQ(wav.Open(path_, {}), WrongFileSize);
}

TEST(FileSizeOfTest, LengthAsA32BitNumber) {
  TempDir dir;
  EXPECT_EQ(FileSizeOf(dir / "missing"), -1);
  WriteBytes(dir / "three", Bytes{1, 2, 3});
  EXPECT_EQ(FileSizeOf(dir / "three"), 3);
  ASSERT_EQ(truncate((dir / "three").c_str(), int64_t{3} << 30), 0);
  EXPECT_EQ(FileSizeOf(dir / "three"), static_cast<int32_t>(0xC0000000u));
}

TEST(WavErrorMessageTest, MessagesInCodePage437) {
  struct Case {
    int16_t code;
    std::string message;
  };
  const Case kCases[] = {
      {FileNotFound, "Datei nicht gefunden"},
      {CannotOpen,
       "Kann Datei nicht \x94"
       "ffnen"},
      {ReadFailed, "Zugriff verweigert"},
      {NotWave, "Keine WAV-Datei"},
      {WrongFileSize,
       "Falsche Dateigr\x94\xe1"
       "e"},
      {UnknownFormat, "Unbekanntes Dateiformat"},
      {NotMono, "Kein Mono-Sample"},
      {InvalidData, "Ung\x81ltige Daten"},
      {0, ""},
      {3, ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(WavErrorMessage(c.code), c.message) << c.code;
}


}  // namespace

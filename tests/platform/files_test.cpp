/*
 * Exercises the file layer in a temporary directory. ByteFile reads, writes, seeks and measures
 * with 64-bit positions, and from Open until Close or destruction it holds a flock lock that
 * another open file description cannot take. Missing, read-only, directory and FIFO paths are
 * refused alike by Open, CanOpenReadWrite and LengthOfFile, while a file locked elsewhere is
 * refused by the first two only. The text helpers, WildcardMatch, FindMatchingEntries and
 * ExecutableDir are checked on their own.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace {

class ByteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(path_, Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  }
  TempDir dir_;
  // Declared after dir_ so that the directory already exists when this member is initialised from
  // it.
  std::string path_ = dir_ / "file.bin";
};

TEST_F(ByteFileTest, ReadsWritesAndMovesWithinTheFile) {
  ByteFile file;
  ASSERT_TRUE(file.Open(path_));
  EXPECT_EQ(file.Position(), 0);
  EXPECT_EQ(file.Length(), 10);

  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Position(), 4);
  ASSERT_TRUE(file.Seek(7));
  // Read returns the bytes it actually got: from offset 7 only three of the ten remain, and at the
  // end it returns 0.
  EXPECT_EQ(file.Read(buffer, 8), 3) << "fewer bytes at the end of the file";
  EXPECT_EQ(file.Read(buffer, 8), 0);

  // A positioned write leaves the read position where it was.
  ASSERT_TRUE(file.Seek(2));
  EXPECT_TRUE(file.WriteAt(5, "AB", 2));
  EXPECT_EQ(file.Position(), 2);
  EXPECT_TRUE(file.Write("xy", 2));
  EXPECT_EQ(file.Position(), 4);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // "xy" replaced offsets 2 and 3 through the read position, "AB" replaced 5 and 6 through
  // WriteAt, and the length stayed ten.
  EXPECT_EQ(ReadBytes(path_), (Bytes{'0', '1', 'x', 'y', '4', 'A', 'B', '7', '8', '9'}));
}

TEST_F(ByteFileTest, OperationsOnAClosedFileFail) {
  ByteFile file;
  char buffer[4];
  EXPECT_EQ(file.Read(buffer, 4), 0);
  EXPECT_FALSE(file.Write("a", 1));
  EXPECT_FALSE(file.WriteAt(0, "a", 1));
  EXPECT_FALSE(file.Seek(0));
  EXPECT_EQ(file.Length(), -1);
}

TEST_F(ByteFileTest, PositionsAndLengthsBeyond4GiB) {
  // 5 GiB plus 3 bytes, beyond any 32-bit offset, so a position or length cut to 32 bits would
  // show here.
  const int64_t big = (int64_t{5} << 30) + 3;
  ASSERT_EQ(truncate(path_.c_str(), big), 0);  // sparse
  EXPECT_EQ(LengthOfFile(path_), big);
  ByteFile file;
  ASSERT_TRUE(file.Open(path_));
  EXPECT_EQ(file.Length(), big);
  ASSERT_TRUE(file.Seek(big - 1));
  EXPECT_EQ(file.Position(), big - 1);
  EXPECT_TRUE(file.WriteAt(big - 1, "z", 1));
  char last = 0;
  // The read starts at big - 1 and finds 'z', so WriteAt wrote there without moving the position
  // that Seek set.
  EXPECT_EQ(file.Read(&last, 1), 1);
  EXPECT_EQ(last, 'z');
}

// What refuses a file for reading and writing refuses it for every service alike.
TEST(FileRefusalTest, MissingDirectoryReadOnlyAndSpecialFilesAreRefused) {
  TempDir dir;
  WriteBytes(dir / "readonly", Bytes{1, 2, 3});
  ASSERT_EQ(chmod((dir / "readonly").c_str(), 0444), 0);
  // Group and others may write, the owner may not: still read-only.
  WriteBytes(dir / "ownerreadonly", Bytes{1, 2, 3});
  ASSERT_EQ(chmod((dir / "ownerreadonly").c_str(), 0466), 0);
  ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  for (const char* name : {"missing", "readonly", "ownerreadonly", "subdir", "fifo"}) {
    SCOPED_TRACE(name);
    ByteFile file;
    EXPECT_FALSE(file.Open(dir / name));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(CanOpenReadWrite(dir / name));
    EXPECT_EQ(LengthOfFile(dir / name), -1);
  }
  // A link to a writable file is that file.
  WriteBytes(dir / "target", Bytes{1, 2, 3});
  // The target is relative, so it is found in the link's own directory; the length 3 is the
  // target's.
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  EXPECT_TRUE(CanOpenReadWrite(dir / "link"));
  EXPECT_EQ(LengthOfFile(dir / "link"), 3);
}

TEST_F(ByteFileTest, AFileLockedElsewhereIsRefusedUntilTheLockGoes) {
  // flock locks belong to an open file description: this one stands for another program.
  int other = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  ByteFile file;
  EXPECT_FALSE(file.Open(path_));
  EXPECT_FALSE(CanOpenReadWrite(path_));
  EXPECT_EQ(LengthOfFile(path_), 10) << "the length needs no lock";
  // Closing the other descriptor drops its lock, so the same ByteFile that failed can now open the
  // file.
  close(other);
  EXPECT_TRUE(CanOpenReadWrite(path_));
  EXPECT_TRUE(file.Open(path_));
}

TEST_F(ByteFileTest, AnOpenFileHoldsItsLockUntilClose) {
  ByteFile first;
  ASSERT_TRUE(first.Open(path_));
  int other = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "another program cannot lock it";

  // Within this process the file still counts as openable and its length can be read, but a
  // second handle cannot rewrite it at the same time.
  EXPECT_TRUE(CanOpenReadWrite(path_));
  EXPECT_EQ(LengthOfFile(path_), 10);
  ByteFile second;
  EXPECT_FALSE(second.Open(path_));
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the test open must not have released it";

  first.Close();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // Now that the other descriptor holds the lock, the check refuses the file, as in the previous
  // test.
  EXPECT_FALSE(CanOpenReadWrite(path_)) << "after Close, the lock is no longer ours";
  close(other);
  {
    ByteFile scoped;
    ASSERT_TRUE(scoped.Open(path_));
  }
  // second, refused earlier, opens once scoped is destroyed, so a ByteFile can be reused after a
  // failed Open.
  EXPECT_TRUE(second.Open(path_)) << "the destructor releases the lock";
}

TEST(TextFileTest, CreateAppendAndReadWhole) {
  TempDir dir;
  std::string path = dir / "log.txt";
  std::string contents = "stale";
  // A failed read still clears the output: "stale" becomes empty.
  EXPECT_FALSE(ReadWholeFile(path, contents));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(AppendToFile(path, "x")) << "appending needs an existing file";

  ASSERT_TRUE(CreateEmptyFile(path));
  ASSERT_TRUE(AppendToFile(path, "one\r\n"));
  // The length is given so the embedded NUL stays; the read below must keep it and the CR LF bytes
  // as written.
  ASSERT_TRUE(AppendToFile(path, std::string("t\0o\r\n", 5)));
  ASSERT_TRUE(ReadWholeFile(path, contents));
  EXPECT_EQ(contents, std::string("one\r\nt\0o\r\n", 10));

  ASSERT_TRUE(CreateEmptyFile(path)) << "creating an existing file empties it";
  ASSERT_TRUE(ReadWholeFile(path, contents));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(CreateEmptyFile(dir / "no/such/dir/file"));
  EXPECT_FALSE(ReadWholeFile(dir.Path(), contents));
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Matching ignores case in both directions and covers the whole name. A dot has no special role:
  // "*" takes ".hidden" and "*.wav" takes ".wav", but "*.*" needs a literal dot, so "noext" fails.
  // Brackets are plain characters, not a set.
  const Case kCases[] = {
      {"*.wav", "A.WAV", true},   {"*.WAV", "piano.wav", true},
      {"*.wav", "a.b.wav", true}, {"*.wav", "a.wave", false},
      {"*.wav", ".wav", true},    {"*", "", true},
      {"*", ".hidden", true},     {"", "", true},
      {"", "a", false},           {"?", "", false},
      {"?", "a", true},           {"?", "ab", false},
      {"a?c", "ABC", true},       {"a?c", "ac", false},
      {"*.*", "noext", false},    {"*.*", "x.", true},
      {"a*b*c", "abbbc", true},   {"a*b*c", "acb", false},
      {"**", "x", true},          {"*x", "xxxxy", false},
      {"*ab", "aab", true},       {"t?st.w*", "TEST.WAV", true},
      {"[ab]", "a", false},       {"[ab]", "[AB]", true},
      {"name", "name2", false},   {"name2", "name", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(WildcardMatchTest, ManyStarsDoNotBacktrackWithoutEnd) {
  // Exponential backtracking would try every way of spreading 300 "a"s over 25 stars.
  std::string pattern;
  for (int i = 0; i < 25; ++i) pattern += "*a";
  std::string name(300, 'a');
  // No 'b' is in the name, so every placement of the stars fails; the test only finishes in time
  // if matching does not retry each split.
  EXPECT_FALSE(WildcardMatch(pattern + "b", name));
  EXPECT_TRUE(WildcardMatch(pattern, name));
}

TEST(FindMatchingEntriesTest, EveryMatchingEntryInCaseInsensitiveOrder) {
  TempDir dir;
  // "c.wavx" and "notes.txt" must be left out, while the directory sub.wav and the dangling link
  // link.wav below are listed like files.
  for (const char* name : {"b.wav", "a.wav", "A.WAV", ".hidden.wav", "c.wavx", "_x.wav", "Zeta.Wav",
                           "a very long name beyond eight.wav", "notes.txt"}) {
    WriteBytes(dir / name, Bytes{});
  }
  ASSERT_EQ(mkdir((dir / "sub.wav").c_str(), 0755), 0);
  ASSERT_EQ(symlink("missing", (dir / "link.wav").c_str()), 0);

  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(FindMatchingEntries(dir.Path() + "/", "*.WAV", names));
  // Names compare as lowercase: '_' sorts before 'a', and "a very" before "a.wav" because a space
  // is below a dot. Names equal but for case fall back to byte order, so "A.WAV" precedes "a.wav".
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.wav", "_x.wav",
                                             "a very long name beyond eight.wav", "A.WAV", "a.wav",
                                             "b.wav", "link.wav", "sub.wav", "Zeta.Wav"}));

  ASSERT_TRUE(FindMatchingEntries(dir.Path() + "/", "*", names));
  // Nine files, the directory and the link.
  EXPECT_EQ(names.size(), 11u) << "everything but . and ..";
  ASSERT_TRUE(FindMatchingEntries(dir.Path() + "/", "?.wav", names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.WAV", "a.wav", "b.wav"}));
  ASSERT_TRUE(FindMatchingEntries(dir.Path() + "/", "none*", names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(FindMatchingEntries(dir / "nodir/", "*", names));
}

TEST(FindMatchingEntriesTest, EmptyDirectoryMeansTheCurrentOne) {
  TempDir dir;
  WriteBytes(dir / "here.wav", Bytes{});
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  std::vector<std::string> names;
  // The working directory is restored before any check, since a failed ASSERT would return early
  // and leave it changed for later tests.
  bool found = FindMatchingEntries("", "*", names);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(names, std::vector<std::string>{"here.wav"});
}

TEST(ExecutableDirTest, IsTheDirectoryOfTheRunningProgram) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  char self[4096];
  // ExecutableDir must be a prefix of the program's path with no further slash after it, that is,
  // exactly the directory holding the program.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(length, 0);
  std::string path(self, static_cast<size_t>(length));
  EXPECT_EQ(path.substr(0, dir.size()), dir);
  EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
}

}  // namespace

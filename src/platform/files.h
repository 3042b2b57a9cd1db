// File services: WAV files opened for reading and writing with an exclusive lock, plain text files
// for RTE.TXT and the log, and the directory search behind the file pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which file a name leads to: two names of one file (links) have one identity.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// Why ByteFile::OpenChecked did not open a file.
enum class OpenOutcome : uint8_t {
  Opened,
  // Missing, a directory or other file that is not a regular one, without its owner's write
  // permission (from the mode bits, so also when running as root), or locked by another program.
  Unusable,
  // Usable by those rules, yet not opened: this process holds it locked through another ByteFile,
  // or the system gave no descriptor for it (no descriptors or memory left, an I/O error).
  NotOpened,
};

// A file opened for reading and writing. Holds an exclusive flock from Open until Close, so two
// runs never rewrite one header at once.
class ByteFile {
 public:
  ByteFile() = default;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ~ByteFile();

  // Fails for a missing file, a directory, a file whose owner has no write permission (from the
  // mode bits, so also when running as root) and a file another process holds locked.
  bool Open(const std::string& path) { return OpenChecked(path) == OpenOutcome::Opened; }
  // Open with the reason of a failure, decided by this one open: the file that is checked is the
  // file that stays open and locked, whatever happens to its name meanwhile.
  OpenOutcome OpenChecked(const std::string& path);
  // Opens a regular file for reading only, under a shared flock (another reader may hold one too,
  // a writer's exclusive lock refuses it). Writes on it fail.
  bool OpenForReading(const std::string& path);
  // Opens a regular file for reading only, without any lock and without entering it in the table
  // of this process's own locks: a read that changes nothing for another open of the same file
  // (an analysis ahead of the report). False for a missing file, a directory or a device.
  bool OpenUnlocked(const std::string& path);
  // Bytes delivered; fewer at the end of the file, 0 after a failure.
  int32_t Read(void* buffer, int32_t count);
  // pread from an absolute position, the file's own position left where it was: bytes
  // delivered, fewer at the end of the file, 0 after a failure.
  int32_t ReadAt(int64_t position, void* buffer, int32_t count);
  bool Write(const void* bytes, int32_t count);
  // pwrite at an absolute position, all or nothing from the caller's view: false unless every
  // byte was written.
  bool WriteAt(int64_t position, const void* bytes, int32_t count);
  bool Seek(int64_t position);
  int64_t Position() const;
  // Length in bytes, or -1.
  int64_t Length() const;
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Replaces the file that `path` names (the file open here; a symbolic link is followed to it)
  // by a copy of its bytes with `count` bytes of `patch` written over position `patchAt` and the
  // `insertCount` bytes of `insert` put in before position `insertAt` (patchAt + count <= insertAt
  // <= the length). The copy is written to a new file in the same directory, given the original's
  // owner and group (where permitted), mode and access and modification times, locked, flushed to
  // the disk, and renamed over the original; the directory is flushed after it. The original is
  // never written: a kill at any moment leaves either it or the whole copy under its name (and
  // perhaps a hidden ".NAME.XXXXXX" beside it). Other names (hard links) of the original keep the
  // old file. On success this ByteFile holds the new file, locked; false leaves everything as it
  // was.
  bool ReplaceInserting(const std::string& path, int64_t patchAt, const void* patch,
                        int32_t count, int64_t insertAt, const void* insert, int32_t insertCount);
  // The open file's identity; meaningful only while it is open.
  FileIdentity Identity() const { return {device_, inode_}; }

 private:
  int fd_ = -1;
  // Entered in the table of this process's own locks (Open, OpenForReading).
  bool locked_ = false;
  // Identity of the open file, for the table of this process's own locks.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// For tests: `hook` runs after each step of ReplaceInserting with the step's number: 1 the new
// file created, 2 the bytes before the insertion copied, 3 all bytes written, 4 owner, mode and
// times given, 5 flushed, 6 renamed, 7 the directory flushed. nullptr removes it.
void SetReplaceHookForTest(void (*hook)(int step));

// For tests: `hook` runs with each descriptor that a file service has opened for reading and
// writing and found usable, before any lock is taken; nullptr removes it.
void SetOpenHookForTest(void (*hook)(int fd));

// True when the file can be opened for reading and writing (same rules as ByteFile::Open); the
// file is closed again at once. Takes no lock that outlives the call. A file this process holds
// open through a ByteFile counts as openable: only another program's lock refuses it.
bool CanOpenReadWrite(const std::string& path);
// True for an existing regular file that cannot be opened for writing because of its permission
// bits or a read-only file system (not because another program holds it).
bool IsWriteProtected(const std::string& path);
// Length of the named file through a handle of its own (without ByteFile's lock), or -1 when it
// cannot be opened for reading and writing.
int64_t LengthOfFile(const std::string& path);

// Reads a whole text file (RTE.TXT); false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents);
// Creates an empty file; false on failure.
bool CreateEmptyFile(const std::string& path);
// Appends bytes at the end of an existing file; false on any failure.
bool AppendToFile(const std::string& path, const std::string& bytes);

// Directory search: every entry of the directory whose whole name matches the wildcard pattern
// ("*" any run of characters, "?" exactly one, case-insensitive), "." and ".." excluded, in
// case-insensitive alphabetical order (ties by byte order). dir is "" for the current directory
// or ends with "/". False when the directory cannot be read.
bool FindMatchingEntries(const std::string& dir, const std::string& namePattern,
                         std::vector<std::string>& names);
// The wildcard matcher behind it, on raw bytes (ASCII letters compared case-insensitively).
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Writes all bytes to standard output (write(2), no buffering); false when not all were written.
bool WriteStandardOutput(const std::string& bytes);

// Directory of the running executable, ending with "/"; empty when it cannot be found.
std::string ExecutableDir();

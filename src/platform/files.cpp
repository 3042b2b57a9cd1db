#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The files this process holds locked through a ByteFile. A second open of the same file in this
// process cannot take the lock again (flock locks belong to the open file description), so the
// read-and-write test must know which locks are its own. A fixed table: the error report reads it
// after a crash signal, when nothing may be allocated.
struct OwnLock {
  uint64_t Device;
  uint64_t Inode;
  bool Used;
};
constexpr int kMaxOwnLocks = 16;
OwnLock ownLocks[kMaxOwnLocks] = {};

void RememberOwnLock(uint64_t device, uint64_t inode) {
  for (OwnLock& lock : ownLocks) {
    if (!lock.Used) {
      lock = {device, inode, true};
      return;
    }
  }
}

void ForgetOwnLock(uint64_t device, uint64_t inode) {
  for (OwnLock& lock : ownLocks) {
    if (lock.Used && lock.Device == device && lock.Inode == inode) {
      lock.Used = false;
      return;
    }
  }
}

bool IsOwnLock(uint64_t device, uint64_t inode) {
  for (const OwnLock& lock : ownLocks) {
    if (lock.Used && lock.Device == device && lock.Inode == inode) return true;
  }
  return false;
}

void (*openHook)(int fd) = nullptr;
void (*replaceHook)(int step) = nullptr;

void ReplaceStepDone(int step) {
  if (replaceHook != nullptr) replaceHook(step);
}

// An open that failed because of the file or its name, not because the system was short of
// something: the file is not there to be used.
bool NamesNoUsableFile(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

// Opens `path` for reading and writing when it is a regular file whose owner may write it (from
// the mode bits, so that a read-only file stays refused when running as root). Takes no lock.
// O_NONBLOCK keeps the open of a FIFO or device from waiting; it means nothing for regular files.
// On failure, `outcome` tells an unusable file from a descriptor the system would not give.
int OpenReadWrite(const std::string& path, struct stat& info, OpenOutcome& outcome) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    outcome = NamesNoUsableFile(errno) ? OpenOutcome::Unusable : OpenOutcome::NotOpened;
    return -1;
  }
  if (fstat(fd, &info) != 0) {
    outcome = OpenOutcome::NotOpened;
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) == 0) {
    outcome = OpenOutcome::Unusable;
    close(fd);
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (openHook != nullptr) openHook(fd);
  outcome = OpenOutcome::Opened;
  return fd;
}

int OpenReadWrite(const std::string& path, struct stat& info) {
  OpenOutcome ignored;
  return OpenReadWrite(path, info, ignored);
}

// An exclusive lock without waiting. Only another holder refuses the file; a file system that
// cannot lock at all does not make every file unusable.
bool LockedByOther(int fd) { return flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

// Writes every byte at the descriptor's position; false on any failure.
bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Copies `count` bytes from `from` at `position` to the end of `to`; false on a read or write
// failure or a file shorter than that.
bool CopyBytes(int from, int64_t position, int64_t count, int to) {
  std::vector<char> buffer(1 << 16);
  while (count > 0) {
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(count, buffer.size()));
    const ssize_t got = pread(from, buffer.data(), wanted, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
    position += got;
    count -= got;
  }
  return true;
}

unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Case-insensitive order of names, ties by byte order, so that the search order is repeatable.
bool NameBefore(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char ca = LowerAscii(static_cast<unsigned char>(a[i]));
    unsigned char cb = LowerAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

ByteFile::~ByteFile() { Close(); }

OpenOutcome ByteFile::OpenChecked(const std::string& path) {
  Close();
  struct stat info;
  OpenOutcome outcome;
  int fd = OpenReadWrite(path, info, outcome);
  if (fd < 0) return outcome;
  if (LockedByOther(fd)) {
    close(fd);
    // This process's own lock through another ByteFile: the file is usable, but not twice at once.
    return IsOwnLock(info.st_dev, info.st_ino) ? OpenOutcome::NotOpened : OpenOutcome::Unusable;
  }
  fd_ = fd;
  locked_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  RememberOwnLock(device_, inode_);
  return OpenOutcome::Opened;
}

bool ByteFile::OpenForReading(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  locked_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  RememberOwnLock(device_, inode_);
  return true;
}

bool ByteFile::OpenUnlocked(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  fd_ = fd;
  locked_ = false;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return true;
}

int32_t ByteFile::Read(void* buffer, int32_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  char* bytes = static_cast<char*>(buffer);
  int32_t delivered = 0;
  while (delivered < count) {
    ssize_t got = read(fd_, bytes + delivered, static_cast<size_t>(count - delivered));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<int32_t>(got);
  }
  return delivered;
}

int32_t ByteFile::ReadAt(int64_t position, void* buffer, int32_t count) {
  if (fd_ < 0 || count <= 0 || position < 0) return 0;
  char* bytes = static_cast<char*>(buffer);
  int32_t delivered = 0;
  while (delivered < count) {
    ssize_t got = pread(fd_, bytes + delivered, static_cast<size_t>(count - delivered),
                        static_cast<off_t>(position + delivered));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    delivered += static_cast<int32_t>(got);
  }
  return delivered;
}

bool ByteFile::Write(const void* bytes, int32_t count) {
  if (fd_ < 0 || count < 0) return false;
  return WriteAll(fd_, static_cast<const char*>(bytes), static_cast<size_t>(count));
}

bool ByteFile::WriteAt(int64_t position, const void* bytes, int32_t count) {
  if (fd_ < 0 || count < 0 || position < 0) return false;
  const char* next = static_cast<const char*>(bytes);
  size_t left = static_cast<size_t>(count);
  off_t at = static_cast<off_t>(position);
  while (left > 0) {
    ssize_t written = pwrite(fd_, next, left, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<size_t>(written);
    at += written;
  }
  return true;
}

bool ByteFile::Seek(int64_t position) {
  if (fd_ < 0 || position < 0) return false;
  return lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

int64_t ByteFile::Position() const {
  if (fd_ < 0) return -1;
  return lseek(fd_, 0, SEEK_CUR);
}

int64_t ByteFile::Length() const {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

bool ByteFile::Close() {
  if (fd_ < 0) return false;
  if (locked_) ForgetOwnLock(device_, inode_);
  locked_ = false;
  // Closing the only descriptor of the open file releases its lock.
  bool closed = close(fd_) == 0;
  fd_ = -1;
  return closed;
}

bool ByteFile::ReplaceInserting(const std::string& path, int64_t patchAt, const void* patch,
                                int32_t count, int64_t insertAt, const void* insert,
                                int32_t insertCount) {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0 || patchAt < 0 || count < 0 || insertCount < 0 ||
      patchAt + count > insertAt || insertAt > info.st_size) {
    return false;
  }
  // The name to replace is the file itself, not a symbolic link to it, and it must still be the
  // file open here.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string real = resolved;
  std::free(resolved);
  struct stat named;
  if (stat(real.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
      named.st_ino != info.st_ino) {
    return false;
  }
  const size_t slash = real.rfind('/');
  const std::string dir = real.substr(0, slash + 1);
  // Hidden, and its name never ends like the pattern's WAV files.
  std::string temp = dir + "." + real.substr(slash + 1) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ReplaceStepDone(1);
  bool ok = CopyBytes(fd_, 0, patchAt, fd) &&
            WriteAll(fd, static_cast<const char*>(patch), static_cast<size_t>(count)) &&
            CopyBytes(fd_, patchAt + count, insertAt - patchAt - count, fd);
  if (ok) ReplaceStepDone(2);
  ok = ok && WriteAll(fd, static_cast<const char*>(insert), static_cast<size_t>(insertCount)) &&
       CopyBytes(fd_, insertAt, info.st_size - insertAt, fd);
  if (ok) {
    ReplaceStepDone(3);
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits. Only root
    // may give a file away; the group is kept where this user belongs to it.
    // Otherwise the owner and group this process creates files with stay.
    [[maybe_unused]] const bool owned = fchown(fd, info.st_uid, info.st_gid) == 0 ||
                                        fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ok = fchmod(fd, info.st_mode & 07777) == 0 && futimens(fd, times) == 0;
  }
  if (ok) {
    ReplaceStepDone(4);
    // Locked before its name exists, so that no other run takes it before this one is done.
    ok = flock(fd, LOCK_EX | LOCK_NB) == 0 && fsync(fd) == 0;
  }
  if (ok) {
    ReplaceStepDone(5);
    ok = rename(temp.c_str(), real.c_str()) == 0;
  }
  if (!ok) {
    unlink(temp.c_str());
    close(fd);
    return false;
  }
  ReplaceStepDone(6);
  // The rename itself reaches the disk with its directory. Its failure changes nothing any more:
  // the new file is in place.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  ReplaceStepDone(7);
  struct stat made;
  fstat(fd, &made);
  Close();
  fd_ = fd;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  RememberOwnLock(device_, inode_);
  return true;
}

void SetReplaceHookForTest(void (*hook)(int step)) { replaceHook = hook; }

bool WriteStandardOutput(const std::string& bytes) {
  return WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

void SetOpenHookForTest(void (*hook)(int fd)) { openHook = hook; }

bool CanOpenReadWrite(const std::string& path) {
  struct stat info;
  int fd = OpenReadWrite(path, info);
  if (fd < 0) return false;
  // A lock this process holds through a ByteFile refuses the test's own lock, yet the file can be
  // opened: only another program's lock makes it unusable.
  bool usable = !LockedByOther(fd) || IsOwnLock(info.st_dev, info.st_ino);
  close(fd);  // releases the test lock, if it was taken
  return usable;
}

bool IsWriteProtected(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if ((info.st_mode & S_IWUSR) == 0) return true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EACCES || errno == EROFS || errno == EPERM;
}

int64_t LengthOfFile(const std::string& path) {
  struct stat info;
  int fd = OpenReadWrite(path, info);
  if (fd < 0) return -1;
  close(fd);
  return info.st_size;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
  contents.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  char buffer[8192];
  bool ok = true;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

bool CreateEmptyFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  return close(fd) == 0;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  // Greedy matching with one remembered "*": on a mismatch the last "*" takes one more character.
  // Each step moves forward in the name or in the pattern, so the work is at most their product.
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || LowerAscii(static_cast<unsigned char>(pattern[p])) ==
                                         LowerAscii(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool FindMatchingEntries(const std::string& dir, const std::string& namePattern,
                         std::vector<std::string>& names) {
  names.clear();
  DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return false;
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (WildcardMatch(namePattern, name)) names.push_back(name);
  }
  closedir(stream);
  std::sort(names.begin(), names.end(), NameBefore);
  return true;
}

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string full(path, static_cast<size_t>(length));
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return "";
  return full.substr(0, slash + 1);
}

#include "platform/safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsWritableRegular(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) != 0;
}

}  // namespace

bool SafeFileUsable(const char* path, bool needWrite) {
  // O_NONBLOCK keeps the open of a FIFO from waiting; it means nothing for regular files. A file
  // to be written is never reached through a symbolic link: a link planted under its name would
  // send the writes elsewhere.
  int fd =
      open(path, (needWrite ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool usable = IsWritableRegular(fd);
  // Only another holder's lock refuses the file; a file system without locks does not.
  if (usable && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) usable = false;
  close(fd);  // releases the test lock
  return usable;
}

int SafeOpenRead(const char* path) {
  return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int32_t SafeRead(int fd, char* buffer, int32_t count) {
  if (fd < 0 || count <= 0) return 0;
  for (;;) {
    ssize_t got = read(fd, buffer, static_cast<size_t>(count));
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<int32_t>(got) : 0;
  }
}

bool SafeCreateNew(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int SafeOpenAppend(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (!IsWritableRegular(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SafeWriteAll(int fd, const char* bytes, size_t count) {
  if (fd < 0) return false;
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

void SafeClose(int fd) {
  if (fd >= 0) close(fd);
}

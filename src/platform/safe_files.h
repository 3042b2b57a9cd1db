// Plain file access for the error report and the log file: allocates nothing and makes only
// async-signal-safe calls, so that it also works in a crash signal's handler. Paths are C strings.
#pragma once

#include <cstddef>
#include <cstdint>

// True for a regular file whose owner may write it (the mode bits: a read-only file stays refused
// when running as root too) and that no other process holds locked. With `needWrite` the file
// must also open for writing, and a symbolic link is refused; without it reading is enough, so
// that a copy installed for all users serves every one of them.
bool SafeFileUsable(const char* path, bool needWrite);
// A descriptor for reading, or -1.
int SafeOpenRead(const char* path);
// Bytes delivered; 0 at the end of the file or after a failure.
int32_t SafeRead(int fd, char* buffer, int32_t count);
// Creates an empty file; fails when the name exists already (so nothing is ever shortened).
bool SafeCreateNew(const char* path);
// An existing regular file whose owner may write it, opened for appending; -1 on failure and for a
// symbolic link.
int SafeOpenAppend(const char* path);
// Writes every byte; false on any failure.
bool SafeWriteAll(int fd, const char* bytes, size_t count);
void SafeClose(int fd);

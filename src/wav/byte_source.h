// Where the WAV reader takes its bytes from: an open file, or a block of memory (tests, fuzzers).
// Reads name an absolute position, so a reader never depends on a file position left behind.
#pragma once

#include <cstddef>
#include <cstdint>

class ByteFile;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `count` bytes from `position` into `buffer`. Returns the number delivered:
  // fewer at the end of the source, 0 past its end or after a failure.
  virtual int32_t ReadAt(int64_t position, void* buffer, int32_t count) = 0;
  // Length in bytes, or -1 when it cannot be told.
  virtual int64_t Length() = 0;
};

// A view of bytes owned by the caller, who keeps them alive while the source is used.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override;
  int64_t Length() override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// An open file; the length comes from the open descriptor, so it is the length of the very file
// that is read (and locked), not of whatever the name points to meanwhile.
class FileSource : public ByteSource {
 public:
  explicit FileSource(ByteFile& file) : file_(file) {}
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override;
  int64_t Length() override;

 private:
  ByteFile& file_;
};

/*
 * Implements both byte sources: the memory source copies clamped ranges out of the caller's block,
 * and the file source passes reads and length to the open ByteFile.
 */
#include "wav/byte_source.h"

#include <cstring>

#include "platform/files.h"

int32_t MemorySource::ReadAt(int64_t position, void* buffer, int32_t count) {
  // A negative position, a nonpositive count or a position at or past the end delivers nothing.
  if (position < 0 || count <= 0 || static_cast<uint64_t>(position) >= size_) return 0;
  const size_t left = size_ - static_cast<size_t>(position);
  // Clamped to the bytes left: 10 bytes, position 8, count 4 delivers 2.
  const size_t delivered = left < static_cast<size_t>(count) ? left : static_cast<size_t>(count);
  std::memcpy(buffer, data_ + position, delivered);
  return static_cast<int32_t>(delivered);
}

int32_t FileSource::ReadAt(int64_t position, void* buffer, int32_t count) {
  return file_.ReadAt(position, buffer, count);
}

int64_t FileSource::Length() { return file_.Length(); }

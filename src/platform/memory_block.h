// A block taken with AllocateBlock that gives itself back: move-only, released when it goes.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/memory.h"

class MemoryBlock {
 public:
  MemoryBlock() = default;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  MemoryBlock(MemoryBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  MemoryBlock& operator=(MemoryBlock&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~MemoryBlock() { Release(); }

  // Gives back a block held, then takes `bytes`, not cleared. False: none could be had, and none
  // is held.
  bool Allocate(int64_t bytes) {
    Release();
    data_ = AllocateBlock(bytes);
    bytes_ = data_ != nullptr ? bytes : 0;
    return data_ != nullptr;
  }
  void Release() {
    if (data_ != nullptr) ReleaseBlock(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
  }
  void* Data() const { return data_; }

 private:
  void* data_ = nullptr;
  int64_t bytes_ = 0;
};

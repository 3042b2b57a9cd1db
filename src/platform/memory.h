// Memory for the large arrays: fixed blocks that are not cleared, and the size of the largest
// block the process could get now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the process can really get now: the smallest of what the address-space limit (RLIMIT_AS)
// still leaves, the memory the machine reports as available and what the memory limits of the
// process's cgroup still leave.
int64_t LargestFreeBlock();
// True when a block of `bytes` could be had now (LargestFreeBlock() >= bytes, confirmed by a trial
// reservation of that size).
bool BlockAvailable(int64_t bytes);
// A block of `bytes`, not cleared, aligned to at least 64 bytes, or nullptr.
void* AllocateBlock(int64_t bytes);
void ReleaseBlock(void* block, int64_t bytes);

// What the memory limits of the process's control group still leave: the smallest headroom of its
// cgroup and every cgroup above it, in the unified hierarchy (memory.max - memory.current) and in
// the memory controller's own one (memory.limit_in_bytes - memory.usage_in_bytes). File cache the
// kernel can drop (inactive_file of memory.stat) does not count as used. The largest value when
// no limit applies or nothing can be read. `root` is put before /proc/self/cgroup and
// /sys/fs/cgroup: empty for the running system, a directory of sample files in the tests.
int64_t CgroupAvailable(const std::string& root);

// Tests only: makes LargestFreeBlock and BlockAvailable answer as if `bytes` were the largest
// free block; a negative value removes the override.
void OverrideLargestFreeBlockForTest(int64_t bytes);

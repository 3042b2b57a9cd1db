// Memory for the large arrays: fixed blocks that are not cleared, and the size of the largest
// block the process could get now.
#pragma once

#include <cstddef>
#include <cstdint>

// What the process can really get now: the smaller of what the address-space limit (RLIMIT_AS)
// still leaves and the memory the machine reports as available.
int64_t LargestFreeBlock();
// True when a block of `bytes` could be had now (LargestFreeBlock() >= bytes, confirmed by a trial
// reservation of that size).
bool BlockAvailable(int64_t bytes);
// A block of `bytes`, not cleared, or nullptr.
void* AllocateBlock(int64_t bytes);
void ReleaseBlock(void* block, int64_t bytes);

// Tests only: makes LargestFreeBlock and BlockAvailable answer as if `bytes` were the largest
// free block; a negative value removes the override.
void OverrideLargestFreeBlockForTest(int64_t bytes);

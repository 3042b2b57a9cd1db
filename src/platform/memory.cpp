#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

int64_t overrideBytes = -1;
constexpr size_t kHugePage = size_t{2} << 20;

// MemAvailable of /proc/meminfo in bytes, or the largest value when it cannot be read.
int64_t MachineAvailable() {
  FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return std::numeric_limits<int64_t>::max();
  char line[256];
  int64_t available = std::numeric_limits<int64_t>::max();
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) {
      available = static_cast<int64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(meminfo);
  return available;
}

// A reservation of address space only, to see whether the address-space limit admits it.
bool AddressSpaceAdmits(int64_t bytes) {
  if (bytes <= 0) return true;
  void* trial = mmap(nullptr, static_cast<size_t>(bytes), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED) return false;
  munmap(trial, static_cast<size_t>(bytes));
  return true;
}

}  // namespace

void OverrideLargestFreeBlockForTest(int64_t bytes) { overrideBytes = bytes; }

int64_t LargestFreeBlock() {
  if (overrideBytes >= 0) return overrideBytes;
  int64_t largest = MachineAvailable();
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // Find the largest reservation the limit still admits, to the nearest MiB.
    int64_t low = 0;
    int64_t high = std::min<int64_t>(largest, static_cast<int64_t>(limit.rlim_cur));
    while (high - low > (1 << 20)) {
      int64_t mid = low + (high - low) / 2;
      if (AddressSpaceAdmits(mid)) {
        low = mid;
      } else {
        high = mid;
      }
    }
    largest = AddressSpaceAdmits(high) ? high : low;
  }
  return largest;
}

bool BlockAvailable(int64_t bytes) {
  if (overrideBytes >= 0) return bytes <= overrideBytes;
  if (bytes > MachineAvailable()) return false;
  return AddressSpaceAdmits(bytes);
}

void* AllocateBlock(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) return nullptr;
  size_t size = static_cast<size_t>(bytes);
  if (size < kHugePage) return std::malloc(size);
  // A large array on huge pages: a fresh one costs far fewer page faults while it is first
  // written, which is most of the time the loader takes. Only whole huge pages are asked for, so
  // the tail (the spare element) does not bring in a huge page of its own.
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, size) != 0) return nullptr;
  madvise(block, size / kHugePage * kHugePage, MADV_HUGEPAGE);
  return block;
}

void ReleaseBlock(void* block, int64_t) { std::free(block); }

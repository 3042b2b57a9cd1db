#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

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

// A small text file (a cgroup's or /proc's); false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
  text.clear();
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return true;
}

// A whole file holding one decimal number (and a line end); nothing for "max" and anything else.
std::optional<int64_t> ReadNumberFile(const std::string& path) {
  std::string text;
  if (!ReadSmallFile(path, text)) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The value of `key` in a memory.stat file ("key value" lines); 0 when it is missing.
int64_t StatValue(const std::string& path, std::string_view key) {
  std::string text;
  if (!ReadSmallFile(path, text)) return 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      int64_t value = 0;
      std::string_view number = line.substr(key.size() + 1);
      std::from_chars(number.data(), number.data() + number.size(), value);
      return value;
    }
    start = end + 1;
  }
  return 0;
}

// The headroom of one cgroup directory; nothing when it sets no limit (or has no such files).
std::optional<int64_t> Headroom(const std::string& dir, const char* limitName,
                                const char* usageName, std::string_view inactiveKey) {
  std::optional<int64_t> limit = ReadNumberFile(dir + "/" + limitName);
  std::optional<int64_t> usage = ReadNumberFile(dir + "/" + usageName);
  if (!limit || !usage) return std::nullopt;
  int64_t used = *usage - StatValue(dir + "/memory.stat", inactiveKey);
  if (used < 0) used = 0;
  return *limit > used ? *limit - used : 0;
}

// The smallest headroom of the cgroup `path` (as /proc/self/cgroup names it, "/a/b") under the
// hierarchy's mount `mount` and of each cgroup above it. Inside a container the mount is the
// container's own cgroup while the path names it from the host; the levels that do not exist are
// passed over, and the mount itself is always looked at.
int64_t SmallestHeadroom(const std::string& mount, std::string path, const char* limitName,
                         const char* usageName, std::string_view inactiveKey) {
  int64_t smallest = std::numeric_limits<int64_t>::max();
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (std::optional<int64_t> room = Headroom(mount + path, limitName, usageName, inactiveKey)) {
      smallest = std::min(smallest, *room);
    }
    if (path.empty()) return smallest;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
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

// The smaller of the machine's available memory and what the cgroup limits leave.
int64_t MemoryAvailable() { return std::min(MachineAvailable(), CgroupAvailable("")); }

}  // namespace

namespace {

// True when the comma-separated list holds `name` as one of its entries.
bool ListNames(std::string_view list, std::string_view name) {
  for (;;) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

int64_t CgroupAvailable(const std::string& root) {
  std::string lines;
  if (!ReadSmallFile(root + "/proc/self/cgroup", lines)) return std::numeric_limits<int64_t>::max();
  int64_t smallest = std::numeric_limits<int64_t>::max();
  // "id:controllers:path" per hierarchy: "0::path" is the unified one, a controller list with
  // "memory" the memory controller's own.
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      smallest = std::min(smallest, SmallestHeadroom(root + "/sys/fs/cgroup", path, "memory.max",
                                                     "memory.current", "inactive_file"));
    } else if (ListNames(controllers, "memory")) {
      smallest = std::min(
          smallest, SmallestHeadroom(root + "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                     "memory.usage_in_bytes", "total_inactive_file"));
    }
  }
  return smallest;
}

void OverrideLargestFreeBlockForTest(int64_t bytes) { overrideBytes = bytes; }

int64_t LargestFreeBlock() {
  if (overrideBytes >= 0) return overrideBytes;
  int64_t largest = MemoryAvailable();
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
  if (bytes > MemoryAvailable()) return false;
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

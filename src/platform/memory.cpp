#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

int64_t overrideBytes = -1;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
// A limit this high is no limit: the memory controller's own hierarchy shows one just below 2^63
// when none is set, and no machine has memory near it.
constexpr int64_t kNoLimitFrom = int64_t{1} << 62;
constexpr size_t kPage = 4096;
constexpr size_t kCacheLine = 64;
// Blocks from this size on are mapped on their own (and kept for reuse); smaller ones come from
// the heap.
constexpr size_t kMappedFrom = size_t{128} << 10;

// A small kernel file of /proc or a cgroup, opened once and read again from its start on each
// call: a memory check then costs a read per file, not an open, a stat and a close.
class KernelFile {
 public:
  explicit KernelFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  KernelFile(KernelFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  KernelFile& operator=(KernelFile&&) = delete;
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  ~KernelFile() {
    if (fd_ >= 0) close(fd_);
  }

  // The whole text; false when the file could not be opened or read.
  bool Read(std::string& text) const {
    text.clear();
    if (fd_ < 0) return false;
    char buffer[8192];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd_, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      text.append(buffer, static_cast<size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
};

// A small text file (a cgroup's or /proc's); false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string& text) {
  return KernelFile(path).Read(text);
}

// The number a text holds alone (and a line end); nothing for "max" and anything else.
std::optional<int64_t> NumberIn(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The value of `key` in "key value" lines (a memory.stat file); 0 when it is missing.
int64_t StatValue(const std::string& text, std::string_view key) {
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

// MemAvailable of a /proc/meminfo text in bytes, or the largest value when it has none.
int64_t MemAvailableIn(const std::string& text) {
  constexpr std::string_view kKey = "MemAvailable:";
  const size_t at = text.find(kKey);
  if (at == std::string::npos) return kUnlimited;
  size_t digits = at + kKey.size();
  while (digits < text.size() && text[digits] == ' ') ++digits;
  int64_t kib = 0;
  auto [end, error] = std::from_chars(text.data() + digits, text.data() + text.size(), kib);
  if (error != std::errc() || end == text.data() + digits) return kUnlimited;
  return kib * 1024;
}

// One cgroup directory whose limit applies to the process, and the names of its files.
struct CgroupLevel {
  std::string Dir;
  const char* LimitName;
  const char* UsageName;
  std::string_view InactiveKey;
};

// True when the comma-separated list holds `name` as one of its entries.
bool ListNames(std::string_view list, std::string_view name) {
  for (;;) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The cgroup `path` (as /proc/self/cgroup names it, "/a/b") under the hierarchy's mount `mount`
// and each cgroup above it. Inside a container the mount is the container's own cgroup while the
// path names it from the host; levels that do not exist have no files and are passed over, and the
// mount itself is always one.
void AddLevels(const std::string& mount, std::string path, const char* limitName,
               const char* usageName, std::string_view inactiveKey,
               std::vector<CgroupLevel>& levels) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    levels.push_back({mount + path, limitName, usageName, inactiveKey});
    if (path.empty()) return;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
}

// Every cgroup level whose memory limit applies to the process, from /proc/self/cgroup:
// "id:controllers:path" per hierarchy, "0::path" the unified one, a controller list with
// "memory" the memory controller's own.
std::vector<CgroupLevel> CgroupLevels(const std::string& root) {
  std::vector<CgroupLevel> levels;
  std::string lines;
  if (!ReadSmallFile(root + "/proc/self/cgroup", lines)) return levels;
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
      AddLevels(root + "/sys/fs/cgroup", path, "memory.max", "memory.current", "inactive_file",
                levels);
    } else if (ListNames(controllers, "memory")) {
      AddLevels(root + "/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                "memory.usage_in_bytes", "total_inactive_file", levels);
    }
  }
  return levels;
}

// The headroom of one level, its files read through `read` (0: limit, 1: usage, 2: memory.stat);
// nothing when it sets no limit or lacks its files. With `skipNoLimit` a limit from 2^62 on counts
// as none, and its usage is not read.
template <typename Read>
std::optional<int64_t> Headroom(const CgroupLevel& level, Read read, bool skipNoLimit) {
  std::string text;
  if (!read(0, text)) return std::nullopt;
  const std::optional<int64_t> limit = NumberIn(text);
  if (!limit || (skipNoLimit && *limit >= kNoLimitFrom)) return std::nullopt;
  if (!read(1, text)) return std::nullopt;
  const std::optional<int64_t> usage = NumberIn(text);
  if (!usage) return std::nullopt;
  const int64_t inactive = read(2, text) ? StatValue(text, level.InactiveKey) : 0;
  int64_t used = *usage - inactive;
  if (used < 0) used = 0;
  return *limit > used ? *limit - used : 0;
}

// The files of the running system that a memory check reads, opened at the first check and kept:
// /proc/meminfo and each cgroup level's limit, usage and memory.stat.
class LiveMemory {
 public:
  LiveMemory() : meminfo_("/proc/meminfo") {
    for (const CgroupLevel& level : CgroupLevels("")) {
      levels_.push_back({level,
                         {KernelFile(level.Dir + "/" + level.LimitName),
                          KernelFile(level.Dir + "/" + level.UsageName),
                          KernelFile(level.Dir + "/memory.stat")}});
    }
  }

  // The smaller of MemAvailable and what the cgroup limits leave. A limit from 2^62 on is
  // passed over: its headroom is far above any machine's available memory.
  int64_t Available() const {
    std::string text;
    int64_t smallest = meminfo_.Read(text) ? MemAvailableIn(text) : kUnlimited;
    for (const OpenLevel& open : levels_) {
      const auto read = [&](int file, std::string& out) { return open.Files[file].Read(out); };
      if (std::optional<int64_t> room = Headroom(open.Level, read, true)) {
        smallest = std::min(smallest, *room);
      }
    }
    return smallest;
  }

 private:
  struct OpenLevel {
    CgroupLevel Level;
    KernelFile Files[3];
  };
  KernelFile meminfo_;
  std::vector<OpenLevel> levels_;
};

int64_t MemoryAvailable() {
  // Never destroyed: a thread may still analyse while the process ends.
  static const LiveMemory* live = new LiveMemory;
  return live->Available();
}

// A reservation of address space only, to see whether the address-space limit admits it; without
// such a limit nothing is tried.
bool AddressSpaceAdmits(int64_t bytes) {
  if (bytes <= 0) return true;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
  void* trial = mmap(nullptr, static_cast<size_t>(bytes), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED) return false;
  munmap(trial, static_cast<size_t>(bytes));
  return true;
}

bool BlockAvailableNow(int64_t bytes) {
  return bytes <= MemoryAvailable() && AddressSpaceAdmits(bytes);
}

// The blocks given back, kept mapped for the next ones of the same size: a fresh page must first be
// cleared by the kernel, which costs a folder of small files more than its transforms. At most
// kCachedBytes are kept, the most recently given back first; a memory check that fails lets them
// all go and asks again, so that its answer is the one a fresh process would get.
class BlockCache {
 public:
  // A kept block of at least `length` bytes and at most a quarter more (the smallest such), or
  // nullptr. Arrays of samples have every size; a block a little larger serves them as well.
  void* Take(size_t length) {
    const std::lock_guard<std::mutex> guard(lock_);
    auto best = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      if (it->Length >= length && it->Length - length <= length / 4 &&
          (best == blocks_.end() || it->Length < best->Length)) {
        best = it;
      }
    }
    if (best == blocks_.end()) return nullptr;
    void* block = best->Address;
    total_ -= best->Length;
    lent_[block] = best->Length;
    blocks_.erase(best);
    return block;
  }

  // A block just mapped, `length` bytes long, is handed out.
  void Lend(void* block, size_t length) {
    const std::lock_guard<std::mutex> guard(lock_);
    lent_[block] = length;
  }

  // A block handed out comes back; `length` is its mapped length if it was not lent here.
  void Put(void* block, size_t length) {
    std::vector<Cached> dropped;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      const auto lent = lent_.find(block);
      if (lent != lent_.end()) {
        length = lent->second;
        lent_.erase(lent);
      }
      blocks_.insert(blocks_.begin(), {block, length});
      total_ += length;
      while (total_ > kCachedBytes) {
        dropped.push_back(blocks_.back());
        total_ -= blocks_.back().Length;
        blocks_.pop_back();
      }
    }
    for (const Cached& cached : dropped) munmap(cached.Address, cached.Length);
  }

  // True when any block was let go.
  bool Clear() {
    std::vector<Cached> dropped;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      dropped.swap(blocks_);
      total_ = 0;
    }
    for (const Cached& cached : dropped) munmap(cached.Address, cached.Length);
    return !dropped.empty();
  }

 private:
  static constexpr size_t kCachedBytes = size_t{48} << 20;
  struct Cached {
    void* Address;
    size_t Length;
  };
  std::mutex lock_;
  std::vector<Cached> blocks_;
  size_t total_ = 0;
  std::unordered_map<void*, size_t> lent_;
};

// Never destroyed: a thread may still analyse while the process ends.
BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;
  return *cache;
}

// The length a block of `size` bytes is mapped with: whole pages. Nothing more is reserved, so
// that an address-space limit meets the block as the memory check measured it.
size_t MappedLength(size_t size) { return (size + kPage - 1) / kPage * kPage; }

// A fresh mapping of `length` bytes; from one huge page on aligned to huge pages and asked to be
// backed by them, which costs far fewer page faults while it is first written.
void* MapBlock(size_t length) {
  if (length < kHugePage) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  const size_t span = length + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  void* block = reinterpret_cast<void*>(aligned);
  // Only whole huge pages are asked for, so that the tail (the spare element) does not bring in a
  // huge page of its own.
  madvise(block, length / kHugePage * kHugePage, MADV_HUGEPAGE);
  return block;
}

}  // namespace

int64_t CgroupAvailable(const std::string& root) {
  int64_t smallest = kUnlimited;
  for (const CgroupLevel& level : CgroupLevels(root)) {
    const std::string names[3] = {level.Dir + "/" + level.LimitName,
                                  level.Dir + "/" + level.UsageName, level.Dir + "/memory.stat"};
    const auto read = [&](int file, std::string& text) { return ReadSmallFile(names[file], text); };
    if (std::optional<int64_t> room = Headroom(level, read, false)) {
      smallest = std::min(smallest, *room);
    }
  }
  return smallest;
}

void OverrideLargestFreeBlockForTest(int64_t bytes) { overrideBytes = bytes; }

int64_t LargestFreeBlock() {
  if (overrideBytes >= 0) return overrideBytes;
  Cache().Clear();  // the blocks kept for reuse count as free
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
  if (BlockAvailableNow(bytes)) return true;
  // The blocks kept for reuse are free to this process: let them go and ask again.
  return Cache().Clear() && BlockAvailableNow(bytes);
}

void* AllocateBlock(int64_t bytes) {
  if (bytes <= 0) return nullptr;
  if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max() / 2) return nullptr;
  const size_t size = static_cast<size_t>(bytes);
  if (size < kMappedFrom) {
    // Aligned to a cache line, as the vector loops' loads are.
    void* block = nullptr;
    return posix_memalign(&block, kCacheLine, size) == 0 ? block : nullptr;
  }
  const size_t length = MappedLength(size);
  if (void* block = Cache().Take(length)) return block;
  void* block = MapBlock(length);
  if (block != nullptr) Cache().Lend(block, length);
  return block;
}

void ReleaseBlock(void* block, int64_t bytes) {
  if (block == nullptr) return;
  const size_t size = static_cast<size_t>(bytes);
  if (size < kMappedFrom) {
    std::free(block);
    return;
  }
  Cache().Put(block, MappedLength(size));
}

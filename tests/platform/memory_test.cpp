// The memory the cgroup limits leave, read from sample files laid out as /proc and /sys/fs/cgroup
// are on a machine with the unified hierarchy, with the memory controller's own one, and inside a
// container.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <limits>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
constexpr int64_t kMiB = int64_t{1} << 20;

void WriteText(const TempDir& root, const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(root / path).parent_path());
  std::ofstream(root / path) << text;
}

}  // namespace

TEST(CgroupAvailable, UnifiedHierarchy) {
  struct Case {
    const char* Label;
    std::vector<std::pair<std::string, std::string>> Files;
    int64_t Expected;
  };
  const std::string self = "proc/self/cgroup";
  const std::string own = "sys/fs/cgroup/user.slice/run.scope/";
  const std::string parent = "sys/fs/cgroup/user.slice/";
  const std::vector<Case> kCases = {
      {"limit minus usage",
       {{self, "0::/user.slice/run.scope\n"},
        {own + "memory.max", "536870912\n"},
        {own + "memory.current", "104857600\n"}},
       512 * kMiB - 100 * kMiB},
      {"no limit",
       {{self, "0::/user.slice/run.scope\n"},
        {own + "memory.max", "max\n"},
        {own + "memory.current", "104857600\n"}},
       kUnlimited},
      {"cache the kernel can drop is not used",
       {{self, "0::/user.slice/run.scope\n"},
        {own + "memory.max", "536870912\n"},
        {own + "memory.current", "419430400\n"},
        {own + "memory.stat", "anon 104857600\nfile 314572800\ninactive_file 209715200\n"}},
       512 * kMiB - 200 * kMiB},
      {"a tighter limit above",
       {{self, "0::/user.slice/run.scope\n"},
        {own + "memory.max", "max\n"},
        {own + "memory.current", "104857600\n"},
        {parent + "memory.max", "268435456\n"},
        {parent + "memory.current", "209715200\n"}},
       256 * kMiB - 200 * kMiB},
      {"usage beyond the limit",
       {{self, "0::/user.slice/run.scope\n"},
        {own + "memory.max", "104857600\n"},
        {own + "memory.current", "209715200\n"}},
       0},
      // Inside a container the path names the cgroup as the host sees it; the mount is the
      // container's own cgroup.
      {"container",
       {{self, "0::/system.slice/docker-1234.scope\n"},
        {"sys/fs/cgroup/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/memory.current", "52428800\n"}},
       1024 * kMiB - 50 * kMiB},
      {"no cgroup files", {{self, "0::/\n"}}, kUnlimited},
      {"no /proc/self/cgroup", {}, kUnlimited},
      {"unreadable numbers",
       {{self, "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", "lots\n"},
        {"sys/fs/cgroup/a/memory.current", "12\n"}},
       kUnlimited},
  };
  for (const Case& c : kCases) {
    TempDir root;
    for (const auto& [path, text] : c.Files) WriteText(root, path, text);
    EXPECT_EQ(CgroupAvailable(root.Path()), c.Expected) << c.Label;
  }
}

TEST(CgroupAvailable, MemoryControllerHierarchy) {
  struct Case {
    const char* Label;
    std::vector<std::pair<std::string, std::string>> Files;
    int64_t Expected;
  };
  const std::string self = "proc/self/cgroup";
  const std::string mount = "sys/fs/cgroup/memory/";
  const std::vector<Case> kCases = {
      {"limit minus usage",
       {{self, "9:cpu,cpuacct:/\n4:memory:/jobs/j1\n0::/\n"},
        {mount + "jobs/j1/memory.limit_in_bytes", "536870912\n"},
        {mount + "jobs/j1/memory.usage_in_bytes", "104857600\n"},
        {mount + "jobs/j1/memory.stat", "inactive_file 1\ntotal_inactive_file 52428800\n"}},
       512 * kMiB - 50 * kMiB},
      // The value the kernel shows for no limit.
      {"no limit",
       {{self, "4:memory:/jobs/j1\n"},
        {mount + "jobs/j1/memory.limit_in_bytes", "9223372036854771712\n"},
        {mount + "jobs/j1/memory.usage_in_bytes", "104857600\n"}},
       9223372036854771712 - 100 * kMiB},
      {"controllers listed together",
       {{self, "7:cpu,memory:/j\n"},
        {mount + "j/memory.limit_in_bytes", "268435456\n"},
        {mount + "j/memory.usage_in_bytes", "0\n"}},
       256 * kMiB},
      {"another controller's name is no match",
       {{self, "7:memoryx:/j\n"},
        {mount + "j/memory.limit_in_bytes", "268435456\n"},
        {mount + "j/memory.usage_in_bytes", "0\n"}},
       kUnlimited},
      // Both hierarchies: the smaller headroom wins.
      {"both",
       {{self, "4:memory:/j\n0::/j\n"},
        {mount + "j/memory.limit_in_bytes", "536870912\n"},
        {mount + "j/memory.usage_in_bytes", "0\n"},
        {"sys/fs/cgroup/j/memory.max", "268435456\n"},
        {"sys/fs/cgroup/j/memory.current", "0\n"}},
       256 * kMiB},
  };
  for (const Case& c : kCases) {
    TempDir root;
    for (const auto& [path, text] : c.Files) WriteText(root, path, text);
    EXPECT_EQ(CgroupAvailable(root.Path()), c.Expected) << c.Label;
  }
}

// A large block given back is kept for the next one of its size, but it stays free memory: under
// an address-space limit with room for one such block and not two, the memory check still admits
// a second one after the first went back, and the largest free block counts it as free.
TEST(BlockCache, AKeptBlockCountsAsFreeInTheMemoryCheck) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    int64_t usedKiB = -1;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) usedKiB = std::stoll(line.substr(7));
    }
    if (usedKiB < 0) _exit(10);
    const int64_t block = 24 * kMiB;
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(usedKiB * 1024 + 40 * kMiB);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    void* first = AllocateBlock(block);
    if (first == nullptr) _exit(12);
    std::memset(first, 1, static_cast<size_t>(block));
    ReleaseBlock(first, block);
    if (!BlockAvailable(block + kMiB)) _exit(13);
    void* second = AllocateBlock(block + kMiB);
    if (second == nullptr) _exit(14);
    ReleaseBlock(second, block + kMiB);
    if (LargestFreeBlock() < block + kMiB) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no VmSize, 11: no limit, 12/14: no block, "
                                       "13: the check refused, 15: the largest block too small";
}

#include "analysis/twiddle_cache.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Tables and ladders up to 2^19 points are kept whatever else comes (together under 8 MB once
// every length was met: tables 4 MB, ladders under 1 MB each); of the longer ones only the last
// one made. Most instrument samples need 2^14 to 2^19 points.
constexpr int32_t kLongestSmallTable = int32_t{1} << 19;
constexpr int32_t kLongestSmallLadder = int32_t{1} << 19;
constexpr int32_t kLongestSmallPreciseTable = int32_t{1} << 16;

struct Kept {
  std::mutex Lock;
  std::map<int32_t, SharedTwiddles> Tables;
  std::map<int32_t, SharedLadder> Ladders;
  std::map<int32_t, SharedPreciseTwiddles> PreciseTables;
};

// Never destroyed: a thread may still analyse while the process ends.
Kept& TheKept() {
  static Kept* kept = new Kept;
  return *kept;
}

template <typename Shared>
Shared Find(const std::map<int32_t, Shared>& kept, int32_t fftLength) {
  const auto found = kept.find(fftLength);
  return found == kept.end() ? nullptr : found->second;
}

// Keeps `shared` for `fftLength` unless one is kept already; one longer than `longestSmall`
// replaces the long one kept. What goes is handed to `dropped`, to be given back outside the lock.
template <typename Shared>
void Keep(std::map<int32_t, Shared>& kept, int32_t fftLength, const Shared& shared,
          int32_t longestSmall, std::map<int32_t, Shared>& dropped) {
  if (kept.count(fftLength) != 0) return;
  if (fftLength > longestSmall) {
    for (auto it = kept.begin(); it != kept.end();) {
      if (it->first > longestSmall) {
        dropped.insert(kept.extract(it++));
      } else {
        ++it;
      }
    }
  }
  kept.emplace(fftLength, shared);
}

}  // namespace

namespace {

// The one kept in `kept` for `fftLength`, under the lock.
template <typename Shared>
Shared FindLocked(std::map<int32_t, Shared> Kept::*kept, int32_t fftLength) {
  Kept& all = TheKept();
  const std::lock_guard<std::mutex> guard(all.Lock);
  return Find(all.*kept, fftLength);
}

// Shares `made` and keeps it in `kept` under the lock; what goes is given back after it.
template <typename Shared, typename Made>
Shared KeepLocked(std::map<int32_t, Shared> Kept::*kept, int32_t fftLength, Made&& made,
                  int32_t longestSmall) {
  const Shared shared = std::make_shared<const Made>(std::move(made));
  std::map<int32_t, Shared> dropped;
  Kept& all = TheKept();
  const std::lock_guard<std::mutex> guard(all.Lock);
  Keep(all.*kept, fftLength, shared, longestSmall, dropped);
  return shared;
}

}  // namespace

SharedTwiddles KeptTwiddles(int32_t fftLength) { return FindLocked(&Kept::Tables, fftLength); }

SharedTwiddles KeepTwiddles(int32_t fftLength, HugeArray&& table) {
  return KeepLocked(&Kept::Tables, fftLength, std::move(table), kLongestSmallTable);
}

SharedLadder KeptLadder(int32_t fftLength) { return FindLocked(&Kept::Ladders, fftLength); }

SharedLadder KeepLadder(int32_t fftLength, FftLadder&& ladder) {
  return KeepLocked(&Kept::Ladders, fftLength, std::move(ladder), kLongestSmallLadder);
}

SharedPreciseTwiddles KeptPreciseTwiddles(int32_t fftLength) {
  return FindLocked(&Kept::PreciseTables, fftLength);
}

SharedPreciseTwiddles KeepPreciseTwiddles(int32_t fftLength, MemoryBlock&& table) {
  return KeepLocked(&Kept::PreciseTables, fftLength, std::move(table), kLongestSmallPreciseTable);
}

void ReleaseKeptTwiddles() {
  std::map<int32_t, SharedTwiddles> tables;
  std::map<int32_t, SharedLadder> ladders;
  std::map<int32_t, SharedPreciseTwiddles> preciseTables;
  Kept& kept = TheKept();
  const std::lock_guard<std::mutex> guard(kept.Lock);
  tables.swap(kept.Tables);
  ladders.swap(kept.Ladders);
  preciseTables.swap(kept.PreciseTables);
}

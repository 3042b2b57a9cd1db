#include "analysis/twiddle_cache.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Tables up to this length are kept whatever else comes.
constexpr int32_t kLongestSmallTable = int32_t{1} << 18;

struct Kept {
  std::mutex Lock;
  std::map<int32_t, SharedTwiddles> Tables;
};

// Never destroyed: a thread may still analyse while the process ends.
Kept& TheKept() {
  static Kept* kept = new Kept;
  return *kept;
}

}  // namespace

SharedTwiddles KeptTwiddles(int32_t fftLength) {
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> guard(kept.Lock);
  const auto found = kept.Tables.find(fftLength);
  return found == kept.Tables.end() ? nullptr : found->second;
}

SharedTwiddles KeepTwiddles(int32_t fftLength, HugeArray&& table) {
  auto shared = std::make_shared<HugeArray>(std::move(table));
  SharedTwiddles dropped;  // given back outside the lock
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> guard(kept.Lock);
  if (kept.Tables.count(fftLength) != 0) return shared;
  if (fftLength > kLongestSmallTable) {
    for (auto it = kept.Tables.begin(); it != kept.Tables.end();) {
      if (it->first > kLongestSmallTable) {
        dropped = std::move(it->second);
        it = kept.Tables.erase(it);
      } else {
        ++it;
      }
    }
  }
  kept.Tables.emplace(fftLength, shared);
  return shared;
}

void ReleaseKeptTwiddles() {
  std::map<int32_t, SharedTwiddles> dropped;
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> guard(kept.Lock);
  dropped.swap(kept.Tables);
}

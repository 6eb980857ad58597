// list_query.cpp: the counts of the counting calls of the list queries.
#include "api/list_query.h"

#include <map>

#include "core/thread_safety.h"

namespace {

// The counts that counting calls returned: per thread, and the last of any thread.
std::map<TListKey, int32_t>& ThreadCounts() {
  thread_local std::map<TListKey, int32_t> counts;
  return counts;
}

struct TAnyCounts {
  CMutex mu;
  std::map<TListKey, int32_t> counts GUARDED_BY(mu);
};
TAnyCounts& AnyCounts() {
  static TAnyCounts any;
  return any;
}

}  // namespace

void RememberCount(const TListKey& key, int32_t n) {
  ThreadCounts()[key] = n;
  TAnyCounts& any = AnyCounts();
  CMutexLock g(&any.mu);
  any.counts[key] = n;
}

std::optional<int32_t> CountBound(const TListKey& key) {
  auto& mine = ThreadCounts();
  if (auto it = mine.find(key); it != mine.end()) return it->second;
  TAnyCounts& any = AnyCounts();
  CMutexLock g(&any.mu);
  if (auto it = any.counts.find(key); it != any.counts.end()) return it->second;
  return std::nullopt;
}

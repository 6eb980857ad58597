// list_query.cpp: the counts of the counting calls of the list queries.
#include "api/list_query.h"

#include <map>
#include <mutex>

namespace {

// The counts that counting calls returned: per thread, and the last of any thread.
std::map<TListKey, int32_t>& ThreadCounts() {
  thread_local std::map<TListKey, int32_t> counts;
  return counts;
}
std::mutex& AnyCountsMutex() {
  static std::mutex mu;
  return mu;
}
std::map<TListKey, int32_t>& AnyCounts() {
  static std::map<TListKey, int32_t> counts;
  return counts;
}

}  // namespace

void RememberCount(const TListKey& key, int32_t n) {
  ThreadCounts()[key] = n;
  std::lock_guard<std::mutex> g(AnyCountsMutex());
  AnyCounts()[key] = n;
}

std::optional<int32_t> CountBound(const TListKey& key) {
  auto& mine = ThreadCounts();
  if (auto it = mine.find(key); it != mine.end()) return it->second;
  std::lock_guard<std::mutex> g(AnyCountsMutex());
  auto& any = AnyCounts();
  if (auto it = any.find(key); it != any.end()) return it->second;
  return std::nullopt;
}

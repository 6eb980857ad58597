// list_query.h: the lists of flows, steps and nodes as the engine gives them (the whole list in
// one hold of the engine lock, which the remote-call stubs send as it is), and the two-call
// convention of the exported list queries: a counting call, then a filling call that never
// writes more records than the counting call told the caller to make room for.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "manager/work_main.h"

enum ListFn : int32_t {
  LIST_PROC,
  LIST_STEP,
  LIST_NODE,
  LIST_TASK_NODE,
  LIST_PROJECTS,  // name lists: the count is a byte length
  LIST_PRODUCTS,
};

struct TListKey {
  int32_t fn;
  int32_t a;
  int32_t b;
  auto operator<=>(const TListKey&) const = default;
};

// The count a counting call returned for the key: remembered per thread and as the last of
// any thread.
void RememberCount(const TListKey& key, int32_t n);
// The count this thread's last counting call for the key returned, else any thread's last one;
// none when no counting call was made.
std::optional<int32_t> CountBound(const TListKey& key);

// The whole list as it stands: fill(NULL) counts, fill(buffer) fills; both run under the engine
// lock, which every editing service holds, so the list cannot grow in between. Empty when the
// engine lock is refused (on an engine thread).
template <typename Rec, typename Fill>
std::vector<Rec> ListAll(CWorkMain* wm, Fill fill) {
  if (!wm->EnterEngine()) return {};
  CLockGuard e(wm->EngineLock(), kAdoptLock);
  int32_t n = fill(nullptr);
  if (n <= 0) return {};
  std::vector<Rec> all(n);
  all.resize(std::clamp<int32_t>(fill(all.data()), 0, n));
  return all;
}

// The two-call convention: a counting call, then a filling call that writes the whole list.
template <typename Rec, typename Fill>
int32_t ListQuery(CWorkMain* wm, const TListKey& key, Rec* out, Fill fill) {
  if (!out) {
    int32_t n = std::max<int32_t>(fill(nullptr), 0);
    RememberCount(key, n);
    return n;
  }
  const std::vector<Rec> all = ListAll<Rec>(wm, fill);
  int32_t write = static_cast<int32_t>(all.size());
  if (auto bound = CountBound(key)) write = std::min(write, std::max<int32_t>(*bound, 0));
  if (write > 0) memcpy(out, all.data(), sizeof(Rec) * write);
  return write;
}

// activity_count.cpp: the count and its waits.
#include "core/activity_count.h"

#include "core/trace.h"

namespace {

constexpr uint32_t kTraceMs = 1000;  // a long wait is traced this often

}  // namespace

void CActivityCount::Enter() {
  CMutexLock g(&mu);
  ++count;
}

void CActivityCount::Leave() {
  CMutexLock g(&mu);
  --count;
  idle.SignalAll();  // a waiter that is itself counted waits for more than 0
}

int32_t CActivityCount::Count() const {
  CMutexLock g(&mu);
  return count;
}

bool CActivityCount::WaitIdleUntil(std::chrono::steady_clock::time_point deadline) {
  CMutexLock g(&mu);
  while (count > 0) {
    if (!idle.WaitUntil(deadline)) return count == 0;
  }
  return true;
}

bool CActivityCount::WaitIdleFor(uint32_t ms) {
  return WaitIdleUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

void CActivityCount::WaitIdle(const char* fn, const char* what, int32_t own) {
  // The time waited is the engine clock's, as every trace of the engine reads it; the wakes are
  // real time, so a clock that a test stands still never makes the wait spin.
  const uint32_t since = sys_GetTickCount();
  uint32_t traced = 0;
  CMutexLock g(&mu);
  while (count > own) {
    if (idle.WaitFor(kTraceMs)) continue;
    const uint32_t waited = sys_TickDiff(sys_GetTickCount(), since);
    if (count > own && waited / kTraceMs > traced) {
      traced = waited / kTraceMs;
      PEX_ERR(fn, "waiting %u ms for %d %s", static_cast<unsigned>(waited),
              static_cast<int>(count - own), what);
    }
  }
}

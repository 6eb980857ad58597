// activity_count.h: a count of things in progress (calls, threads) that someone waits to see
// reach 0, without polling.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/thread_safety.h"

class CActivityCount {
 public:
  CActivityCount() = default;
  CActivityCount(const CActivityCount&) = delete;
  CActivityCount& operator=(const CActivityCount&) = delete;

  void Enter();  // one more
  void Leave();  // one fewer; the waiters look again (told under the mutex, so a waiter may
                 // destroy the count as soon as it returns)
  int32_t Count() const;
  // Whether the count is 0 by the deadline (real time).
  bool WaitIdleUntil(std::chrono::steady_clock::time_point deadline);
  bool WaitIdleFor(uint32_t ms);
  // Waits without limit until no more than `own` are left: those the caller is itself one of,
  // which it cannot wait for (0 unless it is counted). While it waits, a level-1 trace under fn
  // "waiting %u ms for %d <what>" (the others) for each second of the engine clock that passed.
  void WaitIdle(const char* fn, const char* what, int32_t own = 0);

 private:
  mutable CMutex mu;
  CCondVar idle{&mu};
  int32_t count GUARDED_BY(mu) = 0;
};

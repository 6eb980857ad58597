// wait_poller.cpp: the poller's thread and its registrations.
#include "core/wait_poller.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/thread_safety.h"

namespace wait_poller {
namespace {

std::atomic<uint32_t> g_pauseChanges{0};

struct Waiter {
  HEVENT ev;
  Condition due;
  const void* ctx;
};

class Poller {
 public:
  void Add(const Waiter& w) {
    bool wake = false;
    {
      CMutexLock hold(&mu_);
      if (!started_) Start();
      waiters_.push_back(w);
      wake = waiters_.size() == 1;  // the thread sleeps without a period while nobody waits
    }
    if (wake) cv_.SignalAll();
  }

  // Once this returns, the condition of w is not under test and will not be.
  void Remove(const Waiter& w) {
    CMutexLock hold(&mu_);
    for (size_t i = 0; i < waiters_.size(); ++i) {
      if (waiters_[i].ev != w.ev || waiters_[i].ctx != w.ctx) continue;
      waiters_[i] = waiters_.back();
      waiters_.pop_back();
      return;
    }
  }

  int Count() {
    CMutexLock hold(&mu_);
    return static_cast<int>(waiters_.size());
  }

 private:
  void Start() REQUIRES(mu_) {
    started_ = true;
    // Never joined, like the pool's workers: it sleeps without a period once nobody waits.
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    const auto period = std::chrono::milliseconds(kPeriodMs);
    CMutexLock hold(&mu_);
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
      if (waiters_.empty()) {
        while (waiters_.empty()) cv_.Wait();
        next = std::chrono::steady_clock::now() + period;
      }
      // A registration does not wake the thread (only the first after none): each period
      // tests everyone registered by then.
      while (cv_.WaitUntil(next) && std::chrono::steady_clock::now() < next) {
      }
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + period;  // a late pass does not make up for lost time
      TestAll();
    }
  }

  void TestAll() REQUIRES(mu_) {
    for (size_t i = 0; i < waiters_.size();) {
      const Waiter& w = waiters_[i];
      if (!w.due(w.ctx)) {
        ++i;
        continue;
      }
      // Taken off at once: a condition that holds wakes its waiter once, not every period.
      sys_SetEvent(w.ev);
      waiters_[i] = waiters_.back();
      waiters_.pop_back();
    }
  }

  CMutex mu_;
  CCondVar cv_{&mu_};
  std::vector<Waiter> waiters_ GUARDED_BY(mu_);  // by value: one pass reads them in a row
  bool started_ GUARDED_BY(mu_) = false;
};

Poller& ThePoller() {
  // Never destroyed: its thread outlives every engine and may still run while the process exits.
  static Poller* const p = new Poller;
  return *p;
}

}  // namespace

void Wait(HEVENT ev, uint32_t ms, Condition due, const void* ctx) {
  const Waiter w{ev, due, ctx};
  Poller& p = ThePoller();
  p.Add(w);
  sys_WaitEvent(ev, ms);
  p.Remove(w);
}

int Waiters() { return ThePoller().Count(); }

void NotePauseChange() { g_pauseChanges.fetch_add(1, std::memory_order_release); }

uint32_t PauseChanges() { return g_pauseChanges.load(std::memory_order_acquire); }

}  // namespace wait_poller

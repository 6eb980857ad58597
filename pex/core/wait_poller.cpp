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
  bool passive;
};

constexpr uint32_t kPassiveLookMs = 1000;  // a clock turned manual meanwhile

class Poller {
 public:
  void Add(const Waiter& w) {
    bool wake = false;
    {
      CMutexLock hold(&mu_);
      if (!started_) Start();
      if (w.passive && w.due(w.ctx)) {
        // A pause change came between the waiter's look and now: the passes after it may
        // already be over.
        sys_SetEvent(w.ev);
        return;
      }
      waiters_.push_back(w);
      // The thread sleeps without a period while no active condition waits.
      if (!w.passive) wake = ++active_ == 1;
    }
    if (wake) cv_.SignalAll();
  }

  void PauseChanged() {
    { CMutexLock hold(&mu_); }  // the thread is in its wait or before its look at the count
    cv_.SignalAll();
  }

  // Once this returns, the condition of w is not under test and will not be.
  void Remove(const Waiter& w) {
    CMutexLock hold(&mu_);
    for (size_t i = 0; i < waiters_.size(); ++i) {
      if (waiters_[i].ev != w.ev || waiters_[i].ctx != w.ctx) continue;
      if (!waiters_[i].passive) --active_;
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
      if (active_ == 0 && !sys_TickIsManual()) {
        // Only passive conditions: nothing to test until a pause change, an active waiter, or
        // (now and then) a clock turned manual.
        while (active_ == 0 && PauseChanges() == seenChanges_) {
          if (waiters_.empty()) cv_.Wait();
          else if (!cv_.WaitFor(kPassiveLookMs)) break;
        }
        if (active_ == 0) {
          TestAll();
          continue;
        }
        next = std::chrono::steady_clock::now() + period;
      }
      // A registration does not wake the thread (only the first after none): each period
      // tests everyone registered by then.
      while (cv_.WaitUntil(next) && std::chrono::steady_clock::now() < next) {}
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + period;  // a late pass does not make up for lost time
      TestAll();
    }
  }

  void TestAll() REQUIRES(mu_) {
    const uint32_t changes = PauseChanges();
    const bool passiveToo = changes != seenChanges_ || sys_TickIsManual();
    seenChanges_ = changes;
    for (size_t i = 0; i < waiters_.size();) {
      const Waiter& w = waiters_[i];
      if ((w.passive && !passiveToo) || !w.due(w.ctx)) {
        ++i;
        continue;
      }
      // Taken off at once: a condition that holds wakes its waiter once, not every period.
      sys_SetEvent(w.ev);
      if (!w.passive) --active_;
      waiters_[i] = waiters_.back();
      waiters_.pop_back();
    }
  }

  CMutex mu_;
  CCondVar cv_{&mu_};
  std::vector<Waiter> waiters_ GUARDED_BY(mu_);  // by value: one pass reads them in a row
  bool started_ GUARDED_BY(mu_) = false;
  int active_ GUARDED_BY(mu_) = 0;            // waiters whose condition is tested every period
  uint32_t seenChanges_ GUARDED_BY(mu_) = 0;  // PauseChanges() at the last pass
};

Poller& ThePoller() {
  // Never destroyed: its thread outlives every engine and may still run while the process exits.
  static Poller* const p = new Poller;
  return *p;
}

}  // namespace

void Wait(HEVENT ev, uint32_t ms, Condition due, const void* ctx, bool passive) {
  const Waiter w{ev, due, ctx, passive};
  Poller& p = ThePoller();
  p.Add(w);
  sys_WaitEvent(ev, ms);
  p.Remove(w);
}

int Waiters() { return ThePoller().Count(); }

void NotePauseChange() {
  g_pauseChanges.fetch_add(1, std::memory_order_release);
  ThePoller().PauseChanged();  // the passive waiters are tested at once
}

uint32_t PauseChanges() { return g_pauseChanges.load(std::memory_order_acquire); }

}  // namespace wait_poller

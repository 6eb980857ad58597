/*
 * Times exchanges between the calling thread and a helper thread that lives as long as its object.
 * The caller sets a flag under the mutex and notifies; the helper clears it, notifies back and
 * waits again. Destructors set quit_ and join, so no measurement may still be running then.
 */
#include "baseline.h"

#include <pthread.h>

namespace engine_bench {

using Clock = std::chrono::steady_clock;

// partner_ is declared last, so the mutex, condition variables and flags exist before its thread
// uses them.
HandOff::HandOff() : partner_([this] { Partner(); }) {}

HandOff::~HandOff() {
  {
    std::lock_guard<std::mutex> g(mu_);
    quit_ = true;
  }
  toPartner_.notify_one();
  partner_.join();
}

void HandOff::Partner() {
  pthread_setname_np(pthread_self(), "bench-handoff");  // told apart in a profile
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    toPartner_.wait(g, [this] { return partnersTurn_ || quit_; });
    if (quit_) return;
    partnersTurn_ = false;
    g.unlock();
    toCaller_.notify_one();
    g.lock();
  }
}

double HandOff::Measure(int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    {
      std::lock_guard<std::mutex> g(mu_);
      partnersTurn_ = true;
    }
    toPartner_.notify_one();
    std::unique_lock<std::mutex> g(mu_);
    // A reply made before this wait is not lost: the predicate is tested first.
    toCaller_.wait(g, [this] { return !partnersTurn_; });
  }
  // 100 rounds in 1 ms give 5 us; rounds must be above zero.
  return std::chrono::duration<double>(Clock::now() - start).count() / (2.0 * rounds);
}

IdleWaiter::IdleWaiter() : waiter_([this] { Wait(); }) {}

IdleWaiter::~IdleWaiter() {
  {
    std::lock_guard<std::mutex> g(mu_);
    quit_ = true;
  }
  wake_.notify_one();
  waiter_.join();
}

void IdleWaiter::Wait() {
  pthread_setname_np(pthread_self(), "bench-waiter");
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    wake_.wait(g, [this] { return armed_ || quit_; });
    if (quit_) return;
    ranAt_ = Clock::now();
    armed_ = false;
    ran_ = true;
    g.unlock();
    woken_.notify_one();
    g.lock();
  }
}

double IdleWaiter::WakeAfter(std::chrono::microseconds idle) {
  std::this_thread::sleep_for(idle);  // the waiter went back to its wait long before
  Clock::time_point notified;
  {
    std::lock_guard<std::mutex> g(mu_);
    armed_ = true;
    ran_ = false;
    // Stamped before the unlock, so this wake's ranAt_, taken under the same mutex, cannot precede
    // it.
    notified = Clock::now();
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> g(mu_);
  woken_.wait(g, [this] { return ran_; });
  return std::chrono::duration<double>(ranAt_ - notified).count();
}

}  // namespace engine_bench

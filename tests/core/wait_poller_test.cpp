// The wait poller: a waiter sleeps on its event while the poller tests its condition. A wait
// that must end through the poller has a 5 s limit and checks that its condition was seen; a
// wait that must run out has 50 ms. Nothing sleeps to let time pass.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/wait_poller.h"
#include "testkit.h"

namespace {

constexpr uint32_t kLong = 5000;
constexpr uint32_t kShort = 50;

// A condition that holds once `open` is set; counts its tests and notes when it held.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> tests{0};
  std::atomic<bool> seen{false};
  uint32_t changesSeen = wait_poller::PauseChanges();
  bool onPause = false;  // holds on a pause change instead of open

  static bool Due(const void* ctx) {
    auto& g = *const_cast<Gate*>(static_cast<const Gate*>(ctx));
    ++g.tests;
    const bool due = g.onPause ? wait_poller::PauseChanges() != g.changesSeen : g.open.load();
    if (due) g.seen = true;
    return due;
  }
};

// Waits on a fresh event in a thread of its own; the thread is joined by the destructor.
struct Waiting {
  Waiting(Gate& gate, uint32_t ms, bool passive) : ev(sys_CreateEvent(false, false)) {
    thread = std::thread([this, &gate, ms, passive] {
      wait_poller::Wait(ev, ms, &Gate::Due, &gate, passive);
      done = true;
    });
  }
  ~Waiting() {
    thread.join();
    sys_CloseEvent(ev);
  }
  HEVENT ev;
  std::atomic<bool> done{false};
  std::thread thread;
};

bool Registered() {
  return WaitFor([] { return wait_poller::Waiters() == 1; });
}

}  // namespace

TEST(WaitPoller, AConditionThatComesTrueWakesOnlyItsWaiter) {
  Gate comes, stays;
  {
    Waiting a(comes, kLong, false), b(stays, kShort * 4, false);
    ASSERT_TRUE(WaitFor([] { return wait_poller::Waiters() == 2; }));
    comes.open = true;
    ASSERT_TRUE(WaitFor([&] { return a.done.load(); }));
    EXPECT_TRUE(comes.seen) << "woken by the poller, not by its limit";
    EXPECT_FALSE(b.done) << "the other condition does not hold";
  }
  EXPECT_FALSE(stays.seen);
  EXPECT_LT(1, stays.tests.load()) << "an active condition is tested every period";
  EXPECT_EQ(0, wait_poller::Waiters());
}

TEST(WaitPoller, APassiveConditionIsTestedOnlyAfterAPauseChange) {
  {
    Gate g;  // registered, then the limit runs out: tested once, as it was registered
    g.onPause = true;
    { Waiting w(g, kShort, true); }
    EXPECT_EQ(1, g.tests.load());
    EXPECT_FALSE(g.seen);
  }
  {
    Gate g;  // a change while it waits wakes it
    g.onPause = true;
    Waiting w(g, kLong, true);
    ASSERT_TRUE(Registered());
    wait_poller::NotePauseChange();
    ASSERT_TRUE(WaitFor([&] { return w.done.load(); }));
    EXPECT_TRUE(g.seen);
  }
  {
    Gate g;  // a change between its look and its registration is not missed
    g.onPause = true;
    wait_poller::NotePauseChange();
    { Waiting w(g, kLong, true); }
    EXPECT_TRUE(g.seen);
  }
}

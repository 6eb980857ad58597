// Locks, events, threads, the pool and the clock.
//
// Waits that must succeed use 5 s bounds (they end at once when the code is right); waits that
// must time out use 20-50 ms. Nothing here sleeps to let time pass.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "oskit.h"

namespace {

constexpr uint32_t kLong = 5000;  // headroom for a loaded CI machine

TEST(Lock, IsReentrantAndExcludesOtherThreads) {
  CLock lock;
  lock.enter();
  EXPECT_TRUE(lock.try_enter());  // the owner enters again
  bool other_got_it = true;
  std::thread([&] {
    other_got_it = lock.try_enter();
    if (other_got_it) lock.leave();
  }).join();
  EXPECT_FALSE(other_got_it);
  lock.leave();
  // Ownership is counted: enter and try_enter each need a leave, and after one leave the other
  // thread would still be refused.
  lock.leave();
  std::thread([&] {
    other_got_it = lock.try_enter();
    if (other_got_it) lock.leave();
  }).join();
  EXPECT_TRUE(other_got_it);
}

// The timed entry: at once on a lock that is free or this thread's, when the holder leaves within
// the bound, false once the bound is over. The holder leaves only after the waiter has begun.
TEST(Lock, TimedEntryWaitsForTheHolderUntilItsBound) {
  struct Case {
    const char* name;
    bool heldByOther;   // another thread holds the lock when the entry begins
    bool holderLeaves;  // ... and leaves once the waiter has begun
    uint32_t boundMs;
    bool entered;
  };
  const Case cases[] = {
      {"free", false, false, 0, true},
      {"held by another, left meanwhile", true, true, kLong, true},
      {"held by another past the bound", true, false, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLock lock;
    HEVENT held = sys_CreateEvent(true, false);
    HEVENT waiting = sys_CreateEvent(true, false);
    HEVENT done = sys_CreateEvent(true, false);
    std::thread holder;
    if (c.heldByOther) {
      holder = std::thread([&] {
        lock.enter();
        sys_SetEvent(held);
        if (c.holderLeaves) sys_WaitEvent(waiting, kLong);
        else sys_WaitEvent(done, kLong);
        lock.leave();
      });
      ASSERT_TRUE(sys_WaitEvent(held, kLong));
    }
    sys_SetEvent(waiting);
    const bool entered = lock.try_enter_for(c.boundMs);
    EXPECT_EQ(c.entered, entered);
    if (entered) {
      EXPECT_TRUE(lock.try_enter_for(0)) << "the owner enters again at once";
      lock.leave();
      lock.leave();
    }
    sys_SetEvent(done);
    if (holder.joinable()) holder.join();
    sys_CloseEvent(held);
    sys_CloseEvent(waiting);
    sys_CloseEvent(done);
  }
}

// A scoped release gives back one entry of the lock for its scope and enters again at its end;
// an entry made before that (re-entry) stays held throughout.
TEST(Lock, ScopedReleaseGivesBackOneEntryForItsScope) {
  auto otherEnters = [](CLock& lock) {
    bool got = false;
    std::thread([&] {
      got = lock.try_enter();
      if (got) lock.leave();
    }).join();
    return got;
  };
  CLock lock;
  {
    CLockGuard g(lock);
    {
      CLockRelease r(lock);
      EXPECT_TRUE(otherEnters(lock));
    }
    EXPECT_FALSE(otherEnters(lock));
    lock.enter();  // a second entry
    {
      CLockRelease r(lock);
      EXPECT_FALSE(otherEnters(lock));
    }
    lock.leave();
  }
  EXPECT_TRUE(otherEnters(lock));
  ASSERT_TRUE(lock.try_enter());
  {
    CLockGuard adopted(lock, kAdoptLock);  // takes over the entry made by try_enter
    EXPECT_FALSE(otherEnters(lock));
  }
  EXPECT_TRUE(otherEnters(lock));
}

TEST(Event, TimesOutWhenNotSetAndReportsNull) {
  HEVENT ev = sys_CreateEvent(false, false);
  EXPECT_FALSE(sys_WaitEvent(ev, 20));
  EXPECT_FALSE(sys_WaitEvent(nullptr, 0));
  EXPECT_FALSE(sys_SetEvent(nullptr));
  sys_CloseEvent(ev);
  sys_CloseEvent(nullptr);
}

TEST(Event, AutoResetWakesExactlyOneWaiter) {
  HEVENT ev = sys_CreateEvent(false, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The signal stays until one waiter takes it, so it does not matter whether the threads wait
      // before or after the set. The other two run into the 300 ms bound.
      if (sys_WaitEvent(ev, 300)) ++woken;
    });
  }
  sys_SetEvent(ev);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(sys_WaitEvent(ev, 0));  // taken by the one waiter
  sys_CloseEvent(ev);
}

TEST(Event, ManualResetStaysSetForEveryWaiterUntilReset) {
  HEVENT ev = sys_CreateEvent(true, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // No bound is needed because the event stays set: a thread that comes late passes too. It
      // may be reset only after the joins, or such a thread would wait forever.
      if (sys_WaitEvent(ev, SYS_INFINITE)) ++woken;
    });
  }
  sys_SetEvent(ev);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(sys_WaitEvent(ev, 0));
  sys_ResetEvent(ev);
  EXPECT_FALSE(sys_WaitEvent(ev, 0));
  sys_CloseEvent(ev);
  // The second argument is the initial state; with auto reset the first wait uses it up and the
  // second fails.
  HEVENT initially_set = sys_CreateEvent(false, true);
  EXPECT_TRUE(sys_WaitEvent(initially_set, 0));
  EXPECT_FALSE(sys_WaitEvent(initially_set, 0));
  sys_CloseEvent(initially_set);
}

TEST(Event, AWaiterMayCloseTheEventAsSoonAsItSeesItSet) {
  // The setter wakes the waiter after releasing the event's mutex; the waiter that sees the
  // event set may return and close it first, and the setter must not touch it after that.
  for (bool manual : {false, true}) {
    for (int i = 0; i < 2000; ++i) {
      HEVENT ev = sys_CreateEvent(manual, false);
      std::thread setter([ev] { sys_SetEvent(ev); });
      ASSERT_TRUE(sys_WaitEvent(ev, kLong));
      sys_CloseEvent(ev);
      setter.join();
    }
  }
}

// Shared by the jobs of the test through their argument, so it has to outlive them. caller is the
// constructing thread, which is the one that queues the jobs.
struct Blocker {
  HEVENT release = sys_CreateEvent(true, false);
  HEVENT started = sys_CreateEvent(true, false);
  HEVENT second_ran = sys_CreateEvent(true, false);
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> ran_inline{false};
  ~Blocker() {
    sys_CloseEvent(release);
    sys_CloseEvent(started);
    sys_CloseEvent(second_ran);
  }
};

TEST(Pool, ABlockedJobDoesNotHoldUpAnotherAndNoJobRunsInline) {
  Blocker b;
  auto blocking = [](void* arg) {
    auto* self = static_cast<Blocker*>(arg);
    if (std::this_thread::get_id() == self->caller) self->ran_inline = true;
    sys_SetEvent(self->started);
    // Run inline, this would hang the test, since the caller sets release only after queueing.
    sys_WaitEvent(self->release, SYS_INFINITE);
  };
  auto quick = [](void* arg) {
    auto* self = static_cast<Blocker*>(arg);
    if (std::this_thread::get_id() == self->caller) self->ran_inline = true;
    sys_SetEvent(self->second_ran);
  };
  // Fill every worker there is with blocked jobs, then one more must still run.
  int blocked = pool_worker_count() + 2;
  for (int i = 0; i < blocked; ++i) ASSERT_EQ(pool_thread(blocking, &b), 0);
  ASSERT_TRUE(sys_WaitEvent(b.started, kLong));
  ASSERT_EQ(pool_thread(quick, &b), 0);
  // release is still unset here, so none of the earlier jobs can have finished; with 4 workers at
  // first, 6 jobs block and this one needs a seventh.
  EXPECT_TRUE(sys_WaitEvent(b.second_ran, kLong));
  sys_SetEvent(b.release);
  // Keeps b alive until the jobs have left it; they use its events and its flag.
  EXPECT_TRUE(pool_wait_idle(kLong));
  EXPECT_FALSE(b.ran_inline.load());
  EXPECT_GE(pool_worker_count(), blocked + 1);
  EXPECT_EQ(pool_thread(nullptr, nullptr), SYS_E_ARG);
}

TEST(Thread, RunsOnItsOwnThreadAndCanBeWaitedFor) {
  struct Ctx {
    HEVENT go = sys_CreateEvent(true, false);
    std::atomic<int> ran{0};
  } ctx;
  HTHREAD th = sys_CreateThread(
      [](void* arg) {
        auto* c = static_cast<Ctx*>(arg);
        sys_WaitEvent(c->go, SYS_INFINITE);
        c->ran = 1;
      },
      &ctx, 0);
  ASSERT_NE(th, nullptr);
  EXPECT_FALSE(sys_WaitForSingleObject(th, 20));  // still waiting for go
  sys_SetEvent(ctx.go);
  // ctx lives on this stack, so the thread must have finished before the test returns.
  EXPECT_TRUE(sys_WaitForSingleObject(th, kLong));
  EXPECT_EQ(ctx.ran.load(), 1);
  sys_CloseHandle(th);
  sys_CloseEvent(ctx.go);
  EXPECT_EQ(sys_CreateThread(nullptr, nullptr, 0), nullptr);
}

TEST(Clock, ManualClockStandsAdvancesAndWrapsSafely) {
  sys_SetTickCount(0xFFFFFF00u);
  EXPECT_EQ(sys_GetTickCount(), 0xFFFFFF00u);
  uint32_t start = sys_GetTickCount();
  // 0xFFFFFF00 + 0x200 keeps only its low 32 bits, 0x100. The unsigned difference to start is
  // still 0x200, whereas comparing the two ticks directly would put now before start.
  sys_AdvanceTickCount(0x200);  // crosses 2^32
  EXPECT_EQ(sys_GetTickCount(), 0x100u);
  EXPECT_EQ(sys_TickDiff(sys_GetTickCount(), start), 0x200u);
  EXPECT_GT(sys_TickDiff(sys_GetTickCount(), start), 0x1FFu);  // a timeout test sees 512 ms

  sys_SetTickManual(false);
  uint32_t a = sys_GetTickCount();
  sys_AdvanceTickCount(100000);  // ignored while real
  // Had the step counted, the difference would be at least 100000.
  EXPECT_LT(sys_TickDiff(sys_GetTickCount(), a), 100000u);
  sys_SetTickManual(true);
  uint32_t frozen = sys_GetTickCount();
  EXPECT_EQ(sys_GetTickCount(), frozen);
}

TEST(LocalTime, FixedTimeForTestsAndARealOneOtherwise) {
  // The day of the week comes before the day of the month, as in the Windows SYSTEMTIME: 4 is
  // Thursday, 29 the day.
  SysTime fixed{2024, 2, 4, 29, 23, 59, 58, 7};
  sys_SetLocalTimeFixed(&fixed);
  SysTime t{};
  sys_GetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2024);
  EXPECT_EQ(t.wDay, 29);
  EXPECT_EQ(t.wSecond, 58);
  sys_SetLocalTimeFixed(nullptr);
  sys_GetLocalTime(&t);
  EXPECT_GE(t.wYear, 2024);
  EXPECT_GE(t.wMonth, 1);
  EXPECT_LE(t.wMonth, 12);
}

}  // namespace

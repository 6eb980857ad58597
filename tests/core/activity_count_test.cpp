// The count of things in progress and its waits. Waits that must succeed have 5 s bounds (they
// end at once when the code is right); a wait that must time out has 20 ms. Nothing sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/activity_count.h"

namespace {

constexpr uint32_t kLong = 5000;

}  // namespace

TEST(ActivityCount, TimedWaitSeesTheCountAsItStands) {
  struct Case {
    int32_t entered;
    int32_t left;
    bool idle;
  };
  const Case cases[] = {{0, 0, true}, {1, 0, false}, {2, 1, false}, {3, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.entered << " entered, " << c.left << " left");
    CActivityCount count;
    for (int32_t i = 0; i < c.entered; ++i) count.Enter();
    for (int32_t i = 0; i < c.left; ++i) count.Leave();
    EXPECT_EQ(c.entered - c.left, count.Count());
    EXPECT_EQ(c.idle, count.WaitIdleFor(c.idle ? kLong : 20));
  }
}

// Waiters, timed and untimed, return once the last one in progress leaves on another thread.
TEST(ActivityCount, WaitersReturnWhenTheLastLeaves) {
  CActivityCount count;
  count.Enter();
  count.Enter();
  std::promise<void> leaveNow;
  std::thread leaver([&] {
    leaveNow.get_future().wait();
    count.Leave();
    count.Leave();
  });
  auto untimed = std::async(std::launch::async, [&] { count.WaitIdle("test", "things"); });
  auto timed = std::async(std::launch::async, [&] { return count.WaitIdleFor(kLong); });
  leaveNow.set_value();
  EXPECT_EQ(std::future_status::ready, untimed.wait_for(std::chrono::milliseconds(kLong)));
  EXPECT_TRUE(timed.get());
  leaver.join();
  EXPECT_EQ(0, count.Count());
}

// The last Leave tells the waiters while it holds the count's mutex, so a waiter may destroy the
// count the moment it returns (as a flow's destructor does with its thread count).
TEST(ActivityCount, AWaiterMayDestroyTheCountAsSoonAsItReturns) {
  for (int i = 0; i < 200; ++i) {
    auto count = std::make_unique<CActivityCount>();
    count->Enter();
    std::thread leaver([c = count.get()] { c->Leave(); });
    count->WaitIdle("test", "things");
    count.reset();
    leaver.join();
  }
}

TEST(ActivityCount, ManyThreadsEnteringAndLeavingEndAtZero) {
  CActivityCount count;
  count.Enter();  // held until every thread is done, so the waiter below cannot end early
  auto waiter = std::async(std::launch::async, [&] { count.WaitIdle("test", "threads"); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        count.Enter();
        count.Leave();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, count.Count());
  count.Leave();
  EXPECT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::milliseconds(kLong)));
  EXPECT_EQ(0, count.Count());
}

// A waiter that is itself counted (a notification job waiting for the jobs) waits for the others
// only: not while another is still in progress, and no longer once only its own is left.
TEST(ActivityCount, AWaiterThatIsItselfCountedWaitsForTheOthersOnly) {
  CActivityCount count;
  count.Enter();  // the waiter's own
  count.Enter();  // another's
  std::promise<void> leaveNow;
  std::thread other([&] {
    leaveNow.get_future().wait();
    count.Leave();
  });
  auto waiter = std::async(std::launch::async, [&] { count.WaitIdle("test", "others", 1); });
  EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(20)));
  leaveNow.set_value();
  EXPECT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::milliseconds(kLong)));
  other.join();
  EXPECT_EQ(1, count.Count());
  count.Leave();
}

// Starting and stopping tasks from several threads at once (run under ThreadSanitizer in CI):
// a start that follows a finished run, even one whose thread has not left yet, is accepted; a
// stop returns only once the thread has gone; and the readers of the run bookkeeping see it
// whole. Bounded in count; every wait is bounded.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "task_fixture.h"

namespace {

constexpr int kRuns = 300;  // starts per task

bool WaitIdleState(const TaskPtr& task) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task->GetStatus() != TASK_IDLE) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

TEST_F(TaskTest, StartsAndStopsFromManyThreadsNeverRunATaskTwice) {
  struct Lane {
    TaskPtr task;
    std::vector<std::vector<NodePtr>> lists;  // run in turn
  };
  std::vector<Lane> lanes = {
      {flowTask, {{Node("c = c + 1"), Node("c = c + 1")}, {Node("sleep 2")}, {Node("c = c + 1")}}},
      {stationTask, {{Node("sleep 1", kStation)}, {Node("sleep 3", kStation)}}},
  };
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (Lane& lane : lanes) {
    // The only starter of its task: each start follows a state 0 and must be accepted.
    threads.emplace_back([&, lane] {
      for (int i = 0; i < kRuns; ++i) {
        if (!WaitIdleState(lane.task)) break;
        if (Run(lane.task, lane.lists[i % lane.lists.size()]) != 0) ++refused;
      }
    });
    // Stoppers, waiting and not waiting, with and without the station.
    threads.emplace_back([&, lane] {
      for (int i = 0; !done.load(); ++i) {
        if (i % 3 == 2) lane.task->RequestStop();
        else EXPECT_EQ(0, lane.task->Stop(i % 2));
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * (i % 7)));
      }
    });
    // Readers of the run bookkeeping; the task never waits for the host, so jumps are refused.
    threads.emplace_back([&, lane] {
      while (!done.load()) {
        int32_t pid = 0, sid = 0, nid = 0;
        lane.task->GetRunInfo(&pid, &sid, &nid);
        EXPECT_EQ(-984, lane.task->JumpNode(nid));
        EXPECT_EQ(-984, lane.task->ClearBreakNode(nid));
        lane.task->PauseStation();
        std::this_thread::yield();
      }
    });
  }
  threads[0].join();
  threads[3].join();
  done.store(true);
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  EXPECT_EQ(0, refused.load());
  for (Lane& lane : lanes) {
    EXPECT_EQ(0, lane.task->Stop(0));
    EXPECT_EQ(TASK_IDLE, lane.task->GetStatus());
    EXPECT_TRUE(sys_WaitEvent(lane.task->idleEvent, 0));
    EXPECT_FALSE(lane.task->threadAlive.load());
  }
}

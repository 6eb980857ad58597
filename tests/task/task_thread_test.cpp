// The task thread: the end of the node list, nodes that are passed over or refused, the timed
// waits on the injectable clock (pause, wrap of the tick counter, no limit) and what the
// dispatch prepares before a handler.
#include <chrono>
#include <string>
#include <thread>

#include "core/wait_poller.h"
#include "task_fixture.h"

namespace {

// Time for the thread to make a few 10 ms polls; used only to show that something does NOT
// happen (what must happen is always waited for by its event or state).
void LetThreadPoll() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

bool WaitPaused(const TaskPtr& task, bool paused) {
  for (int i = 0; i < 5000; ++i) {
    if (task->paused.load() == paused) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST_F(TaskTest, DisabledNodesArePassedAndTheEndWakesTheFlow) {
  NodePtr off = Node("callapp");
  off->info.state = PEX_STATE_DISABLED;
  sys_ResetEvent(flowTold);
  ASSERT_EQ(0, Run(flowTask, {off}));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_TRUE(sys_WaitEvent(flowTold, kWaitMs)) << "the flow is told at once";
  // The thread has let go of the run list: the next start is accepted at once.
  EXPECT_EQ(0, Run(flowTask, {Node("callapp")}));
  EXPECT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
}

TEST_F(TaskTest, NodesThatCannotRunAreRunErrors) {
  struct Case {
    const char* what;
    int32_t state;
    int32_t type;
    const char* text;
  } cases[] = {
      {"command line did not parse", PEX_STATE_ERROR, NODE_CALLAPP, "节点解析异常."},
      {"type out of range", PEX_STATE_NORMAL, 99, "未知的节点类型"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodePtr node = Node("callapp");
    node->info.state = c.state;
    node->info.type = c.type;
    TakeMessages();
    ASSERT_EQ(0, Run(flowTask, {node, Node("c = c + 1")}));
    ASSERT_TRUE(WaitState(flowTask, TASK_RUN_ERROR));
    std::string text = "任务:1012 节点:" + std::to_string(node->GetId()) + " 运行错误，" + c.text;
    EXPECT_EQ(std::vector<std::string>{text}, TakeMessages());
    EXPECT_EQ(0, Var("c")) << "the task waits for the application";
    EXPECT_EQ(0, flowTask->Stop(0));
  }
}

TEST_F(TaskTest, APausedSleepKeepsItsRemainingTime) {
  sys_SetTickCount(50000);
  ASSERT_EQ(0, Run(flowTask, {Node("sleep 500")}));
  ASSERT_TRUE(WaitState(flowTask, TASK_DELAY));
  sys_AdvanceTickCount(200);
  flow->pauseState.store(true);
  wait_poller::NotePauseChange();  // as the pause check does
  ASSERT_TRUE(flow->IsPause());
  ASSERT_TRUE(WaitPaused(flowTask, true));
  sys_AdvanceTickCount(1000);  // paused time does not count
  flow->pauseState.store(false);
  wait_poller::NotePauseChange();
  ASSERT_TRUE(WaitPaused(flowTask, false));
  sys_AdvanceTickCount(250);
  LetThreadPoll();
  EXPECT_EQ(TASK_DELAY, flowTask->GetStatus()) << "50 ms of the 300 left are still to run";
  sys_AdvanceTickCount(60);
  EXPECT_TRUE(WaitIdle(flowTask));
}

TEST_F(TaskTest, ASleepFollowsAPauseChangeLongBeforeItsDeadline) {
  // Real clock: the sleep's own limit is an hour away and nothing tests it meanwhile; the
  // noted pause change makes it look, freeze its time and go on sleeping.
  ASSERT_EQ(0, Run(flowTask, {Node("sleep 3600000")}));
  ASSERT_TRUE(WaitState(flowTask, TASK_DELAY));
  for (bool pause : {true, false}) {
    flow->pauseState.store(pause);
    wait_poller::NotePauseChange();
    ASSERT_TRUE(WaitPaused(flowTask, pause));
  }
  EXPECT_EQ(TASK_DELAY, flowTask->GetStatus());
}

TEST_F(TaskTest, TimedWaitsAreRightAcrossTheWrapOfTheTickCounter) {
  sys_SetTickCount(0xFFFFFF00u);
  ASSERT_EQ(0, Run(flowTask, {Node("sleep 1000")}));
  ASSERT_TRUE(WaitState(flowTask, TASK_DELAY));
  sys_AdvanceTickCount(0x100 + 500);  // past the wrap, 756 ms in
  LetThreadPoll();
  EXPECT_EQ(TASK_DELAY, flowTask->GetStatus()) << "a sum taken across the wrap ends it early";
  sys_AdvanceTickCount(300);
  EXPECT_TRUE(WaitIdle(flowTask));
}

TEST_F(TaskTest, ZeroAndNegativeDelaysEndAtTheFirstTest) {
  sys_SetTickCount(1000);  // stands still: only a zero wait can end
  for (const char* line : {"sleep 0", "sleep -5"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(0, Run(flowTask, {Node(line)}));
    EXPECT_TRUE(WaitIdle(flowTask));
  }
}

TEST_F(TaskTest, AReadWithoutLimitNeverTimesOutAndSaysSoOnce) {
  sys_SetTickCount(1000);
  NodePtr rio = Node("rio DI1=1 -1");
  ASSERT_EQ(0, Run(flowTask, {rio}));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_IO));
  sys_AdvanceTickCount(0x7FFFFFFFu);
  LetThreadPoll();
  EXPECT_EQ(TASK_WAIT_IO, flowTask->GetStatus());
  std::string text = std::to_string(rio->GetId()) + ": 等待IO信号";
  EXPECT_EQ(std::vector<std::string>{text}, TakeMessages());
  EXPECT_EQ(0, flowTask->Stop(0));
}

TEST_F(TaskTest, SpeedIsPassedOverWithoutAStationCallWhenMotionIsOff) {
  for (int32_t offMove : {1, 0}) {
    SCOPED_TRACE(offMove);
    engine->options.Store(&TPexCfg::offMove, offMove);
    sim_log_clear();
    ASSERT_EQ(0, Run(stationTask, {Node("speed 50 50 50", kStation)}));
    ASSERT_TRUE(WaitIdle(stationTask));
    EXPECT_EQ(TASK_IDLE, stationTask->GetStatus());
    EXPECT_EQ(offMove ? 0 : 1, sim_log_find("station 1", "set_speed", nullptr));
  }
}

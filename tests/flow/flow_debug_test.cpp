// Debug runs of one step or one node, the step breakpoint, and step jumps from the host and
// from inside a step script.
#include <cstring>

#include "expr.h"
#include "flow_fixture.h"
#include "tagdb.h"

using namespace flowtest;

namespace {

// A flow of four steps whose scripts count their runs in d0..d3.
struct Counted {
  FlowPtr flow;
  std::vector<StepPtr> steps;
};

}  // namespace

class FlowDebugTest : public FlowTest {
 protected:
  // The variables are named by step index alone, so step i runs "d<i> = d<i> + 1" whatever the
  // pid, and a second counted flow in the same test shares and zeroes the first one's counters.
  Counted MakeCounted(int32_t pid, int n = 4) {
    Counted c{MakeFlow(pid), {}};
    for (int i = 0; i < n; ++i) {
      char var[16], script[64];
      snprintf(var, sizeof(var), "d%d", i);
      SetVar(var, 0);
      snprintf(script, sizeof(script), "%s = %s + 1", var, var);
      c.steps.push_back(AddStep(c.flow, script));
    }
    return c;
  }
  // Pass the n given to MakeCounted: a variable that was never created reads as -12345, not 0.
  static std::vector<int> Counts(int n = 4) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      char var[16];
      snprintf(var, sizeof(var), "d%d", i);
      out.push_back(VarInt(var));
    }
    return out;
  }
};

// The status is stored directly, without a real stop, so no thread of an earlier run exists and
// WaitThreadsLeft waits for the debug run alone. Only d2 may move, since the sid given is that of
// step 2.
TEST_F(FlowDebugTest, AStepDebugRunRunsThatStepOnlyAndLeavesTheSystemAlone) {
  Counted c = MakeCounted(1010);
  c.flow->status.store(PEX_FLOW_STOPPED);  // a stopped flow may be debugged
  Force(PEX_SYS_WORKING);                  // a finish report would make the system ready
  TakeMessages();
  ASSERT_EQ(0, c.flow->Debug(c.steps[2]->info.sid));
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  EXPECT_EQ((std::vector<int>{0, 0, 1, 0}), Counts());
  EXPECT_EQ(PEX_FLOW_READY, c.flow->GetStatus());
  EXPECT_EQ(0, c.flow->GetRunStep());
  EXPECT_FALSE(c.flow->IsDebugRun() && c.flow->GetStatus() != PEX_FLOW_READY);
  EXPECT_EQ(PEX_SYS_WORKING, wm->GetStatus());
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(FlowDebugTest, ANodeDebugRunRunsThatNodeAlone) {
  SetVar("n0", 0);
  SetVar("n1", 0);
  FlowPtr flow = MakeFlow(1010);
  // Each way of running too much leaves its own value in n0: 100 for the step script alone, 1 for
  // the first node alone, 101 for both.
  StepPtr step = AddStep(flow, "n0 = 100");
  AddNode(step, 1010, "n0 = n0 + 1");
  NodePtr second = AddNode(step, 1010, "n1 = n1 + 1");
  Force(PEX_SYS_WORKING);
  ASSERT_EQ(0, flow->Debug(second->GetId()));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(0, VarInt("n0")) << "neither the step script nor the other node ran";
  EXPECT_EQ(1, VarInt("n1"));
  EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
  EXPECT_EQ(0, flow->GetRunStep());
  EXPECT_EQ(PEX_SYS_WORKING, wm->GetStatus());
}

// Each case stores a status, makes one call and expects its code. A refusal must come before any
// side effect, so the loop also checks that the stored status is unchanged and that no flow thread
// was started.
TEST_F(FlowDebugTest, DebugRefusals) {
  Counted c = MakeCounted(1010, 1);
  NodePtr node = AddNode(c.steps[0], 1010, "callapp");
  // Nobody creates a task 77: MakeFlow creates one for each pid and SetUp the station's. The node
  // itself registers normally, and only the debug run finds that it has nothing to run on.
  NodePtr unbound = AddNode(c.steps[0], 77, "callapp");
  Counted other = MakeCounted(1011, 1);
  NodePtr foreign = AddNode(other.steps[0], 1011, "callapp");
  struct Case {
    const char* name;
    int32_t stored;
    std::function<int32_t()> call;
    int32_t rc;
  } cases[] = {
      {"step of another flow", 0, [&] { return c.flow->Debug(other.steps[0]->info.sid); }, -988},
      {"node of another flow", 0, [&] { return c.flow->Debug(foreign->GetId()); }, -988},
      {"unknown node", 0, [&] { return c.flow->Debug(99999998); }, -988},
      {"node of a stopped flow", 3, [&] { return c.flow->Debug(node->GetId()); }, -984},
      {"step of a running flow", 1, [&] { return c.flow->Debug(c.steps[0]->info.sid); }, -984},
      {"step index below 0", 0, [&] { return c.flow->DebugStepByIndex(-1); }, -1000},
      {"node index out of range", 0, [&] { return c.flow->DebugByIndex(0, 5); }, -1000},
      {"step index out of range", 0, [&] { return c.flow->DebugByIndex(1, 0); }, -1000},
      {"node of no task", 0, [&] { return c.flow->Debug(unbound->GetId()); }, -795},
  };
  for (const auto& k : cases) {
    c.flow->status.store(k.stored);
    EXPECT_EQ(k.rc, k.call()) << k.name;
    EXPECT_EQ(k.stored, c.flow->status.load()) << k.name;
    EXPECT_EQ(0, c.flow->threadCount.Count()) << k.name;
  }
}

TEST_F(FlowDebugTest, AStepBreakpointHoldsTheRunAndIsPassedOnceWhenCleared) {
  Counted c = MakeCounted(1010, 3);
  // Written without the flow lock because the flow has no thread before Start.
  c.steps[1]->info.state = PEX_STATE_BREAK;
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitStatus(c.flow, PEX_FLOW_BREAK));
  EXPECT_EQ((std::vector<int>{1, 0, 0}), Counts(3));
  // The held step already counts as the current one although its script has not begun: d1 is still
  // 0 while GetRunStep gives its sid.
  EXPECT_EQ(c.steps[1]->info.sid, c.flow->GetRunStep());

  EXPECT_EQ(PEX_E_INVALID, c.flow->ClearBreakStep(0));  // not the held step
  EXPECT_EQ(PEX_E_INVALID, c.flow->ClearBreakStep(3));  // no such step
  EXPECT_EQ(PEX_FLOW_BREAK, c.flow->GetStatus());
  // The argument is the step's index from 0, not its sid, so with three steps the 3 refused above
  // is one past the end.
  ASSERT_EQ(0, c.flow->ClearBreakStep(1));
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), Counts(3));
  EXPECT_EQ(PEX_E_BUSY, c.flow->ClearBreakStep(1)) << "not held any more";

  // Held again on the next run; the option passes every breakpoint.
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitStatus(c.flow, PEX_FLOW_BREAK));
  EXPECT_EQ(0, c.flow->Reset());
  SetOpt(&TPexCfg::offBreak, 1);
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  // Step 0 ran in all three runs. Steps 1 and 2 ran in the first, after the breakpoint was
  // cleared, and in the third, where the option passed it; the second run was reset while held.
  EXPECT_EQ((std::vector<int>{3, 2, 2}), Counts(3));
}

TEST_F(FlowDebugTest, ClearingABreakpointOfAStepThatLostItIsRefused) {
  Counted c = MakeCounted(1010, 2);
  c.steps[1]->info.state = PEX_STATE_BREAK;
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitStatus(c.flow, PEX_FLOW_BREAK));
  {
    // The run is only held, so its flow thread still exists and the step may be changed only under
    // the flow lock. The refusal must then leave the run held, not let it go on.
    CLockGuard g(c.flow->lock);
    c.steps[1]->info.state = PEX_STATE_NORMAL;
  }
  EXPECT_EQ(PEX_E_INVALID, c.flow->ClearBreakStep(1));
  EXPECT_EQ(PEX_FLOW_BREAK, c.flow->GetStatus());
}

TEST_F(FlowDebugTest, AJumpFromAWaitingStepSkipsTheStepsBetween) {
  Counted c = MakeCounted(1010, 4);
  AddNode(c.steps[0], 1010, "callapp");
  AddNode(c.steps[0], kStation, "d0 = d0 + 10");  // done and idle when the jump comes
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  // 11 is 1 from the step script plus 10 from the station's node. Without this wait the jump could
  // come before that node has run, and the final count of 11 would not be certain.
  ASSERT_TRUE(WaitFor([&] { return VarInt("d0") == 11; }));
  ASSERT_EQ(0, c.flow->JumpStep(c.steps[3]->info.sid));
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  EXPECT_EQ((std::vector<int>{11, 0, 0, 1}), Counts());
  EXPECT_EQ(TASK_IDLE, wm->GetTask(1010)->GetStatus());
  EXPECT_EQ(PEX_FLOW_READY, c.flow->GetStatus());
}

TEST_F(FlowDebugTest, AJumpPastTheLastStepEndsTheRunNormally) {
  Counted c = MakeCounted(1010, 2);
  AddNode(c.steps[0], 1010, "callapp");
  // Start turns the system from ready to working, so the ready status at the end can only come
  // from the run's finish report. A jump to the end thus counts as a normal finish, unlike a debug
  // run, which leaves the system status alone.
  Force(PEX_SYS_READY);
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  EXPECT_EQ(PEX_SYS_WORKING, wm->GetStatus());
  ASSERT_EQ(0, c.flow->JumpToEnd());
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  EXPECT_EQ((std::vector<int>{1, 0}), Counts(2));
  EXPECT_EQ(PEX_FLOW_READY, c.flow->GetStatus());
  EXPECT_EQ(PEX_SYS_READY, wm->GetStatus()) << "finish reported";
}

TEST_F(FlowDebugTest, JumpRefusals) {
  Counted c = MakeCounted(1010, 2);
  AddNode(c.steps[0], 1010, "sleep 60000");
  // The target is checked apart from the moment: on a flow that is not running, a valid index
  // gives PEX_E_BUSY, while index -1 and an unknown sid still get their own codes.
  EXPECT_EQ(PEX_E_BUSY, c.flow->JumpStepByIndex(1)) << "not running";
  EXPECT_EQ(PEX_E_INVALID, c.flow->JumpStepByIndex(-1));
  EXPECT_EQ(PEX_E_NOT_FOUND, c.flow->JumpStep(29999));
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_DELAY));
  // A task waiting in callapp lets a jump through, but one in a sleep does not. The refusal must
  // not disturb it: the task is still in its delay and the flow still running.
  EXPECT_EQ(PEX_E_BUSY, c.flow->JumpStepByIndex(1)) << "a task still sleeping";
  EXPECT_EQ(PEX_FLOW_RUNNING, c.flow->GetStatus());
  EXPECT_EQ(TASK_DELAY, wm->GetTask(1010)->GetStatus());
}

TEST_F(FlowDebugTest, AJumpFromInsideTheStepScriptSkipsItsNodesAndTheStepsBetween) {
  Counted c = MakeCounted(1010, 5);
  SetVar("jrc", 99);
  SetVar("jself", 99);
  StepPtr jumper = c.steps[1];
  snprintf(jumper->info.script, sizeof(jumper->info.script),
           "d1 = d1 + 1; jself = fjump(1010, 1); jrc = fjump(1010, 4)");
  // AddStep has already compiled the plain counting script, so changing the text alone would have
  // no effect on the run. The old handle is freed and replaced before Start, while no thread can
  // be executing it.
  script_free(jumper->scriptHandle);
  char err[256] = {};
  jumper->scriptHandle = script_compile(jumper->info.script, err);
  ASSERT_NE(nullptr, jumper->scriptHandle) << err;
  AddNode(jumper, 1010, "d1 = d1 + 100");
  ASSERT_EQ(0, c.flow->Start(0));
  ASSERT_TRUE(WaitThreadsLeft(c.flow));
  EXPECT_EQ(-984, VarInt("jself")) << "a jump to its own step";
  EXPECT_EQ(0, VarInt("jrc"));
  // The first fjump names the script's own index 1 and is refused, the second goes to index 4. The
  // script still runs on after an accepted jump, or jrc would not be stored. d1 ends at 1, not
  // 101, because the step's node is skipped.
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 1}), Counts(5));
}

TEST_F(FlowDebugTest, JumpsAreRefusedInADebugRunWithAMessage) {
  Counted c = MakeCounted(1010, 2);
  AddNode(c.steps[0], 1010, "callapp");
  ASSERT_EQ(0, c.flow->Debug(c.steps[0]->info.sid));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  TakeMessages();
  // In a debug run a jump returns 0 although nothing moves, so the return code does not tell a
  // caller of the refusal; only the message does, one for each call. The earlier messages are
  // taken first so that exactly these two remain.
  EXPECT_EQ(0, c.flow->JumpStepByIndex(1));
  EXPECT_EQ(0, c.flow->JumpToEnd());
  EXPECT_EQ((std::vector<std::string>{"调试模式禁止跳转步骤", "调试模式禁止跳转步骤"}),
            TakeMessages());
  EXPECT_EQ(TASK_WAIT_APP, wm->GetTask(1010)->GetStatus());
  EXPECT_EQ(PEX_FLOW_RUNNING, c.flow->GetStatus());
  ASSERT_EQ(0, c.flow->Stop());
  EXPECT_EQ(PEX_FLOW_STOPPED, c.flow->GetStatus());
}

// A script node that acts on its own task through built-ins: a jump from inside the script moves
// the next node, a stop of its own task does not wait for itself, and other threads meanwhile
// see a busy task.
#include <atomic>
#include <string>

#include "expr.h"
#include "task_fixture.h"

namespace {

std::atomic<CTask*> g_task{nullptr};
std::atomic<bool> g_blocked{false};
std::atomic<bool> g_release{false};

// tjump(nid): JumpNode on the task, as the jump built-in does; its result is the call's.
int32_t TestJump(void* args, IScriptValue* value, char* error, int32_t check) {
  if (int32_t rc = script_calculate3(&args, value, error); rc != 0) return rc;
  if (check) return 0;
  int32_t rc = g_task.load()->JumpNode(value->get_int());
  value->set_int(rc);
  return rc;
}

// tstop(): Stop with stop-motion on the task, as a script that stops its own flow does.
int32_t TestStop(void*, IScriptValue* value, char*, int32_t check) {
  value->set_int(check ? 0 : g_task.load()->Stop(1));
  return 0;
}

// tblock(): holds the script until the test releases it.
int32_t TestBlock(void*, IScriptValue* value, char*, int32_t check) {
  if (!check) {
    g_blocked.store(true);
    while (!g_release.load()) sys_Sleep(1);
  }
  value->set_int(0);
  return 0;
}

class TaskScriptTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    g_blocked.store(false);  // the flags outlive a case when the whole binary runs
    g_release.store(false);
    g_task.store(flowTask.get());
    script_reg_fun("tjump", &TestJump);
    script_reg_fun("tstop", &TestStop);
    script_reg_fun("tblock", &TestBlock);
  }
  void TearDown() override {
    g_release.store(true);
    TaskTest::TearDown();
  }
};

}  // namespace

TEST_F(TaskScriptTest, AJumpFromInsideTheScriptMovesTheNextNode) {
  // nids are given in order from 1000001: the jump skips the second node.
  NodePtr jump = Node("tjump(1000003)");
  NodePtr skipped = Node("c = c + 100");
  NodePtr target = Node("c = c + 1");
  ASSERT_EQ(1000003, target->GetId());
  ASSERT_EQ(0, Run(flowTask, {jump, skipped, target}));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_EQ(1, Var("c"));

  // A target outside the run list fails the call, and so the script node.
  ASSERT_EQ(0, Run(flowTask, {Node("tjump(4242)"), Node("c = c + 1")}));
  ASSERT_TRUE(WaitState(flowTask, TASK_RUN_ERROR));
  EXPECT_EQ(1, Var("c"));
}

TEST_F(TaskScriptTest, AStopOfItsOwnTaskFromTheScriptDoesNotWaitForItself) {
  ASSERT_EQ(0, Run(flowTask, {Node("tstop()"), Node("c = c + 1")}));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_EQ(0, Var("c")) << "the run ends when the script returns";
  EXPECT_EQ(0, Run(flowTask, {Node("callapp")}));
  EXPECT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
}

TEST_F(TaskScriptTest, OtherThreadsSeeABusyTaskWhileItsScriptRuns) {
  NodePtr block = Node("tblock()");
  NodePtr app = Node("callapp");
  ASSERT_EQ(0, Run(flowTask, {block, app}));
  for (int i = 0; i < kWaitMs && !g_blocked.load(); ++i) sys_Sleep(1);
  ASSERT_TRUE(g_blocked.load());
  EXPECT_EQ(-984, flowTask->JumpNode(app->GetId()));
  int32_t nid = 0;
  flowTask->GetRunInfo(nullptr, nullptr, &nid);
  EXPECT_EQ(block->GetId(), nid);
  g_release.store(true);
  EXPECT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
}

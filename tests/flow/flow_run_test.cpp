// Running a flow: status transitions, the step runner, step errors, stop and reset from any
// thread, the pause accounting of the cycle time, and the flow model's lifetime.
#include <atomic>
#include <cstring>

#include "devhub.h"
#include "expr.h"
#include "flow_fixture.h"
#include "tagdb.h"

using namespace flowtest;

namespace {

// Substring match, so a caller can check one message without knowing what else was sent. The first
// hit ends the search; an empty list gives false.
bool Has(const std::vector<std::string>& msgs, const std::string& piece) {
  for (auto& m : msgs) {
    if (m.find(piece) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// ---- the model -------------------------------------------------------------------------------

TEST_F(FlowTest, FreshFlowIsReadyAndHasNoCurrentStep) {
  CFlow flow(wm->SharedEngine());
  EXPECT_EQ(0, flow.GetStatus());
  EXPECT_EQ(0, flow.GetRunStep());
  EXPECT_EQ(0, flow.GetRunCT());
  EXPECT_FALSE(flow.IsDebugRun());
  EXPECT_EQ(-1, flow.stepIndex.load());
  EXPECT_EQ(nullptr, flow.GetCurStep());  // before the first step
  // With no steps every index is out of range, so GetCurStep has to check the upper end as well as
  // the -1 of a flow that has not begun.
  flow.stepIndex.store(3);
  EXPECT_EQ(nullptr, flow.GetCurStep());  // past an empty list
  // On a ready flow there is nothing to stop or reset, and that counts as success, not as a
  // refusal.
  EXPECT_EQ(0, flow.Stop());
  EXPECT_EQ(0, flow.Reset());
}

TEST_F(FlowTest, SetInfoNamesTheFileCreatesTheTaskAndResolvesNoSignals) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  // The braces zero the record, so start and pause name no signal, and the four signal pointers
  // checked below stay null.
  TProcInfo rec{};
  strcpy(rec.name, "made");
  rec.pid = 1010;
  EXPECT_EQ(0, flow->SetInfo(&rec));
  EXPECT_STREQ("1010.proc", flow->GetFileName());
  EXPECT_STREQ("made", flow->GetName());
  EXPECT_NE(nullptr, wm->GetTask(1010));
  EXPECT_EQ(nullptr, flow->startIO);
  EXPECT_EQ(nullptr, flow->startVar);
  EXPECT_EQ(nullptr, flow->pauseIO);
  EXPECT_EQ(nullptr, flow->pauseVar);
  // Filling in the record is not an edit. Were it one, the auto-save would write a flow nobody
  // changed.
  EXPECT_FALSE(flow->IsModified());
  EXPECT_EQ(PEX_E_INVALID, flow->SetInfo(nullptr));
}

TEST_F(FlowTest, DestroyingAFlowUnregistersAndFreesItsStepsAndNodes) {
  std::vector<int32_t> sids, nids;
  // Weak pointers show whether a node was freed without keeping it alive; shared ones here would
  // make expired() false for good.
  std::vector<std::weak_ptr<CNode>> nodes;
  {
    // The inner block matters: flow, step, node and gone are owning references, and the checks
    // after it hold only once all of them have ended.
    FlowPtr flow = MakeFlow(1010);
    for (int s = 0; s < 2; ++s) {
      StepPtr step = AddStep(flow);
      sids.push_back(step->info.sid);
      for (int n = 0; n < 3; ++n) {
        NodePtr node = AddNode(step, 1010, "callapp");
        nids.push_back(node->GetId());
        nodes.push_back(node);
      }
    }
    // What editing removed waits in the deleted lists and goes too.
    auto gone = std::make_shared<CNode>(wm->Engine());
    nodes.push_back(gone);
    flow->deletedNodes.push_back(gone);
    flow->deletedSteps.push_back(std::make_shared<TStep>());
    // The local flow pointer still owns the flow here, so its destructor cannot run before the
    // closing brace. By then nodes holds seven entries: two steps of three nodes, plus the one
    // from the deleted list.
    EngineProbe::DropFlow(wm, 1010);
  }
  for (int32_t sid : sids) EXPECT_EQ(nullptr, wm->GetStep(sid));
  for (int32_t nid : nids) EXPECT_EQ(nullptr, wm->GetNode(nid));
  for (auto& w : nodes) EXPECT_TRUE(w.expired());
}

// ---- status transitions ----------------------------------------------------------------------

struct TransitionCase {
  int32_t from;    // stored status set before the operation
  const char* op;  // Stop, Reset, Pause, Continue, StartWork, StartWork-1
  int32_t rc;
  int32_t to;  // stored status afterwards
  bool freed;  // the deleted lists were emptied
};

TEST_F(FlowTest, StatusTransitionsOfTheControlOperations) {
  // Stop turns 1, 4 and 5 into 3 but leaves a ready flow at 0, while Reset ends at 0 from every
  // status listed. The lists are emptied only when leaving 1, 4 or 5: {3, "Reset"} goes to 0 and
  // still keeps its node. Pause from 1 returns 0 with the status unchanged, because it is a
  // request that a later CheckSigns carries out. The -1 start is tried from 0 and 3, where no -984
  // for a busy flow can hide the -1000.
  const TransitionCase cases[] = {
      {0, "Stop", 0, 0, false},
      {3, "Stop", 0, 3, false},
      {1, "Stop", 0, 3, true},
      {4, "Stop", 0, 3, true},
      {5, "Stop", 0, 3, true},
      {0, "Reset", 0, 0, false},
      {1, "Reset", 0, 0, true},
      {3, "Reset", 0, 0, false},
      {4, "Reset", 0, 0, true},
      {5, "Reset", 0, 0, true},
      {0, "Pause", -984, 0, false},
      {1, "Pause", 0, 1, false},
      {1, "Continue", -984, 1, false},
      {1, "StartWork", -984, 1, false},
      {4, "StartWork", -984, 4, false},
      {5, "StartWork", -984, 5, false},
      {0, "StartWork-1", -1000, 0, false},
      {3, "StartWork-1", -1000, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " from " + std::to_string(c.from));
    // A new flow for each row, so no status or deleted node carries over from the row before.
    FlowPtr flow = std::make_shared<CFlow>(wm->SharedEngine());
    flow->info.pid = 1500;
    // Written directly, so the row begins in this status without a flow thread behind it.
    flow->status.store(c.from);
    // One waiting node makes the freed column meaningful; with a list empty from the start,
    // empty() would be true in every row.
    flow->deletedNodes.push_back(std::make_shared<CNode>(wm->Engine()));
    std::string op = c.op;
    // The last branch takes any name not matched above, so a new operation in the table needs its
    // own branch or it runs as StartWork(-1).
    int32_t rc = op == "Stop"        ? flow->Stop()
                 : op == "Reset"     ? flow->Reset()
                 : op == "Pause"     ? flow->Pause()
                 : op == "Continue"  ? flow->Continue()
                 : op == "StartWork" ? flow->StartWork(0, false)
                                     : flow->StartWork(-1, false);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.to, flow->status.load());
    EXPECT_EQ(c.freed, flow->deletedNodes.empty());
  }
}

TEST_F(FlowTest, PausedReportingFollowsTheSystemPauseForTypesBelowFour) {
  struct Case {
    int32_t type, stored, sys, reported;
  } cases[] = {
      {PEX_PROC_NORMAL, 3, PEX_SYS_PAUSED, 2}, {PEX_PROC_STOP, 1, PEX_SYS_PAUSED, 2},
      {PEX_PROC_PAUSE, 3, PEX_SYS_PAUSED, 3},  {PEX_PROC_SYSTEM, 1, PEX_SYS_PAUSED, 1},
      {PEX_PROC_NORMAL, 0, PEX_SYS_PAUSED, 0}, {PEX_PROC_NORMAL, 4, PEX_SYS_WORKING, 4},
  };
  for (const auto& c : cases) {
    CFlow flow(wm->SharedEngine());
    flow.info.type = c.type;
    flow.status.store(c.stored);
    // The system status belongs to the manager and outlives the row's flow, so it is set again for
    // each case. With the system paused, a normal flow stored as 3 reports 2, a ready one stays 0,
    // and the pause and system types report what is stored.
    Force(c.sys);
    EXPECT_EQ(c.reported, flow.GetStatus()) << "type " << c.type << " stored " << c.stored;
  }
}

TEST_F(FlowTest, AFlowWithoutStepsFinishesAndTheSystemReturnsToReady) {
  FlowPtr flow = MakeFlow(1010);
  // Drops what was sent so far, so the two messages looked for below come from this run.
  TakeMessages();
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(0, flow->GetStatus());
  // A loose bound: there is no step to spend time on, but the thread still has to be scheduled.
  EXPECT_LT(flow->GetRunCT(), 1000);
  EXPECT_EQ(PEX_SYS_READY, wm->GetStatus());
  auto msgs = TakeMessages();
  EXPECT_TRUE(Has(msgs, "开始工作.")) << "working while it ran";
  EXPECT_TRUE(Has(msgs, "系统就绪.")) << "finish reported";
}

TEST_F(FlowTest, StartAtAStepOfAnotherFlowOrAnUnknownStepIsRefused) {
  FlowPtr a = MakeFlow(1010), b = MakeFlow(1011);
  StepPtr other = AddStep(b);
  // The step exists but belongs to b, which gives a different code from an id that no step has.
  // Neither refusal may change the flow's or the system's status.
  EXPECT_EQ(PEX_E_INVALID, a->Start(other->info.sid));
  EXPECT_EQ(PEX_E_NOT_FOUND, a->Start(29999));
  EXPECT_EQ(0, a->status.load());
  EXPECT_EQ(PEX_SYS_READY, wm->GetStatus());
}

TEST_F(FlowTest, StartIsRefusedByTheSystemStatusCheck) {
  FlowPtr flow = MakeFlow(1010);
  Force(PEX_SYS_WAIT_RESET);
  EXPECT_EQ(PEX_E_BUSY, flow->Start(0));
  EXPECT_EQ(0, flow->status.load());
  FlowPtr sys = MakeFlow(1011, PEX_PROC_SYSTEM);  // types 4..6 start at any system status
  EXPECT_EQ(0, sys->Start(0));
  EXPECT_TRUE(WaitThreadsLeft(sys));
  // The system flow ran to its end and left the system status alone, unlike a normal flow, which
  // sets it to working and then back to ready.
  EXPECT_EQ(PEX_SYS_WAIT_RESET, wm->GetStatus());
}

TEST_F(FlowTest, StepsRunInOrderADisabledStepIsPassedAndStartCanBeginLater) {
  for (const char* v : {"r0", "r1", "r2", "order"}) SetVar(v, 0);
  FlowPtr flow = MakeFlow(1010);
  // order records the sequence as decimal digits: 0 * 10 + 1 = 1, then 1 * 10 + 3 = 13. Reversed
  // steps would give 31.
  AddStep(flow, "r0 = r0 + 1; order = order * 10 + 1");
  AddStep(flow, "r1 = r1 + 1", PEX_STATE_DISABLED);
  StepPtr last = AddStep(flow, "r2 = r2 + 1; order = order * 10 + 3");
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  // Checked before the second run, which appends another 3 and makes it 133.
  EXPECT_EQ(13, VarInt("order"));
  EXPECT_EQ(0, VarInt("r1"));
  ASSERT_EQ(0, flow->Start(last->info.sid));  // again, from the last step only
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(1, VarInt("r0"));
  EXPECT_EQ(2, VarInt("r2"));
}

TEST_F(FlowTest, TheStepRunnerGroupsTheNodesByTaskInOrderOfFirstAppearance) {
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow);
  NodePtr a1 = AddNode(step, 1010, "callapp");
  NodePtr a2 = AddNode(step, 1010, "callapp");
  NodePtr b1 = AddNode(step, kStation, "callapp");
  // Back to the first task after a station node: a3 must join a1 and a2 in the first group and not
  // open a third.
  NodePtr a3 = AddNode(step, 1010, "callapp");
  ASSERT_EQ(0, flow->Start(0));
  // callapp parks both tasks until the application acts, so the step cannot end while its groups
  // are examined.
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_APP));
  {
    // The flow thread works under this lock, so taskRuns cannot change between the reads. The
    // block releases it before Stop is called.
    CLockGuard g(flow->lock);
    ASSERT_EQ(2u, flow->taskRuns.size());
    EXPECT_EQ(1010, flow->taskRuns[0]->task->GetId());
    EXPECT_EQ((std::vector<NodePtr>{a1, a2, a3}), flow->taskRuns[0]->nodes);
    EXPECT_EQ(kStation, flow->taskRuns[1]->task->GetId());
    EXPECT_EQ(std::vector<NodePtr>{b1}, flow->taskRuns[1]->nodes);
    EXPECT_EQ(step->info.sid, flow->GetRunStep());
  }
  EXPECT_EQ(0, flow->Stop());
  EXPECT_EQ(3, flow->GetStatus());
  // Read without waiting: both tasks have to be idle by the time Stop returns.
  EXPECT_EQ(TASK_IDLE, wm->GetTask(1010)->GetStatus());
  EXPECT_EQ(TASK_IDLE, wm->GetTask(kStation)->GetStatus());
}

TEST_F(FlowTest, AStepEndsAsSoonAsItsTasksAreIdle) {
  SetVar("done", 0);
  FlowPtr flow = MakeFlow(1010);
  StepPtr first = AddStep(flow);
  AddNode(first, 1010, "callapp");
  // The jump target. It leaves done at 0, so the 1 expected at the end can only come from the
  // second step, run once after this node.
  NodePtr last = AddNode(first, 1010, "done = 0");
  AddStep(flow, "done = done + 1");
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  EXPECT_EQ(1, flow->GetStatus());
  // The application continues the task at its last node; the step then ends, the next runs.
  ASSERT_EQ(0, wm->GetTask(1010)->JumpNode(last->GetId()));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(1, VarInt("done"));
  EXPECT_EQ(0, flow->GetStatus());
}

// ---- step errors -----------------------------------------------------------------------------

struct StepErrorCase {
  const char* name;
  const char* script;
  int32_t state;
  // 1010 stands for the flow's own task whatever pid the row gets; other values are used as they
  // are.
  int32_t nodeTask;  // the node's task id
  bool debug;
  int32_t code;        // in the step-error message
  bool scriptMessage;  // "脚本运行错误: " first
};

TEST_F(FlowTest, StepErrorsStopTheStepAndReportWithTheirCode) {
  const StepErrorCase cases[] = {
      {"failing script", "x = nosuch_var_zz + 1", PEX_STATE_NORMAL, 1010, false, -950, true},
      {"script did not compile", "x = (", PEX_STATE_NORMAL, 1010, false, -790, false},
      {"node of no task", "", PEX_STATE_NORMAL, 77, false, -795, false},
      {"failing script in a debug run", "x = nosuch_var_zz + 1", PEX_STATE_NORMAL, 1010, true, -950,
       true},
  };
  // The flows of earlier rows stay registered, so each row takes the next pid.
  int32_t pid = 1010;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowPtr flow = MakeFlow(pid++);
    StepPtr step = AddStep(flow, c.script, c.state);
    AddNode(step, c.nodeTask == 1010 ? flow->GetId() : c.nodeTask, "callapp");
    TakeMessages();
    ASSERT_EQ(0, c.debug ? flow->Debug(step->info.sid) : flow->Start(0));
    // A failed debug run falls back to ready; a normal run stays in error until it is reset.
    int32_t expected = c.debug ? PEX_FLOW_READY : PEX_FLOW_ERROR;
    size_t count = c.scriptMessage ? 2u : 1u;
    size_t all = count + (c.debug ? 0 : 1);  // a normal run also makes the system working
    // Status and messages come from another thread, so both are awaited. The first row needs 2 + 1
    // = 3 messages, its debug twin 2 + 0 = 2.
    ASSERT_TRUE(WaitFor([&] { return flow->status.load() == expected && MessageCount() >= all; }));
    std::vector<std::string> msgs;
    for (auto& m : TakeMessages()) {
      // Leaves out the working message, so normal and debug runs compare against the same count.
      if (m != "开始工作.") msgs.push_back(m);
    }
    ASSERT_EQ(count, msgs.size());
    if (c.scriptMessage) {
      EXPECT_EQ(0u, msgs[0].find("脚本运行错误: "));
    }
    char text[128];
    // Only the start of the message is compared, up to the bracket after the code; the text that
    // follows is left open.
    snprintf(text, sizeof(text), "步骤:%d 执行错误 %d(", step->info.sid, c.code);
    EXPECT_EQ(0u, msgs.back().find(text)) << msgs.back();
    // The step's nodes were not handed out.
    EXPECT_EQ(TASK_IDLE, wm->GetTask(flow->GetId())->GetStatus());
    EXPECT_EQ(0, flow->Reset());
  }
}

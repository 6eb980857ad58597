// startp, waitp, vp, vpr, send, recv, msgbox, print, jump, script lines and work.
#include "exec_fixture.h"

#include <atomic>
#include <thread>

#include "expr.h"

namespace exectest {
namespace {

using Options = std::vector<std::pair<int32_t TPexCfg::*, int32_t>>;

class FlowMsgTest : public ExecTest {
 protected:
  // The second flow: it runs until the variable "gate" is set to 1.
  FlowPtr MakeSub() {
    // Closed before the flow exists, so the sub flow cannot run straight through on a 1 left by an
    // earlier use.
    Var("gate")->set_int(0);
    return MakeFlow(kSub, {{{kSub, "waits gate = 1"}}});
  }
};

// ---------------------------------------------------------------------------------------------
// Flows
// ---------------------------------------------------------------------------------------------

TEST_F(FlowMsgTest, StartpWaitsUntilTheStartedFlowIsReady) {
  FlowPtr sub = MakeSub();
  flow = MakeFlow(kMain, {{{kMain, "startp 1011"}, {kMain, "print \"after\""}}});
  TaskPtr task = Task(kMain);
  ASSERT_EQ(0, flow->Start(0));
  // The clock stands still (step 0), so what is seen here cannot come from time running out. Both
  // halves are needed: the main task waits and the sub flow has really started.
  ASSERT_TRUE(Drive(
      [&] { return task->GetStatus() == TASK_WAIT_PROC && sub->GetStatus() == PEX_FLOW_RUNNING; },
      0));
  // Holding the task and then letting it make one pass proves that its handler looked at the
  // running sub flow and chose to go on waiting. Without this, the checks below could simply run
  // before the thread had looked.
  ASSERT_TRUE(HoldPaused(flow, task));
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_WAIT_PROC, task->GetStatus());
  EXPECT_FALSE(HasMessage("after"));
  // The pause must be lifted first; a paused task runs no handler and would not notice that the
  // sub flow has ended.
  ASSERT_TRUE(Resume(flow, task));
  Var("gate")->set_int(1);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }, 0));
  EXPECT_TRUE(HasMessage("after"));
  EXPECT_EQ(PEX_FLOW_READY, sub->GetStatus());
}

TEST_F(FlowMsgTest, StartpAsynGoesOnAndWaitpWaitsLater) {
  FlowPtr sub = MakeSub();
  flow = MakeFlow(kMain, {{{kMain, "startp 1011 asyn"},
                           {kMain, "print \"started\""},
                           {kMain, "waitp 1011"},
                           {kMain, "print \"after\""}}});
  TaskPtr task = Task(kMain);
  ASSERT_EQ(0, flow->Start(0));
  // This wait belongs to waitp. Had startp waited itself, the state would be the same but
  // "started" would be missing, which the next check catches.
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_PROC; }, 0));
  EXPECT_TRUE(HasMessage("started"));
  EXPECT_EQ(PEX_FLOW_RUNNING, sub->GetStatus());
  EXPECT_FALSE(HasMessage("after"));
  // Opening the gate ends the sub flow, and with it the wait of waitp.
  Var("gate")->set_int(1);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }, 0));
  EXPECT_TRUE(HasMessage("after"));
}

TEST_F(FlowMsgTest, StartpAndWaitpRefusals) {
  struct Case {
    int32_t task;
    const char* line;
    bool subRunning;
    const char* error;  // nullptr: the node passes
  };
  // clang-format off
  const std::vector<Case> cases = {
      {kGantry, "startp 1011", false, "流程子任务才能启动流程"},
      {kMain, "startp 0", false, "流程ID无效"},
      {kMain, "startp 1500", false, "流程ID无效"},
      {kMain, "startp 1010", false, "不能启动流程自身"},
      {kMain, "startp 1011", true, "启动流程失败"},
      {kMain, "waitp 1500", false, "流程ID无效"},
      {kMain, "waitp 1010", false, "不能等待自己就绪"},
      {kMain, "waitp 1011", false, nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case gets a new manager, so a sub flow left running or a parked task does not reach the
    // next one.
    Fresh();
    FlowPtr sub = MakeSub();
    if (c.subRunning) {
      // Started by the test itself, so that the startp of the case meets a flow that is already
      // running.
      ASSERT_EQ(0, sub->Start(0));
    }
    // The added print shows whether the run got past the node: it must appear for the passing case
    // and be absent after a refusal.
    const Outcome out = RunLines(c.task, {c.line, "print \"end\""});
    if (c.error) {
      EXPECT_EQ(TASK_RUN_ERROR, out.state);
      EXPECT_TRUE(HasMessage(ErrorText(c.task, Nid(flow, 0, 0), c.error)));
      EXPECT_FALSE(HasMessage("end"));
    } else {
      EXPECT_EQ(TASK_IDLE, out.state);
      EXPECT_TRUE(HasMessage("end"));
    }
    // A refused startp must leave the sub flow as it was, neither started nor stopped. The passing
    // waitp finds it ready and so goes on with the gate still closed.
    EXPECT_EQ(c.subRunning ? PEX_FLOW_RUNNING : PEX_FLOW_READY, sub->GetStatus());
  }
}

// ---------------------------------------------------------------------------------------------
// Vision, messages, message boxes, print, scripts and plates
// ---------------------------------------------------------------------------------------------

struct MsgCase {
  const char* name;
  // The report is looked up at the last of these lines; the test adds a print "end" after them.
  std::vector<std::string> lines;  // of the flow's own task
  // Runs after Fresh and before the flow is made; may be empty.
  std::function<void()> setup;
  Options options;
  // 0 when the run finished, 13 when it parked; "end" must have been printed exactly when this is
  // 0.
  int32_t state;
  // In this table an alarm leaves its error code here, while a run error leaves the 0 that SetUp
  // wrote.
  int32_t result;
  const char* report;  // error or alarm text of the first node; nullptr: none
  bool error;          // report is a run error (else an alarm)
  std::vector<std::pair<const char*, const char*>> vars;  // variable -> text afterwards
  // A negative count means at least one call; other counts must match exactly.
  std::vector<Call> calls;
  const char* message;  // a message containing this was sent; nullptr: nothing to check
};

TEST_F(FlowMsgTest, VisionMessagesScriptsAndPlates) {
  const double values[] = {1.5, 2.5, 3.5, 4.5};
  // Four values are offered but at most three variables ask for them, so r4 must keep its text and
  // the surplus value is dropped.
  auto results = [&values] { sim_set_vision_result(kVision, 1, values, 4); };
  // Makes a setup function that queues one message. It keeps just the pointer, which is enough for
  // the string literals used in the table.
  auto push = [](const char* text) { return [text] { sim_push_msg(SIM_CARD, kCard, text); }; };
  // clang-format off
  const std::vector<MsgCase> cases = {
      {"vpr copies one value per result variable", {"vp 11 1", "vpr 11 1 1000 r1 r2 r3"},
       results, {}, 0, 0, nullptr, false,
       {{"r1", "1.5"}, {"r2", "2.5"}, {"r3", "3.5"}, {"r4", "keep"}},
       {{"vision 11", "vision_process", "1", 1}}, nullptr},
      {"vpr with offVision leaves its variables empty", {"vp 11 1", "vpr 11 1 1000 r1 r2"},
       results, {{&TPexCfg::offVision, 1}}, 0, 0, nullptr, false,
       {{"r1", ""}, {"r2", ""}, {"r3", "keep"}},
       {{"vision 11", "vision_process", nullptr, 0}, {"vision 11", "get_result", nullptr, 0}},
       nullptr},
      {"vpr without a result times out", {"vpr 11 2 100 r1"}, {}, {}, 13, PEX_E_TIMEOUT,
       "等待视觉结果超时", false, {{"r1", ""}}, {{"vision 11", "get_result", "2,50", -1}},
       nullptr},
      {"vp refused", {"vp 11 1"},
       [] { sim_fail_call("vision 11", "vision_process", DEVHUB_E_FAULT, 0); }, {}, 13,
       DEVHUB_E_FAULT, "视觉处理返回失败", false, {}, {}, nullptr},
      {"send shows the reply", {"send 21 \"hello \" + 3"}, {}, {}, 0, 0, nullptr, false, {},
       {{"card 21", "send_msg", "hello 3", 1}}, "发送消息回复:OK"},
      {"send refused", {"send 21 \"x\""},
       [] { sim_fail_call("card 21", "send_msg", DEVHUB_E_FAULT, 0); }, {}, 13, DEVHUB_E_FAULT,
       "发送消息失败", false, {}, {}, nullptr},
      {"send whose expression fails", {"send 21 10 / zero"}, {}, {}, 13, 0, "脚本运行失败", true,
       {}, {{"card 21", "send_msg", nullptr, 0}}, "脚本运行错误: "},
      {"recv splits the fields, the last variable takes the rest",
       {"recv 21 \"\" 1000 r1 r2"}, push("a,b,c"), {}, 0, 0, nullptr, false,
       {{"r1", "a"}, {"r2", "b,c"}}, {}, nullptr},
      {"recv with one variable takes the whole message", {"recv 21 \"\" 1000 r1"},
       push("a,b,c"), {}, 0, 0, nullptr, false, {{"r1", "a,b,c"}}, {}, nullptr},
      {"recv with more variables than fields empties the rest", {"recv 21 \"\" 1000 r1 r2 r3"},
       push("a"), {}, 0, 0, nullptr, false, {{"r1", "a"}, {"r2", ""}, {"r3", ""}}, {}, nullptr},
      {"recv takes the message that begins with the key", {"recv 21 \"K:\" 1000 r1"},
       [] { sim_push_msg(SIM_CARD, kCard, "X:1"); sim_push_msg(SIM_CARD, kCard, "K:2"); }, {}, 0,
       0, nullptr, false, {{"r1", "K:2"}}, {}, nullptr},
      {"recv without a message times out", {"recv 21 \"\" 100 r1"}, {}, {}, 13, PEX_E_TIMEOUT,
       "接收消息超时", false, {{"r1", ""}}, {}, nullptr},
      {"msgbox writes the operator's answer", {"msgbox 2 \"sure?\""}, [this] { AnswerBoxes(7); },
       {}, 0, 7, nullptr, false, {}, {}, nullptr},
      {"print shows the text as it is", {"print \"50%d done\""}, {}, {}, 0, 0, nullptr, false, {},
       {}, "50%d done"},
      {"print whose expression fails", {"print 10 / zero"}, {}, {}, 13, 0, "脚本运行失败", true,
       {}, {}, "脚本运行错误: "},
      {"a failing script line", {"count = 10 / zero"}, {}, {}, 13, 0, "脚本运行失败", true, {}, {},
       "脚本运行错误: "},
      {"work on a disabled plate does nothing", {"work 1 vx vy"},
       [] { Var("vx")->set_text("keep"); }, {}, 0, 0, nullptr, false, {{"vx", "keep"}}, {},
       nullptr},
      {"work on a plate id outside 1..20", {"work 21 vx vy"}, {}, {}, 13, 0, "工作盘阵列ID无效",
       true, {}, {}, nullptr},
  };
  // clang-format on
  for (const MsgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts r1 to r4 back to "keep" and clears injected faults. It has to come before the setup and
    // the options, which act on the new machine and manager.
    Fresh();
    if (c.setup) c.setup();
    for (const auto& [field, value] : c.options) SetOption(field, value);
    std::vector<std::string> lines = c.lines;
    lines.push_back("print \"end\"");
    // The runner clears the call log before it starts the flow, so calls made by the setup are not
    // counted. The advancing clock is what brings the timeout cases to their end.
    const Outcome out = RunLines(kMain, lines);
    EXPECT_EQ(c.state, out.state);
    EXPECT_EQ(c.result, out.result);
    EXPECT_EQ(c.state == 0, HasMessage("end"));
    if (c.report) {
      // Skips the added print: with one line of its own the case is checked at node 0, with two at
      // node 1.
      const int32_t nid = Nid(flow, 0, c.lines.size() - 1);
      EXPECT_TRUE(
          HasMessage(c.error ? ErrorText(kMain, nid, c.report) : WarnText(kMain, nid, c.report)));
    } else {
      // A case without a report must produce neither form, from whichever node.
      EXPECT_FALSE(HasMessagePart("运行报警"));
      EXPECT_FALSE(HasMessagePart("运行错误"));
    }
    for (const auto& [name, text] : c.vars) EXPECT_STREQ(text, Var(name)->get_text()) << name;
    for (const Call& call : c.calls) {
      const int n = sim_log_find(call.object, call.op, call.args);
      if (call.count < 0) {
        EXPECT_GT(n, 0) << call.op;
      } else {
        EXPECT_EQ(call.count, n) << call.op;
      }
    }
    if (c.message) {
      EXPECT_TRUE(HasMessagePart(c.message)) << c.message;
    }
    // Stopping must work on a task parked by an error or an alarm too, and must bring it back to
    // idle.
    if (Parked(out.state)) {  // the flow stays controllable
      EXPECT_EQ(0, flow->Stop());
      EXPECT_EQ(TASK_IDLE, Task(kMain)->GetStatus());
    }
  }
}

TEST_F(FlowMsgTest, MsgboxShowsTheBoxAndRefusesAStopMeanwhile) {
  // Set before the start, so the box cannot be answered before the test has seen it.
  HoldBoxes(true);
  AnswerBoxes(5);
  flow = MakeFlow(kMain, {{{kMain, "msgbox 1 \"sure?\""}, {kMain, "print \"end\""}}});
  TaskPtr task = Task(kMain);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitBoxShown());
  // The stop is refused while the box is open and leaves no trace: the run goes on after the
  // answer, stores 5 as the result and prints "end".
  EXPECT_EQ(PEX_E_BUSY, task->Stop(1)) << "the operator's answer must find the task";
  HoldBoxes(false);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }, 0));
  EXPECT_EQ(5, Result(kMain));
  EXPECT_TRUE(HasMessage("end"));
  // The box carries the number and the text from the command line, and it was shown just once.
  const std::vector<std::pair<int, std::string>> shown = {{1, "sure?"}};
  EXPECT_EQ(shown, Boxes());
}

TEST_F(FlowMsgTest, AFlowStoppedDuringAMessageBoxRunsNothingAfterTheAnswer) {
  HoldBoxes(true);
  AnswerBoxes(5);
  // The box runs on the gantry's task inside kMain's flow, so the node after it would move the
  // station if the stop were forgotten.
  flow = MakeFlow(
      kMain, {{{kGantry, "msgbox 1 \"sure?\""}, {kGantry, "go p2"}, {kGantry, "print \"end\""}}});
  TaskPtr task = Task(kGantry);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitBoxShown());
  // Cleared while the box is open, so the calls counted below come from the stop and from what
  // follows the answer.
  sim_log_clear();
  // Unlike the direct stop of a task in the test above, stopping the flow succeeds at once,
  // although the box still waits.
  EXPECT_EQ(0, flow->Stop());
  EXPECT_EQ(PEX_FLOW_STOPPED, flow->GetStatus());
  HoldBoxes(false);
  // The flow already counts as stopped while the box is open, so the test has to wait for the
  // task's own idle event before it can say what ran after the answer.
  ASSERT_TRUE(WaitFor([&] { return sys_WaitEvent(task->idleEvent, 0); }));
  EXPECT_EQ(TASK_IDLE, task->GetStatus());
  EXPECT_EQ(5, Result(kGantry)) << "the answer still arrives";
  EXPECT_EQ(0, sim_log_find("station 1", "go_to_point", nullptr)) << "the station moved";
  EXPECT_FALSE(HasMessage("end"));
  EXPECT_EQ(1, sim_log_find("station 1", "stop", nullptr)) << "a stop with stop-motion";
  // The task is free again: a new run is not refused at the message box's task.
  ASSERT_EQ(0, flow->Start(0));
  // The box is now answered without a hold, and the clock must advance for the axis to reach p2.
  // "end" was absent before this run, so finding it shows that the second run went through.
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }));
  EXPECT_TRUE(HasMessage("end"));
}

// The text of the box is a built-in that holds the node until a stop of its task has been
// asked: the stop lands after the task's loop looked at the stop request and before the box.
std::atomic<CTask*> g_boxTask{nullptr};
// Written by the task's thread and read by the test's, hence atomic. The built-in is registered as
// a plain function, so it shares its state with the test through globals.
std::atomic<bool> g_inBoxText{false};

int32_t StopInBoxText(void*, IScriptValue* value, char*, int32_t check) {
  value->set_string("sure?");
  // A checking call gets the value and returns without waiting; it may come before the test has
  // set g_boxTask.
  if (check) return 0;
  g_inBoxText = true;
  // The limit lets the test fail instead of hanging when no stop is asked.
  WaitFor([] { return g_boxTask.load()->IsStop(); }, 10000);
  return 0;
}

TEST_F(FlowMsgTest, AStopWhileTheBoxTextIsEvaluatedEndsTheRunWithoutTheBox) {
  // Registered before MakeFlow parses the line that calls it.
  ASSERT_EQ(0, script_reg_fun("stop_in_box_text", &StopInBoxText));
  g_inBoxText = false;
  HoldBoxes(true);  // a box shown now would wait for the operator
  AnswerBoxes(5);
  flow = MakeFlow(kMain, {{{kMain, "msgbox 1 stop_in_box_text()"}, {kMain, "print \"end\""}}});
  TaskPtr task = Task(kMain);
  // Must be set before the start, because the built-in reads it from the task's thread.
  g_boxTask = task.get();
  ASSERT_EQ(0, flow->Start(0));
  // From here the task is known to be inside the evaluation of the text, past its look at the stop
  // request, so the stop below lands in that gap.
  ASSERT_TRUE(WaitFor([] { return g_inBoxText.load(); }));
  // 1 stands for a stop that has not returned yet.
  std::atomic<int32_t> rc{1};
  // The stop gets its own thread, since it may block until the task has ended, and a box shown by
  // mistake would hold it up.
  std::thread stopper([&] { rc = task->Stop(0); });
  // Ends either way: the stop has returned, or a box has appeared, which the checks below then
  // report.
  const bool stopped = WaitFor([&] { return rc.load() != 1 || !Boxes().empty(); }, 8000);
  HoldBoxes(false);  // never leaves the stopper waiting, whatever happened
  // Joined before the checks, with no ASSERT in between: leaving the test with the thread unjoined
  // would terminate the program, and the thread writes to a local variable.
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(Boxes().empty()) << "the box was shown to a stopped task";
  EXPECT_EQ(0, rc.load());
  EXPECT_EQ(TASK_IDLE, task->GetStatus());
  EXPECT_FALSE(HasMessage("end"));
  // Stopping the flow must also succeed when its task has already been stopped on its own.
  EXPECT_EQ(0, flow->Stop());
}

// ---------------------------------------------------------------------------------------------
// Jumps
// ---------------------------------------------------------------------------------------------

TEST_F(FlowMsgTest, JumpBackwardsRepeatsTheNodesBetween) {
  // The variables exist before the flow that names them, but the node ids are known only once
  // MakeFlow has given them out; they are filled in below, before the start.
  create_var_simple("first", "test", "0");
  create_var_simple("last", "test", "0");
  Var("count")->set_int(0);
  flow = MakeFlow(kMain, {{{kMain, "count = count + 1; target = count < 3 ? first : last"},
                           {kMain, "jump target"},
                           {kMain, "print \"done\""}}});
  Var("first")->set_int(Nid(flow, 0, 0));
  Var("last")->set_int(Nid(flow, 0, 2));
  // The first node runs with count 1, 2 and 3. After 1 and 2 the target is the first node again;
  // after 3 it is the last, so the loop ends.
  const Outcome out = RunFlow(flow, kMain);
  EXPECT_EQ(TASK_IDLE, out.state);
  EXPECT_EQ(3, Var("count")->get_int());
  int done = 0;
  // Each match adds 1; a single "done" shows that the backward jumps skipped the last node.
  for (const auto& m : Messages()) done += m == "done";
  EXPECT_EQ(1, done);
}

TEST_F(FlowMsgTest, JumpToItselfOrToAStepIsRefused) {
  for (bool toStep : {false, true}) {
    SCOPED_TRACE(toStep ? "step id" : "own nid");
    Fresh();
    flow = MakeFlow(kMain, {{{kMain, "jump target"}, {kMain, "print \"end\""}}});
    // Step ids and node ids come from separate counters. The first round aims the jump at its own
    // node, the second at the step that holds it, and both are refused with the same text.
    Var("target")->set_int(toStep ? flow->steps[0]->info.sid : Nid(flow, 0, 0));
    const Outcome out = RunFlow(flow, kMain);
    EXPECT_EQ(TASK_RUN_ERROR, out.state);
    EXPECT_TRUE(HasMessage(ErrorText(kMain, Nid(flow, 0, 0), "跳转目标节点ID无效.")));
    EXPECT_FALSE(HasMessage("end"));
  }
}

}  // namespace
}  // namespace exectest

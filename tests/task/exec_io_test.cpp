// sleep, wio, rio, chks and waits on the simulated machine.
#include "core/wait_poller.h"
#include "exec_fixture.h"

namespace exectest {
namespace {

using Options = std::vector<std::pair<int32_t TPexCfg::*, int32_t>>;

// One row of the table test. The line runs as the first node and a print of "end" follows it, so
// the presence of that message tells whether the task got past the node under test.
struct IoCase {
  const char* name;
  const char* line;
  std::function<void()> machine;  // set up before the run
  // Pairs of a TPexCfg member and its value, set before the run. Through the member pointer a row
  // can switch any int32_t option without a field of its own here.
  Options options;
  int32_t state;     // 0: the task went on to its last node; 13: parked
  // Compared in parked rows and in passing ones. A refused wio under offWarn goes on with state 0
  // and still leaves DEVHUB_E_FAULT here.
  int32_t result;    // task result variable afterwards
  const char* warn;  // the alarm of the node, or nullptr for a run without any report
  std::vector<Call> calls;
};

class IoTest : public ExecTest {};

// Runs each row on a fresh setup and compares state, result, reports and simulator calls. For
// example, "rio 101 = 1" has no timeout, so one differing reading is enough to park the task with
// PEX_E_TIMEOUT, while "rio 103 = 1" matches on its single read and passes with result 1.
TEST_F(IoTest, NodesOfIoAndSignals) {
  // clang-format off
  const std::vector<IoCase> cases = {
      {"wio writes the IO", "wio 102 = 1", {}, {}, 0, 0, nullptr,
       {{"io 102", "write", "1", 1}}},
      {"wio through a variable holding the number", "wio vOut = 1", {}, {}, 0, 0, nullptr,
       {{"devhub", "write_out", "102,1", 1}}},
      {"wio through a variable holding the name", "wio vOutName = 1", {}, {}, 0, 0, nullptr,
       {{"devhub", "write_by_name", "DO_LAMP,1", 1}}},
      {"wio refused parks the task", "wio 102 = 1",
       [] { sim_fault_io_write(102, DEVHUB_E_FAULT); }, {}, 13, DEVHUB_E_FAULT, "写入IO失败",
       {{"io 102", "write", nullptr, 1}}},
      {"wio refused with offWarn goes on", "wio 102 = 1",
       [] { sim_fault_io_write(102, DEVHUB_E_FAULT); }, {{&TPexCfg::offWarn, 1}}, 0,
       DEVHUB_E_FAULT, "写入IO失败", {}},
      {"wio with offMove writes nothing", "wio 102 = 1", {}, {{&TPexCfg::offMove, 1}}, 0, 0,
       nullptr, {{"io 102", "write", nullptr, 0}}},
      {"rio equal passes at once", "rio 103 = 1", {}, {}, 0, 1, nullptr,
       {{"io 103", "read", nullptr, 1}}},
      {"rio unequal without timeout reads once and times out", "rio 101 = 1", {}, {}, 13,
       PEX_E_TIMEOUT, "检测IO超时", {{"io 101", "read", nullptr, 1}}},
      {"rio with offIOChk reads nothing", "rio 101 = 1", {}, {{&TPexCfg::offIOChk, 1}}, 0, 0,
       nullptr, {{"io 101", "read", nullptr, 0}}},
      {"rio through a variable reads the IO it names", "rio vChk = 0 1000", {}, {}, 0, 1,
       nullptr, {{"devhub", "read_io", "102", 1}}},
      {"rio on a real variable names no IO", "rio vReal = 1 1000", {}, {}, 13, PEX_E_INVALID,
       "读取IO失败", {}},
      {"chks compares a variable's own value", "chks vChk = 102", {}, {}, 0, 0, nullptr,
       {{"devhub", "read_io", nullptr, 0}}},
      {"chks reads an IO", "chks 103 = 1", {}, {}, 0, 0, nullptr,
       {{"io 103", "read", nullptr, 1}}},
      {"waits takes a free signal", "waits sig = 1", {}, {}, 0, 0, nullptr, {}},
  };
  // clang-format on
  for (const IoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, and the checks below search for texts such as "end" that an
    // earlier row may have sent too. The new start must therefore come before the signal, the
    // fault and the options of this row.
    Fresh();
    // Makes the signal free, so that "waits sig = 1" passes at once instead of waiting without a
    // limit.
    Var("sig")->set_int(1);
    // Rows without a setup hold an empty std::function, and calling one throws
    // std::bad_function_call.
    if (c.machine) c.machine();
    for (const auto& [field, value] : c.options) SetOption(field, value);
    const Outcome out = RunLines(kMain, {c.line, "print \"end\""});
    const int32_t nid = Nid(flow, 0, 0);
    EXPECT_EQ(c.state, out.state);
    EXPECT_EQ(c.result, out.result);
    // Checks both directions: a row with state 0 must send "end", and a parked row must not.
    EXPECT_EQ(c.state == 0, HasMessage("end"));
    // The alarm is expected whatever the state is. With offWarn the refused wio goes on to "end",
    // yet its alarm must still have been sent.
    if (c.warn) {
      EXPECT_TRUE(HasMessage(WarnText(kMain, nid, c.warn)));
    } else {
      // Searches for parts of the text, so an alarm or run error of any node fails the row, not
      // just one of the node under test.
      EXPECT_FALSE(HasMessagePart("运行报警"));
      EXPECT_FALSE(HasMessagePart("运行错误"));
    }
    ExpectCalls(c.calls, c.name);
    if (Parked(out.state)) {  // the flow stays controllable
      EXPECT_EQ(0, flow->Stop());
      EXPECT_EQ(TASK_IDLE, Task(kMain)->GetStatus());
    }
  }
}

// A rio that runs out of its 200 ms sends two messages holding the same text, first its own line
// and then the alarm. Comparing whole vectors checks their number and their order as well as their
// wording.
TEST_F(IoTest, RioTimeoutSendsItsOwnMessageBeforeTheAlarm) {
  const Outcome out = RunLines(kMain, {"rio 101 = 1 200"});
  const int32_t nid = Nid(flow, 0, 0);
  EXPECT_EQ(TASK_RUN_ERROR, out.state);
  EXPECT_EQ(PEX_E_TIMEOUT, out.result);
  const std::vector<std::string> want = {"任务:1010 节点:" + std::to_string(nid) + " 检测IO超时.",
                                         WarnText(kMain, nid, "检测IO超时")};
  std::vector<std::string> got;
  // Keeps the order of Messages() and drops unrelated texts, so other messages of the run cannot
  // upset the comparison.
  for (const auto& m : Messages()) {
    if (m.find("检测IO超时") != std::string::npos) got.push_back(m);
  }
  EXPECT_EQ(want, got);
}

// Follows one sleep of 500 ms over two pauses. 200 ms pass and leave 300, the 5000 ms spent paused
// do not count, 299 ms more leave 1, and the last single ms ends it.
TEST_F(IoTest, SleepPausedKeepsTheTimeThatWasLeft) {
  flow = MakeFlow(kMain, {{{kMain, "sleep 500"}, {kMain, "print \"slept\""}}});
  TaskPtr task = Task(kMain);
  ASSERT_EQ(0, flow->Start(0));
  // The step of 0 keeps the clock still while the task gets to its wait. Only the explicit
  // advances below use up the sleep, which makes the remaining time exact.
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_DELAY; }, 0));
  sys_AdvanceTickCount(200);
  ASSERT_TRUE(HoldPaused(flow, task));  // 300 ms left
  sys_AdvanceTickCount(5000);
  // Lets the paused task make a whole pass after the clock jump. Without it the status could still
  // read TASK_DELAY merely because the task had not looked at the time yet.
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_DELAY, task->GetStatus()) << "the paused time was counted";
  ASSERT_TRUE(Resume(flow, task));
  sys_AdvanceTickCount(299);
  ASSERT_TRUE(HoldPaused(flow, task));  // 1 ms left
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_DELAY, task->GetStatus()) << "300 ms were left at the pause";
  EXPECT_FALSE(HasMessage("slept"));
  ASSERT_TRUE(Resume(flow, task));
  sys_AdvanceTickCount(1);
  EXPECT_TRUE(Drive([&] { return HasMessage("slept"); }, 0));
}

// The numbers after the value are the timeout, -1 for no limit, and the hold of 100 ms. The value
// is there for 60 ms, differs once, and returns. After 99 ms more the wait must still stand,
// although 60 + 99 exceeds 100, and 1 ms later it ends.
TEST_F(IoTest, RioHoldNeedsTheValueOnEveryPollForTheWholeHold) {
  flow = MakeFlow(kMain, {{{kMain, "rio 101 = 1 -1 100"}, {kMain, "print \"held\""}}});
  TaskPtr task = Task(kMain);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_IO; }, 0));
  EXPECT_TRUE(HasMessage(std::to_string(Nid(flow, 0, 0)) + ": 等待IO信号"));
  sys_AdvanceTickCount(100000);  // timeout -1: no limit
  ASSERT_TRUE(HoldPaused(flow, task));
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_WAIT_IO, task->GetStatus());
  EXPECT_EQ(0, Result(kMain));
  ASSERT_TRUE(Resume(flow, task));

  sim_set_io(kDiStart, 1);
  // The result variable follows the last reading, so 1 proves that a poll has seen the value. The
  // clock may move only after that, or the start of the hold would not be known.
  ASSERT_TRUE(Drive([&] { return Result(kMain) == 1; }, 0));
  sys_AdvanceTickCount(60);
  sim_set_io(kDiStart, 0);  // one differing reading starts the hold again
  // Waits until a poll has really read the 0. If the IO went back to 1 before that, the gap would
  // go unnoticed and the first 60 ms would still count.
  ASSERT_TRUE(Drive([&] { return Result(kMain) == 0; }, 0));
  sim_set_io(kDiStart, 1);
  ASSERT_TRUE(Drive([&] { return Result(kMain) == 1; }, 0));
  sys_AdvanceTickCount(99);
  ASSERT_TRUE(HoldPaused(flow, task));
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_WAIT_IO, task->GetStatus());
  EXPECT_FALSE(HasMessage("held"));
  ASSERT_TRUE(Resume(flow, task));
  sys_AdvanceTickCount(1);
  EXPECT_TRUE(Drive([&] { return HasMessage("held"); }, 0));
}

// The chks gives up after 50 ms while the other task still sleeps for 100. The rest of its own
// task's nodes in this step is dropped, the other task finishes, and step 2 then runs for both the
// flow and the task that timed out.
TEST_F(IoTest, ChksTimeoutEndsOnlyItsTasksShareOfTheStep) {
  // A marker that is neither 0 nor 1, so a result written by the chks would show.
  Task(kMain)->SetResult(77);
  flow = MakeFlow(kMain, {{{kMain, "chks 101 = 1 50"},
                           {kMain, "print \"skipped\""},
                           {kGantry, "sleep 100"},
                           {kGantry, "print \"other\""}},
                          {{kMain, "print \"step2\""}}});
  const Outcome out = RunFlow(flow, kMain);
  EXPECT_EQ(TASK_IDLE, out.state);
  EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
  EXPECT_EQ(77, out.result) << "a chks timeout writes no result";
  EXPECT_FALSE(HasMessage("skipped"));
  EXPECT_TRUE(HasMessage("other"));
  EXPECT_TRUE(HasMessage("step2"));
  EXPECT_FALSE(HasMessagePart("运行报警"));
}

// A waits that passes also takes the signal by setting it to 0, so one set signal lets exactly one
// of two waiting tasks through. The other goes on only when the signal is set again.
TEST_F(IoTest, TwoTasksCompeteForOneSignal) {
  Var("sig")->set_int(1);
  flow = MakeFlow(kMain, {{{kGantry, "waits sig = 1"},
                           {kGantry, "print \"gantry got it\""},
                           {kTable, "waits sig = 1"},
                           {kTable, "print \"table got it\""}}});
  TaskPtr a = Task(kGantry), b = Task(kTable);
  ASSERT_EQ(0, flow->Start(0));
  // Either task may win, depending on which looks first, so both outcomes are accepted and the
  // loser is picked afterwards.
  auto oneWaits = [&] {
    const int32_t sa = a->GetStatus(), sb = b->GetStatus();
    return (sa == TASK_IDLE && sb == TASK_WAIT_SIGNAL) ||
           (sb == TASK_IDLE && sa == TASK_WAIT_SIGNAL);
  };
  ASSERT_TRUE(Drive(oneWaits, 0));
  TaskPtr waiting = a->GetStatus() == TASK_WAIT_SIGNAL ? a : b;
  sys_AdvanceTickCount(10000);  // waits has no time limit
  ASSERT_TRUE(HoldPaused(flow, waiting));
  ASSERT_TRUE(OnePass(flow, waiting));
  EXPECT_TRUE(oneWaits());
  // Adds two bools. A sum of 0 would mean nobody got the signal, and 2 that both did.
  EXPECT_EQ(1, HasMessage("gantry got it") + HasMessage("table got it"));
  EXPECT_EQ(0, Var("sig")->get_int()) << "the winner took the signal";
  ASSERT_TRUE(Resume(flow, waiting));

  // Setting it once more is enough for the loser. The final 0 shows that it took the signal as
  // well.
  Var("sig")->set_int(1);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }, 0));
  EXPECT_TRUE(HasMessage("gantry got it"));
  EXPECT_TRUE(HasMessage("table got it"));
  EXPECT_EQ(0, Var("sig")->get_int());
}

TEST_F(IoTest, AConditionIsSeenWhileTheClockStandsStill) {
  // Nobody wakes the waiting task and its own time does not run out: the shared poller sees
  // the condition come true and wakes it.
  struct Case {
    const char* line;
    int32_t waiting;
    // before makes the condition false ahead of the start, and make turns it true once the task
    // waits.
    std::function<void()> before, make;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"rio 101 = 1 -1", TASK_WAIT_IO, [] {}, [] { sim_set_io(kDiStart, 1); }},
      {"chks 101 = 1 -1", TASK_WAIT_CHECK, [] {}, [] { sim_set_io(kDiStart, 1); }},
      {"chks sig = 5 -1", TASK_WAIT_CHECK, [this] { Var("sig")->set_int(0); },
       [this] { Var("sig")->set_int(5); }},
      {"waits sig = 1", TASK_WAIT_SIGNAL, [this] { Var("sig")->set_int(0); },
       [this] { Var("sig")->set_int(1); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    c.before();
    flow = MakeFlow(kMain, {{{kMain, c.line}, {kMain, "print \"end\""}}});
    TaskPtr task = Task(kMain);
    ASSERT_EQ(0, flow->Start(0));
    // The task must be waiting before make() runs. Otherwise its own first look could find the
    // condition true and the poller would not be tested.
    ASSERT_TRUE(Drive([&, want = c.waiting] { return task->GetStatus() == want; }, 0));
    EXPECT_LE(1, wait_poller::Waiters()) << "the task sleeps with its condition registered";
    c.make();
    EXPECT_TRUE(Drive([&] { return HasMessage("end"); }, 0));
    EXPECT_FALSE(HasMessagePart("运行报警"));
  }
}

// Steps to 1 ms before the deadline of 500 ms and then onto it, so ending too early and ending too
// late both fail.
TEST_F(IoTest, ATimedWaitEndsAtItsDeadlineAndNotBefore) {
  struct Case {
    const char* line;
    int32_t waiting;
    const char* after;  // a message of its end
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"sleep 500", TASK_DELAY, "end"},
      {"rio 101 = 1 500", TASK_WAIT_IO, "检测IO超时"},
      {"chks 101 = 1 500", TASK_WAIT_CHECK, nullptr},  // ends its share silently
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fresh();
    flow = MakeFlow(kMain, {{{kMain, c.line}, {kMain, "print \"end\""}}});
    TaskPtr task = Task(kMain);
    ASSERT_EQ(0, flow->Start(0));
    ASSERT_TRUE(Drive([&, want = c.waiting] { return task->GetStatus() == want; }, 0));
    sys_AdvanceTickCount(499);
    ASSERT_TRUE(HoldPaused(flow, task));  // one whole look, then held with 1 ms left
    EXPECT_EQ(c.waiting, task->GetStatus()) << "ended before its deadline";
    ASSERT_TRUE(Resume(flow, task));
    sys_AdvanceTickCount(1);
    if (c.after) {
      EXPECT_TRUE(Drive([&, text = std::string(c.after)] { return HasMessagePart(text); }, 0));
    } else {
      // The chks sends no message here, so the change from TASK_WAIT_CHECK to TASK_IDLE is the
      // sign of its end.
      EXPECT_TRUE(Drive([&] { return task->GetStatus() == TASK_IDLE; }, 0));
    }
  }
}

// None of these waits can end on its own here, because the clock stands still and no condition is
// made true. An idle task can therefore only come from the stop.
TEST_F(IoTest, StopEndsAWaitAtOnce) {
  // Each waiting node type parks in its state; a flow stop ends it without a report.
  // clang-format off
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"waits gate = 1", TASK_WAIT_SIGNAL},
      {"sleep 100000", TASK_DELAY},
      {"rio 101 = 1 -1", TASK_WAIT_IO},
  };
  // clang-format on
  for (const auto& [line, waiting] : cases) {
    SCOPED_TRACE(line);
    Fresh();
    flow = MakeFlow(kMain, {{{kMain, line}, {kMain, "print \"end\""}}});
    TaskPtr task = Task(kMain);
    ASSERT_EQ(0, flow->Start(0));
    // waiting is a structured binding, which a C++17 lambda cannot capture, so its value is copied
    // into want.
    ASSERT_TRUE(Drive([&, want = waiting] { return task->GetStatus() == want; }, 0));
    EXPECT_EQ(0, flow->Stop());
    // Read straight after Stop() without another Drive(), so the wait has to be over by the time
    // Stop() returns.
    EXPECT_EQ(TASK_IDLE, task->GetStatus());
    EXPECT_EQ(PEX_FLOW_STOPPED, flow->GetStatus());
    EXPECT_FALSE(HasMessage("end"));
    EXPECT_FALSE(HasMessagePart("运行报警"));
  }
}

}  // namespace
}  // namespace exectest

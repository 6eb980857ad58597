// Stop, reset and pause from every kind of thread: a task that refuses to start, the reset
// flow's report, the cycle time with paused time left out, and stops from scripts that must
// never wait for themselves or for each other.
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "devhub.h"
#include "devhub_sim.h"
#include "expr.h"
#include "flow/flow_guard.h"
#include "flow_fixture.h"
#include "tagdb.h"

using namespace flowtest;

TEST_F(FlowTest, ATaskThatRefusesToStartFailsTheStepAndStaysWithItsOwnFlow) {
  // Flow B moves the station; flow A's step needs the station task second of three tasks.
  FlowPtr b = MakeFlow(1011);
  AddNode(AddStep(b), kStation, "go p2");
  ASSERT_EQ(0, b->Start(0));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_MOVE));

  FlowPtr a = MakeFlow(1010, PEX_PROC_NORMAL, "", "DI_PAUSE");
  StepPtr step = AddStep(a);
  AddNode(step, 1010, "sleep 60000");
  AddNode(step, kStation, "callapp");
  AddNode(step, 1011, "callapp");
  TakeMessages();
  ASSERT_EQ(0, a->Start(0));
  ASSERT_TRUE(WaitStatus(a, PEX_FLOW_ERROR));
  ASSERT_TRUE(WaitTask(1010, TASK_IDLE)) << "the task started before is stopped";
  EXPECT_EQ(TASK_IDLE, wm->GetTask(1011)->GetStatus()) << "the one after never started";
  ASSERT_TRUE(WaitFor([&] { return MessageCount() >= 1; }));  // already working: no other
  char text[64];
  snprintf(text, sizeof(text), "步骤:%d 执行错误 -984(", step->info.sid);
  EXPECT_EQ(0u, TakeMessages().back().find(text));

  // A's pause, stop and reset leave B's run and its station alone.
  sim_set_io(kPauseIO, 1);
  CheckSignsNow(a);
  EXPECT_EQ(PEX_FLOW_PAUSED, a->GetStatus());
  EXPECT_TRUE(a->pausedStations.empty());
  SimStationState st{};
  sim_get_station(kStation, &st);
  EXPECT_EQ(0, st.paused);
  EXPECT_EQ(0, a->Stop());
  EXPECT_EQ(0, a->Reset());
  EXPECT_EQ(TASK_WAIT_MOVE, wm->GetTask(kStation)->GetStatus());
  EXPECT_GE(get_istation(kStation)->get_status(), STATION_MOVING);
  EXPECT_EQ(PEX_FLOW_RUNNING, b->GetStatus());
}

TEST_F(FlowTest, TasksStartedBeforeOneRefusesEndWithTheirOwnRunAndAreWaitedFor) {
  // Flow B's run holds task 1011; flow A's step runs a script on the station's task first and
  // then needs task 1011, which refuses.
  FlowPtr b = MakeFlow(1011);
  AddNode(AddStep(b), 1011, "sleep 60000");
  ASSERT_EQ(0, b->Start(0));
  ASSERT_TRUE(WaitTask(1011, TASK_DELAY));
  for (const char* v : {"scripted", "locked", "held", "go"}) SetVar(v, 0);
  FlowPtr a = MakeFlow(1010);
  StepPtr step = AddStep(a, "fsync(\"scripted\", \"locked\")");
  AddNode(step, kStation, "fsync(\"held\", \"go\")");
  AddNode(step, 1011, "callapp");
  TaskPtr started = wm->GetTask(kStation);

  // What the started task had done when the step's error was reported (kept beyond the test
  // body, since the report comes from the flow thread).
  struct AtReport {
    std::atomic<bool> seen{false}, threadAlive{true};
    std::atomic<int32_t> state{-1};
    std::atomic<int> stationStops{-1};
  };
  auto at = std::make_shared<AtReport>();
  OnMessage([at, started](const std::string& text) {
    if (text.find("执行错误") == std::string::npos || at->seen.load()) return;
    at->state.store(started->GetStatus());
    at->threadAlive.store(started->threadAlive.load());
    at->stationStops.store(sim_log_find("station 1", "stop", nullptr));
    at->seen.store(true);
  });
  sim_log_clear();
  ASSERT_EQ(0, a->Start(0));
  ASSERT_TRUE(WaitFor([] { return VarInt("scripted") == 1; }));  // before the step's tasks
  {
    // The step's start of task 1011 waits for its lock: by then the first task is in its script.
    CLockGuard hold(wm->GetTask(1011)->lock);
    SetVar("locked", 1);
    ASSERT_TRUE(WaitFor([] { return VarInt("held") == 1; }));
  }
  ASSERT_TRUE(WaitStatus(a, PEX_FLOW_ERROR));
  // The started task is asked to end; its station is halted by its own thread as it leaves,
  // not while its node still runs, and the error is reported once it has left.
  EXPECT_TRUE(started->IsStop());
  EXPECT_EQ(0, sim_log_find("station 1", "stop", nullptr)) << "halted under a running node";
  EXPECT_FALSE(at->seen.load()) << "reported while the started task still ran";
  SetVar("go", 1);
  ASSERT_TRUE(WaitFor([&] { return at->seen.load(); }));
  EXPECT_EQ(TASK_IDLE, at->state.load());
  EXPECT_FALSE(at->threadAlive.load());
  EXPECT_GE(at->stationStops.load(), 1);
  // The refusing task goes on with B's run.
  EXPECT_EQ(PEX_FLOW_RUNNING, b->GetStatus());
  EXPECT_EQ(TASK_DELAY, wm->GetTask(1011)->GetStatus());
}

TEST_F(FlowTest, ResetReportsToTheSystemStatusByProcType) {
  struct Case {
    int32_t type, sys, after;
  } cases[] = {
      {PEX_PROC_RESET, PEX_SYS_RESETTING, PEX_SYS_WAIT_RESET},  // the reset flow gave up
      {PEX_PROC_RESET, PEX_SYS_WORKING, PEX_SYS_WORKING},       // only the flow is reset
      {PEX_PROC_NORMAL, PEX_SYS_WORKING, PEX_SYS_READY},        // no flow of types 0..3 busy now
      {PEX_PROC_SYSTEM, PEX_SYS_WORKING, PEX_SYS_WORKING},
  };
  int32_t pid = 1010;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FlowPtr flow = MakeFlow(pid++, c.type);
    flow->status.store(PEX_FLOW_ERROR);
    Force(c.sys);
    EXPECT_EQ(0, flow->Reset());
    EXPECT_EQ(PEX_FLOW_READY, flow->status.load());
    EXPECT_EQ(c.after, wm->GetStatus());
    wm->UnregistSysProc(flow.get());
  }
}

TEST_F(FlowTest, PausedTimeIsLeftOutOfTheCycleTime) {
  SetVar("t_end", 0);
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow);
  AddNode(step, 1010, "callapp");
  NodePtr last = AddNode(step, 1010, "t_end = 1");
  sys_SetTickCount(1000000);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  TakeMessages();

  sys_AdvanceTickCount(4000);
  ASSERT_EQ(0, flow->Pause());
  EXPECT_EQ(PEX_E_BUSY, flow->Continue()) << "not reported paused before the next cycle";
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
  sys_AdvanceTickCount(2500);
  ASSERT_EQ(0, flow->Continue());
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_RUNNING, flow->GetStatus());
  auto msgs = TakeMessages();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ("流程:1010 暂停耗时：2.500s", msgs[0]);

  sys_AdvanceTickCount(3500);
  ASSERT_EQ(0, wm->GetTask(1010)->JumpNode(last->GetId()));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(1, VarInt("t_end"));
  EXPECT_EQ(7500, flow->GetRunCT());
}

TEST_F(FlowTest, ASystemPauseIsAccountedByTheFlowThreadWithoutAPeriod) {
  // The flow thread sleeps without a period; the main thread's check tells it of a system
  // pause and continue, which set no event of its own.
  SetVar("t_end", 0);
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow);
  AddNode(step, 1010, "callapp");
  NodePtr last = AddNode(step, 1010, "t_end = 1");
  sys_SetTickCount(1000000);
  Force(PEX_SYS_WORKING);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  TakeMessages();

  sys_AdvanceTickCount(4000);
  Force(PEX_SYS_PAUSED);
  CheckSignsNow(flow);
  ASSERT_TRUE(WaitFor([&] { return flow->pauseSeen.load(); })) << "the pause is accounted";
  sys_AdvanceTickCount(2500);
  Force(PEX_SYS_WORKING);
  CheckSignsNow(flow);
  ASSERT_TRUE(WaitFor([&] { return MessageCount() == 1; }));
  EXPECT_EQ("流程:1010 暂停耗时：2.500s", TakeMessages()[0]);

  sys_AdvanceTickCount(3500);
  ASSERT_EQ(0, wm->GetTask(1010)->JumpNode(last->GetId()));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(7500, flow->GetRunCT());
}

TEST_F(FlowTest, APauseOfAStoppedFlowReportsNoPausedTime) {
  FlowPtr flow = MakeFlow(1010);
  flow->status.store(PEX_FLOW_STOPPED);  // ended by a stop: no flow thread, no run time
  TakeMessages();
  ASSERT_EQ(0, flow->Pause());
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
  sys_AdvanceTickCount(1500);
  ASSERT_EQ(0, flow->Continue());
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_STOPPED, flow->GetStatus());
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(FlowTest, StopFromTheFlowsOwnStepScriptDoesNotWaitForItself) {
  FlowPtr flow = MakeFlow(1010);
  SetVar("self_rc", 99);
  SetVar("after", 0);
  // The script goes on after the stop and then fails: the stopped run reports nothing more.
  AddStep(flow, "self_rc = fstop(1010); x = nosuch_var_zz + 1");
  AddStep(flow, "after = 1");
  Watchdog("self stop", [&] {
    ASSERT_EQ(0, flow->Start(0));
    ASSERT_TRUE(WaitThreadsLeft(flow));
  });
  EXPECT_EQ(0, VarInt("self_rc"));
  EXPECT_EQ(PEX_FLOW_STOPPED, flow->GetStatus());
  EXPECT_EQ(0, VarInt("after")) << "the stopped run goes no further";
  for (auto& m : TakeMessages()) {
    EXPECT_EQ(std::string::npos, m.find("错误")) << m;
  }
  // Reset from the script likewise, and the flow can start again at once.
  FlowPtr other = MakeFlow(1011);
  AddStep(other, "self_rc = freset(1011)");
  Watchdog("self reset", [&] {
    ASSERT_EQ(0, other->Start(0));
    ASSERT_TRUE(WaitThreadsLeft(other));
  });
  EXPECT_EQ(PEX_FLOW_READY, other->GetStatus());
}

TEST_F(FlowTest, StopFromAScriptNodeOfTheFlowsOwnTaskDoesNotWaitForItself) {
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow);
  AddNode(step, kStation, "callapp");
  AddNode(step, 1010, "fstop(1010)");
  Watchdog("stop from a node", [&] {
    ASSERT_EQ(0, flow->Start(0));
    ASSERT_TRUE(WaitStatus(flow, PEX_FLOW_STOPPED));
    ASSERT_TRUE(WaitTask(1010, TASK_IDLE));
    ASSERT_TRUE(WaitTask(kStation, TASK_IDLE)) << "the other task is ended too";
    ASSERT_TRUE(WaitThreadsLeft(flow));
  });
}

TEST_F(FlowTest, TwoStepScriptsThatStopEachOthersFlowDoNotDeadlock) {
  FlowPtr a = MakeFlow(1010), b = MakeFlow(1011);
  for (const char* v : {"sa", "sb", "sa2", "sb2"}) SetVar(v, 0);
  // Both meet, stop each other, and meet again: neither script ends before both stops ran.
  AddStep(a, "fsync(\"sa\", \"sb\"); fstop(1011); fsync(\"sa2\", \"sb2\")");
  AddStep(b, "fsync(\"sb\", \"sa\"); fstop(1010); fsync(\"sb2\", \"sa2\")");
  Watchdog("mutual stop of step scripts", [&] {
    ASSERT_EQ(0, a->Start(0));
    ASSERT_EQ(0, b->Start(0));
    ASSERT_TRUE(WaitThreadsLeft(a));
    ASSERT_TRUE(WaitThreadsLeft(b));
  });
  EXPECT_EQ(PEX_FLOW_STOPPED, a->GetStatus());
  EXPECT_EQ(PEX_FLOW_STOPPED, b->GetStatus());
}

TEST_F(FlowTest, TwoScriptNodesThatStopEachOthersFlowDoNotDeadlock) {
  FlowPtr a = MakeFlow(1010), b = MakeFlow(1011);
  for (const char* v : {"na", "nb", "na2", "nb2"}) SetVar(v, 0);
  AddNode(AddStep(a), 1010, "fsync(\"na\", \"nb\"); fstop(1011); fsync(\"na2\", \"nb2\")");
  AddNode(AddStep(b), 1011, "fsync(\"nb\", \"na\"); fstop(1010); fsync(\"nb2\", \"na2\")");
  Watchdog("mutual stop of script nodes", [&] {
    ASSERT_EQ(0, a->Start(0));
    ASSERT_EQ(0, b->Start(0));
    ASSERT_TRUE(WaitThreadsLeft(a));
    ASSERT_TRUE(WaitThreadsLeft(b));
    ASSERT_TRUE(WaitTask(1010, TASK_IDLE));
    ASSERT_TRUE(WaitTask(1011, TASK_IDLE));
  });
  EXPECT_EQ(PEX_FLOW_STOPPED, a->GetStatus());
  EXPECT_EQ(PEX_FLOW_STOPPED, b->GetStatus());
}

TEST_F(FlowTest, StopWaitsForTheTasksOfTheStepAndEndsTheirMotion) {
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow);
  AddNode(step, kStation, "go p2");
  AddNode(step, 1010, "sleep 60000");
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_MOVE));
  ASSERT_TRUE(WaitTask(1010, TASK_DELAY));
  Watchdog("stop", [&] { EXPECT_EQ(0, flow->Stop()); });
  EXPECT_EQ(PEX_FLOW_STOPPED, flow->GetStatus());
  EXPECT_EQ(TASK_IDLE, wm->GetTask(kStation)->GetStatus());
  EXPECT_EQ(TASK_IDLE, wm->GetTask(1010)->GetStatus());
  EXPECT_LT(get_istation(kStation)->get_status(), STATION_MOVING) << "stop-motion";
  EXPECT_TRUE(WaitThreadsLeft(flow));
  // A lingering thread of the stopped run never begins a step of the next one.
  SetVar("again", 0);
  AddStep(flow, "again = again + 1");
  {
    CLockGuard g(flow->lock);
    step->info.state = PEX_STATE_DISABLED;
  }
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(1, VarInt("again"));
}

TEST_F(FlowTest, RestartsRightAfterStopsLeaveNoThreadOfAnOldRunBehind) {
  FlowPtr flow = MakeFlow(1010);
  for (const char* v : {"c0", "c1", "c2"}) SetVar(v, 0);
  AddStep(flow, "c0 = c0 + 1");
  AddNode(flow->steps[0], 1010, "sleep 1");
  AddStep(flow, "c1 = c1 + 1");
  AddNode(flow->steps[1], kStation, "callapp");
  AddStep(flow, "c2 = c2 + 1");
  Watchdog(
      "restart storm",
      [&] {
        for (int i = 0; i < 200; ++i) {
          ASSERT_EQ(0, flow->Start(0)) << i;
          if (i % 3 == 0) std::this_thread::yield();
          if (i % 2) flow->Stop();
          else flow->Reset();
        }
      },
      30000);
  ASSERT_TRUE(WaitThreadsLeft(flow));
  EXPECT_EQ(0, VarInt("c2")) << "no run got past the callapp step";
  // One clean run afterwards: every step begun once, by one thread.
  for (const char* v : {"c0", "c1"}) SetVar(v, 0);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_APP));
  EXPECT_EQ(1, VarInt("c0"));
  EXPECT_EQ(1, VarInt("c1"));
  EXPECT_EQ(1, flow->threadCount.Count());
}

namespace {

// A host sink that reads a flow takes the engine lock, and an editor holding the engine lock
// waits for that flow's lock: a message sent under a flow lock deadlocks the two. The probe
// tells whether another thread can take the flow's lock while the sink runs.
struct LockProbe {
  FlowPtr flow;
  std::atomic<int> free{0};
  std::atomic<int> held{0};

  static void Sink(void* user, int type, const char* text) {
    auto* probe = static_cast<LockProbe*>(user);
    if (type != 5 || strcmp(text, "开始工作.") != 0) return;
    CFlow* f = probe->flow.get();
    bool taken = std::async(std::launch::async, [f] {
                   return WaitFor(
                       [f] {
                         if (!f->lock.try_enter()) return false;
                         f->lock.leave();
                         return true;
                       },
                       2000);
                 }).get();
    (taken ? probe->free : probe->held).fetch_add(1);
  }
};

}  // namespace

TEST_F(FlowTest, TheMessageOfAStartIsSentWithTheFlowLockReleased) {
  SetVar("go_sign", 0);
  FlowPtr flow = MakeFlow(1010, PEX_PROC_NORMAL, "go_sign");
  AddNode(AddStep(flow), 1010, "sleep 60000");
  LockProbe probe{flow};
  set_message_sink(&LockProbe::Sink, nullptr, &probe);
  struct Way {
    const char* name;
    std::function<void()> start;
  };
  const Way ways[] = {
      {"run-control service", [&] { EXPECT_EQ(0, wm->BeginProc(1010, 0)); }},
      {"start signal, checked as the main thread does",
       [&] {
         SetVar("go_sign", 1);
         flow->CheckSigns();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Force(PEX_SYS_READY);  // the start moves the system to working, which sends the message
    probe.free = 0;
    probe.held = 0;
    way.start();
    EXPECT_EQ(PEX_FLOW_RUNNING, flow->GetStatus());
    EXPECT_EQ(PEX_SYS_WORKING, wm->GetStatus());
    EXPECT_EQ(1, probe.free.load());
    EXPECT_EQ(0, probe.held.load()) << "the message was sent under the flow lock";
    ASSERT_EQ(0, flow->Reset());
  }
}

TEST_F(FlowTest, ARunThatEndsBeforeTheSystemTurnsWorkingStillLeavesItReady) {
  // The start turns the system working once the flow lock is released, and the run may end
  // first. A flow without steps ends at its first pass; started under a lock of the caller's
  // that first waits, with the lock released, for the run to end, it ends before the system is
  // working, and its finish report finds nothing to do.
  FlowPtr flow = MakeFlow(1010);
  TakeMessages();
  {
    CFlowGuard g(*flow);
    flow->Post([&] { WaitFor([&] { return flow->threadCount.Count() == 0; }); });
    ASSERT_EQ(0, flow->Start(0));
  }
  EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
  EXPECT_EQ(PEX_SYS_READY, wm->GetStatus()) << "the run's end is reported again";
  std::vector<std::string> expected = {"开始工作.", "系统就绪."};
  EXPECT_EQ(expected, TakeMessages());
}

namespace {

// hold(): a built-in that hands each call the next ticket (1, 2, ...) and holds it inside the
// script until the test releases that ticket, so that two runs' scripts can be in flight at once.
std::atomic<int> g_tickets{0};
std::atomic<int> g_released{0};  // tickets up to this one may go on

int32_t Hold(void*, IScriptValue* value, char*, int32_t check) {
  value->set_int(0);
  if (check) return 0;
  const int ticket = g_tickets.fetch_add(1) + 1;
  WaitFor([&] { return g_released.load() >= ticket; }, 10000);
  value->set_int(ticket);
  return 0;
}

// A run stopped while its step script is under way, and a new run whose script is then under
// way as well: the first run's script is held in hold() with ticket 1, the new one's with 2.
void TwoScriptsInFlight(CWorkMain* wm, const FlowPtr& flow) {
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitFor([] { return g_tickets.load() == 1; }));
  ASSERT_EQ(0, flow->Stop());
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitFor([] { return g_tickets.load() == 2; }));
  g_released = 1;  // the stopped run's script ends, its thread leaves
  ASSERT_TRUE(WaitFor([&] { return flow->threadCount.Count() == 1; }));
  (void)wm;
}

}  // namespace

TEST_F(FlowTest, TheEndOfAStoppedRunsScriptLeavesTheNewRunsScriptInUse) {
  script_reg_fun("hold", &Hold);
  g_tickets = 0;
  g_released = 0;
  FlowPtr flow = MakeFlow(1010);
  StepPtr step = AddStep(flow, "hold()");
  Watchdog("two scripts in flight", [&] {
    TwoScriptsInFlight(wm, flow);
    // Paused, the flow is editable, but not the script its run executes: a new script would
    // free the handle under the running one.
    ASSERT_EQ(0, flow->Pause());
    CheckSignsNow(flow);
    ASSERT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
    TStepInfo record = step->info;
    comm_strcpy(record.script, "1 + 1", 0);
    EXPECT_EQ(PEX_E_BUSY, flow->UpdateStep(0, &record));
    g_released = 2;
    ASSERT_TRUE(WaitFor([&] { return !flow->inScript.load(); }));
    EXPECT_EQ(0, flow->UpdateStep(0, &record)) << "editable once no script is under way";
  });
}

TEST_F(FlowTest, AJumpFromTheScriptOfAStoppedRunLeavesTheNewRunAlone) {
  script_reg_fun("hold", &Hold);
  g_tickets = 0;
  g_released = 0;
  for (const char* v : {"jrc", "s1", "s2"}) SetVar(v, 7);
  FlowPtr flow = MakeFlow(1010);
  // Only the first run's script jumps: past step 1 of whatever run is current.
  AddStep(flow, "if (hold() == 1) jrc = fjump(1010, 2)");
  AddStep(flow, "s1 = 1");
  AddStep(flow, "s2 = 1");
  Watchdog("jump from an ended run", [&] {
    TwoScriptsInFlight(wm, flow);
    g_released = 2;
    ASSERT_TRUE(WaitThreadsLeft(flow));
  });
  EXPECT_EQ(PEX_E_BUSY, VarInt("jrc")) << "the ended run has nothing to jump in";
  EXPECT_EQ(1, VarInt("s1")) << "the new run went through every step";
  EXPECT_EQ(1, VarInt("s2"));
  EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
}

TEST_F(FlowTest, AResetThatMeetsAStopStillEndsReadyAndReports) {
  // The reset's stop and an operator's stop both wait for the task held in its script node;
  // whichever of them ends first, the reset must leave the flow ready and the system told.
  script_reg_fun("hold", &Hold);
  g_tickets = 0;
  g_released = 0;
  FlowPtr flow = MakeFlow(1010);
  AddNode(AddStep(flow), 1010, "hold()");
  Watchdog(
      "reset meets stop",
      [&] {
        for (int i = 1; i <= 20; ++i) {
          SCOPED_TRACE(i);
          ASSERT_EQ(0, flow->Start(0));
          ASSERT_TRUE(WaitFor([&] { return g_tickets.load() == i; }));
          ASSERT_EQ(PEX_SYS_WORKING, wm->GetStatus());
          const uint32_t gen = flow->GetRunGen();
          auto reset = std::async(std::launch::async, [&] { return flow->Reset(); });
          ASSERT_TRUE(WaitFor([&] { return flow->GetRunGen() == gen + 1; }));
          auto stop = std::async(std::launch::async, [&] { return flow->Stop(); });
          ASSERT_TRUE(WaitFor([&] { return flow->GetRunGen() == gen + 2; }));
          g_released = i;
          EXPECT_EQ(0, reset.get());
          EXPECT_EQ(0, stop.get());
          EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
          EXPECT_EQ(PEX_SYS_READY, wm->GetStatus());
        }
      },
      30000);
}

TEST_F(FlowTest, AScriptNodeThatStopsAndStartsAnotherFlowWaitsForThatFlowsTasks) {
  script_reg_fun("hold", &Hold);
  g_tickets = 0;
  g_released = 0;
  for (const char* v : {"r1", "r2"}) SetVar(v, 7);
  FlowPtr b = MakeFlow(1011);
  AddNode(AddStep(b), 1011, "hold()");
  FlowPtr a = MakeFlow(1010);
  AddNode(AddStep(a), 1010, "r1 = fstop(1011); r2 = fstart(1011)");
  Watchdog("stop and start of another flow", [&] {
    ASSERT_EQ(0, b->Start(0));
    ASSERT_TRUE(WaitFor([] { return g_tickets.load() == 1; }));
    const uint32_t gen = b->GetRunGen();
    const uint32_t starts = b->startCount.load();
    TakeMessages();
    ASSERT_EQ(0, a->Start(0));
    ASSERT_TRUE(WaitFor([&] { return b->GetRunGen() != gen; }));
    // A start that did not wait for B's task would come at once.
    EXPECT_FALSE(WaitFor([&] { return b->startCount.load() != starts; }, 200))
        << "B started again while its task was still in its node";
    g_released = 1;
    ASSERT_TRUE(WaitTask(1010, TASK_IDLE));
    ASSERT_TRUE(WaitFor([] { return g_tickets.load() == 2; })) << "B's new run reached its node";
  });
  g_released = 1000;
  EXPECT_EQ(0, VarInt("r1"));
  EXPECT_EQ(0, VarInt("r2"));
  EXPECT_EQ(PEX_FLOW_RUNNING, b->GetStatus());
  for (auto& m : TakeMessages()) {
    EXPECT_EQ(std::string::npos, m.find("错误")) << m;
  }
}

// A flow's own start and pause signals, from an IO point or a variable, and its auto-save, all
// driven by calling the main thread's per-flow check directly.
#include <atomic>
#include <cstring>
#include <thread>

#include "devhub.h"
#include "devhub_sim.h"
#include "flow_fixture.h"
#include "tagdb.h"

using namespace flowtest;

class FlowSignsTest : public FlowTest {
 protected:
  // A flow whose one step counts its runs in "runs".
  FlowPtr Counting(const char* start, const char* pause = "") {
    SetVar("runs", 0);
    FlowPtr flow = MakeFlow(1010, PEX_PROC_NORMAL, start, pause);
    AddStep(flow, "runs = runs + 1");
    return flow;
  }
  // One main-thread pass over the flow; then waits until a run it started has finished.
  void Cycle(const FlowPtr& flow) {
    CheckSignsNow(flow);
    ASSERT_TRUE(WaitThreadsLeft(flow));
  }
};

TEST_F(FlowSignsTest, SignalNamesResolveToAnIOPointBeforeAVariable) {
  create_var_simple("DI_START", "test", "0");  // same name as the IO point
  create_var_simple("v_pause", "test", "0");
  FlowPtr flow = MakeFlow(1010, PEX_PROC_NORMAL, "DI_START", "v_pause");
  EXPECT_EQ(get_iio(kStartIO), flow->startIO);
  EXPECT_EQ(nullptr, flow->startVar);
  EXPECT_EQ(nullptr, flow->pauseIO);
  EXPECT_EQ(get_ipvars("v_pause"), flow->pauseVar);
  FlowPtr none = MakeFlow(1011, PEX_PROC_NORMAL, "no_such_name", "");
  EXPECT_EQ(nullptr, none->startIO);
  EXPECT_EQ(nullptr, none->startVar);
}

TEST_F(FlowSignsTest, AnIOStartSignalStartsOnItsEdgeAndAgainWhileHeldOn) {
  FlowPtr flow = Counting("DI_START");
  Cycle(flow);
  EXPECT_EQ(0, VarInt("runs"));
  sim_set_io(kStartIO, 1);
  Cycle(flow);
  EXPECT_EQ(1, VarInt("runs"));
  Cycle(flow);  // still on, the flow ready again: it starts once more
  EXPECT_EQ(2, VarInt("runs"));
  sim_set_io(kStartIO, 0);
  Cycle(flow);
  Cycle(flow);
  EXPECT_EQ(2, VarInt("runs"));
}

TEST_F(FlowSignsTest, AVariableStartSignalIsTakenOnce) {
  create_var_simple("v_start", "test", "0");
  FlowPtr flow = Counting("v_start");
  SetVar("v_start", 1);
  Cycle(flow);
  EXPECT_EQ(1, VarInt("runs"));
  EXPECT_EQ(0, VarInt("v_start")) << "acquired";
  Cycle(flow);
  Cycle(flow);
  EXPECT_EQ(1, VarInt("runs"));
}

TEST_F(FlowSignsTest, ARefusedStartIsNotRetriedUntilTheSignalGoesOffAndOn) {
  FlowPtr flow = Counting("DI_START");
  Force(PEX_SYS_RESETTING);  // only the reset flow may start now
  sim_set_io(kStartIO, 1);
  Cycle(flow);
  EXPECT_EQ(0, VarInt("runs"));
  Force(PEX_SYS_READY);
  Cycle(flow);
  EXPECT_EQ(0, VarInt("runs")) << "no retry while the signal stays on";
  sim_set_io(kStartIO, 0);
  Cycle(flow);
  sim_set_io(kStartIO, 1);
  Cycle(flow);
  EXPECT_EQ(1, VarInt("runs"));
}

TEST_F(FlowSignsTest, SignalsAreNotLookedAtBelowReadyAndWhileRunning) {
  FlowPtr flow = Counting("DI_START");
  AddNode(flow->steps[0], 1010, "callapp");
  Force(PEX_SYS_WAIT_RESET);
  sim_set_io(kStartIO, 1);
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_READY, flow->GetStatus());
  Force(PEX_SYS_READY);
  CheckSignsNow(flow);
  ASSERT_TRUE(WaitTask(1010, TASK_WAIT_APP));
  sim_set_io(kStartIO, 0);
  CheckSignsNow(flow);
  sim_set_io(kStartIO, 1);
  CheckSignsNow(flow);  // a rising edge while running is ignored
  EXPECT_EQ(1, VarInt("runs"));
}

TEST_F(FlowSignsTest, ThePauseSignalPausesTheFlowAndItsMovingStations) {
  struct Case {
    const char* name;
    bool noStop;  // option pauseNoStop
  } cases[] = {{"stations pause", false}, {"pauseNoStop", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetOpt(&TPexCfg::pauseNoStop, c.noStop ? 1 : 0);
    sim_set_io(kPauseIO, 0);
    FlowPtr flow = MakeFlow(1010, PEX_PROC_NORMAL, "", "DI_PAUSE");
    AddNode(AddStep(flow), kStation, "go p2");
    ASSERT_EQ(0, flow->Start(0));
    ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_MOVE));
    sim_set_io(kPauseIO, 1);
    CheckSignsNow(flow);
    EXPECT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
    {
      CLockGuard g(flow->lock);
      EXPECT_EQ(c.noStop ? 0u : 1u, flow->pausedStations.size());
    }
    SimStationState st{};
    sim_get_station(kStation, &st);
    EXPECT_EQ(!c.noStop, st.paused != 0);
    sim_set_io(kPauseIO, 0);
    CheckSignsNow(flow);
    EXPECT_EQ(PEX_FLOW_RUNNING, flow->GetStatus());
    sim_get_station(kStation, &st);
    EXPECT_EQ(0, st.paused);
    EXPECT_TRUE(flow->pausedStations.empty());
    EXPECT_EQ(0, flow->Reset());
    ASSERT_TRUE(WaitThreadsLeft(flow));
    EngineProbe::DropFlow(wm, 1010);
  }
}

TEST_F(FlowSignsTest, APauseRequestPausesTheTasksButNotTheStations) {
  FlowPtr flow = MakeFlow(1010);
  AddNode(AddStep(flow), kStation, "go p2");
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_MOVE));
  ASSERT_EQ(0, flow->Pause());
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
  EXPECT_TRUE(flow->pausedStations.empty());
  EXPECT_GE(get_istation(kStation)->get_status(), STATION_MOVING);
  ASSERT_EQ(0, flow->Continue());
  CheckSignsNow(flow);
  EXPECT_EQ(PEX_FLOW_RUNNING, flow->GetStatus());
}

TEST_F(FlowSignsTest, AModifiedFlowIsSavedOnlyAfterMoreThanTwentySeconds) {
  FlowPtr flow = MakeFlow(1010);
  sys_SetTickCount(500000);
  Force(PEX_SYS_WAIT_RESET);  // the save runs although the signals are not looked at
  CheckSignsNow(flow);        // first check: the check-point only
  flow->SetModified();
  sys_AdvanceTickCount(20000);
  CheckSignsNow(flow);
  EXPECT_TRUE(flow->IsModified()) << "exactly 20 s is not more than 20 s";
  sys_AdvanceTickCount(1);
  CheckSignsNow(flow);
  EXPECT_FALSE(flow->IsModified());
  // A flow without changes is never written by the check.
  FlowPtr clean = MakeFlow(1011);
  CheckSignsNow(clean);
  sys_AdvanceTickCount(30000);
  CheckSignsNow(clean);
  std::string path = std::string(wm->GetFlowPath()) + "/1011.proc";
  EXPECT_FALSE(is_file_exist(path.c_str())) << path;
}

TEST_F(FlowSignsTest, ABusyFlowIsSkippedForTheCycle) {
  FlowPtr flow = MakeFlow(1010);
  sys_SetTickCount(500000);
  flow->CheckSigns();
  flow->SetModified();
  sys_AdvanceTickCount(30000);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    CLockGuard g(flow->lock);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  Watchdog("check of a busy flow", [&] { flow->CheckSigns(); });
  EXPECT_TRUE(flow->IsModified());
  release = true;
  holder.join();
  CheckSignsNow(flow);
  EXPECT_FALSE(flow->IsModified());
}

TEST_F(FlowSignsTest, AStationStillResumingIsWaitedForWithTheFlowLockReleased) {
  sim_set_io(kPauseIO, 0);
  FlowPtr flow = MakeFlow(1010, PEX_PROC_NORMAL, "", "DI_PAUSE");
  AddNode(AddStep(flow), kStation, "go p2");
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(WaitTask(kStation, TASK_WAIT_MOVE));
  sim_set_io(kPauseIO, 1);
  CheckSignsNow(flow);
  ASSERT_EQ(PEX_FLOW_PAUSED, flow->GetStatus());
  // Another resume of the station is under way, and with the clock standing it stays so.
  sys_SetTickManual(true);
  IStation* station = get_istation(kStation);
  station->pause(0);
  ASSERT_EQ(STATION_RESUMING, station->get_status());
  sim_set_io(kPauseIO, 0);
  std::thread check([&] { flow->CheckSigns(); });  // as the main thread; waits for the station
  ASSERT_TRUE(WaitFor([&] { return !flow->pauseState.load(); }));
  bool lockFree = WaitFor(
      [&] {
        if (!flow->lock.try_enter()) return false;
        flow->lock.leave();
        return true;
      },
      1000);
  sys_AdvanceTickCount(1000);  // the other resume ends, and the flow's follows
  check.join();
  EXPECT_TRUE(lockFree) << "the wait for the station held the flow lock";
  EXPECT_EQ(PEX_FLOW_RUNNING, flow->GetStatus());
  SimStationState st{};
  sim_get_station(kStation, &st);
  EXPECT_EQ(0, st.paused);
  sys_SetTickManual(false);
  EXPECT_EQ(0, flow->Reset());
}

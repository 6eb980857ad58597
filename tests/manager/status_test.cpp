// The system status machine: every trigger as one table of (status, options, trigger) ->
// (status, operator messages), the start check and the finish report.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devhub.h"
#include "devhub_sim.h"
#include "flow/flow_guard.h"
#include "stub_station.h"
#include "tagdb.h"
#include "work_main_fixture.h"

namespace {

using Msgs = std::vector<std::string>;

struct TriggerCase {
  const char* what;
  int32_t from;
  int32_t prev;
  int32_t TPexCfg::*option;  // NULL: none set
  int32_t value;
  const char* trigger;  // start, stop, reset, estop1, estop0, pause, continue
  int32_t to;
  Msgs messages;
};

void Fire(CWorkMain* wm, const std::string& t) {
  if (t == "start") wm->TriggerStart();
  else if (t == "stop") wm->TriggerStop();
  else if (t == "reset") wm->TriggerReset();
  else if (t == "estop1") wm->TriggerEStop(1);
  else if (t == "estop0") wm->TriggerEStop(0);
  else if (t == "pause") wm->TriggerPause();
  else if (t == "continue") wm->TriggerContinue();
}

}  // namespace

// No special flows: what the triggers do to the status alone.
TEST_F(WorkMainTest, TriggerTable) {
  const TriggerCase cases[] = {
      {"reset from waiting", 2, 0, nullptr, 0, "reset", 3, {"系统就绪."}},
      {"reset when ready", 3, 2, nullptr, 0, "reset", 3, {}},
      {"reset when ready, manyReset 2", 3, 2, &TPexCfg::manyReset, 2, "reset", 3, {}},
      {"reset while working", 7, 3, nullptr, 0, "reset", 7, {}},
      {"reset while working, resetStop",
       7,
       3,
       &TPexCfg::resetStop,
       1,
       "reset",
       3,
       {"停止工作...", "系统就绪."}},
      {"stop while working", 7, 3, nullptr, 0, "stop", 3, {"停止工作...", "系统就绪."}},
      {"stop when ready", 3, 2, nullptr, 0, "stop", 3, {}},
      {"start while working", 7, 3, nullptr, 0, "start", 7, {}},
      {"start while working, startPause",
       7,
       3,
       &TPexCfg::startPause,
       1,
       "start",
       6,
       {"系统暂停.."}},
      {"start while working, startPause 2", 7, 3, &TPexCfg::startPause, 2, "start", 7, {}},
      {"start while paused continues", 6, 7, nullptr, 0, "start", 3, {"系统就绪.", "暂停恢复.."}},
      {"start while paused, autoContinue", 6, 7, &TPexCfg::autoContinue, 1, "start", 6, {}},
      {"start when waiting", 2, 0, nullptr, 0, "start", 2, {}},
      {"pause when ready", 3, 2, nullptr, 0, "pause", 3, {}},
      {"pause while working", 7, 3, nullptr, 0, "pause", 6, {"系统暂停.."}},
      {"pause while resetting", 4, 2, nullptr, 0, "pause", 6, {"系统暂停.."}},
      {"pause while paused", 6, 7, nullptr, 0, "pause", 6, {}},
      // Nothing runs any more (the reset flow ended or was reset during the pause): ready.
      {"continue to resetting", 6, 4, nullptr, 0, "continue", 3, {"系统就绪.", "暂停恢复.."}},
      {"continue when ready", 3, 2, nullptr, 0, "continue", 3, {}},
      {"emergency stop", 3, 2, nullptr, 0, "estop1", 1, {"触发急停..."}},
      {"emergency stop held", 1, 3, nullptr, 0, "estop1", 1, {}},
      {"emergency stop released", 1, 3, nullptr, 0, "estop0", 2, {"急停取消...", "请复位."}},
      {"no emergency stop", 3, 2, nullptr, 0, "estop0", 3, {}},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ClearOptions(wm);
    if (c.option) SetOption(wm, c.option, c.value);
    Force(c.from, c.prev);
    TakeMessages();
    Fire(wm, c.trigger);
    EXPECT_EQ(c.to, wm->GetStatus());
    EXPECT_EQ(c.messages, TakeMessages());
  }
}

// A continue back to resetting, stopping or working asks again whether a flow of type 0..3 still
// runs: the one that ended during the pause reported to a paused system, which ignored it.
TEST_F(WorkMainTest, ContinueReportsAFlowThatEndedDuringThePause) {
  FlowPtr reset = AddFlow(1310, PEX_PROC_RESET);
  FlowPtr stop = AddFlow(1311, PEX_PROC_STOP);
  FlowPtr normal = AddFlow(1312, PEX_PROC_NORMAL);
  struct Case {
    int32_t prev;  // the status before the pause
    CFlow* busy;   // the flow still running at the continue, or NULL
    int32_t to;
  };
  const Case cases[] = {
      {4, reset.get(), 4}, {4, nullptr, 3},      {5, stop.get(), 5},
      {5, nullptr, 3},     {7, normal.get(), 7}, {7, nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "paused from " << c.prev << (c.busy ? ", busy" : ""));
    if (c.busy) c.busy->status.store(PEX_FLOW_RUNNING);
    Force(6, c.prev);
    wm->TriggerContinue();
    EXPECT_EQ(c.to, wm->GetStatus());
    if (c.busy) c.busy->status.store(PEX_FLOW_READY);
  }
}

TEST_F(WorkMainTest, EmergencyStopDuringPauseNeedsReset) {
  Force(7, 3);
  wm->TriggerPause();
  wm->TriggerEStop(1);
  EXPECT_EQ(1, wm->GetStatus());
  EXPECT_EQ(6, wm->GetPrevStatus());
  wm->TriggerEStop(0);
  EXPECT_EQ(2, wm->GetStatus());  // not the status before the pause
}

TEST_F(WorkMainTest, SetStatusRules) {
  Force(2, 0);
  wm->SetStatus(3);
  wm->SetStatus(3);
  EXPECT_EQ((Msgs{"系统就绪."}), TakeMessages());  // a repeat does nothing at all
  // A flow starting while resetting, stopping or paused does not make the system working; nor
  // does the late report of a start admitted before an emergency stop or a shutdown.
  for (int32_t held : {0, 1, 2, 4, 5, 6}) {
    Force(held, 3);
    wm->SetStatus(7);
    EXPECT_EQ(held, wm->GetStatus());
  }
  Force(3, 2);
  wm->SetStatus(7);
  EXPECT_EQ(7, wm->GetStatus());
  EXPECT_EQ(3, wm->GetPrevStatus());
  EXPECT_EQ((Msgs{"开始工作."}), TakeMessages());
}

TEST_F(WorkMainTest, CheckProcStartTable) {
  FlowPtr reset = AddFlow(1300, PEX_PROC_RESET);
  FlowPtr normal = AddFlow(1301, PEX_PROC_NORMAL);
  FlowPtr main = AddFlow(1302, PEX_PROC_MAIN);
  FlowPtr pause = AddFlow(1303, PEX_PROC_PAUSE);
  FlowPtr sys = AddFlow(1304, PEX_PROC_SYSTEM);
  struct Case {
    CFlow* flow;
    int32_t status;
    int32_t code;
  };
  const Case cases[] = {
      {nullptr, 3, -1000},
      {normal.get(), 1, -984},
      {normal.get(), 2, -984},
      {normal.get(), 3, 0},
      {normal.get(), 7, 0},
      {normal.get(), 6, 0},
      {normal.get(), 4, -984},
      {main.get(), 4, -984},
      {reset.get(), 4, 0},
      {reset.get(), 2, -984},
      {pause.get(), 1, 0},
      {sys.get(), 1, 0},
      {sys.get(), 4, 0},
      // The service is down (never started, or shut down): no run of any type starts.
      {pause.get(), 0, -800},
      {sys.get(), 0, -800},
      {normal.get(), 0, -800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.flow ? c.flow->GetId() : 0) << " in " << c.status);
    Force(c.status);
    EXPECT_EQ(c.code, wm->CheckProcStart(c.flow));
  }
  Force(3);
  wm->BlockStarts(true);  // shutting down: no start by any path
  EXPECT_EQ(-800, wm->CheckProcStart(sys.get()));
  EXPECT_EQ(-800, wm->CheckProcStart(normal.get()));
}

TEST_F(WorkMainTest, CheckRunFinishWaitsForBusyFlowsBelowType4) {
  FlowPtr normal = AddFlow(1400, PEX_PROC_NORMAL);
  FlowPtr pause = AddFlow(1401, PEX_PROC_PAUSE);
  pause->status.store(1);  // pause, continue and system flows never keep the system working
  normal->status.store(1);
  Force(7, 3);
  wm->CheckRunFinish();
  EXPECT_EQ(7, wm->GetStatus());
  normal->status.store(0);
  wm->CheckRunFinish();
  EXPECT_EQ(3, wm->GetStatus());
  Force(2, 0);  // only from 7, 4 or 5
  wm->CheckRunFinish();
  EXPECT_EQ(2, wm->GetStatus());
  normal->status.store(0);
  pause->status.store(0);
}

// The finish report reads each flow's type without the flow lock while the editing service may
// change it (a paused flow may be edited): the report follows the type the flow has, and the
// ThreadSanitizer build checks that the reads and writes of the type never race.
TEST_F(WorkMainTest, CheckRunFinishWhileThePausedFlowsTypeChanges) {
  FlowPtr flow = AddFlow(1402, PEX_PROC_NORMAL);
  flow->status.store(PEX_FLOW_RUNNING);
  flow->pauseState.store(true);  // paused: editable, and busy while its type counts
  TProcInfo record = flow->info;
  constexpr int kRounds = 200;
  std::thread editor([&] {
    for (int i = 0; i < kRounds; ++i) {
      record.type = (i % 2 == 0) ? PEX_PROC_SYSTEM : PEX_PROC_NORMAL;
      EXPECT_EQ(0, wm->UpdateProc(&record));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    Force(PEX_SYS_WORKING, PEX_SYS_READY);
    wm->CheckRunFinish();
    int32_t s = wm->GetStatus();
    EXPECT_TRUE(s == PEX_SYS_WORKING || s == PEX_SYS_READY) << s;
  }
  editor.join();
  struct Case {
    int32_t type;
    int32_t status;  // after the report
  };
  for (const Case& c :
       {Case{PEX_PROC_NORMAL, PEX_SYS_WORKING}, Case{PEX_PROC_SYSTEM, PEX_SYS_READY}}) {
    SCOPED_TRACE(c.type);
    record.type = c.type;
    ASSERT_EQ(0, wm->UpdateProc(&record));
    Force(PEX_SYS_WORKING, PEX_SYS_READY);
    wm->CheckRunFinish();
    EXPECT_EQ(c.status, wm->GetStatus());
  }
  flow->pauseState.store(false);
  flow->status.store(PEX_FLOW_READY);
}

// With special flows: the trigger starts them, and the empty flows end at once, reporting back.
TEST_F(WorkMainTest, SpecialFlowsOfTheTriggers) {
  FlowPtr reset = AddFlow(1500, PEX_PROC_RESET);
  AddFlow(1501, PEX_PROC_STOP);
  Force(2, 0);
  TakeMessages();
  wm->TriggerReset();
  Msgs m = TakeMessages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ("开始复位..", m[0]);
  // Both the starting thread and the reset flow's thread report the finish; the flow thread's
  // report is over once that thread has gone, and only then is the status forced.
  EXPECT_TRUE(WaitFor([&] { return wm->GetStatus() == 3 && reset->threadCount.Count() == 0; }));
  Force(7, 3);
  wm->TriggerStop();
  EXPECT_TRUE(WaitFor([&] { return wm->GetStatus() == 3; }));
  EXPECT_EQ(5, wm->GetPrevStatus());  // went through stopping
}

// The stop flow's "working" report made only after its run has finished and the system has
// gone back to ready (the report is held back here by taking it out of the flow's queue): it
// finds the status of its start gone and leaves the system ready.
TEST_F(WorkMainTest, LateWorkingReportAfterTheRunEndedIsDropped) {
  FlowPtr stop = AddFlow(1501, PEX_PROC_STOP);
  Force(7, 3);
  std::vector<std::function<void()>> held;
  {
    CFlowGuard g(*stop);  // the stop flow's thread waits for it; the report is queued under it
    wm->TriggerStop();
    EXPECT_EQ(5, wm->GetStatus());
    held.swap(stop->outbox);
  }
  ASSERT_FALSE(held.empty());
  ASSERT_TRUE(WaitFor([&] { return wm->GetStatus() == 3 && stop->threadCount.Count() == 0; }));
  TakeMessages();
  for (auto& action : held) action();
  EXPECT_EQ(3, wm->GetStatus());
  EXPECT_EQ(5, wm->GetPrevStatus());
  EXPECT_EQ(Msgs{}, TakeMessages());
}

namespace {

// A station that only reports a status and counts its pause calls.
class FakeStation : public StubStation {
 public:
  int32_t status = STATION_MOVING;
  int paused = 0, resumed = 0;
  int32_t get_status() override { return status; }
  int32_t pause(int32_t on) override {
    (on ? paused : resumed)++;
    return 0;
  }
};

}  // namespace

// Pause, continue, and pause again before the continue was carried out: the stations of the
// first pause stay listed, so the next continue resumes them (none stays paused for ever).
TEST_F(WorkMainTest, PauseAfterUnfinishedContinueKeepsStations) {
  FakeStation a;
  FlowPtr cont = AddFlow(1900, PEX_PROC_CONTINUE);
  wm->AddJogStation(&a);
  Force(7, 3);
  wm->TriggerPause();
  EXPECT_EQ(1, a.paused);
  a.status = STATION_DONE;  // a paused station no longer reads as moving
  wm->TriggerContinue();
  // The continue really starts the (empty) continue flow; once its run is over and its thread
  // gone, nothing else writes its status, and the test makes it read as still running.
  ASSERT_TRUE(WaitFor(
      [&] { return cont->GetStatus() == PEX_FLOW_READY && cont->threadCount.Count() == 0; }));
  cont->status.store(PEX_FLOW_RUNNING);  // the continue flow is still running
  wm->ResumeStations();
  EXPECT_EQ(0, a.resumed);  // deferred until it has finished
  Force(7, 3);
  wm->TriggerPause();  // resets the continue flow; a is not moving now
  wm->TriggerContinue();
  // The continue flow now really runs (it has no steps): let it finish before resuming.
  ASSERT_TRUE(WaitFor([&] { return cont->GetStatus() == PEX_FLOW_READY; }));
  wm->ResumeStations();
  EXPECT_EQ(1, a.resumed);
  EXPECT_FALSE(wm->IsResumePending());
  EXPECT_TRUE(wm->Stations().PausedStations().empty());
}

// A pause that ends in an emergency stop or a shutdown instead of a continue: its stations were
// halted, so the list forgets them and a later pause and continue resumes none of them.
TEST_F(WorkMainTest, APauseEndedByEmergencyStopOrShutdownForgetsItsStations) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"emergency stop", [&] { wm->TriggerEStop(1); }},
      {"shutdown", [&] { EXPECT_EQ(0, wm->Shutdown()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeStation a;
    wm->AddJogStation(&a);
    Force(7, 3);
    wm->TriggerPause();
    ASSERT_EQ(1, a.paused);
    c.end();
    EXPECT_TRUE(wm->Stations().PausedStations().empty());
    EXPECT_FALSE(wm->IsResumePending());
    a.status = STATION_DONE;  // not moving: the next pause leaves it alone
    Force(7, 3);
    wm->TriggerPause();
    wm->TriggerContinue();
    wm->ResumeStations();
    EXPECT_EQ(0, a.resumed);
    wm->ClearJogStation();
  }
}

// A station that reports for long that its resume must wait (status 8) keeps the main thread
// in the resume after a continue; an emergency stop pressed meanwhile ends that wait at once,
// so that the next cycle reads it, and the station is not resumed into the stop.
TEST_F(WorkMainTest, AnEmergencyStopEndsTheWaitToResumeTheStations) {
  FakeStation a;
  wm->AddJogStation(&a);
  Force(7, 3);
  wm->TriggerPause();
  ASSERT_EQ(1, a.paused);
  wm->TriggerContinue();
  ASSERT_TRUE(wm->IsResumePending());
  a.status = STATION_RESUMING;
  sim_set_sysio(3, 1);
  Watchdog("resuming the stations", [&] { wm->ResumeStations(); });
  EXPECT_EQ(0, a.resumed);
  sim_set_sysio(3, 0);
  wm->ClearJogStation();
}

// The start signal is the start input, fired on a change to non-zero, OR the soft start, fired
// whenever it is read. A soft start given while the input is held fires, and is used up: it
// must not keep the signal on, or no later press could ever fire again. The start trigger is
// seen as a pause (startPause on, working).
TEST_F(WorkMainTest, ASoftStartWhileTheStartInputIsHeldIsNotKept) {
  wm->CreateSysVars();
  ASSERT_NE(nullptr, wm->SoftSignal(1));
  SetOption(wm, &TPexCfg::startPause, 1);
  struct Cycle {
    const char* what;
    int32_t input;
    int32_t soft;
    bool fires;
  };
  const Cycle cycles[] = {
      {"input pressed", 1, 0, true},         {"soft start while held", 1, 1, true},
      {"input released", 0, 0, false},       {"input pressed again", 1, 0, true},
      {"input released again", 0, 0, false}, {"soft start alone", 0, 1, true},
      {"next cycle", 0, 0, false},
  };
  for (const Cycle& c : cycles) {
    SCOPED_TRACE(c.what);
    Force(PEX_SYS_WORKING, PEX_SYS_READY);
    sim_set_sysio(1, c.input);
    if (c.soft) wm->SoftSignal(1)->set_int(c.soft);
    wm->CheckSignals();
    EXPECT_EQ(c.fires ? PEX_SYS_PAUSED : PEX_SYS_WORKING, wm->GetStatus());
    EXPECT_EQ(0, wm->SoftSignal(1)->get_int());
  }
  sim_set_sysio(1, 0);
}

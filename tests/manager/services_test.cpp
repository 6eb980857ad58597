// Run-control services: every refusal code as one table, the queries, and the flow sets.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "expr.h"
#include "node/node.h"
#include "work_main_fixture.h"

TEST_F(WorkMainTest, ServiceRefusals) {
  FlowPtr flow = AddFlow(1600, PEX_PROC_NORMAL);
  auto step = std::make_shared<TStep>();
  step->pid = 1600;
  step->flow = flow.get();
  step->info.sid = 20100;
  ASSERT_EQ(0, wm->RegisterStep(step));
  auto unbound = std::make_shared<CNode>(wm->Engine());  // a node whose task id names no task
  unbound->info.nid = 1000100;
  unbound->info.task = 77;
  unbound->pid = 1600;
  unbound->flow = flow.get();
  ASSERT_EQ(0, wm->RegisterNode(unbound));

  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t before;  // service not started
    int32_t after;   // started
  };
  const Case cases[] = {
      {"start unknown flow", [&] { return wm->BeginProc(999, 0); }, -800, -796},
      {"stop unknown flow", [&] { return wm->StopProc(999); }, -800, -796},
      {"reset unknown flow", [&] { return wm->ResetProc(999); }, -800, -796},
      {"pause unknown flow", [&] { return wm->PauseProc(999, 1); }, -800, -796},
      {"pause idle flow", [&] { return wm->PauseProc(1600, 1); }, -800, 0},
      {"continue idle flow", [&] { return wm->PauseProc(1600, 0); }, -800, 0},
      {"debug unknown step", [&] { return wm->Debug(20001); }, -800, -794},
      {"debug 30000 is a node id", [&] { return wm->Debug(30000); }, -800, -988},
      {"clear break unknown step", [&] { return wm->ClearBreak(29999); }, -800, -794},
      {"clear break unknown node", [&] { return wm->ClearBreak(1000999); }, -800, -988},
      {"clear break node without task", [&] { return wm->ClearBreak(1000100); }, -800, -795},
      {"jump unknown step", [&] { return wm->JumpStep(20002); }, -800, -794},
      {"jump unknown node", [&] { return wm->JumpNode(1000999); }, -800, -793},
      {"jump node without task", [&] { return wm->JumpNode(1000100); }, -800, -795},
      {"stop idle flow", [&] { return wm->StopProc(1600); }, -800, 0},
      {"reset idle flow", [&] { return wm->ResetProc(1600); }, -800, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Force(0);
    trace_capture(true);
    EXPECT_EQ(c.before, c.call());
    EXPECT_TRUE(trace_captured(2, "return:-800"));
    Force(2);
    EXPECT_EQ(c.after, c.call());
    trace_capture(false);
  }
}

TEST_F(WorkMainTest, Queries) {
  FlowPtr flow = AddFlow(1700, PEX_PROC_NORMAL);
  int32_t sid = 55;
  Force(0);
  EXPECT_EQ(0, wm->GetProcStatus(1700, &sid));
  EXPECT_EQ(55, sid);
  EXPECT_EQ(0, wm->GetProcCT(1700));
  Force(2);
  EXPECT_EQ(0, wm->GetProcStatus(999, &sid));  // no flow: step untouched
  EXPECT_EQ(55, sid);
  flow->status.store(PEX_FLOW_STOPPED);
  flow->runStepId.store(20005);
  flow->cycleTimeMs.store(1234);
  EXPECT_EQ(PEX_FLOW_STOPPED, wm->GetProcStatus(1700, &sid));
  EXPECT_EQ(20005, sid);
  EXPECT_EQ(PEX_FLOW_STOPPED, wm->GetProcStatus(1700, nullptr));
  EXPECT_EQ(1234, wm->GetProcCT(1700));
  flow->status.store(PEX_FLOW_READY);
  flow->runStepId.store(0);
  EXPECT_EQ(0, wm->GetTaskStatus(12345, &sid, nullptr, nullptr));  // no task
}

TEST_F(WorkMainTest, FlowSetsTraceOnlyWhenNotEmpty) {
  wm->SetLog(1);
  trace_capture(true);
  wm->StartAllSysProc();
  wm->ResetAllSysProc();
  wm->ResetAllNormalProc();
  wm->SaveAllProc(false);
  EXPECT_FALSE(trace_captured(4, "all"));
  AddFlow(1800, PEX_PROC_NORMAL);
  AddFlow(1801, PEX_PROC_MAIN);
  std::vector<FlowPtr> sys, normal;
  wm->GetSysProc(sys);
  wm->GetNormalProc(normal);
  EXPECT_EQ(0u, sys.size());
  EXPECT_EQ(2u, normal.size());  // the special flows count as normal
  wm->ResetAllNormalProc();
  EXPECT_TRUE(trace_captured(4, "reset all normal proc..."));
  EXPECT_FALSE(trace_captured(4, "reset all sys proc..."));
  trace_capture(false);
  wm->SetLog(0);
}

TEST_F(WorkMainTest, TasksAndJogStations) {
  TaskPtr a = wm->CreateTask(3);
  EXPECT_EQ(a, wm->CreateTask(3));  // the same task, bound again
  EXPECT_EQ(a, wm->GetTask(3));
  auto node = std::make_shared<CNode>(wm->Engine());
  node->info.nid = 1000200;
  node->info.task = 3;
  ASSERT_EQ(0, wm->RegisterNode(node));
  node->task = a.get();
  wm->DeleteTask(3);
  EXPECT_EQ(nullptr, wm->GetTask(3));
  EXPECT_EQ(nullptr, node->task);  // no node keeps a deleted task

  auto* s1 = reinterpret_cast<IStation*>(0x10);
  auto* s2 = reinterpret_cast<IStation*>(0x20);
  wm->AddJogStation(s1);
  wm->AddJogStation(s2);
  wm->AddJogStation(s1);
  wm->RemoveJogStation(s1);
  EXPECT_EQ((std::vector<IStation*>{s2, s1}), wm->Stations().JogStations());
  wm->RemoveJogStation(reinterpret_cast<IStation*>(0x30));
  wm->ResetAllTask(false);  // no tasks: no trace, list emptied
  EXPECT_TRUE(wm->Stations().JogStations().empty());
}

namespace {

std::atomic<bool> g_scriptIn{false};    // the step script's built-in is running
std::atomic<bool> g_scriptDone{false};  // it has returned

// Loops for about 300 ms of real time, as a long step script would, whatever the run does.
int32_t LongFn(void*, IScriptValue* value, char*, int32_t check) {
  if (!check) {
    g_scriptIn.store(true);
    for (int i = 0; i < 300; ++i) sys_Sleep(1);
    g_scriptDone.store(true);
  }
  value->set_int(0);
  return 0;
}

}  // namespace

// The manager goes only once every flow thread has left, also one still busy in a step script
// when the manager is taken down (it drops its flow, whose destructor reaches the manager).
TEST_F(WorkMainTest, ManagerWaitsForAFlowThreadInALongStepScript) {
  ASSERT_EQ(0, script_reg_fun("svc_long", &LongFn));
  FlowPtr flow = AddFlow(1600, 0);
  TStepInfo rec;
  memset(&rec, 0, sizeof(rec));
  comm_strcpy(rec.desc, "long", 0);
  comm_strcpy(rec.script, "svc_long()", 0);
  ASSERT_EQ(0, wm->InsertStep(1600, 0, &rec));
  flow.reset();  // the manager and the flow thread hold it
  Force(3);
  ASSERT_EQ(0, wm->BeginProc(1600, 0));
  ASSERT_TRUE(WaitFor([] { return g_scriptIn.load(); }));
  CWorkMain::ReleaseInstance();
  EXPECT_TRUE(g_scriptDone.load());
  wm = CWorkMain::GetInstance();  // for the fixture's tear-down
}

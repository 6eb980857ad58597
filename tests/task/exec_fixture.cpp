/*
 * Sets up a simulated machine, a work manager and a clock for each test, builds flows from command
 * lines and runs them until they finish or park. SetUp brings the machine up before the manager
 * and its tasks; TearDown first lets the flow threads and the pool end, then releases the manager
 * and the machine. MakeFlow keeps each flow in flows_, so TearDown can reset it even when the test
 * has dropped its pointer. The runners start a flow and poll it through Drive, which advances the
 * clock while the flow threads work.
 */
#include "exec_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oskit.h"
#include "sim_machine.h"

namespace exectest {

namespace {

// The variables the command lines of the tests name.
void MakeVariables() {
  const char* const texts[][2] = {
      {"vOut", "102"}, {"vOutName", "DO_LAMP"}, {"vReal", "2.5"}, {"vChk", "102"}, {"gate", "0"},
      {"sig", "1"},    {"zero", "0"},           {"vx", "0"},      {"vy", "0"},     {"count", "0"},
      {"target", "0"}, {"vPoint", "3"},         {"vName", "p4"},
  };
  for (const auto& t : texts) {
    IPVar* v = create_var_simple(t[0], "test", t[1]);
    // Only a text for which get_str_type gives 1 is stored as an integer, so "102" becomes 102
    // while "DO_LAMP" stays text.
    if (v && get_str_type(t[1], 0) == 1) v->set_int(std::atoi(t[1]));
    else if (v) v->set_text(t[1]);
  }
  // Whatever the loop stored for vReal is replaced by a real double.
  if (IPVar* v = get_ipvars("vReal")) v->set_double(2.5);
  // r1 to r4 start as "keep", so a test can tell a result variable that was emptied from one that
  // was not touched.
  for (int i = 1; i <= 4; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "r%d", i);
    if (IPVar* v = create_var_simple(name, "test", "")) v->set_text("keep");
  }
}

}  // namespace

void ExecTest::SetUp() {
  AppFolderTest::SetUp();
  sys_SetTickCount(100000);
  devhub_init();
  sim_clear_faults();
  write_file(at("machine/machine.ini"), kSimMachineIni);
  write_file(at("machine/points.ini"), kSimPointsIni);
  // A failed ASSERT leaves SetUp here with wm still null, which is why TearDown tests wm.
  ASSERT_EQ(0, control_load("machine"));
  ASSERT_EQ(0, load_points("machine"));
  ASSERT_EQ(0, control_startup());
  MakeVariables();
  ops_.Install(true);
  wm = CWorkMain::GetInstance();
  for (int32_t id : {kGantry, kTable, kMain, kSub}) {
    TaskPtr t = wm->CreateTask(id);
    ASSERT_NE(nullptr, t);
    t->SetResult(0);
  }
  SetSysStatus(PEX_SYS_READY);
  // Drops the calls made by loading and startup, so a test counts just its own.
  sim_log_clear();
}

void ExecTest::TearDown() {
  // A task's thread may still be waiting in a held box, so the boxes are let go before the flows
  // are reset.
  HoldBoxes(false);
  for (auto& f : flows_) f->Reset();
  flows_.clear();
  // flow is a shared reference of its own; clearing flows_ alone would keep the last flow alive
  // past its manager.
  flow.reset();
  if (wm) wm->DeleteAllProc();
  pool_wait_idle(5000);
  CWorkMain::ReleaseInstance();
  wm = nullptr;
  ops_.Remove();
  devhub_deinit();
  sys_SetTickManual(false);
  AppFolderTest::TearDown();
}

// ---------------------------------------------------------------------------------------------

FlowPtr ExecTest::MakeFlow(int32_t pid, const std::vector<Step>& steps) {
  auto f = std::make_shared<CFlow>(wm->SharedEngine());
  f->info.pid = pid;
  f->info.type = PEX_PROC_NORMAL;
  std::snprintf(f->info.name, sizeof f->info.name, "flow%d", pid);
  for (size_t s = 0; s < steps.size(); ++s) {
    auto step = std::make_shared<TStep>();
    // The id counters run on across flows and are not set back by Fresh, so tests ask Nid() for
    // ids. Two steps of two nodes in a new fixture get PEX_SID_MIN and the next, and four nids
    // from PEX_NID_MIN.
    step->info.sid = nextSid_++;
    step->index = static_cast<int32_t>(s);
    step->pid = pid;
    // Steps and nodes point back with raw pointers, since the flow owns them; a shared pointer
    // here would form a cycle.
    step->flow = f.get();
    for (size_t i = 0; i < steps[s].size(); ++i) {
      auto node = std::make_shared<CNode>(wm->Engine());
      node->info.nid = nextNid_++;
      node->info.task = steps[s][i].task;
      node->stepIndex = static_cast<int32_t>(s);
      node->pos = static_cast<int32_t>(i);
      node->sid = step->info.sid;
      node->pid = pid;
      node->flow = f.get();
      // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
      // a value.
      EXPECT_EQ(0, node->SetCmd(steps[s][i].cmd.c_str())) << steps[s][i].cmd;
      EXPECT_EQ(0, wm->RegisterNode(node));
      step->nodes.push_back(node);
    }
    EXPECT_EQ(0, wm->RegisterStep(step));
    f->steps.push_back(step);
  }
  EXPECT_EQ(0, wm->AddProc(f));
  flows_.push_back(f);
  return f;
}

CNode* ExecTest::NodeAt(const FlowPtr& flow, size_t s, size_t i) {
  return flow->steps.at(s)->nodes.at(i).get();
}

int32_t ExecTest::Result(int32_t task) {
  char name[16];
  std::snprintf(name, sizeof name, "t%d", task);
  IPVar* v = get_ipvars(name);
  // The odd value makes a test that expects 0 fail when the variable does not exist.
  return v ? v->get_int() : -12345;
}

SimStationState ExecTest::Station(int32_t id) {
  SimStationState st{};
  EXPECT_EQ(0, sim_get_station(id, &st));
  return st;
}

// ---------------------------------------------------------------------------------------------

bool ExecTest::Drive(const std::function<bool()>& done, uint32_t stepMs, int realMs) {
  // The limit is in real time, because the manual clock may stand still (stepMs 0). With a step of
  // 5, a 100 ms timeout of the engine takes about 20 rounds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (stepMs) sys_AdvanceTickCount(stepMs);
    sys_Sleep(1);
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

bool ExecTest::HoldPaused(const FlowPtr& f, const TaskPtr& task) {
  f->pauseState.store(true);
  sys_SetEvent(task->wakeEvent);  // the thread need not sit out the rest of its poll interval
  WaitFor([&] { return task->paused.load() || task->GetStatus() == TASK_IDLE; });
  // The wait also ends when the task goes idle, so both are tested again to tell a held task from
  // a finished one.
  return task->paused.load() && task->GetStatus() != TASK_IDLE;
}

bool ExecTest::Resume(const FlowPtr& f, const TaskPtr& task) {
  // Cleared before the event is set, so that the woken thread finds the pause lifted.
  f->pauseState.store(false);
  sys_SetEvent(task->wakeEvent);
  return WaitFor([&] { return !task->paused.load(); });
}

Outcome ExecTest::RunLines(int32_t task, const std::vector<std::string>& lines, uint32_t stepMs) {
  Step step;
  for (const auto& l : lines) step.push_back({task, l});
  // The flow is kMain's even when the lines run on another task; it is kept in the member so the
  // caller can look up node ids.
  flow = MakeFlow(kMain, {step});
  return RunFlow(flow, task, stepMs);
}

Outcome ExecTest::RunFlow(const FlowPtr& f, int32_t task, uint32_t stepMs) {
  sim_log_clear();
  Outcome out;
  EXPECT_EQ(0, f->Start(0));
  TaskPtr t = Task(task);
  // An idle task is not enough to end the run: the flow itself must be ready, or the task parked.
  const bool ended =
      Drive([&] { return f->GetStatus() == PEX_FLOW_READY || Parked(t->GetStatus()); }, stepMs);
  EXPECT_TRUE(ended) << "task " << task << " still in state " << t->GetStatus();
  out.state = t->GetStatus();
  out.result = Result(task);
  return out;
}

// ---------------------------------------------------------------------------------------------

std::string ExecTest::ErrorText(int32_t task, int32_t nid, const char* text) {
  // Tests compare whole messages with this, so the spaces and the full-width comma count.
  return "任务:" + std::to_string(task) + " 节点:" + std::to_string(nid) + " 运行错误，" + text;
}

std::string ExecTest::WarnText(int32_t task, int32_t nid, const char* text) {
  return "任务:" + std::to_string(task) + " 节点:" + std::to_string(nid) + " 运行报警，" + text;
}

void ExecTest::ExpectCalls(const std::vector<Call>& calls, const std::string& label) {
  for (const Call& c : calls) {
    EXPECT_EQ(c.count, sim_log_find(c.object, c.op, c.args))
        << label << ": " << c.object << " " << c.op << "(" << (c.args ? c.args : "*") << ")";
  }
}

}  // namespace exectest

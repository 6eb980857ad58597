/*
 * Gives each flow test a started device hub, an engine in the ready state and script built-ins
 * that act on flows by pid. Flows are built in memory from the top down: MakeFlow, then AddStep,
 * then AddNode, since each level copies ids from the one above. Scripts and tests exchange values
 * through named variables, and the tests follow the flow and task threads through bounded waits.
 * TearDown ends every flow before the engine and the hub go away.
 */
#include "flow_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "devhub.h"
#include "expr.h"
#include "tagdb.h"

namespace flowtest {

// The odd value for a missing variable keeps a misspelt name from passing as a count of 0.
int VarInt(const char* name) {
  IPVar* v = get_ipvars(name);
  return v ? v->get_int() : -12345;
}

void SetVar(const char* name, int value) {
  IPVar* v = get_ipvars(name);
  if (!v) v = create_var_simple(name, "test", "0");
  v->set_int(value);
}

namespace {

// The stand-in built-ins: the first argument is a pid, the result the flow's code.
int32_t IntArg(void** args, IScriptValue* value, char* error, int32_t* out) {
  // args is passed by address so that evaluating one argument moves it on to the next. The value
  // object serves as scratch space here and is overwritten later by the call's result.
  int32_t rc = script_calculate3(args, value, error);
  if (rc == 0) *out = value->get_int();
  return rc;
}

// Arguments are evaluated even when check is set, but the flow is not touched then, so checking a
// script stops or starts nothing. For fjump(1010, 4) pid is 1010 and extra 4; fstop(1010) leaves
// extra at 0.
template <typename Op>
int32_t FlowCall(void* args, IScriptValue* value, char* error, int32_t check, Op op) {
  int32_t pid = 0;
  if (int32_t rc = IntArg(&args, value, error, &pid)) return rc;
  int32_t extra = 0;
  if (args && IntArg(&args, value, error, &extra) != 0) return SCRIPT_E_SCRIPT;
  if (check) return 0;
  CWorkMain* wm = CWorkMain::Instance();
  FlowPtr flow = wm ? wm->GetFlow(pid) : nullptr;
  // A refusal by the flow, or an unknown pid, becomes the value of the call and not a script
  // error. The script therefore goes on and can store the code, as the jump tests do.
  value->set_int(flow ? op(flow, extra) : PEX_E_PROC_ID);
  return 0;
}

int32_t FStop(void* a, IScriptValue* v, char* e, int32_t c) {
  return FlowCall(a, v, e, c, [](const FlowPtr& f, int32_t) { return f->Stop(); });
}
int32_t FReset(void* a, IScriptValue* v, char* e, int32_t c) {
  return FlowCall(a, v, e, c, [](const FlowPtr& f, int32_t) { return f->Reset(); });
}
int32_t FStart(void* a, IScriptValue* v, char* e, int32_t c) {
  return FlowCall(a, v, e, c, [](const FlowPtr& f, int32_t) { return f->Start(0); });
}
int32_t FJump(void* a, IScriptValue* v, char* e, int32_t c) {
  return FlowCall(a, v, e, c, [](const FlowPtr& f, int32_t i) { return f->JumpStepByIndex(i); });
}

// fsync("mine", "other"): sets variable mine to 1 and waits (bounded) until other is 1, so
// that two scripts on two threads meet before they act on each other.
int32_t FSync(void* args, IScriptValue* value, char* error, int32_t check) {
  char mine[64] = {}, other[64] = {};
  if (int32_t rc = script_calculate3(&args, value, error)) return rc;
  // Copied at once, because evaluating the second argument overwrites value.
  snprintf(mine, sizeof(mine), "%s", value->get_string());
  if (int32_t rc = script_calculate3(&args, value, error)) return rc;
  snprintf(other, sizeof(other), "%s", value->get_string());
  if (check) return 0;
  // Set before waiting: if both scripts waited first, each would sit out the full time limit. The
  // result of the wait is ignored, so a script whose partner never comes goes on too.
  SetVar(mine, 1);
  WaitFor([&] { return VarInt(other) == 1; });
  value->set_int(0);
  return 0;
}

// SetUp runs for every test, but the built-ins are registered only by the first one in the
// process.
void RegisterBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    script_reg_fun("fstop", &FStop);
    script_reg_fun("freset", &FReset);
    script_reg_fun("fstart", &FStart);
    script_reg_fun("fjump", &FJump);
    script_reg_fun("fsync", &FSync);
  });
}

const char* kMachineIni =
    "[station 1]\nname = gantry\naxes = 2\nspeed = 100\n"
    "[io]\n101 = DI_START, in\n102 = DI_PAUSE, in\n";
// Point 2 is far off on purpose: 100000 at speed 100 takes 1000 time units, so a "go p2" is still
// moving when a test looks at it.
const char* kPointsIni = "[station 1]\n1 = home, 0, 0\n2 = far, 100000, 0\n";

}  // namespace

}  // namespace flowtest

using namespace flowtest;

void FlowTest::SetUp() {
  AppFolderTest::SetUp();
  ops_.Install();
  sys_SetTickManual(false);
  devhub_init();
  write_file(at("project/demo/machine.ini"), kMachineIni);
  write_file(at("project/demo/points.ini"), kPointsIni);
  // The files must be on disk before this, and the hub loaded and started before the engine is
  // created and its station task added.
  ASSERT_EQ(0, control_load("project/demo"));
  ASSERT_EQ(0, load_points("project/demo"));
  ASSERT_EQ(0, control_startup());
  RegisterBuiltins();
  wm = CWorkMain::GetInstance();
  // Saves of these flows go to a folder of the test's own.
  EngineProbe::SetFlowFolder(wm, at("flow"));
  create_path(at("flow").c_str());
  wm->CreateTask(kStation);
  Force(PEX_SYS_READY);
}

void FlowTest::TearDown() {
  // The resets below can still send messages, which must not reach a handler of the finished test.
  OnMessage({});
  std::vector<FlowPtr> flows;
  wm->GetAllFlow(flows);
  // All flows are reset before any is waited for, since a script of one may be waiting for
  // another. Their threads must have left, and the local references be dropped, before the engine
  // is released.
  for (auto& f : flows) f->Reset();
  for (auto& f : flows) WaitThreadsLeft(f);
  flows.clear();
  CWorkMain::ReleaseInstance();
  devhub_deinit();
  sys_SetTickManual(false);
  ops_.Remove();
  AppFolderTest::TearDown();
}

// The task created here has the flow's own pid as its number, which is why nodes can name 1010 or
// 1011 as their task. Types other than normal are also registered as system flows.
FlowPtr FlowTest::MakeFlow(int32_t pid, int32_t type, const char* start, const char* pause) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  flow->info.pid = pid;
  flow->info.type = type;
  snprintf(flow->info.name, sizeof(flow->info.name), "flow%d", pid);
  snprintf(flow->info.start, sizeof(flow->info.start), "%s", start);
  snprintf(flow->info.pause, sizeof(flow->info.pause), "%s", pause);
  snprintf(flow->fileName, sizeof(flow->fileName), "%d.proc", pid);
  flow->InitSigns();
  EXPECT_EQ(0, wm->AddProc(flow));
  if (type != PEX_PROC_NORMAL) {
    EXPECT_EQ(1, wm->RegistSysProc(flow, type));
  }
  wm->CreateTask(pid);
  return flow;
}

// An empty or disabled step gets no script handle. A script that does not compile does not fail
// the test here: the step is added in the error state.
StepPtr FlowTest::AddStep(const FlowPtr& flow, const char* script, int32_t state) {
  auto step = std::make_shared<TStep>();
  snprintf(step->info.script, sizeof(step->info.script), "%s", script);
  step->info.state = state;
  step->pid = flow->GetId();
  // A plain pointer, because the flow owns its steps; a shared one would keep both alive for good.
  step->flow = flow.get();
  if (script[0] && state != PEX_STATE_DISABLED) {
    char err[SCRIPT_ERR_SIZE] = {};
    step->scriptHandle = script_compile(script, err);
    if (!step->scriptHandle) step->info.state = PEX_STATE_ERROR;
  }
  EXPECT_EQ(0, wm->RegisterStep(step));
  // The index is taken from the size under the same lock as the push, so it matches the step's
  // place in the list.
  CLockGuard g(flow->lock);
  step->index = static_cast<int32_t>(flow->steps.size());
  flow->steps.push_back(step);
  return step;
}

// The step must come from AddStep, as its index, sid, pid and flow are copied into the node and
// its flow's lock is used.
NodePtr FlowTest::AddNode(const StepPtr& step, int32_t task, const char* cmd) {
  auto node = std::make_shared<CNode>(wm->Engine());
  node->info.task = task;
  node->stepIndex = step->index;
  node->sid = step->info.sid;
  node->pid = step->pid;
  node->flow = step->flow;
  node->SetCmd(cmd);  // a line that does not parse leaves state 2, as loading does
  EXPECT_EQ(0, wm->RegisterNode(node));
  CLockGuard g(step->flow->lock);
  node->pos = static_cast<int32_t>(step->nodes.size());
  step->nodes.push_back(node);
  return node;
}

// A status that passes between two polls is missed, so wait only for one that lasts.
bool FlowTest::WaitStatus(const FlowPtr& flow, int32_t s) {
  return WaitFor([&] { return flow->GetStatus() == s; });
}

// Returns false at once when no such task exists.
bool FlowTest::WaitTask(int32_t task, int32_t s) {
  TaskPtr t = wm->GetTask(task);
  return t && WaitFor([&] { return t->GetStatus() == s; });
}

// Counts threads instead of reading the status, because a thread of a stopped run can linger after
// the flow already reports stopped.
bool FlowTest::WaitThreadsLeft(const FlowPtr& flow) {
  return WaitFor([&] { return flow->threadCount.Count() == 0; });
}

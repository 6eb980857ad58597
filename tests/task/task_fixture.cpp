#include "task_fixture.h"

#include <cstring>

namespace {

const char* kMachineIni =
    "[station 1]\naxes = 2\n"
    "[io]\n"
    "5 = DO1, out\n"
    "6 = DI1, in\n";

}  // namespace

void TaskTest::SetUp() {
  AppFolderTest::SetUp();
  ops_.Install(true);
  write_file(at("machine/machine.ini"), kMachineIni);
  ASSERT_EQ(0, devhub_init());
  ASSERT_EQ(0, control_load(at("machine").c_str()));
  ASSERT_EQ(0, control_startup());
  // The variable library lives as long as the process and cannot drop a variable: a case run
  // after another in the same process finds "c" as that one left it, so it starts at 0 here.
  IPVar* c = create_var_simple("c", "test", "0");
  ASSERT_NE(nullptr, c);
  c->set_int(0);
  engine = std::make_shared<FakeEngine>();
  flow = engine->AddFlow(kPid);
  ASSERT_NE(nullptr, flow);
  flowTold = sys_CreateEvent(false, false);
  flow->AddThreadWake(flowTold);
  flowTask = engine->CreateTask(kPid);
  stationTask = engine->CreateTask(kStation);
  ASSERT_TRUE(stationTask->HasStation());
  ASSERT_FALSE(flowTask->HasStation());
}

void TaskTest::TearDown() {
  Answer(0);  // a message box still held must not keep a thread
  if (flowTask) flowTask->Stop(0);
  if (stationTask) stationTask->Stop(0);
  flowTask.reset();
  stationTask.reset();
  if (flow) flow->RemoveThreadWake(flowTold);
  sys_CloseEvent(flowTold);
  flow.reset();
  engine->Clear();
  engine.reset();
  devhub_deinit();
  ops_.Remove();
  sys_SetTickManual(false);
  AppFolderTest::TearDown();
}

NodePtr TaskTest::Node(const char* line, int32_t task) {
  auto node = std::make_shared<CNode>(*engine);
  node->info.nid = nextNid_++;
  node->info.task = task;
  node->pid = kPid;
  node->sid = kSid;
  node->flow = flow.get();
  node->SetCmd(line);
  return node;
}

int32_t TaskTest::Run(const TaskPtr& task, const std::vector<NodePtr>& nodes) {
  auto run = std::make_shared<TaskRun>();
  run->task = task;
  run->nodes = nodes;
  return task->Start(flow, run);
}

int TaskTest::Var(const char* name) {
  IPVar* v = get_ipvars(name);
  return v ? v->get_int() : -12345;
}

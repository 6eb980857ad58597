/*
 * Builds and tears down the small machine the editing tests run on, and gives them shortcuts for
 * making flows, steps and nodes. SetUp writes the configuration files and fixes the clock before
 * it initialises the manager, and TearDown resets every flow before releasing it. The helpers go
 * through the manager's own editing calls, so a test's data takes the same path as real edits.
 * ExpectConsistent then compares a flow's lists with the manager's lookups.
 */
#include "edit_fixture.h"

#include <cstring>
#include <sstream>

#include "devhub.h"
#include "flow/flow_guard.h"
#include "oskit.h"

namespace {

const char* const kMachineIni =
    "[station 1]\naxes = 3\n"
    "[station 3]\naxes = 3\n"
    "[station 5]\naxes = 3\n";

// Sort key of a node group: flow tasks count as 0 and so come before the stations, which keep
// their number.
int32_t Key(int32_t task) { return task >= kFlowTaskMin ? 0 : task; }

}  // namespace

void EditTest::SetUp() {
  AppFolderTest::SetUp();
  write_file(at("pex_sys.ini"), kNoRelayConfig);
  write_file(at("project/default/machine.ini"), kMachineIni);
  // The third field is the weekday: 6 is Saturday, and the day of the month is the 2 after it.
  // Must agree with kStamp.
  SysTime fixed = {2024, 3, 6, 2, 9, 8, 7, 500};
  sys_SetLocalTimeFixed(&fixed);
  devhub_init();
  wm = CWorkMain::GetInstance();
  ASSERT_EQ(0, wm->Init());
  for (int32_t station : {1, 3, 5}) ASSERT_NE(nullptr, wm->GetTask(station));
  Force(PEX_SYS_READY);
}

void EditTest::TearDown() {
  std::vector<FlowPtr> flows;
  wm->GetAllProc(flows);
  for (auto& f : flows) f->Reset();
  // Drops these handles so that the vector holds no flow when the manager is released.
  flows.clear();
  Force(PEX_SYS_NOT_INIT);
  CWorkMain::ReleaseInstance();
  sys_SetLocalTimeFixed(nullptr);
  AppFolderTest::TearDown();
}

int32_t EditTest::NewFlow(const char* name, int32_t type, int32_t hint) {
  TProcInfo rec;
  memset(&rec, 0, sizeof(rec));
  comm_strcpy(rec.name, name, 0);
  rec.type = type;
  // pid goes in as the hint and comes back as the id given.
  rec.pid = hint;
  EXPECT_EQ(0, wm->CreateProc(&rec));
  return rec.pid;
}

int32_t EditTest::NewStep(int32_t pid, int32_t index, const char* desc, const char* script) {
  TStepInfo rec;
  memset(&rec, 0, sizeof(rec));
  comm_strcpy(rec.desc, desc, 0);
  comm_strcpy(rec.script, script, 0);
  EXPECT_EQ(0, wm->InsertStep(pid, index, &rec));
  return rec.sid;
}

int32_t EditTest::NewNode(int32_t sid, int32_t pos, int32_t task, const char* cmd) {
  int32_t nid = wm->InsertNode(sid, pos, task, cmd);
  EXPECT_GT(nid, 0) << cmd;
  return nid;
}

void EditTest::RunUntilSleeping(int32_t pid) {
  ASSERT_EQ(0, wm->BeginProc(pid, 0));
  TaskPtr task = wm->GetTask(pid);
  ASSERT_NE(nullptr, task);
  // The first node must sleep long enough for the polling to catch it in TASK_DELAY.
  ASSERT_TRUE(WaitFor([&] { return task->GetStatus() == TASK_DELAY; }));
  ASSERT_EQ(PEX_FLOW_RUNNING, Flow(pid)->GetStatus());
}

void EditTest::Pause(int32_t pid) {
  FlowPtr f = Flow(pid);
  ASSERT_EQ(0, f->Pause());
  // Pause() only makes the request; this call turns it into the paused state, without waiting for
  // a main thread.
  f->CheckPauseSign();
  ASSERT_EQ(PEX_FLOW_PAUSED, f->GetStatus());
}

std::vector<std::string> EditTest::LogLines(const char* name) {
  std::istringstream in(read_file(at(std::string("log/") + name)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t EditTest::LogLineCount() {
  return LogLines("proc_log.csv").size() + LogLines("step_log.csv").size() +
         LogLines("node_log.csv").size();
}

void EditTest::ExpectConsistent(CFlow& flow) {
  CFlowGuard g(flow);
  for (size_t i = 0; i < flow.steps.size(); ++i) {
    const StepPtr& step = flow.steps[i];
    SCOPED_TRACE("step " + std::to_string(step->info.sid));
    EXPECT_EQ((int32_t)i, step->index);
    EXPECT_EQ(step, wm->GetStep(step->info.sid));
    std::vector<int32_t> groups;  // task of each group, in list order
    for (size_t j = 0; j < step->nodes.size(); ++j) {
      const NodePtr& node = step->nodes[j];
      EXPECT_EQ((int32_t)j, node->pos);
      EXPECT_EQ((int32_t)i, node->stepIndex);
      EXPECT_EQ(step->info.sid, node->sid);
      EXPECT_EQ(node, wm->GetNode(node->info.nid));
      // A new entry starts whenever the task changes: tasks 1, 1, 3, 1 give groups 1, 3, 1, and
      // the repeated 1 fails the pair check below.
      if (groups.empty() || groups.back() != node->info.task) groups.push_back(node->info.task);
    }
    for (size_t k = 0; k < groups.size(); ++k) {
      for (size_t m = k + 1; m < groups.size(); ++m) EXPECT_NE(groups[k], groups[m]);
      // Keys may not fall: a flow task, 1, 3 gives 0, 1, 3 and passes. A group of task 0 is exempt
      // and may stand anywhere.
      if (k > 0 && groups[k] != 0) {
        EXPECT_LE(Key(groups[k - 1]), Key(groups[k]));
      }
    }
  }
}

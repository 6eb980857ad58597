/*
 * Prepares a project folder with one station and the CWorkMain singleton, and builds, loads and
 * compares flows for the flow file tests. SetUp must run before the helpers, because flows and
 * nodes take their engine from wm. In-memory flows grow from the top down: NewFlow, then AddStep
 * on the flow, then AddNode on the step, each copying ids and positions from its parent.
 * ExpectSameFlow then compares such a flow with another, for example one read by LoadFile.
 */
#include "flow_file_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "devhub.h"

namespace fftest {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "aba" with "a" to "aa" gives "aabaa". The pattern must not be empty, as it would
// match everywhere and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace fftest

using namespace fftest;

// The order matters: the machine file has to exist before control_load reads the project, and the
// project name is set before the flow path is updated from it.
void FlowFileTest::SetUp() {
  AppFolderTest::SetUp();
  trace_capture(true);
  devhub_init();
  write_file(at("project/demo/machine.ini"), "[station 1]\nname = gantry\naxes = 2\n");
  ASSERT_EQ(0, control_load("project/demo"));
  wm = CWorkMain::GetInstance();
  ASSERT_EQ(0, wm->SetProjectName("demo"));
  SetText(true);
  wm->UpdateFlowPath();
  ASSERT_STREQ(kFlowDir, wm->GetFlowPath());
  wm->CreateTask(kStation);
}

// Write failures are switched off first, so that one still pending from a test cannot strike
// during the clean-up. The rest is undone in the reverse order of SetUp.
void FlowFileTest::TearDown() {
  sys_FailNthWrite(0);
  CWorkMain::ReleaseInstance();
  devhub_deinit();
  trace_capture(false);
  AppFolderTest::TearDown();
}

void FlowFileTest::SetText(bool text) { wm->Options().Store(&TPexCfg::bSaveTxt, text ? 1 : 0); }

void FlowFileTest::WriteFlowFile(const std::string& name, const std::string& content) const {
  write_file(FlowFile(name), content);
}

// A missing folder sets the error code and gives an empty list instead of throwing. The names are
// sorted because directory iteration has no fixed order.
std::vector<std::string> FlowFileTest::FolderEntries() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(at(kFlowDir), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int32_t FlowFileTest::LoadFile(const char* name, FlowPtr* out) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  int32_t rc = store::Load(*flow, name);
  // The flow is handed out even when loading failed, so a test can look at what a failed load left
  // in it.
  if (out) *out = flow;
  return rc;
}

// Builds a flow in memory without adding it to wm. The file name follows from the id, so 42 gives
// "42.proc". Text too long for its field is cut by snprintf and still ends in NUL.
FlowPtr FlowFileTest::NewFlow(int32_t pid, const char* name, int32_t type, const char* start,
                              const char* pause) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  flow->info.pid = pid;
  flow->info.type = type;
  snprintf(flow->info.name, sizeof(flow->info.name), "%s", name);
  snprintf(flow->info.start, sizeof(flow->info.start), "%s", start);
  snprintf(flow->info.pause, sizeof(flow->info.pause), "%s", pause);
  snprintf(flow->fileName, sizeof(flow->fileName), "%d.proc", pid);
  return flow;
}

StepPtr FlowFileTest::AddStep(const FlowPtr& flow, int32_t sid, int32_t state, const char* desc,
                              const char* script) {
  auto step = std::make_shared<TStep>();
  step->info.sid = sid;
  step->info.state = state;
  snprintf(step->info.desc, sizeof(step->info.desc), "%s", desc);
  snprintf(step->info.script, sizeof(step->info.script), "%s", script);
  step->pid = flow->GetId();
  // A plain pointer back to the owner: the flow holds its steps by shared pointer, so the flow has
  // to outlive any use of this one.
  step->flow = flow.get();
  // Taken before the push, so the first step gets index 0.
  step->index = static_cast<int32_t>(flow->steps.size());
  flow->steps.push_back(step);
  return step;
}

// The place of the node is copied from the step, so the step must already have been through
// AddStep.
NodePtr FlowFileTest::AddNode(const StepPtr& step, int32_t nid, int32_t task, int32_t type,
                              int32_t state, const char* desc, const char* cmd) {
  auto node = std::make_shared<CNode>(wm->Engine());
  node->info.nid = nid;
  node->info.task = task;
  node->info.type = type;
  node->info.state = state;
  snprintf(node->info.desc, sizeof(node->info.desc), "%s", desc);
  snprintf(node->info.cmd, sizeof(node->info.cmd), "%s", cmd);
  node->stepIndex = step->index;
  node->pos = static_cast<int32_t>(step->nodes.size());
  node->sid = step->info.sid;
  node->pid = step->pid;
  node->flow = step->flow;
  step->nodes.push_back(node);
  return node;
}

// Two steps and three nodes that mix long and empty texts, enabled, disabled and break states, and
// a script that does not parse, which has to survive as mere text. Node ids run on across the
// steps.
FlowPtr FlowFileTest::SampleFlow(int32_t pid) {
  const std::string name31(31, 'n'), desc31(31, 'd'), cmd199(199, 'c');
  FlowPtr flow = NewFlow(pid, name31.c_str(), PEX_PROC_NORMAL, "DI_START", "pause_var");
  StepPtr s1 = AddStep(flow, 20001, PEX_STATE_NORMAL, desc31.c_str(), "a = 1\nb = a + 1");
  // The flow's own task (key 0) stands before the station's group, as loading orders them.
  AddNode(s1, 1000001, pid, NODE_SCRIPT, PEX_STATE_DISABLED, "same", "x = y == 2");
  AddNode(s1, 1000002, kStation, NODE_SLEEP, PEX_STATE_BREAK, "wait", "10");
  StepPtr s2 = AddStep(flow, 20002, PEX_STATE_DISABLED, "", "not a script (");
  AddNode(s2, 1000003, pid, NODE_PRINT, PEX_STATE_DISABLED, desc31.c_str(), cmd199.c_str());
  return flow;
}

void FlowFileTest::ExpectSameFlow(const CFlow& want, const CFlow& got) {
  EXPECT_STREQ(want.info.name, got.info.name);
  EXPECT_STREQ(want.info.start, got.info.start);
  EXPECT_STREQ(want.info.pause, got.info.pause);
  EXPECT_EQ(want.info.pid, got.info.pid);
  EXPECT_EQ(want.info.type, got.info.type);
  // The counts are asserted because the loops index both sides. A mismatch leaves only this
  // helper, and the calling test runs on.
  ASSERT_EQ(want.steps.size(), got.steps.size());
  for (size_t s = 0; s < want.steps.size(); ++s) {
    const TStep& a = *want.steps[s];
    const TStep& b = *got.steps[s];
    SCOPED_TRACE("step " + std::to_string(s));
    EXPECT_STREQ(a.info.desc, b.info.desc);
    EXPECT_STREQ(a.info.script, b.info.script);
    EXPECT_EQ(a.info.sid, b.info.sid);
    EXPECT_EQ(a.info.state, b.info.state);
    // The index, like the node positions below, is checked against the place in the list and not
    // against the wanted flow, so a wrong index there cannot hide one here.
    EXPECT_EQ(static_cast<int32_t>(s), b.index);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t n = 0; n < a.nodes.size(); ++n) {
      const TNodeInfo& x = a.nodes[n]->info;
      const TNodeInfo& y = b.nodes[n]->info;
      SCOPED_TRACE("node " + std::to_string(n));
      EXPECT_STREQ(x.desc, y.desc);
      EXPECT_STREQ(x.cmd, y.cmd);
      EXPECT_EQ(x.nid, y.nid);
      EXPECT_EQ(x.task, y.task);
      EXPECT_EQ(x.type, y.type);
      EXPECT_EQ(x.state, y.state);
      EXPECT_EQ(static_cast<int32_t>(s), b.nodes[n]->stepIndex);
      EXPECT_EQ(static_cast<int32_t>(n), b.nodes[n]->pos);
      EXPECT_EQ(b.info.sid, b.nodes[n]->sid);
    }
  }
}

// The flow folder: its two forms, and loading every .proc file in it in name order, with
// duplicates dropped and special slots settled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flow_file_fixture.h"

using namespace fftest;

namespace {

// A text file of one flow with one step of one node.
std::string ProcText(int32_t pid, int32_t type, int32_t sid, int32_t nid) {
  return "version = 2021\n[proc]\npid = " + std::to_string(pid) +
         "\ntype = " + std::to_string(type) + "\nname = f" + std::to_string(pid) +
         "\nstart = \npause = \n"
         "step_count = 1\n[step]\nsid = " +
         std::to_string(sid) +
         "\nstate = 0\ndesc = \n"
         "script:\nscript_end\nnode_count = 1\n[node]\nnid = " +
         std::to_string(nid) + "\ntask = " + std::to_string(pid) +
         "\ntype = 1\nstate = 0\ndesc = \ncmd = 10\n";
}

std::vector<int32_t> Pids(CWorkMain* wm) {
  std::vector<FlowPtr> flows;
  wm->GetAllFlow(flows);
  std::vector<int32_t> pids;
  for (auto& f : flows) pids.push_back(f->GetId());
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

class FlowFolderTest : public FlowFileTest {};

TEST_F(FlowFolderTest, EveryProcFileBecomesAFlow) {
  wm->AddProc(NewFlow(1500));  // the old set goes, whatever the folder holds
  WriteFlowFile("a.proc", ProcText(1010, 0, 20001, 1000001));
  WriteFlowFile("B.PROC", ProcText(1011, 6, 20002, 1000002));  // names match in either case
  WriteFlowFile(std::string(31 - 5, 'x') + ".proc", ProcText(1012, 0, 20003, 1000003));
  WriteFlowFile(std::string(32 - 5, 'y') + ".proc", ProcText(1013, 0, 20004, 1000004));
  WriteFlowFile("notes.txt", ProcText(1014, 0, 20005, 1000005));
  WriteFlowFile("1015.proc.tmp", ProcText(1015, 0, 20006, 1000006));  // a save cut short
  WriteFlowFile("bad.proc", "not a flow\n");
  ASSERT_EQ(0, create_path((std::string(kFlowDir) + "/dir.proc").c_str()));
  const auto before = FolderEntries();
  trace_take();
  EXPECT_EQ(0, wm->ReadWorkCfg());
  EXPECT_EQ((std::vector<int32_t>{1010, 1011, 1012}), Pids(wm));
  EXPECT_TRUE(trace_captured(2, "read proc 'bad.proc' error."));
  EXPECT_TRUE(trace_captured(2, "read proc 'dir.proc' error."));  // handed over like a file
  EXPECT_FALSE(trace_captured(-1, "yyyy"));  // a name too long is passed over in silence
  EXPECT_EQ(before, FolderEntries());        // loading changes no file
  EXPECT_STREQ("B.PROC", wm->GetFlow(1011)->GetFileName());
  EXPECT_EQ(wm->GetFlow(1010)->steps[0], wm->GetStep(20001));
  EXPECT_NE(nullptr, wm->GetNode(1000003));
}

// A .proc entry that is no regular file (a FIFO, a link to a device) or whose line has no end
// is a bad file like any damaged one: the load neither waits on it nor reads it to its end,
// and goes on past it.
TEST_F(FlowFolderTest, SpecialFilesAreSkippedWithoutWaiting) {
  WriteFlowFile("a.proc", ProcText(1010, 0, 20001, 1000001));
  ASSERT_EQ(0, mkfifo(FlowFile("fifo.proc").c_str(), 0644));
  ASSERT_EQ(0, symlink("/dev/zero", FlowFile("zero.proc").c_str()));
  ASSERT_EQ(0, symlink("/dev/urandom", FlowFile("random.proc").c_str()));
  WriteFlowFile("long.proc", "version = 2021\n" + std::string(8 << 20, 'v'));
  WriteFlowFile("z.proc", ProcText(1011, 0, 20002, 1000002));
  Watchdog("loading the flow folder", [&] { EXPECT_EQ(0, wm->ReadWorkCfg()); });
  EXPECT_EQ((std::vector<int32_t>{1010, 1011}), Pids(wm));
  for (const char* name : {"fifo.proc", "zero.proc", "random.proc", "long.proc"}) {
    EXPECT_TRUE(trace_captured(2, ("read proc '" + std::string(name) + "' error.").c_str()))
        << name;
  }
}

TEST_F(FlowFolderTest, DuplicatesAndSpecialSlots) {
  WriteFlowFile("a.proc", ProcText(1010, PEX_PROC_MAIN, 20001, 1000001));
  WriteFlowFile("b.proc", ProcText(1010, 0, 20002, 1000009));              // pid of a.proc
  WriteFlowFile("c.proc", ProcText(1011, PEX_PROC_MAIN, 20001, 1000001));  // its slot is taken
  EXPECT_EQ(0, wm->ReadWorkCfg());
  EXPECT_EQ((std::vector<int32_t>{1010, 1011}), Pids(wm));
  EXPECT_STREQ("a.proc", wm->GetFlow(1010)->GetFileName());  // the first in name order wins
  EXPECT_TRUE(trace_captured(2, "read proc b.proc check procID error."));
  // b's step and node went with it; c's clashing ids were renumbered.
  EXPECT_EQ(nullptr, wm->GetStep(20002));
  EXPECT_EQ(nullptr, wm->GetNode(1000009));
  FlowPtr a = wm->GetFlow(1010);
  FlowPtr c = wm->GetFlow(1011);
  EXPECT_EQ(20001, a->steps[0]->info.sid);
  int32_t sid = c->steps[0]->info.sid;
  EXPECT_NE(20001, sid);
  EXPECT_EQ(c->steps[0], wm->GetStep(sid));
  EXPECT_EQ(sid, c->steps[0]->nodes[0]->sid);
  EXPECT_NE(1000001, c->steps[0]->nodes[0]->GetId());
  EXPECT_EQ(c->steps[0]->nodes[0], wm->GetNode(c->steps[0]->nodes[0]->GetId()));
  // c stays, as a normal flow, and its file says so after the next save.
  EXPECT_EQ(a, wm->GetSysProcSlot(PEX_PROC_MAIN));
  EXPECT_EQ(PEX_PROC_NORMAL, c->GetType());
  EXPECT_TRUE(c->IsModified());
  EXPECT_TRUE(trace_captured(2, "read proc:1011 check sysproc error. change to normal."));
  wm->SaveAllProc(false);
  EXPECT_NE(std::string::npos, ReadFlowFile("c.proc").find("type = 0\n"));
  EXPECT_EQ(ProcText(1010, 0, 20002, 1000009), ReadFlowFile("b.proc"));  // never written
}

// A "<pid>.proc" that did not become a flow is still the user's file: a new flow never takes its
// pid, so the new flow's save cannot replace it.
TEST_F(FlowFolderTest, CreatedFlowLeavesFilesThatDidNotLoad) {
  std::string raw(12, '\0');  // version 2021 as a raw record: the other form
  const int32_t version = 2021;
  memcpy(raw.data(), &version, sizeof(version));
  const std::pair<std::string, std::string> files[] = {
      {"1010.proc", "not a flow\n"},                     // damaged
      {"1011.proc", raw},                                // written in the other form
      {"1012.proc", ProcText(1020, 0, 20001, 1000001)},  // loads, as pid 1020
      {"1013.proc", ProcText(1020, 0, 20002, 1000002)},  // the same pid: dropped
  };
  for (const auto& [name, content] : files) WriteFlowFile(name, content);
  ASSERT_EQ(0, wm->ReadWorkCfg());
  ASSERT_EQ(std::vector<int32_t>{1020}, Pids(wm));

  struct Case {
    const char* what;
    int32_t hint;
    int32_t expected;
  };
  const Case cases[] = {
      {"lowest free", 0, 1014},
      {"asked for a damaged file's pid", 1010, 1015},
      {"asked for a dropped file's pid", 1013, 1016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProcInfo r{};
    r.pid = c.hint;
    ASSERT_EQ(0, wm->CreateProc(&r));
    EXPECT_EQ(c.expected, r.pid);
  }
  wm->SaveAllProc(true);  // 1012.proc is its live flow's and is written again
  for (const auto& [name, content] : files) {
    if (name != "1012.proc") {
      EXPECT_EQ(content, ReadFlowFile(name)) << name;
    }
  }
}

TEST_F(FlowFolderTest, EmptyOrMissingFolder) {
  for (bool make : {false, true}) {
    SCOPED_TRACE(make ? "empty" : "missing");
    if (make) {
      ASSERT_EQ(0, create_path(kFlowDir));
    }
    wm->AddProc(NewFlow(1500));
    trace_take();
    EXPECT_EQ(0, wm->ReadWorkCfg());
    EXPECT_TRUE(Pids(wm).empty());
    EXPECT_TRUE(trace_captured(2, "return:0"));
  }
}

// Per project, or per product for any value but 0; a folder that cannot be named leaves no
// flow folder at all, so flows are neither read from nor written into another one.
TEST_F(FlowFolderTest, FlowFolderForms) {
  struct Case {
    int32_t bsetFlowPath;
    std::string root;
    std::string folder;
  };
  const std::string longRoot(250, 'r');
  const Case cases[] = {
      {0, "prod", "project/demo/flow"},
      {1, "prod", "prod/tray/flow"},
      {2, "prod", "prod/tray/flow"},
      {0, longRoot, "project/demo/flow"},
      {1, longRoot, ""},
  };
  ASSERT_EQ(0, wm->SetProductName("tray"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bsetFlowPath) + " " + c.root.substr(0, 8));
    wm->Options().Store(&TPexCfg::bsetFlowPath, c.bsetFlowPath);
    wm->SetProductRoot(c.root.c_str());
    wm->UpdateFlowPath();
    EXPECT_EQ(c.folder, wm->GetFlowPath());
  }
  // Left without a folder: nothing loads, nothing is saved.
  FlowPtr flow = NewFlow(1010);
  EXPECT_EQ(-981, store::Save(*flow, true));
  wm->AddProc(NewFlow(1500));
  EXPECT_EQ(0, wm->ReadWorkCfg());
  EXPECT_TRUE(Pids(wm).empty());
  EXPECT_STREQ("tray", wm->GetProductName());
  EXPECT_STREQ("demo", wm->GetProjectName());
  EXPECT_EQ(longRoot, wm->GetProductRoot());
}

// The temporary files of saves cut short are never taken for flows, and a save leaves none.
TEST_F(FlowFolderTest, TemporaryFilesAreNeverTakenForFlows) {
  WriteFlowFile("1010.proc.pex-a1b2c3.tmp", ProcText(1010, 0, 20001, 1000001));
  WriteFlowFile("1011.proc.tmp", ProcText(1011, 0, 20002, 1000002));
  EXPECT_EQ(0, wm->ReadWorkCfg());
  EXPECT_TRUE(Pids(wm).empty());
  const auto before = FolderEntries();
  FlowPtr flow = NewFlow(1012);
  ASSERT_EQ(0, store::Save(*flow, true));
  auto after = before;
  after.push_back("1012.proc");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, FolderEntries());
}

// The flow registry: free-id search with hints and wrap-around, special-proc slots, duplicate
// ids renumbered at registration, exhausted ranges refused, and the name check.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devhub.h"
#include "node/node.h"
#include "task/task.h"
#include "work_main_fixture.h"

namespace {

TProcInfo Record(int32_t pid, int32_t type, const char* name = "f") {
  TProcInfo r;
  memset(&r, 0, sizeof(r));
  r.pid = pid;
  r.type = type;
  strcpy(r.name, name);
  return r;
}

}  // namespace

TEST_F(WorkMainTest, CreateProcPidHints) {
  struct Case {
    const char* what;
    std::vector<int32_t> taken;  // pids created first
    int32_t hint;
    int32_t expected;
  };
  std::vector<int32_t> upper;  // 1500..1999
  for (int32_t p = 1500; p <= 1999; ++p) upper.push_back(p);
  const Case cases[] = {
      {"0 gives the lowest", {}, 0, 1010},
      {"file-only range starts at 1010", {1010}, 1005, 1011},
      {"a free hint is kept", {}, 1500, 1500},
      {"a taken hint moves up", {1500}, 1500, 1501},
      {"wraps to the lowest free", upper, 1500, 1010},
      {"above the range starts low", {}, 2000, 1010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wm->DeleteAllProc();
    for (int32_t p : c.taken) {
      TProcInfo r = Record(p, 0);
      ASSERT_EQ(0, wm->CreateProc(&r));
      ASSERT_EQ(p, r.pid);
    }
    TProcInfo r = Record(c.hint, 0);
    EXPECT_EQ(0, wm->CreateProc(&r));
    EXPECT_EQ(c.expected, r.pid);
    EXPECT_NE(nullptr, wm->GetFlow(c.expected));
  }
}

TEST_F(WorkMainTest, CreateProcRefusals) {
  TProcInfo main1 = Record(0, PEX_PROC_MAIN);
  ASSERT_EQ(0, wm->CreateProc(&main1));
  EXPECT_EQ(wm->GetFlow(main1.pid), wm->GetSysProcSlot(PEX_PROC_MAIN));

  // A second main flow: -798, the pid written back all the same, no flow added.
  TProcInfo main2 = Record(0, PEX_PROC_MAIN);
  EXPECT_EQ(-798, wm->CreateProc(&main2));
  EXPECT_EQ(main1.pid + 1, main2.pid);
  EXPECT_EQ(nullptr, wm->GetFlow(main2.pid));

  struct Bad {
    const char* what;
    TProcInfo record;
  };
  Bad bad[] = {{"type 7", Record(1500, 7)},
               {"type -1", Record(1500, -1)},
               {"line break in the name", Record(1500, 0, "a\nb")}};
  for (Bad& b : bad) {
    SCOPED_TRACE(b.what);
    TProcInfo before = b.record;
    EXPECT_EQ(-1000, wm->CreateProc(&b.record));
    EXPECT_EQ(0, memcmp(&before, &b.record, sizeof(before)));  // untouched
  }
  EXPECT_EQ(-1000, wm->CreateProc(nullptr));

  for (int i = 0; i < 3; ++i) {  // system and normal flows never fail on slots
    TProcInfo s = Record(0, PEX_PROC_SYSTEM), n = Record(0, PEX_PROC_NORMAL);
    EXPECT_EQ(0, wm->CreateProc(&s));
    EXPECT_EQ(0, wm->CreateProc(&n));
  }
}

TEST_F(WorkMainTest, CreateProcFullRangeIsRefused) {
  for (int32_t p = PEX_PID_MIN; p <= PEX_PID_MAX; ++p) {
    TProcInfo r = Record(p, 0);
    ASSERT_EQ(0, wm->CreateProc(&r));
  }
  TProcInfo r = Record(0, 0);
  EXPECT_EQ(-1000, wm->CreateProc(&r));  // never a flow under id 0
  EXPECT_EQ(nullptr, wm->GetFlow(0));
}

// A loaded flow keeps the name of its file, which may be another pid's: a new flow never gets
// a pid whose file name is taken, so no two flows save to one file and both load back.
TEST_F(WorkMainTest, CreateProcSkipsAPidWhoseFileNameIsTaken) {
  ASSERT_EQ(0, wm->SetProjectName("p"));
  wm->UpdateFlowPath();
  wm->Options().Store(&TPexCfg::bSaveTxt, 1);  // flow files in the text form
  const std::string folder = wm->GetFlowPath();
  ASSERT_FALSE(folder.empty());
  write_file(at(folder + "/1011.proc"),
             "version = 2021\n[proc]\npid = 1010\ntype = 0\nname = loaded\nstart = \n"
             "pause = \nstep_count = 0\n");
  struct Case {
    const char* what;
    int32_t hint;
    int32_t expected;
  };
  const Case cases[] = {
      {"lowest free", 0, 1012},
      {"asked for by pid", 1011, 1012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, wm->ReadWorkCfg());
    ASSERT_NE(nullptr, wm->GetFlow(1010));
    ASSERT_STREQ("1011.proc", wm->GetFlow(1010)->GetFileName());
    TProcInfo r = Record(c.hint, 0, "created");
    ASSERT_EQ(0, wm->CreateProc(&r));
    EXPECT_EQ(c.expected, r.pid);
    wm->SaveAllProc(true);
    ASSERT_EQ(0, wm->ReadWorkCfg());
    ASSERT_NE(nullptr, wm->GetFlow(1010));
    EXPECT_STREQ("loaded", wm->GetFlow(1010)->GetName());
    ASSERT_NE(nullptr, wm->GetFlow(c.expected));
    EXPECT_STREQ("created", wm->GetFlow(c.expected)->GetName());
    std::remove(at(folder + "/" + std::to_string(c.expected) + ".proc").c_str());
  }
}

TEST_F(WorkMainTest, SpecialSlots) {
  FlowPtr reset = AddFlow(1100, PEX_PROC_RESET);
  EXPECT_EQ(0, wm->RegistSysProc(reset, PEX_PROC_RESET));  // already in its own slot
  EXPECT_EQ(0, wm->RegistSysProc(reset, PEX_PROC_NORMAL));
  EXPECT_EQ(0, wm->RegistSysProc(reset, 7));
  EXPECT_EQ(1, wm->RegistSysProc(reset, PEX_PROC_SYSTEM));
  EXPECT_EQ(1, wm->UnregistSysProc(reset.get()));
  EXPECT_EQ(nullptr, wm->GetSysProcSlot(PEX_PROC_RESET));
  EXPECT_EQ(1, wm->UnregistSysProc(reset.get()));  // nothing held: still 1
  AddFlow(1101, PEX_PROC_STOP);
  wm->DeleteAllProc();
  for (int32_t t = PEX_PROC_MAIN; t <= PEX_PROC_CONTINUE; ++t) {
    EXPECT_EQ(nullptr, wm->GetSysProcSlot(t));
  }
  EXPECT_EQ(nullptr, wm->GetFlow(1101));
}

TEST_F(WorkMainTest, DuplicateStepAndNodeIdsAreRenumbered) {
  auto a = std::make_shared<TStep>();
  a->pid = 1012;
  a->info.sid = 20001;
  auto b = std::make_shared<TStep>();
  b->pid = 1012;
  b->info.sid = 20001;
  EXPECT_EQ(0, wm->RegisterStep(a));
  EXPECT_EQ(0, wm->RegisterStep(b));
  EXPECT_EQ(12 * 100 + 20051, b->info.sid);  // the per-flow hint of a renumbered step
  EXPECT_EQ(a, wm->GetStep(20001));
  EXPECT_EQ(b, wm->GetStep(b->info.sid));

  auto top = std::make_shared<CNode>(wm->Engine());
  top->info.nid = PEX_NID_MAX;
  auto dup = std::make_shared<CNode>(wm->Engine());
  dup->info.nid = PEX_NID_MAX;
  auto mid = std::make_shared<CNode>(wm->Engine());
  mid->info.nid = 1000500;
  auto mid2 = std::make_shared<CNode>(wm->Engine());
  mid2->info.nid = 1000500;
  EXPECT_EQ(0, wm->RegisterNode(top));
  EXPECT_EQ(0, wm->RegisterNode(dup));
  EXPECT_EQ(PEX_NID_MIN, dup->info.nid);  // none free above: wraps to the lowest
  EXPECT_EQ(0, wm->RegisterNode(mid));
  EXPECT_EQ(0, wm->RegisterNode(mid2));
  EXPECT_EQ(1000501, mid2->info.nid);  // next free above its own id

  // A late unregister of an old object never removes the newer holder of the id.
  wm->UnregisterStep(20001, b.get());
  EXPECT_EQ(a, wm->GetStep(20001));
  wm->UnregisterStep(20001, a.get());
  EXPECT_EQ(nullptr, wm->GetStep(20001));
  wm->UnregisterNode(12345);  // not registered: nothing
}

// Renumbering at registration gives the ids of the plain free-number search over what is
// registered, whatever came before: clashes in runs, wrap-around at the top of the range, ids
// given back in the middle of a run, and the maps emptied as a whole.
TEST_F(WorkMainTest, RenumberingMatchesTheFreeSearchThroughRemovals) {
  std::set<int32_t> taken;
  auto search = [&](int32_t hint, int32_t low, int32_t high) {
    int32_t start = hint >= low && hint <= high ? hint : low;
    for (int32_t id = start; id <= high; ++id) {
      if (!taken.count(id)) return id;
    }
    for (int32_t id = low; id < start; ++id) {
      if (!taken.count(id)) return id;
    }
    return 0;
  };
  std::mt19937 random(7);
  std::vector<NodePtr> nodes;
  // Two pools of ids: a run at the bottom and the top of the range, where clashes wrap.
  const int32_t pools[] = {PEX_NID_MIN, PEX_NID_MAX - 20};
  for (int round = 0; round < 3000; ++round) {
    int32_t op = static_cast<int32_t>(random() % 10);
    if (op < 7 || nodes.empty()) {
      auto node = std::make_shared<CNode>(wm->Engine());
      node->info.nid = pools[random() % 2] + static_cast<int32_t>(random() % 20);
      int32_t expected = taken.count(node->info.nid)
                             ? search(node->info.nid, PEX_NID_MIN, PEX_NID_MAX)
                             : node->info.nid;
      ASSERT_EQ(0, wm->RegisterNode(node));
      ASSERT_EQ(expected, node->info.nid) << "round " << round;
      taken.insert(expected);
      nodes.push_back(node);
    } else if (op < 9) {
      size_t i = random() % nodes.size();
      wm->UnregisterNode(nodes[i]->info.nid, nodes[i].get());
      taken.erase(nodes[i]->info.nid);
      nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (random() % 20 == 0) {
      wm->DeleteAllProc();  // empties the maps without unregistering one by one
      taken.clear();
      nodes.clear();
    }
  }
  // Steps: every duplicate of one flow searches from the same hint.
  taken.clear();
  std::vector<StepPtr> steps;
  for (int round = 0; round < 600; ++round) {
    auto step = std::make_shared<TStep>();
    step->pid = 1010 + static_cast<int32_t>(random() % 3) * 100;  // one hint for all three
    step->info.sid = PEX_SID_MIN + static_cast<int32_t>(random() % 5);
    int32_t expected =
        taken.count(step->info.sid) ? search(21051, PEX_SID_MIN, PEX_SID_MAX) : step->info.sid;
    ASSERT_EQ(0, wm->RegisterStep(step));
    ASSERT_EQ(expected, step->info.sid) << "round " << round;
    taken.insert(expected);
    steps.push_back(step);
    if (round % 7 == 6) {  // give back one from the middle of the renumbered run
      const StepPtr& gone = steps[steps.size() / 2];
      wm->UnregisterStep(gone->info.sid, gone.get());
      taken.erase(gone->info.sid);
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2));
    }
  }
}

TEST_F(WorkMainTest, FreeIdSearchStartsInRange) {
  EXPECT_EQ(PEX_SID_MIN, wm->GetFreeStepId(5));
  EXPECT_EQ(PEX_SID_MIN, wm->GetFreeStepId(30000));
  EXPECT_EQ(25000, wm->GetFreeStepId(25000));
  EXPECT_EQ(PEX_NID_MIN, wm->GetFreeNodeId(-4));
}

TEST_F(WorkMainTest, LookupsOfZeroAndNames) {
  EXPECT_EQ(nullptr, wm->GetFlow(0));
  EXPECT_EQ(nullptr, wm->GetStep(0));
  EXPECT_EQ(nullptr, wm->GetNode(0));
  EXPECT_EQ(nullptr, wm->GetTask(0));
  FlowPtr f = AddFlow(1200, 0);
  strcpy(f->info.name, "Main");
  EXPECT_EQ(f, wm->GetFlowByName("Main"));
  EXPECT_EQ(nullptr, wm->GetFlowByName("main"));  // case-sensitive
  EXPECT_EQ(nullptr, wm->GetFlowByName(nullptr));
  EXPECT_EQ(f, wm->FindFlowHandle(f->Handle()));
  wm->DeleteAllProc();
  EXPECT_EQ(nullptr, wm->FindFlowHandle(f->Handle()));  // a stale handle
}

// A host's handle outlives its flow; a newer flow, even one made where the old one lived, has a
// handle of its own, and the old handle names nothing.
TEST_F(WorkMainTest, AStaleHandleNeverNamesANewerFlow) {
  for (int round = 0; round < 8; ++round) {
    FlowPtr f = AddFlow(1200, 0);
    IFlow* const stale = f->Handle();
    const void* const address = f.get();
    wm->DeleteAllProc();
    f.reset();
    FlowPtr g = AddFlow(1200, 0);
    EXPECT_NE(stale, g->Handle()) << (address == g.get() ? "same address" : "");
    EXPECT_EQ(nullptr, wm->FindFlowHandle(stale));
    EXPECT_EQ(g, wm->FindFlowHandle(g->Handle()));
    wm->DeleteAllProc();
  }
}

// A name lookup while the editing service renames the flow: each lookup finds the flow under
// the name it has at that moment or not at all, never a half-copied name (the ThreadSanitizer
// build checks that the name is never read while it is written).
TEST_F(WorkMainTest, NameLookupWhileTheFlowIsRenamed) {
  FlowPtr f = AddFlow(1201, 0);
  TProcInfo record = f->info;
  constexpr int kRounds = 300;
  std::thread editor([&] {
    for (int i = 0; i < kRounds; ++i) {
      snprintf(record.name, sizeof(record.name), "%s", i % 2 ? "Alpha long name" : "Bravo");
      EXPECT_EQ(0, wm->UpdateProc(&record));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    for (const char* name : {"Alpha long name", "Bravo"}) {
      FlowPtr found = wm->GetFlowByName(name);
      EXPECT_TRUE(found == nullptr || found == f) << name;
    }
    EXPECT_EQ(nullptr, wm->GetFlowByName("Bravo long name"));  // a name no flow ever has
  }
  editor.join();
  EXPECT_EQ(f, wm->GetFlowByName("Alpha long name"));
}

// A station under a flow's id (1001..1999) would share that flow's task: no task is made for it,
// a level-1 trace names it, and the flow's own task never takes the station. The other stations
// keep their tasks.
TEST_F(WorkMainTest, StationWithAFlowsIdGetsNoTask) {
  ASSERT_EQ(0, devhub_init());
  write_file(at("project/m/machine.ini"),
             "[station 1]\naxes = 2\n[station 1010]\naxes = 2\n[station 1999]\naxes = 2\n"
             "[station 2000]\naxes = 2\n");
  ASSERT_EQ(0, control_load("project/m"));
  trace_capture(true);
  AddFlow(1010, PEX_PROC_NORMAL);
  wm->CreateAllTask();
  struct Case {
    int32_t id;
    bool task;
    bool station;
  };
  const Case cases[] = {
      {1, true, true}, {1010, true, false}, {1999, false, false}, {2000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TaskPtr task = wm->GetTask(c.id);
    EXPECT_EQ(c.task, task != nullptr);
    if (task) {
      EXPECT_EQ(c.station, task->HasStation());
    }
  }
  EXPECT_TRUE(trace_captured(1, "station:1010 has the id of a flow's task"));
  EXPECT_TRUE(trace_captured(1, "station:1999"));
  EXPECT_FALSE(trace_captured(1, "station:1 "));
  EXPECT_EQ(nullptr, wm->CreateTask(1010)->GetStation());  // bound again: still none
  trace_capture(false);
  CWorkMain::ReleaseInstance();
  wm = nullptr;
  devhub_deinit();
}

class PexSingleton : public AppFolderTest {};

TEST_F(PexSingleton, ConcurrentFirstCallsMakeOne) {
  std::vector<std::thread> threads;
  std::vector<CWorkMain*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = CWorkMain::GetInstance(); });
  }
  for (auto& t : threads) t.join();
  for (CWorkMain* p : seen) EXPECT_EQ(seen[0], p);
  CWorkMain::ReleaseInstance();
  CWorkMain::ReleaseInstance();  // twice deletes once
  EXPECT_EQ(nullptr, CWorkMain::Instance());
  CWorkMain* fresh = CWorkMain::GetInstance();
  EXPECT_EQ(0, fresh->GetStatus());
  EXPECT_FALSE(fresh->IsLog());
  for (int32_t id = 1; id <= 20; ++id) EXPECT_NE(nullptr, fresh->GetWork(id));
  EXPECT_EQ(nullptr, fresh->GetWork(0));
  EXPECT_EQ(nullptr, fresh->GetWork(21));
  CWorkMain::ReleaseInstance();
}

// Editors, runners and readers at once on a started service (its main thread polling every
// 50 ms): every edit answers with one of its codes, and the flows end consistent, save and load
// back to the same records. Meant to run under ThreadSanitizer too; no loop is bounded by time:
// each runs a count of operations, and the editors and runners go on until every editor has
// met a running flow, under a watchdog.
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "edit_fixture.h"

namespace {

constexpr int kEditors = 3;
constexpr int kEditorOps = 250;    // per editor thread, at least
constexpr int kRunnerStarts = 60;  // per runner thread, at least
constexpr int kReaderPasses = 150;
// The list queries have no capacity: between the count and the fill another thread may add
// records. So every list is read into a buffer of the most records it can ever hold here (no
// flow gains more steps, nor a step more nodes, than all editors together insert), kept per
// thread.
constexpr size_t kMaxRecords = 3 * kEditorOps + 16;

template <typename Record>
Record* Buffer() {
  thread_local std::vector<Record> buffer(kMaxRecords);
  return buffer.data();
}

// Every code an editing service may give; a new node's id is positive.
bool Expected(int32_t rc) {
  static const std::set<int32_t> codes = {
      0, PEX_E_INVALID, PEX_E_NOT_FOUND, PEX_E_BUSY, PEX_E_SCRIPT, PEX_E_NODE_TYPE, PEX_E_TASK_ID};
  return rc > 0 || codes.count(rc) != 0;
}

// Every step and node record of a flow, in list order, one line each.
std::vector<std::string> Records(CWorkMain* wm, int32_t pid) {
  std::vector<std::string> lines;
  TStepInfo* buffer = Buffer<TStepInfo>();
  std::vector<TStepInfo> steps(buffer, buffer + wm->GetAllStep(pid, buffer));
  for (auto& s : steps) {
    lines.push_back("step " + std::to_string(s.sid) + " state " + std::to_string(s.state) + " " +
                    s.desc + " [" + s.script + "]");
    TNodeInfo* nodeBuffer = Buffer<TNodeInfo>();
    std::vector<TNodeInfo> nodes(nodeBuffer, nodeBuffer + wm->GetAllNode(s.sid, nodeBuffer));
    for (auto& n : nodes) {
      lines.push_back("node " + std::to_string(n.nid) + " task " + std::to_string(n.task) +
                      " type " + std::to_string(n.type) + " state " + std::to_string(n.state) +
                      " " + n.desc + " [" + n.cmd + "]");
    }
  }
  return lines;
}

struct Ids {
  std::vector<int32_t> steps;
  std::vector<int32_t> nodes;
};

Ids IdsOf(CWorkMain* wm, int32_t pid) {
  Ids ids;
  TStepInfo* buffer = Buffer<TStepInfo>();
  std::vector<TStepInfo> steps(buffer, buffer + wm->GetAllStep(pid, buffer));
  for (auto& s : steps) {
    ids.steps.push_back(s.sid);
    TNodeInfo* nodeBuffer = Buffer<TNodeInfo>();
    std::vector<TNodeInfo> nodes(nodeBuffer, nodeBuffer + wm->GetAllNode(s.sid, nodeBuffer));
    for (auto& n : nodes) ids.nodes.push_back(n.nid);
  }
  return ids;
}

}  // namespace

TEST_F(EditTest, EditStormWhileFlowsRunAndTheMainThreadPolls) {
  Force(PEX_SYS_NOT_INIT);
  ASSERT_EQ(0, wm->Startup());
  Force(PEX_SYS_READY);

  std::vector<int32_t> runners, owned;
  for (int i = 0; i < 2; ++i) {
    int32_t pid = NewFlow("runner");
    int32_t s0 = NewStep(pid, 0, "r0");
    NewNode(s0, 0, pid, "sleep 3");
    int32_t s1 = NewStep(pid, 1, "r1");
    NewNode(s1, 0, pid, "sleep 2");
    runners.push_back(pid);
  }
  for (int i = 0; i < kEditors; ++i) owned.push_back(NewFlow("edited"));

  std::atomic<int> unexpected{0}, done{0}, editorsMet{0};

  // An editor changes its own flow freely and pokes at the running ones, until it has made its
  // count of edits and one of them has found a runner's flow running (answered busy). Past its
  // count it only pokes at the running flows, and changes nothing but records in place, so that
  // no flow outgrows the list buffers.
  auto editor = [&](int index) {
    std::minstd_rand rnd(1234 + index);
    auto pick = [&](const std::vector<int32_t>& v) { return v.empty() ? 0 : v[rnd() % v.size()]; };
    const int32_t own = owned[index];
    const int32_t tasks[] = {own, 1, 3, 5};
    bool met = false;
    for (int op = 0; op < kEditorOps || !met; ++op) {
      const bool extra = op >= kEditorOps;
      const bool onRunner = extra || rnd() % 4 == 0;
      auto check = [&](int32_t rc) {
        if (!Expected(rc)) unexpected.fetch_add(1);
        if (rc >= 0) done.fetch_add(1);
        if (onRunner && rc == PEX_E_BUSY && !met) {
          met = true;
          editorsMet.fetch_add(1);
        }
      };
      const int32_t pid = onRunner ? runners[rnd() % runners.size()] : own;
      Ids ids = IdsOf(wm, pid);
      const int32_t sid = pick(ids.steps), nid = pick(ids.nodes);
      const int32_t task = onRunner ? pid : tasks[rnd() % 4];
      const char* cmd = task == pid ? "sleep 1" : "home 1";
      const int32_t pos = static_cast<int32_t>(rnd() % 6) - 1;
      switch (extra ? 1 + rnd() % 5 : rnd() % (onRunner ? 6 : 13)) {
        case 0:
          check(wm->InsertNode(sid, pos, task, cmd));
          break;
        case 1:
          check(wm->UpdateNode(nid, task == pid ? "sleep 2" : "home 2"));
          break;
        case 2:
          check(wm->EnableNode(nid, rnd() % 2));
          break;
        case 3:
          check(wm->BreakStep(sid));
          break;
        case 4: {
          TStepInfo r;
          memset(&r, 0, sizeof(r));
          if (wm->GetStepInfo(sid, &r) == 0) {
            comm_strcpy(r.desc, "changed", 0);
            check(wm->UpdateStep(&r));
          }
          break;
        }
        case 5: {
          TProcInfo r;
          memset(&r, 0, sizeof(r));
          if (wm->GetProcInfo(pid, &r) == 0) check(wm->UpdateProc(&r));
          break;
        }
        case 6: {
          TStepInfo r;
          memset(&r, 0, sizeof(r));
          comm_strcpy(r.script, rnd() % 2 ? "1 + 1" : "", 0);
          check(wm->InsertStep(pid, pos, &r));
          break;
        }
        case 7:
          check(wm->EnableStep(sid, rnd() % 2));
          break;
        case 8:
          check(wm->BreakNode(nid));
          break;
        case 9:
          check(ids.nodes.size() > 4 ? wm->DeleteNode(nid) : 0);
          break;
        case 10:
          check(ids.steps.size() > 3 ? wm->DeleteStep(sid) : 0);
          break;
        case 11: {
          TNodeInfo r;
          memset(&r, 0, sizeof(r));
          if (wm->GetNodeInfo(nid, &r) == 0) {
            comm_strcpy(r.desc, "rec", 0);
            check(wm->UpdateNode(&r));
          }
          break;
        }
        default: {
          TNodeInfo r;
          memset(&r, 0, sizeof(r));
          r.task = own;
          r.type = NODE_SLEEP;
          comm_strcpy(r.cmd, "4", 0);
          check(wm->InsertNode(sid, pos, &r));
          break;
        }
      }
    }
  };

  // A runner starts its flow again and again, and pauses and continues it on the way; the
  // main thread turns the requests into the flow's pause. It goes on while an editor has yet
  // to meet a running flow.
  auto runner = [&](int32_t pid) {
    for (int i = 0; i < kRunnerStarts || editorsMet.load() < kEditors; ++i) {
      wm->BeginProc(pid, 0);
      if (i % 3 == 0) {
        wm->PauseProc(pid, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // one main-thread cycle
        wm->PauseProc(pid, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };

  auto reader = [&] {
    for (int i = 0; i < kReaderPasses; ++i) {
      TProcInfo* procs = Buffer<TProcInfo>();
      int32_t n = wm->GetAllProcInfo(procs);
      for (int32_t k = 0; k < n; ++k) {
        Ids ids = IdsOf(wm, procs[k].pid);
        char cmd[PEX_CMD_SIZE];
        for (int32_t nid : ids.nodes) wm->GetNodeCmd(nid, cmd);
      }
    }
  };

  Watchdog(
      "edit storm",
      [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < kEditors; ++i) threads.emplace_back(editor, i);
        for (int32_t pid : runners) threads.emplace_back(runner, pid);
        threads.emplace_back(reader);
        for (auto& t : threads) t.join();
      },
      90000);
  EXPECT_EQ(0, unexpected.load());
  EXPECT_GT(done.load(), kEditorOps);

  for (int32_t pid : runners) EXPECT_EQ(0, wm->ResetProc(pid));
  std::vector<int32_t> all = runners;
  all.insert(all.end(), owned.begin(), owned.end());
  std::vector<std::vector<std::string>> before;
  for (int32_t pid : all) {
    ExpectConsistent(*Flow(pid));
    before.push_back(Records(wm, pid));
  }
  EXPECT_GT(IdsOf(wm, owned[0]).nodes.size(), 0u);

  // The flows as edited are what their files hold.
  wm->SaveAllProc(true);
  ASSERT_EQ(0, wm->ReadWorkCfg());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    ASSERT_NE(nullptr, Flow(all[i]));
    ExpectConsistent(*Flow(all[i]));
    EXPECT_EQ(before[i], Records(wm, all[i]));
  }
  Force(PEX_SYS_READY);
  EXPECT_EQ(0, wm->Shutdown());
}

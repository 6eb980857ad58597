// The whole engine at once, on a started service: editors change the steps and nodes of the
// flows while they run; runners start, stop, reset, pause and continue them through the
// run-control services; step scripts (flow threads) and script nodes (task threads) query, start,
// stop and reset other flows and their own through stand-in built-ins; a poller reads every
// status; the main thread starts a flow by its start signal; and the host's message sink reads a
// flow's record for every message, as a host refreshing its view would.
//
// A watchdog samples one progress counter per thread (and per kind of engine thread) and fails
// the test, naming the thread, when one has not moved for 2 s: a deadlock. A deadlocked thread
// cannot be joined, so the process then ends at once. Afterwards every flow resets to ready, the
// system is ready, and the flows save and load back to the same records.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devhub.h"
#include "expr.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "operator_log.h"
#include "tagdb.h"
#include "task/task.h"
#include "testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStormTime{3000};   // real time of the storm
constexpr milliseconds kStallLimit{2000};  // a counter that stands still this long: deadlock
constexpr int kPhaseMs = 30000;            // bound of each clean-up phase (sanitizer builds)
constexpr int kStormFlows = 4;
constexpr int kEditors = 2;
constexpr int kRunners = 2;
constexpr size_t kMaxSteps = 10;  // editors insert steps while a flow has fewer
constexpr size_t kMaxNodes = 8;   // and nodes while a step has fewer
// The list queries fill without a capacity, and another editor may insert between a count and
// the fill: every list is read into a buffer well above the caps.
constexpr size_t kBuffer = 64;
constexpr int32_t kStations[] = {1, 3, 5};
constexpr const char* kBeatVar = "storm_beat";  // start signal of the flow the main thread starts

const char* const kMachineIni =
    "[station 1]\naxes = 3\n"
    "[station 3]\naxes = 3\n"
    "[station 5]\naxes = 3\n";

// ---- the stand-in built-ins --------------------------------------------------------------------
// Each takes a pid and calls the work manager's service as a script built-in does; the
// service's code is the call's value. Calls are counted by the kind of engine thread making them.

std::atomic<uint64_t> g_stepScriptCalls{0};  // from step scripts (flow threads)
std::atomic<uint64_t> g_nodeScriptCalls{0};  // from script nodes (task threads)

enum class Act { kStart, kStop, kReset, kStatus, kInfo };

int32_t Perform(Act act, int32_t pid) {
  CWorkMain* wm = CWorkMain::Instance();
  if (!wm) return PEX_E_NOT_INIT;
  TProcInfo record;
  switch (act) {
    case Act::kStart:
      return wm->BeginProc(pid, 0);
    case Act::kStop:
      return wm->StopProc(pid);
    case Act::kReset:
      return wm->ResetProc(pid);
    case Act::kStatus:
      return wm->GetProcStatus(pid, nullptr);
    case Act::kInfo:
      return wm->GetProcInfo(pid, &record);  // structural: the engine lock
  }
  return PEX_E_INVALID;
}

template <Act act>
int32_t StandIn(void* args, IScriptValue* value, char* error, int32_t check) {
  if (int32_t rc = script_calculate3(&args, value, error)) return rc;
  const int32_t pid = value->get_int();
  value->set_int(0);
  if (check) return 0;  // compiling: the argument is tested, nothing is done
  const int32_t kind = CurrentEngineThread().kind;
  if (kind == THREAD_FLOW) g_stepScriptCalls.fetch_add(1);
  if (kind == THREAD_TASK) g_nodeScriptCalls.fetch_add(1);
  value->set_int(Perform(act, pid));
  return 0;
}

void RegisterStandIns() {
  script_reg_fun("storm_start", &StandIn<Act::kStart>);
  script_reg_fun("storm_stop", &StandIn<Act::kStop>);
  script_reg_fun("storm_reset", &StandIn<Act::kReset>);
  script_reg_fun("storm_status", &StandIn<Act::kStatus>);
  script_reg_fun("storm_info", &StandIn<Act::kInfo>);
}

// ---- the watchdog ------------------------------------------------------------------------------

[[noreturn]] void Abandon(const std::string& why) {
  ADD_FAILURE() << why;
  fflush(stdout);
  fflush(stderr);
  std::_Exit(1);  // threads that hang cannot be joined
}

struct Watched {
  std::string name;
  const std::atomic<uint64_t>* counter;
  uint64_t seen = 0;
  Clock::time_point since{};
};

// Samples every counter until `until`; ends the test at the first that stood still too long.
void Watch(std::vector<Watched>& watched, Clock::time_point until) {
  for (auto& w : watched) {
    w.seen = w.counter->load();
    w.since = Clock::now();
  }
  while (Clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
    const auto now = Clock::now();
    for (auto& w : watched) {
      const uint64_t v = w.counter->load();
      if (v != w.seen) {
        w.seen = v;
        w.since = now;
      } else if (now - w.since >= kStallLimit) {
        Abandon(w.name + " made no progress for 2 s (deadlock)");
      }
    }
  }
}

// Runs fn on a thread of its own; when it has not returned within ms the test ends, naming what.
void Bounded(const std::string& what, const std::function<void()>& fn, int ms = kPhaseMs) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  if (finished.wait_for(milliseconds(ms)) != std::future_status::ready) {
    Abandon(what + " did not finish within " + std::to_string(ms) + " ms (deadlock)");
  }
}

// ---- reading the flows through the query services ---------------------------------------------

template <typename Record>
Record* Buffer() {
  thread_local std::vector<Record> buffer(kBuffer);
  return buffer.data();
}

struct FlowIds {
  std::vector<int32_t> steps;               // in list order
  std::vector<std::vector<int32_t>> nodes;  // per step, in list order
};

FlowIds IdsOf(CWorkMain* wm, int32_t pid) {
  FlowIds ids;
  TStepInfo* steps = Buffer<TStepInfo>();
  const int32_t n = wm->GetAllStep(pid, steps);
  for (int32_t i = 0; i < n; ++i) {
    ids.steps.push_back(steps[i].sid);
    TNodeInfo* nodes = Buffer<TNodeInfo>();
    const int32_t m = wm->GetAllNode(steps[i].sid, nodes);
    ids.nodes.emplace_back();
    for (int32_t k = 0; k < m; ++k) ids.nodes.back().push_back(nodes[k].nid);
  }
  return ids;
}

// Every step and node record of a flow, in list order, one line each.
std::vector<std::string> Records(CWorkMain* wm, int32_t pid) {
  std::vector<std::string> lines;
  TProcInfo proc;
  if (wm->GetProcInfo(pid, &proc) == 0) lines.push_back(std::string("proc ") + proc.name);
  TStepInfo* steps = Buffer<TStepInfo>();
  const std::vector<TStepInfo> stepList(steps, steps + wm->GetAllStep(pid, steps));
  for (const TStepInfo& s : stepList) {
    lines.push_back("step " + std::to_string(s.sid) + " state " + std::to_string(s.state) + " " +
                    s.desc + " [" + s.script + "]");
    TNodeInfo* nodes = Buffer<TNodeInfo>();
    const int32_t m = wm->GetAllNode(s.sid, nodes);
    for (int32_t k = 0; k < m; ++k) {
      const TNodeInfo& n = nodes[k];
      lines.push_back("node " + std::to_string(n.nid) + " task " + std::to_string(n.task) +
                      " type " + std::to_string(n.type) + " state " + std::to_string(n.state) +
                      " [" + n.cmd + "]");
    }
  }
  return lines;
}

// Every place a step or node carries agrees with the flow's lists and the registry finds each
// object; a step's nodes keep each task's group together.
void ExpectConsistent(CWorkMain* wm, int32_t pid) {
  SCOPED_TRACE("flow " + std::to_string(pid));
  FlowPtr flow = wm->GetFlow(pid);
  ASSERT_NE(nullptr, flow);
  CFlowGuard g(*flow);
  for (size_t i = 0; i < flow->steps.size(); ++i) {
    const StepPtr& step = flow->steps[i];
    EXPECT_EQ(static_cast<int32_t>(i), step->index);
    EXPECT_EQ(step, wm->GetStep(step->info.sid));
    std::vector<int32_t> groups;
    for (size_t j = 0; j < step->nodes.size(); ++j) {
      const NodePtr& node = step->nodes[j];
      EXPECT_EQ(static_cast<int32_t>(j), node->pos);
      EXPECT_EQ(static_cast<int32_t>(i), node->stepIndex);
      EXPECT_EQ(step->info.sid, node->sid);
      EXPECT_EQ(node, wm->GetNode(node->info.nid));
      if (groups.empty() || groups.back() != node->info.task) groups.push_back(node->info.task);
    }
    EXPECT_EQ(std::set<int32_t>(groups.begin(), groups.end()).size(), groups.size())
        << "a task's nodes of step " << step->info.sid << " are not together";
  }
}

// Every code an editing service may give while flows run and other editors delete; a new
// node's id is positive.
bool ExpectedEditCode(int32_t rc) {
  static const std::set<int32_t> codes = {0, -1000, -988, -984, -797, -795, -794};
  return rc > 0 || codes.count(rc) != 0;
}

std::string Call(const char* fn, int32_t pid) {
  return std::string(fn) + "(" + std::to_string(pid) + ")";
}

class EngineStormTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    write_file(at("pex_sys.ini"), kNoRelayConfig);
    write_file(at("project/default/machine.ini"), kMachineIni);
    RegisterStandIns();  // before any script is compiled
    devhub_init();
    log_.Install();
    wm = CWorkMain::GetInstance();
    ASSERT_EQ(0, wm->Init());
    ASSERT_EQ(0, wm->Startup());
    wm->TriggerReset();  // no reset flow: the system is ready at once
    ASSERT_EQ(PEX_SYS_READY, wm->GetStatus());
  }

  void TearDown() override {
    log_.Remove();  // the sink reads the manager, which goes below
    if (wm) {
      wm->Shutdown();
      CWorkMain::ReleaseInstance();
    }
    devhub_deinit();
    AppFolderTest::TearDown();
  }

  int32_t NewFlow(const char* name, const char* start = "") {
    TProcInfo rec;
    memset(&rec, 0, sizeof(rec));
    comm_strcpy(rec.name, name, 0);
    comm_strcpy(rec.start, start, 0);
    EXPECT_EQ(0, wm->CreateProc(&rec));
    return rec.pid;
  }

  int32_t NewStep(int32_t pid, const std::string& script) {
    TStepInfo rec;
    memset(&rec, 0, sizeof(rec));
    comm_strcpy(rec.desc, "storm", 0);
    comm_strcpy(rec.script, script.c_str(), 0);
    EXPECT_EQ(0, wm->InsertStep(pid, 1000, &rec)) << script;  // appended
    return rec.sid;
  }

  void NewNode(int32_t sid, int32_t task, const std::string& cmd) {
    EXPECT_GT(wm->InsertNode(sid, 1000, task, cmd.c_str()), 0) << cmd;
  }

  // Every flow ready with no thread of its own left, and every task idle and left.
  bool Quiet(const std::vector<int32_t>& pids) {
    for (int32_t pid : pids) {
      FlowPtr f = wm->GetFlow(pid);
      if (!f || f->GetStatus() != PEX_FLOW_READY || f->threadCount.Count() != 0) return false;
    }
    std::vector<TaskPtr> tasks;
    wm->GetAllTask(tasks);
    for (auto& t : tasks) {
      if (t->GetStatus() != TASK_IDLE || t->threadAlive.load()) return false;
    }
    return true;
  }

  CWorkMain* wm = nullptr;
  OperatorLog log_;
};

}  // namespace

TEST_F(EngineStormTest, NoThreadStopsMakingProgressAndTheFlowsEndConsistent) {
  ASSERT_NE(nullptr, create_var_simple(kBeatVar, "storm", "0"));
  std::vector<int32_t> storm;
  for (int i = 0; i < kStormFlows; ++i)
    storm.push_back(NewFlow(("storm" + std::to_string(i)).c_str()));
  const int32_t beat = NewFlow("beat", kBeatVar);
  std::vector<int32_t> all = storm;
  all.push_back(beat);

  // Each flow runs its neighbours and itself: step 0 (never edited) queries, the later steps
  // start, stop and reset; flows 0 and 2 stop themselves from a step script, flow 1 resets
  // itself from a script node, flow 3 runs to its end.
  for (int i = 0; i < kStormFlows; ++i) {
    const int32_t self = storm[i];
    const int32_t next = storm[(i + 1) % kStormFlows];
    const int32_t prev = storm[(i + kStormFlows - 1) % kStormFlows];
    const int32_t station = kStations[i % 3];
    int32_t s0 = NewStep(self, Call("storm_status", next) + "; " + Call("storm_info", prev));
    NewNode(s0, self, Call("storm_status", next));
    NewNode(s0, self, "sleep 1");
    int32_t s1 = NewStep(self, Call("storm_start", next));
    NewNode(s1, self, Call("storm_stop", prev));
    NewNode(s1, station, "sleep 2");
    int32_t s2 = NewStep(self, Call("storm_reset", prev));
    NewNode(s2, self, Call("storm_start", prev));
    NewNode(s2, self, "sleep 2");
    int32_t s3 = NewStep(self, i % 2 == 0 ? Call("storm_stop", self) : Call("storm_status", self));
    NewNode(s3, self, i == 1 ? Call("storm_reset", self) : std::string("sleep 1"));
  }
  NewStep(beat, Call("storm_status", storm[0]));

  // The host refreshes its view of a flow for every message, on the sending thread.
  std::atomic<uint64_t> messages{0};
  log_.OnMessage([&](const std::string&) {
    if (CWorkMain* m = CWorkMain::Instance()) {
      TProcInfo rec;
      m->GetProcInfo(storm[0], &rec);
    }
    messages.fetch_add(1);
  });

  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0}, busyEdits{0}, edits{0}, badStatus{0};
  std::vector<std::unique_ptr<std::atomic<uint64_t>>> progress;
  std::vector<std::unique_ptr<std::atomic<bool>>> finished;
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  auto spawn = [&](const std::string& name, std::function<void(std::atomic<uint64_t>&)> body) {
    progress.push_back(std::make_unique<std::atomic<uint64_t>>(0));
    finished.push_back(std::make_unique<std::atomic<bool>>(false));
    names.push_back(name);
    std::atomic<uint64_t>* p = progress.back().get();
    std::atomic<bool>* f = finished.back().get();
    threads.emplace_back([body, p, f] {
      body(*p);
      f->store(true);
    });
  };

  // Editors change the flows freely, but never their first step: each run's queries and its
  // script node stay, so the engine threads' counters keep moving.
  auto editor = [&](int index, std::atomic<uint64_t>& tick) {
    std::minstd_rand rnd(1234 + index);
    auto check = [&](int32_t rc) {
      if (!ExpectedEditCode(rc)) unexpected.fetch_add(1);
      if (rc == PEX_E_BUSY) busyEdits.fetch_add(1);
      if (rc >= 0) edits.fetch_add(1);
    };
    while (!stop.load()) {
      const int32_t pid = storm[rnd() % storm.size()];
      const int32_t other = storm[rnd() % storm.size()];
      const FlowIds ids = IdsOf(wm, pid);
      const size_t si = ids.steps.size() > 1 ? 1 + rnd() % (ids.steps.size() - 1) : 0;
      const int32_t sid = si > 0 ? ids.steps[si] : 0;
      const std::vector<int32_t> noNodes;
      const std::vector<int32_t>& nodes = si > 0 ? ids.nodes[si] : noNodes;
      const int32_t nid = nodes.empty() ? 0 : nodes[rnd() % nodes.size()];
      const char* const scripts[] = {"storm_status", "storm_info", "storm_start", "storm_stop",
                                     "storm_reset"};
      const std::string script = Call(scripts[rnd() % 5], other);
      const bool onStation = rnd() % 3 == 0;
      const int32_t task = onStation ? kStations[rnd() % 3] : pid;
      const std::string cmd = onStation || rnd() % 3 == 0 ? std::string("sleep 2") : script;
      switch (rnd() % 12) {
        case 0:
        case 1: {
          if (ids.steps.size() >= kMaxSteps) break;
          TStepInfo r;
          memset(&r, 0, sizeof(r));
          comm_strcpy(r.desc, "inserted", 0);
          comm_strcpy(r.script, rnd() % 4 ? script.c_str() : "", 0);
          check(wm->InsertStep(pid, 1 + static_cast<int32_t>(rnd() % 5), &r));
          break;
        }
        case 2: {
          TStepInfo r;
          memset(&r, 0, sizeof(r));
          if (sid && wm->GetStepInfo(sid, &r) == 0) {
            comm_strcpy(r.script, script.c_str(), 0);
            check(wm->UpdateStep(&r));
          }
          break;
        }
        case 3:
          check(sid ? wm->EnableStep(sid, rnd() % 2) : 0);
          break;
        case 4:
          check(sid && rnd() % 4 == 0 ? wm->BreakStep(sid) : 0);
          break;
        case 5:
          check(sid && ids.steps.size() > 3 ? wm->DeleteStep(sid) : 0);
          break;
        case 6:
        case 7:
          if (sid && nodes.size() < kMaxNodes) {
            check(wm->InsertNode(sid, static_cast<int32_t>(rnd() % 4), task, cmd.c_str()));
          }
          break;
        case 8: {
          TNodeInfo r;
          memset(&r, 0, sizeof(r));
          if (nid && wm->GetNodeInfo(nid, &r) == 0) {
            const bool flowTask = r.task == pid;
            check(wm->UpdateNode(nid, flowTask ? script.c_str() : "sleep 3"));
          }
          break;
        }
        case 9:
          check(nid ? wm->EnableNode(nid, rnd() % 2) : 0);
          break;
        case 10:
          check(nid && nodes.size() > 1 ? wm->DeleteNode(nid) : 0);
          break;
        default: {
          TProcInfo r;
          memset(&r, 0, sizeof(r));
          if (wm->GetProcInfo(pid, &r) == 0) {
            snprintf(r.name, sizeof(r.name), "storm%d-%u", pid, static_cast<unsigned>(rnd() % 100));
            check(wm->UpdateProc(&r));
          }
          break;
        }
      }
      tick.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(1));  // leaves the engine lock to the scripts
    }
  };

  // Runners drive the flows through the run-control services.
  auto runner = [&](int index, std::atomic<uint64_t>& tick) {
    std::minstd_rand rnd(99 + index);
    while (!stop.load()) {
      const int32_t pid = storm[rnd() % storm.size()];
      switch (rnd() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
          wm->BeginProc(pid, 0);
          break;
        case 4: {
          const FlowIds ids = IdsOf(wm, pid);  // start at one of its steps
          if (!ids.steps.empty()) wm->BeginProc(pid, ids.steps[rnd() % ids.steps.size()]);
          break;
        }
        case 5:
          wm->StopProc(pid);
          break;
        case 6:
        case 7:
          wm->ResetProc(pid);
          break;
        case 8:
          wm->PauseProc(pid, 1);
          break;
        default:
          wm->PauseProc(pid, 0);
          break;
      }
      tick.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(rnd() % 4));
    }
  };

  // The poller reads the system, every flow and every task, and now and then the flow list.
  auto poller = [&](std::atomic<uint64_t>& tick) {
    for (uint32_t pass = 0; !stop.load(); ++pass) {
      const int32_t st = wm->GetStatus();
      if (st < PEX_SYS_NOT_INIT || st > PEX_SYS_WORKING) badStatus.fetch_add(1);
      wm->GetPrevStatus();
      for (int32_t pid : all) {
        int32_t sid = 0;
        const int32_t fs = wm->GetProcStatus(pid, &sid);
        if (fs < PEX_FLOW_READY || fs > PEX_FLOW_BREAK) badStatus.fetch_add(1);
        wm->GetProcCT(pid);
      }
      std::vector<TaskPtr> tasks;
      wm->GetAllTask(tasks);
      for (auto& t : tasks) {
        int32_t p = 0, s = 0, n = 0;
        const int32_t ts = wm->GetTaskStatus(t->GetId(), &p, &s, &n);
        if (ts < TASK_IDLE || ts >= kTaskStateCount) badStatus.fetch_add(1);
      }
      if (pass % 16 == 0) wm->GetAllProcInfo(Buffer<TProcInfo>());
      tick.fetch_add(1);
      std::this_thread::sleep_for(milliseconds(1));
    }
  };

  // The main thread's heartbeat: it takes the start signal of the beat flow, once per cycle the
  // flow is ready. The signal is set again a little after it was taken, so that the main thread
  // sees it off for a cycle and starts the flow on the next rising edge.
  auto heartbeat = [&](std::atomic<uint64_t>& tick) {
    IPVar* signal = get_ipvars(kBeatVar);
    while (!stop.load()) {
      if (signal->get_int() == 0) {
        tick.fetch_add(1);
        std::this_thread::sleep_for(milliseconds(120));
        signal->set_int(1);
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    signal->set_int(0);
  };

  for (int i = 0; i < kEditors; ++i) {
    spawn("editor " + std::to_string(i), [&, i](std::atomic<uint64_t>& t) { editor(i, t); });
  }
  for (int i = 0; i < kRunners; ++i) {
    spawn("runner " + std::to_string(i), [&, i](std::atomic<uint64_t>& t) { runner(i, t); });
  }
  spawn("status poller", poller);
  spawn("main thread (start signal)", heartbeat);

  std::vector<Watched> watched;
  for (size_t i = 0; i < progress.size(); ++i) watched.push_back({names[i], progress[i].get()});
  watched.push_back({"step scripts (flow threads)", &g_stepScriptCalls});
  watched.push_back({"script nodes (task threads)", &g_nodeScriptCalls});
  Watch(watched, Clock::now() + kStormTime);

  stop.store(true);
  const auto joinBy = Clock::now() + milliseconds(kPhaseMs);
  for (size_t i = 0; i < threads.size(); ++i) {
    while (!finished[i]->load()) {
      if (Clock::now() > joinBy) Abandon(names[i] + " did not leave the storm (deadlock)");
      std::this_thread::sleep_for(milliseconds(1));
    }
    threads[i].join();
  }
  EXPECT_EQ(0, unexpected.load());
  EXPECT_EQ(0, badStatus.load());
  EXPECT_GT(edits.load(), 0);
  EXPECT_GT(busyEdits.load(), 0) << "some edits met a running flow";
  EXPECT_GT(messages.load(), 0u);
  EXPECT_GT(progress.back()->load(), 1u) << "the main thread took the start signal";

  // Every flow resets to ready. A script still running may start another flow once more, so
  // the resets go round until nothing runs any longer.
  Bounded("resetting every flow", [&] {
    for (int round = 0; round < 100 && !Quiet(all); ++round) {
      for (int32_t pid : all) EXPECT_EQ(0, wm->ResetProc(pid));
      WaitFor([&] { return Quiet(all); }, 200);
    }
  });
  ASSERT_TRUE(Quiet(all));
  EXPECT_EQ(PEX_SYS_READY, wm->GetStatus());

  // The flows as edited are what their files hold.
  std::vector<std::vector<std::string>> before;
  for (int32_t pid : all) {
    ExpectConsistent(wm, pid);
    before.push_back(Records(wm, pid));
  }
  Bounded("saving and loading the flows", [&] {
    wm->SaveAllProc(true);
    EXPECT_EQ(0, wm->ReadWorkCfg());
  });
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    ASSERT_NE(nullptr, wm->GetFlow(all[i]));
    ExpectConsistent(wm, all[i]);
    EXPECT_EQ(before[i], Records(wm, all[i]));
    EXPECT_EQ(PEX_FLOW_READY, wm->GetProcStatus(all[i], nullptr));
  }
}

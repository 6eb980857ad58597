// The server stubs called in this process through the relay's test call context: which stubs
// there are, what a failed pop does, the refusals before initialisation and while pex_deinit
// runs, whose a notification registration is, and what ProcReCall sends.
#include <condition_variable>
#include <map>
#include <mutex>

#include "api/remote.h"
#include "manager/work_main.h"
#include "relay_test.h"
#include "remote_kit.h"

namespace remote {
namespace {

Items ReplyOf(const RelayTestCall& c) {
  Items out;
  for (const RelayTestCall::Item& i : c.Reply()) out.push_back(Item{i.kind, i.bytes});
  return out;
}

// Runs the stub on a context holding these request items.
int32_t RunStub(RelayFn fn, const Items& request, Items* reply, RelayPeer peer = 7) {
  RelayTestCall c(peer);
  for (const Item& i : request) {
    if (i.kind == RELAYC_STRING) {
      c.String(i.bytes);
    } else {
      c.Raw(i.bytes.data(), i.bytes.size());
    }
  }
  int32_t rc = fn(c.call());
  *reply = ReplyOf(c);
  return rc;
}

Items RunStub(const char* name, const Items& request, RelayPeer peer = 7) {
  for (const TRemoteStub& s : RemoteStubs()) {
    if (std::string(s.name) == name) {
      Items reply;
      EXPECT_EQ(0, RunStub(s.fn, request, &reply, peer)) << name;
      return reply;
    }
  }
  ADD_FAILURE() << "no stub " << name;
  return {};
}

// Every flow, step and node, the work plates, the options and the system status, as one text.
std::string EngineState() {
  std::string out = std::to_string(get_pex_status());
  TPexCfg cfg{};
  pex_get_cfg(&cfg);
  out += std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg);
  std::vector<TProcInfo> procs(size_t(get_all_proc(nullptr)));
  procs.resize(size_t(get_all_proc(procs.data())));
  for (const TProcInfo& p : procs) {
    out += std::string(reinterpret_cast<const char*>(&p), sizeof p);
    std::vector<TStepInfo> steps(size_t(get_all_step(p.pid, nullptr)));
    steps.resize(size_t(get_all_step(p.pid, steps.data())));
    for (const TStepInfo& s : steps) {
      out += std::string(reinterpret_cast<const char*>(&s), sizeof s);
      std::vector<TNodeInfo> nodes(size_t(get_all_node(s.sid, nullptr)));
      nodes.resize(size_t(get_all_node(s.sid, nodes.data())));
      for (const TNodeInfo& n : nodes)
        out += std::string(reinterpret_cast<const char*>(&n), sizeof n);
    }
  }
  for (int32_t mid = 1; mid <= PEX_MATRIX_COUNT; ++mid) {
    TMatrix m{};
    TMatrixNode cur{};
    get_matrix(mid, &m);
    get_matrix_cur_node(mid, &cur);
    out += std::string(reinterpret_cast<const char*>(&m), sizeof m);
    out += std::string(reinterpret_cast<const char*>(&cur), sizeof cur);
  }
  return out;
}

class StubTest : public RemoteTest {};

TEST(RemoteStubs, AreTheServedFunctionsInTheirOrder) {
  std::vector<std::string> expected, stubs;
  for (const pexwire::FunctionSpec& fn : pexwire::Functions()) expected.push_back(fn.name);
  for (const TRemoteStub& s : RemoteStubs()) stubs.push_back(s.name);
  EXPECT_EQ(expected, stubs);
  EXPECT_EQ(66u, stubs.size());
}

// A pop that fails ends the stub with its code: the function is not called, nothing is pushed,
// and nothing in the engine changes.
TEST_F(StubTest, APopThatFailsCallsNothing) {
  WriteFlow({1010, 0, "main", {{{1010, kSleep, "10"}}}});
  StartReady();
  const std::string before = EngineState();
  int cases = 0;
  for (const TRemoteStub& stub : RemoteStubs()) {
    const pexwire::FunctionSpec& fn = *pexwire::Find(stub.name);
    if (fn.request.empty()) continue;
    const Items good = WellFormedRequest(fn);
    std::vector<std::pair<std::string, Items>> faults;
    faults.emplace_back("missing last item", Items(good.begin(), good.end() - 1));
    for (size_t i = 0; i < good.size(); ++i) {
      Items bad = good;
      if (good[i].kind == RELAYC_RAW) {
        bad[i].bytes.pop_back();
        faults.emplace_back("item " + std::to_string(i) + " one byte short", bad);
        bad[i] = Str("");
        faults.emplace_back("a string for raw item " + std::to_string(i), bad);
      } else {
        bad[i].bytes.assign(fn.request[i].size, 's');  // its capacity: no room for the NUL
        faults.emplace_back("string item " + std::to_string(i) + " too long", bad);
      }
    }
    for (const auto& [what, request] : faults) {
      Items reply;
      EXPECT_EQ(RELAY_E_POP, RunStub(stub.fn, request, &reply)) << stub.name << ": " << what;
      EXPECT_EQ(Items{}, reply) << stub.name << ": " << what;
      ++cases;
    }
  }
  EXPECT_GT(cases, 0);
  EXPECT_EQ(before, EngineState());
}

// A raw text item without its NUL reaches the function one byte too long, and is refused there
// (a command line that does not fit its field: insert_node_by_cmd answers with its code for a
// command line it cannot take, update_node_by_cmd with -1000).
TEST_F(StubTest, ARawTextWithoutItsNulIsRefusedByTheFunction) {
  WriteFlow({1010, 0, "main", {{{1010, kSleep, "10"}}}});
  ASSERT_EQ(0, pex_init());
  const int32_t sid = 20101, nid = 1001001;
  const Item noNul = Text("sleep " + std::string(PEX_CMD_SIZE - 6, '1'), PEX_CMD_SIZE);
  const std::string before = EngineState();
  EXPECT_EQ(Items{I32(PEX_E_SCRIPT)},
            RunStub("insert_node_by_cmd", {I32(sid), I32(0), I32(1010), noNul}));
  EXPECT_EQ(Items{I32(PEX_E_INVALID)}, RunStub("update_node_by_cmd", {I32(nid), noNul}));
  EXPECT_EQ(before, EngineState());
}

// What each stub answers while the library is not initialised: the exported functions'
// refusals, and no outputs.
std::map<std::string, int32_t> Refusals() {
  std::map<std::string, int32_t> out;
  for (const TRemoteStub& s : RemoteStubs()) out[s.name] = PEX_E_NOT_INIT;
  for (const char* query : {"get_all_project", "get_all_product", "get_product_cfg_list",
                            "get_pex_status", "get_proc_status", "get_task_status", "get_proc_ct",
                            "get_all_proc", "get_all_step", "get_all_node", "get_task_node"}) {
    out[query] = 0;
  }
  out["pex_version"] = PEX_VERSION;
  out["pex_chk_js"] = 0;  // no initialisation test: the empty script compiles
  return out;
}

std::map<std::string, Items> CallEveryStub() {
  std::map<std::string, Items> out;
  for (const TRemoteStub& s : RemoteStubs()) {
    out[s.name] = RunStub(s.name, WellFormedRequest(*pexwire::Find(s.name)));
  }
  return out;
}

void ExpectRefused(const std::map<std::string, Items>& replies, const char* when) {
  ASSERT_EQ(RemoteStubs().size(), replies.size()) << when;
  for (const auto& [name, expected] : Refusals()) {
    EXPECT_EQ(Items{I32(expected)}, replies.at(name)) << name << " " << when;
  }
}

TEST_F(StubTest, EveryStubRefusesBeforeInitAndWhilePexDeinitRuns) {
  WriteFlow({1010, 0, "main", {{{1010, kSleep, "10"}}}});
  ExpectRefused(CallEveryStub(), "before pex_init");
  StartReady();
  std::map<std::string, Items> during;
  OnMessage([&](const std::string& text) {
    if (text == "系统服务已停止.") during = CallEveryStub();  // sent inside pex_deinit
  });
  ASSERT_EQ(0, pex_deinit());
  OnMessage(nullptr);
  ExpectRefused(during, "inside pex_deinit");
}

// Only the peer that registered for notifications can remove its registration.
TEST_F(StubTest, ANotificationRegistrationBelongsToItsPeer) {
  ASSERT_EQ(0, pex_init());
  struct Case {
    RelayPeer peer;
    const char* name;
    int32_t status;
  } cases[] = {
      {7, "regist_proc_notify", 0},
      {8, "regist_proc_notify", PEX_E_REGISTERED},
      {7, "regist_proc_notify", PEX_E_REGISTERED},  // the same client again
      {8, "unregist_proc_notify", PEX_E_INVALID},   // not its registration: it stands
      {7, "unregist_proc_notify", 0},
      {7, "unregist_proc_notify", PEX_E_INVALID},
      {8, "regist_proc_notify", 0},
      {8, "unregist_proc_notify", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Items{I32(c.status)}, RunStub(c.name, {}, c.peer))
        << "peer " << c.peer << " " << c.name;
  }
}

TEST_F(StubTest, ProcReCallSendsTheKindAndTheNodeIdAndNothingForNodeIdZero) {
  ServerCalls calls;  // outlives the connection
  Client client(Serve());
  ASSERT_EQ(RELAYC_OK, client.rc);
  calls.Attach(client);
  ASSERT_EQ(0, client.Status("regist_proc_notify"));
  CWorkMain* wm = CWorkMain::Instance();
  // A job returns once its call has been answered, which the client does after its handler.
  wm->NotifyProc(PEX_NOTIFY_CALLAPP, 0);
  wm->Notifications().WaitJobs("test");
  wm->NotifyProc(PEX_NOTIFY_ERROR, 1000001);
  wm->Notifications().WaitJobs("test");
  EXPECT_EQ((std::vector<Items>{{Str("ProcReCall"), I32(PEX_NOTIFY_ERROR), I32(1000001)}}),
            calls.Calls());
}

}  // namespace
}  // namespace remote

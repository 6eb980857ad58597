// The served library as a remote client sees it: libpex.so in this process, started and served
// on a free loopback port, called through the relay's client library. Every served function
// answers in its wire form; many clients call while flows are edited; a notification reaches
// the registered client, whose registration goes with it; what is served where, and with
// which keys; pex_deinit while clients call.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "relay_kit.h"
#include "remote_kit.h"

namespace remote {
namespace {

constexpr int kCallApp = 0;
constexpr int32_t kAsks = 1010;  // callapp, then a node to go on at
constexpr int32_t kAsksStep = 20101;
constexpr int32_t kAppNode = 1001001;
constexpr int32_t kNextNode = 1001002;
constexpr int32_t kMoves = 1011;  // a sleep on its own task, a move on station 1
constexpr int32_t kMovesStep = 20111;

template <typename Rec>
Item RawOf(const Rec& r) {
  return Raw(&r, sizeof r);
}
Item U16(uint16_t v) { return Raw(v); }
Item F64(double v) { return Raw(v); }

// set_matrix's request: 3 columns by 2 rows in S order from (5.5, -7.25), node 2 disabled; the
// three flags told apart by their values.
Items PlateRequest(int32_t mid, const char* name) {
  return {I32(mid),   U16(0),    U16(1),      U16(2),    F64(5.5),
          F64(-7.25), Str(name), Str("10*2"), Str("20"), Str("2")};
}

TProcInfo Proc(const char* name, int32_t pid, int32_t type) {
  TProcInfo p{};
  snprintf(p.name, sizeof p.name, "%s", name);
  p.pid = pid;
  p.type = type;
  return p;
}

TStepInfo Step(int32_t sid, const char* desc, const char* script) {
  TStepInfo s{};
  s.sid = sid;
  snprintf(s.desc, sizeof s.desc, "%s", desc);
  snprintf(s.script, sizeof s.script, "%s", script);
  return s;
}

TNodeInfo Node(int32_t nid, int32_t task, int32_t type, const char* cmd) {
  TNodeInfo n{};
  n.nid = nid;
  n.task = task;
  n.type = type;
  snprintf(n.desc, sizeof n.desc, "node");
  snprintf(n.cmd, sizeof n.cmd, "%s", cmd);
  return n;
}

// The library's own answers, in this process, for what a reply must carry.
template <typename Rec, typename Fn>
Items LocalRecord(Fn fn, int32_t id) {
  Rec rec{};
  int32_t status = fn(id, &rec);
  return status == 0 ? Items{I32(0), RawOf(rec)} : Items{I32(status)};
}

template <typename Rec, typename Count, typename Fill>
Items LocalList(Count count, Fill fill) {
  std::vector<Rec> all(static_cast<size_t>(count()));
  all.resize(size_t(fill(all.data())));
  Items out{I32(int32_t(all.size()))};
  for (const Rec& r : all) out.push_back(RawOf(r));
  return out;
}

Items LocalText(int32_t (*fn)(char*)) {
  char text[PEX_PATH_SIZE + 1] = {};
  int32_t status = fn(text);
  return status == 0 ? Items{I32(0), Str(text)} : Items{I32(status)};
}

class RemoteCallTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    WriteMachine();
    WriteFlow({kAsks, 0, "asks", {{{kAsks, kCallApp, ""}, {kAsks, kSleep, "1"}}}});
    WriteFlow({kMoves, 0, "moves", {{{kMoves, kSleep, "10"}, {1, kGo, "p0 +x(1)"}}}});
  }
  // The library served and ready.
  void ServeReady() {
    ASSERT_NE("", Serve());
    StartReady();
  }
  static bool TaskState(int32_t task, int32_t state) {
    return WaitUntil([=] { return get_task_status(task, nullptr, nullptr, nullptr) == state; });
  }
  static bool RunEnded(int32_t pid) {
    return WaitUntil([=] {
      return get_proc_status(pid, nullptr) == PEX_FLOW_READY && get_pex_status() == PEX_SYS_READY;
    });
  }
};

// One call of the table: the request, and the reply it must get (made once the reply is there,
// so that it may take a new id from it, and may read the library's state).
struct Row {
  const char* name;
  std::function<Items()> request;
  std::function<Items(const Items& reply)> expect;
  std::function<bool()> then = {};  // waits for what the call set going; empty: nothing
};

Items None() { return {}; }

TEST_F(RemoteCallTest, EveryServedFunctionAnswersInItsWireForm) {
  ServeReady();
  Client client(endpoint);
  ASSERT_EQ(RELAYC_OK, client.rc);
  TPexCfg cfg{};
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  TPexCfg changed = cfg;
  changed.offWarn = 1;
  int32_t pid = 0, sid = 0, nid1 = 0, nid2 = 0;
  char err[256] = {};
  pex_chk_js("var = ;", err);
  auto is = [](Items items) { return [items](const Items&) { return items; }; };
  auto req = [](Items items) { return [items] { return items; }; };
  auto newId = [](int32_t* id) {
    return [id](const Items& r) {
      *id = r.size() > 1 ? I32Of(r[1]) : 0;
      return Items{I32(0), I32(*id)};
    };
  };
  const Item noNul = Text("sleep " + std::string(PEX_CMD_SIZE - 6, '1'), PEX_CMD_SIZE);
  std::string longest = "a = 1";  // a script line of the longest a command field holds
  while (longest.size() < PEX_CMD_SIZE - 1) longest += "+1";
  int32_t nid3 = 0;
  auto newNode = [](int32_t* nid) {
    return [nid](const Items& r) {
      *nid = r.empty() ? 0 : I32Of(r[0]);
      return Items{I32(*nid > 0 ? *nid : 1)};  // the status is the new node's id
    };
  };
  const std::vector<Row> rows = {
      {"pex_version", None, is({I32(PEX_VERSION)})},
      {"get_pex_status", None, is({I32(PEX_SYS_READY)})},
      {"get_cur_project", None, is({I32(0), Str("default")})},
      {"get_cur_product", None, [](const Items&) { return LocalText(get_cur_product); }},
      {"get_product_path", None, [](const Items&) { return LocalText(get_product_path); }},
      // Projects and products: names as 32-byte raw items, the lists as one raw item.
      {"create_project", req({Text("remote", PEX_NAME_SIZE)}), is({I32(0)})},
      {"create_project", req({Text("remote", PEX_NAME_SIZE)}), is({I32(PEX_E_EXISTS)})},
      {"create_project", req({Text("..", PEX_NAME_SIZE)}), is({I32(PEX_E_INVALID)})},
      {"copy_project", req({Text("copy", PEX_NAME_SIZE), Text("remote", PEX_NAME_SIZE)}),
       is({I32(0)})},
      {"get_all_project", None,
       is({I32(21), Raw(std::string("copy\0default\0remote\0", 21).data(), 21)})},
      {"delete_project", req({Text("copy", PEX_NAME_SIZE)}), is({I32(0)})},
      {"delete_project", req({Text("default", PEX_NAME_SIZE)}), is({I32(PEX_E_BUSY)})},
      {"load_project", req({Text("DEFAULT", PEX_NAME_SIZE)}), is({I32(0)})},
      {"create_product", req({Text("p2", PEX_NAME_SIZE)}), is({I32(0)})},
      {"copy_product", req({Text("p3", PEX_NAME_SIZE), Text("p2", PEX_NAME_SIZE)}),
       is({I32(0)})},
      {"delete_product", req({Text("p3", PEX_NAME_SIZE)}), is({I32(0)})},
      {"load_product", req({Text("p2", PEX_NAME_SIZE)}), is({I32(0)})},
      {"get_all_product", None, is({I32(12), Raw(std::string("default\0p2\0", 12).data(), 12)})},
      {"get_cur_product", None, is({I32(0), Str("p2")})},
      // Remote clients move the root only inside the application folder.
      {"set_product_path", req({Text("/elsewhere", PEX_PATH_SIZE)}), is({I32(PEX_E_INVALID)})},
      {"set_product_path", req({Text("roots/../../up", PEX_PATH_SIZE)}),
       is({I32(PEX_E_INVALID)})},
      {"set_product_path", req({Text("roots\\..\\..\\up", PEX_PATH_SIZE)}),
       is({I32(PEX_E_INVALID)})},
      {"set_product_path", req({Text("roots/new", PEX_PATH_SIZE)}), is({I32(0)})},
      {"get_product_path", None, is({I32(0), Str("roots/new")})},
      {"set_product_cfg", req({Str("12"), Str("axis"), Str("speed"), Str("mm/s, 1..99")}),
       is({I32(0)})},
      {"set_product_cfg", req({Str("1"), Str("pex"), Str("offWarn"), Str("")}),
       is({I32(PEX_E_INVALID)})},
      {"get_product_cfg", req({Str("axis"), Str("speed")}),
       is({I32(0), Str("12"), Str("mm/s, 1..99")})},
      {"get_product_cfg_list", None,
       is({I32(1), Str("12"), Str("axis"), Str("speed"), Str("mm/s, 1..99")})},
      {"pex_get_cfg", None, is({I32(0), RawOf(cfg)})},
      {"pex_set_cfg", req({RawOf(changed)}), is({I32(0)})},
      {"pex_get_cfg", None, is({I32(0), RawOf(changed)})},
      {"pex_analog_signal", req({I32(9), I32(1)}), is({I32(0)})},  // no such signal
      // A ready flow: the status 0 and nothing after it.
      {"get_proc_status", req({I32(kMoves)}), is({I32(PEX_FLOW_READY)})},
      {"get_task_status", req({I32(kMoves)}), is({I32(0)})},
      {"proc_start", req({I32(kAsks), I32(0)}), is({I32(0)}),
       [] { return TaskState(kAsks, 3); }},
      // A running flow: its status and the step being run.
      {"get_proc_status", req({I32(kAsks)}), is({I32(PEX_FLOW_RUNNING), I32(kAsksStep)})},
      {"get_task_status", req({I32(kAsks)}),
       is({I32(3), I32(kAsks), I32(kAsksStep), I32(kAppNode)})},
      {"proc_pause", req({I32(kMoves), I32(1)}), is({I32(0)})},  // 0 also when refused
      {"jump_node", req({I32(kNextNode)}), is({I32(0)}), [] { return RunEnded(kAsks); }},
      {"get_proc_ct", req({I32(kAsks)}),
       [](const Items&) { return Items{I32(get_proc_ct(kAsks))}; }},
      {"proc_start", req({I32(9999), I32(0)}), is({I32(PEX_E_PROC_ID)})},
      {"proc_stop", req({I32(9999)}), is({I32(PEX_E_PROC_ID)})},
      {"proc_reset", req({I32(9999)}), is({I32(PEX_E_PROC_ID)})},
      {"proc_debug", req({I32(29999)}), is({I32(PEX_E_STEP_ID)})},
      {"reset_break", req({I32(29999)}), is({I32(PEX_E_STEP_ID)})},
      {"jump_step", req({I32(29999)}), is({I32(PEX_E_STEP_ID)})},
      {"jump_node", req({I32(99999999)}), is({I32(PEX_E_NODE_ID)})},
      // A new flow, step and node: the new id alone comes back.
      {"create_proc", req({RawOf(Proc("remote", 0, 0))}), newId(&pid)},
      {"update_proc", [&] { return Items{RawOf(Proc("renamed", pid, 0))}; }, is({I32(0)})},
      {"get_proc_info", [&] { return Items{I32(pid)}; },
       [&](const Items&) { return LocalRecord<TProcInfo>(get_proc_info, pid); }},
      {"insert_step", [&] { return Items{I32(pid), I32(0), RawOf(Step(0, "first", ""))}; },
       newId(&sid)},
      {"update_step", [&] { return Items{RawOf(Step(sid, "first", "a = 1"))}; }, is({I32(0)})},
      {"get_step_info", [&] { return Items{I32(sid)}; },
       [&](const Items&) { return LocalRecord<TStepInfo>(get_step_info, sid); }},
      {"enable_step", [&] { return Items{I32(sid), I32(0)}; }, is({I32(0)})},
      {"enable_step", [&] { return Items{I32(sid), I32(1)}; }, is({I32(0)})},
      {"break_step", [&] { return Items{I32(sid)}; }, is({I32(0)})},
      {"insert_node", [&] { return Items{I32(sid), I32(0), RawOf(Node(0, pid, kSleep, "5"))}; },
       newId(&nid1)},
      {"insert_node_by_cmd",
       [&] { return Items{I32(sid), I32(1), I32(pid), Text("sleep 7", PEX_CMD_SIZE)}; },
       newNode(&nid2)},
      {"insert_node_by_cmd", [&] { return Items{I32(sid), I32(2), I32(pid), Text(longest, PEX_CMD_SIZE)}; },
       newNode(&nid3)},
      {"get_node_cmd", [&] { return Items{I32(nid3)}; }, [&](const Items&) {
         return Items{I32(0), Str(longest)};
       }},
      // A command line without its NUL reaches the function too long.
      {"insert_node_by_cmd", [&] { return Items{I32(sid), I32(3), I32(pid), noNul}; },
       is({I32(PEX_E_SCRIPT)})},
      {"update_node", [&] { return Items{RawOf(Node(nid1, pid, kSleep, "6"))}; }, is({I32(0)})},
      {"update_node_by_cmd", [&] { return Items{I32(nid2), Text("sleep 8", PEX_CMD_SIZE)}; },
       is({I32(0)})},
      {"get_node_info", [&] { return Items{I32(nid1)}; },
       [&](const Items&) { return LocalRecord<TNodeInfo>(get_node_info, nid1); }},
      {"get_node_cmd", [&] { return Items{I32(nid2)}; }, is({I32(0), Str("sleep 8")})},
      {"enable_node", [&] { return Items{I32(nid2), I32(0)}; }, is({I32(0)})},
      {"break_node", [&] { return Items{I32(nid1)}; }, is({I32(0)})},
      {"get_all_proc", None,
       [](const Items&) {
         return LocalList<TProcInfo>([] { return get_all_proc(nullptr); },
                                     [](TProcInfo* out) { return get_all_proc(out); });
       }},
      {"get_all_step", [&] { return Items{I32(pid)}; },
       [&](const Items&) {
         TStepInfo s{};
         get_step_info(sid, &s);
         return Items{I32(1), Raw("first", 6), Raw("a = 1", 6), I32(sid), I32(s.state)};
       }},
      {"get_all_step", req({I32(9999)}), is({I32(0)})},
      {"get_all_node", [&] { return Items{I32(sid)}; },
       [&](const Items&) {
         return LocalList<TNodeInfo>([&] { return get_all_node(sid, nullptr); },
                                     [&](TNodeInfo* out) { return get_all_node(sid, out); });
       }},
      {"get_task_node", [&] { return Items{I32(sid), I32(pid)}; },
       [&](const Items&) {
         return LocalList<TNodeInfo>([&] { return get_task_node(sid, pid, nullptr); },
                                     [&](TNodeInfo* out) { return get_task_node(sid, pid, out); });
       }},
      {"get_task_node", [&] { return Items{I32(kMovesStep), I32(1)}; },
       [&](const Items&) {
         return LocalList<TNodeInfo>([] { return get_task_node(kMovesStep, 1, nullptr); },
                                     [](TNodeInfo* out) { return get_task_node(kMovesStep, 1, out); });
       }},
      {"delete_node", [&] { return Items{I32(nid3)}; }, is({I32(0)})},
      {"delete_node", [&] { return Items{I32(nid2)}; }, is({I32(0)})},
      {"delete_node", [&] { return Items{I32(nid2)}; }, is({I32(PEX_E_NOT_FOUND)})},
      {"delete_step", [&] { return Items{I32(sid)}; }, is({I32(0)})},
      // A script that compiles: the status alone; one that does not: -950 and the text.
      {"pex_chk_js", req({Text("var x = 1", 255)}), is({I32(0)})},
      {"pex_chk_js", req({Text("var = ;", 255)}), is({I32(PEX_E_SCRIPT), Str(err)})},
      // A second registration, also of the same client, while the first stands.
      {"regist_proc_notify", None, is({I32(0)})},
      {"regist_proc_notify", None, is({I32(PEX_E_REGISTERED)})},
      {"unregist_proc_notify", None, is({I32(0)})},
      {"unregist_proc_notify", None, is({I32(PEX_E_INVALID)})},
      // A work plate: its flags travel as bSavePos, bRunSType, bEnable, its texts as strings, its
      // id not at all.
      {"set_matrix", req(PlateRequest(3, "tray")), is({I32(0)})},
      {"set_matrix", req(PlateRequest(4, "TRAY")), is({I32(PEX_E_EXISTS)})},
      {"get_matrix", req({I32(3)}),
       is({I32(0), U16(0), U16(1), U16(2), F64(5.5), F64(-7.25), Str("tray"), Str("10*2"),
           Str("20"), Str("2")})},
      {"get_matrix", req({I32(21)}), is({I32(PEX_E_INVALID)})},
      {"get_matrix_info", req({I32(3)}), is({I32(0), RawOf(TMatrixInfo{3, 2, 5, 6})})},
      {"get_matrix_info", req({I32(0)}), is({I32(PEX_E_INVALID)})},
      // Node 4 begins the second row, walked backwards.
      {"get_matrix_node", req({I32(3), I32(4)}),
       is({I32(0), RawOf(TMatrixNode{4, 3, 2, 0, 25.5, 12.75})})},
      {"get_matrix_node", req({I32(3), I32(7)}), is({I32(PEX_E_INVALID)})},
      {"get_matrix_cur_node", req({I32(3)}), is({I32(PEX_E_INVALID)})},  // none is current
      {"set_matrix_cur_node", req({I32(3), I32(4)}), is({I32(0), I32(4)})},
      {"get_matrix_cur_node", req({I32(3)}),
       is({I32(0), RawOf(TMatrixNode{4, 3, 2, 0, 25.5, 12.75})})},
      {"set_matrix_cur_node", req({I32(3), I32(7)}), is({I32(PEX_E_INVALID)})},
      {"pex_shutdown", None, is({I32(0)})},
      {"get_pex_status", None, is({I32(PEX_SYS_NOT_INIT)})},
      {"pex_startup", None, is({I32(0)})},
      {"get_pex_status", None, is({I32(PEX_SYS_WAIT_RESET)})},
  };
  std::set<std::string> called;
  for (const Row& row : rows) {
    const pexwire::FunctionSpec* fn = pexwire::Find(row.name);
    ASSERT_NE(nullptr, fn) << row.name;
    const Items request = row.request();
    EXPECT_EQ("", RequestFault(*fn, request)) << row.name;
    Client::Reply reply = client.Call(row.name, request);
    ASSERT_EQ(RELAYC_OK, reply.rc) << row.name;
    EXPECT_EQ("", WireFormFault(*fn, reply.items)) << row.name;
    EXPECT_EQ(row.expect(reply.items), reply.items) << row.name;
    if (row.then) {
      EXPECT_TRUE(row.then()) << row.name;
    }
    called.insert(row.name);
  }
  // Every served function is in the table.
  for (const pexwire::FunctionSpec& fn : pexwire::Functions()) {
    EXPECT_EQ(1u, called.count(fn.name)) << fn.name << " has no case";
  }
}

TEST_F(RemoteCallTest, ACallappNodeReachesTheRegisteredClientAsProcReCall) {
  ServeReady();
  ServerCalls toClient, toOther;
  Client client(endpoint), other(endpoint);
  toClient.Attach(client);
  toOther.Attach(other);
  ASSERT_EQ(0, client.Status("regist_proc_notify"));
  ASSERT_EQ(PEX_E_REGISTERED, other.Status("regist_proc_notify"));
  ASSERT_EQ(0, other.Status("proc_start", {I32(kAsks), I32(0)}));
  ASSERT_TRUE(toClient.Wait(1));
  EXPECT_EQ((std::vector<Items>{{Str("ProcReCall"), I32(PEX_NOTIFY_CALLAPP), I32(kAppNode)}}),
            toClient.Calls());
  // The client goes on with the task, as an application does.
  EXPECT_EQ(0, client.Status("jump_node", {I32(kNextNode)}));
  EXPECT_TRUE(RunEnded(kAsks));
  EXPECT_EQ(1u, toClient.Calls().size());
  EXPECT_EQ(0u, toOther.Calls().size());
}

// Within the relay's silence bound (3 s) at most: a client that said goodbye at once, one that
// stopped speaking once the bound has passed on the library's clock.
TEST_F(RemoteCallTest, AClientThatDisconnectsOrFallsSilentLosesItsRegistration) {
  ASSERT_NE("", Serve());
  Client other(endpoint);
  auto otherRegisters = [&] {
    return WaitFor([&] { return other.Status("regist_proc_notify") == 0; }, 10000);
  };
  {
    Client leaving(endpoint);
    ASSERT_EQ(0, leaving.Status("regist_proc_notify"));
    ASSERT_EQ(PEX_E_REGISTERED, other.Status("regist_proc_notify"));
  }
  EXPECT_TRUE(otherRegisters());
  ASSERT_EQ(0, other.Status("unregist_proc_notify"));

  void* ctx = zmq_ctx_new();
  {
    RawPeer silent(ctx, endpoint);  // a connection that never pings
    silent.Call(1, "regist_proc_notify", "");
    ::Answer a = ReadAnswer(silent.Receive());
    ASSERT_TRUE(a.got);
    ASSERT_EQ(1u, a.items.size());
    ASSERT_EQ(0, BytesI32(a.items[0]));
    ASSERT_EQ(PEX_E_REGISTERED, other.Status("regist_proc_notify"));
    sys_SetTickManual(true);
    sys_AdvanceTickCount(RELAY_PEER_SILENCE_MS + 1);
    EXPECT_TRUE(otherRegisters());
  }
  zmq_ctx_term(ctx);
}

TEST_F(RemoteCallTest, SixteenClientsCallAtOnceWhileFlowsAreEdited) {
  ServeReady();
  constexpr int kClients = 16, kRounds = 40;
  std::mutex mu;
  std::vector<std::string> faults;
  auto fault = [&](std::string what) {
    std::lock_guard<std::mutex> g(mu);
    if (faults.size() < 10) faults.push_back(std::move(what));
  };
  // Each editor (two on the host, every fourth client remotely) grows and shrinks a flow of
  // its own and adds flows, so that every list changes while it is read.
  auto editHost = [&](int n) {
    for (int i = 0; i < kRounds; ++i) {
      TProcInfo proc = Proc(("host" + std::to_string(n) + "_" + std::to_string(i)).c_str(), 0, 0);
      if (create_proc(&proc) != 0) return fault("create_proc on the host");
      TStepInfo step = Step(0, "s", "");
      if (insert_step(proc.pid, 0, &step) != 0) return fault("insert_step on the host");
      if (insert_node_by_cmd(step.sid, 0, proc.pid, "sleep 1") <= 0)
        return fault("node on the host");
      if (insert_step(proc.pid, 1, &step) != 0 || delete_step(step.sid) != 0) {
        return fault("insert and delete a step on the host");
      }
    }
  };
  auto callRemote = [&](int n) {
    Client c(endpoint);
    if (c.rc != RELAYC_OK) return fault("connect");
    auto check = [&](const char* name, const Items& request) {
      Client::Reply r = c.Call(name, request);
      if (r.rc != RELAYC_OK) return fault(std::string(name) + ": no reply"), Items{};
      if (std::string f = WireFormFault(*pexwire::Find(name), r.items); !f.empty()) {
        return fault(std::string(name) + ": " + f), Items{};
      }
      return r.items;
    };
    int32_t mine = 0;
    if (n % 4 == 0) {
      Items created =
          check("create_proc", {RawOf(Proc(("remote" + std::to_string(n)).c_str(), 0, 0))});
      if (created.size() != 2) return fault("create_proc remotely");
      mine = I32Of(created[1]);
    }
    for (int i = 0; i < kRounds; ++i) {
      if (I32Of(check("get_pex_status", {}).at(0)) != PEX_SYS_READY) fault("status");
      check("get_all_proc", {});
      check("get_all_step", {I32(kMoves)});
      check("get_all_node", {I32(kMovesStep)});
      check("get_task_node", {I32(kMovesStep), I32(1)});
      if (mine == 0) continue;
      Items step = check("insert_step", {I32(mine), I32(0), RawOf(Step(0, "r", ""))});
      check("get_all_step", {I32(mine)});
      if (step.size() == 2) check("delete_step", {step[1]});
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 2; ++n) threads.emplace_back(editHost, n);
  for (int n = 0; n < kClients; ++n) threads.emplace_back(callRemote, n);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::vector<std::string>{}, faults);
}

TEST_F(RemoteCallTest, PexDeinitWhileClientsCallEnds) {
  ServeReady();
  std::atomic<bool> ending{false}, stop{false};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> callers;
  for (int n = 0; n < 8; ++n) {
    callers.emplace_back([&] {
      Client c(endpoint, nullptr, 2000);
      for (int i = 0; !stop && c.rc == RELAYC_OK; ++i) {
        const bool list = i % 2 == 0;
        const char* name = list ? "get_all_proc" : "get_proc_info";
        Client::Reply r = c.Call(name, list ? Items{} : Items{I32(kMoves)});
        if (r.rc != RELAYC_OK) {
          if (!ending) ++wrong;  // a call may go unanswered only once serving ends
          continue;
        }
        ++answered;
        // The answer, or after the flag is cleared the refusal, in the function's wire form.
        if (!WireFormFault(*pexwire::Find(name), r.items).empty()) ++wrong;
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return answered > 100; }));
  ending = true;
  Watchdog(
      "pex_deinit while clients call", [] { EXPECT_EQ(0, pex_deinit()); }, 30000);
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(RemoteCallTest, ANonLoopbackAddressWithoutKeysIsNotServed) {
  trace_capture(true);
  for (const char* listen : {"tcp://0.0.0.0:0", "tcp://*:0", "tcp://localhost:0"}) {
    trace_take();
    EXPECT_EQ("", Serve({{"listen", listen}})) << listen;
    EXPECT_TRUE(trace_captured(1, "not serving")) << listen;
    EXPECT_EQ(2, get_all_proc(nullptr)) << listen;  // the library itself is up
    ASSERT_EQ(0, pex_deinit());
  }
  trace_capture(false);
}

TEST_F(RemoteCallTest, WithKeysAListedClientIsServedAndAnUnknownOneRefused) {
  char sPub[41], sSec[41], kPub[41], kSec[41], uPub[41], uSec[41];
  ASSERT_EQ(RELAYC_OK, relayc_keygen(sPub, sSec));
  ASSERT_EQ(RELAYC_OK, relayc_keygen(kPub, kSec));
  ASSERT_EQ(RELAYC_OK, relayc_keygen(uPub, uSec));
  write_file(at("keys/server.key"), std::string(sSec) + "\n");
  write_file(at("keys/clients"), std::string("# the line computer\n") + kPub + "\n");
  for (auto [dir, pub, sec] :
       {std::tuple{"known", kPub, kSec}, std::tuple{"unknown", uPub, uSec}}) {
    write_file(at(std::string(dir) + "/client.key"), std::string(sec) + "\n");
    write_file(at(std::string(dir) + "/client.pub"), std::string(pub) + "\n");
    write_file(at(std::string(dir) + "/server.pub"), std::string(sPub) + "\n");
  }
  ASSERT_NE("", Serve({{"secret_key", "keys/server.key"}, {"client_keys", "keys/clients"}}));
  Client known(endpoint, at("known").c_str());
  ASSERT_EQ(RELAYC_OK, known.rc);
  EXPECT_EQ(2, known.Status("get_all_proc"));
  Client unknown(endpoint, at("unknown").c_str(), 3000);
  EXPECT_EQ(RELAYC_E_AUTH, unknown.rc);
  Client none(endpoint, nullptr, 3000);
  EXPECT_NE(RELAYC_OK, none.rc);
}

}  // namespace
}  // namespace remote

// pexctl against a server in the test process that serves a few of pex's names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <sstream>

#include "pex.h"
#include "pexctl.h"
#include "relay.h"
#include "relay_keys.h"
#include "relay_kit.h"

namespace {

// Runs pexctl's commands in the test process, and finally the built program, against a relay
// server whose functions are stubs with fixed answers. Setup registers the stubs and starts the
// server; a test then hands arguments to Pex, which adds the endpoint and returns the exit code
// and both outputs. Stubs are called by the server while pexctl runs, so they store the items they
// popped and the peer that registered under this lock. The tests compare those items with what was
// typed, and the printed text with what the stubs replied.
std::mutex g_mu;
std::vector<std::string> g_request;  // the items the last stub call popped
int g_calls = 0;
// Zero stands for no registered peer.
RelayPeer g_registered = 0;
// Points at the latch of the running test and must be set before serving starts, since the
// registration stub uses it unchecked.
Latch* g_registeredLatch;

// Each call replaces the items of the one before, so a test has to look at them before it makes
// its next recorded call.
void Took(std::vector<std::string> items) {
  std::lock_guard<std::mutex> g(g_mu);
  g_request = std::move(items);
  ++g_calls;
}

// The status is the first item of a reply, so stubs call this before they push anything else. The
// 0 returned says that the stub itself ran: a negative status travels as data, while a failed pop
// is returned as the handler's own result.
int32_t Status(RelayCall* call, int32_t status) {
  relay_push_param(call, &status, 4);
  return 0;
}

TProcInfo Proc(const char* name, int32_t pid, int32_t type) {
  // Zeroing leaves the start and pause texts empty, which the printed table must show as blank
  // columns.
  TProcInfo p{};
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.pid = pid;
  p.type = type;
  return p;
}

int32_t GetPexStatus(RelayCall* call) { return Status(call, PEX_SYS_READY); }

int32_t CreateProc(RelayCall* call) {
  TProcInfo info;
  // The record is one raw item, so the pop succeeds only if pexctl sends exactly sizeof(TProcInfo)
  // bytes.
  if (int rc = relay_pop_param(call, &info, sizeof info); rc != 0) return rc;
  Took({std::string(reinterpret_cast<char*>(&info), sizeof info)});
  int32_t pid = 1010;
  Status(call, 0);
  relay_push_param(call, &pid, 4);
  return 0;
}

int32_t GetAllProc(RelayCall* call) {
  // The second name holds an escape sequence that clears a terminal. The printing tests expect its
  // control byte as the visible text \x1b.
  TProcInfo procs[] = {Proc("main", 1010, PEX_PROC_MAIN),
                       Proc("reset\x1b[2J", 1011, PEX_PROC_RESET)};
  // Here the status is the number of records that follow, one item each.
  Status(call, 2);
  for (const TProcInfo& p : procs) relay_push_param(call, &p, sizeof p);
  return 0;
}

int32_t GetProcStatus(RelayCall* call) {
  int32_t pid;
  if (int rc = relay_pop_param(call, &pid, 4); rc != 0) return rc;
  // Any other pid gets a status without a step item, so the caller has to cope with a reply that
  // ends early.
  if (pid != 1010) return Status(call, PEX_FLOW_READY);
  int32_t step = 20001;
  Status(call, PEX_FLOW_RUNNING);
  relay_push_param(call, &step, 4);
  return 0;
}

int32_t ProcStart(RelayCall* call) {
  int32_t pid, step;
  if (int rc = relay_pop_param(call, &pid, 4, &step, 4); rc != 0) return rc;
  Took({I32Bytes(pid), I32Bytes(step)});
  return Status(call, pid == 1010 ? 0 : PEX_E_PROC_ID);
}

int32_t GetAllProject(RelayCall* call) {
  static const char names[] = "a\0bc\0";  // with the array's own NUL: 6 bytes
  // The status is a byte count, 6 for "a", "bc" and the empty name that ends the list, each with
  // its NUL.
  Status(call, sizeof names);
  relay_push_param(call, names, sizeof names);
  return 0;
}

int32_t SetMatrix(RelayCall* call) {
  int32_t mid;
  uint16_t save, stype, enable;
  double x, y;
  char name[32] = {}, col[256] = {}, row[256] = {}, off[256] = {};
  // The numbers come first as raw items of their exact widths, 2 bytes for each of the three flags
  // and 8 for each coordinate; the four texts follow as strings.
  if (int rc = relay_pop_param(call, &mid, 4, &save, 2, &stype, 2, &enable, 2, &x, 8, &y, 8);
      rc != 0) {
    return rc;
  }
  if (int rc = relay_pop_string(call, name, 32, col, 256, row, 256, off, 256); rc != 0) return rc;
  char xy[64];
  // Both numbers go into one text, so that 1.5 and -2e1 can be compared as "1.5 -20".
  std::snprintf(xy, sizeof xy, "%g %g", x, y);
  Took({std::to_string(mid), std::to_string(save), std::to_string(stype), std::to_string(enable),
        xy, name, col, row, off});
  return Status(call, 0);
}

int32_t GetMatrix(RelayCall* call) {
  int32_t mid;
  if (int rc = relay_pop_param(call, &mid, 4); rc != 0) return rc;
  uint16_t save = 1, stype = 0, enable = 1;
  double x = 10.5, y = -2;
  Status(call, 0);
  relay_push_param(call, &save, 2, &stype, 2, &enable, 2, &x, 8, &y, 8);
  relay_push_string(call, "tray", "10,10", "5", "3");
  return 0;
}

int32_t GetAllStep(RelayCall* call) {
  int32_t pid;
  if (int rc = relay_pop_param(call, &pid, 4); rc != 0) return rc;
  int32_t sid = 20001, state = PEX_STATE_BREAK;
  Status(call, 1);
  // These texts are raw items that include their NUL: 4 characters and 1 make 5 for "load", 5 and
  // 1 make 6 for "x = 1".
  relay_push_param(call, "load", 5, "x = 1", 6, &sid, 4, &state, 4);
  return 0;
}

int32_t ChkJs(RelayCall* call) {
  char script[256] = {};
  // The script is a raw field of exactly 255 bytes, which leaves 254 characters and a NUL. The
  // buffer is one byte longer, so it stays terminated whatever arrives.
  if (int rc = relay_pop_param(call, script, 255); rc != 0) return rc;
  Took({script});
  Status(call, PEX_E_SCRIPT);
  relay_push_string(call, "line 1: unexpected end");
  return 0;
}

int32_t RegistProcNotify(RelayCall* call) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_registered = get_relay(call);
  }
  // Opened only after the peer is stored, so a test that has waited on the latch finds a valid
  // peer.
  g_registeredLatch->Open();
  return Status(call, 0);
}

int32_t UnregistProcNotify(RelayCall* call) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_registered = 0;
  }
  return Status(call, 0);
}

struct Outcome {
  int exit;
  std::string out, err;
};

class Pexctl : public RelayServerTest {
 protected:
  void SetUp() override {
    RelayServerTest::SetUp();
    g_calls = 0;
    g_registered = 0;
    g_registeredLatch = &registered_;
    const std::pair<const char*, RelayFn> stubs[] = {{"get_pex_status", GetPexStatus},
                                                     {"create_proc", CreateProc},
                                                     {"get_all_proc", GetAllProc},
                                                     {"get_proc_status", GetProcStatus},
                                                     {"proc_start", ProcStart},
                                                     {"get_all_project", GetAllProject},
                                                     {"set_matrix", SetMatrix},
                                                     {"get_matrix", GetMatrix},
                                                     {"get_all_step", GetAllStep},
                                                     {"pex_chk_js", ChkJs},
                                                     {"regist_proc_notify", RegistProcNotify},
                                                     {"unregist_proc_notify", UnregistProcNotify}};
    for (const auto& [name, fn] : stubs) proxy_regist_fun(name, fn);
    // Serving starts last, when the stubs are registered and the latch pointer is set.
    ep_ = Serve();
    ASSERT_FALSE(ep_.empty());
  }
  Outcome Pex(std::vector<std::string> args, const std::atomic<bool>* stop = nullptr) {
    // The endpoint goes in front, because the command and its own arguments follow the options.
    args.insert(args.begin(), {"--connect", ep_});
    std::ostringstream out, err;
    // Stands in for the stop flag in commands that end by themselves.
    std::atomic<bool> never{false};
    int exit = RunPexctl(args, out, err, stop != nullptr ? *stop : never);
    return {exit, out.str(), err.str()};
  }
  std::string ep_;
  Latch registered_;
};

std::vector<std::string> Request() {
  // The copy is made under the lock, so the caller can read it without holding anything.
  std::lock_guard<std::mutex> g(g_mu);
  return g_request;
}

TEST_F(Pexctl, ArgumentsAreTypedByTheWireTable) {
  // Arguments given by name may come in any order and may leave fields out: pause is never given
  // and arrives empty. The pid is accepted in hexadecimal, 0x10 being 16.
  Outcome r = Pex({"call", "create_proc", "name=main flow", "type=1", "start=X1", "pid=0x10"});
  ASSERT_EQ(r.exit, kPexctlOk) << r.err;
  TProcInfo sent;
  ASSERT_EQ(Request()[0].size(), sizeof sent);
  std::memcpy(&sent, Request()[0].data(), sizeof sent);
  EXPECT_STREQ(sent.name, "main flow");
  EXPECT_STREQ(sent.start, "X1");
  EXPECT_STREQ(sent.pause, "");
  EXPECT_EQ(sent.pid, 16);
  EXPECT_EQ(sent.type, 1);
  EXPECT_EQ(r.out, "status: 0\npid: 1010\n");

  // Positional and named arguments are mixed here, each named one at its own place in the order.
  // The last argument is an empty text and must still be sent as an item.
  r = Pex({"call", "set_matrix", "3", "bSavePos=1", "0", "1", "1.5", "-2e1", "name=tray", "10,10",
           "5", ""});
  ASSERT_EQ(r.exit, kPexctlOk) << r.err;
  EXPECT_EQ(Request(),
            (std::vector<std::string>{"3", "1", "0", "1", "1.5 -20", "tray", "10,10", "5", ""}));

  // The script contains equals signs but must be taken whole as a value, not split into a name and
  // a value.
  r = Pex({"call", "pex_chk_js", "x = = 1"});
  // A negative status makes the command fail, yet the reply is still printed in full, with the
  // script error it carries.
  EXPECT_EQ(r.exit, kPexctlFailed);
  EXPECT_EQ(Request()[0], "x = = 1");
  EXPECT_EQ(r.out, "status: -950\nerr: line 1: unexpected end\n");
  EXPECT_NE(r.err.find("-950"), std::string::npos);
}

TEST_F(Pexctl, WrongArgumentsCallNothing) {
  // The values sit just outside their limits: 4294967296 is 2 to the 32nd, 65536 is one above the
  // largest 16-bit value, and a name of 32 characters leaves no room for the NUL in its 32-byte
  // field. The second member is a piece of the message expected on the error output.
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"call", "proc_start", "1010"}, "missing step_id"},
      {{"call", "proc_start", "1010", "0", "7"}, "no argument left"},
      {{"call", "proc_start", "pid", "0"}, "no 32-bit integer"},
      {{"call", "proc_start", "4294967296", "0"}, "no 32-bit integer"},
      {{"call", "set_matrix", "1", "65536", "0", "0", "0", "0", "n", "", "", ""}, "0 to 65535"},
      {{"call", "set_matrix", "1", "0", "0", "0", "1,5", "0", "n", "", "", ""}, "no number"},
      {{"call", "set_matrix", "1", "0", "0", "0", "0", "0", std::string(32, 'n'), "", "", ""},
       "longer than 31"},
      {{"call", "create_proc", std::string("name=") + std::string(32, 'n')}, "longer than 31"},
      {{"call", "pex_chk_js", std::string(255, 's')}, "longer than 254"},
      {{"call", "no_such_function"}, "no function"},
      {{"call"}, "get_pex_status"},  // lists the functions
      {{"frobnicate"}, "usage"},
  };
  for (const Case& c : cases) {
    Outcome r = Pex(c.args);
    EXPECT_EQ(r.exit, kPexctlUsage) << c.why;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  // The existing functions named in these calls count themselves in Took, so zero shows that the
  // arguments were refused before anything was sent.
  EXPECT_EQ(g_calls, 0);
}

TEST_F(Pexctl, RepliesArePrintedReadably) {
  // Tables size their columns by the text as printed: the escaped name takes 12 characters, so
  // with a gap of two the next column starts at 14. A lone status is printed without further
  // lines, as for pid 1011.
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"call", "get_pex_status"}, "status: 3\n"},
      {{"call", "get_proc_status", "1010"}, "status: 1\nrun_step: 20001\n"},
      {{"call", "get_proc_status", "1011"}, "status: 0\n"},
      {{"call", "get_all_project"}, "status: 6\na\nbc\n"},
      {{"call", "get_all_proc"},
       "status: 2\n"
       "name          start  pause  pid   type\n"
       "main                        1010  1\n"
       "reset\\x1b[2J                1011  2\n"},
      {{"call", "get_all_step", "1010"},
       "status: 1\ndesc  script  sid    state\nload  x = 1   20001  3\n"},
      {{"call", "get_matrix", "1"},
       "status: 0\nbSavePos: 1\nbRunSType: 0\nbEnable: 1\nstartX: 10.5\nstartY: -2\nname: tray\n"
       "col: 10,10\nrow: 5\noff: 3\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Pex(c.args);
    EXPECT_EQ(r.exit, kPexctlOk) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

TEST_F(Pexctl, ANegativeResultExitsNonZeroWithItsCode) {
  // The stub knows only pid 1010, so 999 gives PEX_E_PROC_ID, which is -796.
  Outcome r = Pex({"call", "proc_start", "999", "0"});
  EXPECT_EQ(r.exit, kPexctlFailed);
  EXPECT_EQ(r.out, "status: -796\n");
  EXPECT_NE(r.err.find("returned -796"), std::string::npos) << r.err;
  r = Pex({"call", "get_node_cmd", "1000001"});  // served by pex, not by this server
  // A call the server refuses has an exit code of its own, distinct from a function that ran and
  // returned a negative status.
  EXPECT_EQ(r.exit, kPexctlRelay);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

TEST_F(Pexctl, StatusShowsTheSystemAndEveryFlow) {
  Outcome r = Pex({"status"});
  ASSERT_EQ(r.exit, kPexctlOk) << r.err;
  // Flow 1011 shows step 0 because its status reply carries no step. Its name is escaped here too.
  EXPECT_EQ(r.out,
            "system: 3 (ready)\n"
            "pid   status         step   type  name\n"
            "1010  1 running      20001  1     main\n"
            "1011  0 ready        0      2     reset\\x1b[2J\n");
}

TEST_F(Pexctl, WatchPrintsEachProcReCallUntilStopped) {
  std::atomic<bool> stop{false};
  // Watching blocks until the stop flag is set, so it needs a thread of its own while the test
  // plays the server's part.
  auto watch = std::async(std::launch::async, [&] { return Pex({"watch"}, &stop); });
  // Before the registration arrives there is no peer to call.
  ASSERT_TRUE(registered_.Wait());
  RelayPeer peer;
  {
    std::lock_guard<std::mutex> g(g_mu);
    peer = g_registered;
  }
  for (auto [kind, nid] : {std::pair{PEX_NOTIFY_CALLAPP, 1000001}, {PEX_NOTIFY_ERROR, 1000002}}) {
    // The server calls the client here. A result that is not null means the watcher answered, so
    // each notice has reached it before the stop flag is set.
    RelayResult* r = relay_call(peer, "ProcReCall", &kind, 4, &nid, 4);
    EXPECT_NE(r, nullptr);
    free_relay(r);
  }
  stop = true;
  ASSERT_EQ(watch.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Outcome r = watch.get();
  EXPECT_EQ(r.exit, kPexctlOk) << r.err;
  EXPECT_EQ(r.out,
            "watching; Ctrl-C ends\n"
            "ProcReCall kind=0 (callapp) nid=1000001\n"
            "ProcReCall kind=1 (error) nid=1000002\n");
  std::lock_guard<std::mutex> g(g_mu);
  EXPECT_EQ(g_registered, 0u);  // unregistered at the end
}

TEST_F(Pexctl, KeygenWritesAPrivateKeyAndItsPublicKey) {
  std::ostringstream out, err;
  std::atomic<bool> never{false};
  ASSERT_EQ(RunPexctl({"keygen", at("keys"), "line1"}, out, err, never), kPexctlOk) << err.str();
  struct stat st;
  ASSERT_EQ(stat(at("keys/line1.key").c_str(), &st), 0);
  // The mode also contains the file type, so it is masked down to the permission bits: the secret
  // key is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string secret = relay_keys::ReadOneKey(at("keys/line1.key"));
  std::string pub = relay_keys::ReadOneKey(at("keys/line1.pub"));
  // Deriving the public key from the secret one proves that the two files belong together, which
  // reading each of them alone would not.
  EXPECT_EQ(relay_keys::PublicOf(secret), pub);
  // Only the public key is printed, ready to be put into a server's list.
  EXPECT_EQ(out.str(), pub + "\n");
  // An existing key is never overwritten.
  EXPECT_EQ(RunPexctl({"keygen", at("keys"), "line1"}, out, err, never), kPexctlUsage);
  // The refused second run must also leave the old secret in place, since clients or servers may
  // already rely on its public key.
  EXPECT_EQ(relay_keys::ReadOneKey(at("keys/line1.key")), secret);
}

TEST_F(Pexctl, TheProgramExitsWithItsResult) {
  struct Case {
    std::string args;
    int exit;
    const char* out;
  } cases[] = {
      {"call get_pex_status", kPexctlOk, "status: 3\n"},
      {"call proc_start 999 0", kPexctlFailed, "status: -796\n"},
  };
  for (const Case& c : cases) {
    // The command goes through the shell, which splits the arguments at spaces. The error output
    // is dropped, so the pipe carries only what the program prints as its result.
    std::string cmd =
        std::string(PEXCTL_PATH) + " --connect " + ep_ + " " + c.args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    // The wait status holds an exit code only if the program ended normally and not by a signal,
    // so this is checked first.
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), c.exit) << c.args;
    EXPECT_EQ(out, c.out) << c.args;
  }
}

}  // namespace

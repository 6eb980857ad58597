// The exported calls themselves: flow handles, the script check, the list-query bound, malformed
// records, consistent option copies, calls that would wait for their own thread, starts during
// and after a shutdown, and pex_deinit while other threads keep calling.
#include <atomic>
#include <cstring>
#include <thread>

#include "api_fixture.h"
#include "oskit.h"

extern "C" int pex_c_header_check(void);

namespace {

class CallTest : public ApiTest {
 protected:
  TProcInfo NewFlow(const char* name, int type = 0) {
    TProcInfo p = {};
    strcpy(p.name, name);
    p.type = type;
    EXPECT_EQ(0, create_proc(&p));
    return p;
  }
};

}  // namespace

TEST_F(CallTest, TheHeaderIsCAndWorksFromC) { EXPECT_EQ(0, pex_c_header_check()); }

TEST_F(CallTest, FlowHandlesNullStaleAndLive) {
  WriteFlow({1010, 0, "first", {{{1010, kSleep, "10"}}}});
  ASSERT_EQ(0, pex_init());
  IFlow* h = get_iflow(1010);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(h, get_iflows("first"));
  EXPECT_EQ(nullptr, get_iflows("First"));
  EXPECT_EQ(nullptr, get_iflows(nullptr));
  EXPECT_EQ(nullptr, get_iflow(1999));
  EXPECT_EQ(PEX_FLOW_READY, IFlow_GetStatus(h));
  EXPECT_EQ(0, IFlow_GetRunStep(h));

  struct Case {
    const char* name;
    std::function<int32_t(IFlow*)> call;
  };
  const Case calls[] = {
      {"Start", [](IFlow* f) { return IFlow_Start(f, 0); }},
      {"Debug", [](IFlow* f) { return IFlow_Debug(f, 20001); }},
      {"Pause", [](IFlow* f) { return IFlow_Pause(f); }},
      {"Continue", [](IFlow* f) { return IFlow_Continue(f); }},
      {"Stop", [](IFlow* f) { return IFlow_Stop(f); }},
      {"Reset", [](IFlow* f) { return IFlow_Reset(f); }},
      {"GetStatus", [](IFlow* f) { return IFlow_GetStatus(f); }},
      {"GetRunCT", [](IFlow* f) { return IFlow_GetRunCT(f); }},
      {"GetRunStep", [](IFlow* f) { return IFlow_GetRunStep(f); }},
  };
  // The flow behind h is gone after a deinit.
  ASSERT_EQ(0, pex_deinit());
  for (const Case& c : calls) {
    EXPECT_EQ(PEX_E_INVALID, c.call(nullptr)) << c.name;
    EXPECT_EQ(PEX_E_NOT_FOUND, c.call(h)) << c.name << " after deinit";
  }
  // (A new manager may place its flow at the old address: the handle then names a live flow.)
  ASSERT_EQ(0, pex_init());
  EXPECT_NE(nullptr, get_iflow(1010));
}

TEST_F(CallTest, ScriptCheckWithNullArguments) {
  char err[256] = "";
  EXPECT_EQ(PEX_E_SCRIPT, pex_chk_js(nullptr, err));
  EXPECT_NE('\0', err[0]);
  EXPECT_EQ(PEX_E_SCRIPT, pex_chk_js(nullptr, nullptr));
  EXPECT_EQ(0, pex_chk_js("a = 1 + 2", nullptr));
  EXPECT_EQ(PEX_E_SCRIPT, pex_chk_js("a = (", nullptr));
}

TEST_F(CallTest, FillingCallWritesNoMoreThanTheCountingCallTold) {
  ASSERT_EQ(0, pex_init());
  NewFlow("a");
  NewFlow("b");
  ASSERT_EQ(2, get_all_proc(nullptr));
  NewFlow("c");  // the list grows between the two calls
  TProcInfo buf[4];
  memset(buf, 0x5a, sizeof(buf));
  EXPECT_EQ(2, get_all_proc(buf));
  EXPECT_STREQ("a", buf[0].name);
  EXPECT_STREQ("b", buf[1].name);
  const unsigned char* tail = reinterpret_cast<unsigned char*>(&buf[2]);
  for (size_t i = 0; i < 2 * sizeof(TProcInfo); ++i) ASSERT_EQ(0x5a, tail[i]) << i;

  // A thread that counted nothing is bounded by the last count of any thread; a thread's own
  // count wins over a later count of another thread.
  ASSERT_EQ(3, get_all_proc(nullptr));
  NewFlow("d");
  std::thread([] {
    TProcInfo other[4];
    EXPECT_EQ(3, get_all_proc(other));
    EXPECT_EQ(4, get_all_proc(nullptr));
    EXPECT_EQ(4, get_all_proc(other));
  }).join();
  EXPECT_EQ(3, get_all_proc(buf));

  // A list that shrank gives what it holds.
  TStepInfo step = {};
  ASSERT_EQ(0, insert_step(buf[0].pid, 0, &step));
  ASSERT_EQ(0, insert_step(buf[0].pid, 1, &step));
  ASSERT_EQ(2, get_all_step(buf[0].pid, nullptr));
  ASSERT_EQ(0, delete_step(step.sid));
  TStepInfo steps[2];
  EXPECT_EQ(1, get_all_step(buf[0].pid, steps));
}

TEST_F(CallTest, RecordTextWithoutTerminatorIsMalformed) {
  ASSERT_EQ(0, pex_init());
  TProcInfo good = NewFlow("good");
  TStepInfo step = {};
  ASSERT_EQ(0, insert_step(good.pid, 0, &step));

  TProcInfo proc = good;
  memset(proc.name, 'x', sizeof(proc.name));
  EXPECT_EQ(PEX_E_INVALID, create_proc(&proc));
  EXPECT_EQ(PEX_E_INVALID, update_proc(&proc));
  proc = good;
  memset(proc.pause, 'x', sizeof(proc.pause));
  EXPECT_EQ(PEX_E_INVALID, update_proc(&proc));

  TStepInfo s = step;
  memset(s.script, ' ', sizeof(s.script));
  EXPECT_EQ(PEX_E_INVALID, update_step(&s));
  EXPECT_EQ(PEX_E_INVALID, insert_step(good.pid, 0, &s));

  TNodeInfo n = {};
  n.task = good.pid;
  n.type = kSleep;
  memset(n.cmd, '1', sizeof(n.cmd));
  EXPECT_EQ(PEX_E_INVALID, insert_node(step.sid, 0, &n));
  EXPECT_EQ(1, get_all_proc(nullptr));
  EXPECT_EQ(0, get_all_node(step.sid, nullptr));
}

TEST_F(CallTest, OptionCopyIsNeverTorn) {
  ASSERT_EQ(0, pex_init());
  // Options without side effects beyond their value; a copy must show all of them from one set.
  auto fill = [](TPexCfg* c, int v) {
    c->manyReset = c->autoContinue = c->resetStop = c->startPause = c->offIOChk = v;
    c->offVision = c->offWarn = c->offMoveWarn = c->offNodeMsg = c->offBreak = v;
  };
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    TPexCfg c;
    pex_get_cfg(&c);
    for (int i = 0; !stop.load(); ++i) {
      fill(&c, i & 1);
      pex_set_cfg(&c);
    }
  });
  int torn = -1;
  for (int i = 0; i < 2000 && torn < 0; ++i) {
    TPexCfg c;
    if (pex_get_cfg(&c) != 0) torn = i;
    bool same = c.manyReset == c.autoContinue && c.autoContinue == c.resetStop &&
                c.resetStop == c.startPause && c.startPause == c.offIOChk &&
                c.offIOChk == c.offVision && c.offVision == c.offWarn &&
                c.offWarn == c.offMoveWarn && c.offMoveWarn == c.offNodeMsg &&
                c.offNodeMsg == c.offBreak;
    if (!same) torn = i;
  }
  stop.store(true);
  writer.join();
  EXPECT_EQ(-1, torn) << "torn copy";
  EXPECT_EQ(PEX_E_INVALID, pex_get_cfg(nullptr));
}

TEST_F(CallTest, ShutdownAndDeinitRefuseOnTheirOwnThreads) {
  WriteFlow({1011, 2, "reset", {{{1011, kSleep, "50"}}}});
  ASSERT_EQ(0, pex_init());
  std::atomic<int> onMain{1}, deinitOnMain{1}, deinitInCall{1};
  OnMessage([&](const std::string& text) {
    if (text == "开始复位..") {  // sent by the reset trigger on the main thread
      onMain = pex_shutdown();
      deinitOnMain = pex_deinit();
    } else if (text == "系统服务已启动.") {  // sent inside pex_startup, on this thread
      deinitInCall = pex_deinit();
    }
  });
  ASSERT_EQ(0, pex_startup());
  EXPECT_EQ(PEX_E_BUSY, deinitInCall.load());
  ASSERT_EQ(0, pex_analog_signal(2, 1));
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  OnMessage(nullptr);
  EXPECT_EQ(PEX_E_BUSY, onMain.load());
  EXPECT_EQ(PEX_E_BUSY, deinitOnMain.load());
  EXPECT_EQ(PEX_SYS_READY, get_pex_status());  // nothing was taken down
  EXPECT_EQ(0, pex_shutdown());
}

// A host sink of the service's own messages that starts or ends the service on the thread
// that is starting or ending it is refused, and the outer call goes on to its end.
TEST_F(CallTest, StartupOrShutdownFromItsOwnMessageSinkIsRefused) {
  ASSERT_EQ(0, pex_init());
  std::atomic<int> inStartup{1}, startInStartup{1}, inShutdown{1}, startInShutdown{1};
  OnMessage([&](const std::string& text) {
    if (text == "系统服务已启动.") {
      inStartup = pex_shutdown();
      startInStartup = pex_startup();
    } else if (text == "系统服务已停止.") {
      inShutdown = pex_shutdown();
      startInShutdown = pex_startup();
    }
  });
  ASSERT_EQ(0, pex_startup());
  EXPECT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());
  ASSERT_EQ(0, pex_shutdown());
  OnMessage(nullptr);
  EXPECT_EQ(PEX_SYS_NOT_INIT, get_pex_status());
  EXPECT_EQ(PEX_E_BUSY, inStartup.load());
  EXPECT_EQ(PEX_E_BUSY, startInStartup.load());
  EXPECT_EQ(PEX_E_BUSY, inShutdown.load());
  EXPECT_EQ(PEX_E_BUSY, startInShutdown.load());
  ASSERT_EQ(0, pex_startup());  // the service's own lock was left free
  EXPECT_EQ(0, pex_shutdown());
}

// Before the first start of the service, and from the first step of its shutdown on, no run of
// any type starts (a system flow neither).
TEST_F(CallTest, NoRunStartsWhileTheServiceIsDown) {
  WriteFlow({1010, 0, "normal", {{{1010, kSleep, "10"}}}});
  WriteFlow({1013, 6, "system", {{{1013, kSleep, "60000"}}}});
  ASSERT_EQ(0, pex_init());
  IFlow* normal = get_iflow(1010);
  IFlow* sys = get_iflow(1013);
  ASSERT_NE(nullptr, sys);
  EXPECT_EQ(PEX_E_NOT_STARTED, IFlow_Start(sys, 0));  // never started yet
  EXPECT_EQ(PEX_FLOW_READY, IFlow_GetStatus(sys));
  std::atomic<int> duringShutdown{1};
  OnMessage([&](const std::string& text) {
    if (text == "系统服务已停止.") duringShutdown = IFlow_Start(sys, 0);
  });
  ASSERT_EQ(0, pex_startup());
  ASSERT_EQ(PEX_FLOW_RUNNING, IFlow_GetStatus(sys));
  ASSERT_EQ(0, pex_shutdown());
  OnMessage(nullptr);
  EXPECT_EQ(PEX_E_NOT_STARTED, duringShutdown.load());
  EXPECT_EQ(PEX_E_NOT_STARTED, IFlow_Start(sys, 0));
  EXPECT_EQ(PEX_E_NOT_STARTED, IFlow_Start(normal, 0));
  EXPECT_EQ(PEX_E_NOT_STARTED, proc_start(1010, 0));
  EXPECT_EQ(PEX_FLOW_READY, IFlow_GetStatus(sys));
  // A new start of the service allows runs again.
  ASSERT_EQ(0, pex_startup());
  EXPECT_EQ(PEX_FLOW_RUNNING, IFlow_GetStatus(sys));
}

TEST_F(CallTest, DeinitWhileEightThreadsCall) {
  WriteMachine();
  WriteFlow({1010, 0, "worker", {{{1010, kSleep, "5"}}, {{1, kGo, "p0 +x(1)"}}}});
  StartReady();
  std::atomic<bool> deinitDone{false}, stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> rounds{0}, roundsAfter{0};  // rounds of calls, and those begun after pex_deinit
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      TProcInfo procs[8];
      TPexCfg cfg;
      while (!stop.load()) {
        bool after = deinitDone.load();  // read before the calls: they must all refuse
        int32_t n = get_all_proc(nullptr);
        int32_t filled = n > 0 && n <= 8 ? get_all_proc(procs) : 0;
        int32_t st = get_pex_status();
        int32_t rc1 = proc_start(1010, 0);
        IFlow* f = get_iflow(1010);
        int32_t rc2 = f ? IFlow_GetStatus(f) : 0;
        int32_t rc3 = pex_get_cfg(&cfg);
        int32_t rc4 = t % 2 ? proc_reset(1010) : pex_analog_signal(1 + t % 5, 0);
        int32_t rc5 = get_proc_status(1010, nullptr);
        if (after && (n || filled || st || rc1 != PEX_E_NOT_INIT || f || rc3 != PEX_E_NOT_INIT ||
                      rc4 != PEX_E_NOT_INIT || rc5)) {
          wrong.fetch_add(1);
        }
        (void)rc2;
        rounds.fetch_add(1);
        if (after) roundsAfter.fetch_add(1);
      }
    });
  }
  // Each thread calls many times on either side of pex_deinit (about 50 rounds each).
  auto waitRounds = [](const std::atomic<int>& count) {
    while (count.load() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  waitRounds(rounds);
  EXPECT_EQ(0, pex_deinit());
  deinitDone.store(true);
  waitRounds(roundsAfter);
  stop.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(PEX_E_NOT_INIT, pex_deinit());
}

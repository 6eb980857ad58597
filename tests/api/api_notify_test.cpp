// Flow notifications through the exported functions: a task that reaches a callapp node calls
// every registered callback on a pool thread, which neither holds up the task nor keeps the
// callback from calling back into the library.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace {

constexpr int kCallApp = 0;            // node type of callapp
constexpr int32_t kAppNode = 1001001;  // the first node of flow 1010 (see WriteFlow)
constexpr int32_t kNextNode = 1001002;

struct Call {
  int32_t kind;
  int32_t nid;
  void* user;
  bool operator==(const Call&) const = default;
};

// What one callback saw, and what it does when called.
struct Callback {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::function<void()> body;

  void Take(int32_t kind, int32_t nid, void* user) {
    {
      std::lock_guard<std::mutex> g(mu);
      calls.push_back(Call{kind, nid, user});
      cv.notify_all();
    }
    if (body) body();
  }
  bool WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

Callback g_f, g_g;
void PEX_STDCALL F(int32_t kind, int32_t nid, void* user) { g_f.Take(kind, nid, user); }
void PEX_STDCALL G(int32_t kind, int32_t nid, void* user) { g_g.Take(kind, nid, user); }

// A one-shot gate.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class NotifyApiTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A callapp node, then a node for the application to continue at.
    WriteFlow({1010, 0, "asks", {{{1010, kCallApp, ""}, {1010, kSleep, "1"}}}});
  }
  void TearDown() override {
    ApiTest::TearDown();
    for (Callback* c : {&g_f, &g_g}) {
      c->body = nullptr;
      c->calls.clear();
    }
  }
  // What the callbacks touch lives until TearDown's pex_deinit has waited for them.
  Gate gate;
  std::atomic<int32_t> state{-1}, flows{-1}, jumped{-1}, deinit{-1};

  // The run is over: the flow ready again and the system back to ready.
  static bool RunEnded() {
    return WaitUntil([] {
      return get_proc_status(1010, nullptr) == PEX_FLOW_READY && get_pex_status() == PEX_SYS_READY;
    });
  }
};

TEST_F(NotifyApiTest, ACallappNodeReachesEveryCallbackOnceAndABlockingOneHoldsUpNothing) {
  int a, b;
  g_f.body = [this] { gate.Wait(); };
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, regist_proc_notify(F, &a));
  ASSERT_EQ(0, regist_proc_notify(G, &b));
  StartReady();
  ASSERT_EQ(0, proc_start(1010, 0));
  ASSERT_TRUE(g_f.WaitCalls(1));
  ASSERT_TRUE(g_g.WaitCalls(1));  // while f is still blocked
  EXPECT_EQ((std::vector<Call>{{PEX_NOTIFY_CALLAPP, kAppNode, &a}}), g_f.calls);
  EXPECT_EQ((std::vector<Call>{{PEX_NOTIFY_CALLAPP, kAppNode, &b}}), g_g.calls);
  // The task waits for the application, not for f: it goes on at once and the run ends.
  EXPECT_EQ(0, jump_node(kNextNode));
  EXPECT_TRUE(RunEnded());
  gate.Open();
}

TEST_F(NotifyApiTest, ACallbackMayCallBackIntoTheLibrary) {
  g_f.body = [this] {
    int32_t pid = 0, sid = 0, nid = 0;
    state = get_task_status(1010, &pid, &sid, &nid);
    flows = get_all_proc(nullptr);
    deinit = pex_deinit();          // it would wait for this very callback
    jumped = jump_node(kNextNode);  // the application continues the task from the callback
  };
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, regist_proc_notify(F, nullptr));
  StartReady();
  ASSERT_EQ(0, proc_start(1010, 0));
  EXPECT_TRUE(RunEnded());
  ASSERT_TRUE(g_f.WaitCalls(1));
  EXPECT_EQ(3, state.load());  // waiting for the application
  EXPECT_EQ(1, flows.load());
  EXPECT_EQ(PEX_E_BUSY, deinit.load());
  EXPECT_EQ(0, jumped.load());
}

TEST_F(NotifyApiTest, NoRegistrationIsLeftAfterDeinitAndInit) {
  EXPECT_EQ(PEX_E_NOT_INIT, regist_proc_notify(F, nullptr));
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ(0, regist_proc_notify(F, nullptr));
  EXPECT_EQ(PEX_E_REGISTERED, regist_proc_notify(F, nullptr));
  ASSERT_EQ(0, pex_deinit());
  EXPECT_EQ(PEX_E_NOT_INIT, unregist_proc_notify(F));
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ(PEX_E_INVALID, unregist_proc_notify(F));
  EXPECT_EQ(0, regist_proc_notify(F, nullptr));
}

}  // namespace

// Flow notifications at the work manager: the registrations, one pool job per registration and
// event, and the end of the manager waiting for the jobs it handed out.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "jrnl.h"
#include "work_main_fixture.h"

namespace {

struct Seen {
  char fn;
  int32_t kind;
  int32_t nid;
  void* user;
  bool operator==(const Seen&) const = default;
  // Leaves the user pointer out, since the order of unrelated pointers is not specified. Sorting
  // needs no more: the calls expected of one event differ in fn, so f comes before g. Equality
  // above does compare the pointer.
  bool operator<(const Seen& o) const {
    return std::tie(fn, kind, nid) < std::tie(o.fn, o.kind, o.nid);
  }
};

// GoogleTest finds this by argument lookup and prints a failed comparison as readable calls
// instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.fn << "(" << s.kind << ", " << s.nid << ", " << s.user << ")";
}

// Guards g_seen, which callbacks fill from pool threads while the test reads it. g_inF is outside
// the lock, so a test sets it before it raises an event.
std::mutex g_mu;
std::vector<Seen> g_seen;
std::function<void()> g_inF;  // what F does before it returns

void Record(char fn, int32_t kind, int32_t nid, void* user) {
  std::lock_guard<std::mutex> g(g_mu);
  g_seen.push_back(Seen{fn, kind, nid, user});
}

// Records first and runs the hook after the lock is released, so a hook that blocks holds up
// neither G nor a reader of g_seen.
void PEX_STDCALL F(int32_t kind, int32_t nid, void* user) {
  Record('f', kind, nid, user);
  if (g_inF) g_inF();
}

void PEX_STDCALL G(int32_t kind, int32_t nid, void* user) { Record('g', kind, nid, user); }

class NotifyTest : public WorkMainTest {
 protected:
  void TearDown() override {
    // The hooks capture locals of a test body by reference, so none may outlive its test.
    g_inF = nullptr;
    g_seen.clear();
    WorkMainTest::TearDown();
  }
  // The calls made once every job handed out has returned, in a fixed order (jobs of one
  // event may run in any order); forgotten afterwards.
  std::vector<Seen> Delivered() {
    // Waits before taking g_mu: a job needs that lock to record its call, so waiting with it held
    // would never end.
    wm->Notifications().WaitJobs("NotifyTest");
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<Seen> out;
    out.swap(g_seen);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NotifyTest, RegistrationsAndDeliveryAsATable) {
  // Only the addresses matter, as three distinct user pointers; the values are never read.
  int a, b, c;
  auto notify = [this](int32_t kind, int32_t nid) {
    return [this, kind, nid] {
      wm->NotifyProc(kind, nid);
      return 0;
    };
  };
  struct Step {
    const char* what;
    std::function<int32_t()> op;
    int32_t result;
    std::vector<Seen> delivered;
  };
  // The rows run in order on one manager, and each builds on the registrations the earlier ones
  // left.
  const Step steps[] = {
      {"no registration: an event makes no job",
       [this] {
         // The count is read right after the event. With a receiver registered it would depend on
         // how fast the job runs, so only rows without one return it.
         wm->NotifyProc(PEX_NOTIFY_ERROR, 1000001);
         return wm->Notifications().JobsInFlight();
       },
       0,
       {}},
      {"f with a", [&] { return wm->RegistProc(F, &a); }, 0, {}},
      {"f again, with b", [&] { return wm->RegistProc(F, &b); }, PEX_E_REGISTERED, {}},
      {"NULL", [&] { return wm->RegistProc(nullptr, &b); }, PEX_E_INVALID, {}},
      {"g with c", [&] { return wm->RegistProc(G, &c); }, 0, {}},
      {"an event reaches each once with its own user pointer, f still with a",
       notify(PEX_NOTIFY_CALLAPP, 1000002),
       0,
       {{'f', PEX_NOTIFY_CALLAPP, 1000002, &a}, {'g', PEX_NOTIFY_CALLAPP, 1000002, &c}}},
      {"unregister f", [&] { return wm->UnregistProc(F); }, 0, {}},
      {"unregister f again", [&] { return wm->UnregistProc(F); }, PEX_E_INVALID, {}},
      {"the next event reaches g alone",
       notify(PEX_NOTIFY_ALARM, 1000003),
       0,
       {{'g', PEX_NOTIFY_ALARM, 1000003, &c}}},
      {"g is removed only with the user pointer it was registered with",
       [&] { return wm->UnregistProc(G, &a); },
       PEX_E_INVALID,
       {}},
      {"g with its own", [&] { return wm->UnregistProc(G, &c); }, 0, {}},
      {"none left: an event makes no job",
       [this] {
         wm->NotifyProc(PEX_NOTIFY_CALLAPP, 1000004);
         return wm->Notifications().JobsInFlight();
       },
       0,
       {}},
      {"Deinit frees every registration",
       [&] {
         wm->RegistProc(F, &a);
         wm->Deinit();
         // A registration that survived Deinit would give PEX_E_REGISTERED here, as in the row
         // that registers f twice.
         return wm->RegistProc(F, &b);
       },
       0,
       {}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.result, s.op()) << s.what;
    EXPECT_EQ(s.delivered, Delivered()) << s.what;
  }
}

TEST_F(NotifyTest, TheEndOfTheManagerWaitsForEveryCallbackHandedOut) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  std::atomic<bool> returned{false}, released{false};
  g_inF = [&] {
    std::unique_lock<std::mutex> lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
    returned = true;
  };
  ASSERT_EQ(0, wm->RegistProc(F, nullptr));
  wm->NotifyProc(PEX_NOTIFY_CALLAPP, 1000001);
  {
    std::unique_lock<std::mutex> lk(mu);
    // Goes on only once the callback is running, so the release below meets a job in progress.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered; }));
  }
  trace_capture(true);
  // Set before the releasing thread starts, so that the clock its wait reads moves only when the
  // test advances it.
  sys_SetTickManual(true);
  // The release blocks until the callback returns, and only this test can let it return, so it
  // needs a thread of its own.
  std::thread end([&] {
    CWorkMain::ReleaseInstance();
    released = returned.load();  // the callback had returned when the manager went
  });
  // The wait traces each second of the manager's clock while a callback still runs.
  ASSERT_TRUE(WaitFor(
      [] {
        // Each poll advances the clock by 100, so ten polls make the 1000 of one second, when a
        // trace is due.
        sys_AdvanceTickCount(100);
        return trace_captured(1, "notification callbacks to return");
      },
      10000));
  {
    std::lock_guard<std::mutex> g(mu);
    // Changed under the mutex, so the callback cannot miss the wake-up between testing the flag
    // and going to sleep.
    open = true;
    cv.notify_all();
  }
  end.join();
  sys_SetTickManual(false);
  trace_capture(false);
  EXPECT_TRUE(released);
}

TEST_F(NotifyTest, ACallbackThatWaitsForTheCallbacksDoesNotWaitForItself) {
  std::atomic<bool> done{false};
  g_inF = [&] {
    // Runs inside a job that is itself in flight: a wait for every job would include the caller
    // and never end, and done would stay false.
    CWorkMain::Instance()->DropNotifications();  // a project switch made from a callback
    done = true;
  };
  ASSERT_EQ(0, wm->RegistProc(F, nullptr));
  wm->NotifyProc(PEX_NOTIFY_CALLAPP, 1000001);
  Watchdog("a callback's wait for the callbacks", [this] { Delivered(); });
  EXPECT_TRUE(done);
  // The drop also removed the registration, not just the pending jobs.
  EXPECT_EQ(0u, wm->Notifications().Count());
}

}  // namespace

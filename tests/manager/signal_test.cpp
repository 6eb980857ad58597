// The system signals as the main thread reads them: soft requests against hardware edges, the
// release of the emergency stop, and the main thread's cycle against a clock that jumps.
#include <functional>
#include <string>
#include <vector>

#include "devhub_sim.h"
#include "tagdb.h"
#include "work_main_fixture.h"

namespace {

using Msgs = std::vector<std::string>;

}  // namespace

// A soft start, reset or stop is a request: it fires in every cycle that reads it, whatever
// the last level of its signal was, also in the cycle right after the same request fired (the
// level it left behind may never be seen back at 0: a shut-down can come between) and while
// the hardware input is held. The input itself fires only on a change to a non-zero level.
TEST_F(WorkMainTest, ASoftStartResetOrStopFiresInEveryCycleThatReadsIt) {
  wm->CreateSysVars();
  SetOption(wm, &TPexCfg::startPause, 1);  // a start trigger while working pauses
  struct Signal {
    const char* name;
    int32_t input;
    IPVar* soft;
    int32_t from;   // the status before each cycle
    int32_t fired;  // the status after the trigger
  };
  const Signal signals[] = {
      {"start", 1, wm->SoftSignal(1), PEX_SYS_WORKING, PEX_SYS_PAUSED},
      {"reset", 2, wm->SoftSignal(2), PEX_SYS_WAIT_RESET, PEX_SYS_READY},
      {"stop", 5, wm->SoftSignal(5), PEX_SYS_WORKING, PEX_SYS_READY},
  };
  struct Cycle {
    const char* what;
    int32_t input;
    int32_t soft;
    bool fires;
  };
  const Cycle cycles[] = {
      {"soft request", 0, 1, true},
      {"soft request again in the next cycle", 0, 1, true},
      {"nothing", 0, 0, false},
      {"input pressed", 1, 0, true},
      {"input held", 1, 0, false},
      {"soft request while the input is held", 1, 1, true},
      {"input at another level", 3, 0, true},
      {"input released", 0, 0, false},
  };
  for (const Signal& s : signals) {
    ASSERT_NE(nullptr, s.soft) << s.name;
    for (const Cycle& c : cycles) {
      SCOPED_TRACE(testing::Message() << s.name << ": " << c.what);
      Force(s.from, PEX_SYS_READY);
      sim_set_sysio(s.input, c.input);
      s.soft->set_int(c.soft);
      wm->CheckSignals();
      EXPECT_EQ(c.fires ? s.fired : s.from, wm->GetStatus());
      EXPECT_EQ(0, s.soft->get_int());  // used up, fired or not
    }
  }
}

// The release waits 200 ms before it resets the machine. A press in that time, of the input or
// of the soft signal, keeps the emergency stop: the machine is neither reset nor its break
// released, and the operator is told that the stop stands.
TEST_F(WorkMainTest, AnEmergencyStopPressedAgainDuringItsReleaseStands) {
  wm->CreateSysVars();
  ASSERT_NE(nullptr, wm->SoftSignal(3));
  struct Case {
    const char* what;
    std::function<void(int32_t)> press;  // NULL: not pressed again
    Msgs messages;
  };
  const Case cases[] = {
      {"not pressed again", nullptr, {"急停取消...", "请复位."}},
      {"input pressed again",
       [](int32_t on) { sim_set_sysio(3, on); },
       {"急停取消...", "触发急停..."}},
      {"soft signal set again",
       [this](int32_t on) { wm->SoftSignal(3)->set_int(on); },
       {"急停取消...", "触发急停..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Force(PEX_SYS_ESTOP, PEX_SYS_WORKING);
    TakeMessages();
    sim_log_clear();
    // The press lands in the wait: the release message is sent right before it.
    OnMessage([&c](const std::string& m) {
      if (m == "急停取消..." && c.press) c.press(1);
    });
    wm->TriggerEStop(0);
    OnMessage(nullptr);
    const bool stands = c.press != nullptr;
    EXPECT_EQ(stands ? PEX_SYS_ESTOP : PEX_SYS_WAIT_RESET, wm->GetStatus());
    EXPECT_EQ(c.messages, TakeMessages());
    EXPECT_EQ(stands ? 0 : 1, sim_log_find("devhub", "control_reset", nullptr));
    EXPECT_EQ(stands ? 0 : 1, sim_log_find("devhub", "set_break", "0"));
    if (c.press) c.press(0);
  }
}

// The main thread sleeps what is left of its 50 ms cycle by the engine's clock. A clock that
// goes back (here a manual clock set back by an hour) leaves it cycling, and ending it does not
// wait for a sleep of that hour.
TEST_F(WorkMainTest, TheMainThreadKeepsItsCycleWhenTheClockGoesBack) {
  constexpr uint32_t kHourMs = 3600 * 1000;
  wm->CreateSysVars();
  ASSERT_NE(nullptr, wm->SoftSignal(1));
  // A start with no main flow does nothing but read 0 again.
  Force(PEX_SYS_READY, PEX_SYS_WAIT_RESET);
  auto aCycleRuns = [&] {
    wm->SoftSignal(1)->set_int(1);
    return WaitFor([&] { return wm->SoftSignal(1)->get_int() == 0; });
  };
  sys_SetTickCount(2 * kHourMs);
  wm->StartThread();
  ASSERT_TRUE(aCycleRuns());
  sys_SetTickCount(kHourMs);
  EXPECT_TRUE(aCycleRuns());
  EXPECT_TRUE(aCycleRuns());
  Watchdog("ending the main thread", [&] { EXPECT_EQ(0, wm->CloseThread()); });
  sys_SetTickManual(false);
}

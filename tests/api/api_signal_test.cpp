// The main thread's reaction to the five system signals, set as soft signals with
// pex_analog_signal and as hardware inputs of the simulated machine. The main thread cycles
// every 50 ms; every wait below allows seconds, so a slow (sanitizer) build still passes.

#include "api_fixture.h"
#include "devhub_sim.h"
#include "oskit.h"

namespace {

enum Source { kSoft, kHard };

constexpr int kMain = 1010, kReset = 1011, kStop = 1012;

class SignalTest : public ApiTest, public ::testing::WithParamInterface<Source> {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    WriteMachine();
    WriteOptions("stopProc = 1\n");
    WriteFlow({kMain, 1, "main", {{{kMain, kSleep, "800"}}, {{kMain, kSleep, "800"}}}});
    WriteFlow({kReset, 2, "reset", {{{kReset, kSleep, "100"}}}});
    WriteFlow({kStop, 3, "stop", {{{kStop, kSleep, "100"}}}});
  }

  // A signal as the machine gives it: a soft signal is set and consumed by its trigger; a
  // hardware input is pressed until the status changes, then released for a whole main-thread
  // cycle (a trigger fires on a rising edge: a release the main thread never read would make
  // the next press none).
  void Press(int n, int expect) {
    if (GetParam() == kSoft) {
      ASSERT_EQ(0, pex_analog_signal(n, 1));
      ASSERT_TRUE(WaitStatus(expect)) << "signal " << n << " status " << get_pex_status();
    } else {
      sim_set_sysio(n, 1);
      ASSERT_TRUE(WaitStatus(expect)) << "input " << n << " status " << get_pex_status();
      sim_set_sysio(n, 0);
      ASSERT_TRUE(WaitMainCycle());
    }
  }
  void Level(int n, int value) {
    if (GetParam() == kSoft) {
      ASSERT_EQ(0, pex_analog_signal(n, value));
    } else {
      sim_set_sysio(n, value);
    }
  }
  static int FlowStatus(int pid) { return get_proc_status(pid, nullptr); }
};

}  // namespace

TEST_P(SignalTest, EachSignalDrivesTheSystemStatusAndTheSpecialFlows) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  ASSERT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());

  // reset: the reset flow runs, then ready
  Press(2, PEX_SYS_RESETTING);
  EXPECT_TRUE(HasMessage("开始复位.."));
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  EXPECT_EQ(PEX_FLOW_READY, FlowStatus(kReset));

  // start: the main flow runs, the system works
  Press(1, PEX_SYS_WORKING);
  EXPECT_EQ(PEX_FLOW_RUNNING, FlowStatus(kMain));

  // pause: system paused and the flow with it; a start continues it
  Level(4, 1);
  ASSERT_TRUE(WaitStatus(PEX_SYS_PAUSED));
  EXPECT_EQ(PEX_FLOW_PAUSED, FlowStatus(kMain));
  Level(4, 0);
  Press(1, PEX_SYS_WORKING);
  EXPECT_EQ(PEX_FLOW_RUNNING, FlowStatus(kMain));

  // stop: the stop flow runs, the main flow is reset (stopProc), then ready
  Press(5, PEX_SYS_STOPPING);
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  EXPECT_EQ(PEX_FLOW_READY, FlowStatus(kMain));
  EXPECT_EQ(PEX_FLOW_READY, FlowStatus(kStop));

  // emergency stop: held while the level is on, then waiting for reset
  Press(1, PEX_SYS_WORKING);
  Level(3, 1);
  ASSERT_TRUE(WaitStatus(PEX_SYS_ESTOP));
  // The status changes first; the flows are reset and the message sent after it.
  EXPECT_TRUE(WaitUntil([&] { return HasMessage("触发急停..."); }));
  EXPECT_EQ(PEX_FLOW_READY, FlowStatus(kMain));
  EXPECT_FALSE(WaitStatus(PEX_SYS_WAIT_RESET, 300));
  Level(3, 0);
  ASSERT_TRUE(WaitStatus(PEX_SYS_WAIT_RESET));
  EXPECT_TRUE(HasMessage("急停取消..."));
  Press(2, PEX_SYS_RESETTING);
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
}

INSTANTIATE_TEST_SUITE_P(SoftAndHard, SignalTest, ::testing::Values(kSoft, kHard),
                         [](const auto& info) {
                           return std::string(info.param == kSoft ? "Soft" : "Hardware");
                         });

TEST_F(ApiTest, SoftSignalsRefusedBeforeStartupAndUnknownIndexChangesNothing) {
  ASSERT_EQ(0, pex_init());
  for (int index = 1; index <= 5; ++index) {
    EXPECT_EQ(PEX_E_NOT_STARTED, pex_analog_signal(index, 1)) << index;
  }
  ASSERT_EQ(0, pex_startup());
  EXPECT_EQ(0, pex_analog_signal(6, 1));
  EXPECT_EQ(0, pex_analog_signal(0, 1));
  EXPECT_FALSE(WaitStatus(PEX_SYS_READY, 200));
  EXPECT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());
}

TEST_F(ApiTest, HeldHardwareStartFiresOnce) {
  WriteMachine();
  WriteFlow({1010, 1, "main", {{{1010, kSleep, "50"}}}});
  StartReady();
  sim_set_sysio(1, 1);
  ASSERT_TRUE(WaitStatus(PEX_SYS_WORKING));
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  // Still held: no second run.
  EXPECT_FALSE(WaitStatus(PEX_SYS_WORKING, 300));
  sim_set_sysio(1, 0);
  EXPECT_FALSE(WaitStatus(PEX_SYS_WORKING, 150));
  sim_set_sysio(1, 1);
  EXPECT_TRUE(WaitStatus(PEX_SYS_WORKING));
}

TEST_F(ApiTest, OffPauseIgnoresThePauseInputButNotTheSoftPause) {
  WriteMachine();
  WriteOptions("offPause = 1\n");
  WriteFlow({1010, 1, "main", {{{1010, kSleep, "5000"}}}});
  StartReady();
  ASSERT_EQ(0, pex_analog_signal(1, 1));
  ASSERT_TRUE(WaitStatus(PEX_SYS_WORKING));
  sim_set_sysio(4, 1);
  EXPECT_FALSE(WaitStatus(PEX_SYS_PAUSED, 300));
  sim_set_sysio(4, 0);
  ASSERT_EQ(0, pex_analog_signal(4, 1));
  EXPECT_TRUE(WaitStatus(PEX_SYS_PAUSED));
}

TEST_F(ApiTest, OptionsAreSavedByTheMainThreadAboutEveryFiveSeconds) {
  WriteOptions("manyReset = 0\n");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  ASSERT_TRUE(WaitMainCycle());  // its first save check took the stamp
  const std::string file = at("project/default/pex.cfg");
  TPexCfg cfg;
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  auto setWarn = [&](int v) {
    cfg.offWarn = v;
    ASSERT_EQ(0, pex_set_cfg(&cfg));
  };
  auto saved = [&](int v) {
    return [&file, v] {
      return read_file(file).find("offWarn = " + std::to_string(v)) != std::string::npos;
    };
  };
  // The clock stands still from here on (until the library is down); a first save takes the
  // stamp at a known tick.
  sys_SetTickManual(true);
  setWarn(1);
  sys_AdvanceTickCount(5001);  // more than 5 s after any earlier stamp
  EXPECT_TRUE(WaitUntil(saved(1), 3000));
  setWarn(0);
  sys_AdvanceTickCount(4900);
  ASSERT_TRUE(WaitMainCycle());
  EXPECT_FALSE(saved(0)()) << "saved 4.9 s after the last save";
  EXPECT_TRUE(saved(1)());
  sys_AdvanceTickCount(200);
  EXPECT_TRUE(WaitUntil(saved(0), 3000));
}

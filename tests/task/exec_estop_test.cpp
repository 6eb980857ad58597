// The emergency stop against running flows: motion halts first, whatever another flow is doing,
// and a task whose motion the stop halts or refuses ends with its flow's reset, not with an
// alarm.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "exec_fixture.h"

namespace exectest {
namespace {

// The send_msg of a card that answers only when the test lets it: the slow device call.
class HeldSend {
 public:
  static int32_t Respond(void* user, int32_t, int32_t, const char*, char* reply) {
    auto* self = static_cast<HeldSend*>(user);
    std::unique_lock<std::mutex> g(self->mu_);
    self->entered_ = true;
    self->cv_.notify_all();
    self->cv_.wait(g, [self] { return self->released_; });
    std::snprintf(reply, DEVHUB_TEXT_SIZE, "OK");
    return 0;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(5), [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

bool GantryMoving() {
  SimStationState st{};
  return sim_get_station(kGantry, &st) == 0 && st.status >= STATION_MOVING;
}

// The station has been asked for its status since the log was cleared and reported it
// stopped: the task has seen its motion halted.
bool SawStopped() {
  for (const SimCall& c : sim_log_calls()) {
    if (std::string(c.object) == "station 1" && std::string(c.op) == "get_status" &&
        c.result == STATION_STOPPED) {
      return true;
    }
  }
  return false;
}

// What the emergency stop does first: the status, the break and the station's stop, with the
// flows still running.
void HaltAsEmergency() {
  ForceStatus(CWorkMain::Instance(), PEX_SYS_ESTOP);
  set_break(1);
  get_istation(kGantry)->stop(1);
}

}  // namespace

// A flow whose send waits for a slow device and another flow moving an axis: the emergency stop
// input halts the axis while the send is still held (the reset of the sending flow waits for it).
// The flows are reset in the registry's order, which follows the order they were entered in:
// each of them is entered first once.
TEST_F(ExecTest, TheEmergencyStopHaltsMotionWhileAnotherFlowIsInASlowDeviceCall) {
  for (bool sendingFirst : {true, false}) {
    SCOPED_TRACE(sendingFirst ? "sending flow entered first" : "moving flow entered first");
    if (!sendingFirst) Fresh();
    HeldSend held;
    ASSERT_EQ(0, sim_set_responder(SIM_CARD, kCard, &HeldSend::Respond, &held));
    auto makeSending = [&] { return MakeFlow(kMain, {{{kMain, "send 21 \"slow\""}}}); };
    auto makeMoving = [&] { return MakeFlow(kSub, {{{kGantry, "go p6"}, {kGantry, "go p2"}}}); };
    FlowPtr sending = sendingFirst ? makeSending() : nullptr;
    FlowPtr moving = makeMoving();
    if (!sending) sending = makeSending();
    ASSERT_EQ(0, sending->Start(0));
    ASSERT_EQ(0, moving->Start(0));
    ASSERT_TRUE(held.WaitEntered());
    ASSERT_TRUE(WaitFor(GantryMoving));  // the clock stands: it moves until stopped
    wm->StartThread();
    sim_set_sysio(3, 1);
    Watchdog("the axis stops while a send is held", [] {
      while (GantryMoving()) sys_Sleep(1);
    });
    EXPECT_EQ(PEX_SYS_ESTOP, wm->GetStatus());
    held.Release();
    ASSERT_TRUE(WaitFor([&] { return HasMessage("触发急停..."); }));
    EXPECT_EQ(PEX_FLOW_READY, sending->GetStatus());
    EXPECT_EQ(PEX_FLOW_READY, moving->GetStatus());
    EXPECT_EQ(TASK_IDLE, Task(kGantry)->GetStatus());
    EXPECT_FALSE(HasMessagePart("运行报警"));  // the halted motion is no alarm
    EXPECT_EQ(0, sim_log_find("station 1", "go_to_point", "2,"));
    EXPECT_EQ(0, wm->CloseThread());
    sim_set_sysio(3, 0);
    sim_set_responder(SIM_CARD, kCard, nullptr, nullptr);
  }
}

// A task whose motion the emergency stop halts, or whose next motion node comes while it
// stands, waits for its flow's reset: no alarm, no notification, no further motion, also with
// offMoveWarn (which would let an alarm pass on to the next node).
TEST_F(ExecTest, AMotionHaltedByTheEmergencyStopEndsWithTheResetAndNoAlarm) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t offMoveWarn;
    size_t heldAt;  // the node the task holds at
  };
  const Case cases[] = {
      {"motion wait of a halted motion", {"go p6", "go p2"}, 0, 0},
      {"the same with offMoveWarn", {"go p6", "go p2"}, 1, 0},
      {"a motion node reached during the stop", {"sleep 100", "go p2"}, 0, 1},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) Fresh();
    first = false;
    SetOption(&TPexCfg::offMoveWarn, c.offMoveWarn);
    Step step;
    for (const auto& l : c.lines) step.push_back({kGantry, l});
    flow = MakeFlow(kMain, {step});
    ASSERT_EQ(0, flow->Start(0));
    TaskPtr t = Task(kGantry);
    const int32_t heldNid = Nid(flow, 0, c.heldAt);
    if (c.heldAt == 0) {
      ASSERT_TRUE(WaitFor(GantryMoving));
    } else {
      ASSERT_TRUE(WaitFor([&] { return t->GetStatus() == TASK_DELAY; }));
    }
    sim_log_clear();
    HaltAsEmergency();
    if (c.heldAt == 0) {
      ASSERT_TRUE(WaitFor(SawStopped));
    } else {
      sys_AdvanceTickCount(100);  // the sleep ends in the stop
    }
    ASSERT_TRUE(WaitFor([&] {
      int32_t pid = 0, sid = 0, nid = 0;
      t->GetRunInfo(&pid, &sid, &nid);
      return nid == heldNid;
    }));
    EXPECT_EQ(0, flow->Reset());  // the thread has left: what the node did is done
    EXPECT_EQ(TASK_IDLE, t->GetStatus());
    EXPECT_FALSE(HasMessagePart("运行报警"));
    EXPECT_EQ(0, sim_log_find("station 1", "go_to_point", "2,"));
  }
}

// A flow that the emergency stop does not reset (a system flow, or one started during the
// stop): its halted motion is reported once the stop is released, as any stopped motion is.
TEST_F(ExecTest, AMotionHaltedByTheEmergencyStopIsReportedAfterTheReleaseWhenNotReset) {
  flow = MakeFlow(kMain, {{{kGantry, "go p6"}, {kGantry, "go p2"}}});
  ASSERT_EQ(0, flow->Start(0));
  TaskPtr t = Task(kGantry);
  ASSERT_TRUE(WaitFor(GantryMoving));
  sim_log_clear();
  HaltAsEmergency();
  ASSERT_TRUE(WaitFor(SawStopped));
  control_reset();
  set_break(0);
  SetSysStatus(PEX_SYS_WAIT_RESET);
  ASSERT_TRUE(WaitFor([&] { return t->GetStatus() == TASK_RUN_ERROR; }));
  const int32_t nid = Nid(flow, 0, 0);
  std::vector<std::string> alarms;
  for (const std::string& m : Messages()) {
    if (m.find("运行报警") != std::string::npos) alarms.push_back(m);
  }
  EXPECT_EQ(std::vector<std::string>{WarnText(kGantry, nid, "运动被异常停止")}, alarms);
  EXPECT_EQ(PEX_E_MOTION_STOPPED, Result(kGantry));
  EXPECT_EQ(0, sim_log_find("station 1", "go_to_point", "2,"));
}

}  // namespace exectest

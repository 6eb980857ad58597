// Motion nodes on the simulated station 1 (four axes, 500 units/s, homing 300 ms).
#include "exec_fixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace exectest {
namespace {

using Options = std::vector<std::pair<int32_t TPexCfg::*, int32_t>>;

// One row of the motion table: the lines to run, how the machine and the options are prepared, and
// what state, result, reports and station calls must follow.
struct MotionCase {
  const char* name;
  std::vector<std::string> lines;  // of station 1's task; "print \"end\"" follows
  std::function<void()> setup;
  Options options;
  int32_t state;
  int32_t result;
  const char* report;  // error or alarm text, nullptr: none
  // Chooses between ErrorText() and WarnText() for the expected message. The run error rows expect
  // result 0, while the alarm rows carry a code in result.
  bool error;          // report is a run error (else an alarm)
  int reportAt;        // node that reports it (the current node of a path is its first)
  std::vector<Call> calls;
  std::function<void()> check;  // more about the machine afterwards
  uint32_t stepMs = 5;          // 0: the clock stands still
  // Index into lines, counted from 0. With "move p2", "move p3", "move p4" and the value 1, the
  // move to p3 is skipped.
  int disabled = -1;            // a node switched off before the run
};

// Leaving out z still checks the third axis, which must then stand at 0. A two-argument call thus
// also proves that this axis did not move.
void ExpectAt(double x, double y, double z = 0) {
  const SimStationState st = ExecTest::Station(kGantry);
  EXPECT_NEAR(x, st.position[0], 1e-6);
  EXPECT_NEAR(y, st.position[1], 1e-6);
  EXPECT_NEAR(z, st.position[2], 1e-6);
}

// Index in the call log of the first call of op whose args begin with args; -1 when none.
int CallIndex(const char* op, const char* args) {
  // Compares args as a prefix, so "20," finds "20,100,100" and an empty string finds any call of
  // op. The -1 for a missing call sorts before every real index, so a test of order needs a
  // separate check that the earlier call was made.
  const std::vector<SimCall> calls = sim_log_calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (std::strcmp(calls[i].op, op) == 0 &&
        std::strncmp(calls[i].args, args, std::strlen(args)) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

class MotionTest : public ExecTest {};

// Runs each row as a single step of station 1's task. Consecutive move and arc nodes are queued as
// segments and driven by one start_cp_move: move, move, arc gives three add_cp_line_point calls
// and one start. A disabled node between two moves splits them into two paths, hence two starts.
TEST_F(MotionTest, MotionNodes) {
  // Builds a setup function for a given station status. The status is captured by value because
  // the outer call has long returned when the row runs its setup.
  auto fault = [](int32_t status) { return [status] { sim_fault_motion(kGantry, status); }; };
  const Options offMoveWarn = {{&TPexCfg::offMoveWarn, 1}};
  // clang-format off
  const std::vector<MotionCase> cases = {
      {"go moves to the point and waits", {"go p2"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "go_to_point", "2,null", 1}}, [] { ExpectAt(100, 0); }},
      {"go with offsets", {"go p2 +x(5) +y(-2)"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "go_to_point", "2,{5,-2,0,0,0,0}", 1}}, [] { ExpectAt(105, -2); }},
      {"go to point 0 moves each offset axis alone", {"go p0 +x(5) +z(-2)"}, {}, {}, 0, 0,
       nullptr, false, 0,
       {{"station 1", "axisMoveOffset", "0,5", 1}, {"station 1", "axisMoveOffset", "2,-2", 1},
        {"station 1", "go_to_point", nullptr, 0}},
       [] { ExpectAt(5, 0, -2); }},
      {"go to point 0 without offsets moves nothing and waits", {"go p0"}, {}, {}, 0, 0, nullptr,
       false, 0,
       {{"station 1", "axisMoveOffset", nullptr, 0}, {"station 1", "go_to_point", nullptr, 0},
        {"station 1", "get_status", nullptr, -1}},
       {}},
      {"go to a point by name", {"go p(p4)"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "get_point_by_name", "p4", 1}, {"station 1", "go_to_point", "4,null", 1}},
       [] { ExpectAt(0, 100); }},
      {"go to the point a variable holds", {"go p(vPoint)", "go p(vName)"}, {}, {}, 0, 0, nullptr,
       false, 0,
       {{"station 1", "go_to_point", "3,null", 1}, {"station 1", "go_to_point", "4,null", 1}},
       {}},
      {"go to a missing point", {"go p9"}, {}, {}, 13, PEX_E_NOT_FOUND, "点位运动失败", false, 0,
       {}, {}},
      {"go to a missing point with offMoveWarn goes on", {"go p9"}, {}, offMoveWarn, 0,
       PEX_E_NOT_FOUND, "点位运动失败", false, 0, {}, {}},
      {"a motion ending in alarm", {"go p2"}, fault(STATION_ALARM), {}, 13, PEX_E_BUSY, "工站报警",
       false, 0, {}, {}},
      {"a motion ending in alarm with offMoveWarn goes on", {"go p2"}, fault(STATION_ALARM),
       offMoveWarn, 0, PEX_E_BUSY, "工站报警", false, 0, {}, {}},
      {"a motion stopped abnormally", {"go p2"}, fault(STATION_STOPPED), {}, 13,
       PEX_E_MOTION_STOPPED, "运动被异常停止", false, 0, {}, {}},
      {"waitm on a station that is not started", {"waitm"}, [] { control_shutdown(); }, {}, 13,
       PEX_E_BUSY, "工站未初始化", false, 0, {}, {}},
      {"move, move and arc run as one path", {"move p2", "move p3", "arc p5 p4"}, {}, {}, 0, 0,
       nullptr, false, 0,
       {{"station 1", "add_cp_line_point", "2,{0,0,0,0,0,0}", 1},
        {"station 1", "add_cp_line_point", "3,{0,0,0,0,0,0}", 1},
        {"station 1", "add_cp_line_point", "5,4,{0,0,0,0,0,0}", 1},
        {"station 1", "start_cp_move", nullptr, 1}},
       [] {
         // The arc is the last segment and ends at p4, which is (0, 100).
         ExpectAt(0, 100);
         // With no args given, segments of every kind are counted: two lines and one arc. This
         // rules out an extra segment that the rows of calls would not name.
         EXPECT_EQ(3, sim_log_find("station 1", "add_cp_line_point", nullptr));
       }},
      {"a speed node before the next node is applied again after the path",
       {"move p2", "speed 50 100 100", "wio 102 = 1"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "set_speed", "50,100,100", 2}, {"station 1", "start_cp_move", nullptr, 1},
        {"io 102", "write", "1", 1}},
       {}},
      {"speed nodes inside a path are set while queueing",
       {"speed 50 100 100", "move p2", "speed 20 100 100", "move p3"}, {}, {}, 0, 0, nullptr,
       false, 0,
       {{"station 1", "set_speed", "50,", 1}, {"station 1", "set_speed", "20,", 1},
        {"station 1", "start_cp_move", nullptr, 1}},
       [] { EXPECT_LT(CallIndex("set_speed", "20,"), CallIndex("start_cp_move", "")); }},
      {"a refused segment drops the path queued so far", {"move p2", "move p9"}, {}, {}, 13,
       PEX_E_NOT_FOUND, "添加直线插补队列失败", false, 0,
       {{"station 1", "start_cp_move", nullptr, 0}, {"station 1", "stop", "0", 1}},
       [] { EXPECT_EQ(0, ExecTest::Station(kGantry).cp_queued); }},
      {"a refused start drops the queued path", {"move p2"},
       [] { sim_fail_call("station 1", "start_cp_move", DEVHUB_E_FAULT, 0); }, {}, 13,
       DEVHUB_E_FAULT, "启动插补运动失败", false, 0, {{"station 1", "stop", "0", 1}},
       [] { EXPECT_EQ(0, ExecTest::Station(kGantry).cp_queued); }},
      {"a disabled node ends the path before it", {"move p2", "move p3", "move p4"}, {}, {}, 0, 0,
       nullptr, false, 0,
       {{"station 1", "add_cp_line_point", "3,", 0}, {"station 1", "start_cp_move", nullptr, 2}},
       [] { ExpectAt(0, 100); }, 5, 1},
      {"home of one axis", {"home 2"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "home_joint", "1", 1}, {"station 1", "get_home_status", "1", 1}}, {}},
      {"home of one axis that is not found", {"home 2"}, [] { sim_fault_home(kGantry, 1); }, {},
       13, PEX_E_AXIS_NOT_HOME, "单轴回原失败", false, 0, {}, {}},
      {"home of the whole station", {"home"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "homet", nullptr, 1}}, {}},
      {"home of the whole station that fails", {"home"}, [] { sim_fault_home(kGantry, -1); }, {},
       13, PEX_E_HOME_FAILED, "回原失败", false, 0, {}, {}},
      {"home of an axis the station lacks", {"home 5"}, {}, {}, 13, 0, "轴序号不在范围内", true, 0,
       {{"station 1", "home_joint", nullptr, 0}, {"station 1", "homet", nullptr, 0}}, {}},
      {"jog refuses axis 0", {"jog 0 P"}, {}, {}, 13, 0, "轴序号不在范围内", true, 0, {}, {}},
      {"pos refuses axis 0", {"pos 0 10"}, {}, {}, 13, 0, "轴序号不在范围内", true, 0, {}, {}},
      {"pos does not wait", {"pos 1 50"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "axis_set_pos", "0,50", 1}},
       [] { EXPECT_EQ(STATION_MOVING, ExecTest::Station(kGantry).status); }, 0},
      {"jog runs until stopm", {"jog 1 P", "stopm"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "axis_move_jog", "0,1", 1}, {"station 1", "stop", "0", 1},
        {"station 1", "clear_stop", nullptr, 1}},
       [] { EXPECT_EQ(STATION_DONE, ExecTest::Station(kGantry).status); }},
      {"stopm on a station at rest", {"stopm"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "stop", "0", 1}, {"station 1", "clear_stop", nullptr, 1}}, {}},
      {"point assignment with relative and absolute axes", {"p7 = p2 +x(5) :y(30)"}, {}, {}, 0,
       0, nullptr, false, 0, {{"station 1", "set_point", "7,{105,30,0,0,0,0}", 1}}, {}},
      {"point assignment from a pallet position", {"p8 = pallet(1, 2, 3)"}, {}, {}, 0, 0,
       nullptr, false, 0,
       {{"station 1", "get_pallet_point", "1,2,3", 1},
        {"station 1", "set_point", "8,{10,20,0,0,0,0}", 1}},
       {}},
      {"point assignment from a missing point", {"p7 = p9"}, {}, {}, 13, 0, "获取点位失败", true,
       0, {{"station 1", "set_point", nullptr, 0}}, {}},
      {"chkpos on a station at rest is not triggered", {"chkpos p2"}, {}, {}, 0, 0, nullptr,
       false, 0, {{"station 1", "check_pos", "2,null,0.1", 1}}, {}},
      {"chkpos while the station moves elsewhere ends after one test",
       {"go p2 asyn", "chkpos p4"}, {}, {}, 0, 0, nullptr, false, 0,
       {{"station 1", "check_pos", "4,null", 1}},
       [] { EXPECT_EQ(STATION_MOVING, ExecTest::Station(kGantry).status); }, 0},
      {"chkpos on a station in alarm", {"go p2 asyn", "sleep 500", "chkpos p4"},
       fault(STATION_ALARM), {}, 13, STATION_ALARM, "运动状态异常", false, 2, {}, {}},
  };
  // clang-format on
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The call log, messages and station position are judged per row, so each row has to begin
    // anew before its own fault and options are put in place.
    Fresh();
    if (c.setup) c.setup();
    for (const auto& [field, value] : c.options) SetOption(field, value);
    std::vector<std::string> lines = c.lines;
    // Appended at the end so that reportAt and disabled keep counting the row's own lines from 0.
    lines.push_back("print \"end\"");
    Step step;
    // All lines go to the same task in one step, so they run one after another. Path building
    // depends on this, since it looks at neighbouring nodes.
    for (const auto& l : lines) step.push_back({kGantry, l});
    flow = MakeFlow(kMain, {step});
    // The node exists only once MakeFlow() has built the flow, and it must be switched off before
    // RunFlow() starts it.
    if (c.disabled >= 0) NodeAt(flow, 0, c.disabled)->info.state = PEX_STATE_DISABLED;
    // Takes the outcome of the station's task, not of the task that owns the flow. With a stepMs
    // of 0 a started motion cannot arrive, which the rows expecting STATION_MOVING at the end rely
    // on.
    const Outcome out = RunFlow(flow, kGantry, c.stepMs);
    EXPECT_EQ(c.state, out.state);
    EXPECT_EQ(c.result, out.result);
    // Holds in both directions: a parked row must not have reached the print, and a row that went
    // on must have.
    EXPECT_EQ(c.state == 0, HasMessage("end"));
    if (c.report) {
      const int32_t nid = Nid(flow, 0, c.reportAt);
      EXPECT_TRUE(HasMessage(c.error ? ErrorText(kGantry, nid, c.report)
                                     : WarnText(kGantry, nid, c.report)));
    } else {
      EXPECT_FALSE(HasMessagePart("运行报警"));
      EXPECT_FALSE(HasMessagePart("运行错误"));
    }
    for (const Call& call : c.calls) {
      // Returns how many logged calls match. The args of a row may be just the beginning, as "50,"
      // for "50,100,100", and nullptr stands for any args.
      const int n = sim_log_find(call.object, call.op, call.args);
      // A negative count asks for at least one call. It serves get_status, whose number of polls
      // depends on how often the wait looks. A count of 0 takes the exact branch and forbids the
      // call.
      if (call.count < 0) {
        EXPECT_GT(n, 0) << call.op;
      } else {
        EXPECT_EQ(call.count, n) << call.op << "(" << (call.args ? call.args : "*") << ")";
      }
    }
    // Runs before the stop below, which could change the station status that these checks read.
    if (c.check) c.check();
    if (Parked(out.state)) {  // the flow stays controllable
      // A parked task has not ended its flow, so the stop must still succeed and bring the task
      // back to idle.
      EXPECT_EQ(0, flow->Stop());
      EXPECT_EQ(TASK_IDLE, Task(kGantry)->GetStatus());
    }
  }
}

TEST_F(MotionTest, AFailingSpeedInsideAPathDropsTheQueuedPathBeforeItsReport) {
  // Whoever reacts to the run error (an operator, a jump_node of the application) must find
  // the station without the stale segments.
  std::atomic<int> stopsAtReport{-1};
  // Counts the stops at the moment the error text comes through. A count taken after the run could
  // not tell whether the path was dropped before or after the report. The starting value -1 means
  // that no report came, unlike 0, which means that it came before any stop.
  OnMessage([&](const std::string& text) {
    if (text.find("设置速度失败") != std::string::npos) {
      stopsAtReport.store(sim_log_find("station 1", "stop", "0"));
    }
  });
  sim_fail_call("station 1", "set_speed", DEVHUB_E_FAULT, 0);
  const Outcome out = RunLines(kGantry, {"move p2", "speed 20 100 100", "move p3"});
  // The handler refers to a local variable of this test, so it is removed before that variable
  // goes away.
  OnMessage({});
  EXPECT_EQ(TASK_RUN_ERROR, out.state);
  EXPECT_EQ(1, stopsAtReport.load());
  // The segment to p2 was already queued when the speed failed. It must not be driven, and nothing
  // may be left in the queue for a later start to pick up.
  EXPECT_EQ(0, sim_log_find("station 1", "start_cp_move", nullptr));
  EXPECT_EQ(0, Station(kGantry).cp_queued);
}

// An asyn go starts the motion and lets the next node run, and waitm then waits for that motion to
// finish.
TEST_F(MotionTest, GoAsynGoesOnAndWaitmWaitsForTheSameMotion) {
  flow = MakeFlow(kMain, {{{kGantry, "go p2 asyn"},
                           {kGantry, "print \"moving\""},
                           {kGantry, "waitm"},
                           {kGantry, "print \"end\""}}});
  TaskPtr task = Task(kGantry);
  ASSERT_EQ(0, flow->Start(0));
  // The clock stands still, so the station cannot arrive before the test lets it.
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_MOVE; }, 0));
  EXPECT_TRUE(HasMessage("moving"));
  // Status and messages are read with the clock still standing, so "moving" without "end" shows
  // that the print ran during the motion and that waitm holds the task.
  EXPECT_EQ(STATION_MOVING, Station(kGantry).status);
  EXPECT_FALSE(HasMessage("end"));
  // Called without a step of 0, so here the clock runs and the station can arrive.
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }));
  EXPECT_TRUE(HasMessage("end"));
  ExpectAt(100, 0);
  // A single call shows that waitm watches the motion already under way and does not order a new
  // one.
  EXPECT_EQ(1, sim_log_find("station 1", "go_to_point", nullptr));
}

// The way of 100 units takes 200 ms at 500 units/s. The tests fall at x = 45 and x = 55, both 5
// units away from 50 and so outside the tolerance of 0.5. The node must therefore notice that the
// position was passed between two tests, not just that the station is near it.
TEST_F(MotionTest, ChkposWaitsWhileTheStationApproachesWithinTheTolerance) {
  // p2 is (100, 0); the checked position (50, 0) lies halfway along the motion.
  flow = MakeFlow(kMain, {{{kGantry, "go p2 asyn"},
                           {kGantry, "chkpos p2 +x(-50) 0.5"},
                           {kGantry, "print \"near\""},
                           {kGantry, "waitm"},
                           {kGantry, "print \"end\""}}});
  TaskPtr task = Task(kGantry);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_POS; }, 0));
  EXPECT_EQ(STATION_APPROACH, Station(kGantry).status);
  sys_AdvanceTickCount(90);  // at 500 units/s: x = 45, not yet within 0.5 of 50
  ASSERT_TRUE(HoldPaused(flow, task));
  // Makes sure that a whole look at x = 45 has taken place, so the wait that still stands is a
  // decision and not a look still to come.
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_WAIT_POS, task->GetStatus());
  EXPECT_FALSE(HasMessage("near"));
  ASSERT_TRUE(Resume(flow, task));
  sys_AdvanceTickCount(20);  // x = 55: passed the position since the last test
  ASSERT_TRUE(Drive([&] { return HasMessage("near"); }, 0));
  // At x = 55 the station has 45 units left to go, so it must not be at rest yet.
  EXPECT_GE(Station(kGantry).status, STATION_MOVING) << "chkpos does not wait for the end";
  // More than one test proves that the node kept polling. A chkpos while the station moves
  // elsewhere ends after a single one.
  EXPECT_GT(sim_log_find("station 1", "check_pos", "2,{-50,0,0,0,0,0},0.5"), 1);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }));
  ExpectAt(100, 0);
}

// Runs the station nodes in a row with offMove on and the clock standing still. A node that waited
// for a motion would never end, so getting to "end" shows that none waits.
TEST_F(MotionTest, OffMoveCallsNoStationAndNeverWaits) {
  SetOption(&TPexCfg::offMove, 1);
  const Outcome out =
      RunLines(kGantry,
               {"go p2", "home", "home 1", "move p2", "arc p5 p4", "waitm", "speed 50 100 100",
                "jog 1 P", "pos 1 5", "chkpos p2", "stopm", "p7 = p2", "print \"end\""},
               0);
  EXPECT_EQ(TASK_IDLE, out.state);
  // Without this, an empty call log could also mean that the nodes never ran.
  EXPECT_TRUE(HasMessage("end"));
  for (const SimCall& c : sim_log_calls()) {
    EXPECT_STRNE("station 1", c.object) << c.op << "(" << c.args << ")";
  }
}

// Switches offMove on in the middle of a wait. The wait must then neither poll nor end, even after
// the station has arrived, and must finish in the normal way once the option is off again.
TEST_F(MotionTest, AMotionWaitHoldsWhileOffMoveIsSwitchedOn) {
  flow = MakeFlow(kMain, {{{kGantry, "go p2"}, {kGantry, "print \"end\""}}});
  TaskPtr task = Task(kGantry);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_MOVE; }, 0));
  SetOption(&TPexCfg::offMove, 1);
  ASSERT_TRUE(HoldPaused(flow, task));  // every pass from here on sees the option
  // Cleared only after the hold, because the task may have polled the station before it saw the
  // option. From here on, any get_status call counts against the test.
  sim_log_clear();
  ASSERT_TRUE(Resume(flow, task));
  // The station arrives meanwhile, but the wait is neither tested nor ended: the flow does not
  // run ahead of a station it no longer watches.
  ASSERT_TRUE(Drive([&] { return Station(kGantry).status == STATION_DONE; }));
  // Holds the task after the arrival and gives it one more pass, so it has had the chance to end
  // its wait wrongly.
  ASSERT_TRUE(HoldPaused(flow, task));
  ASSERT_TRUE(OnePass(flow, task));
  EXPECT_EQ(TASK_WAIT_MOVE, task->GetStatus());
  EXPECT_FALSE(HasMessage("end"));
  EXPECT_EQ(0, sim_log_find("station 1", "get_status", nullptr));
  ASSERT_TRUE(Resume(flow, task));
  // The next look finds the station already done, so the wait ends without a new motion.
  SetOption(&TPexCfg::offMove, 0);
  ASSERT_TRUE(Drive([&] { return flow->GetStatus() == PEX_FLOW_READY; }));
  EXPECT_TRUE(HasMessage("end"));
}

// Stops the flow while the station is still under way.
TEST_F(MotionTest, StopOfTheFlowEndsAMotionWait) {
  flow = MakeFlow(kMain, {{{kGantry, "go p2"}, {kGantry, "print \"end\""}}});
  TaskPtr task = Task(kGantry);
  ASSERT_EQ(0, flow->Start(0));
  ASSERT_TRUE(Drive([&] { return task->GetStatus() == TASK_WAIT_MOVE; }, 0));
  EXPECT_EQ(0, flow->Stop());
  EXPECT_EQ(TASK_IDLE, task->GetStatus());
  // The clock has not moved since the motion began, so the station cannot have arrived by itself.
  // A status below STATION_MOVING must come from the stop.
  EXPECT_LT(Station(kGantry).status, STATION_MOVING) << "a stop with motion halts the station";
  EXPECT_FALSE(HasMessage("end"));
}

}  // namespace
}  // namespace exectest

// Stations in time: point, path, single-axis and jog motion, homing, pause and resume, stops,
// the emergency break, check_pos and injected motion faults. The clock is manual throughout.
#include "devhub_fixture.h"

namespace {

// Drives two simulated stations on a manual clock and checks status and position on both sides of
// the moment a motion should end. A test starts a motion, calls Advance to let simulated time
// pass, then reads get_status for the station's state and State for positions, queued segments and
// running motions. The expected times follow from distance and speed: 500 units/s on station 1 and
// 100 on station 2 at full speed. Station 1's points used here are 1 (0,0), 2 (100,0), 3
// (100,100), 4 (0,100) and 5 (50,150), so a changed point or speed shifts the numbers in many
// tests.
constexpr double kPi = 3.14159265358979323846;

using MotionTest = DevhubTest;

// The duration is the straight-line distance over the scaled speed, not a sum over the axes: point
// 3 is 141.4 away, and 141.4 / 500 gives 283 ms.
TEST_F(MotionTest, PointMotionTakesDistanceOverSpeed) {
  struct Case {
    int station, point;
    double pct;
    uint32_t ms;  // distance / (speed * pct)
    double x, y;
  };
  const Case cases[] = {
      {1, 2, 100, 200, 100, 0},    // 100 at 500/s
      {1, 3, 100, 283, 100, 100},  // 141.4 at 500/s
      {1, 2, 50, 400, 100, 0},     // half speed
      {2, 1, 100, 100, 10, 0},     // 10 at 100/s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "station " << c.station << " point " << c.point);
    IStation* s = get_istation(c.station);
    const double zero[2] = {0, 0};
    // Cases share station 1, so each must start from the origin again; otherwise the second would
    // start at (100,0) and its distance would no longer fit the table.
    ASSERT_EQ(0, sim_set_position(c.station, zero, 2));
    ASSERT_EQ(0, s->set_speed(c.pct, 100, 100));
    ASSERT_EQ(0, s->go_to_point(c.point, nullptr));
    EXPECT_EQ(STATION_MOVING, s->get_status());
    Advance(c.ms / 2);
    // The margin of 2% absorbs halving whole milliseconds: 283 / 2 is 141, where x is about 49.8
    // instead of 50.
    EXPECT_NEAR(c.x / 2, State(c.station).position[0], c.x * 0.02 + 0.01);
    // Stops the clock 3 ms short of the expected end, so the next 4 ms carry it 1 ms past. For 283
    // ms the checks fall at 280 and 284.
    Advance(c.ms - c.ms / 2 - 3);
    EXPECT_EQ(STATION_MOVING, s->get_status());
    Advance(4);
    EXPECT_EQ(STATION_DONE, s->get_status());
    // Exact equality holds because a finished motion rests on the target itself, with no
    // interpolation remainder left over.
    EXPECT_DOUBLE_EQ(c.x, State(c.station).position[0]);
    EXPECT_DOUBLE_EQ(c.y, State(c.station).position[1]);
  }
}

TEST_F(MotionTest, OffsetsShiftTheTargetOfEveryMotion) {
  StationPoint off = Offsets(5, -3);
  ASSERT_EQ(0, s1->go_to_point(2, &off));
  Advance(1000);
  EXPECT_DOUBLE_EQ(105, State(1).position[0]);
  EXPECT_DOUBLE_EQ(-3, State(1).position[1]);
  // The offset is added to the point, not to where the station stands: point 1 is (0,0), so the
  // path ends at (5,-3) although it starts at (105,-3).
  ASSERT_EQ(0, s1->add_cp_line_point(1, &off));
  ASSERT_EQ(0, s1->start_cp_move());
  Advance(1000);
  EXPECT_DOUBLE_EQ(5, State(1).position[0]);
  EXPECT_DOUBLE_EQ(-3, State(1).position[1]);
}

TEST_F(MotionTest, PauseFreezesAndResumePassesThroughEight) {
  EXPECT_EQ(DEVHUB_E_STATE, s1->pause(1));    // nothing to pause
  ASSERT_EQ(0, s1->go_to_point(2, nullptr));  // 200 ms
  Advance(100);
  ASSERT_EQ(0, s1->pause(1));
  // The time spent paused must not count as motion. The 100 ms before the pause cover 50 units,
  // and x is still 50 after another 500 ms.
  Advance(500);
  EXPECT_DOUBLE_EQ(50, State(1).position[0]);
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  EXPECT_EQ(1, State(1).paused);
  EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(1, nullptr));  // a paused station takes no motion

  ASSERT_EQ(0, s1->pause(0));
  EXPECT_EQ(STATION_RESUMING, s1->get_status());
  Advance(10);
  EXPECT_EQ(0, s1->pause(0));  // a second resume while resuming changes nothing
  EXPECT_EQ(STATION_RESUMING, s1->get_status());
  // Resuming is a passing status while the axes already move: it still shows after 10 ms and is
  // gone after 25. Position counts from the resume itself, so 100 + 25 ms at 500/s give 62.5.
  Advance(15);
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  EXPECT_DOUBLE_EQ(62.5, State(1).position[0]);  // 125 ms of motion
  Advance(76);
  EXPECT_EQ(STATION_DONE, s1->get_status());
}

TEST_F(MotionTest, StopHaltsWhereTheStationIs) {
  struct Case {
    int emergency;
    int32_t status;
  };
  for (const Case c : {Case{0, STATION_DONE}, Case{1, STATION_STOPPED}}) {
    SCOPED_TRACE(c.emergency);
    const double zero[1] = {0};
    // The second pass would otherwise begin at 25, where the first one stopped, and end at 50
    // instead of 25. One value is enough, as the motion to point 2 changes x alone.
    ASSERT_EQ(0, sim_set_position(1, zero, 1));
    ASSERT_EQ(0, s1->go_to_point(2, nullptr));
    Advance(50);
    ASSERT_EQ(0, s1->stop(c.emergency));
    Advance(500);
    EXPECT_EQ(c.status, s1->get_status());
    EXPECT_DOUBLE_EQ(25, State(1).position[0]);
    // An emergency stop is latched: new motion is refused until clear_stop, while the plain stop
    // of the first case leaves the station ready at once.
    if (c.status == STATION_STOPPED) {
      EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(2, nullptr));
      EXPECT_EQ(0, s1->stop(0));  // a plain stop does not clear an abnormal one
      EXPECT_EQ(STATION_STOPPED, s1->get_status());
      EXPECT_EQ(0, s1->clear_stop());
      EXPECT_EQ(STATION_DONE, s1->get_status());
    }
  }
  EXPECT_EQ(0, s2->stop(1));  // an idle station latches the emergency too
  EXPECT_EQ(STATION_STOPPED, s2->get_status());
}

TEST_F(MotionTest, HomingEndsAtThreeWithHomeStatusPerAxis) {
  const double at[4] = {7, 8, 9, 10};
  ASSERT_EQ(0, sim_set_position(1, at, 4));
  ASSERT_EQ(0, s1->home_joint(1));
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  EXPECT_EQ(HOME_BUSY, s1->get_home_status(1));
  // Homing one axis takes about 300 ms here, so the checks at 299 and 301 ms enclose its end. Axis
  // 0 keeps its 7, as only axis 1 was homed.
  Advance(299);
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  Advance(2);
  EXPECT_EQ(STATION_HOMED, s1->get_status());
  EXPECT_EQ(HOME_DONE, s1->get_home_status(1));
  EXPECT_EQ(HOME_NONE, s1->get_home_status(0));
  EXPECT_DOUBLE_EQ(0, State(1).position[1]);
  EXPECT_DOUBLE_EQ(7, State(1).position[0]);

  // The fault makes axis 2 alone fail to home. The station still reports STATION_HOMED, so a
  // caller has to ask get_home_status for each axis to learn of it.
  ASSERT_EQ(0, sim_fault_home(1, 2));
  ASSERT_EQ(0, s1->homet());
  Advance(301);
  EXPECT_EQ(STATION_HOMED, s1->get_status());
  for (int axis = 0; axis < 4; ++axis) {
    EXPECT_EQ(axis == 2 ? HOME_NONE : HOME_DONE, s1->get_home_status(axis)) << axis;
  }
  ASSERT_EQ(0, s1->homet());  // the fault was for one homing only
  ASSERT_EQ(0, s1->stop(0));  // a homing cut short leaves the axes unhomed
  // Axes homed by the earlier run lose that status as well, so an interrupted homing does not fall
  // back on the previous result.
  for (int axis = 0; axis < 4; ++axis) EXPECT_EQ(HOME_NONE, s1->get_home_status(axis));
}

TEST_F(MotionTest, PathOfLineLineArcRunsAsOneMotion) {
  ASSERT_EQ(0, s1->add_cp_line_point(2, nullptr));
  ASSERT_EQ(0, s1->add_cp_line_point(3, nullptr));
  // The arc starts where the second line ends, at (100,100). Passing through (50,150) to (0,100)
  // gives centre (50,100) and radius 50, hence a length of 50 * pi.
  ASSERT_EQ(0, s1->add_cp_line_point(5, 4, nullptr));  // half circle through (50,150)
  EXPECT_EQ(3, State(1).cp_queued);
  EXPECT_EQ(STATION_DONE, s1->get_status());  // queued, not started
  ASSERT_EQ(0, s1->start_cp_move());
  // Starting moves the queued segments out of the queue and runs them as a single motion, which is
  // why moving is 1 and not 3.
  EXPECT_EQ(0, State(1).cp_queued);
  EXPECT_EQ(1, State(1).moving);
  EXPECT_EQ(STATION_MOVING_CP, s1->get_status());

  const double total_ms = (200 + 50 * kPi) / 500 * 1000;  // 714.16
  const double mid_ms = (200 + 25 * kPi) / 500 * 1000;    // the top of the arc
  Advance(300);
  EXPECT_NEAR(100, State(1).position[0], 1e-9);  // on the second line, 50 up
  EXPECT_NEAR(50, State(1).position[1], 1e-9);
  // mid_ms is 557.08, cut to 557, which explains the margin of 0.5. The next steps reach 713 and
  // 715 ms, one on each side of the end at 714.16.
  Advance(static_cast<uint32_t>(mid_ms) - 300);
  EXPECT_NEAR(50, State(1).position[0], 0.5);
  EXPECT_NEAR(150, State(1).position[1], 0.5);
  EXPECT_EQ(STATION_MOVING_CP, s1->get_status());
  Advance(static_cast<uint32_t>(total_ms) - static_cast<uint32_t>(mid_ms) - 1);
  EXPECT_EQ(STATION_MOVING_CP, s1->get_status());
  Advance(2);
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_DOUBLE_EQ(0, State(1).position[0]);
  EXPECT_DOUBLE_EQ(100, State(1).position[1]);
}

TEST_F(MotionTest, RefusedSegmentLeavesTheQueueUnstarted) {
  EXPECT_EQ(DEVHUB_E_STATE, s1->start_cp_move());  // nothing queued
  // The last argument lets one call through before the failure: the first segment is queued, the
  // second returns -933, and the third is judged normally again.
  ASSERT_EQ(0, sim_fail_call("station 1", "add_cp_line_point", -933, 1));
  ASSERT_EQ(0, s1->add_cp_line_point(2, nullptr));
  EXPECT_EQ(-933, s1->add_cp_line_point(3, nullptr));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->add_cp_line_point(99, nullptr));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->add_cp_line_point(3, 99, nullptr));
  // Refused segments leave no trace in the queue, and the one accepted before them stays usable:
  // it runs alone to (100,0) in 200 ms.
  EXPECT_EQ(1, State(1).cp_queued);
  EXPECT_EQ(0, State(1).moving);
  ASSERT_EQ(0, s1->start_cp_move());
  Advance(201);
  EXPECT_DOUBLE_EQ(100, State(1).position[0]);
}

TEST_F(MotionTest, SingleAxisMovesRunSideBySide) {
  ASSERT_EQ(0, s1->axisMoveOffset(0, 5));               // 10 ms
  ASSERT_EQ(0, s1->axisMoveOffset(2, -2));              // 4 ms, started without waiting
  EXPECT_EQ(DEVHUB_E_STATE, s1->axisMoveOffset(0, 1));  // that axis is busy
  // Motions of the whole station are refused while even one axis moves, though other axes may
  // still be started singly.
  EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(2, nullptr));
  EXPECT_EQ(DEVHUB_E_STATE, s1->homet());
  // moving counts the motions in progress. Axis 2 ends after 4 ms and axis 0 after 10, so the
  // count is 1 at 5 ms and the station is done at 11 ms.
  EXPECT_EQ(2, State(1).moving);
  Advance(5);
  EXPECT_EQ(1, State(1).moving);
  Advance(6);
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_DOUBLE_EQ(5, State(1).position[0]);
  EXPECT_DOUBLE_EQ(-2, State(1).position[2]);

  ASSERT_EQ(0, s1->axis_set_pos(1, 50));  // absolute
  Advance(101);
  EXPECT_DOUBLE_EQ(50, State(1).position[1]);
}

TEST_F(MotionTest, JogRunsUntilStopped) {
  // The second argument is the direction: 1 counts up and 0 counts down, which sends axis 0 to 50
  // and axis 1 to -50 in 100 ms.
  ASSERT_EQ(0, s1->axis_move_jog(0, 1));
  ASSERT_EQ(0, s1->axis_move_jog(1, 0));
  Advance(100);
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  EXPECT_DOUBLE_EQ(50, State(1).position[0]);
  EXPECT_DOUBLE_EQ(-50, State(1).position[1]);
  Advance(100);
  ASSERT_EQ(0, s1->stop(0));
  Advance(100);
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_DOUBLE_EQ(100, State(1).position[0]);
}

TEST_F(MotionTest, AxisNumbersOutOfRangeAreRefused) {
  struct Case {
    const char* what;
    int32_t rc;
  };
  // The calls run while this table is filled, so the moving counts after the loop cover them all.
  // The limit depends on the station: axis 2 is refused on station 2 but moves on station 1.
  const Case cases[] = {
      {"home_joint(4)", s1->home_joint(4)},
      {"home_joint(-1)", s1->home_joint(-1)},
      {"get_home_status(4)", s1->get_home_status(4)},
      {"axis_move_jog(4,1)", s1->axis_move_jog(4, 1)},
      {"axis_move_jog(0,2)", s1->axis_move_jog(0, 2)},
      {"axis_set_pos(6,1)", s1->axis_set_pos(6, 1)},
      {"axisMoveOffset(-1,1)", s1->axisMoveOffset(-1, 1)},
      {"station 2 home_joint(2)", s2->home_joint(2)},
      {"station 2 axisMoveOffset(3,1)", s2->axisMoveOffset(3, 1)},
      {"set_speed(0,..)", s1->set_speed(0, 100, 100)},
      {"set_speed(101,..)", s1->set_speed(101, 100, 100)},
  };
  for (const Case& c : cases) EXPECT_EQ(DEVHUB_E_ARG, c.rc) << c.what;
  EXPECT_EQ(0, State(1).moving);
  EXPECT_EQ(0, State(2).moving);
}

TEST_F(MotionTest, CheckPosWatchesATargetOnThePath) {
  EXPECT_NE(0, s1->check_pos(1, nullptr, 0.1));   // idle at the point
  EXPECT_EQ(0, s1->check_pos(99, nullptr, 0.1));  // no such point: never reached
  EXPECT_EQ(0, s1->check_pos(2, nullptr, 0.1));   // idle elsewhere

  ASSERT_EQ(0, s1->go_to_point(3, nullptr));  // diagonal to (100,100) in 283 ms
  StationPoint half = Offsets(50, 50);        // point 1 shifted: (50,50), on the way
  // Asking about a target still ahead returns 0 and also changes the status to STATION_APPROACH,
  // which lasts until the target is passed.
  EXPECT_EQ(0, s1->check_pos(1, &half, 0.5));
  EXPECT_EQ(STATION_APPROACH, s1->get_status());
  Advance(100);
  EXPECT_EQ(0, s1->check_pos(1, &half, 0.5));
  EXPECT_EQ(STATION_APPROACH, s1->get_status());
  Advance(100);  // passes (50,50) at 141 ms, between two polls
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  // The station is at about (70.7,70.7) by now, well beyond the target. The result is still
  // non-zero because passing it was noted, so a slow poll does not miss it.
  EXPECT_NE(0, s1->check_pos(1, &half, 0.5));
  EXPECT_EQ(STATION_MOVING, s1->get_status());

  EXPECT_EQ(0, s1->check_pos(4, nullptr, 0.5));  // (0,100) is not on the way
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  Advance(100);
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_EQ(0, s1->check_pos(4, nullptr, 0.5));
}

TEST_F(MotionTest, InjectedMotionFaultStopsHalfway) {
  for (int32_t fault : {STATION_ALARM, STATION_STOPPED}) {
    SCOPED_TRACE(fault);
    const double zero[1] = {0};
    ASSERT_EQ(0, sim_set_position(1, zero, 1));
    ASSERT_EQ(0, sim_fault_motion(1, fault));
    ASSERT_EQ(0, s1->go_to_point(2, nullptr));
    // The fault strikes at half the motion, 100 ms of 200, so the station still moves at 99 ms and
    // stands at 50 with the injected status at 101.
    Advance(99);
    EXPECT_EQ(STATION_MOVING, s1->get_status());
    Advance(2);
    EXPECT_EQ(fault, s1->get_status());
    EXPECT_DOUBLE_EQ(50, State(1).position[0]);
    EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(1, nullptr));
    ASSERT_EQ(0, s1->clear_stop());
    EXPECT_EQ(STATION_DONE, s1->get_status());
  }
  EXPECT_EQ(DEVHUB_E_ARG, sim_fault_motion(1, STATION_DONE));
}

TEST_F(MotionTest, BreakStopsEveryStationUntilReleased) {
  ASSERT_EQ(0, s1->go_to_point(2, nullptr));
  ASSERT_EQ(0, s2->axis_move_jog(0, 1));
  Advance(10);
  ASSERT_EQ(0, set_break(1));
  EXPECT_EQ(STATION_STOPPED, s1->get_status());
  EXPECT_EQ(STATION_STOPPED, s2->get_status());
  EXPECT_EQ(DEVHUB_E_STATE, s1->clear_stop());  // the break holds the stop
  ASSERT_EQ(0, control_reset());
  // The reset clears the stop status but not the break. STATION_DONE therefore does not prove that
  // a motion will be accepted.
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(2, nullptr));  // still no motion under the break
  ASSERT_EQ(0, set_break(0));
  EXPECT_EQ(0, s1->go_to_point(2, nullptr));
}

TEST_F(MotionTest, StationsAreUninitialisedOutsideTheService) {
  ASSERT_EQ(0, s1->go_to_point(2, nullptr));
  ASSERT_EQ(0, control_shutdown());
  EXPECT_EQ(STATION_UNINIT, s1->get_status());
  // Shutting down drops the motion in progress, and the return code of a failed startup is passed
  // on unchanged with the stations left uninitialised.
  EXPECT_EQ(0, State(1).moving);
  EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(2, nullptr));

  ASSERT_EQ(0, sim_set_startup_result(-955));
  EXPECT_EQ(-955, control_startup());
  EXPECT_EQ(STATION_UNINIT, s1->get_status());
  ASSERT_EQ(0, sim_set_startup_result(0));
  ASSERT_EQ(0, control_startup());
  EXPECT_EQ(STATION_DONE, s1->get_status());
}

TEST_F(MotionTest, SpeedFactorScalesMachineTime) {
  ASSERT_EQ(0, sim_set_speed(10));
  ASSERT_EQ(0, s1->go_to_point(2, nullptr));  // 200 machine ms
  // At factor 10 the 200 machine ms take 20 ms of the manual clock, so 19 and 21 ms lie on either
  // side of the end.
  Advance(19);
  EXPECT_EQ(STATION_MOVING, s1->get_status());
  Advance(2);
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_EQ(DEVHUB_E_ARG, sim_set_speed(0));

  struct Case {
    const char* env;
    double speed;
  };
  // devhub_init takes the factor from the environment. Text that is no number or a negative one
  // gives 1, not the factor of the case before, which was 0.5.
  for (const Case c : {Case{"4", 4}, Case{"0.5", 0.5}, Case{"fast", 1}, Case{"-2", 1}}) {
    setenv("PEX_SIM_SPEED", c.env, 1);
    devhub_init();
    EXPECT_DOUBLE_EQ(c.speed, sim_get_speed()) << c.env;
  }
  // The variable belongs to the process, so leaving it set would change the speed of later tests
  // that call devhub_init.
  unsetenv("PEX_SIM_SPEED");
}

}  // namespace

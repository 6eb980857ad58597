// A small simulated machine on a manual clock: two stations, three IO points with a link, a
// camera and a card, and a point table with a path and a pallet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devhub.h"
#include "devhub_sim.h"
#include "oskit.h"
#include "testkit.h"

inline const char* kMachineIni = R"([station 1]
name = gantry
axes = 4
speed = 500          ; units per second
home_ms = 300
[station 2]
name = table
axes = 2
speed = 100
[io]
101 = DI_START, in
102 = DO_LAMP, out, 0
103 = DI_DOOR, in, 1
[vision 11]
name = cam
result_ms = 40
[card 21]
name = plc
[link]
DO_LAMP = DI_START, 50
)";

// Station 1 path: (0,0) -> p2 (100,0) -> p3 (100,100) -> half circle through p5 (50,150) to
// p4 (0,100): lengths 100, 100 and 50*pi.
inline const char* kPointsIni = R"([station 1]
1 = home, 0, 0, 0, 0
2 = p2, 100, 0, 0, 0
3 = p3, 100, 100
4 = p4, 0, 100
5 = mid, 50, 150
6 = far, 300, 400
10 = origin, 0, 0
11 = col_end, 30, 0
12 = row_end, 0, 20
pallet 1 = 10, 11, 12, 4, 3
[station 2]
1 = a, 10, 0
)";

class DevhubTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    sys_SetTickCount(100000);
    devhub_init();
    write_file(at("project/demo/machine.ini"), kMachineIni);
    write_file(at("product/p1/points.ini"), kPointsIni);
    ASSERT_EQ(0, control_load("project\\demo"));  // relative, with the stored separator
    ASSERT_EQ(0, load_points("product/p1"));
    ASSERT_EQ(0, control_startup());
    s1 = get_istation(1);
    s2 = get_istation(2);
    ASSERT_NE(nullptr, s1);
    ASSERT_NE(nullptr, s2);
    sim_log_clear();
  }
  void TearDown() override {
    devhub_deinit();
    sys_SetTickManual(false);
    AppFolderTest::TearDown();
  }

  static void Advance(uint32_t ms) { sys_AdvanceTickCount(ms); }
  static SimStationState State(int id) {
    SimStationState st{};
    EXPECT_EQ(0, sim_get_station(id, &st));
    return st;
  }
  static StationPoint Offsets(double x, double y = 0, double z = 0) {
    StationPoint p{};
    p.axis[0] = x;
    p.axis[1] = y;
    p.axis[2] = z;
    return p;
  }

  IStation* s1 = nullptr;
  IStation* s2 = nullptr;
};

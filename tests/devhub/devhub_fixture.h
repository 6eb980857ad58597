// The simulated machine of the test kit on a manual clock, with a link from an output to an
// input.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devhub.h"
#include "devhub_sim.h"
#include "oskit.h"
#include "sim_machine.h"
#include "testkit.h"

// The shared simulated machine, with DI_START following DO_LAMP after 50 ms.
inline const std::string kMachineIni =
    std::string(kSimMachineIni) + "[link]\nDO_LAMP = DI_START, 50\n";

class DevhubTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    sys_SetTickCount(100000);
    devhub_init();
    write_file(at("project/demo/machine.ini"), kMachineIni);
    write_file(at("product/p1/points.ini"), kSimPointsIni);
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

// A station that stands in for the machine's: every call succeeds and does nothing, the status
// reads done and it has one axis. A test derives from it and overrides only what it watches.
// Include it only where the machine layer (devhub) is linked.
#pragma once

#include "devhub.h"

class StubStation : public IStation {
 public:
  int32_t get_status() override { return STATION_DONE; }
  int32_t send_msg(const char*, char*) override { return 0; }
  int32_t recv_msg(const char*, char*, int32_t) override { return 0; }
  int32_t set_speed(double, double, double) override { return 0; }
  int32_t set_point(const StationPoint*) override { return 0; }
  int32_t get_point(StationPoint*, int32_t) override { return 0; }
  int32_t get_point_by_name(StationPoint*, const char*) override { return 0; }
  int32_t get_pallet_point(StationPoint*, int32_t, int32_t, int32_t) override { return 0; }
  int32_t check_pos(int32_t, const StationPoint*, double) override { return 0; }
  int32_t get_axis_count() override { return 1; }
  int32_t home_joint(int32_t) override { return 0; }
  int32_t get_home_status(int32_t) override { return HOME_NONE; }
  int32_t axis_move_jog(int32_t, int32_t) override { return 0; }
  int32_t axis_set_pos(int32_t, double) override { return 0; }
  int32_t axisMoveOffset(int32_t, double) override { return 0; }
  int32_t homet() override { return 0; }
  int32_t clear_stop() override { return 0; }
  int32_t stop(int32_t) override { return 0; }
  int32_t pause(int32_t) override { return 0; }
  int32_t go_to_point(int32_t, const StationPoint*) override { return 0; }
  int32_t add_cp_line_point(int32_t, const StationPoint*) override { return 0; }
  int32_t add_cp_line_point(int32_t, int32_t, const StationPoint*) override { return 0; }
  int32_t start_cp_move() override { return 0; }
};

// devhub_sim: the control panel of the simulated machine behind devhub.h, for tests and the
// demo host. Nothing here is called by the engine, and none of these calls enters the call log.
//
// Time: the machine runs on sys_GetTickCount of oskit, scaled by a speed factor (PEX_SIM_SPEED
// from the environment at devhub_init, default 1; sim_set_speed changes it). A test that puts
// the clock in manual mode and advances it advances the machine by exactly that much.
//
// Objects are named as the call log names them: kind SIM_STATION, SIM_VISION or SIM_CARD with
// the id from machine.ini; IO points by number or name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devhub.h"

enum : int32_t { SIM_STATION = 1, SIM_VISION = 2, SIM_CARD = 3 };

// ---- Clock ----------------------------------------------------------------------------------

// Machine milliseconds per clock millisecond (> 0). DEVHUB_E_ARG for anything else.
DEVHUB_API int32_t sim_set_speed(double factor);
DEVHUB_API double sim_get_speed(void);

// ---- Inputs and outputs ---------------------------------------------------------------------

// Sets an IO point (input or output) as the field would; links of that IO fire as on a write.
DEVHUB_API int32_t sim_set_io(int32_t number, int32_t value);
DEVHUB_API int32_t sim_set_io_by_name(const char* name, int32_t value);
// The current value of an IO point, or DEVHUB_E_NOTFOUND.
DEVHUB_API int32_t sim_get_io(int32_t number);
DEVHUB_API int32_t sim_get_io_by_name(const char* name);
// System input n (1 start, 2 reset, 3 emergency stop, 4 pause, 5 stop).
DEVHUB_API int32_t sim_set_sysio(int32_t n, int32_t value);

// ---- Messages and vision --------------------------------------------------------------------

// Queues a message that recv_msg of that object will hand out (cut to 255 bytes).
DEVHUB_API int32_t sim_push_msg(int32_t kind, int32_t id, const char* text);
// Number of messages still queued for the object (-988 when it does not exist).
DEVHUB_API int32_t sim_pending_msgs(int32_t kind, int32_t id);

// Answers a send_msg: fills reply (DEVHUB_TEXT_SIZE bytes, zeroed) and returns send_msg's
// result. It runs without any lock of the machine held, so it may call any sim_* function.
using SimResponder = int32_t (*)(void* user, int32_t kind, int32_t id, const char* text,
                                 char* reply);
// Installs the responder of one object; fn null restores the default, which replies "OK".
DEVHUB_API int32_t sim_set_responder(int32_t kind, int32_t id, SimResponder fn, void* user);

// The values that every later vision_process of this scene yields (count 0..16). Until set, a
// scene yields count 0 and zeros.
DEVHUB_API int32_t sim_set_vision_result(int32_t vision, int32_t scene, const double* values,
                                         int32_t count);

// ---- Station state --------------------------------------------------------------------------

struct SimStationState {
  int32_t status;     // as get_status would report it
  int32_t moving;     // motions under way
  int32_t paused;     // 1 while frozen by pause(1)
  int32_t cp_queued;  // path segments queued and not yet started
  double position[DEVHUB_MAX_AXES];
  int32_t home[DEVHUB_MAX_AXES];  // HOME_* per axis
  double speed_pct;               // the speed set by set_speed
};

// The station's state at the current time. DEVHUB_E_NOTFOUND for an unknown id.
DEVHUB_API int32_t sim_get_station(int32_t id, SimStationState* out);
// Puts the axes of an idle station at a position (n values from x on).
DEVHUB_API int32_t sim_set_position(int32_t id, const double* position, int32_t n);

// ---- Faults ---------------------------------------------------------------------------------

// The next motion the station starts (a point, path, single-axis or homing motion) stops
// halfway through with status STATION_ALARM or STATION_STOPPED.
DEVHUB_API int32_t sim_fault_motion(int32_t station, int32_t status);
// The next homing of that axis (-1: of every axis) ends with the axis not homed.
DEVHUB_API int32_t sim_fault_home(int32_t station, int32_t axis);
// The next write of that IO point (IIO::write, write_out or write_by_name) fails with code.
DEVHUB_API int32_t sim_fault_io_write(int32_t number, int32_t code);
// Every control_startup returns code until it is set back to 0.
DEVHUB_API int32_t sim_set_startup_result(int32_t code);
// After skip matching calls, the next call of op on object (as the call log names them, e.g.
// "station 1" / "add_cp_line_point", "devhub" / "write_out") fails with code, once. Calls
// that only report (get_status, get_axis_count, get_home_status, check_pos, the IO reads) are
// never failed this way.
DEVHUB_API int32_t sim_fail_call(const char* object, const char* op, int32_t code, int32_t skip);
// Drops every pending fault and the startup result.
DEVHUB_API void sim_clear_faults(void);

// ---- Call log -------------------------------------------------------------------------------

// One call the engine made. object: "devhub" for the library functions, else "station 1",
// "vision 2", "card 3", "io 101". args: the arguments as text; result: what the call returned.
struct SimCall {
  uint32_t tick;  // sys_GetTickCount when the call began
  int32_t result;
  char object[16];
  char op[24];
  char args[112];
};
static_assert(sizeof(SimCall) == 160);

// The log keeps the most recent calls (a ring of a fixed size); it is on from the start.
DEVHUB_API void sim_log_enable(int32_t on);
DEVHUB_API void sim_log_clear(void);
// Copies up to max calls, oldest first, starting with call number from (0 = the oldest kept);
// the number copied.
DEVHUB_API int32_t sim_log_copy(SimCall* out, int32_t max, int32_t from);
// Calls kept now, and calls dropped because the ring was full since the last clear.
DEVHUB_API int32_t sim_log_count(void);
DEVHUB_API int32_t sim_log_dropped(void);
// Number of kept calls of op on object whose args begin with args (null or "" = any).
DEVHUB_API int32_t sim_log_find(const char* object, const char* op, const char* args);
// Writes the log as text lines "tick object op(args) = result" to a file. 0 or -981.
DEVHUB_API int32_t sim_log_dump(const char* path);

// A copy of every kept call, for C++ tests.
inline std::vector<SimCall> sim_log_calls() {
  std::vector<SimCall> out(static_cast<size_t>(sim_log_count()) + 64);
  out.resize(static_cast<size_t>(sim_log_copy(out.data(), static_cast<int32_t>(out.size()), 0)));
  return out;
}

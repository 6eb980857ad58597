// devhub: the machine-control layer. Motion stations, IO points, vision and card objects, the
// point table and the system inputs, as the flow engine sees them.
//
// The objects handed out here belong to the layer and stay valid for the life of the process:
// a station, IO, vision or card that a later control_load drops keeps answering (status 0,
// commands refused) instead of leaving the engine with a dangling pointer.
//
// Every call is thread-safe: task threads, flow threads and the main thread call the same
// station at once. Results: 0 success, a negative DEVHUB_E_* code on refusal, unless the
// function says it returns a value. No call ever returns -1; the engine reserves -1 for "the
// node has no target object".
#pragma once

#include <cstddef>
#include <cstdint>

#define DEVHUB_API extern "C" __attribute__((visibility("default")))

// Result codes. They share the engine's code space, so a code that reaches an operator message
// means the same thing on both sides of the layer.
enum : int32_t {
  DEVHUB_OK = 0,
  DEVHUB_E_ARG = -1000,      // bad argument: null pointer, axis or index out of range
  DEVHUB_E_TIMEOUT = -997,   // nothing arrived within the wait
  DEVHUB_E_NOTFOUND = -988,  // no such point, IO, pallet or scene result
  DEVHUB_E_STATE = -984,     // busy or wrong state: moving, stopped, in alarm, break, not started
  DEVHUB_E_FAULT = -970,     // a simulated hardware fault without a code of its own
};

// Station status (IStation::get_status). 5 and above counts as moving.
enum : int32_t {
  STATION_UNINIT = 0,     // not initialised: before control_startup, or dropped by control_load
  STATION_ALARM = 1,      // alarm; cleared by clear_stop or control_reset
  STATION_DONE = 2,       // motion done
  STATION_HOMED = 3,      // homing done
  STATION_STOPPED = 4,    // stopped abnormally (stop(1), set_break(1)); cleared by clear_stop
  STATION_MOVING = 5,     // moving (point, single-axis, jog, homing), pausable
  STATION_MOVING_CP = 6,  // moving along a continuous path, pausable
  STATION_APPROACH = 7,   // moving towards the position a check_pos is waiting for
  STATION_RESUMING = 8,   // a resume after pause is under way; do not pause or resume meanwhile
};

// Per-axis home status (IStation::get_home_status).
enum : int32_t { HOME_NONE = 0, HOME_BUSY = 1, HOME_DONE = 2 };

constexpr int DEVHUB_MAX_AXES = 6;
constexpr int DEVHUB_TEXT_SIZE = 256;  // message and reply buffers
constexpr int DEVHUB_NAME_SIZE = 32;
constexpr int DEVHUB_VISION_VALUES = 16;

// A point of a station's point table; also the offset record of the motion calls (index not
// read, offsets in axis[]). 88 bytes, little-endian.
struct StationPoint {
  int32_t index;                 // the point's number in the station's table
  char name[DEVHUB_NAME_SIZE];   // the point's name, "" when it has none
  int32_t station;               // the station the point was fetched from
  double axis[DEVHUB_MAX_AXES];  // x, y, z, u, v, w
};
static_assert(sizeof(StationPoint) == 88);
static_assert(offsetof(StationPoint, index) == 0);
static_assert(offsetof(StationPoint, name) == 4);
static_assert(offsetof(StationPoint, axis) == 40);

// A vision result (IVision::get_result). 136 bytes.
struct VisionResult {
  int32_t scene;  // the scene the result belongs to
  int32_t count;  // how many of value[] the vision tool produced
  double value[DEVHUB_VISION_VALUES];
};
static_assert(sizeof(VisionResult) == 136);
static_assert(offsetof(VisionResult, value) == 8);

// One station of get_all_station. 64 bytes; the engine reads only id.
struct StationInfo {
  char name[DEVHUB_NAME_SIZE];
  int32_t axis_count;
  int32_t status;
  double speed;     // configured speed, units per second
  int32_t home_ms;  // time a homing takes
  int32_t reserved0;
  int32_t id;  // station id (the task id of its task)
  int32_t reserved1;
};
static_assert(sizeof(StationInfo) == 64);
static_assert(offsetof(StationInfo, axis_count) == 32);
static_assert(offsetof(StationInfo, speed) == 40);
static_assert(offsetof(StationInfo, id) == 56);

// What stations, vision and card objects have in common: a status and a message channel.
// get_status of a vision or card object is 2 while it is part of the machine, else 0.
// send_msg fills reply (DEVHUB_TEXT_SIZE bytes, may be null) with the partner's answer.
// recv_msg takes the oldest queued message that begins with key ("" or null takes any) into
// buffer (DEVHUB_TEXT_SIZE bytes), waiting at most wait_ms milliseconds; DEVHUB_E_TIMEOUT when
// none came.
class IDevice {
 public:
  virtual int32_t get_status() = 0;
  virtual int32_t send_msg(const char* text, char* reply) = 0;
  virtual int32_t recv_msg(const char* key, char* buffer, int32_t wait_ms) = 0;

 protected:
  ~IDevice() = default;
};

// A motion station of up to six axes. Axis numbers run from 0; out of range is DEVHUB_E_ARG.
// Motion calls return at once; the motion then runs in time (get_status tells its progress).
class IStation : public IDevice {
 public:
  // Speed, acceleration and deceleration as percentages of the station's configured values;
  // only the speed times the motion. Each must lie in (0, 100].
  virtual int32_t set_speed(double speed, double acc, double dec) = 0;
  // Stores point->axis under point->index. An existing point keeps its name; a new one takes
  // point->name unless another point of the station already has that name.
  virtual int32_t set_point(const StationPoint* point) = 0;
  virtual int32_t get_point(StationPoint* point, int32_t number) = 0;
  virtual int32_t get_point_by_name(StationPoint* point, const char* name) = 0;
  // Position (col, row), both from 1, of the pallet grid numbered pallet; index 0, no name.
  virtual int32_t get_pallet_point(StationPoint* point, int32_t pallet, int32_t col,
                                   int32_t row) = 0;
  // Not 0 once the station has reached point number plus offsets (offsets may be null) within
  // tolerance on every axis, also when it passed there since the last call. While the station
  // is still moving towards it, get_status reads STATION_APPROACH.
  virtual int32_t check_pos(int32_t number, const StationPoint* offsets, double tolerance) = 0;
  virtual int32_t get_axis_count() = 0;
  virtual int32_t home_joint(int32_t axis) = 0;
  virtual int32_t get_home_status(int32_t axis) = 0;                  // HOME_*, or DEVHUB_E_ARG
  virtual int32_t axis_move_jog(int32_t axis, int32_t positive) = 0;  // until stop
  virtual int32_t axis_set_pos(int32_t axis, double position) = 0;    // single-axis move, absolute
  virtual int32_t axisMoveOffset(int32_t axis, double offset) = 0;    // single-axis move, relative
  virtual int32_t homet() = 0;                                        // home every axis
  virtual int32_t clear_stop() = 0;             // STATION_STOPPED or STATION_ALARM -> DONE
  virtual int32_t stop(int32_t emergency) = 0;  // 0: halt, DONE; 1: halt, STOPPED
  virtual int32_t pause(int32_t on) = 0;        // 1 freeze the motion, 0 resume it
  virtual int32_t go_to_point(int32_t number, const StationPoint* offsets) = 0;
  // Queue a line to point number, or an arc through middle to end, each shifted by offsets
  // (may be null); start_cp_move runs the queue as one motion and empties it.
  virtual int32_t add_cp_line_point(int32_t number, const StationPoint* offsets) = 0;
  virtual int32_t add_cp_line_point(int32_t middle, int32_t end, const StationPoint* offsets) = 0;
  virtual int32_t start_cp_move() = 0;

 protected:
  ~IStation() = default;
};

// A vision object: vision_process starts the tool on a scene; get_result waits at most
// wait_ms milliseconds for that scene's result and hands it over once (0), or
// DEVHUB_E_TIMEOUT while it is not ready.
class IVision : public IDevice {
 public:
  virtual int32_t vision_process(int32_t scene) = 0;
  virtual int32_t get_result(int32_t scene, VisionResult* result, int32_t wait_ms) = 0;

 protected:
  ~IVision() = default;
};

// A card (a PLC or other message partner): messages only.
class ICard : public IDevice {
 protected:
  ~ICard() = default;
};

// An IO point. read gives its value (a negative code when it cannot be read); write sets an
// output (0..65535) and refuses an input with DEVHUB_E_STATE.
class IIO {
 public:
  virtual int32_t read() = 0;
  virtual int32_t write(int32_t value) = 0;

 protected:
  ~IIO() = default;
};

// Library entry and exit: devhub_init once before anything else, devhub_deinit at the end
// (objects stay allocated; lookups give null until the next init and control_load).
DEVHUB_API int32_t devhub_init(void);
DEVHUB_API int32_t devhub_deinit(void);

// Service: control_startup brings the stations to STATION_DONE (a non-zero result refuses the
// start); control_shutdown halts every motion and takes them back to STATION_UNINIT.
DEVHUB_API int32_t control_startup(void);
DEVHUB_API int32_t control_shutdown(void);
// set_break(1): emergency stop, every station halts at STATION_STOPPED and motion is refused
// until set_break(0). control_reset clears every alarm and abnormal stop.
DEVHUB_API int32_t set_break(int32_t on);
DEVHUB_API int32_t control_reset(void);

// control_load reads <folder>/machine.ini (stations, IO, vision, cards, links); load_points
// reads <folder>/points.ini (the point tables). A relative folder is taken from the
// application folder; "\" counts as "/". A missing file leaves an empty machine or table.
DEVHUB_API int32_t control_load(const char* folder);
DEVHUB_API int32_t load_points(const char* folder);

// The station count; with records, also fills one StationInfo per station in ascending id
// order. records must hold as many as the previous count (stations change only in
// control_load).
DEVHUB_API int32_t get_all_station(StationInfo* records);
DEVHUB_API IStation* get_istation(int32_t id);
DEVHUB_API IVision* get_ivision(int32_t id);
DEVHUB_API ICard* get_icard(int32_t id);

// IO points by number or name. get_id_by_name gives -1 for an unknown name, and get_iio(-1)
// gives null. read_io and read_by_name give the value or DEVHUB_E_NOTFOUND.
DEVHUB_API int32_t get_id_by_name(const char* name);
DEVHUB_API IIO* get_iio(int32_t number);
DEVHUB_API int32_t read_io(int32_t number);
DEVHUB_API int32_t read_by_name(const char* name);
DEVHUB_API int32_t write_out(int32_t number, uint16_t value);
DEVHUB_API int32_t write_by_name(const char* name, uint16_t value);

// System input n: 1 start, 2 reset, 3 emergency stop, 4 pause, 5 stop. Not 0 while on; 0 for
// any other n.
DEVHUB_API int32_t get_sysio_value(int32_t n);

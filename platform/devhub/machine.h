// The simulated machine behind devhub.h: one CMachine holding stations, IO points, vision and
// card objects, the point tables and the links, all guarded by one mutex.
//
// Nothing runs in the background. Motion, links and vision results are functions of the
// machine clock, and every call first brings the machine up to the present (Now, Advance), so
// a test that moves the clock sees the machine exactly where it would be.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devhub.h"
#include "devhub_sim.h"

namespace devhub {

// ---- Call log and call faults (calllog.cpp) ------------------------------------------------

// Records one engine call: formats the arguments when the log is on, and logs the result
// handed to Return. The object name must outlive the scope.
class CallScope {
 public:
  CallScope(const char* object, const char* op, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  int32_t Return(int32_t result);

 private:
  const char* object_;
  const char* op_;
  uint32_t tick_;
  bool on_;
  char args_[sizeof(SimCall::args)];
};

// Formats an offset record (null: "null") into out for the log.
const char* FormatOffsets(const StationPoint* offsets, char* out, size_t size);

// ---- Geometry (station.cpp) ----------------------------------------------------------------

using Vec = std::array<double, DEVHUB_MAX_AXES>;

// One piece of a path: a line, or a circular arc in x, y, z with u, v, w following linearly.
struct Segment {
  Vec from{}, to{};
  bool arc = false;
  double center[3]{}, e1[3]{}, e2[3]{};
  double radius = 0, sweep = 0;
  double length = 0;
  Vec At(double s) const;  // position at path length s in [0, length]
};
Segment MakeLine(const Vec& from, const Vec& to);
Segment MakeArc(const Vec& from, const Vec& middle, const Vec& to);  // a line when collinear

// ---- Objects --------------------------------------------------------------------------------

class CMachine;

// The message side shared by stations, vision and card objects.
struct MsgPort {
  int32_t kind = 0;
  int32_t id = 0;
  std::deque<std::string> queue;
  SimResponder responder = nullptr;
  void* user = nullptr;
};

struct Motion {
  enum Kind { PATH, JOG, HOME } kind = PATH;
  uint32_t axes = 0;  // the axes it drives (bit i = axis i)
  bool cp = false;    // a continuous path: status 6
  std::vector<Segment> segs;
  double length = 0;    // PATH: total path length
  double rate = 0;      // PATH, JOG: units per machine millisecond
  double duration = 0;  // PATH, HOME: machine milliseconds
  double elapsed = 0;   // progress, not counting time spent paused
  int jog_axis = 0;
  int jog_dir = 1;
  int32_t fault = 0;  // STATION_ALARM or STATION_STOPPED halfway through; 0 none
};

// What a check_pos is waiting for.
struct PosWatch {
  bool active = false;
  bool reached = false;
  Vec target{};
  double tolerance = 0;
};

struct StationPointRec {
  std::string name;
  Vec axis{};
};

struct Pallet {
  int32_t origin = 0, col_end = 0, row_end = 0;  // point numbers
  int32_t cols = 1, rows = 1;
};

struct PointTable {
  std::map<int32_t, StationPointRec> points;
  std::map<int32_t, Pallet> pallets;
};

class CSimStation final : public IStation {
 public:
  CSimStation(CMachine& m, int32_t id);

  int32_t get_status() override;
  int32_t send_msg(const char* text, char* reply) override;
  int32_t recv_msg(const char* key, char* buffer, int32_t wait_ms) override;
  int32_t set_speed(double speed, double acc, double dec) override;
  int32_t set_point(const StationPoint* point) override;
  int32_t get_point(StationPoint* point, int32_t number) override;
  int32_t get_point_by_name(StationPoint* point, const char* name) override;
  int32_t get_pallet_point(StationPoint* point, int32_t pallet, int32_t col, int32_t row) override;
  int32_t check_pos(int32_t number, const StationPoint* offsets, double tolerance) override;
  int32_t get_axis_count() override;
  int32_t home_joint(int32_t axis) override;
  int32_t get_home_status(int32_t axis) override;
  int32_t axis_move_jog(int32_t axis, int32_t positive) override;
  int32_t axis_set_pos(int32_t axis, double position) override;
  int32_t axisMoveOffset(int32_t axis, double offset) override;
  int32_t homet() override;
  int32_t clear_stop() override;
  int32_t stop(int32_t emergency) override;
  int32_t pause(int32_t on) override;
  int32_t go_to_point(int32_t number, const StationPoint* offsets) override;
  int32_t add_cp_line_point(int32_t number, const StationPoint* offsets) override;
  int32_t add_cp_line_point(int32_t middle, int32_t end, const StationPoint* offsets) override;
  int32_t start_cp_move() override;

  // Everything below runs with the machine mutex held.
  void Configure(const std::string& name, int axes, double speed, int home_ms, int resume_ms);
  void Advance(double now);  // brings the motion up to the machine time now
  int32_t Status(double now) const;
  void Halt(int32_t end_status);  // ends every motion; end_status 0 keeps the status
  void Fill(StationInfo* info, double now) const;
  void State(SimStationState* out, double now) const;

  CMachine& m;
  const int32_t id;
  char obj[16];  // "station <id>", the call log's name
  MsgPort port;
  bool present = false;
  std::string name;
  int axes = 4;
  double speed = 1000;  // units per second at 100 %
  int home_ms = 200;
  int resume_ms = 20;
  double speed_pct = 100, acc_pct = 100, dec_pct = 100;
  Vec pos{};
  int32_t home[DEVHUB_MAX_AXES]{};
  std::vector<Motion> motions;
  int32_t end_status = STATION_DONE;  // the status once no motion runs
  bool paused = false;
  double resume_until = 0;
  double last_update = 0;
  PosWatch watch;
  struct CpItem {
    bool arc;
    Vec middle, end;
  };
  std::vector<CpItem> cp_queue;
  int32_t motion_fault = 0;  // sim_fault_motion
  uint32_t home_fault = 0;   // sim_fault_home: axes whose next homing fails

 private:
  int32_t CanMove(uint32_t axes_needed, double now) const;
  int32_t Start(Motion mo, double now);
  int32_t StartLine(uint32_t mask, const Vec& target, bool cp, double now);
  int32_t StartHome(uint32_t mask, double now);
  int32_t PointTarget(int32_t number, const StationPoint* offsets, Vec* out) const;
  void Step(Motion& mo, double dt, bool* done, int32_t* fault);
  void WatchPath(const Motion& mo, double s0, double s1);
  bool OnRemainingPath(const Vec& target, double tolerance) const;
  double Distance(const Vec& a, const Vec& b) const;  // largest axis difference
  uint32_t AllAxes() const { return (1u << axes) - 1; }
};

class CSimIO final : public IIO {
 public:
  CSimIO(CMachine& m, int32_t number);
  int32_t read() override;
  int32_t write(int32_t value) override;

  CMachine& m;
  const int32_t number;
  char obj[16];  // "io <number>"
  bool present = false;
  bool output = false;
  std::string name;
  int32_t value = 0;
  int32_t write_fault = 0;  // sim_fault_io_write
};

class CSimVision final : public IVision {
 public:
  CSimVision(CMachine& m, int32_t id);
  int32_t get_status() override;
  int32_t send_msg(const char* text, char* reply) override;
  int32_t recv_msg(const char* key, char* buffer, int32_t wait_ms) override;
  int32_t vision_process(int32_t scene) override;
  int32_t get_result(int32_t scene, VisionResult* result, int32_t wait_ms) override;

  struct Pending {
    double ready_at;
    std::vector<double> values;
  };
  CMachine& m;
  const int32_t id;
  char obj[16];
  MsgPort port;
  bool present = false;
  std::string name;
  int result_ms = 20;
  std::map<int32_t, std::vector<double>> scene_values;  // sim_set_vision_result
  std::map<int32_t, Pending> pending;                   // processed, not yet handed out
};

class CSimCard final : public ICard {
 public:
  CSimCard(CMachine& m, int32_t id);
  int32_t get_status() override;
  int32_t send_msg(const char* text, char* reply) override;
  int32_t recv_msg(const char* key, char* buffer, int32_t wait_ms) override;

  CMachine& m;
  const int32_t id;
  char obj[16];
  MsgPort port;
  bool present = false;
  std::string name;
};

// ---- The machine ----------------------------------------------------------------------------

struct Link {
  int32_t to;  // IO number set
  int delay_ms;
};

struct FailRule {
  std::string object, op;
  int32_t code;
  int32_t skip;
};

class CMachine {
 public:
  static CMachine& Get();

  std::mutex mu;               // guards everything below and every object's state
  std::condition_variable cv;  // messages and vision results arrive

  // Machine time in milliseconds, brought up to the clock. Requires mu.
  double Now();
  void ReadSpeedFromEnv();
  void SetSpeed(double factor) {
    Now();
    speed_ = factor;
  }  // time so far counts at the old one
  double Speed() const { return speed_; }

  // Lookups of present objects (null when absent). Require mu.
  CSimStation* Station(int32_t id);
  CSimIO* Io(int32_t number);
  CSimIO* IoByName(const char* name);
  CSimVision* Vision(int32_t id);
  CSimCard* Card(int32_t id);
  MsgPort* Port(int32_t kind, int32_t id);

  // Object creation, reusing the object of an id once made (objects are never freed).
  CSimStation* MakeStation(int32_t id);
  CSimIO* MakeIo(int32_t number);
  CSimVision* MakeVision(int32_t id);
  CSimCard* MakeCard(int32_t id);

  // IO writes from the engine or the panel; fires links. Require mu.
  void SetIo(CSimIO* io, int32_t value, double now);
  void ApplyLinks(double now);
  // An engine write of an output: the pending write fault, then input or range refusals.
  int32_t WriteOutput(CSimIO* io, int32_t value, double now);

  // Faults of sim_fail_call: the code to fail this call with, or 0. Requires mu.
  int32_t TakeFail(const char* object, const char* op);

  // Shared message operations. Take mu themselves.
  int32_t SendMsg(const char* obj, MsgPort& port, const bool& present, const char* text,
                  char* reply);
  int32_t RecvMsg(const char* obj, MsgPort& port, const bool& present, const char* key,
                  char* buffer, int32_t wait_ms);
  // Waits, releasing lk, until ready(now) or wait_ms of real time have passed; the machine clock
  // is brought up to date before every test, so a manual clock moved meanwhile is seen.
  template <class F>
  bool WaitUntil(std::unique_lock<std::mutex>& lk, int32_t wait_ms, F ready);

  // Loading (machine.cpp).
  int32_t LoadMachine(const std::string& path);
  int32_t LoadPoints(const std::string& path);
  void DropAll();  // every object absent, every motion ended, queues emptied

  std::map<int32_t, std::unique_ptr<CSimStation>> stations;
  std::map<int32_t, std::unique_ptr<CSimIO>> ios;
  std::map<std::string, int32_t> io_names;
  std::map<int32_t, std::unique_ptr<CSimVision>> visions;
  std::map<int32_t, std::unique_ptr<CSimCard>> cards;
  std::map<int32_t, std::vector<Link>> links;                   // by source IO number
  std::multimap<double, std::pair<int32_t, int32_t>> link_due;  // time -> (IO number, value)
  std::map<int32_t, PointTable> points;                         // by station id
  std::vector<FailRule> fail_rules;
  int32_t sysio[6]{};
  int32_t startup_result = 0;
  bool started = false;
  bool brk = false;

 private:
  CMachine() = default;
  uint32_t last_tick_ = 0;
  bool clock_set_ = false;
  double now_ = 0;
  double speed_ = 1.0;
};

// Copies text into buf[DEVHUB_TEXT_SIZE], cut to fit.
void CopyText(char* buf, const std::string& text);

template <class F>
bool CMachine::WaitUntil(std::unique_lock<std::mutex>& lk, int32_t wait_ms, F ready) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (ready(Now())) return true;
    const auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return false;
    // Short slices: a test's manual clock moves without telling anyone.
    cv.wait_for(lk, std::min<clock::duration>(left, std::chrono::milliseconds(2)));
  }
}

}  // namespace devhub

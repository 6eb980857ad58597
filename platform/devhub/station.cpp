// Motion stations: paths in time, homing, jogging, pausing and stopping.
//
// A station runs any number of motions at once, each driving its own axes: a point or path
// motion drives every axis, a single-axis move, jog or homing one. Motion progress counts
// machine time while the station is not paused; Advance brings it up to the present.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "machine.h"
#include "oskit.h"

namespace devhub {

// ---- Geometry -------------------------------------------------------------------------------

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Cross3(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

constexpr double kTwoPi = 6.283185307179586;
constexpr size_t kMaxCpItems = 4096;

}  // namespace

// s is a path length, not a time. Axes beyond the first three run linearly with the same fraction
// t, and an arc then overwrites x, y, z with the point on its circle. A negative s counts as 0.
Vec Segment::At(double s) const {
  // Returns the stored end itself, so no rounding is left there; this also keeps a segment of
  // length 0 out of the division below.
  if (length <= 0 || s >= length) return to;
  const double t = std::max(s, 0.0) / length;
  Vec p;
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) p[i] = from[i] + (to[i] - from[i]) * t;
  if (arc) {
    const double a = sweep * t;
    for (int i = 0; i < 3; ++i) {
      p[i] = center[i] + radius * (std::cos(a) * e1[i] + std::sin(a) * e2[i]);
    }
  }
  return p;
}

// The length is Euclidean over DEVHUB_MAX_AXES axes, so a move of 3 on one axis and 4 on another
// is 5 long, and both axes finish together.
Segment MakeLine(const Vec& from, const Vec& to) {
  Segment s;
  s.from = from;
  s.to = to;
  double sum = 0;
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) sum += (to[i] - from[i]) * (to[i] - from[i]);
  s.length = std::sqrt(sum);
  return s;
}

// The circle through from, middle and to in x, y, z; travelled from "from" through "middle".
Segment MakeArc(const Vec& from, const Vec& middle, const Vec& to) {
  const double b[3] = {middle[0] - from[0], middle[1] - from[1], middle[2] - from[2]};
  const double c[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  double w[3];
  Cross3(b, c, w);
  const double ww = Dot3(w, w);
  // ww is the squared cross product, so the test compares the squared sine of the angle between b
  // and c with 1e-12. Points nearly in a line have no usable circle and become a straight line
  // that ignores middle. When from and to coincide in x, y, z, c is zero, so this branch is taken
  // and no full circle results.
  if (ww <= 1e-12 * Dot3(b, b) * Dot3(c, c) || ww == 0) return MakeLine(from, to);
  double wb[3], cw[3];
  Cross3(w, b, wb);
  Cross3(c, w, cw);
  Segment s;
  s.from = from;
  s.to = to;
  s.arc = true;
  const double bb = Dot3(b, b), cc = Dot3(c, c);
  // Circumcentre of the three points. For from (0,0), middle (1,1), to (2,0): w is (0,0,-2), ww is
  // 4, bb is 2, cc is 4; the sum is (8,0,0), and divided by 8 it puts the centre at (1,0).
  for (int i = 0; i < 3; ++i) s.center[i] = from[i] + (cc * wb[i] + bb * cw[i]) / (2 * ww);
  const double r[3] = {from[0] - s.center[0], from[1] - s.center[1], from[2] - s.center[2]};
  s.radius = std::sqrt(Dot3(r, r));
  const double n[3] = {w[0] / std::sqrt(ww), w[1] / std::sqrt(ww), w[2] / std::sqrt(ww)};
  for (int i = 0; i < 3; ++i) s.e1[i] = r[i] / s.radius;
  // e1 points from the centre to the start, and e2 is a quarter turn further about n. Because n
  // comes from b x c, a growing angle leads from the start through middle to the end; swapping the
  // operands would send the arc the other way round.
  Cross3(n, s.e1, s.e2);
  const double q[3] = {to[0] - s.center[0], to[1] - s.center[1], to[2] - s.center[2]};
  double angle = std::atan2(Dot3(q, s.e2), Dot3(q, s.e1));
  // atan2 gives -pi to pi, but the sweep must be positive to pass through middle: -pi/2 becomes
  // 3pi/2, a three-quarter circle.
  if (angle <= 0) angle += kTwoPi;
  s.sweep = angle;
  double rest = 0;
  for (int i = 3; i < DEVHUB_MAX_AXES; ++i) rest += (to[i] - from[i]) * (to[i] - from[i]);
  // Axes beyond the third move along with the arc and count at right angles to it: an arc of
  // length 3 with 4 on a further axis gives 5.
  s.length = std::sqrt(s.radius * angle * s.radius * angle + rest);
  return s;
}

namespace {

// Uses up s segment by segment until it falls inside one. A remainder past the last segment, as
// rounding can leave, gives the end of the path. mo.segs must not be empty.
Vec PathAt(const Motion& mo, double s) {
  for (const Segment& seg : mo.segs) {
    if (s <= seg.length) return seg.At(s);
    s -= seg.length;
  }
  return mo.segs.back().to;
}

}  // namespace

// ---- Station --------------------------------------------------------------------------------

CSimStation::CSimStation(CMachine& machine, int32_t station_id) : m(machine), id(station_id) {
  snprintf(obj, sizeof obj, "station %d", station_id);
  port.kind = SIM_STATION;
  port.id = station_id;
}

// Puts the station into a fresh state. Halt comes first so that no motion made for the old axes
// and speed survives; since Halt(0) leaves end_status alone, an earlier alarm is cleared
// separately below.
void CSimStation::Configure(const std::string& n, int a, double v, int home_time, int resume) {
  Halt(0);
  present = true;
  name = n;
  axes = a;
  speed = v;
  home_ms = home_time;
  resume_ms = resume;
  speed_pct = acc_pct = dec_pct = 100;
  pos.fill(0);
  std::fill(std::begin(home), std::end(home), HOME_NONE);
  end_status = STATION_DONE;
  port.queue.clear();
  motion_fault = 0;
  home_fault = 0;
}

// Largest difference on a single axis, not the straight-line distance: off by 3 and 4 on two axes
// gives 4. A tolerance is therefore a limit per axis.
double CSimStation::Distance(const Vec& a, const Vec& b) const {
  double d = 0;
  for (int i = 0; i < axes; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

namespace {

// The smallest distance (largest axis difference, first n axes) between target and the segment
// between path lengths a and b. Sampled finer than the tolerance, plus the nearest point of a
// line, so a pass within tolerance between two polls is not missed.
double SegmentMin(const Segment& seg, double a, double b, const Vec& target, int n, double tol) {
  auto dist = [&](const Vec& p) {
    double d = 0;
    for (int i = 0; i < n; ++i) d = std::max(d, std::fabs(p[i] - target[i]));
    return d;
  };
  const double span = b - a;
  int steps = 1;
  if (span > 0) {
    // Steps of half the tolerance, but at most 4096 of them: a span of 100 with tolerance 1 takes
    // 200 steps, while tolerance 0 takes 4096. A span of 0 keeps the single step set above.
    const double step = std::max(tol / 2, span / 4096);
    steps = static_cast<int>(std::min(4096.0, std::ceil(span / std::max(step, 1e-12))));
    steps = std::max(steps, 1);
  }
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k <= steps; ++k) best = std::min(best, dist(seg.At(a + span * k / steps)));
  if (!seg.arc && seg.length > 0) {
    double t = 0;
    for (int i = 0; i < n; ++i) t += (target[i] - seg.from[i]) * (seg.to[i] - seg.from[i]);
    // The dot product divided by the length is the path length at which the target projects onto
    // the line. clamp needs a <= b, which PathMin checks before it calls.
    const double s = std::clamp(t / seg.length, a, b);
    best = std::min(best, dist(seg.At(s)));
  }
  return best;
}

// s0 and s1 count from the start of the whole path, and base is the length of the segments already
// passed. With segments of 10 and 5, the range 8 to 12 is searched as 8 to 10 in the first and 0
// to 2 in the second. Infinity comes back when no segment overlaps the range, and that fails a
// comparison with a finite tolerance.
double PathMin(const Motion& mo, double s0, double s1, const Vec& target, int n, double tol) {
  double best = std::numeric_limits<double>::infinity();
  double base = 0;
  for (const Segment& seg : mo.segs) {
    const double a = std::max(s0 - base, 0.0), b = std::min(s1 - base, seg.length);
    if (a <= b) best = std::min(best, SegmentMin(seg, a, b, target, n, tol));
    base += seg.length;
    if (base > s1) break;
  }
  return best;
}

}  // namespace

// Only ever sets reached. The flag then stays until check_pos collects it or the watch is reset,
// so a pass is remembered after the axes have moved on.
void CSimStation::WatchPath(const Motion& mo, double s0, double s1) {
  if (PathMin(mo, s0, s1, watch.target, axes, watch.tolerance) <= watch.tolerance) {
    watch.reached = true;
  }
}

bool CSimStation::OnRemainingPath(const Vec& target, double tolerance) const {
  for (const Motion& mo : motions) {
    if (mo.kind != Motion::PATH || mo.axes != AllAxes()) continue;
    // Elapsed time times rate is the length already travelled, so points behind the present
    // position do not count. Returning from the first match is enough: CanMove refuses overlapping
    // axes, so two motions over the full axis set cannot coexist.
    return PathMin(mo, mo.elapsed * mo.rate, mo.length, target, axes, tolerance) <= tolerance;
  }
  return false;
}

// Moves one motion on by dt milliseconds and reports its end through done or its failure through
// fault. It does not remove the motion; Advance does that, as it owns the iteration.
void CSimStation::Step(Motion& mo, double dt, bool* done, int32_t* fault) {
  // A jog has no end of its own: it never sets done and runs until the station is halted.
  if (mo.kind == Motion::JOG) {
    pos[mo.jog_axis] += mo.jog_dir * mo.rate * dt;
    return;
  }
  const double t0 = mo.elapsed;
  double t1 = std::min(t0 + dt, mo.duration);
  const bool strike = mo.fault != 0 && t1 >= mo.duration / 2;
  // A fault strikes at half the duration, however late the poll comes: with 1000 ms and a poll at
  // 700 ms, the motion stops as it stood at 500 ms. The max keeps time from running backwards.
  if (strike) t1 = std::max(t0, mo.duration / 2);
  mo.elapsed = t1;
  if (mo.kind == Motion::PATH) {
    // Checks the whole stretch covered since the last call, not just its end, because calls may be
    // far apart.
    if (watch.active && !watch.reached && mo.axes == AllAxes()) {
      WatchPath(mo, t0 * mo.rate, t1 * mo.rate);
    }
    const Vec p = t1 >= mo.duration ? mo.segs.back().to : PathAt(mo, t1 * mo.rate);
    for (int i = 0; i < DEVHUB_MAX_AXES; ++i) {
      // Writes back just the axes this motion drives. The path holds the other axes as they stood
      // at its start, and copying those would undo motions running beside it.
      if (mo.axes & (1u << i)) pos[i] = p[i];
    }
  }
  if (strike) {
    *fault = mo.fault;
    return;
  }
  if (t1 < mo.duration) return;
  *done = true;
  if (mo.kind != Motion::HOME) return;
  for (int i = 0; i < axes; ++i) {
    if (!(mo.axes & (1u << i))) continue;
    // Homing leaves the position alone until its time is up, then sets it to 0. A bit in
    // home_fault makes that axis end as HOME_NONE once; clearing the bit lets the next attempt
    // succeed.
    pos[i] = 0;
    home[i] = (home_fault & (1u << i)) ? HOME_NONE : HOME_DONE;
    home_fault &= ~(1u << i);
  }
}

void CSimStation::Advance(double now) {
  double dt = now - last_update;
  // Updated even when nothing moves or the station is paused. Otherwise the idle or paused time
  // would be added to a motion in one jump later.
  last_update = now;
  if (motions.empty() || paused) return;
  if (dt < 0) dt = 0;
  int32_t fault = 0;
  for (auto it = motions.begin(); it != motions.end();) {
    bool done = false;
    Step(*it, dt, &done, &fault);
    // Leave the loop before Halt clears motions, which would invalidate the iterator.
    if (fault != 0) break;
    if (!done) {
      ++it;
      continue;
    }
    end_status = it->kind == Motion::HOME ? STATION_HOMED : STATION_DONE;
    it = motions.erase(it);
  }
  if (fault != 0) {
    Halt(fault);  // an alarm or abnormal stop halts every axis of the station
  } else if (motions.empty() && !watch.reached) {
    watch = PosWatch{};
  }
}

// The order of the tests is the priority: resuming hides an approach, and an approach hides the
// kind of motion. Expects Advance(now) to have run, since it reads motions as they are.
int32_t CSimStation::Status(double now) const {
  if (!present || !m.started) return STATION_UNINIT;
  if (motions.empty()) return end_status;
  if (!paused && now < resume_until) return STATION_RESUMING;
  if (watch.active && !watch.reached) return STATION_APPROACH;
  for (const Motion& mo : motions) {
    if (mo.cp) return STATION_MOVING_CP;
  }
  return STATION_MOVING;
}

// Drops motions, queued path points, pause and watch; positions stay where the last Advance put
// them. An end of 0 leaves end_status unchanged for the caller to decide. Axes still homing go
// back to HOME_NONE, or they would stay busy with no motion to finish them.
void CSimStation::Halt(int32_t end) {
  for (const Motion& mo : motions) {
    if (mo.kind != Motion::HOME) continue;
    for (int i = 0; i < DEVHUB_MAX_AXES; ++i) {
      if ((mo.axes & (1u << i)) && home[i] == HOME_BUSY) home[i] = HOME_NONE;
    }
  }
  motions.clear();
  cp_queue.clear();
  paused = false;
  resume_until = 0;
  watch = PosWatch{};
  if (end != 0) end_status = end;
}

int32_t CSimStation::CanMove(uint32_t needed, double now) const {
  (void)now;
  if (!present || !m.started || m.brk || paused) return DEVHUB_E_STATE;
  if (motions.empty() && (end_status == STATION_ALARM || end_status == STATION_STOPPED)) {
    return DEVHUB_E_STATE;  // an alarm or abnormal stop wants clear_stop first
  }
  for (const Motion& mo : motions) {
    // Motions may overlap in time but not in axes: while axis 0 (mask 1) jogs, axis 1 (mask 2) may
    // be homed, but a point move needing both is refused.
    if (mo.axes & needed) return DEVHUB_E_STATE;
  }
  return DEVHUB_OK;
}

// Expects CanMove to have accepted the axes. A pending motion_fault is handed to the first motion
// that is not a jog and cleared, so it strikes one motion.
int32_t CSimStation::Start(Motion mo, double now) {
  if (mo.kind != Motion::JOG && motion_fault != 0) {
    mo.fault = motion_fault;
    motion_fault = 0;
  }
  // A watch belongs to the path over the full axis set, so a new motion of that kind makes it
  // stale.
  if (mo.axes == AllAxes()) watch = PosWatch{};
  resume_until = 0;
  motions.push_back(std::move(mo));
  // The caller has already advanced to now, so dt is 0 here and a motion with a duration does not
  // move yet.
  Advance(now);  // a motion of no length ends at once
  return DEVHUB_OK;
}

// Starts from pos, so the caller must have advanced the station first. The target covers the full
// vector, but Step applies just the axes in mask.
int32_t CSimStation::StartLine(uint32_t mask, const Vec& target, bool cp, double now) {
  if (int32_t rc = CanMove(mask, now)) return rc;
  Motion mo;
  mo.kind = Motion::PATH;
  mo.axes = mask;
  mo.cp = cp;
  mo.segs.push_back(MakeLine(pos, target));
  mo.length = mo.segs.back().length;
  // Converts units per second to units per millisecond, the unit of elapsed: speed 200 at 50
  // percent is 0.1 per ms, so a length of 30 takes 300 ms. The rate is fixed here; a later
  // set_speed does not change a running motion.
  mo.rate = speed * speed_pct / 100.0 / 1000.0;
  mo.duration = mo.rate > 0 ? mo.length / mo.rate : 0;
  return Start(std::move(mo), now);
}

// The axes in mask share one motion of home_ms and finish together, whatever their positions.
int32_t CSimStation::StartHome(uint32_t mask, double now) {
  if (int32_t rc = CanMove(mask, now)) return rc;
  Motion mo;
  mo.kind = Motion::HOME;
  mo.axes = mask;
  mo.duration = home_ms;
  for (int i = 0; i < axes; ++i) {
    if (mask & (1u << i)) home[i] = HOME_BUSY;
  }
  return Start(std::move(mo), now);
}

// Offsets are added axis by axis; a null pointer means none. On DEVHUB_E_NOTFOUND, out is left
// untouched.
int32_t CSimStation::PointTarget(int32_t number, const StationPoint* offsets, Vec* out) const {
  auto table = m.points.find(id);
  if (table == m.points.end()) return DEVHUB_E_NOTFOUND;
  auto p = table->second.points.find(number);
  if (p == table->second.points.end()) return DEVHUB_E_NOTFOUND;
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) {
    if (i >= axes) {
      (*out)[i] = pos[i];  // axes the station lacks stay where they are
    } else {
      (*out)[i] = p->second.axis[i] + (offsets != nullptr ? offsets->axis[i] : 0.0);
    }
  }
  return DEVHUB_OK;
}

void CSimStation::Fill(StationInfo* info, double now) const {
  memset(info, 0, sizeof *info);
  comm_strcpy(info->name, name.c_str(), 0);
  info->axis_count = axes;
  info->status = Status(now);
  info->speed = speed;
  info->home_ms = home_ms;
  info->id = id;
}

void CSimStation::State(SimStationState* out, double now) const {
  memset(out, 0, sizeof *out);
  out->status = Status(now);
  out->moving = static_cast<int32_t>(motions.size());
  out->paused = paused ? 1 : 0;
  out->cp_queued = static_cast<int32_t>(cp_queue.size());
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) {
    out->position[i] = pos[i];
    out->home[i] = home[i];
  }
  out->speed_pct = speed_pct;
}

// ---- IStation operations ----------------------------------------------------------------------
// Each: log the call, take the machine lock, bring the station to the present, act.

#define STATION_ENTER()                   \
  std::lock_guard<std::mutex> hold(m.mu); \
  const double now = m.Now();             \
  Advance(now)

// Needs the local named call. A non-zero code ends the operation before it acts, though the
// station has already been advanced.
#define STATION_FAIL(op)                                                \
  do {                                                                  \
    if (int32_t fail_ = m.TakeFail(obj, op)) return call.Return(fail_); \
  } while (0)

int32_t CSimStation::get_status() {
  CallScope call(obj, "get_status", "%s", "");
  STATION_ENTER();
  return call.Return(Status(now));
}

int32_t CSimStation::send_msg(const char* text, char* reply) {
  return m.SendMsg(obj, port, present, text, reply);
}

int32_t CSimStation::recv_msg(const char* key, char* buffer, int32_t wait_ms) {
  return m.RecvMsg(obj, port, present, key, buffer, wait_ms);
}

int32_t CSimStation::set_speed(double v, double acc, double dec) {
  CallScope call(obj, "set_speed", "%g,%g,%g", v, acc, dec);
  STATION_ENTER();
  STATION_FAIL("set_speed");
  if (!present) return call.Return(DEVHUB_E_STATE);
  for (double pct : {v, acc, dec}) {
    // Written as a negated range so that NaN is refused too. The three values are tested before
    // the first is stored, so a refused call changes nothing.
    if (!(pct > 0 && pct <= 100)) return call.Return(DEVHUB_E_ARG);
  }
  speed_pct = v;
  acc_pct = acc;
  dec_pct = dec;
  return call.Return(DEVHUB_OK);
}

namespace {

void FillPoint(StationPoint* out, int32_t station, int32_t number, const StationPointRec& rec) {
  memset(out, 0, sizeof *out);
  out->index = number;
  comm_strcpy(out->name, rec.name.c_str(), 0);
  out->station = station;
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) out->axis[i] = rec.axis[i];
}

}  // namespace

int32_t CSimStation::set_point(const StationPoint* point) {
  char o[96];
  CallScope call(obj, "set_point", "%d,%s", point ? point->index : 0,
                 FormatOffsets(point, o, sizeof o));
  STATION_ENTER();
  STATION_FAIL("set_point");
  if (point == nullptr) return call.Return(DEVHUB_E_ARG);
  if (!present) return call.Return(DEVHUB_E_STATE);
  // Creates the station's table on first use, hence after the argument and state checks.
  PointTable& table = m.points[id];
  auto it = table.points.find(point->index);
  if (it == table.points.end()) {
    // A new point takes the record's name unless another point already has it: the record
    // may be a copy of another point fetched under that name.
    std::string wanted(point->name, strnlen(point->name, sizeof point->name));
    for (const auto& [n, rec] : table.points) {
      if (!wanted.empty() && rec.name == wanted) wanted.clear();
    }
    it = table.points.emplace(point->index, StationPointRec{wanted, {}}).first;
  }
  // For a point that already exists only the coordinates change; the name in the record is
  // ignored.
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) it->second.axis[i] = point->axis[i];
  return call.Return(DEVHUB_OK);
}

int32_t CSimStation::get_point(StationPoint* point, int32_t number) {
  CallScope call(obj, "get_point", "%d", number);
  STATION_ENTER();
  STATION_FAIL("get_point");
  if (point == nullptr) return call.Return(DEVHUB_E_ARG);
  auto table = m.points.find(id);
  if (!present || table == m.points.end()) return call.Return(DEVHUB_E_NOTFOUND);
  auto it = table->second.points.find(number);
  if (it == table->second.points.end()) return call.Return(DEVHUB_E_NOTFOUND);
  FillPoint(point, id, number, it->second);
  return call.Return(DEVHUB_OK);
}

int32_t CSimStation::get_point_by_name(StationPoint* point, const char* n) {
  CallScope call(obj, "get_point_by_name", "%s", n ? n : "null");
  STATION_ENTER();
  STATION_FAIL("get_point_by_name");
  // An empty name is refused because set_point can leave points unnamed, and those would otherwise
  // match.
  if (point == nullptr || n == nullptr || n[0] == '\0') return call.Return(DEVHUB_E_ARG);
  auto table = m.points.find(id);
  if (!present || table == m.points.end()) return call.Return(DEVHUB_E_NOTFOUND);
  for (const auto& [number, rec] : table->second.points) {
    if (rec.name != n) continue;
    FillPoint(point, id, number, rec);
    return call.Return(DEVHUB_OK);
  }
  return call.Return(DEVHUB_E_NOTFOUND);
}

int32_t CSimStation::get_pallet_point(StationPoint* point, int32_t pallet, int32_t col,
                                      int32_t row) {
  CallScope call(obj, "get_pallet_point", "%d,%d,%d", pallet, col, row);
  STATION_ENTER();
  STATION_FAIL("get_pallet_point");
  if (point == nullptr) return call.Return(DEVHUB_E_ARG);
  auto table = m.points.find(id);
  if (!present || table == m.points.end()) return call.Return(DEVHUB_E_NOTFOUND);
  auto pal = table->second.pallets.find(pallet);
  if (pal == table->second.pallets.end()) return call.Return(DEVHUB_E_NOTFOUND);
  const Pallet& g = pal->second;
  if (col < 1 || col > g.cols || row < 1 || row > g.rows) return call.Return(DEVHUB_E_ARG);
  const auto& pts = table->second.points;
  auto o = pts.find(g.origin), ce = pts.find(g.col_end), re = pts.find(g.row_end);
  if (o == pts.end() || ce == pts.end() || re == pts.end()) return call.Return(DEVHUB_E_NOTFOUND);
  // Columns and rows count from 1: column 3 of 5 lies (3-1)/(5-1) = 0.5 of the way to the column
  // end. A single column or row uses 0, which avoids dividing by zero.
  const double fc = g.cols > 1 ? double(col - 1) / (g.cols - 1) : 0.0;
  const double fr = g.rows > 1 ? double(row - 1) / (g.rows - 1) : 0.0;
  StationPointRec rec;
  for (int i = 0; i < DEVHUB_MAX_AXES; ++i) {
    const double base = o->second.axis[i];
    // Adds the column and row shares to the origin, so the far corner is column end plus row end
    // minus origin; it need not be taught.
    rec.axis[i] = base + fc * (ce->second.axis[i] - base) + fr * (re->second.axis[i] - base);
  }
  FillPoint(point, id, 0, rec);
  return call.Return(DEVHUB_OK);
}

// Never a negative code: the engine reads any non-zero result as "reached".
int32_t CSimStation::check_pos(int32_t number, const StationPoint* offsets, double tolerance) {
  char o[96];
  CallScope call(obj, "check_pos", "%d,%s,%g", number, FormatOffsets(offsets, o, sizeof o),
                 tolerance);
  // No STATION_FAIL here, because its non-zero code would read as "reached".
  STATION_ENTER();
  Vec target;
  if (!present || !m.started || PointTarget(number, offsets, &target) != 0) return call.Return(0);
  const double tol = tolerance > 0 ? tolerance : 0;
  if (Distance(pos, target) <= tol) {
    watch = PosWatch{};
    return call.Return(1);
  }
  // A repeated question about the same target and tolerance collects the watch's answer. A pass is
  // reported once and then forgotten; another target or tolerance falls through and starts a new
  // watch.
  if (watch.active && watch.target == target && watch.tolerance == tol) {
    const bool passed = watch.reached;
    if (passed) watch = PosWatch{};
    return call.Return(passed ? 1 : 0);
  }
  watch = PosWatch{};
  // Watches only a target still ahead on the path. From then on Step looks for the pass, and
  // Status gives STATION_APPROACH until it happens.
  if (OnRemainingPath(target, tol)) {
    watch.active = true;
    watch.target = target;
    watch.tolerance = tol;
  }
  return call.Return(0);
}

int32_t CSimStation::get_axis_count() {
  CallScope call(obj, "get_axis_count", "%s", "");
  std::lock_guard<std::mutex> hold(m.mu);
  return call.Return(present ? axes : 0);
}

int32_t CSimStation::home_joint(int32_t axis) {
  CallScope call(obj, "home_joint", "%d", axis);
  STATION_ENTER();
  STATION_FAIL("home_joint");
  // The range check comes before the shift, which is undefined for a negative count.
  if (axis < 0 || axis >= axes) return call.Return(DEVHUB_E_ARG);
  return call.Return(StartHome(1u << axis, now));
}

int32_t CSimStation::get_home_status(int32_t axis) {
  CallScope call(obj, "get_home_status", "%d", axis);
  STATION_ENTER();
  if (axis < 0 || axis >= axes) return call.Return(DEVHUB_E_ARG);
  return call.Return(home[axis]);
}

int32_t CSimStation::axis_move_jog(int32_t axis, int32_t positive) {
  CallScope call(obj, "axis_move_jog", "%d,%d", axis, positive);
  STATION_ENTER();
  STATION_FAIL("axis_move_jog");
  if (axis < 0 || axis >= axes || (positive != 0 && positive != 1))
    return call.Return(DEVHUB_E_ARG);
  if (int32_t rc = CanMove(1u << axis, now)) return call.Return(rc);
  Motion mo;
  mo.kind = Motion::JOG;
  mo.axes = 1u << axis;
  mo.jog_axis = axis;
  mo.jog_dir = positive ? 1 : -1;
  mo.rate = speed * speed_pct / 100.0 / 1000.0;
  return call.Return(Start(std::move(mo), now));
}

int32_t CSimStation::axis_set_pos(int32_t axis, double position) {
  CallScope call(obj, "axis_set_pos", "%d,%g", axis, position);
  STATION_ENTER();
  STATION_FAIL("axis_set_pos");
  if (axis < 0 || axis >= axes || !std::isfinite(position)) return call.Return(DEVHUB_E_ARG);
  // The other axes keep their present values, so the path length, and with it the duration, is the
  // travel of this axis alone.
  Vec target = pos;
  target[axis] = position;
  return call.Return(StartLine(1u << axis, target, false, now));
}

int32_t CSimStation::axisMoveOffset(int32_t axis, double offset) {
  CallScope call(obj, "axisMoveOffset", "%d,%g", axis, offset);
  STATION_ENTER();
  STATION_FAIL("axisMoveOffset");
  if (axis < 0 || axis >= axes || !std::isfinite(offset)) return call.Return(DEVHUB_E_ARG);
  Vec target = pos;
  target[axis] += offset;
  return call.Return(StartLine(1u << axis, target, false, now));
}

int32_t CSimStation::homet() {
  CallScope call(obj, "homet", "%s", "");
  STATION_ENTER();
  STATION_FAIL("homet");
  return call.Return(StartHome(AllAxes(), now));
}

// Gives OK as well when there is nothing to clear. It brings back neither motions nor queued path
// points, which Halt has dropped.
int32_t CSimStation::clear_stop() {
  CallScope call(obj, "clear_stop", "%s", "");
  STATION_ENTER();
  STATION_FAIL("clear_stop");
  if (!present || m.brk) return call.Return(DEVHUB_E_STATE);  // the break holds the stop
  if (motions.empty() && (end_status == STATION_STOPPED || end_status == STATION_ALARM)) {
    end_status = STATION_DONE;
  }
  return call.Return(DEVHUB_OK);
}

int32_t CSimStation::stop(int32_t emergency) {
  CallScope call(obj, "stop", "%d", emergency);
  STATION_ENTER();
  STATION_FAIL("stop");
  if (!present) return call.Return(DEVHUB_E_STATE);
  // Must be read before Halt empties motions. An ordinary stop of an idle station leaves
  // end_status alone, so it cannot wipe out an alarm; an emergency stop sets STATION_STOPPED even
  // when idle.
  const bool was_moving = !motions.empty();
  Halt(0);
  if (emergency != 0) {
    end_status = STATION_STOPPED;
  } else if (was_moving) {
    end_status = STATION_DONE;
  }
  return call.Return(DEVHUB_OK);
}

// Motions keep their elapsed time and continue from there. They move again as soon as the pause
// ends; resume_until affects just the reported status. Ending a pause that is not on is accepted
// without effect.
int32_t CSimStation::pause(int32_t on) {
  CallScope call(obj, "pause", "%d", on);
  STATION_ENTER();
  STATION_FAIL("pause");
  if (!present) return call.Return(DEVHUB_E_STATE);
  if (on != 0) {
    if (motions.empty()) return call.Return(DEVHUB_E_STATE);
    paused = true;
    resume_until = 0;
    return call.Return(DEVHUB_OK);
  }
  if (paused) {
    paused = false;
    resume_until = now + resume_ms;  // status 8 while the axes take up speed again
  }
  return call.Return(DEVHUB_OK);
}

int32_t CSimStation::go_to_point(int32_t number, const StationPoint* offsets) {
  char o[96];
  CallScope call(obj, "go_to_point", "%d,%s", number, FormatOffsets(offsets, o, sizeof o));
  STATION_ENTER();
  STATION_FAIL("go_to_point");
  Vec target;
  // Tested before the lookup, so a station that cannot move reports its state even for an unknown
  // point.
  if (int32_t rc = CanMove(AllAxes(), now)) return call.Return(rc);
  if (int32_t rc = PointTarget(number, offsets, &target)) return call.Return(rc);
  return call.Return(StartLine(AllAxes(), target, false, now));
}

// Points can be queued while a motion runs or is paused. The coordinates are resolved now, so a
// later set_point does not alter a queued item.
int32_t CSimStation::add_cp_line_point(int32_t number, const StationPoint* offsets) {
  char o[96];
  CallScope call(obj, "add_cp_line_point", "%d,%s", number, FormatOffsets(offsets, o, sizeof o));
  STATION_ENTER();
  STATION_FAIL("add_cp_line_point");
  if (!present || !m.started) return call.Return(DEVHUB_E_STATE);
  if (cp_queue.size() >= kMaxCpItems) return call.Return(DEVHUB_E_STATE);
  CpItem item{false, {}, {}};
  if (int32_t rc = PointTarget(number, offsets, &item.end)) return call.Return(rc);
  cp_queue.push_back(item);
  return call.Return(DEVHUB_OK);
}

int32_t CSimStation::add_cp_line_point(int32_t middle, int32_t end, const StationPoint* offsets) {
  char o[96];
  CallScope call(obj, "add_cp_line_point", "%d,%d,%s", middle, end,
                 FormatOffsets(offsets, o, sizeof o));
  STATION_ENTER();
  STATION_FAIL("add_cp_line_point");
  if (!present || !m.started) return call.Return(DEVHUB_E_STATE);
  if (cp_queue.size() >= kMaxCpItems) return call.Return(DEVHUB_E_STATE);
  CpItem item{true, {}, {}};
  // The same offsets shift the middle and the end. Both must resolve before the item is queued, so
  // a failure adds nothing.
  if (int32_t rc = PointTarget(middle, offsets, &item.middle)) return call.Return(rc);
  if (int32_t rc = PointTarget(end, offsets, &item.end)) return call.Return(rc);
  cp_queue.push_back(item);
  return call.Return(DEVHUB_OK);
}

// Joins the queued items into one motion at one rate, with no slowing at the joints: lengths 10
// and 5 at 0.05 per ms take 300 ms. A refusal leaves the queue as it was.
int32_t CSimStation::start_cp_move() {
  CallScope call(obj, "start_cp_move", "%s", "");
  STATION_ENTER();
  STATION_FAIL("start_cp_move");
  if (int32_t rc = CanMove(AllAxes(), now)) return call.Return(rc);
  if (cp_queue.empty()) return call.Return(DEVHUB_E_STATE);
  Motion mo;
  mo.kind = Motion::PATH;
  mo.axes = AllAxes();
  mo.cp = true;
  Vec cur = pos;
  for (const CpItem& item : cp_queue) {
    mo.segs.push_back(item.arc ? MakeArc(cur, item.middle, item.end) : MakeLine(cur, item.end));
    mo.length += mo.segs.back().length;
    // Each segment starts at the taught end of the one before, which keeps the path continuous.
    cur = item.end;
  }
  cp_queue.clear();
  mo.rate = speed * speed_pct / 100.0 / 1000.0;
  mo.duration = mo.rate > 0 ? mo.length / mo.rate : 0;
  return call.Return(Start(std::move(mo), now));
}

}  // namespace devhub

// The control panel of devhub_sim.h. None of it is logged: the log shows the engine's calls.
#include <algorithm>
#include <cmath>

#include "machine.h"
#include "oskit.h"

using devhub::CMachine;
using devhub::CSimIO;
using devhub::CSimStation;

namespace {

using Hold = std::lock_guard<std::mutex>;

// Requires the caller to hold m.mu. The lookup result is passed straight in, so an unknown number
// or name arrives here as null and becomes DEVHUB_E_NOTFOUND.
int32_t SetIo(CMachine& m, CSimIO* io, int32_t value) {
  if (io == nullptr) return DEVHUB_E_NOTFOUND;
  m.SetIo(io, value, m.Now());
  return DEVHUB_OK;
}

// The error code shares the return value with the reading, so a caller has to treat
// DEVHUB_E_NOTFOUND as a missing IO.
int32_t GetIo(CSimIO* io) { return io != nullptr ? io->value : DEVHUB_E_NOTFOUND; }

}  // namespace

int32_t sim_set_speed(double factor) {
  // Written as a negated comparison so that NaN, which fails factor > 0, is refused along with
  // zero and negatives.
  if (!(factor > 0) || !std::isfinite(factor)) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.SetSpeed(factor);
  return DEVHUB_OK;
}

double sim_get_speed(void) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  return m.Speed();
}

int32_t sim_set_io(int32_t number, int32_t value) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  // Links are brought up to the present before the write, so the new value comes after them in
  // machine time.
  m.ApplyLinks(m.Now());
  return SetIo(m, m.Io(number), value);
}

int32_t sim_set_io_by_name(const char* name, int32_t value) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.ApplyLinks(m.Now());
  return SetIo(m, m.IoByName(name), value);
}

int32_t sim_get_io(int32_t number) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.ApplyLinks(m.Now());
  return GetIo(m.Io(number));
}

int32_t sim_get_io_by_name(const char* name) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.ApplyLinks(m.Now());
  return GetIo(m.IoByName(name));
}

int32_t sim_set_sysio(int32_t n, int32_t value) {
  // n indexes sysio directly, so the range is checked before the array is touched; slot 0 cannot
  // be reached from here.
  if (n < 1 || n > 5) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.sysio[n] = value;
  return DEVHUB_OK;
}

int32_t sim_push_msg(int32_t kind, int32_t id, const char* text) {
  if (text == nullptr) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  {
    // The inner scope drops the lock before notify_all, so a woken thread does not run straight
    // into a held mutex.
    Hold hold(m.mu);
    devhub::MsgPort* port = m.Port(kind, id);
    if (port == nullptr) return DEVHUB_E_NOTFOUND;
    std::string msg(text);
    // Overlong text is cut to DEVHUB_TEXT_SIZE - 1 characters, leaving room for the terminator in
    // a buffer of that size.
    if (msg.size() >= DEVHUB_TEXT_SIZE) msg.resize(DEVHUB_TEXT_SIZE - 1);
    port->queue.push_back(std::move(msg));
  }
  m.cv.notify_all();
  return DEVHUB_OK;
}

int32_t sim_pending_msgs(int32_t kind, int32_t id) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  devhub::MsgPort* port = m.Port(kind, id);
  return port != nullptr ? static_cast<int32_t>(port->queue.size()) : DEVHUB_E_NOTFOUND;
}

int32_t sim_set_responder(int32_t kind, int32_t id, SimResponder fn, void* user) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  devhub::MsgPort* port = m.Port(kind, id);
  if (port == nullptr) return DEVHUB_E_NOTFOUND;
  port->responder = fn;
  // A null fn removes the responder and forgets its user pointer with it. Otherwise only the
  // pointer is kept, so what it points to must outlive the registration.
  port->user = fn != nullptr ? user : nullptr;
  return DEVHUB_OK;
}

int32_t sim_set_vision_result(int32_t vision, int32_t scene, const double* values, int32_t count) {
  // A null values pointer is accepted when count is 0, which stores an empty result for the scene.
  if (count < 0 || count > DEVHUB_VISION_VALUES || (count > 0 && values == nullptr)) {
    return DEVHUB_E_ARG;
  }
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  devhub::CSimVision* v = m.Vision(vision);
  if (v == nullptr) return DEVHUB_E_NOTFOUND;
  v->scene_values[scene].assign(values, values + count);
  return DEVHUB_OK;
}

int32_t sim_get_station(int32_t id, SimStationState* out) {
  if (out == nullptr) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimStation* s = m.Station(id);
  if (s == nullptr) return DEVHUB_E_NOTFOUND;
  // One time stamp serves both calls, so the status matches the positions just computed.
  const double now = m.Now();
  s->Advance(now);
  s->State(out, now);
  return DEVHUB_OK;
}

int32_t sim_set_position(int32_t id, const double* position, int32_t n) {
  if (position == nullptr || n < 0 || n > DEVHUB_MAX_AXES) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimStation* s = m.Station(id);
  if (s == nullptr) return DEVHUB_E_NOTFOUND;
  // Motions that have ended by now are removed first; without this an idle station could still be
  // refused as moving. Only the first n coordinates are then overwritten.
  s->Advance(m.Now());
  if (!s->motions.empty()) return DEVHUB_E_STATE;
  std::copy(position, position + n, s->pos.begin());
  return DEVHUB_OK;
}

// Arms a fault for the next motion rather than the running one: CSimStation::Start hands it to the
// next motion that is not a jog and clears it here.
int32_t sim_fault_motion(int32_t station, int32_t status) {
  if (status != STATION_ALARM && status != STATION_STOPPED) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimStation* s = m.Station(station);
  if (s == nullptr) return DEVHUB_E_NOTFOUND;
  s->motion_fault = status;
  return DEVHUB_OK;
}

int32_t sim_fault_home(int32_t station, int32_t axis) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimStation* s = m.Station(station);
  if (s == nullptr) return DEVHUB_E_NOTFOUND;
  if (axis < -1 || axis >= s->axes) return DEVHUB_E_ARG;
  // One bit per axis, and -1 means all of them. With 4 axes, -1 gives (1 << 4) - 1 = 15, while
  // axis 2 alone gives 4. Bits add up over calls until a homing uses them.
  s->home_fault |= axis < 0 ? (1u << s->axes) - 1 : 1u << axis;
  return DEVHUB_OK;
}

int32_t sim_fault_io_write(int32_t number, int32_t code) {
  // Zero is the "no fault" value that sim_clear_faults writes, so it cannot be armed as a code.
  if (code == 0) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimIO* io = m.Io(number);
  if (io == nullptr) return DEVHUB_E_NOTFOUND;
  io->write_fault = code == -1 ? DEVHUB_E_FAULT : code;
  return DEVHUB_OK;
}

int32_t sim_set_startup_result(int32_t code) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.startup_result = code;
  return DEVHUB_OK;
}

int32_t sim_fail_call(const char* object, const char* op, int32_t code, int32_t skip) {
  if (object == nullptr || op == nullptr || code == 0 || skip < 0) return DEVHUB_E_ARG;
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  // -1 would read as "no such object" to the engine's message nodes.
  m.fail_rules.push_back({object, op, code == -1 ? DEVHUB_E_FAULT : code, skip});
  return DEVHUB_OK;
}

// Disarms what is still waiting to happen. A fault already handed to a running motion stays with
// it, and a station already in alarm still needs clear_stop.
void sim_clear_faults(void) {
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.fail_rules.clear();
  m.startup_result = 0;
  for (auto& [id, s] : m.stations) {
    s->motion_fault = 0;
    s->home_fault = 0;
  }
  for (auto& [n, io] : m.ios) io->write_fault = 0;
}

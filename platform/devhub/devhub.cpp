// The library functions of devhub.h: service control, loading, lookups, IO and system inputs.
#include "devhub.h"

#include <string>

#include "machine.h"
#include "oskit.h"

using devhub::CallScope;
using devhub::CMachine;
using devhub::CSimIO;
using devhub::CSimStation;

namespace {

// Implements the exported library calls as thin wrappers around the single CMachine. Each call
// opens a CallScope and then takes the machine mutex, so the log lock is taken inside the machine
// lock and never the other way round here. Calls that depend on time fetch it once and bring
// stations or IO links up to that moment before they read or change them. Results pass through
// call.Return, since a path that skips it leaves no log entry. The names given to CallScope and
// TakeFail must agree, because tests name a call to fail as the log does.
constexpr const char* kObj = "devhub";

using Hold = std::lock_guard<std::mutex>;

// <folder>/<file> taken from the application folder.
std::string FileIn(const char* folder, const char* file) {
  return resolve_path((std::string(folder) + "/" + file).c_str());
}

// Every present station, in id order.
template <class F>
void ForStations(CMachine& m, F fn) {
  for (auto& [id, s] : m.stations) {
    if (s->present) fn(*s);
  }
}

}  // namespace

// Resets only the system inputs, the break flag and the speed setting; stations, points and the
// started flag keep their state.
int32_t devhub_init(void) {
  CallScope call(kObj, "devhub_init", "%s", "");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.Now();
  m.ReadSpeedFromEnv();
  for (int32_t& v : m.sysio) v = 0;
  m.brk = false;
  return call.Return(DEVHUB_OK);
}

int32_t devhub_deinit(void) {
  CallScope call(kObj, "devhub_deinit", "%s", "");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.DropAll();
  m.points.clear();
  m.started = false;
  m.brk = false;
  return call.Return(DEVHUB_OK);
}

int32_t control_startup(void) {
  CallScope call(kObj, "control_startup", "%s", "");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  // Both refusals come before any change, so a failed start leaves the started flag and the
  // stations' end status as they were. An injected failure wins over the standing startup result.
  if (int32_t fail = m.TakeFail(kObj, "control_startup")) return call.Return(fail);
  if (m.startup_result != 0) return call.Return(m.startup_result);
  m.started = true;
  ForStations(m, [&](CSimStation& s) {
    s.Advance(now);
    s.Halt(STATION_DONE);
  });
  return call.Return(DEVHUB_OK);
}

int32_t control_shutdown(void) {
  CallScope call(kObj, "control_shutdown", "%s", "");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  ForStations(m, [&](CSimStation& s) {
    s.Advance(now);
    s.Halt(0);
  });
  m.started = false;
  return call.Return(DEVHUB_OK);
}

// Switching the break off only clears the flag: stations halted by it stay at STATION_STOPPED
// until clear_stop or control_reset.
int32_t set_break(int32_t on) {
  CallScope call(kObj, "set_break", "%d", on);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  m.brk = on != 0;
  if (m.brk) {
    ForStations(m, [&](CSimStation& s) {
      s.Advance(now);
      s.Halt(STATION_STOPPED);
    });
  }
  return call.Return(DEVHUB_OK);
}

int32_t control_reset(void) {
  CallScope call(kObj, "control_reset", "%s", "");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  if (int32_t fail = m.TakeFail(kObj, "control_reset")) return call.Return(fail);
  ForStations(m, [&](CSimStation& s) {
    s.Advance(now);
    // Advancing first lets a motion that has run out by now leave the list before this test. A
    // station with motions left is not touched, and neither is one that ended as STATION_HOMED.
    // The break flag also stays as it is.
    if (s.motions.empty() && (s.end_status == STATION_ALARM || s.end_status == STATION_STOPPED)) {
      s.end_status = STATION_DONE;
    }
  });
  return call.Return(DEVHUB_OK);
}

int32_t control_load(const char* folder) {
  CallScope call(kObj, "control_load", "%.100s", folder ? folder : "null");
  // The null check follows the CallScope so that the refused call is logged too, and it must
  // precede FileIn, which builds a std::string from folder.
  if (folder == nullptr) return call.Return(DEVHUB_E_ARG);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.Now();
  if (int32_t fail = m.TakeFail(kObj, "control_load")) return call.Return(fail);
  return call.Return(m.LoadMachine(FileIn(folder, "machine.ini")));
}

int32_t load_points(const char* folder) {
  CallScope call(kObj, "load_points", "%.100s", folder ? folder : "null");
  if (folder == nullptr) return call.Return(DEVHUB_E_ARG);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  if (int32_t fail = m.TakeFail(kObj, "load_points")) return call.Return(fail);
  return call.Return(m.LoadPoints(FileIn(folder, "points.ini")));
}

int32_t get_all_station(StationInfo* records) {
  CallScope call(kObj, "get_all_station", "%s", records ? "records" : "null");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  int32_t n = 0;
  ForStations(m, [&](CSimStation& s) {
    s.Advance(now);
    // n counts present stations only and doubles as the next free index, so records are filled
    // without gaps: with stations 1 and 3 present, they go to records[0] and records[1]. A null
    // records gives the count to size the array.
    if (records != nullptr) s.Fill(&records[n], now);
    ++n;
  });
  return call.Return(n);
}

IStation* get_istation(int32_t id) {
  CallScope call(kObj, "get_istation", "%d", id);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  IStation* s = m.Station(id);
  // The log holds an integer result, so it gets 1 for found and 0 for null, while the caller gets
  // the pointer. The pointer is used after the mutex is released, which relies on station objects
  // never being freed.
  call.Return(s != nullptr);
  return s;
}

IVision* get_ivision(int32_t id) {
  CallScope call(kObj, "get_ivision", "%d", id);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  IVision* v = m.Vision(id);
  call.Return(v != nullptr);
  return v;
}

ICard* get_icard(int32_t id) {
  CallScope call(kObj, "get_icard", "%d", id);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  ICard* c = m.Card(id);
  call.Return(c != nullptr);
  return c;
}

int32_t get_id_by_name(const char* name) {
  CallScope call(kObj, "get_id_by_name", "%.100s", name ? name : "null");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  CSimIO* io = m.IoByName(name);
  return call.Return(io != nullptr ? io->number : -1);
}

IIO* get_iio(int32_t number) {
  CallScope call(kObj, "get_iio", "%d", number);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  IIO* io = m.Io(number);
  call.Return(io != nullptr);
  return io;
}

int32_t read_io(int32_t number) {
  CallScope call(kObj, "read_io", "%d", number);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  // Links are applied before the value is read, so that a change due by now is already visible to
  // this read.
  m.ApplyLinks(m.Now());
  CSimIO* io = m.Io(number);
  return call.Return(io != nullptr ? io->value : DEVHUB_E_NOTFOUND);
}

int32_t read_by_name(const char* name) {
  CallScope call(kObj, "read_by_name", "%.100s", name ? name : "null");
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  m.ApplyLinks(m.Now());
  CSimIO* io = m.IoByName(name);
  return call.Return(io != nullptr ? io->value : DEVHUB_E_NOTFOUND);
}

int32_t write_out(int32_t number, uint16_t value) {
  CallScope call(kObj, "write_out", "%d,%u", number, static_cast<unsigned>(value));
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  m.ApplyLinks(now);
  // An injected failure returns before WriteOutput, so the output keeps its value, though links
  // due by now have already been applied.
  if (int32_t fail = m.TakeFail(kObj, "write_out")) return call.Return(fail);
  return call.Return(m.WriteOutput(m.Io(number), value, now));
}

int32_t write_by_name(const char* name, uint16_t value) {
  CallScope call(kObj, "write_by_name", "%.100s,%u", name ? name : "null",
                 static_cast<unsigned>(value));
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  const double now = m.Now();
  m.ApplyLinks(now);
  if (int32_t fail = m.TakeFail(kObj, "write_by_name")) return call.Return(fail);
  return call.Return(m.WriteOutput(m.IoByName(name), value, now));
}

int32_t get_sysio_value(int32_t n) {
  CallScope call(kObj, "get_sysio_value", "%d", n);
  CMachine& m = CMachine::Get();
  Hold hold(m.mu);
  // n indexes sysio directly, without subtracting 1, so the array needs a slot 5 and slot 0 is not
  // readable here. For n = 0 or 6 the range test gives 0, the same as an input that is off.
  return call.Return(n >= 1 && n <= 5 ? m.sysio[n] : 0);
}

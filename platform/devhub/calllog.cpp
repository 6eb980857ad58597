// The call log: every call the engine makes into the layer, kept in a ring of fixed size so that
// a long demo run costs bounded memory. Its lock is a leaf: taken last, nothing called under it.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "machine.h"
#include "oskit.h"

namespace devhub {
namespace {

// Collects finished calls in a ring and lets tests copy, count, search or dump them. A CallScope
// fixes the start tick and argument text when it is built; its Return adds the result and passes
// the record to Append. Entries therefore stand in the order the calls returned, so their ticks
// need not ascend. One mutex guards the ring and its counters, while the on switch is an atomic
// read outside it.
constexpr size_t kCapacity = 32768;

struct CallLog {
  std::mutex mu;
  std::vector<SimCall> ring;  // kCapacity entries once the first call is logged
  size_t head = 0;            // the oldest kept call
  size_t count = 0;
  int32_t dropped = 0;
  std::atomic<bool> on{true};
};

// Never destroyed: engine threads may still log while the process exits.
CallLog& Log() {
  static CallLog* log = new CallLog;
  return *log;
}

void Append(const SimCall& call) {
  CallLog& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  if (log.ring.empty()) log.ring.resize(kCapacity);
  // When full, the oldest slot is overwritten and head moves on, which makes that slot the newest.
  // With head 5, slot 5 is written and head becomes 6; the last entry is then (6 + 32767) % 32768
  // = 5.
  if (log.count == kCapacity) {
    log.ring[log.head] = call;
    log.head = (log.head + 1) % kCapacity;
    ++log.dropped;
    return;
  }
  log.ring[(log.head + log.count) % kCapacity] = call;
  ++log.count;
}

}  // namespace

// The switch is read once here, so a call that began while logging was off stays unlogged even if
// logging is turned on before Return. Argument text longer than args_ is cut.
CallScope::CallScope(const char* object, const char* op, const char* fmt, ...)
    : object_(object), op_(op), tick_(sys_GetTickCount()), on_(Log().on.load()) {
  args_[0] = '\0';
  if (!on_) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(args_, sizeof args_, fmt, ap);
  va_end(ap);
}

int32_t CallScope::Return(int32_t result) {
  if (!on_) return result;
  SimCall call{};
  call.tick = tick_;
  call.result = result;
  comm_strcpy(call.object, object_, 0);
  comm_strcpy(call.op, op_, 0);
  comm_strcpy(call.args, args_, 0);
  Append(call);
  return result;
}

const char* FormatOffsets(const StationPoint* offsets, char* out, size_t size) {
  if (offsets == nullptr) {
    snprintf(out, size, "null");
    return out;
  }
  const double* a = offsets->axis;
  snprintf(out, size, "{%g,%g,%g,%g,%g,%g}", a[0], a[1], a[2], a[3], a[4], a[5]);
  return out;
}

}  // namespace devhub

using devhub::Log;

void sim_log_enable(int32_t on) { Log().on.store(on != 0); }

void sim_log_clear(void) {
  auto& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  log.head = 0;
  log.count = 0;
  log.dropped = 0;
}

int32_t sim_log_copy(SimCall* out, int32_t max, int32_t from) {
  if (out == nullptr || max <= 0 || from < 0) return 0;
  auto& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  int32_t n = 0;
  // from counts from the oldest kept call, so the same number means a later call once the full
  // ring has dropped some. With head 32767, i = 2 reads slot 1.
  for (size_t i = static_cast<size_t>(from); i < log.count && n < max; ++i) {
    out[n++] = log.ring[(log.head + i) % devhub::kCapacity];
  }
  return n;
}

int32_t sim_log_count(void) {
  auto& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  return static_cast<int32_t>(log.count);
}

int32_t sim_log_dropped(void) {
  auto& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  return log.dropped;
}

int32_t sim_log_find(const char* object, const char* op, const char* args) {
  if (object == nullptr || op == nullptr) return 0;
  const size_t args_len = args == nullptr ? 0 : strlen(args);
  auto& log = Log();
  std::lock_guard<std::mutex> hold(log.mu);
  int32_t n = 0;
  for (size_t i = 0; i < log.count; ++i) {
    const SimCall& c = log.ring[(log.head + i) % devhub::kCapacity];
    if (strcmp(c.object, object) != 0 || strcmp(c.op, op) != 0) continue;
    // A prefix match: "101,1" counts both "101,1" and "101,10".
    if (args_len != 0 && strncmp(c.args, args, args_len) != 0) continue;
    ++n;
  }
  return n;
}

int32_t sim_log_dump(const char* path) {
  if (path == nullptr) return DEVHUB_E_ARG;
  FILE* f = fopen(resolve_path(path).c_str(), "w");
  if (f == nullptr) return -981;
  // Works on a copy, so the log mutex is not held during file output and other threads can go on
  // logging.
  std::vector<SimCall> calls = sim_log_calls();
  for (const SimCall& c : calls) {
    fprintf(f, "%u %s %s(%s) = %d\n", c.tick, c.object, c.op, c.args, c.result);
  }
  return fclose(f) == 0 ? 0 : -980;
}

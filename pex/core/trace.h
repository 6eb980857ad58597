// trace.h: the engine's trace lines. Levels 1 (error detail) and 2 (failed returns) are always
// written and carry the source file, line and "Class::Method"; levels 3 (trigger notices), 4
// (run-time information) and 5 (thread and state changes) carry neither and are written only
// while the log switch is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "jrnl.h"

// The log switch (option `log` == 1); written only by the work manager, read everywhere.
extern std::atomic<bool> g_logOn;
inline bool LogOn() { return g_logOn.load(std::memory_order_relaxed); }

#if defined(__FILE_NAME__)
#define PEX_SRC __FILE_NAME__
#else
#define PEX_SRC __FILE__
#endif

// Level 1: detail of a refusal. fn is the literal "Class::Method".
#define PEX_ERR(fn, ...) trace(1, PEX_SRC, __LINE__, fn, __VA_ARGS__)
// Level 2: a failure that has no "return:%d" form (e.g. "read proc '%s' error.").
#define PEX_FAIL(fn, ...) trace(2, PEX_SRC, __LINE__, fn, __VA_ARGS__)
// Levels 3..5, only while the log switch is on.
#define PEX_LOG(level, ...)                                        \
  do {                                                             \
    if (LogOn()) trace((level), nullptr, 0, nullptr, __VA_ARGS__); \
  } while (0)

// The one "return:%d" helper: traces the code at level 2 and gives it back.
inline int32_t TraceReturn(const char* file, int line, const char* fn, int32_t code) {
  trace(2, file, line, fn, "return:%d", code);
  return code;
}
// Usage: return PEX_RET("CFlow::Start", -988);
#define PEX_RET(fn, code) TraceReturn(PEX_SRC, __LINE__, fn, (code))

// Runs op; an exception that escapes it is traced at level 1 under fn and goes no further.
// Whether op ran to its end. The one place where an exception stops: at the C interface and at
// the top of every engine thread.
template <typename Op>
bool TraceExceptions(const char* fn, Op&& op) noexcept {
  try {
    op();
    return true;
  } catch (const std::exception& e) {
    PEX_ERR(fn, "exception: %s", e.what());
  } catch (...) {
    PEX_ERR(fn, "unknown exception");
  }
  return false;
}

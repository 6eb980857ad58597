// flow_guard.h: the scoped holders of a flow's lock.
#pragma once

#include <cstdint>

#include "flow/flow.h"
#include "oskit.h"

// Holds a flow's lock like CLockGuard and, when the outermost guard of the holder ends, runs
// what was posted under it (operator messages, reports to the work manager) with the lock
// released: a host's message sink must never run under a flow lock.
class SCOPED_CAPABILITY CFlowGuard {
 public:
  explicit CFlowGuard(CFlow& flow) ACQUIRE(flow.lock);  // waits for the lock
  // Takes over an entry already made (flow.lock.try_enter()).
  CFlowGuard(CFlow& flow, AdoptLock) REQUIRES(flow.lock);
  ~CFlowGuard() RELEASE();
  CFlowGuard(const CFlowGuard&) = delete;
  CFlowGuard& operator=(const CFlowGuard&) = delete;

 private:
  CFlow& flow_;
};

// Inside a flow guard: gives the flow lock up for its lifetime, running what was posted so far
// first, and takes it back at its end with the holder's guard depth restored (the step script
// runs without the lock).
class SCOPED_CAPABILITY CFlowUnlock {
 public:
  explicit CFlowUnlock(CFlow& flow) RELEASE(flow.lock);
  ~CFlowUnlock() RELEASE();  // for a scoped release, clang re-acquires here
  CFlowUnlock(const CFlowUnlock&) = delete;
  CFlowUnlock& operator=(const CFlowUnlock&) = delete;

 private:
  CFlow& flow_;
  int32_t depth_;
};

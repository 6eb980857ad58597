// flow_guard.h: the scoped holder of a flow's lock.
#pragma once

class CFlow;

// Holds a flow's lock like CLockGuard and, when the outermost guard of the holder ends, runs
// what was posted under it (operator messages, reports to the work manager) with the lock
// released: a host's message sink must never run under a flow lock.
class CFlowGuard {
 public:
  explicit CFlowGuard(CFlow& flow);        // waits for the lock
  CFlowGuard(CFlow& flow, bool tryOnly);   // tryOnly: Locked() false when another thread has it
  ~CFlowGuard();
  bool Locked() const { return locked_; }
  CFlowGuard(const CFlowGuard&) = delete;
  CFlowGuard& operator=(const CFlowGuard&) = delete;

 private:
  CFlow& flow_;
  bool locked_;
};

// flow_guard.cpp: the flow guard, which holds a flow's lock and runs what was posted under it
// once the outermost guard of the holder ends, the release of the lock around a step script,
// and the posting itself.
//
// The guards keep the flow's lockDepth and outbox, which the lock guards, in step with the
// entries they make and give back; clang cannot follow a capability through that bookkeeping,
// so their bodies are not analysed (as a lock's own implementation is not).
#include "flow/flow_guard.h"

#include <functional>
#include <vector>

namespace {

// Gives one entry of the flow lock back and runs what became due; the caller has taken the
// actions out of the outbox while it still held the lock.
void LeaveAndRun(CLock& lock, std::vector<std::function<void()>>& due) RELEASE(lock) {
  lock.leave();
  for (auto& action : due) action();
}

}  // namespace

CFlowGuard::CFlowGuard(CFlow& flow) NO_THREAD_SAFETY_ANALYSIS : flow_(flow) {
  flow_.lock.enter();
  ++flow_.lockDepth;
}

CFlowGuard::CFlowGuard(CFlow& flow, AdoptLock) NO_THREAD_SAFETY_ANALYSIS : flow_(flow) {
  ++flow_.lockDepth;
}

CFlowGuard::~CFlowGuard() NO_THREAD_SAFETY_ANALYSIS {
  std::vector<std::function<void()>> due;
  if (--flow_.lockDepth == 0) due.swap(flow_.outbox);
  LeaveAndRun(flow_.lock, due);
}

CFlowUnlock::CFlowUnlock(CFlow& flow) NO_THREAD_SAFETY_ANALYSIS : flow_(flow),
                                                                  depth_(flow.lockDepth) {
  // The holder's whole depth is given up for one entry: whatever it posted runs now, as it
  // would at the end of its outermost guard.
  std::vector<std::function<void()>> due;
  due.swap(flow_.outbox);
  flow_.lockDepth = 0;
  LeaveAndRun(flow_.lock, due);
}

CFlowUnlock::~CFlowUnlock() NO_THREAD_SAFETY_ANALYSIS {
  flow_.lock.enter();
  flow_.lockDepth = depth_;
}

void CFlow::Post(std::function<void()> action) {
  // Outside every guard (a caller that holds no flow lock) there is nothing to wait for.
  if (lockDepth == 0) {
    action();
    return;
  }
  outbox.push_back(std::move(action));
}

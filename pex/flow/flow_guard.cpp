// flow_guard.cpp: the flow guard, which holds a flow's lock and runs what was posted under it
// once the outermost guard of the holder ends, and the posting itself.
#include "flow/flow_guard.h"

#include <functional>
#include <vector>

#include "flow/flow.h"

CFlowGuard::CFlowGuard(CFlow& flow) : flow_(flow), locked_(true) {
  flow_.lock.enter();
  ++flow_.lockDepth;
}

CFlowGuard::CFlowGuard(CFlow& flow, bool tryOnly) : flow_(flow), locked_(false) {
  if (tryOnly) {
    locked_ = flow_.lock.try_enter();
  } else {
    flow_.lock.enter();
    locked_ = true;
  }
  if (locked_) ++flow_.lockDepth;
}

CFlowGuard::~CFlowGuard() {
  if (!locked_) return;
  std::vector<std::function<void()>> due;
  if (--flow_.lockDepth == 0) due.swap(flow_.outbox);
  flow_.lock.leave();
  for (auto& action : due) action();
}

void CFlow::Post(std::function<void()> action) {
  // Outside every guard (a caller that holds no flow lock) there is nothing to wait for.
  if (lockDepth == 0) {
    action();
    return;
  }
  outbox.push_back(std::move(action));
}

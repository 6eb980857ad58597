// task_wait.cpp: how a task thread waits: on its wake event without a period, a timed wait to
// its deadline, and the condition of every other wait tested by the shared poller
// (core/wait_poller.h) at the period of the node's own poll, which wakes the task only once its
// condition holds. The handlers look again when woken, so what a node does on each look is
// unchanged; only the looks that would find nothing new are left out.
//
// The condition runs on the poller's thread while this task's thread sleeps registered: it reads
// the fields the task thread set before it waited (current node, sub-flow, wait times, the
// reading seen last) and the atomics, and changes nothing.
#include "core/engine.h"
#include "core/options.h"
#include "core/wait_poller.h"
#include "devhub.h"
#include "flow/flow.h"
#include "node/node.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// The time left of a wait of `duration` ms begun at `start`; 0 when it is over.
uint32_t Left(uint32_t now, uint32_t start, uint32_t duration) {
  const uint32_t spent = sys_TickDiff(now, start);
  return spent < duration ? duration - spent : 0;
}

bool HasTimeLimit(int32_t waitState) {
  return waitState == TASK_DELAY || waitState == TASK_WAIT_IO || waitState == TASK_WAIT_CHECK;
}

}  // namespace

void CTask::AwaitCondition(int32_t waitState) {
  waitFor = waitState;
  uint32_t ms = SYS_INFINITE;
  if (HasTimeLimit(waitState) && !paused.load() && waitDuration != kNoLimit) {
    const uint32_t now = engine->Now();
    ms = Left(now, waitStart, waitDuration);
    if (waitState == TASK_WAIT_IO && ioHoldStart != 0) {
      const int32_t hold = curNode->GetInt(3);
      const uint32_t need = hold > 0 ? static_cast<uint32_t>(hold) : 0;
      const uint32_t holdLeft = Left(now, ioHoldStart, need);
      if (holdLeft < ms) ms = holdLeft;
    }
    if (ms == 0) return;  // due now: the handler looks again at once
  }
  // A sleep ends by its own limit and a held task by a pause change: nothing to test meanwhile.
  const bool passive = waitState == TASK_DELAY || waitState == kAwaitResume;
  wait_poller::Wait(wakeEvent, ms, &CTask::WaitDue, this, passive);
}

bool CTask::WaitDue(const void* ctx) {
  const CTask& t = *static_cast<const CTask*>(ctx);
  if (t.stopRequest.load()) return true;
  // The remaining time is frozen or runs again; a held task goes on.
  if (wait_poller::PauseChanges() != t.pauseChangesSeen) return true;
  if (t.waitFor == kAwaitResume) return false;
  if (HasTimeLimit(t.waitFor) && t.waitDuration != kNoLimit &&
      sys_TickDiff(t.engine->Now(), t.waitStart) >= t.waitDuration) {
    return true;
  }
  switch (t.waitFor) {
    case TASK_DELAY:
      return false;
    case TASK_WAIT_IO:
      return t.IoDue();
    case TASK_WAIT_CHECK: {
      const TNodeValue* v = t.curNode->GetValue(0);
      return (v ? v->ToInt() : 0) == t.curNode->GetInt(1);
    }
    case TASK_WAIT_SIGNAL: {
      // The signal is taken by the handler; here it is only seen free (another waiter may
      // take it first: the handler then waits again).
      const TNodeIO io = t.curNode->GetNodeIO();
      IPVar* var = io.value ? io.value->GetVar() : nullptr;
      return var != nullptr && var->get_int() == io.number;
    }
    case TASK_WAIT_PROC:
      return t.subFlow && t.subFlow->GetStatus() == PEX_FLOW_READY;
    case TASK_WAIT_MOVE:
      return t.engine->Options().IsOffMove() || t.station == nullptr ||
             t.station->get_status() < STATION_MOVING;
    default:  // parked (3, 12, 13): someone else moves the task on
      return t.state.load() != t.waitFor;
  }
}

bool CTask::IoDue() const {
  if (engine->Options().IsOffIOChk()) return true;
  if (curNode->GetNodeIO().Read() != ioSeen) return true;
  if (ioSeen != 1 || ioHoldStart == 0) return false;
  const int32_t hold = curNode->GetInt(3);
  const uint32_t need = hold > 0 ? static_cast<uint32_t>(hold) : 0;
  return sys_TickDiff(engine->Now(), ioHoldStart) >= need;
}

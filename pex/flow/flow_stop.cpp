// flow_stop.cpp: the end of a run: stop, reset, pause and continue, and how a stop waits for
// the flow's tasks (or, on a thread of the flow itself, does not).
//
// Locks (docs/locks.md): no wait for a task thread happens under the flow lock; a stop on a
// thread of its own flow asks the tasks to end and returns.
#include "core/engine.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "task/task.h"

namespace {

constexpr uint32_t kAwaitPollMs = 2;  // a stop from a task thread looks whether to wait on

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stop, reset, pause, continue
// ---------------------------------------------------------------------------------------------

bool CFlow::MustNotWait() const {
  const TEngineThread& self = CurrentEngineThread();
  // Our own flow thread would wait for itself, a task thread of our run for itself or for a
  // fellow task that stops us at the same time. A task thread of another flow waits (AwaitRun).
  return (self.kind == THREAD_TASK || self.kind == THREAD_FLOW) && self.flow == this;
}

void CFlow::KeepLingering(const std::vector<TaskRunPtr>& runs) {
  // An edit must not free a node that such a task still executes, whatever our status says.
  std::erase_if(lingeringRuns, [this](const TaskRunPtr& run) {
    return !OwnsRun(run) || run->task->GetStatus() == TASK_IDLE;
  });
  for (auto& run : runs) {
    if (OwnsRun(run) && run->task->GetStatus() != TASK_IDLE) lingeringRuns.push_back(run);
  }
}

bool CFlow::AwaitRun(const TaskRunPtr& run) {
  // Called on a task thread of another flow, which holds no lock. It waits like CTask::Stop,
  // but gives up once its own run is asked to end: the task it waits for may be stopping our
  // flow in turn (two script nodes stopping each other's flow), and a task asked to end never
  // waits, so no two tasks ever wait for each other.
  CTask* task = run->task.get();
  const CTask* self = CurrentEngineThread().task;
  task->RequestStop(run.get(), 1);  // halted by the leaving thread
  while (OwnsRun(run)) {
    if ((self && self->IsStop()) || task->msgBoxShowing.load()) return false;
    sys_WaitEvent(task->idleEvent, kAwaitPollMs);
  }
  return true;
}

void CFlow::StopRunNoWait(const TaskRunPtr& run) {
  // Only our run is asked to end, and its station is halted by the leaving thread: never a
  // station that another flow's run has taken meanwhile, nor one whose task still shows a
  // message box.
  run->task->RequestStop(run.get(), 1);
}

int32_t CFlow::Stop() {
  bool noWait = MustNotWait();
  const bool fromTask = CurrentEngineThread().kind == THREAD_TASK;
  std::vector<TaskRunPtr> ours;
  uint32_t starts;
  {
    CFlowGuard g(*this);
    int32_t st = status.load();
    if (st == PEX_FLOW_READY || st == PEX_FLOW_STOPPED) return 0;
    // From here the old run's flow thread only leaves; the status stays as it is while the
    // tasks end, so a concurrent start is refused and a concurrent stop does the same work.
    runGen.fetch_add(1);
    starts = startCount.load();
    for (auto& run : taskRuns) {
      if (OwnsRun(run)) ours.push_back(run);
    }
    if (noWait) {
      for (auto& run : ours) StopRunNoWait(run);
      KeepLingering(ours);
      ResetRun();
      ClearDeleted();
      SetStatus(PEX_FLOW_STOPPED);
      return 0;
    }
  }
  // The tasks are woken first; the old run's flow thread only has to leave, and hears of it
  // once they have, outside the lock.
  for (auto& run : ours) {
    if (fromTask && !AwaitRun(run)) continue;  // it ends without us (kept lingering below)
    // Each returns once its task is idle, and never stops another run. A task showing a
    // message box refuses: its run then ends as soon as the operator has answered.
    if (run->task->Stop(1, run.get()) == PEX_E_BUSY) run->task->RequestStop(run.get(), 1);
  }
  {
    CFlowGuard g(*this);
    KeepLingering(ours);  // a task that refused (a message box) executes its share till it
                          // leaves
    // Every stop of the run finishes it, whichever ends first; only a run begun meanwhile
    // (after another stop had finished) is left alone, and a flow already ended stays as it is.
    int32_t st = status.load();
    if (startCount.load() == starts && st != PEX_FLOW_READY && st != PEX_FLOW_STOPPED) {
      ResetRun();
      ClearDeleted();
      StoreStatus(PEX_FLOW_STOPPED);
    }
  }
  Notify();
  return 0;
}

int32_t CFlow::Reset() {
  uint32_t starts;
  {
    CFlowGuard g(*this);
    if (status.load() == PEX_FLOW_READY) return 0;
    starts = startCount.load();
  }
  Stop();  // the run is stopped when it returns, by this stop or by one that came meanwhile
  {
    CFlowGuard g(*this);
    // A run begun meanwhile is not ours to reset; a reset that came meanwhile has reported.
    if (startCount.load() != starts || status.load() != PEX_FLOW_STOPPED) return 0;
    SetStatus(PEX_FLOW_READY);
  }
  if (GetType() == PEX_PROC_RESET) {
    if (engine->GetStatus() == PEX_SYS_RESETTING) engine->SetStatus(PEX_SYS_WAIT_RESET);
  } else if (GetType() < PEX_PROC_PAUSE) {
    engine->CheckRunFinish();
  }
  return 0;
}

int32_t CFlow::Pause() {
  CFlowGuard g(*this);
  if (GetStatus() == PEX_FLOW_READY) return PEX_RET("CFlow::Pause", PEX_E_BUSY);
  pauseRequest.store(true);
  return 0;
}

int32_t CFlow::Continue() {
  CFlowGuard g(*this);
  if (GetStatus() != PEX_FLOW_PAUSED) return PEX_RET("CFlow::Continue", PEX_E_BUSY);
  pauseRequest.store(false);
  return 0;
}

// flow_debug.cpp: debug runs of one step or one node, the step breakpoint and the step jump.
//
// A debug run is a run like any other for the flow thread, marked debugRun: it ends after its
// step or node, never touches the system status and reports no finish. A step jump ends the
// tasks that wait on the host or on an error without holding the flow lock (docs/locks.md).
#include "flow/flow.h"
#include "flow/flow_guard.h"

#include "core/engine.h"
#include "node/node.h"
#include "task/task.h"

int32_t CFlow::Debug(int32_t id) { return IsStepId(id) ? DebugSetp(id) : DebugNode(id); }

int32_t CFlow::DebugSetp(int32_t sid) {
  StepPtr step = engine->GetStep(sid);
  if (!step || step->pid != GetId() || step->flow != this) {
    return PEX_RET("CFlow::DebugSetp", PEX_E_NOT_FOUND);
  }
  CFlowGuard g(*this);
  PEX_LOG(4, "%d(%s) debug step:%d", info.pid, info.name, sid);
  return StartWork(step->index, true);
}

int32_t CFlow::DebugStepByIndex(int32_t index) {
  CFlowGuard g(*this);
  PEX_LOG(4, "%d(%s) debug step by index:%d", info.pid, info.name, index);
  return StartWork(index, true);
}

int32_t CFlow::DebugNode(int32_t nid) {
  NodePtr node = engine->GetNode(nid);
  if (!node || node->pid != GetId() || node->flow != this) {
    return PEX_RET("CFlow::DebugNode", PEX_E_NOT_FOUND);
  }
  int32_t stepIdx, pos;
  {
    CFlowGuard g(*this);  // editing renumbers places under the lock
    stepIdx = node->stepIndex;
    pos = node->pos;
  }
  return DebugByIndex(stepIdx, pos);
}

int32_t CFlow::DebugByIndex(int32_t stepIdx, int32_t nodeIndex) {
  CFlowGuard g(*this);
  PEX_LOG(4, "%d(%s) debug node(%d-%d)", info.pid, info.name, stepIdx, nodeIndex);
  if (status.load() != PEX_FLOW_READY) return PEX_RET("CFlow::DebugByIndex", PEX_E_BUSY);
  if (stepIdx < 0 || static_cast<size_t>(stepIdx) >= steps.size()) {
    return PEX_RET("CFlow::DebugByIndex", PEX_E_INVALID);
  }
  StepPtr step = steps[stepIdx];
  if (nodeIndex < 0 || static_cast<size_t>(nodeIndex) >= step->nodes.size()) {
    return PEX_RET("CFlow::DebugByIndex", PEX_E_INVALID);
  }
  NodePtr node = step->nodes[nodeIndex];
  TaskPtr task = engine->GetTask(node->GetTaskId());
  if (!task) return PEX_RET("CFlow::DebugByIndex", PEX_E_TASK_ID);

  ResetRun();
  uint32_t gen = runGen.fetch_add(1) + 1;
  startCount.fetch_add(1);
  debugRun.store(true);
  stepActive.store(true);
  runStepId.store(step->info.sid);
  segmentStart.store(engine->Now());
  pauseSeen.store(IsPause());
  auto run = std::make_shared<TaskRun>();
  run->task = task;
  run->nodes.push_back(node);
  run->gen = gen;
  taskRuns.push_back(run);
  int32_t rc = task->Start(weak_from_this().lock(), run);
  if (rc != 0) {
    PEX_ERR("CFlow::DebugByIndex", "%d(%s) debug node:%d error:%d", info.pid, info.name,
            node->GetId(), rc);
    return rc;
  }
  run->started = true;
  SetStatus(PEX_FLOW_RUNNING);
  rc = StartThread();
  if (rc != 0) {
    StopRunNoWait(run);
    return rc;
  }
  PEX_LOG(4, "%d(%s) debug node:%d", info.pid, info.name, node->GetId());
  return 0;
}

int32_t CFlow::ClearBreakStep(int32_t index) {
  CFlowGuard g(*this);
  if (GetStatus() != PEX_FLOW_BREAK) {
    PEX_ERR("CFlow::ClearBreakStep", "This proc is busy now...can't clear breakdown.");
    return PEX_RET("CFlow::ClearBreakStep", PEX_E_BUSY);
  }
  if (index < 0 || static_cast<size_t>(index) >= steps.size()) {
    PEX_ERR("CFlow::ClearBreakStep", "sindex invalid: %d", index);
    return PEX_RET("CFlow::ClearBreakStep", PEX_E_INVALID);
  }
  if (index != stepIndex.load()) {
    PEX_ERR("CFlow::ClearBreakStep", "breakpoint not this step: %d", index);
    return PEX_RET("CFlow::ClearBreakStep", PEX_E_INVALID);
  }
  if (steps[index]->info.state != PEX_STATE_BREAK) {
    PEX_ERR("CFlow::ClearBreakStep", "the step: %d not set breakpoint.", index);
    return PEX_RET("CFlow::ClearBreakStep", PEX_E_INVALID);
  }
  stepIndex.store(index - 1);
  skipBreakOnce.store(true);
  SetStatus(PEX_FLOW_RUNNING);  // wakes the flow thread, which comes to the same step again
  return 0;
}

int32_t CFlow::JumpStep(int32_t sid) {
  StepPtr step = engine->GetStep(sid);
  if (!step || step->pid != GetId() || step->flow != this) {
    return PEX_RET("CFlow::JumpStep", PEX_E_NOT_FOUND);
  }
  int32_t index;
  {
    CFlowGuard g(*this);
    PEX_LOG(4, "%d(%s) try jump step %d", info.pid, info.name, sid);
    index = step->index;
  }
  return JumpStepByIndex(index);
}

int32_t CFlow::JumpStepByIndex(int32_t index) {
  if (index < 0) return PEX_RET("CFlow::JumpStepByIndex", PEX_E_INVALID);
  return JumpTo(index, false);
}

int32_t CFlow::JumpToEnd() { return JumpTo(0, true); }

int32_t CFlow::JumpTo(int32_t index, bool toEnd) {
  if (debugRun.load()) {
    send_message(PEX_MSG_OPERATOR, "调试模式禁止跳转步骤");
    return 0;
  }
  std::vector<TaskRunPtr> waiting;
  uint32_t gen;
  {
    CFlowGuard g(*this);
    if (toEnd) index = static_cast<int32_t>(steps.size());
    if (status.load() != PEX_FLOW_RUNNING) {
      PEX_ERR("CFlow::JumpStepByIndex", "JumpStep(%d) status error.", index);
      return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
    }
    // From inside the step script, on the flow thread itself: the step runner skips the
    // step's nodes when the script returns and goes on at the target. The script of a run
    // that was stopped meanwhile has no run left to jump in; the new run is not its.
    const TEngineThread& self = CurrentEngineThread();
    if (self.kind == THREAD_FLOW && self.flow == this && !OnCurrentRunThread()) {
      PEX_ERR("CFlow::JumpStepByIndex", "JumpStep(%d) from a script of an ended run.", index);
      return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
    }
    bool ownScript = inScript.load() && OnCurrentRunThread();
    if (ownScript && index != stepIndex.load()) {
      jumped.store(true);
      stepIndex.store(index - 1);
      return 0;
    }
    if (jumpPending.load()) {
      PEX_ERR("CFlow::JumpStepByIndex", "JumpStep(%d) status error.", index);
      return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
    }
    for (auto& run : taskRuns) {
      if (!OwnsRun(run)) continue;  // done with our nodes, or running another flow's
      int32_t st = run->task->GetStatus();
      if (st == TASK_WAIT_APP || st == TASK_RUN_ERROR) {
        waiting.push_back(run);
      } else if (st != TASK_IDLE) {
        PEX_ERR("CFlow::JumpStepByIndex",
                "JumpStep(%d) Find a station status not wait msg and not idle.", index);
        return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
      }
    }
    if (waiting.empty()) {
      PEX_ERR("CFlow::JumpStepByIndex", "JumpStep(%d) not Find a station status is wait msg.",
              index);
      return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
    }
    gen = runGen.load();
    jumpPending.store(true);  // the flow thread must not take the step as done meanwhile
  }
  // The waiting tasks leave at their next wake; waited for without the flow lock.
  for (auto& run : waiting) run->task->Stop(0, run.get());
  {
    CFlowGuard g(*this);
    jumpPending.store(false);
    if (runGen.load() != gen || status.load() != PEX_FLOW_RUNNING) {
      // Stopped or reset while the tasks ended: nothing is left to jump.
      PEX_ERR("CFlow::JumpStepByIndex", "JumpStep(%d) status error.", index);
      return PEX_RET("CFlow::JumpStepByIndex", PEX_E_BUSY);
    }
    if (toEnd) index = static_cast<int32_t>(steps.size());
    Notify();
    ClearTaskRuns();
    stepIndex.store(index - 1);
    PEX_LOG(4, "%d(%s),jump step index:%d", info.pid, info.name, index);
  }
  return 0;
}

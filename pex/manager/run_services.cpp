// run_services.cpp: the run-control services behind the exported run-control functions and the
// script built-ins. Every service looks its object up (registry lock only) and calls the flow or
// task with no manager lock held (docs/locks.md).
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "task/task.h"

// Every service here stops early while the system is not initialised, turns an id into a shared
// pointer through the registry, then hands over to the flow or task. Calls about a step go through
// StepIndexOf, which gives the step's place in its flow, or -1 when the flow registered under the
// step's pid is missing or is not the one the step points to. It fills the flow pointer only on
// success, so callers test the index before using the flow.
int32_t CWorkMain::StepIndexOf(const StepPtr& step, FlowPtr* flow) {
  FlowPtr f = GetFlow(step->pid);
  if (!f || f.get() != step->flow) return -1;
  CLockGuard g(f->lock);  // editing renumbers places under the flow lock
  *flow = f;
  return step->index;
}

// ---------------------------------------------------------------------------------------------
// Single-flow services
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::BeginProc(int32_t pid, int32_t sid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::BeginProc", PEX_E_NOT_STARTED);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::BeginProc", PEX_E_PROC_ID);
  // The local shared pointer keeps the flow alive through the call, even if it leaves the registry
  // meanwhile.
  return f->Start(sid);
}

int32_t CWorkMain::StopProc(int32_t pid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::StopProc", PEX_E_NOT_STARTED);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::StopProc", PEX_E_PROC_ID);
  return f->Stop();
}

int32_t CWorkMain::ResetProc(int32_t pid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::ResetProc", PEX_E_NOT_STARTED);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::ResetProc", PEX_E_PROC_ID);
  return f->Reset();
}

int32_t CWorkMain::PauseProc(int32_t pid, int32_t pause) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::PauseProc", PEX_E_NOT_STARTED);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::PauseProc", PEX_E_PROC_ID);
  if (pause) f->Pause();
  else f->Continue();
  return 0;  // a flow that refuses to pause or continue is not an error of the caller
}

int32_t CWorkMain::Debug(int32_t id) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::Debug", PEX_E_NOT_STARTED);
  FlowPtr f;
  if (IsStepId(id)) {
    StepPtr s = GetStep(id);
    int32_t index = s ? StepIndexOf(s, &f) : -1;
    if (index < 0) return PEX_RET("CWorkMain::Debug", PEX_E_STEP_ID);
    return f->DebugStepByIndex(index);
  }
  NodePtr n = GetNode(id);
  if (n) f = GetFlow(n->pid);
  // The pid alone is not enough: the flow registered under it must be the very object the node
  // points to. Without a node, the test ends at !n before n->flow is read.
  if (!n || !f || f.get() != n->flow) return PEX_RET("CWorkMain::Debug", PEX_E_NOT_FOUND);
  int32_t stepIndex, pos;
  {
    // Both halves of the place are read under one hold of the flow lock, so an edit made under it
    // cannot pair an old step index with a new position.
    CLockGuard g(f->lock);
    stepIndex = n->stepIndex;
    pos = n->pos;
  }
  return f->DebugByIndex(stepIndex, pos);
}

int32_t CWorkMain::ClearBreak(int32_t id) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::ClearBreak", PEX_E_NOT_STARTED);
  if (IsStepId(id)) {
    FlowPtr f;
    StepPtr s = GetStep(id);
    int32_t index = s ? StepIndexOf(s, &f) : -1;
    if (index < 0) return PEX_RET("CWorkMain::ClearBreak", PEX_E_STEP_ID);
    return f->ClearBreakStep(index);
  }
  NodePtr n = GetNode(id);
  if (!n) return PEX_RET("CWorkMain::ClearBreak", PEX_E_NOT_FOUND);
  // Gives a task only when the one registered under the node's task number is the object the node
  // is bound to; an unbound node ends in the task-id error.
  TaskPtr t = engine->registry.NodeTask(n.get());
  if (!t) return PEX_RET("CWorkMain::ClearBreak", PEX_E_TASK_ID);
  return t->ClearBreakNode(id);
}

int32_t CWorkMain::JumpStep(int32_t sid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::JumpStep", PEX_E_NOT_STARTED);
  FlowPtr f;
  StepPtr s = GetStep(sid);
  int32_t index = s ? StepIndexOf(s, &f) : -1;
  if (index < 0) return PEX_RET("CWorkMain::JumpStep", PEX_E_STEP_ID);
  return f->JumpStepByIndex(index);
}

int32_t CWorkMain::JumpNode(int32_t nid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::JumpNode", PEX_E_NOT_STARTED);
  NodePtr n = GetNode(nid);
  if (!n) return PEX_RET("CWorkMain::JumpNode", PEX_E_NODE_ID);
  TaskPtr t = engine->registry.NodeTask(n.get());
  if (!t) return PEX_RET("CWorkMain::JumpNode", PEX_E_TASK_ID);
  return t->JumpNode(nid);
}

int32_t CWorkMain::GetProcStatus(int32_t pid, int32_t* sid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return 0;
  FlowPtr f = GetFlow(pid);
  if (!f) return 0;
  // Written only once the flow is found; on the early returns the caller's variable keeps its old
  // value.
  if (sid) *sid = f->GetRunStep();
  return f->GetStatus();
}

int32_t CWorkMain::GetProcCT(int32_t pid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return 0;
  FlowPtr f = GetFlow(pid);
  return f ? f->GetRunCT() : 0;
}

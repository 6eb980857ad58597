// run_services.cpp: the run-control services behind the exported run-control functions and the
// script built-ins. Every service looks its object up (registry lock only) and calls the flow or
// task with no manager lock held (docs/locks.md).
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "task/task.h"

TaskPtr CWorkMain::NodeTask(const CNode* node) {
  CLockGuard g(m_regLock);
  if (!node->task) return nullptr;
  auto it = m_tasks.find(node->info.task);
  if (it == m_tasks.end() || it->second.get() != node->task) return nullptr;
  return it->second;
}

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
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::BeginProc", pexrc::kNotStarted);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::BeginProc", pexrc::kNoProc);
  return f->Start(sid);
}

int32_t CWorkMain::StopProc(int32_t pid) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::StopProc", pexrc::kNotStarted);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::StopProc", pexrc::kNoProc);
  return f->Stop();
}

int32_t CWorkMain::ResetProc(int32_t pid) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::ResetProc", pexrc::kNotStarted);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::ResetProc", pexrc::kNoProc);
  return f->Reset();
}

int32_t CWorkMain::PauseProc(int32_t pid, int32_t pause) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::PauseProc", pexrc::kNotStarted);
  FlowPtr f = GetFlow(pid);
  if (!f) return PEX_RET("CWorkMain::PauseProc", pexrc::kNoProc);
  if (pause) f->Pause();
  else f->Continue();
  return 0;  // a flow that refuses to pause or continue is not an error of the caller
}

int32_t CWorkMain::Debug(int32_t id) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::Debug", pexrc::kNotStarted);
  FlowPtr f;
  if (IsStepId(id)) {
    StepPtr s = GetStep(id);
    int32_t index = s ? StepIndexOf(s, &f) : -1;
    if (index < 0) return PEX_RET("CWorkMain::Debug", pexrc::kNoStep);
    return f->DebugStepByIndex(index);
  }
  NodePtr n = GetNode(id);
  if (n) f = GetFlow(n->pid);
  if (!n || !f || f.get() != n->flow) return PEX_RET("CWorkMain::Debug", pexrc::kNotFound);
  int32_t stepIndex, pos;
  {
    CLockGuard g(f->lock);
    stepIndex = n->stepIndex;
    pos = n->pos;
  }
  return f->DebugByIndex(stepIndex, pos);
}

int32_t CWorkMain::ClearBreak(int32_t id) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::ClearBreak", pexrc::kNotStarted);
  if (IsStepId(id)) {
    FlowPtr f;
    StepPtr s = GetStep(id);
    int32_t index = s ? StepIndexOf(s, &f) : -1;
    if (index < 0) return PEX_RET("CWorkMain::ClearBreak", pexrc::kNoStep);
    return f->ClearBreakStep(index);
  }
  NodePtr n = GetNode(id);
  if (!n) return PEX_RET("CWorkMain::ClearBreak", pexrc::kNotFound);
  TaskPtr t = NodeTask(n.get());
  if (!t) return PEX_RET("CWorkMain::ClearBreak", pexrc::kNoTask);
  return t->ClearBreakNode(id);
}

int32_t CWorkMain::JumpStep(int32_t sid) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::JumpStep", pexrc::kNotStarted);
  FlowPtr f;
  StepPtr s = GetStep(sid);
  int32_t index = s ? StepIndexOf(s, &f) : -1;
  if (index < 0) return PEX_RET("CWorkMain::JumpStep", pexrc::kNoStep);
  return f->JumpStepByIndex(index);
}

int32_t CWorkMain::JumpNode(int32_t nid) {
  if (GetStatus() == SYS_UNINIT) return PEX_RET("CWorkMain::JumpNode", pexrc::kNotStarted);
  NodePtr n = GetNode(nid);
  if (!n) return PEX_RET("CWorkMain::JumpNode", pexrc::kNoNode);
  TaskPtr t = NodeTask(n.get());
  if (!t) return PEX_RET("CWorkMain::JumpNode", pexrc::kNoTask);
  return t->JumpNode(nid);
}

int32_t CWorkMain::GetProcStatus(int32_t pid, int32_t* sid) {
  if (GetStatus() == SYS_UNINIT) return 0;
  FlowPtr f = GetFlow(pid);
  if (!f) return 0;
  if (sid) *sid = f->GetRunStep();
  return f->GetStatus();
}

int32_t CWorkMain::GetProcCT(int32_t pid) {
  if (GetStatus() == SYS_UNINIT) return 0;
  FlowPtr f = GetFlow(pid);
  return f ? f->GetRunCT() : 0;
}

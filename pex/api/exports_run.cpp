// exports_run.cpp: the exported functions of run control, by flow id and on flow handles, and
// the registration of the flow notifications that runs raise.
#include "api/serve.h"
#include "pex.h"

// ---- Run control ------------------------------------------------------------------------------

int32_t proc_start(int32_t pid, int32_t step_id) {
  return Status("proc_start", [&](CWorkMain* wm) { return wm->BeginProc(pid, step_id); });
}

int32_t proc_stop(int32_t pid) {
  return Status("proc_stop", [&](CWorkMain* wm) { return wm->StopProc(pid); });
}

int32_t proc_reset(int32_t pid) {
  return Status("proc_reset", [&](CWorkMain* wm) { return wm->ResetProc(pid); });
}

int32_t proc_pause(int32_t pid, int32_t pause) {
  // The pause value is passed on uninterpreted; PauseProc decides what it means. The handle
  // functions take no such argument and offer IFlow_Pause and IFlow_Continue instead.
  return Status("proc_pause", [&](CWorkMain* wm) { return wm->PauseProc(pid, pause); });
}

int32_t proc_debug(int32_t id) {
  return Status("proc_debug", [&](CWorkMain* wm) { return wm->Debug(id); });
}

int32_t reset_break(int32_t id) {
  return Status("reset_break", [&](CWorkMain* wm) { return wm->ClearBreak(id); });
}

int32_t jump_step(int32_t sid) {
  return Status("jump_step", [&](CWorkMain* wm) { return wm->JumpStep(sid); });
}

int32_t jump_node(int32_t nid) {
  return Status("jump_node", [&](CWorkMain* wm) { return wm->JumpNode(nid); });
}

// ---- Notifications ----------------------------------------------------------------------------

int32_t regist_proc_notify(ProcNotifyFn fn, void* user) {
  // Remote clients arrive here too: srv_regist_proc_notify passes ProcReCall as fn and the peer
  // handle as user, so for them only user tells one registration from another.
  return Status("regist_proc_notify", [&](CWorkMain* wm) { return wm->RegistProc(fn, user); });
}

int32_t unregist_proc_notify(ProcNotifyFn fn) {
  // Only the function identifies the registration here. The remote stub therefore bypasses this
  // export and calls the UnregistProc overload that also takes the peer pointer, because all peers
  // share ProcReCall.
  return Status("unregist_proc_notify", [&](CWorkMain* wm) { return wm->UnregistProc(fn); });
}

// ---- Flows as handles ---------------------------------------------------------------------------

IFlow* get_iflow(int32_t pid) {
  // Null is the answer both for a pid without a flow and, through the two nullptr arguments, for a
  // call that Serve refuses or that fails, so the caller can't tell these apart.
  return Serve<IFlow*>("get_iflow", nullptr, nullptr, [&](CWorkMain* wm) -> IFlow* {
    FlowPtr flow = wm->GetFlow(pid);
    return flow ? flow->Handle() : nullptr;
  });
}

IFlow* get_iflows(const char* name) {
  return Serve<IFlow*>("get_iflows", nullptr, nullptr, [&](CWorkMain* wm) -> IFlow* {
    FlowPtr flow = wm->GetFlowByName(name);
    // The test keeps Handle() from being called on an empty FlowPtr when no flow has this name.
    return flow ? flow->Handle() : nullptr;
  });
}

int32_t IFlow_Start(IFlow* flow, int32_t step_id) {
  // The lambda takes the flow by reference, so a pointer that can't be used must be turned away in
  // OnFlow, before the lambda runs.
  return OnFlow("IFlow_Start", flow, [&](IFlow& f) { return f.Start(step_id); });
}

int32_t IFlow_Debug(IFlow* flow, int32_t id) {
  return OnFlow("IFlow_Debug", flow, [&](IFlow& f) { return f.Debug(id); });
}

int32_t IFlow_Pause(IFlow* flow) {
  return OnFlow("IFlow_Pause", flow, [](IFlow& f) { return f.Pause(); });
}

int32_t IFlow_Continue(IFlow* flow) {
  return OnFlow("IFlow_Continue", flow, [](IFlow& f) { return f.Continue(); });
}

int32_t IFlow_Stop(IFlow* flow) {
  return OnFlow("IFlow_Stop", flow, [](IFlow& f) { return f.Stop(); });
}

int32_t IFlow_Reset(IFlow* flow) {
  return OnFlow("IFlow_Reset", flow, [](IFlow& f) { return f.Reset(); });
}

int32_t IFlow_GetStatus(IFlow* flow) {
  // The value returns through OnFlow like a command's result, whereas get_proc_status uses Query;
  // don't assume that both give the same answer when a call is refused.
  return OnFlow("IFlow_GetStatus", flow, [](IFlow& f) { return f.GetStatus(); });
}

int32_t IFlow_GetRunCT(IFlow* flow) {
  return OnFlow("IFlow_GetRunCT", flow, [](IFlow& f) { return f.GetRunCT(); });
}

int32_t IFlow_GetRunStep(IFlow* flow) {
  return OnFlow("IFlow_GetRunStep", flow, [](IFlow& f) { return f.GetRunStep(); });
}

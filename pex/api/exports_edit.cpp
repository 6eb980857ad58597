// exports_edit.cpp: the exported editing functions. A record that fails the check of its kind
// is refused here, before it reaches the engine.
#include "api/incoming.h"
#include "api/serve.h"
#include "pex.h"

// ---- Editing ----------------------------------------------------------------------------------

int32_t create_proc(TProcInfo* io) {
  // The record check runs inside the admitted call, so a malformed record passed while the library
  // is not initialised yields -996, not -1000. Capturing by reference is sound because Status runs
  // the lambda before it returns.
  return Status("create_proc", [&](CWorkMain* wm) {
    return WellFormed(io) ? wm->CreateProc(io) : Malformed("create_proc", io);
  });
}

int32_t update_proc(const TProcInfo* info) {
  return Status("update_proc", [&](CWorkMain* wm) {
    return WellFormed(info) ? wm->UpdateProc(info) : Malformed("update_proc", info);
  });
}

int32_t insert_step(int32_t pid, int32_t pos, TStepInfo* io) {
  return Status("insert_step", [&](CWorkMain* wm) {
    // io goes through uncopied, so anything InsertStep writes to it lands in the caller's record,
    // unlike in update_step.
    return WellFormed(io) ? wm->InsertStep(pid, pos, io) : Malformed("insert_step", io);
  });
}

int32_t update_step(const TStepInfo* info) {
  return Status("update_step", [&](CWorkMain* wm) {
    if (!WellFormed(info)) return Malformed("update_step", info);
    // NULL has passed the check above and must leave here, before the copy dereferences it; the
    // manager's own result is returned.
    if (!info) return wm->UpdateStep(nullptr);
    TStepInfo copy = *info;  // the caller's record is not written
    return wm->UpdateStep(&copy);
  });
}

int32_t enable_step(int32_t sid, int32_t enable) {
  // enable is handed on as the raw int: a 2 is not reduced to 1 here.
  return Status("enable_step", [&](CWorkMain* wm) { return wm->EnableStep(sid, enable); });
}

int32_t break_step(int32_t sid) {
  return Status("break_step", [&](CWorkMain* wm) { return wm->BreakStep(sid); });
}

int32_t delete_step(int32_t sid) {
  return Status("delete_step", [&](CWorkMain* wm) { return wm->DeleteStep(sid); });
}

int32_t insert_node(int32_t sid, int32_t pos, TNodeInfo* io) {
  return Status("insert_node", [&](CWorkMain* wm) {
    return WellFormed(io) ? wm->InsertNode(sid, pos, io) : Malformed("insert_node", io);
  });
}

int32_t insert_node_by_cmd(int32_t sid, int32_t pos, int32_t task, const char* cmd) {
  // There is no record to check on this path, so judging cmd is left to this InsertNode overload.
  return Status("insert_node_by_cmd",
                [&](CWorkMain* wm) { return wm->InsertNode(sid, pos, task, cmd); });
}

int32_t update_node(const TNodeInfo* info) {
  return Status("update_node", [&](CWorkMain* wm) {
    if (!WellFormed(info)) return Malformed("update_node", info);
    // The cast gives the null pointer the record type, so the same UpdateNode overload is chosen
    // as for the copy below.
    if (!info) return wm->UpdateNode(static_cast<TNodeInfo*>(nullptr));
    TNodeInfo copy = *info;  // the caller's record is not written
    return wm->UpdateNode(&copy);
  });
}

int32_t update_node_by_cmd(int32_t nid, const char* cmd) {
  return Status("update_node_by_cmd", [&](CWorkMain* wm) { return wm->UpdateNode(nid, cmd); });
}

int32_t enable_node(int32_t nid, int32_t enable) {
  return Status("enable_node", [&](CWorkMain* wm) { return wm->EnableNode(nid, enable); });
}

int32_t break_node(int32_t nid) {
  return Status("break_node", [&](CWorkMain* wm) { return wm->BreakNode(nid); });
}

int32_t delete_node(int32_t nid) {
  // The manager's result is returned unchanged; only an escaping exception is turned into -1000 by
  // Status.
  return Status("delete_node", [&](CWorkMain* wm) { return wm->DeleteNode(nid); });
}

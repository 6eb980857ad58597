// exports_query.cpp: the exported queries of flows, steps and nodes; the list queries follow
// the two-call convention (list_query.h).
#include "api/list_query.h"
#include "api/serve.h"
#include "pex.h"

// ---- Queries ----------------------------------------------------------------------------------

int32_t get_all_proc(TProcInfo* arr) {
  // A null arr makes this the counting call, whose result is remembered; otherwise the list is
  // copied up to that count. If 3 was counted and 5 flows exist now, 3 are written; if 2 are left,
  // 2 are written and returned.
  return Query("get_all_proc", [&](CWorkMain* wm) {
    return ListQuery(wm, TListKey{LIST_PROC, 0, 0}, arr,
                     [&](TProcInfo* out) { return wm->GetAllProcInfo(out); });
  });
}

int32_t get_all_step(int32_t pid, TStepInfo* arr) {
  return Query("get_all_step", [&](CWorkMain* wm) {
    // The pid is part of the key, so a count taken for flow 1 never limits a filling call for flow
    // 2.
    return ListQuery(wm, TListKey{LIST_STEP, pid, 0}, arr,
                     [&](TStepInfo* out) { return wm->GetAllStep(pid, out); });
  });
}

int32_t get_all_node(int32_t sid, TNodeInfo* arr) {
  return Query("get_all_node", [&](CWorkMain* wm) {
    return ListQuery(wm, TListKey{LIST_NODE, sid, 0}, arr,
                     [&](TNodeInfo* out) { return wm->GetAllNode(sid, out); });
  });
}

int32_t get_task_node(int32_t sid, int32_t task, TNodeInfo* arr) {
  return Query("get_task_node", [&](CWorkMain* wm) {
    // Both sid and task go into the key, and LIST_TASK_NODE keeps these counts apart from those
    // get_all_node remembers for the same sid.
    return ListQuery(wm, TListKey{LIST_TASK_NODE, sid, task}, arr,
                     [&](TNodeInfo* out) { return wm->GetAllNode(sid, task, out); });
  });
}

int32_t get_proc_info(int32_t pid, TProcInfo* out) {
  return Status("get_proc_info", [&](CWorkMain* wm) { return wm->GetProcInfo(pid, out); });
}

int32_t get_step_info(int32_t sid, TStepInfo* out) {
  return Status("get_step_info", [&](CWorkMain* wm) { return wm->GetStepInfo(sid, out); });
}

int32_t get_node_info(int32_t nid, TNodeInfo* out) {
  return Status("get_node_info", [&](CWorkMain* wm) { return wm->GetNodeInfo(nid, out); });
}

int32_t get_node_cmd(int32_t nid, char* out) {
  // No buffer size is passed, so the caller must provide room for the longest command text
  // GetNodeCmd writes.
  return Status("get_node_cmd", [&](CWorkMain* wm) { return wm->GetNodeCmd(nid, out); });
}

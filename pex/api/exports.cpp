// exports.cpp: the exported C functions. Each is a thin wrapper: it is admitted as a call
// (PexCall: counted, and refused when the library is not initialised), calls one operation of
// the work manager with its arguments, and returns the result. No exception crosses the
// interface: one that escapes an operation is traced and the call fails.
//
// Two things are the wrappers' own: an incoming record that fails the check of its kind (the one
// the editing services and the flow-file loader apply) is refused before it reaches the engine,
// and a list query's filling call never writes more records than the counting call told the
// caller to make room for.
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "api/export_call.h"
#include "expr.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "pex.h"
#include "store/record_check.h"

namespace {

// ---- admission ------------------------------------------------------------------------------

// Runs op(wm) for an admitted call: refused when the library is not initialised, failed when
// an exception escapes the engine.
template <typename R, typename Op>
R Serve(const char* fn, R refused, R failed, Op op) {
  PexCall call;
  if (!call.wm()) return refused;
  try {
    return op(call.wm());
  } catch (const std::exception& e) {
    PEX_ERR(fn, "exception: %s", e.what());
  } catch (...) {
    PEX_ERR(fn, "unknown exception");
  }
  return failed;
}

// A status function: -996 when refused, -1000 when the engine threw.
template <typename Op>
int32_t Status(const char* fn, Op op) {
  return Serve<int32_t>(fn, pexrc::kNotInited, pexrc::kInvalidArg, op);
}

// A query that answers 0 when refused.
template <typename Op>
int32_t Query(const char* fn, Op op) {
  return Serve<int32_t>(fn, 0, 0, op);
}

// A flow handle's operation. The handle is looked up among the live flows, so a stale or
// foreign pointer is refused instead of being called; the flow stays alive for the call.
template <typename Op>
int32_t OnFlow(const char* fn, IFlow* handle, Op op) {
  if (!handle) return PEX_RET(fn, pexrc::kInvalidArg);
  return Serve<int32_t>(fn, pexrc::kNotFound, pexrc::kInvalidArg,
                        [&](CWorkMain* wm) {
                          FlowPtr flow = wm->FindFlowHandle(handle);
                          if (!flow) return PEX_RET(fn, pexrc::kNotFound);
                          return op(static_cast<IFlow&>(*flow));
                        });
}

// ---- incoming records -------------------------------------------------------------------------

// A NULL record passes: the operation refuses it with its own trace.
template <typename Rec>
bool WellFormed(const Rec* r) {
  return !r || !RecordFault(*r);
}

// The refusal of a record that is not well formed: what is wrong with it traced, -1000.
template <typename Rec>
int32_t Malformed(const char* fn, const Rec* r) {
  return CheckRecord(fn, r);
}

// ---- list queries -----------------------------------------------------------------------------

enum ListFn : int32_t { LIST_PROC, LIST_STEP, LIST_NODE, LIST_TASK_NODE };

struct ListKey {
  int32_t fn;
  int32_t a;
  int32_t b;
  auto operator<=>(const ListKey&) const = default;
};

// The counts that counting calls returned: per thread, and the last of any thread.
std::map<ListKey, int32_t>& ThreadCounts() {
  thread_local std::map<ListKey, int32_t> counts;
  return counts;
}
std::mutex& AnyCountsMutex() {
  static std::mutex mu;
  return mu;
}
std::map<ListKey, int32_t>& AnyCounts() {
  static std::map<ListKey, int32_t> counts;
  return counts;
}

void RememberCount(const ListKey& key, int32_t n) {
  ThreadCounts()[key] = n;
  std::lock_guard<std::mutex> g(AnyCountsMutex());
  AnyCounts()[key] = n;
}

std::optional<int32_t> CountBound(const ListKey& key) {
  auto& mine = ThreadCounts();
  if (auto it = mine.find(key); it != mine.end()) return it->second;
  std::lock_guard<std::mutex> g(AnyCountsMutex());
  auto& any = AnyCounts();
  if (auto it = any.find(key); it != any.end()) return it->second;
  return std::nullopt;
}

// The two-call convention. fill(NULL) counts, fill(buffer) fills the whole list; both run under
// the engine lock, which every editing service holds, so the list cannot grow in between.
template <typename Rec, typename Fill>
int32_t ListQuery(CWorkMain* wm, const ListKey& key, Rec* out, Fill fill) {
  if (!out) {
    int32_t n = std::max<int32_t>(fill(nullptr), 0);
    RememberCount(key, n);
    return n;
  }
  CWorkMain::EngineGuard e(wm);
  if (!e.Locked()) return 0;
  int32_t n = fill(nullptr);
  if (n <= 0) return 0;
  std::vector<Rec> all(n);
  int32_t write = std::clamp<int32_t>(fill(all.data()), 0, n);
  if (auto bound = CountBound(key)) write = std::min(write, std::max<int32_t>(*bound, 0));
  if (write > 0) memcpy(out, all.data(), sizeof(Rec) * write);
  return write;
}

}  // namespace

// ---- Library and service ----------------------------------------------------------------------

int32_t pex_version(void) { return PEX_VERSION; }

int32_t pex_startup(void) {
  return Status("pex_startup", [](CWorkMain* wm) { return wm->Startup(); });
}

int32_t pex_shutdown(void) {
  return Status("pex_shutdown", [](CWorkMain* wm) { return wm->Shutdown(); });
}

int32_t pex_chk_js(const char* script, char* err) {
  if (!script) {
    if (err) comm_strncpy(err, "no script text", SCRIPT_ERR_SIZE, 0);
    PEX_ERR("pex_chk_js", "no script text");
    return pexrc::kScript;
  }
  void* handle = script_compile(script, err);
  if (!handle) return pexrc::kScript;
  script_free(handle);  // only whether it compiles is asked
  return 0;
}

// ---- Project and product ----------------------------------------------------------------------

int32_t get_cur_project(char* out) {
  return Status("get_cur_project", [&](CWorkMain* wm) { return wm->GetCurProject(out); });
}

int32_t get_cur_product(char* out) {
  return Status("get_cur_product", [&](CWorkMain* wm) { return wm->GetCurProduct(out); });
}

int32_t get_product_path(char* out) {
  return Status("get_product_path", [&](CWorkMain* wm) { return wm->GetProductPath(out); });
}

// ---- Options ----------------------------------------------------------------------------------

// The work manager applies a new set of options one field at a time; a copy for the host is
// taken only between two whole sets. Re-entrant: a host sink may read the options while a set
// is applied on its thread.
static CLock& OptionSetLock() {
  static CLock lock;
  return lock;
}

int32_t pex_set_cfg(const TPexCfg* cfg) {
  return Status("pex_set_cfg", [&](CWorkMain* wm) {
    CLockGuard g(OptionSetLock());
    return wm->SetConfig(cfg);
  });
}

int32_t pex_get_cfg(TPexCfg* out) {
  return Status("pex_get_cfg", [&](CWorkMain* wm) {
    if (!out) return PEX_RET("pex_get_cfg", pexrc::kInvalidArg);
    CLockGuard g(OptionSetLock());
    wm->GetConfig(out);
    return 0;
  });
}

// ---- Status and signals -----------------------------------------------------------------------

int32_t get_pex_status(void) {
  return Query("get_pex_status", [](CWorkMain* wm) { return wm->GetStatus(); });
}

int32_t get_proc_status(int32_t pid, int32_t* run_step) {
  return Query("get_proc_status", [&](CWorkMain* wm) { return wm->GetProcStatus(pid, run_step); });
}

int32_t get_task_status(int32_t task, int32_t* pid, int32_t* sid, int32_t* nid) {
  return Query("get_task_status",
               [&](CWorkMain* wm) { return wm->GetTaskStatus(task, pid, sid, nid); });
}

int32_t get_proc_ct(int32_t pid) {
  return Query("get_proc_ct", [&](CWorkMain* wm) { return wm->GetProcCT(pid); });
}

int32_t pex_analog_signal(int32_t index, int32_t value) {
  return Status("pex_analog_signal", [&](CWorkMain* wm) { return wm->AnalogSignal(index, value); });
}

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

// ---- Editing ----------------------------------------------------------------------------------

int32_t create_proc(TProcInfo* io) {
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
    return WellFormed(io) ? wm->InsertStep(pid, pos, io) : Malformed("insert_step", io);
  });
}

int32_t update_step(const TStepInfo* info) {
  return Status("update_step", [&](CWorkMain* wm) {
    if (!WellFormed(info)) return Malformed("update_step", info);
    if (!info) return wm->UpdateStep(nullptr);
    TStepInfo copy = *info;  // the caller's record is not written
    return wm->UpdateStep(&copy);
  });
}

int32_t enable_step(int32_t sid, int32_t enable) {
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
  return Status("insert_node_by_cmd",
                [&](CWorkMain* wm) { return wm->InsertNode(sid, pos, task, cmd); });
}

int32_t update_node(const TNodeInfo* info) {
  return Status("update_node", [&](CWorkMain* wm) {
    if (!WellFormed(info)) return Malformed("update_node", info);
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
  return Status("delete_node", [&](CWorkMain* wm) { return wm->DeleteNode(nid); });
}

// ---- Queries ----------------------------------------------------------------------------------

int32_t get_all_proc(TProcInfo* arr) {
  return Query("get_all_proc", [&](CWorkMain* wm) {
    return ListQuery(wm, ListKey{LIST_PROC, 0, 0}, arr,
                     [&](TProcInfo* out) { return wm->GetAllProcInfo(out); });
  });
}

int32_t get_all_step(int32_t pid, TStepInfo* arr) {
  return Query("get_all_step", [&](CWorkMain* wm) {
    return ListQuery(wm, ListKey{LIST_STEP, pid, 0}, arr,
                     [&](TStepInfo* out) { return wm->GetAllStep(pid, out); });
  });
}

int32_t get_all_node(int32_t sid, TNodeInfo* arr) {
  return Query("get_all_node", [&](CWorkMain* wm) {
    return ListQuery(wm, ListKey{LIST_NODE, sid, 0}, arr,
                     [&](TNodeInfo* out) { return wm->GetAllNode(sid, out); });
  });
}

int32_t get_task_node(int32_t sid, int32_t task, TNodeInfo* arr) {
  return Query("get_task_node", [&](CWorkMain* wm) {
    return ListQuery(wm, ListKey{LIST_TASK_NODE, sid, task}, arr,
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
  return Status("get_node_cmd", [&](CWorkMain* wm) { return wm->GetNodeCmd(nid, out); });
}

// ---- Flows as handles ---------------------------------------------------------------------------

IFlow* get_iflow(int32_t pid) {
  return Serve<IFlow*>("get_iflow", nullptr, nullptr,
                       [&](CWorkMain* wm) -> IFlow* { return wm->GetFlow(pid).get(); });
}

IFlow* get_iflows(const char* name) {
  return Serve<IFlow*>("get_iflows", nullptr, nullptr,
                       [&](CWorkMain* wm) -> IFlow* { return wm->GetFlowByName(name).get(); });
}

int32_t IFlow_Start(IFlow* flow, int32_t step_id) {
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
  return OnFlow("IFlow_GetStatus", flow, [](IFlow& f) { return f.GetStatus(); });
}

int32_t IFlow_GetRunCT(IFlow* flow) {
  return OnFlow("IFlow_GetRunCT", flow, [](IFlow& f) { return f.GetRunCT(); });
}

int32_t IFlow_GetRunStep(IFlow* flow) {
  return OnFlow("IFlow_GetRunStep", flow, [](IFlow& f) { return f.GetRunStep(); });
}

// exports_library.cpp: the exported functions of the library and its service: version, start
// and end of the service, the script check, the options, the status queries and the soft
// signals.
#include "api/serve.h"
#include "expr.h"
#include "oskit.h"
#include "pex.h"

// ---- Library and service ----------------------------------------------------------------------

int32_t pex_version(void) { return PEX_VERSION; }

int32_t pex_startup(void) {
  return Status("pex_startup", [](CWorkMain* wm) { return wm->Startup(); });
}

int32_t pex_shutdown(void) {
  return Status("pex_shutdown", [](CWorkMain* wm) { return wm->Shutdown(); });
}

namespace {

int32_t CheckScript(const char* script, char* err) {
  if (!script) {
    if (err) comm_strncpy(err, "no script text", SCRIPT_ERR_SIZE, 0);
    PEX_ERR("pex_chk_js", "no script text");
    return PEX_E_SCRIPT;
  }
  void* handle = script_compile(script, err);
  if (!handle) return PEX_E_SCRIPT;
  script_free(handle);  // only whether it compiles is asked
  return 0;
}

}  // namespace

int32_t pex_chk_js(const char* script, char* err) {
  return Convert<int32_t>("pex_chk_js", PEX_E_INVALID, [&] { return CheckScript(script, err); });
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
    if (!out) return PEX_RET("pex_get_cfg", PEX_E_INVALID);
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

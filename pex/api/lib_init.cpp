// lib_init.cpp: the library's own entry and exit. pex_init brings the system up once: the
// remote-call stubs, the machine-control library, the script built-ins, the texts of the
// engine's status codes and the work manager, in that order; pex_deinit takes them down again.
// Loading the library runs none of this.
//
// pex_init and pex_deinit are serialised. pex_deinit clears the initialised flag first, so
// every exported call that begins afterwards is refused, then waits until the calls that were
// admitted before have left, and only then deletes the work manager.
#include <mutex>

#include "api/export_call.h"
#include "api/remote.h"
#include "api/script_builtins.h"
#include "api/serve.h"
#include "core/activity_count.h"
#include "core/codes.h"
#include "devhub.h"
#include "manager/work_main.h"
#include "pex.h"

namespace {

std::mutex g_initMutex;  // pex_init and pex_deinit, one at a time

void LibInit(int32_t) {
  regist_relay_funs();
  devhub_init();
  RegisterScriptBuiltins();
  RegisterCodeTexts();
  CWorkMain::GetInstance()->Init();
  SetInited(true);
}

int32_t InitOnce() {
  if (IsInited()) return 0;
  std::unique_lock<std::mutex> g(g_initMutex, std::defer_lock);
  // Inside a call of this thread (a host sink) pex_deinit may be waiting for that very call:
  // never wait for it here.
  if (InCallOnThisThread() || OnEngineThread()) {
    if (!g.try_lock()) return 0;
  } else {
    g.lock();
  }
  if (!IsInited()) LibInit(0);
  return 0;
}

int32_t DeinitOnce() {
  // Deleting the work manager joins every engine thread and waits for every call in progress:
  // never from one of them.
  if (InCallOnThisThread() || OnEngineThread()) {
    if (!IsInited()) return PEX_E_NOT_INIT;
    PEX_ERR("pex_deinit", "called from inside a call or on an engine thread, refused");
    return PEX_RET("pex_deinit", PEX_E_BUSY);
  }
  std::lock_guard<std::mutex> g(g_initMutex);
  if (!IsInited()) return PEX_E_NOT_INIT;
  SetInited(false);
  Calls().WaitIdle("pex_deinit", "calls in progress");
  CWorkMain::ReleaseInstance();
  devhub_deinit();
  return 0;
}

}  // namespace

// Neither is admitted as a call: pex_init comes before any, and pex_deinit must not count itself
// among the calls it waits for.
int32_t pex_init(void) { return Convert<int32_t>("pex_init", PEX_E_INVALID, InitOnce); }

int32_t pex_deinit(void) { return Convert<int32_t>("pex_deinit", PEX_E_INVALID, DeinitOnce); }

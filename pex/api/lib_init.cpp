// lib_init.cpp: the library's own entry and exit. pex_init brings the system up once: the
// machine-control library, the texts of the engine's status codes and the work manager, in
// that order; pex_deinit takes them down again. Loading the library runs none of this.
//
// pex_init and pex_deinit are serialised. pex_deinit clears the initialised flag first, so
// every exported call that begins afterwards is refused, then waits until the calls that were
// admitted before have left, and only then deletes the work manager.
#include "api/export_call.h"

#include <atomic>
#include <mutex>

#include "core/codes.h"
#include "devhub.h"
#include "manager/work_main.h"
#include "pex.h"

namespace {

std::atomic<bool> g_inited{false};
std::atomic<int32_t> g_calls{0};  // admitted exported calls still running, on every thread
thread_local int32_t t_calls = 0; // those of this thread
std::mutex g_initMutex;           // pex_init and pex_deinit, one at a time

constexpr uint32_t kDeinitTraceMs = 1000;  // a wait for running calls is traced this often

void LibInit(int32_t) {
  devhub_init();
  RegisterCodeTexts();
  CWorkMain::GetInstance()->Init();
  g_inited.store(true);
}

// Waits until every admitted call of the other threads has left.
void WaitForCalls() {
  uint32_t since = sys_GetTickCount();
  uint32_t traced = 0;
  while (g_calls.load() > 0) {
    uint32_t waited = sys_TickDiff(sys_GetTickCount(), since);
    if (waited / kDeinitTraceMs > traced) {
      traced = waited / kDeinitTraceMs;
      PEX_ERR("pex_deinit", "waiting %u ms for %d calls in progress", (unsigned)waited,
              (int)g_calls.load());
    }
    sys_Sleep(1);
  }
}

}  // namespace

CExportCall::CExportCall() : wm_(nullptr), counted_(false) {
  // Calls that find the flag clear are refused without being counted, so a stream of refused
  // calls never keeps pex_deinit waiting. The test after counting is the one that decides.
  if (!g_inited.load()) return;
  ++t_calls;
  g_calls.fetch_add(1);
  counted_ = true;
  if (g_inited.load()) wm_ = CWorkMain::Instance();
}

CExportCall::~CExportCall() {
  if (!counted_) return;
  g_calls.fetch_sub(1);
  --t_calls;
}

bool IsInited() { return g_inited.load(); }

int32_t pex_init(void) {
  if (g_inited.load()) return 0;
  std::unique_lock<std::mutex> g(g_initMutex, std::defer_lock);
  // Inside a call of this thread (a host sink) pex_deinit may be waiting for that very call:
  // never wait for it here.
  if (t_calls > 0 || OnEngineThread()) {
    if (!g.try_lock()) return 0;
  } else {
    g.lock();
  }
  if (!g_inited.load()) LibInit(0);
  return 0;
}

int32_t pex_deinit(void) {
  // Deleting the work manager joins every engine thread and waits for every call in progress:
  // never from one of them.
  if (t_calls > 0 || OnEngineThread()) {
    if (!g_inited.load()) return PEX_E_NOT_INIT;
    PEX_ERR("pex_deinit", "called from inside a call or on an engine thread, refused");
    return PEX_RET("pex_deinit", PEX_E_BUSY);
  }
  std::lock_guard<std::mutex> g(g_initMutex);
  if (!g_inited.load()) return PEX_E_NOT_INIT;
  g_inited.store(false);
  WaitForCalls();
  CWorkMain::ReleaseInstance();
  devhub_deinit();
  return 0;
}

// export_call.cpp: the admission of exported calls.
#include "api/export_call.h"

#include <atomic>

#include "core/activity_count.h"
#include "manager/work_main.h"

namespace {

std::atomic<bool> g_inited{false};
thread_local int32_t t_calls = 0;  // admitted calls of this thread

}  // namespace

CActivityCount& Calls() {
  // Never destroyed: a host thread may still leave a call while the process exits.
  static CActivityCount* const calls = new CActivityCount;
  return *calls;
}

CExportCall::CExportCall() : wm_(nullptr), counted_(false) {
  // Calls that find the flag clear are refused without being counted, so a stream of refused
  // calls never keeps pex_deinit waiting. The test after counting is the one that decides.
  if (!g_inited.load()) return;
  ++t_calls;
  Calls().Enter();
  counted_ = true;
  if (g_inited.load()) wm_ = CWorkMain::Instance();
}

CExportCall::~CExportCall() {
  if (!counted_) return;
  Calls().Leave();
  --t_calls;
}

bool IsInited() { return g_inited.load(); }
void SetInited(bool on) { g_inited.store(on); }
bool InCallOnThisThread() { return t_calls > 0; }

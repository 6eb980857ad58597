// flow.cpp: the flow model: construction, the header, the deleted lists, the current step and
// the status as stored and as reported.
#include "flow/flow.h"
#include "flow/flow_guard.h"

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "node/node.h"
#include "store/change_log.h"
#include "task/task.h"

namespace {

// Trace texts of the stored statuses; 5 (held at a breakpoint) is named like the step state.
const char* FlowStatusText(int32_t s) {
  static const char* const kTexts[6] = {"就绪", "运行中", "暂停", "异常停止", "状态异常", "断点"};
  return s >= 0 && s < 6 ? kTexts[s] : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and accessors
// ---------------------------------------------------------------------------------------------

namespace {

// Handles are numbers in steps of 16 (so they look like the addresses hosts expect), from 16 up;
// 2^60 flows in one process never wrap.
IFlow* NewHandle() {
  static std::atomic<uintptr_t> last{0};
  return reinterpret_cast<IFlow*>(last.fetch_add(16) + 16);
}

}  // namespace

CFlow::CFlow(EnginePtr madeOn) : engine(std::move(madeOn)), handle(NewHandle()) {
  memset(&info, 0, sizeof(info));
  memset(fileName, 0, sizeof(fileName));
}

CFlow::~CFlow() {
  // Every flow thread holds a reference, so none can still run here unless the last reference
  // went on that thread itself after it finished; a thread of another flow never waits here.
  const TEngineThread& self = CurrentEngineThread();
  bool ownThread = self.kind == THREAD_FLOW && self.flow == this;
  if (!ownThread) threadCount.WaitIdle("CFlow::~CFlow", "flow threads");
  ClearDeleted();
  for (auto& step : steps) {
    engine->UnregisterStep(step->info.sid, step.get());
    for (auto& node : step->nodes) engine->UnregisterNode(node->info.nid, node.get());
    step->nodes.clear();
  }
  steps.clear();
  taskRuns.clear();
}

int32_t CFlow::SetInfo(const TProcInfo* record) {
  if (!record) return PEX_RET("CFlow::SetInfo", PEX_E_INVALID);
  CFlowGuard g(*this);
  memcpy(&info, record, sizeof(info));
  store::LogProc(LOG_NEW, &info, nullptr);
  InitSigns();
  engine->CreateTask(info.pid);
  snprintf(fileName, sizeof(fileName), "%d.proc", info.pid);
  return 0;
}

void CFlow::ClearDeleted() {
  CFlowGuard g(*this);
  // The nodes and steps go with their last owner: a task run that still holds one keeps it.
  deletedSteps.clear();
  deletedNodes.clear();
}

TStep* CFlow::GetCurStep() {
  int32_t i = stepIndex.load();
  if (i < 0 || static_cast<size_t>(i) >= steps.size()) return nullptr;
  return steps[i].get();
}

// ---------------------------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------------------------

int32_t CFlow::GetStatus() {
  int32_t s = status.load();
  if (s == PEX_FLOW_READY) return PEX_FLOW_READY;
  return IsPause() ? PEX_FLOW_PAUSED : s;
}

bool CFlow::IsPause() {
  if (pauseState.load()) return true;
  if (GetType() >= PEX_PROC_PAUSE) return false;
  return engine->GetStatus() == PEX_SYS_PAUSED;
}

void CFlow::SetStatus(int32_t s) {
  if (StoreStatus(s)) Notify();
}

bool CFlow::StoreStatus(int32_t s) {
  int32_t old = status.load();
  if (s == old) return false;
  PEX_LOG(4, "%d(%s) status %s --> %s", info.pid, info.name, FlowStatusText(old),
          FlowStatusText(s));
  status.store(s);
  return true;
}

void CFlow::Notify() {
  // Every flow thread has an event of its own: a thread of an ended run must see the end even
  // when the new run's thread waits beside it, and one shared auto-reset event wakes only one.
  CLockGuard g(wakeLock);
  for (HEVENT ev : threadWakes) sys_SetEvent(ev);
}

void CFlow::AddThreadWake(HEVENT ev) {
  CLockGuard g(wakeLock);
  threadWakes.push_back(ev);
}

void CFlow::RemoveThreadWake(HEVENT ev) {
  CLockGuard g(wakeLock);
  std::erase(threadWakes, ev);
}

// system_status.cpp: the system status (0..7) and the start check of a flow. Locks as in
// docs/locks.md: the status takes the status lock, the finish test the registry lock inside it;
// messages go out once the status lock is released.
#include "manager/system_status.h"

#include "core/wait_poller.h"
#include "flow/flow.h"
#include "manager/registry.h"
#include "tagdb.h"

namespace {

// Flows of types 0..3 follow the system pause: their waiting tasks look again.
void NotePause(int32_t from, int32_t to) {
  if ((from == PEX_SYS_PAUSED) != (to == PEX_SYS_PAUSED)) wait_poller::NotePauseChange();
}

}  // namespace

const char* CSystemStatus::Text(int32_t status) {
  static const char* const kTexts[8] = {"未初始化", "急停",   "等待复位", "就绪",
                                        "复位中",   "停止中", "暂停",     "工作中"};
  return status >= 0 && status < 8 ? kTexts[status] : "";
}

int32_t CSystemStatus::Previous() const {
  CLockGuard g(lock);
  return prevStatus;
}

void CSystemStatus::SetLocked(int32_t s, const char** message) {
  int32_t cur = status.load();
  if (s == cur) return;
  // A flow that starts while resetting, stopping or paused does not make the system working.
  // Below ready no flow of type 0..3 is admitted, so a 7 there comes from a start that was
  // admitted earlier and is reported late, after an emergency stop or a shutdown: stale.
  if (s == PEX_SYS_WORKING && (cur < PEX_SYS_READY || cur == PEX_SYS_RESETTING ||
                               cur == PEX_SYS_STOPPING || cur == PEX_SYS_PAUSED)) {
    return;
  }
  PEX_LOG(4, "pex status changed %s -> %s", Text(cur), Text(s));
  prevStatus = cur;
  status.store(s);
  NotePause(cur, s);
  ++sequence;
  if (statusVar) statusVar->set_int(s);
  if (s == PEX_SYS_READY) *message = "系统就绪.";
  else if (s == PEX_SYS_WORKING) *message = "开始工作.";
  else if (s == PEX_SYS_WAIT_RESET) *message = "请复位.";
}

void CSystemStatus::Set(int32_t s) {
  const char* message = nullptr;
  {
    CLockGuard g(lock);
    SetLocked(s, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
}

bool CSystemStatus::Return() {
  CLockGuard g(lock);
  int32_t cur = status.load();
  if (cur == prevStatus) return false;
  PEX_LOG(4, "pex status return %s -> %s", Text(cur), Text(prevStatus));
  status.store(prevStatus);
  NotePause(cur, prevStatus);
  ++sequence;
  if (statusVar) statusVar->set_int(prevStatus);
  return true;
}

uint32_t CSystemStatus::Token() const {
  CLockGuard g(lock);
  return sequence;
}

bool CSystemStatus::ReportWorking(CFlow& flow, uint32_t token) {
  const char* message = nullptr;
  {
    CLockGuard g(lock);
    // The report comes after the start section. Once the status has moved on since (the run
    // finished and the system went back to ready, or a stop, reset or shutdown came between),
    // the start no longer makes the system working, unless it is ready again while this flow
    // still runs (another flow's run began and ended meanwhile).
    bool stands = sequence == token;
    if (!stands && !(status.load() == PEX_SYS_READY && flow.GetStatus() != PEX_FLOW_READY)) {
      return false;
    }
    SetLocked(PEX_SYS_WORKING, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
  return true;
}

void CSystemStatus::CheckRunFinish(const CRegistry& registry) {
  const char* message = nullptr;
  {
    CLockGuard g(lock);
    int32_t st = status.load();
    if (st != PEX_SYS_WORKING && st != PEX_SYS_RESETTING && st != PEX_SYS_STOPPING) return;
    if (registry.BusyRuns() == 0) SetLocked(PEX_SYS_READY, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
}

int32_t CSystemStatus::CheckStartLocked(CFlow& flow, const CRegistry& registry) {
  // From the first step of a shutdown no run may start by any path.
  if (noStart.load()) return PEX_E_NOT_STARTED;
  if (flow.GetType() >= PEX_PROC_PAUSE) return 0;
  int32_t st = status.load();
  if (st < PEX_SYS_READY) return PEX_E_BUSY;
  if (st != PEX_SYS_RESETTING) return 0;
  FlowPtr reset = registry.GetSysProcSlot(PEX_PROC_RESET);
  if (reset.get() == &flow) return 0;
  PEX_ERR("CWorkMain::CheckProcStart", "this time must run reset proc.");
  return PEX_E_BUSY;
}

int32_t CSystemStatus::CheckProcStart(CFlow* flow, const CRegistry& registry) {
  if (!flow) return PEX_E_INVALID;
  CLockGuard g(lock);
  return CheckStartLocked(*flow, registry);
}

int32_t CSystemStatus::StartSection(CFlow& flow, const CRegistry& registry,
                                    const std::function<int32_t()>& begin, uint32_t* token) {
  CLockGuard g(lock);
  int32_t rc = CheckStartLocked(flow, registry);
  if (rc == 0) rc = begin();
  if (rc == 0) *token = sequence;
  return rc;
}

void CSystemStatus::SetVariable(IPVar* var) {
  CLockGuard g(lock);
  statusVar = var;
}

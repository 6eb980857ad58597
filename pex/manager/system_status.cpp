// system_status.cpp: the system status (0..7) and the start check of a flow. Locks as in
// docs/locks.md: the status takes the status lock, the finish test the registry lock inside it;
// messages go out once the status lock is released.
#include "devhub.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "tagdb.h"

// ---------------------------------------------------------------------------------------------
// System status
// ---------------------------------------------------------------------------------------------

const char* CWorkMain::StatusText(int32_t status) {
  static const char* const kTexts[8] = {"未初始化", "急停",   "等待复位", "就绪",
                                        "复位中",   "停止中", "暂停",     "工作中"};
  return status >= 0 && status < 8 ? kTexts[status] : "";
}

int32_t CWorkMain::GetPrevStatus() const {
  CLockGuard g(const_cast<CLock&>(m_statusLock));
  return m_prevStatus;
}

void CWorkMain::SetStatusLocked(int32_t s, const char** message) {
  int32_t cur = m_status.load();
  if (s == cur) return;
  // A flow that starts while resetting, stopping or paused does not make the system working.
  // Below ready no flow of type 0..3 is admitted, so a 7 there comes from a start that was
  // admitted earlier and is reported late, after an emergency stop or a shutdown: stale.
  if (s == PEX_SYS_WORKING && (cur < PEX_SYS_READY || cur == PEX_SYS_RESETTING ||
                               cur == PEX_SYS_STOPPING || cur == PEX_SYS_PAUSED)) {
    return;
  }
  PEX_LOG(4, "pex status changed %s -> %s", StatusText(cur), StatusText(s));
  m_prevStatus = cur;
  m_status.store(s);
  ++m_statusSeq;
  if (m_statusVar) m_statusVar->set_int(s);
  if (s == PEX_SYS_READY) *message = "系统就绪.";
  else if (s == PEX_SYS_WORKING) *message = "开始工作.";
  else if (s == PEX_SYS_WAIT_RESET) *message = "请复位.";
}

void CWorkMain::SetStatus(int32_t status) {
  const char* message = nullptr;
  {
    CLockGuard g(m_statusLock);
    SetStatusLocked(status, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
}

void CWorkMain::ReturnStatus() {
  {
    CLockGuard g(m_statusLock);
    int32_t cur = m_status.load();
    if (cur == m_prevStatus) return;
    PEX_LOG(4, "pex status return %s -> %s", StatusText(cur), StatusText(m_prevStatus));
    m_status.store(m_prevStatus);
    ++m_statusSeq;
    if (m_statusVar) m_statusVar->set_int(m_prevStatus);
  }
  // The reset or stop flow may have finished, or been reset, during the pause: its report found
  // the system paused and did nothing. Asked again now, so that resetting or stopping does not
  // stay with no flow running (CheckRunFinish acts only in 4, 5 and 7).
  CheckRunFinish();
}

uint32_t CWorkMain::StatusToken() const {
  CLockGuard g(const_cast<CLock&>(m_statusLock));
  return m_statusSeq;
}

bool CWorkMain::ReportWorking(CFlow* flow, uint32_t token) {
  const char* message = nullptr;
  {
    CLockGuard g(m_statusLock);
    // The report comes after the start section. Once the status has moved on since (the run
    // finished and the system went back to ready, or a stop, reset or shutdown came between),
    // the start no longer makes the system working, unless it is ready again while this flow
    // still runs (another flow's run began and ended meanwhile).
    bool stands = m_statusSeq == token;
    if (!stands && !(m_status.load() == PEX_SYS_READY && flow->GetStatus() != PEX_FLOW_READY)) {
      return false;
    }
    SetStatusLocked(PEX_SYS_WORKING, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
  return true;
}

void CWorkMain::CheckRunFinish() {
  const char* message = nullptr;
  {
    CLockGuard g(m_statusLock);
    int32_t st = m_status.load();
    if (st != PEX_SYS_WORKING && st != PEX_SYS_RESETTING && st != PEX_SYS_STOPPING) return;
    if (engine->registry.BusyRuns() == 0) SetStatusLocked(PEX_SYS_READY, &message);
  }
  if (message) send_message(PEX_MSG_OPERATOR, message);
}

int32_t CWorkMain::CheckProcStart(CFlow* flow) {
  if (!flow) return PEX_E_INVALID;
  // From the first step of a shutdown no run may start by any path.
  if (m_noStart.load()) return PEX_E_NOT_STARTED;
  if (flow->GetType() >= PEX_PROC_PAUSE) return 0;
  CLockGuard g(m_statusLock);
  int32_t st = m_status.load();
  if (st < PEX_SYS_READY) return PEX_E_BUSY;
  if (st != PEX_SYS_RESETTING) return 0;
  FlowPtr reset = GetSysProcSlot(PEX_PROC_RESET);
  if (reset.get() == flow) return 0;
  PEX_ERR("CWorkMain::CheckProcStart", "this time must run reset proc.");
  return PEX_E_BUSY;
}


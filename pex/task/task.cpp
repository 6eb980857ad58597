// task.cpp: the task: its model and control operations (start, stop, station pause, breakpoint
// release, node jumps, run information, results and the three reports to the application).
// Its thread is task_thread.cpp's.
//
// Threads and locks (docs/locks.md): the task lock T guards the run bookkeeping of Start, Stop,
// GetRunInfo, ClearBreakNode and JumpNode. It is never held while waiting for a thread that may
// need it, while a script runs, or while a message goes to the host. The run list (`run`) is
// set by Start while no thread of this task is alive and given up by the leaving thread under
// the task lock; other threads read it under the lock, the task thread without it.
#include "task/task.h"

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/options.h"
#include "devhub.h"
#include "flow/flow.h"
#include "node/node.h"
#include "tagdb.h"

namespace {

constexpr uint32_t kLeavePollMs = 10;  // a stop looks whether a new run began meanwhile

int32_t NidOf(const CNode* node) { return node ? node->info.nid : 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

CTask::CTask(int32_t id, EnginePtr madeOn) : engine(std::move(madeOn)), taskId(id) {
  idleEvent = sys_CreateEvent(true, true);
  wakeEvent = sys_CreateEvent(false, false);
  BindStation();
  ResetRun();
  SetResult(0);
}

CTask::~CTask() {
  // A live task thread owns a reference to its task, so by now none runs; the idle event is
  // set as its last act (also when this destructor runs on that very thread, as it drops its
  // reference). The wait only makes sure the events are never closed under a thread, whatever
  // a message box on the thread's last node did.
  sys_WaitEvent(idleEvent, SYS_INFINITE);
  sys_CloseEvent(wakeEvent);
  sys_CloseEvent(idleEvent);
}

void CTask::BindStation() {
  // A flow's own task has no station, whatever the machine has under that id.
  IStation* s = IsFlowId(taskId) ? nullptr : get_istation(taskId);
  CLockGuard g(lock);
  // A running thread reads the pointer without the lock, and a motion handler tests it before
  // it uses it: it changes only while no thread is alive. A change asked for during a run (a
  // machine reloaded meanwhile) is taken by the next Start.
  if (threadAlive.load()) {
    rebindPending = s != station;
    return;
  }
  rebindPending = false;
  if (s != station) station = s;
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

int32_t CTask::CurrentNid() {
  int32_t i = curIndex.load();
  return run && i >= 0 && i < (int32_t)run->nodes.size() ? NidOf(run->nodes[i].get()) : 0;
}

int32_t CTask::Start(const FlowPtr& flow, const TaskRunPtr& nodes) {
  if (!flow || !nodes) return PEX_RET("CTask::Start", PEX_E_INVALID);
  CLockGuard g(lock);
  for (;;) {
    int32_t s = state.load();
    if (s != TASK_IDLE) {
      PEX_ERR("CTask::Start", "task:%d node:%d is busy now -> '%s'", taskId, CurrentNid(),
              StateName(s));
      return PEX_E_BUSY;
    }
    if (sys_WaitEvent(idleEvent, 0)) break;
    // The previous run's thread has set state 0 and not yet left; it takes the task lock once
    // more on its way out. Wait for it with the lock released, so that no two threads ever run
    // this task, then look again (another Start may have come first).
    CLockRelease unlocked(lock);
    sys_WaitEvent(idleEvent, SYS_INFINITE);
  }
  return BeginRun(flow, nodes);
}

int32_t CTask::Stop(int32_t stopMotion, const TaskRun* expect) {
  if (IsOwnThread()) {
    if (expect && run.get() != expect) return 0;  // our thread alone changes it
    // A script of this task stops its own flow: the thread cannot wait for its own end. It
    // leaves when the script returns and sets state 0 itself.
    stopNoWait.store(true);
    stopRequest.store(true);
    if (stopMotion != 0) StopStation();
    PEX_LOG(4, "task:%d %d stop process.", taskId, runStepId.load());
    return 0;
  }
  uint32_t serial = 0;
  bool idle = false;
  {
    CLockGuard g(lock);
    if (expect && run.get() != expect) return 0;
    serial = runSerial;
    idle = state.load() == TASK_IDLE;
    if (idle && !threadAlive.load()) return 0;
    if (!idle) {
      if (msgBoxShowing.load()) {
        PEX_FAIL("CTask::Stop", "when show message,the proc can't quit.");
        return PEX_E_BUSY;
      }
      stopRequest.store(true);
    }
  }
  // Woken with the lock released: the leaving thread takes it on its way out.
  if (!idle) sys_SetEvent(wakeEvent);
  // Waited without the task lock: the thread takes it on its way out. For an idle task this
  // only covers a thread that has just finished and not yet left.
  if (!WaitLeft(serial) || idle) return 0;
  {
    CLockGuard g(lock);
    // A new run that began meanwhile (the old one had just ended by itself) is left alone,
    // its station motion too.
    if (runSerial != serial) return 0;
    SetState(TASK_IDLE);
  }
  if (stopMotion != 0) StopStation();
  PEX_LOG(4, "task:%d %d stop process.", taskId, runStepId.load());
  return 0;
}

bool CTask::WaitLeft(uint32_t serial) {
  // The idle event belongs to no run: once the thread of that run has left, a new Start may
  // reset it before this wait looks, and the whole new run would be waited for. A Start begins
  // a run only after the old thread has left, so a changed serial proves it has.
  while (!sys_WaitEvent(idleEvent, kLeavePollMs)) {
    CLockGuard g(lock);
    if (runSerial != serial) return false;
  }
  return true;
}

void CTask::StopStation() {
  if (station == nullptr) return;
  engine->RemoveJogStation(station);
  station->stop(0);  // its result does not change the stop
}

void CTask::RequestStop(const TaskRun* expect, int32_t stopMotion) {
  {
    CLockGuard g(lock);  // never lands on a run that a concurrent Start is beginning
    if (state.load() == TASK_IDLE || (expect && run.get() != expect)) return;
    // Halted by the leaving thread: a node it is still executing may start a motion.
    if (stopMotion != 0) haltOnLeave.store(true);
    stopNoWait.store(true);
    stopRequest.store(true);
  }
  sys_SetEvent(wakeEvent);  // after the lock, which the leaving thread takes
}

int32_t CTask::PauseStation() {
  if (station == nullptr) return PEX_E_NOT_FOUND;
  if (state.load() == TASK_IDLE) return PEX_E_BUSY;
  int32_t st = station->get_status();
  if (st != STATION_MOVING && st != STATION_MOVING_CP) return PEX_E_BUSY;
  if (engine->Options().IsPauseNoStop()) return 0;
  return station->pause(1);
}

// ---------------------------------------------------------------------------------------------
// Run information, breakpoints and jumps
// ---------------------------------------------------------------------------------------------

void CTask::GetRunInfo(int32_t* pid, int32_t* sid, int32_t* nid) {
  if (state.load() == TASK_IDLE) return;
  CLockGuard g(lock);
  int32_t i = curIndex.load();
  if (!run || i < 0 || i >= (int32_t)run->nodes.size()) return;
  const CNode* node = run->nodes[i].get();
  if (pid) *pid = node->pid;
  if (sid) *sid = node->sid;
  if (nid) *nid = node->info.nid;
}

int32_t CTask::ClearBreakNode(int32_t nid) {
  PEX_LOG(4, "task:%d step:%d try clear breakdown:%d", taskId, runStepId.load(), nid);
  CLockGuard g(lock);
  if (state.load() != TASK_WAIT_BREAK) {
    PEX_ERR("CTask::ClearBreakNode", "This task is busy now...can't clear breakdown.");
    return PEX_E_BUSY;
  }
  int32_t i = FindNode(nid);
  if (i < 0) {
    PEX_ERR("CTask::ClearBreakNode", "nid invalid: %d", nid);
    return PEX_E_NOT_FOUND;
  }
  if (i != curIndex.load()) {
    PEX_ERR("CTask::ClearBreakNode", "breakpoint not this node: %d", nid);
    return PEX_E_INVALID;
  }
  if (GetNode(i)->GetState() != PEX_STATE_BREAK) {
    PEX_ERR("CTask::ClearBreakNode", "the node: %d not set breakpoint.", nid);
    return PEX_E_INVALID;
  }
  // Index and flag before the state: the thread reads them once it sees state 1.
  curIndex.store(i - 1);
  skipBreakOnce = true;
  SetState(TASK_READY);
  sys_SetEvent(wakeEvent);
  return 0;
}

int32_t CTask::JumpNode(int32_t nid) {
  PEX_LOG(4, "task:%d step:%d try jump node:%d", taskId, runStepId.load(), nid);
  CLockGuard g(lock);
  // Only a jump built-in inside this task's own running script takes the script's way; any
  // other thread is judged by the state (a running script node shows state 1: refused).
  if (inScript.load() && IsOwnThread()) return ScrpitJumpNode(nid);
  int32_t s = state.load();
  if (s != TASK_WAIT_APP && s != TASK_RUN_ERROR) {
    PEX_ERR("CTask::JumpNode", "task:%d jump error, task no ready ->'%s'", taskId, StateName(s));
    return PEX_E_BUSY;
  }
  int32_t i = FindNode(nid);
  if (i < 0) {
    PEX_ERR("CTask::JumpNode", "nid invalid: %d", nid);
    return PEX_E_NOT_FOUND;
  }
  curIndex.store(i - 1);
  SetState(TASK_READY);
  sys_SetEvent(wakeEvent);
  return 0;
}

int32_t CTask::ScrpitJumpNode(int32_t nid) {
  int32_t i = FindNode(nid);
  if (i < 0) {
    PEX_ERR("CTask::ScrpitJumpNode", "nid invalid: %d", nid);
    return PEX_E_NOT_FOUND;
  }
  curIndex.store(i - 1);  // the state is the script node's: the thread goes on at the target
  PEX_LOG(4, "script jump: %d", nid);
  return 0;
}

int32_t CTask::SetNextNode(int32_t nid) {
  int32_t i = FindNode(nid);
  if (i < 0) {
    PEX_ERR("CTask::SetNextNode", "not found node %d.", nid);
    return PEX_E_NOT_FOUND;
  }
  if (i == curIndex.load()) {
    PEX_ERR("CTask::SetNextNode", "can't set next node is self.");
    return PEX_E_BUSY;
  }
  curIndex.store(i - 1);
  PEX_LOG(4, "task:%d node:%d set next node:%d index:%d", taskId, NidOf(curNode), nid, i);
  return 0;
}

int32_t CTask::FindNode(int32_t nid) {
  if (!run) return -1;
  for (size_t i = 0; i < run->nodes.size(); ++i) {
    if (run->nodes[i]->info.nid == nid) return (int32_t)i;
  }
  return -1;
}

CNode* CTask::GetNode(int32_t index) { return run->nodes[index].get(); }

int32_t CTask::GetNodeCount() { return run ? (int32_t)run->nodes.size() : 0; }

// ---------------------------------------------------------------------------------------------
// Results, states and the reports to the application
// ---------------------------------------------------------------------------------------------

void CTask::SetResult(int32_t value) {
  if (resultVar == nullptr) {
    VarDef def;
    memset(&def, 0, sizeof(def));
    snprintf(def.name, sizeof(def.name), "t%d", taskId);
    comm_strcpy(def.group, "任务运行结果", 0);
    comm_strcpy(def.value, "0", 0);
    create_var(&def);
    IPVar* var = get_ipvars(def.name);
    if (var == nullptr) return;  // dropped; the next write tries again
    var->set_system();
    resultVar = var;
  }
  resultVar->set_int(value);
}

void CTask::SetState(int32_t s) {
  int32_t old = state.exchange(s);
  if (old != s) PEX_LOG(5, "task:%d state '%s'->'%s'", taskId, StateName(old), StateName(s));
}

void CTask::SendNodeMsg(int32_t kind) {
  int32_t nid = NidOf(curNode);
  PEX_LOG(4, "task:%d node:%d send msg.", taskId, nid);
  SetState(kind == PEX_NOTIFY_CALLAPP ? TASK_WAIT_APP : TASK_RUN_ERROR);
  engine->NotifyProc(kind, nid);
}

void CTask::RunError(const char* text) {
  send_messagef(PEX_MSG_OPERATOR, "任务:%d 节点:%d 运行错误，%s", taskId, NidOf(curNode), text);
  SendNodeMsg(PEX_NOTIFY_ERROR);
}

bool CTask::InEmergencyStop() const { return engine->GetStatus() == PEX_SYS_ESTOP; }

void CTask::RunWarn(const char* text, int32_t motion) {
  // A motion that the emergency stop halted or refused is no alarm of the node: the task holds
  // at it, and the reset of its flow that the stop makes ends the run, as if the reset had come
  // first. The status is read after the station's answer, and the stop sets it before it halts
  // any station, so a halt by the stop is never taken for an alarm.
  if (motion != 0 && InEmergencyStop()) {
    heldWarn = text;
    return;
  }
  send_messagef(PEX_MSG_OPERATOR, "任务:%d 节点:%d 运行报警，%s", taskId, NidOf(curNode), text);
  const COptions& options = engine->Options();
  bool passed = motion != 0 ? options.IsOffMoveWarn() : options.IsOffWarn();
  if (passed) SetState(TASK_READY);
  else SendNodeMsg(PEX_NOTIFY_ALARM);
}

void CTask::ResetRun() {
  curIndex.store(-1);
  curNode = nullptr;
  run.reset();
  skipBreakOnce = false;
  heldWarn = nullptr;
  ClearWait();
}

void CTask::ClearWait() {
  subFlow.reset();
  waitStart = 0;
  waitDuration = 0;
  ioHoldStart = 0;
}

void CTask::ClearHomeFlags() {
  if (!homing) return;
  homing = false;
  for (bool& f : homeFlags) f = false;
}

// task_thread.cpp: the task's thread: the start of a run's thread, the loop over the task
// state, the timed waits and the dispatch of one node.
//
// Threads and locks (docs/locks.md): the run list (`run`) is set by Start while no thread of
// this task is alive and given up by the leaving thread under the task lock; the task thread
// reads it without the lock. No lock is held while a handler runs.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/engine.h"
#include "core/options.h"
#include "core/wait_poller.h"
#include "devhub.h"
#include "flow/flow.h"
#include "node/node.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr uint32_t kParkPollMs = 200;  // held motion alarm, unknown state: one wait per pass
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr int kVprResultFirst = 2, kVprResultMax = 16;   // result variables of vpr (slots)
constexpr int kRecvResultFirst = 2, kRecvResultMax = 8;  // result variables of recv (slots)

// What the pool thread owns while it runs: the task and the flow whose step it runs.
struct TTaskThreadArg {
  TaskPtr task;
  FlowPtr flow;
};

}  // namespace

int32_t CTask::BeginRun(const FlowPtr& flow, const TaskRunPtr& nodes) {
  if (runFlow.lock() != flow) {
    runFlow = flow;
    PEX_LOG(4, "task:%d work proc change:%d", taskId, flow->GetId());
  }
  ResetRun();
  ++runSerial;
  if (rebindPending) {
    rebindPending = false;
    station = get_istation(taskId);
  }
  if (nodes->nodes.empty()) {
    PEX_FAIL("CTask::Start", "task:%d not need run.", taskId);
    return 0;
  }
  run = nodes;
  stopRequest.store(false);
  stopNoWait.store(false);
  haltOnLeave.store(false);
  paused.store(false);
  state.store(TASK_READY);
  sys_ResetEvent(wakeEvent);  // a stop or jump of the last run must not cut this run's first wait
  sys_ResetEvent(idleEvent);
  runStepId.store(run->nodes.front()->sid);
  runFlowHold = flow;
  threadAlive.store(true);
  Threads().Enter();
  if (pool_thread(&CTask::ThreadProc, new TTaskThreadArg{shared_from_this(), flow}) != 0) {
    // Never left in state 1 without a thread: the run did not begin.
    Threads().Leave();
    threadAlive.store(false);
    runFlowHold.reset();
    run.reset();
    state.store(TASK_IDLE);
    sys_SetEvent(idleEvent);
    PEX_ERR("CTask::Start", "task:%d thread not started", taskId);
    return PEX_RET("CTask::Start", PEX_E_INVALID);
  }
  PEX_LOG(4, "task:%d %d start run. count:%d", taskId, runStepId.load(), GetNodeCount());
  return 0;
}

// With expect, only that run is stopped: a task that has gone on to another run (of another flow,
// on a shared station) is left alone, and so is its station.
// ---------------------------------------------------------------------------------------------
// The task thread
// ---------------------------------------------------------------------------------------------

CActivityCount& CTask::Threads() {
  // Never destroyed: a pool thread may still leave while the process exits.
  static CActivityCount* const count = new CActivityCount;
  return *count;
}

void CTask::ThreadProc(void* arg) {
  TaskPtr task;
  FlowPtr flow;
  {
    std::unique_ptr<TTaskThreadArg> a(static_cast<TTaskThreadArg*>(arg));
    task = std::move(a->task);
    flow = std::move(a->flow);
  }
  TraceExceptions("CTask::ThreadProc", [&] {
    CEngineThreadScope scope(THREAD_TASK, flow.get(), task.get());
    task->Run();
  });
  // Always, also after a throw: no Stop may wait for ever for the idle event.
  int32_t last = task->state.load();
  TaskRunPtr done;  // let go after the idle event: it may hold the last reference of nodes
  bool halt = false;
  {
    // The run list is given up under the lock, as its readers on other threads hold it; it
    // refers back to this task and must not outlive the run.
    CLockGuard g(task->lock);
    if (task->stopRequest.load() && task->stopNoWait.load()) {
      task->SetState(TASK_IDLE);
      halt = task->haltOnLeave.load();
    }
    done = std::move(task->run);
    task->curNode = nullptr;
    task->runFlowHold.reset();
    task->threadAlive.store(false);
  }
  // Before the idle event: a new Start waits for it, so only this run's motion is stopped.
  if (halt) task->StopStation();
  PEX_LOG(5, "task:%d thread exit.", task->taskId);
  sys_SetEvent(task->idleEvent);
  // Nothing of the task from here on: a new Start may already run it. A run that ended by
  // itself wakes its flow so that the flow thread looks at its tasks at once; a stopped run
  // leaves that to whoever stopped it.
  if (last == TASK_IDLE && flow) flow->Notify();
  // The last references may go here: a flow that pex_deinit has dropped ends on this thread
  // and takes itself out of the engine; the work manager waits for this before it goes.
  done.reset();
  flow.reset();
  task.reset();
  Threads().Leave();
}

void CTask::Run() {
  PEX_LOG(5, "task:%d step:%d thread run", taskId, runStepId.load());
  CFlow* flow = runFlowHold.get();
  while (!stopRequest.load()) {
    int32_t s = state.load();
    // A finished run leaves before the pause is looked at: a paused flow must not hold a
    // thread that has nothing left to do (a new Start waits for it to leave).
    if (s == TASK_IDLE) break;
    if (heldWarn != nullptr) {
      HoldWarn();
      continue;
    }
    pauseChangesSeen = wait_poller::PauseChanges();  // a change after this is looked at again
    bool p = flow != nullptr && flow->IsPause();
    SetPause(p);
    if (p) {
      AwaitCondition(kAwaitResume);  // no handler runs until the pause ends
      continue;
    }
    Pass(s);
  }
}

void CTask::Pass(int32_t s) {
  using Handler = void (CTask::*)();
  // The handler of each task state: the dispatch in state 1, the test of the wait otherwise.
  static const Handler kHandlers[kTaskStateCount] = {
      nullptr,                   // 0: left above
      &CTask::ProcessNextNode,   // 1
      &CTask::WaitDelay,         // 2 sleep
      nullptr,                   // 3 waits for the application
      &CTask::WaitReadIO,        // 4 rio
      &CTask::WaitMoveNear,      // 5 chkpos
      &CTask::WaitRecvMsg,       // 6 recv
      &CTask::WaitProcFinished,  // 7 startp, waitp
      &CTask::WaitMoveFinished,  // 8 motion
      &CTask::WaitCheckSignal,   // 9 chks
      &CTask::WaitSignal,        // 10 waits
      &CTask::WaitVisionResult,  // 11 vpr
      nullptr,                   // 12 breakpoint
      nullptr,                   // 13 run error
  };
  Handler h = s >= 0 && s < kTaskStateCount ? kHandlers[s] : nullptr;
  if (h) (this->*h)();
  else if (s == TASK_WAIT_APP || s == TASK_WAIT_BREAK || s == TASK_RUN_ERROR) AwaitCondition(s);
  else Wait(kParkPollMs);
}

void CTask::Wait(uint32_t ms) { sys_WaitEvent(wakeEvent, ms); }

void CTask::HoldWarn() {
  // Nothing moves and nothing is reported while the stop stands; a stop of the run wakes the
  // wait at once. A flow that the emergency stop does not reset (a system flow, or one started
  // during the stop) hears of the alarm once the stop is released.
  if (InEmergencyStop()) {
    Wait(kParkPollMs);
    return;
  }
  const char* text = heldWarn;
  heldWarn = nullptr;
  RunWarn(text, 1);
}

bool CTask::IsTimeout() {
  if (waitDuration == 0) return true;
  if (runFlowHold && runFlowHold->IsPause()) return false;
  if (waitDuration == kNoLimit) return false;
  // Modulo 2^32: right across a wrap of the tick counter.
  return sys_TickDiff(engine->Now(), waitStart) >= waitDuration;
}

void CTask::SetPause(bool p) {
  if (p == paused.load()) return;
  paused.store(p);
  if (waitDuration == 0 || waitDuration == kNoLimit) return;
  uint32_t now = engine->Now();
  if (p) {
    uint32_t spent = sys_TickDiff(now, waitStart);
    waitDuration = spent < waitDuration ? waitDuration - spent : 0;
  } else {
    waitStart = now;  // the time left runs from the resume
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatch of one node
// ---------------------------------------------------------------------------------------------

void CTask::ProcessNextNode() {
  int32_t count = GetNodeCount();
  int32_t next = curIndex.load() + 1;
  if (next >= count) {
    PEX_LOG(4, "task:%d run finish. count=%d", taskId, count);
    SetState(TASK_IDLE);
    return;
  }
  curIndex.store(next);
  CNode* node = GetNode(next);
  curNode = node;
  switch (node->GetState()) {
    case PEX_STATE_DISABLED:
      return;  // passed over; the next pass takes the following node
    case PEX_STATE_ERROR:
      PEX_FAIL("CTask::ProcessNextNode", "task:%d %d 节点解析异常.", taskId, node->info.nid);
      RunError("节点解析异常.");
      return;
    case PEX_STATE_BREAK:
      if (skipBreakOnce || engine->Options().IsOffBreak()) {
        skipBreakOnce = false;
        break;
      }
      SetState(TASK_WAIT_BREAK);
      PEX_LOG(4, "task:%d %d 断点触发.", taskId, node->info.nid);
      return;
    default:
      break;
  }
  PEX_LOG(4, "task:%d %d %s:%s", taskId, node->info.nid, NodeTypeName(node->info.type),
          node->info.cmd);
  Dispatch(node);
}

void CTask::Dispatch(CNode* node) {
  const TNodeTypeDesc* row = FindNodeType(node->info.type);
  if (row == nullptr || row->clearsWait) ClearWait();
  if (row == nullptr) {
    PEX_ERR("CTask::Dispatch", "task:%d node type error:%d", taskId, node->info.type);
    RunError("未知的节点类型");
    return;
  }
  if (row->prepare && !(this->*row->prepare)(node)) return;
  (this->*row->handle)();
}

void CTask::BeginTimedWait(int32_t ms) {
  waitStart = engine->Now();
  waitDuration = (uint32_t)ms;  // -1 is all bits set: no limit
}

void CTask::ClearResultVars(CNode* node, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    TNodeValue* v = node->GetValue(i);
    if (v == nullptr) return;
    if (IPVar* var = v->GetVar()) var->set_text("");
  }
}

// ---------------------------------------------------------------------------------------------
// Preparations before a node's handler first runs
// ---------------------------------------------------------------------------------------------

bool CTask::PrepareSleep(CNode* node) {
  int32_t delay = node->GetValue(0) ? node->GetValue(0)->ToInt() : 0;
  BeginTimedWait(delay < 0 ? 0 : delay);
  return true;
}

bool CTask::PrepareReadIO(CNode* node) {
  BeginTimedWait(node->GetInt(2));
  if (node->GetInt(2) == -1) send_messagef(PEX_MSG_OPERATOR, "%d: 等待IO信号", node->info.nid);
  return true;
}

bool CTask::PrepareCheckSignal(CNode* node) {
  BeginTimedWait(node->GetInt(2));
  return true;
}

bool CTask::PrepareWaitProc(CNode* node) {
  TNodeValue* pid = node->GetValue(0);
  subFlow = pid ? engine->GetFlow(pid->ToInt()) : nullptr;
  return true;
}

bool CTask::PrepareVisionResult(CNode* node) {
  BeginTimedWait(node->GetInt(1));
  if (node->GetInt(1) == -1) {
    send_messagef(PEX_MSG_OPERATOR, "%d: 等待视觉结果", node->info.nid);
  }
  ClearResultVars(node, kVprResultFirst, kVprResultMax);
  return true;
}

bool CTask::PrepareRecvMsg(CNode* node) {
  BeginTimedWait(node->GetInt(1));
  ClearResultVars(node, kRecvResultFirst, kRecvResultMax);
  return true;
}

bool CTask::PrepareSpeed(CNode*) {
  return !engine->Options().IsOffMove();  // off: no station call at all
}

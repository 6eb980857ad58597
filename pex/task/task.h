// task.h: a task, one thread of execution: one per motion station (task id = station id) and one
// per flow (task id = pid). The flow hands it its nodes of a step; it runs them in a pool thread
// of its own, node by node, and reports errors, alarms and application points.
//
// Locks follow docs/locks.md: the task lock is never held while waiting for the task's idle
// event, while a script node runs, or while a message goes to the host. State, current index,
// the stop request and the flags read by other threads are atomics. The run list `run` is set
// by Start (no thread alive) and given up by the leaving thread under the task lock; while a
// thread is alive only that thread changes it, so the thread reads it without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/activity_count.h"
#include "core/engine_thread.h"
#include "core/handles.h"
#include "core/ids.h"
#include "core/trace.h"
#include "oskit.h"
#include "pex.h"
#include "task/task_state.h"

class IPVar;
class IStation;
struct StationPoint;
class TNodeValue;
union TNodeArg;

class CTask : public std::enable_shared_from_this<CTask> {
 public:
  // ---- task.cpp: model and control ---------------------------------------------------------
  // Binds the station, creates the result variable "t%d" = 0; on that engine for good.
  CTask(int32_t id, EnginePtr madeOn);
  virtual ~CTask();  // waits for the idle event (a live thread holds the task), closes
                     // the events
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;

  void BindStation();                                         // station := get_istation(id); during
                                                              // a run: at the next Start
  int32_t Start(const FlowPtr& flow, const TaskRunPtr& run);  // run the list: 0, -1000, -984
  int32_t Stop(int32_t stopMotion,                            // end the run: 0 or -984; on the
               const TaskRun* expect = nullptr);              // task's own thread: no wait; with
                                                              // expect: 0 at once for another run
  void StopStation();                                         // jog list left, station halted
  void RequestStop(const TaskRun* expect = nullptr,           // ask a running thread to end; no
                   int32_t stopMotion = 0);                   // wait; it sets state 0 (and halts
                                                              // the station) as it leaves; with
                                                              // expect: only that run
  int32_t PauseStation();                                     // pause the station: 0, -988, -984
  void GetRunInfo(int32_t* pid, int32_t* sid, int32_t* nid);  // current node; untouched if idle
  int32_t ClearBreakNode(int32_t nid);                        // pass the breakpoint node once
  int32_t JumpNode(int32_t nid);                              // continue at nid (states 3, 13)
  int32_t ScrpitJumpNode(int32_t nid);                        // jump from the task's own script
  int32_t SetNextNode(int32_t nid);                           // jump node: next node := nid
  int32_t FindNode(int32_t nid);                              // index in the run list, or -1
  CNode* GetNode(int32_t index);                              // run-list entry (index in range)
  int32_t GetNodeCount();                                     // run-list size
  int32_t GetStatus() const { return state.load(); }          // task state 0..13
  IStation* GetStation() const { return station; }            // motion station or NULL
  int32_t GetId() const { return taskId; }                    // station id or pid
  int32_t GetStepId() const { return runStepId.load(); }      // sid of the step being run
  bool HasStation() const { return station != nullptr; }      // has a motion interface
  bool IsStop() const { return stopRequest.load(); }          // stop requested
  bool IsOwnThread() const { return CurrentEngineThread().task == this; }  // caller is our thread
  void SetResult(int32_t value);                   // task result variable "t%d"
  void SetState(int32_t s);                        // state change with level-5 trace
  void SendNodeMsg(int32_t kind);                  // state 3 or 13, notify the app
  void RunError(const char* text);                 // run error message, kind 1
  void RunWarn(const char* text, int32_t motion);  // run alarm, kind 2 unless passed;
                                                   // a motion alarm in an emergency
                                                   // stop is held (HoldWarn)
  bool InEmergencyStop() const;                    // the system status is 1
  void ResetRun();                                 // index -1, no list, ClearWait
                                                   // (only while no thread is alive)
  void ClearWait();                                // sub-flow, wait times cleared
  void ClearHomeFlags();                           // forget per-axis homing
  int32_t CurrentNid() REQUIRES(lock);             // nid at the current index, 0 when none
  bool WaitLeft(uint32_t serial);  // the thread of that run left; false: a new run began

  // ---- task_state.cpp ------------------------------------------------------------------------
  static const char* StateName(int32_t state);  // trace text of a task state

  // ---- task_thread.cpp: thread and dispatch --------------------------------------------------
  int32_t BeginRun(const FlowPtr& flow, const TaskRunPtr& run)  // Start: the run and its
      REQUIRES(lock);                                           // thread
  static void ThreadProc(void* arg);  // pool routine; arg owns the task and flow for the thread
  // Task threads of every task alive, counted until the thread has dropped its flow (whose
  // destructor reaches the engine): the work manager's destructor waits until none is left.
  static CActivityCount& Threads();
  void Run();                  // the loop over the task state
  void Wait(uint32_t ms);      // sleep on the wake event for at most ms
  void HoldWarn();             // one pass of a held motion alarm: wait, or report it
  bool IsTimeout();            // the current timed wait is over
  void SetPause(bool paused);  // freeze or resume the remaining wait time
  void ProcessNextNode();      // take the next node and dispatch it by type
  void Dispatch(CNode* node);  // the row of its type (kNodeTypes): prepare, handle
  void Pass(int32_t state);    // one pass of the loop in that (not idle) state
  // The preparations of the node types that have one, before the first call of the handler:
  // wait fields, sub-flow, emptied results; false: the handler is not called.
  bool PrepareSleep(CNode* node);         // sleep
  bool PrepareReadIO(CNode* node);        // rio
  bool PrepareCheckSignal(CNode* node);   // chks
  bool PrepareWaitProc(CNode* node);      // waitp
  bool PrepareVisionResult(CNode* node);  // vpr
  bool PrepareRecvMsg(CNode* node);       // recv
  bool PrepareSpeed(CNode* node);         // speed
  void BeginTimedWait(int32_t ms);        // wait start := now, duration := ms (-1: no limit)
  void ClearResultVars(CNode* node, int first, int count);  // result variables := ""

  // ---- task_wait.cpp: waiting for a condition ------------------------------------------------
  static constexpr int32_t kAwaitResume = -1;  // waitFor of a task held by its flow's pause
  void AwaitCondition(int32_t waitState);      // sleep until the condition of that wait may hold,
                                               // its deadline, a pause change, a stop or a wake
  static bool WaitDue(const void* ctx);        // the poller's test of that condition
  bool IoDue() const;                          // rio: the reading changed, or the hold is over

  // ---- exec_nodes.cpp: timing, IO, signals, flows, vision, messages, scripts, plates -------
  void ProcessCallApp();    // callapp
  void WaitDelay();         // sleep
  void ProcessWriteIO();    // wio
  void WaitReadIO();        // rio
  void WaitCheckSignal();   // chks
  void WaitSignal();        // waits
  void ProcessStartProc();  // startp
  void WaitProcFinished();  // waitp, and the wait of startp
  void ProcessVision();     // vp
  void WaitVisionResult();  // vpr
  bool BeginVisionNode();   // the off-vision pass and object check both vision nodes make
  void ProcessSendMsg();    // send
  void WaitRecvMsg();       // recv
  void ProcessShowMsg();    // msgbox
  void ProcessPrint();      // print
  void ProcessJump();       // jump
  void ProcessScript();     // script line
  void ProcessWork();       // work

  // ---- exec_motion.cpp: motion -------------------------------------------------------------
  void ProcessSetPoint();                    // point assignment
  void ProcessHome();                        // home
  void ProcessJog();                         // jog
  void ProcessPos();                         // pos
  void ProcessGo();                          // go
  void ProcessMove();                        // move, arc (with the look-ahead of a path)
  void WaitMoveNear();                       // chkpos, and state 5
  void WaitMoveFinished();                   // waitm, the wait of the others, and state 8
  void ProcessStopMove();                    // stopm
  void ProcessSpeedNode();                   // speed, the current node
  int32_t ProcessSpeed(CNode* node,          // speed (current node or one met while queueing, after
                       int32_t queued = 0);  // queued segments: dropped if it fails)
  int32_t ProcessLine(CNode* node);          // queue one line segment
  int32_t ProcessArc(CNode* node);           // queue one arc segment
  void ChkHomeResult();                      // per-axis home check of the motion wait
  int32_t GetPointId(TNodeValue* value, int32_t* index);   // 0 and the point number
  int32_t GetPoint(TNodeValue* value, StationPoint* out);  // the station's result
  int32_t GetTargetPoint(const TNodeArg* modifiers, const TNodeArg* source,
                         StationPoint* out);  // set-point target

  // ---- fields ----------------------------------------------------------------------------
  const EnginePtr engine;                  // the engine the task was made on; never NULL
  IStation* station = nullptr;             // motion station of the same id; NULL for a flow's task
  IPVar* resultVar = nullptr;              // task result variable; NULL until the first write
  std::atomic<bool> stopRequest{false};    // the thread ends when it sees it
  std::atomic<bool> msgBoxShowing{false};  // a msgbox node waits for the operator
  std::atomic<int32_t> runStepId{0};       // sid of the step whose nodes the task runs
  HEVENT idleEvent = nullptr;              // manual reset, created set; set when the thread ends
  HEVENT wakeEvent = nullptr;              // auto reset; every wait of the thread sleeps on it
  CLock lock;                              // task lock
  std::atomic<int32_t> state{0};           // task state 0..13
  std::weak_ptr<CFlow> runFlow;            // flow whose step the task runs; kept afterwards
  int32_t taskId = 0;                      // station id or pid
  std::atomic<int32_t> curIndex{-1};       // current node's place in the run list; -1 before
  std::atomic<bool> paused{false};         // pause state the thread saw last
  uint32_t waitStart = 0;                  // tick at which the current timed wait began
  uint32_t waitDuration = 0;               // ms; 0 expires at once, 0xFFFFFFFF never
  uint32_t ioHoldStart = 0;                // tick at which rio first saw its value; 0 not seen
  int32_t ioSeen = 0;                      // rio: the reading of the last look
  int32_t waitFor = 0;                     // the wait whose condition the poller tests
  uint32_t pauseChangesSeen = 0;           // wait_poller::PauseChanges() before the last pause read
  std::atomic<bool> inScript{false};       // a script node executes its script
  bool homeFlags[6] = {};                  // axes homed one at a time since the last motion
  bool homing = false;                     // a home node was started, completion not tested
  bool skipBreakOnce = false;              // the next breakpoint node is executed
  const char* heldWarn = nullptr;          // motion alarm held while the emergency stop stands
                                           // (task thread only; cleared by Start)
  FlowPtr subFlow;                         // flow started or waited for by startp / waitp
  CNode* curNode = nullptr;                // node being executed (kept alive by run)
  TaskRunPtr run;                          // nodes of the running step (shared with the flow)
  FlowPtr runFlowHold;                     // the run flow, held while a thread runs (set by Start,
                                           // dropped by the leaving thread)
  std::atomic<bool> threadAlive{false};    // a task thread of this task has not yet left
  std::atomic<bool> stopNoWait{false};     // a stop did not wait: the thread sets state 0 itself
  std::atomic<bool> haltOnLeave{false};    // that stop asked for stop-motion: the thread halts
  uint32_t runSerial GUARDED_BY(lock) = 0;      // counts Starts: a stop ends only its own run
  bool rebindPending GUARDED_BY(lock) = false;  // BindStation came during a run: next Start
};

// flow.h: a flow (proc), the class CFlow: its header, its steps (TStep), the per-task shares
// (TaskRun) of the running step and the run state; hosts hold it as an IFlow.
//
// Locks and ownership follow docs/locks.md: the flow lock is never held while waiting for the
// flow thread or a task thread, while a step script runs, or while a message goes to the host.
// It is held through CFlowGuard (flow/flow_guard.h); the fields it guards say GUARDED_BY(lock),
// and the members that need it held say REQUIRES(lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/activity_count.h"
#include "core/engine_thread.h"
#include "core/handles.h"
#include "core/ids.h"
#include "core/trace.h"
#include "flow/iflow.h"
#include "flow/step.h"
#include "flow/task_run.h"
#include "oskit.h"
#include "pex.h"

class IIO;
class IPVar;
class IStation;

class CFlow : public IFlow, public std::enable_shared_from_this<CFlow> {
 public:
  // ---- flow.cpp: construction, accessors -------------------------------------------------
  // info zeroed, status 0, stepIndex -1, flags false, event and lock made; on that engine for
  // good
  explicit CFlow(EnginePtr madeOn);
  virtual ~CFlow();  // slot 9: ClearDeleted, unregisters its own steps and nodes, frees them
  CFlow(const CFlow&) = delete;
  CFlow& operator=(const CFlow&) = delete;

  int32_t SetInfo(const TProcInfo* record);  // new flow: header, change log, signals, task, file
  void ClearDeleted();                       // under lock: frees the deleted steps and nodes
  const char* GetName() const REQUIRES(lock) { return info.name; }  // name text of the header
  // The flow id, read without the lock everywhere (registry, traces, tasks): it is written
  // only before the flow is shared (SetInfo, store::Load) and never changes afterwards.
  int32_t GetId() const NO_THREAD_SAFETY_ANALYSIS { return info.pid; }
  // The proc type is read without the flow lock (status reports, the pause test of
  // GetStatus) while an update of the header may change it: reads and writes are atomic.
  int32_t GetType() const { return TypeRef().load(std::memory_order_relaxed); }  // 0..6
  void SetType(int32_t type) { TypeRef().store(type, std::memory_order_relaxed); }
  TStep* GetCurStep() REQUIRES(lock);                   // step at stepIndex, NULL outside the list
  void SetNormalType() { SetType(PEX_PROC_NORMAL); }    // demote a special flow whose slot is taken
  void SetModified() { modified.store(true); }          // the next save writes the file
  bool IsModified() const { return modified.load(); }   // differs from its file
  bool IsDebugRun() const { return debugRun.load(); }   // the current run is a debug run
  const char* GetFileName() const { return fileName; }  // file name inside the flow folder
  // What a host holds for this flow (get_iflow): a number of its own, never used by another
  // flow of the process, so a handle kept past its flow's end never names a newer flow that
  // happens to live at the same address.
  IFlow* Handle() const { return handle; }

  // ---- flow.cpp: status ----------------------------------------------------------------------
  int32_t GetStatus() override;                     // slot 6: reported status, no lock
  bool IsPause();                                   // own pause, or system paused for types 0..3
  void SetStatus(int32_t status) REQUIRES(lock);    // the only writer of the stored status:
                                                    // stores it and wakes the flow threads
  bool StoreStatus(int32_t status) REQUIRES(lock);  // the same without the wake (the caller
                                                    // wakes them after the lock); false when
                                                    // unchanged
  void Notify();                                    // wake the flow threads
  void AddThreadWake(HEVENT ev);                    // a flow thread's own event, set by Notify
  void RemoveThreadWake(HEVENT ev);                 // taken out before the thread closes it

  // ---- flow_run.cpp: starting a run, the flow thread ------------------------------------------
  int32_t Start(int32_t sid) override;  // slot 0: step lookup, then StartByIndex
  int32_t GetRunCT() override { return (int32_t)cycleTimeMs.load(); }  // slot 7
  int32_t GetRunStep() override { return runStepId.load(); }           // slot 8
  int32_t StartByIndex(int32_t index);  // start check, StartWork, system working
  int32_t StartWork(int32_t index, bool debug) REQUIRES(lock);  // a run or step debug run
  int32_t StepError(int32_t code) REQUIRES(lock);  // status 4 (0 in debug), operator message
  void CalcRunTime() REQUIRES(lock);               // cycleTimeMs from the running segments
  int32_t RunFinish() REQUIRES(lock);              // end of the last step: ready, finish report
  int32_t NextStep() REQUIRES(lock);               // end of a step: debug run ends, else next step
  int32_t CheckTasks() REQUIRES(lock);             // all tasks idle -> NextStep
  int32_t RunStepScript() REQUIRES(lock);          // execute the current step's script
  int32_t RunNextStep() REQUIRES(lock);            // step runner: begin the next step
  int32_t BeginTasks(const StepPtr& step) REQUIRES(lock);  // a share per task, each started
  void ResetRun() REQUIRES(lock);        // clear the run state for a new run or a stop
  void ClearTaskRuns() REQUIRES(lock);   // drop the task runs of the step
  static void ThreadProc(void* arg);     // pool routine of the flow thread (its run)
  void Run(uint32_t gen);                // the flow thread's loop for run generation gen
  bool RunPass(uint32_t gen);            // one pass of the loop; false: the thread leaves
  int32_t StartThread() REQUIRES(lock);  // a flow thread for the current run generation
  void AccountPause() REQUIRES(lock);    // running time vs paused time, on a pause change
  bool OwnsRun(const TaskRunPtr& run);   // the task still runs this share of our step
  bool OnCurrentRunThread() const;       // caller is our flow thread of the current run
  uint32_t GetRunGen() const { return runGen.load(); }  // current run generation
  // Flow threads of every flow alive, counted until the thread has dropped its flow: the work
  // manager's destructor waits until none is left.
  static CActivityCount& Threads();

  // ---- flow_stop.cpp: stop, reset, pause, continue --------------------------------------------
  int32_t Pause() override;                   // slot 2: pauseRequest := true; -984 when ready
  int32_t Continue() override;                // slot 3: pauseRequest := false; -984 unless paused
  int32_t Stop() override;                    // slot 4: stop tasks, ResetRun, status 3
  int32_t Reset() override;                   // slot 5: Stop, status 0, report to the engine
  void StopRunNoWait(const TaskRunPtr& run);  // ask the task to end and halt its station
  bool MustNotWait() const;                   // caller is a flow or task thread of this flow
  // Of runs and the shares kept so far, those still executed stay in lingeringRuns.
  void KeepLingering(const std::vector<TaskRunPtr>& runs) REQUIRES(lock);
  bool AwaitRun(const TaskRunPtr& run);  // stop from a task thread: false when not waited

  // ---- flow_guard.cpp ---------------------------------------------------------------------------
  void Post(std::function<void()> action) REQUIRES(lock);  // run once the lock is released

  // ---- flow_debug.cpp: debugging, breakpoints, jumps -------------------------------------------
  int32_t Debug(int32_t id) override;       // slot 1: DebugSetp or DebugNode by id range
  int32_t DebugSetp(int32_t sid);           // one step by id
  int32_t DebugStepByIndex(int32_t index);  // one step by index
  int32_t DebugNode(int32_t nid);           // one node by id
  int32_t DebugByIndex(int32_t stepIndex, int32_t nodeIndex);  // one node alone
  int32_t ClearBreakStep(int32_t index);      // release the run held at a step breakpoint
  int32_t JumpStep(int32_t sid);              // jump by step id
  int32_t JumpStepByIndex(int32_t index);     // jump while tasks wait for the host or on errors
  int32_t JumpToEnd();                        // the run ends at the next pass
  int32_t JumpTo(int32_t index, bool toEnd);  // the step jump; toEnd: past the last step

  // ---- flow_signs.cpp: start and pause signals, auto-save (store::Save writes the file) -------
  void InitSigns() REQUIRES(lock);  // resolve start/pause names to IO or variable
  void CheckSigns();                // main thread, once per cycle; skips a busy flow
  void CheckStartSign();            // rising start signal while ready -> Start(0)
  void CheckPauseSign();            // pause signal or request -> pauseState, stations
  void AutoSave() REQUIRES(lock);   // store::Save(false) every 20 s of the clock

  // ---- flow_edit.cpp: editing (called with the engine lock held; each takes the flow lock) --
  int32_t InsertStep(int32_t index, TStepInfo* record);                           // 0; -1000; -984
  int32_t InsertNodeToList(int32_t stepIndex, int32_t pos, const NodePtr& node);  // parsed node
  int32_t InsertNode(int32_t stepIndex, int32_t pos, TNodeInfo* record);  // record gets the nid
  int32_t InsertNode(int32_t stepIndex, int32_t pos, int32_t task, const char* cmd);  // new nid
  int32_t Update(const TProcInfo* record);                                      // header; 0; -984
  int32_t UpdateStep(int32_t index, TStepInfo* record);                         // 0; -1000; -984
  int32_t UpdateNode(int32_t stepIndex, int32_t nodeIndex, TNodeInfo* record);  // task, state back
  int32_t UpdateNode(int32_t stepIndex, int32_t nodeIndex, const char* cmd);
  int32_t BreakStep(int32_t index);                         // state 3
  int32_t EnableStep(int32_t index, int32_t enable);        // state 0 (re-compiled) or 1
  int32_t BreakNode(int32_t stepIndex, int32_t nodeIndex);  // state 3
  int32_t EnableNode(int32_t stepIndex, int32_t nodeIndex, int32_t enable);
  int32_t DeleteStep(int32_t index);                         // to deletedSteps, unregistered
  int32_t DeleteNode(int32_t stepIndex, int32_t nodeIndex);  // to deletedNodes, unregistered
  int32_t GetAllStep(TStepInfo* out);                        // count; fills out when given
  int32_t GetStepCount();                                    // number of steps
  int32_t GetAllNode(int32_t stepIndex, TNodeInfo* out);     // count; -1000
  int32_t GetAllNode(int32_t stepIndex, int32_t task, TNodeInfo* out);  // one task's nodes
  bool IsEditable();                                                    // reported status 0, 2 or 3
  bool IsDeletable();                                                   // reported status 0 or 3

  // ---- node_order.cpp: node order within a step (flow lock held, no lock of their own) ----
  static int32_t InsertNodeByTask(std::vector<NodePtr>& list, const NodePtr& node, int32_t pos);
  static int32_t GetTaskNodeIndex(const std::vector<NodePtr>& list, const CNode* node, int32_t pos);
  int32_t ShiftStepIndex(int32_t first, int32_t delta) REQUIRES(lock);  // steps from first
  static int32_t ShiftNodeIndex(std::vector<NodePtr>& list, int32_t first, int32_t delta);

  // ---- fields ----------------------------------------------------------------------------
  // The atomics of the run state are read without the lock and changed under it.
  const EnginePtr engine;                       // the engine the flow was made on; never NULL
  IFlow* const handle;                          // the host's handle: a token, never dereferenced
  TProcInfo info GUARDED_BY(lock);              // header: name, start, pause, pid, type (GetId,
                                                // GetType read it without the lock)
  std::vector<StepPtr> steps GUARDED_BY(lock);  // steps in run order
  char fileName[32];                            // file name inside the flow folder; set before the
                                                // flow is shared
  std::atomic<int32_t> status{0};               // stored flow status 0, 1, 3, 4, 5
  std::atomic<int32_t> runStepId{0};            // sid of the step being run; 0 when none
  std::atomic<int32_t> stepIndex{-1};           // index of the current step; -1 before the first
  std::atomic<bool> skipBreakOnce{false};       // pass the next step breakpoint once
  std::atomic<bool> inScript{false};            // a flow thread executes a step script
  std::atomic<bool> jumped{false};              // a jump was requested from inside the step script
  bool startLevel GUARDED_BY(lock) = false;     // last start signal seen while ready
  std::atomic<bool> pauseState{false};          // paused by the pause signal or a request
  std::atomic<bool> pauseRequest{false};        // set by Pause, cleared by Continue
  std::atomic<bool> modified{false};            // differs from its file
  IIO* pauseIO GUARDED_BY(lock) = nullptr;      // pause signal as an IO point
  IPVar* pauseVar GUARDED_BY(lock) = nullptr;   // pause signal as a variable (when no IO)
  IIO* startIO GUARDED_BY(lock) = nullptr;      // start signal as an IO point
  IPVar* startVar GUARDED_BY(lock) = nullptr;   // start signal as a variable (when no IO)
  std::atomic<bool> debugRun{false};            // the current run is a debug run
  CLock wakeLock;                               // leaf: the flow threads' events (threadWakes)
  std::vector<HEVENT> threadWakes GUARDED_BY(wakeLock);  // auto-reset, one per flow thread
                                                         // alive; Notify sets them all
  uint32_t autoSaveTick GUARDED_BY(lock) = 0;  // last auto-save check-point; 0 before the first
  std::atomic<uint32_t> segmentStart{0};       // tick: start of the current running segment
  std::atomic<uint32_t> runTimeMs{0};          // running time of the finished segments
  std::atomic<uint32_t> cycleTimeMs{0};        // cycle time of the last finished run
  CLock lock;                                  // flow lock: run state and step list
  std::atomic<bool> stepActive{false};         // the tasks of the current step have their nodes
  std::vector<TaskRunPtr> taskRuns GUARDED_BY(lock);       // task shares of the current step
  std::vector<IStation*> pausedStations GUARDED_BY(lock);  // paused by the pause signal
  std::vector<NodePtr> deletedNodes GUARDED_BY(lock);      // removed by editing, to be freed
  std::vector<StepPtr> deletedSteps GUARDED_BY(lock);      // removed by editing, to be freed
  std::atomic<uint32_t> runGen{0};         // run generation; threads of an older one only leave
  std::atomic<uint32_t> startCount{0};     // runs begun (StartWork, node debug); a stop or
                                           // reset ends only the run it found
  std::atomic<bool> deleted{false};        // removed from the engine; CheckSigns returns at once
  CActivityCount threadCount;              // flow threads of this flow still alive
  std::atomic<bool> jumpPending{false};    // a step jump ends its waiting tasks (flow thread holds)
  std::atomic<bool> pauseSeen{false};      // pause value last accounted in the run time
                                           // (written under the lock)
  int32_t lockDepth GUARDED_BY(lock) = 0;  // CFlowGuard depth of the holder of the lock
  int32_t scriptsRunning GUARDED_BY(lock) = 0;  // step scripts under way on our flow threads:
                                                // a stopped run's may end after the new one's
  std::vector<std::function<void()>> outbox GUARDED_BY(lock);  // due once the lock is released
  // Shares that a stop handed out without waiting for their task: still executed until it
  // leaves them.
  std::vector<TaskRunPtr> lingeringRuns GUARDED_BY(lock);

 private:
  // The atomic view of info.type, which status reports read without the lock while an update
  // of the header may change it.
  std::atomic_ref<int32_t> TypeRef() const NO_THREAD_SAFETY_ANALYSIS {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(info.type));
  }
};

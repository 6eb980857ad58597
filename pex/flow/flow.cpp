// flow.cpp: the flow model (construction, accessors, the deleted lists) and run control: the
// flow thread that walks the steps, hands each task its nodes and moves on when they are idle.
//
// Locks (docs/locks.md): the flow lock is held for the step work of each pass, but never while
// the step script runs, while waiting for a task thread, or while a message goes to the host
// (FlowGuard posts those until the lock is released). Every run has a generation number; a
// thread of an older generation only leaves.
#include "flow/flow.h"

#include <cstdio>
#include <cstring>

#include "devhub.h"
#include "expr.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "task/task.h"

namespace {

constexpr uint32_t kPollMs = 200;     // the flow thread looks at its run at least this often
constexpr uint32_t kAwaitPollMs = 2;  // a stop from a task thread looks whether to wait on
constexpr int kOperatorMsg = 5;       // message type of operator texts
constexpr size_t kScriptErrSize = 256;

// Trace texts of the stored statuses; 5 (held at a breakpoint) is named like the step state.
const char* FlowStatusText(int32_t s) {
  static const char* const kTexts[6] = {"就绪", "运行中", "暂停", "异常停止", "状态异常", "断点"};
  return s >= 0 && s < 6 ? kTexts[s] : "";
}

CWorkMain* Wm() { return CWorkMain::Instance(); }

// The run generation the flow thread on this thread serves (0 on any other thread).
thread_local uint32_t t_runGen = 0;

}  // namespace

// ---------------------------------------------------------------------------------------------
// FlowGuard
// ---------------------------------------------------------------------------------------------

FlowGuard::FlowGuard(CFlow& flow) : flow_(flow), locked_(true) {
  flow_.lock.enter();
  ++flow_.lockDepth;
}

FlowGuard::FlowGuard(CFlow& flow, bool tryOnly) : flow_(flow), locked_(false) {
  if (tryOnly) {
    locked_ = flow_.lock.try_enter();
  } else {
    flow_.lock.enter();
    locked_ = true;
  }
  if (locked_) ++flow_.lockDepth;
}

FlowGuard::~FlowGuard() {
  if (!locked_) return;
  std::vector<std::function<void()>> due;
  if (--flow_.lockDepth == 0) due.swap(flow_.outbox);
  flow_.lock.leave();
  for (auto& action : due) action();
}

void CFlow::Post(std::function<void()> action) {
  // Outside every guard (a caller that holds no flow lock) there is nothing to wait for.
  if (lockDepth == 0) {
    action();
    return;
  }
  outbox.push_back(std::move(action));
}

// ---------------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------------

TStep::TStep() { memset(&info, 0, sizeof(info)); }

TStep::~TStep() {
  if (scriptHandle) script_free(scriptHandle);
  scriptHandle = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction and accessors
// ---------------------------------------------------------------------------------------------

CFlow::CFlow() {
  memset(&info, 0, sizeof(info));
  memset(fileName, 0, sizeof(fileName));
  event = sys_CreateEvent(false, false);
}

CFlow::~CFlow() {
  // Every flow thread holds a reference, so none can still run here unless the last reference
  // went on that thread itself after it finished; a thread of another flow never waits here.
  const EngineThread& self = CurrentEngineThread();
  bool ownThread = self.kind == THREAD_FLOW && self.flow == this;
  while (!ownThread && threadCount.load() > 0) sys_Sleep(1);
  ClearDeleted();
  CWorkMain* wm = Wm();
  for (auto& step : steps) {
    if (wm) wm->UnregisterStep(step->info.sid, step.get());
    for (auto& node : step->nodes) {
      if (wm) wm->UnregisterNode(node->info.nid, node.get());
    }
    step->nodes.clear();
  }
  steps.clear();
  taskRuns.clear();
  sys_CloseEvent(event);
  event = nullptr;
}

int32_t CFlow::SetInfo(const TProcInfo* record) {
  if (!record) return PEX_RET("CFlow::SetInfo", pexrc::kInvalidArg);
  memcpy(&info, record, sizeof(info));
  LogProc(0, &info, nullptr);
  InitSigns();
  if (CWorkMain* wm = Wm()) wm->CreateTask(info.pid);
  snprintf(fileName, sizeof(fileName), "%d.proc", info.pid);
  return 0;
}

void CFlow::ClearDeleted() {
  FlowGuard g(*this);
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
  if (s == FLOW_READY) return FLOW_READY;
  return IsPause() ? FLOW_PAUSED : s;
}

bool CFlow::IsPause() {
  if (pauseState.load()) return true;
  if (GetType() >= PROC_PAUSE) return false;
  CWorkMain* wm = Wm();
  return wm && wm->GetStatus() == SYS_PAUSED;
}

void CFlow::SetStatus(int32_t s) {
  int32_t old = status.load();
  if (s == old) return;
  PEX_LOG(4, "%d(%s) status %s --> %s", info.pid, info.name, FlowStatusText(old),
          FlowStatusText(s));
  status.store(s);
  Notify();
}

void CFlow::Notify() { sys_SetEvent(event); }

int32_t CFlow::StepError(int32_t code) {
  SetStatus(debugRun.load() ? FLOW_READY : FLOW_ERROR);
  char text[320];
  snprintf(text, sizeof(text), "步骤:%d 执行错误 %d(%s)", runStepId.load(), code,
           get_err_desc(code));
  std::string msg(text);
  Post([msg] { send_message(kOperatorMsg, msg.c_str()); });
  return code;
}

void CFlow::CalcRunTime() {
  uint32_t now = sys_GetTickCount();
  cycleTimeMs.store(sys_TickDiff(now, segmentStart.load()) + runTimeMs.load());
  PEX_LOG(4, "%d(%s) run time: %.3lf", info.pid, info.name, cycleTimeMs.load() / 1000.0);
}

int32_t CFlow::RunFinish() {
  runStepId.store(0);
  CalcRunTime();
  SetStatus(FLOW_READY);
  PEX_LOG(4, "%d(%s) run finish.", info.pid, info.name);
  // Reported once the lock is released; a run started meanwhile is then seen busy.
  Post([] {
    if (CWorkMain* wm = Wm()) wm->CheckRunFinish();
  });
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Starting a run
// ---------------------------------------------------------------------------------------------

int32_t CFlow::Start(int32_t sid) {
  PEX_LOG(4, "%d(%s) run as:%d", info.pid, info.name, sid);
  int32_t index = 0;
  if (sid != 0) {
    CWorkMain* wm = Wm();
    StepPtr step = wm ? wm->GetStep(sid) : nullptr;
    if (!step) return PEX_RET("CFlow::Start", pexrc::kNotFound);
    if (step->pid != info.pid || step->flow != this) {
      return PEX_RET("CFlow::Start", pexrc::kInvalidArg);
    }
    FlowGuard g(*this);  // editing renumbers the steps under the lock
    index = step->index;
  }
  return StartByIndex(index);
}

int32_t CFlow::StartByIndex(int32_t index) {
  FlowGuard g(*this);
  CWorkMain* wm = Wm();
  if (!wm) return StartWork(index, false);  // a flow outside the engine (tools): no system
  int32_t rc;
  uint32_t token = 0;
  {
    // The start check and the move to running form one status section, so that a flow that
    // finishes meanwhile either sees this run busy or reports ready before it (docs/locks.md).
    CLockGuard s(wm->StatusLock());
    rc = wm->CheckProcStart(this);
    if (rc == 0) rc = StartWork(index, false);
    if (rc == 0) token = wm->StatusToken();
  }
  if (rc == 0 && GetType() < PROC_PAUSE) {
    // The new system status sends its message, and a host sink may read a flow there (the
    // engine lock, then a flow lock): it is set once the flow lock is released, and only if
    // the status of the start still stands. The run may finish before that; its finish report
    // then found the system not yet working, so the report is made again.
    Post([this, wm, token] {
      if (!wm->ReportWorking(this, token) || status.load() == FLOW_READY) wm->CheckRunFinish();
    });
  }
  return rc;
}

int32_t CFlow::StartWork(int32_t index, bool debug) {
  if (index < 0) return PEX_RET("CFlow::StartWork", pexrc::kInvalidArg);
  FlowGuard g(*this);
  int32_t st = status.load();
  if (st != FLOW_READY && st != FLOW_STOPPED) return PEX_RET("CFlow::StartWork", pexrc::kBusy);
  ResetRun();
  runGen.fetch_add(1);
  startCount.fetch_add(1);
  debugRun.store(debug);
  stepIndex.store(index - 1);
  pauseSeen = IsPause();
  SetStatus(FLOW_RUNNING);
  segmentStart.store(sys_GetTickCount());
  int32_t rc = StartThread();
  if (rc != 0) return rc;
  PEX_LOG(4, "%d(%s) start run.", info.pid, info.name);
  return 0;
}

int32_t CFlow::StartThread() {
  FlowPtr self = weak_from_this().lock();
  if (!self) {
    // A flow that nothing owns cannot keep itself alive under its thread.
    PEX_ERR("CFlow::StartThread", "%d(%s) flow not shared, no thread", info.pid, info.name);
    runGen.fetch_add(1);
    SetStatus(FLOW_READY);
    return PEX_RET("CFlow::StartThread", pexrc::kInvalidArg);
  }
  auto* arg = new FlowThreadArg{std::move(self), runGen.load()};
  threadCount.fetch_add(1);
  CWorkMain::FlowThreadBegins();
  if (pool_thread(&CFlow::ThreadProc, arg) != 0) {
    CWorkMain::FlowThreadEnds();
    threadCount.fetch_sub(1);
    delete arg;
    runGen.fetch_add(1);
    SetStatus(FLOW_READY);
    return PEX_RET("CFlow::StartThread", pexrc::kInvalidArg);
  }
  return 0;
}

void CFlow::ResetRun() {
  ClearTaskRuns();
  runTimeMs.store(0);
  runStepId.store(0);
  stepIndex.store(-1);
  pausedStations.clear();  // the stations in it are not resumed by the flow
  pauseState.store(false);
  startLevel = false;
  pauseRequest.store(false);
  skipBreakOnce.store(false);
}

void CFlow::ClearTaskRuns() {
  stepActive.store(false);
  taskRuns.clear();  // a task that still reads its share keeps it alive
}

// ---------------------------------------------------------------------------------------------
// The flow thread
// ---------------------------------------------------------------------------------------------

void CFlow::ThreadProc(void* arg) {
  auto* a = static_cast<FlowThreadArg*>(arg);
  FlowPtr flow = std::move(a->flow);
  uint32_t gen = a->gen;
  delete a;
  flow->Run(gen);
  flow->threadCount.fetch_sub(1);
  // The last reference may go here: the destructor then runs on this thread and waits for none.
  flow.reset();
  CWorkMain::FlowThreadEnds();
}

void CFlow::Run(uint32_t gen) {
  EngineThreadScope scope(THREAD_FLOW, this, nullptr);
  t_runGen = gen;
  PEX_LOG(5, "%d(%s) thread run", info.pid, info.name);
  while (RunPass(gen)) sys_WaitEvent(event, kPollMs);
  PEX_LOG(5, "%d(%s) thread exit.", info.pid, info.name);
  t_runGen = 0;
}

bool CFlow::RunPass(uint32_t gen) {
  FlowGuard g(*this);
  if (runGen.load() != gen) return false;
  AccountPause();
  int32_t st = GetStatus();
  if (st == FLOW_READY || st == FLOW_STOPPED) return false;
  // A jump that is ending the step's waiting tasks decides the next step itself.
  if (st == FLOW_RUNNING && !jumpPending.load()) {
    if (stepActive.load()) CheckTasks();
    else RunNextStep();
  }
  return runGen.load() == gen;
}

void CFlow::AccountPause() {
  bool paused = IsPause();
  if (paused == pauseSeen) return;
  pauseSeen = paused;
  uint32_t now = sys_GetTickCount();
  uint32_t segment = sys_TickDiff(now, segmentStart.load());
  if (paused) {
    runTimeMs.fetch_add(segment);
  } else {
    char text[128];
    snprintf(text, sizeof(text), "流程:%d 暂停耗时：%.3lfs", info.pid, segment / 1000.0);
    std::string msg(text);
    Post([msg] { send_message(kOperatorMsg, msg.c_str()); });
  }
  segmentStart.store(now);
}

bool CFlow::OwnsRun(const TaskRunPtr& run) {
  if (!run || !run->started || !run->task) return false;
  CTask* task = run->task.get();
  CLockGuard t(task->lock);
  return task->run == run;
}

int32_t CFlow::CheckTasks() {
  for (auto& run : taskRuns) {
    // A task that has gone on to another flow's run is done with ours.
    if (OwnsRun(run) && run->task->GetStatus() != TASK_IDLE) return 0;
  }
  return NextStep();
}

int32_t CFlow::NextStep() {
  if (debugRun.load()) {
    runStepId.store(0);
    CalcRunTime();
    SetStatus(FLOW_READY);
    return 0;
  }
  return RunNextStep();
}

int32_t CFlow::RunStepScript() {
  TStep* step = GetCurStep();
  if (!step || !step->scriptHandle) return 0;
  StepPtr keep = steps[stepIndex.load()];
  void* handle = step->scriptHandle;
  char error[kScriptErrSize] = {};
  // The script runs with the flow lock released: a script that stops or jumps this flow or
  // another one must not wait for a lock that its own thread holds (docs/locks.md).
  uint32_t gen = runGen.load();
  int32_t depth = lockDepth;
  std::vector<std::function<void()>> due;
  due.swap(outbox);
  lockDepth = 0;
  // Counted, not flagged: the script of a stopped run may still be under way when the new
  // run's begins, and its end must not let an edit free the handle the new run executes.
  ++scriptsRunning;
  inScript.store(true);
  lock.leave();
  for (auto& action : due) action();
  int32_t rc = script_execute(handle, error);
  lock.enter();
  inScript.store(--scriptsRunning > 0);
  lockDepth = depth;
  // A script that failed after its run was stopped or reset reports nothing: that run is over.
  if (rc == 0 || runGen.load() != gen) return 0;
  std::string msg = std::string("脚本运行错误: ") + error;
  Post([msg] { send_message(kOperatorMsg, msg.c_str()); });
  return StepError(rc);
}

int32_t CFlow::RunNextStep() {
  CWorkMain* wm = Wm();
  for (;;) {
    if (status.load() != FLOW_RUNNING) return 0;
    int32_t index = stepIndex.load() + 1;
    stepIndex.store(index);
    if (index < 0 || static_cast<size_t>(index) >= steps.size()) return RunFinish();
    StepPtr step = steps[index];
    ClearTaskRuns();
    runStepId.store(step->info.sid);
    int32_t state = step->info.state;
    if (state == STATE_DISABLED) {
      if (debugRun.load()) return NextStep();
      continue;
    }
    if (state == STATE_ERROR) return StepError(pexrc::kStepScript);
    if (state == STATE_BREAK) {
      bool pass = (wm && wm->IsOffBreak()) || skipBreakOnce.load();
      if (!pass) {
        SetStatus(FLOW_BREAK);
        PEX_LOG(4, "step:%d 断点触发.", runStepId.load());
        return 0;
      }
      skipBreakOnce.store(false);
    }
    PEX_LOG(4, "%d run step:%d", info.pid, runStepId.load());
    jumped.store(false);
    uint32_t gen = runGen.load();
    int32_t rc = RunStepScript();
    // Stopped, reset or started anew while the script ran: that run is no longer ours.
    if (runGen.load() != gen) return 0;
    if (rc != 0) return rc;
    if (jumped.load() || step->nodes.empty()) {
      if (debugRun.load()) return NextStep();
      continue;
    }
    return BeginTasks(step);
  }
}

int32_t CFlow::BeginTasks(const StepPtr& step) {
  CWorkMain* wm = Wm();
  std::vector<TaskRunPtr> runs;
  for (auto& node : step->nodes) {
    TaskPtr task = wm ? wm->GetTask(node->GetTaskId()) : nullptr;
    if (!task) {
      // Nothing could run this node: the step cannot be done as written.
      PEX_ERR("CFlow::RunNextStep", "step:%d node:%d task:%d not found", step->info.sid,
              node->GetId(), node->GetTaskId());
      return StepError(pexrc::kNoTask);
    }
    TaskRunPtr run;
    for (auto& r : runs) {
      if (r->task == task) run = r;
    }
    if (!run) {
      run = std::make_shared<TaskRun>();
      run->task = task;
      run->gen = runGen.load();
      runs.push_back(run);
    }
    run->nodes.push_back(node);
  }
  taskRuns = runs;
  stepActive.store(true);
  FlowPtr self = weak_from_this().lock();
  for (size_t i = 0; i < runs.size(); ++i) {
    int32_t rc = runs[i]->task->Start(self, runs[i]);
    if (rc != 0) {
      // Those already started are ours to end; the refusing task runs someone else's nodes.
      // This is the flow thread: it waits for them once the flow lock is released, so the step
      // error is not followed by a run that finds them still busy.
      std::vector<TaskRunPtr> started(runs.begin(), runs.begin() + i);
      for (auto& r : started) StopRunNoWait(r);
      Post([started] {
        for (auto& r : started) r->task->Stop(1, r.get());
      });
      return StepError(rc);
    }
    runs[i]->started = true;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Stop, reset, pause, continue
// ---------------------------------------------------------------------------------------------

bool CFlow::MustNotWait() const {
  const EngineThread& self = CurrentEngineThread();
  // Our own flow thread would wait for itself, a task thread of our run for itself or for a
  // fellow task that stops us at the same time. A task thread of another flow waits (AwaitRun).
  return (self.kind == THREAD_TASK || self.kind == THREAD_FLOW) && self.flow == this;
}

void CFlow::KeepLingering(const std::vector<TaskRunPtr>& runs) {
  // An edit must not free a node that such a task still executes, whatever our status says.
  std::erase_if(lingeringRuns, [this](const TaskRunPtr& run) {
    return !OwnsRun(run) || run->task->GetStatus() == TASK_IDLE;
  });
  for (auto& run : runs) {
    if (OwnsRun(run) && run->task->GetStatus() != TASK_IDLE) lingeringRuns.push_back(run);
  }
}

bool CFlow::AwaitRun(const TaskRunPtr& run) {
  // Called on a task thread of another flow, which holds no lock. It waits like CTask::Stop,
  // but gives up once its own run is asked to end: the task it waits for may be stopping our
  // flow in turn (two script nodes stopping each other's flow), and a task asked to end never
  // waits, so no two tasks ever wait for each other.
  CTask* task = run->task.get();
  const CTask* self = CurrentEngineThread().task;
  task->RequestStop(run.get(), 1);  // halted by the leaving thread
  while (OwnsRun(run)) {
    if ((self && self->IsStop()) || task->msgBoxShowing.load()) return false;
    sys_WaitEvent(task->idleEvent, kAwaitPollMs);
  }
  return true;
}

bool CFlow::OnCurrentRunThread() const {
  const EngineThread& self = CurrentEngineThread();
  return self.kind == THREAD_FLOW && self.flow == this && t_runGen == runGen.load();
}

void CFlow::StopRunNoWait(const TaskRunPtr& run) {
  // Only our run is asked to end, and its station is halted by the leaving thread: never a
  // station that another flow's run has taken meanwhile, nor one whose task still shows a
  // message box.
  run->task->RequestStop(run.get(), 1);
}

int32_t CFlow::Stop() {
  bool noWait = MustNotWait();
  const bool fromTask = CurrentEngineThread().kind == THREAD_TASK;
  std::vector<TaskRunPtr> ours;
  uint32_t starts;
  {
    FlowGuard g(*this);
    int32_t st = status.load();
    if (st == FLOW_READY || st == FLOW_STOPPED) return 0;
    // From here the old run's flow thread only leaves; the status stays as it is while the
    // tasks end, so a concurrent start is refused and a concurrent stop does the same work.
    runGen.fetch_add(1);
    starts = startCount.load();
    Notify();
    for (auto& run : taskRuns) {
      if (OwnsRun(run)) ours.push_back(run);
    }
    if (noWait) {
      for (auto& run : ours) StopRunNoWait(run);
      KeepLingering(ours);
      ResetRun();
      ClearDeleted();
      SetStatus(FLOW_STOPPED);
      return 0;
    }
  }
  for (auto& run : ours) {
    if (fromTask && !AwaitRun(run)) continue;  // it ends without us (kept lingering below)
    // Each returns once its task is idle, and never stops another run. A task showing a
    // message box refuses: its run then ends as soon as the operator has answered.
    if (run->task->Stop(1, run.get()) == pexrc::kBusy) run->task->RequestStop(run.get(), 1);
  }
  FlowGuard g(*this);
  KeepLingering(ours);  // a task that refused (a message box) executes its share till it leaves
  // Every stop of the run finishes it, whichever ends first; only a run begun meanwhile (after
  // another stop had finished) is left alone, and a flow already ended stays as it is.
  int32_t st = status.load();
  if (startCount.load() == starts && st != FLOW_READY && st != FLOW_STOPPED) {
    ResetRun();
    ClearDeleted();
    SetStatus(FLOW_STOPPED);
  }
  return 0;
}

int32_t CFlow::Reset() {
  uint32_t starts;
  {
    FlowGuard g(*this);
    if (status.load() == FLOW_READY) return 0;
    starts = startCount.load();
  }
  Stop();  // the run is stopped when it returns, by this stop or by one that came meanwhile
  {
    FlowGuard g(*this);
    // A run begun meanwhile is not ours to reset; a reset that came meanwhile has reported.
    if (startCount.load() != starts || status.load() != FLOW_STOPPED) return 0;
    SetStatus(FLOW_READY);
  }
  CWorkMain* wm = Wm();
  if (!wm) return 0;
  if (GetType() == PROC_RESET) {
    if (wm->GetStatus() == SYS_RESETTING) wm->SetStatus(SYS_WAIT_RESET);
  } else if (GetType() < PROC_PAUSE) {
    wm->CheckRunFinish();
  }
  return 0;
}

int32_t CFlow::Pause() {
  FlowGuard g(*this);
  if (GetStatus() == FLOW_READY) return PEX_RET("CFlow::Pause", pexrc::kBusy);
  pauseRequest.store(true);
  return 0;
}

int32_t CFlow::Continue() {
  FlowGuard g(*this);
  if (GetStatus() != FLOW_PAUSED) return PEX_RET("CFlow::Continue", pexrc::kBusy);
  pauseRequest.store(false);
  return 0;
}

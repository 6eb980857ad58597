// flow_run.cpp: run control: the start of a run, and the flow thread that walks the steps,
// hands each task its nodes and moves on when they are idle.
//
// Locks (docs/locks.md): the flow lock is held for the step work of each pass, but never while
// the step script runs, while waiting for a task thread, or while a message goes to the host
// (CFlowGuard posts those until the lock is released). Every run has a generation number; a
// thread of an older generation only leaves.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/options.h"
#include "core/wait_poller.h"
#include "devhub.h"
#include "expr.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "node/node.h"
#include "task/task.h"

namespace {

// The run generation the flow thread on this thread serves (0 on any other thread).
thread_local uint32_t t_runGen = 0;

// What a flow thread is started with: its flow, kept alive by the thread, and its generation.
struct TFlowThreadArg {
  FlowPtr flow;
  uint32_t gen = 0;
};

}  // namespace

CActivityCount& CFlow::Threads() {
  // Never destroyed: a pool thread may still leave while the process exits.
  static CActivityCount* const count = new CActivityCount;
  return *count;
}

int32_t CFlow::StepError(int32_t code) {
  SetStatus(debugRun.load() ? PEX_FLOW_READY : PEX_FLOW_ERROR);
  char text[320];
  snprintf(text, sizeof(text), "步骤:%d 执行错误 %d(%s)", runStepId.load(), code,
           get_err_desc(code));
  std::string msg(text);
  Post([msg] { send_message(PEX_MSG_OPERATOR, msg.c_str()); });
  return code;
}

void CFlow::CalcRunTime() {
  uint32_t now = engine->Now();
  cycleTimeMs.store(sys_TickDiff(now, segmentStart.load()) + runTimeMs.load());
  PEX_LOG(4, "%d(%s) run time: %.3lf", info.pid, info.name, cycleTimeMs.load() / 1000.0);
}

int32_t CFlow::RunFinish() {
  runStepId.store(0);
  CalcRunTime();
  SetStatus(PEX_FLOW_READY);
  PEX_LOG(4, "%d(%s) run finish.", info.pid, info.name);
  // Reported once the lock is released; a run started meanwhile is then seen busy.
  Post([e = engine] { e->CheckRunFinish(); });
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Starting a run
// ---------------------------------------------------------------------------------------------

int32_t CFlow::Start(int32_t sid) {
  CFlowGuard g(*this);  // editing renumbers the steps under the lock
  PEX_LOG(4, "%d(%s) run as:%d", info.pid, info.name, sid);
  int32_t index = 0;
  if (sid != 0) {
    StepPtr step = engine->GetStep(sid);
    if (!step) return PEX_RET("CFlow::Start", PEX_E_NOT_FOUND);
    if (step->pid != info.pid || step->flow != this) {
      return PEX_RET("CFlow::Start", PEX_E_INVALID);
    }
    index = step->index;
  }
  return StartByIndex(index);
}

int32_t CFlow::StartByIndex(int32_t index) {
  CFlowGuard g(*this);
  // The start check and the move to running form one status section, so that a flow that
  // finishes meanwhile either sees this run busy or reports ready before it (docs/locks.md).
  uint32_t token = 0;
  // The section runs the start at once, under the status lock and inside this guard.
  const int32_t rc = engine->StartSection(
      *this, [&]() REQUIRES(lock) { return StartWork(index, false); }, &token);
  if (rc == 0 && GetType() < PEX_PROC_PAUSE) {
    // The new system status sends its message, and a host sink may read a flow there (the
    // engine lock, then a flow lock): it is set once the flow lock is released, and only if
    // the status of the start still stands. The run may finish before that; its finish report
    // then found the system not yet working, so the report is made again.
    Post([this, token] {
      if (!engine->ReportWorking(*this, token) || status.load() == PEX_FLOW_READY) {
        engine->CheckRunFinish();
      }
    });
  }
  return rc;
}

int32_t CFlow::StartWork(int32_t index, bool debug) {
  if (index < 0) return PEX_RET("CFlow::StartWork", PEX_E_INVALID);
  int32_t st = status.load();
  if (st != PEX_FLOW_READY && st != PEX_FLOW_STOPPED) {
    return PEX_RET("CFlow::StartWork", PEX_E_BUSY);
  }
  ResetRun();
  runGen.fetch_add(1);
  startCount.fetch_add(1);
  debugRun.store(debug);
  stepIndex.store(index - 1);
  pauseSeen.store(IsPause());
  SetStatus(PEX_FLOW_RUNNING);
  segmentStart.store(engine->Now());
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
    SetStatus(PEX_FLOW_READY);
    return PEX_RET("CFlow::StartThread", PEX_E_INVALID);
  }
  auto* arg = new TFlowThreadArg{std::move(self), runGen.load()};
  threadCount.Enter();
  Threads().Enter();
  if (pool_thread(&CFlow::ThreadProc, arg) != 0) {
    Threads().Leave();
    threadCount.Leave();
    delete arg;
    runGen.fetch_add(1);
    SetStatus(PEX_FLOW_READY);
    return PEX_RET("CFlow::StartThread", PEX_E_INVALID);
  }
  return 0;
}

void CFlow::ResetRun() {
  ClearTaskRuns();
  runTimeMs.store(0);
  runStepId.store(0);
  stepIndex.store(-1);
  pausedStations.clear();  // the stations in it are not resumed by the flow
  if (pauseState.exchange(false)) wait_poller::NotePauseChange();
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
  auto* a = static_cast<TFlowThreadArg*>(arg);
  FlowPtr flow = std::move(a->flow);
  uint32_t gen = a->gen;
  delete a;
  TraceExceptions("CFlow::ThreadProc", [&] { flow->Run(gen); });
  // Always, also after a throw: the flow and the manager wait for these.
  flow->threadCount.Leave();
  // The last reference may go here: the destructor then runs on this thread and waits for none.
  flow.reset();
  Threads().Leave();
}

void CFlow::Run(uint32_t gen) {
  CEngineThreadScope scope(THREAD_FLOW, this, nullptr);
  t_runGen = gen;
  {
    CFlowGuard g(*this);
    PEX_LOG(5, "%d(%s) thread run", info.pid, info.name);
  }
  // No period: the event is set by every change the thread acts on (a task leaving, a status
  // change, a jump, a stop, and a pause, which the main thread's check reports).
  HEVENT wake = sys_CreateEvent(false, false);
  AddThreadWake(wake);
  while (RunPass(gen)) sys_WaitEvent(wake, SYS_INFINITE);
  RemoveThreadWake(wake);
  sys_CloseEvent(wake);
  {
    CFlowGuard g(*this);
    PEX_LOG(5, "%d(%s) thread exit.", info.pid, info.name);
  }
  t_runGen = 0;
}

bool CFlow::RunPass(uint32_t gen) {
  CFlowGuard g(*this);
  if (runGen.load() != gen) return false;
  AccountPause();
  int32_t st = GetStatus();
  if (st == PEX_FLOW_READY || st == PEX_FLOW_STOPPED) return false;
  // A jump that is ending the step's waiting tasks decides the next step itself.
  if (st == PEX_FLOW_RUNNING && !jumpPending.load()) {
    if (stepActive.load()) CheckTasks();
    else RunNextStep();
  }
  return runGen.load() == gen;
}

void CFlow::AccountPause() {
  bool paused = IsPause();
  if (paused == pauseSeen.load()) return;
  pauseSeen.store(paused);
  uint32_t now = engine->Now();
  uint32_t segment = sys_TickDiff(now, segmentStart.load());
  if (paused) {
    runTimeMs.fetch_add(segment);
  } else {
    char text[128];
    snprintf(text, sizeof(text), "流程:%d 暂停耗时：%.3lfs", info.pid, segment / 1000.0);
    std::string msg(text);
    Post([msg] { send_message(PEX_MSG_OPERATOR, msg.c_str()); });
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
    SetStatus(PEX_FLOW_READY);
    return 0;
  }
  return RunNextStep();
}

int32_t CFlow::RunStepScript() {
  TStep* step = GetCurStep();
  if (!step || !step->scriptHandle) return 0;
  StepPtr keep = steps[stepIndex.load()];
  void* handle = step->scriptHandle;
  char error[SCRIPT_ERR_SIZE] = {};
  uint32_t gen = runGen.load();
  // Counted, not flagged: the script of a stopped run may still be under way when the new
  // run's begins, and its end must not let an edit free the handle the new run executes.
  ++scriptsRunning;
  inScript.store(true);
  int32_t rc;
  {
    // The script runs with the flow lock released: a script that stops or jumps this flow or
    // another one must not wait for a lock that its own thread holds (docs/locks.md). What
    // was posted so far runs first.
    CFlowUnlock unlocked(*this);
    rc = script_execute(handle, error);
  }
  inScript.store(--scriptsRunning > 0);
  // A script that failed after its run was stopped or reset reports nothing: that run is over.
  if (rc == 0 || runGen.load() != gen) return 0;
  std::string msg = std::string("脚本运行错误: ") + error;
  Post([msg] { send_message(PEX_MSG_OPERATOR, msg.c_str()); });
  return StepError(rc);
}

int32_t CFlow::RunNextStep() {
  for (;;) {
    if (status.load() != PEX_FLOW_RUNNING) return 0;
    int32_t index = stepIndex.load() + 1;
    stepIndex.store(index);
    if (index < 0 || static_cast<size_t>(index) >= steps.size()) return RunFinish();
    StepPtr step = steps[index];
    ClearTaskRuns();
    runStepId.store(step->info.sid);
    int32_t state = step->info.state;
    if (state == PEX_STATE_DISABLED) {
      if (debugRun.load()) return NextStep();
      continue;
    }
    if (state == PEX_STATE_ERROR) return StepError(PEX_E_STEP_SCRIPT);
    if (state == PEX_STATE_BREAK) {
      bool pass = engine->Options().IsOffBreak() || skipBreakOnce.load();
      if (!pass) {
        SetStatus(PEX_FLOW_BREAK);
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
  std::vector<TaskRunPtr> runs;
  const std::vector<NodePtr>& nodes = step->nodes;
  TaskRun* run = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodePtr& node = nodes[i];
    const int32_t id = node->GetTaskId();
    // A task's nodes stand together in a step: the task is looked up once per group.
    if (!run || run->task->GetId() != id) {
      TaskPtr task = engine->GetTask(id);
      if (!task) {
        // Nothing could run this node: the step cannot be done as written.
        PEX_ERR("CFlow::RunNextStep", "step:%d node:%d task:%d not found", step->info.sid,
                node->GetId(), id);
        return StepError(PEX_E_TASK_ID);
      }
      run = nullptr;
      for (auto& r : runs) {
        if (r->task == task) run = r.get();
      }
      if (!run) {
        runs.push_back(std::make_shared<TaskRun>());
        run = runs.back().get();
        run->task = std::move(task);
        run->gen = runGen.load();
        size_t group = i;
        while (group < nodes.size() && nodes[group]->GetTaskId() == id) ++group;
        run->nodes.reserve(group - i);
      }
    }
    run->nodes.push_back(node);
  }
  taskRuns = std::move(runs);
  stepActive.store(true);
  FlowPtr self = weak_from_this().lock();
  for (size_t i = 0; i < taskRuns.size(); ++i) {
    int32_t rc = taskRuns[i]->task->Start(self, taskRuns[i]);
    if (rc != 0) {
      // Those already started are ours to end; the refusing task runs someone else's nodes.
      // This is the flow thread: it waits for them once the flow lock is released, so the step
      // error is not followed by a run that finds them still busy.
      std::vector<TaskRunPtr> started(taskRuns.begin(), taskRuns.begin() + i);
      for (auto& r : started) StopRunNoWait(r);
      Post([started] {
        for (auto& r : started) r->task->Stop(1, r.get());
      });
      return StepError(rc);
    }
    taskRuns[i]->started = true;
  }
  return 0;
}

bool CFlow::OnCurrentRunThread() const {
  const TEngineThread& self = CurrentEngineThread();
  return self.kind == THREAD_FLOW && self.flow == this && t_runGen == runGen.load();
}

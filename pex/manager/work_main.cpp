// work_main.cpp: the work manager's core: the singleton, the lookups by id, the system status
// with its triggers, and the tasks. Locks as in docs/locks.md: lookups take only the registry
// lock; the status takes the status lock; nothing here waits for a thread under a lock.
#include "manager/work_main.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "devhub.h"
#include "flow/flow.h"
#include "node/node.h"
#include "plate/work.h"
#include "prefs.h"
#include "tagdb.h"
#include "task/task.h"

std::atomic<bool> g_pexLog{false};

const char* const kPexErrTexts[11] = {
    "pex服务未运行.", "节点命令行无效.", "流程类型错误.", "节点类型错误.",
    "无效的流程ID.",  "无效的任务ID.",   "无效的步骤ID.", "无效的节点ID.",
    "没有需要工作的料盘.", "运动被异常停止", "步骤脚本解析失败",
};

namespace {

std::mutex g_instanceMutex;               // serialises creation and release
std::atomic<CWorkMain*> g_instance{nullptr};

// A station wait that runs on the main thread must not outlast this: the main thread has to
// keep reacting to the emergency stop.
constexpr int kStationWaitMs = 10000;
constexpr int kEngineTryMs = 1000;        // bound of the engine lock on engine threads

constexpr int kOperatorMsg = 5;           // message type of operator texts
constexpr uint32_t kEStopReleaseMs = 200; // the machine is reset this long after the release

// Waits, polling every 1 ms of real time, while busy(station) holds; false after the bound.
template <typename Busy>
bool WaitStation(IStation* station, Busy busy) {
  for (int i = 0; i < kStationWaitMs; ++i) {
    if (!busy(station)) return true;
    sys_Sleep(1);
  }
  return !busy(station);
}

bool IsMoving(IStation* s) {
  int32_t st = s->get_status();
  return st == STATION_MOVING || st == STATION_MOVING_CP;
}

bool IsResuming(IStation* s) { return s->get_status() == STATION_RESUMING; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The singleton
// ---------------------------------------------------------------------------------------------

CWorkMain* CWorkMain::GetInstance() {
  CWorkMain* p = g_instance.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> g(g_instanceMutex);
  p = g_instance.load(std::memory_order_acquire);
  if (!p) {
    p = new CWorkMain();
    g_instance.store(p, std::memory_order_release);
  }
  return p;
}

CWorkMain* CWorkMain::Instance() { return g_instance.load(std::memory_order_acquire); }

namespace {

std::atomic<int32_t> g_flowThreads{0};       // flow threads that have not yet left for good
constexpr uint32_t kFlowWaitTraceMs = 1000;  // a wait for them is traced this often

// Waits until every flow thread has left; a step script still under way ends by itself (its
// run was reset, and its step limit bounds it in any case).
void WaitForFlowThreads() {
  uint32_t since = sys_GetTickCount();
  uint32_t traced = 0;
  while (g_flowThreads.load() > 0) {
    uint32_t waited = sys_TickDiff(sys_GetTickCount(), since);
    if (waited / kFlowWaitTraceMs > traced) {
      traced = waited / kFlowWaitTraceMs;
      PEX_ERR("CWorkMain::~CWorkMain", "waiting %u ms for %d flow threads", (unsigned)waited,
              (int)g_flowThreads.load());
    }
    sys_Sleep(1);
  }
}

}  // namespace

void CWorkMain::FlowThreadBegins() { g_flowThreads.fetch_add(1); }
void CWorkMain::FlowThreadEnds() { g_flowThreads.fetch_sub(1); }

void CWorkMain::ReleaseInstance() {
  std::lock_guard<std::mutex> g(g_instanceMutex);
  CWorkMain* p = g_instance.load(std::memory_order_acquire);
  if (!p) return;
  // The pointer stays published while the destructor runs: its Deinit resets flows whose
  // threads still reach the manager through Instance().
  delete p;
  g_instance.store(nullptr, std::memory_order_release);
}

CWorkMain::CWorkMain() {
  memset(m_productRoot, 0, sizeof(m_productRoot));
  memset(&m_cfg, 0, sizeof(m_cfg));
  memset(m_flowPath, 0, sizeof(m_flowPath));
  memset(m_project, 0, sizeof(m_project));
  memset(m_product, 0, sizeof(m_product));
  g_pexLog.store(false);
  for (auto& w : m_works) w = std::make_unique<CWork>();
  create_iconfig(&m_config);
}

CWorkMain::~CWorkMain() {
  Deinit();
  // A flow thread that outlived the bounded wait of DeleteAllProc (a long step script) may
  // still drop the last reference to its flow, whose destructor reaches this manager: wait
  // for it with no lock held, before any member goes. Never on a flow thread itself.
  if (!OnEngineThread()) WaitForFlowThreads();
  // The remote-call service is ended here once it exists; nothing to end yet.
  for (auto& w : m_works) w.reset();
  if (m_config) release_iconfig(m_config);
  m_config = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

FlowPtr CWorkMain::GetFlow(int32_t pid) {
  if (pid == 0) return nullptr;
  CLockGuard g(m_regLock);
  auto it = m_procs.find(pid);
  return it == m_procs.end() ? nullptr : it->second;
}

FlowPtr CWorkMain::GetFlowByName(const char* name) {
  if (!name) return nullptr;
  // The editing service rewrites a flow's name under its flow lock: each name is compared under
  // that lock, taken after the registry lock is released (never the two nested).
  std::vector<FlowPtr> flows;
  GetAllFlow(flows);
  for (auto& flow : flows) {
    FlowGuard f(*flow);
    if (strncmp(flow->info.name, name, sizeof(flow->info.name)) == 0) return flow;
  }
  return nullptr;
}

StepPtr CWorkMain::GetStep(int32_t sid) {
  if (sid == 0) return nullptr;
  CLockGuard g(m_regLock);
  auto it = m_steps.find(sid);
  return it == m_steps.end() ? nullptr : it->second;
}

NodePtr CWorkMain::GetNode(int32_t nid) {
  if (nid == 0) return nullptr;
  CLockGuard g(m_regLock);
  auto it = m_nodes.find(nid);
  return it == m_nodes.end() ? nullptr : it->second;
}

TaskPtr CWorkMain::GetTask(int32_t id) {
  CLockGuard g(m_regLock);
  auto it = m_tasks.find(id);
  return it == m_tasks.end() ? nullptr : it->second;
}

FlowPtr CWorkMain::FindFlowHandle(const IFlow* handle) {
  if (!handle) return nullptr;
  CLockGuard g(m_regLock);
  for (auto& [pid, flow] : m_procs) {
    if (static_cast<const IFlow*>(flow.get()) == handle) return flow;
  }
  return nullptr;
}

CWorkMain::EngineGuard::EngineGuard(CWorkMain* wm) : wm_(wm), locked_(false) {
  if (!OnEngineThread()) {
    wm_->m_lock.enter();
    locked_ = true;
    return;
  }
  // An engine thread may be what the holder of the engine lock waits for: never wait for ever.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEngineTryMs);
  while (!(locked_ = wm_->m_lock.try_enter())) {
    if (std::chrono::steady_clock::now() >= until) {
      PEX_ERR("CWorkMain::EngineGuard", "engine busy, call refused on engine thread");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

CWorkMain::EngineGuard::~EngineGuard() {
  if (locked_) wm_->m_lock.leave();
}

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
  if (s == SYS_WORKING && (cur < SYS_READY || cur == SYS_RESETTING || cur == SYS_STOPPING ||
                           cur == SYS_PAUSED)) {
    return;
  }
  PEX_LOG(4, "pex status changed %s -> %s", StatusText(cur), StatusText(s));
  m_prevStatus = cur;
  m_status.store(s);
  ++m_statusSeq;
  if (m_statusVar) m_statusVar->set_int(s);
  if (s == SYS_READY) *message = "系统就绪.";
  else if (s == SYS_WORKING) *message = "开始工作.";
  else if (s == SYS_WAIT_RESET) *message = "请复位.";
}

void CWorkMain::SetStatus(int32_t status) {
  const char* message = nullptr;
  {
    CLockGuard g(m_statusLock);
    SetStatusLocked(status, &message);
  }
  if (message) send_message(kOperatorMsg, message);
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
    if (!stands && !(m_status.load() == SYS_READY && flow->GetStatus() != FLOW_READY)) {
      return false;
    }
    SetStatusLocked(SYS_WORKING, &message);
  }
  if (message) send_message(kOperatorMsg, message);
  return true;
}

void CWorkMain::CheckRunFinish() {
  const char* message = nullptr;
  {
    CLockGuard g(m_statusLock);
    int32_t st = m_status.load();
    if (st != SYS_WORKING && st != SYS_RESETTING && st != SYS_STOPPING) return;
    int32_t busy = 0;
    {
      CLockGuard r(m_regLock);
      for (auto& [pid, flow] : m_procs) {
        if (flow->GetType() < PROC_PAUSE) busy |= flow->GetStatus();
      }
    }
    if (busy == 0) SetStatusLocked(SYS_READY, &message);
  }
  if (message) send_message(kOperatorMsg, message);
}

int32_t CWorkMain::CheckProcStart(CFlow* flow) {
  if (!flow) return pexrc::kInvalidArg;
  // From the first step of a shutdown no run may start by any path.
  if (m_noStart.load()) return pexrc::kNotStarted;
  if (flow->GetType() >= PROC_PAUSE) return 0;
  CLockGuard g(m_statusLock);
  int32_t st = m_status.load();
  if (st < SYS_READY) return pexrc::kBusy;
  if (st != SYS_RESETTING) return 0;
  FlowPtr reset = GetSysProcSlot(PROC_RESET);
  if (reset.get() == flow) return 0;
  PEX_ERR("CWorkMain::CheckProcStart", "this time must run reset proc.");
  return pexrc::kBusy;
}

void CWorkMain::ResetSpecial(int32_t type) {
  if (FlowPtr f = GetSysProcSlot(type)) f->Reset();
}

void CWorkMain::StartSpecial(int32_t type) {
  if (FlowPtr f = GetSysProcSlot(type)) f->Start(0);
}

void CWorkMain::TriggerStart() {
  if (m_startSig) m_startSig->set_int(0);
  int32_t st = GetStatus();
  if (st == SYS_PAUSED && !IsAutoContinue() && !GetPauseSignal()) {
    PEX_LOG(3, "start trigger continue singe.");
    TriggerContinue();
  } else if (IsStartPause() && st == SYS_WORKING) {
    PEX_LOG(3, "start trigger pause singe.");
    TriggerPause();
  } else if (st == SYS_READY) {
    PEX_LOG(3, "start trigger main proc.");
    StartSpecial(PROC_MAIN);
  }
}

void CWorkMain::TriggerStop() {
  if (m_stopSig) m_stopSig->set_int(0);
  if (GetStatus() != SYS_WORKING) return;
  send_message(kOperatorMsg, "停止工作...");
  if (IsStopProc()) ResetAllNormalProc();
  if (GetSysProcSlot(PROC_STOP)) {
    SetStatus(SYS_STOPPING);
    StartSpecial(PROC_STOP);
  } else {
    SetStatus(SYS_READY);
  }
}

void CWorkMain::TriggerReset() {
  if (m_resetSig) m_resetSig->set_int(0);
  int32_t st = GetStatus();
  if (st == SYS_WAIT_RESET || (st == SYS_READY && IsManyReset())) {
    ResetAllNormalProc();
    ResetAllTask(false);
    ResetAllWork();
    if (GetSysProcSlot(PROC_RESET)) {
      send_message(kOperatorMsg, "开始复位..");
      SetStatus(SYS_RESETTING);
      StartSpecial(PROC_RESET);
    } else {
      SetStatus(SYS_READY);
    }
  } else if (IsResetStop() && st == SYS_WORKING) {
    TriggerStop();
  }
}

void CWorkMain::TriggerEStop(int32_t level) {
  int32_t st = GetStatus();
  if (level != 0 && st != SYS_ESTOP) {
    SetStatus(SYS_ESTOP);
    // Motion halts before anything that may wait: a flow's reset waits for its tasks, and one
    // inside a slow device call or a long script would keep every other axis moving. A task
    // that finds its motion halted now holds at its node until that reset ends its run.
    set_break(1);
    std::vector<TaskPtr> tasks = StopAllStations(true);
    ForgetPausedStations();  // every station was halted: no continue resumes them now
    ResetAllNormalProc();
    SettleStations(tasks);
    send_message(kOperatorMsg, "触发急停...");
  } else if (level == 0 && st == SYS_ESTOP) {
    ReleaseEStop();
  }
}

void CWorkMain::ReleaseEStop() {
  send_message(kOperatorMsg, "急停取消...");
  sys_Sleep(kEStopReleaseMs);
  // Pressed again meanwhile: the stop stands, and the machine is not reset under it.
  if (EStopLevel() != 0) {
    send_message(kOperatorMsg, "触发急停...");
    return;
  }
  control_reset();
  set_break(0);
  SetStatus(SYS_WAIT_RESET);
}

void CWorkMain::TriggerPause() {
  int32_t st = GetStatus();
  if (st != SYS_RESETTING && st != SYS_STOPPING && st != SYS_WORKING) return;
  PauseStations();
  m_resumePending.store(false);
  SetStatus(SYS_PAUSED);
  if (GetSysProcSlot(PROC_PAUSE)) {
    ResetSpecial(PROC_PAUSE);
    StartSpecial(PROC_PAUSE);
  }
  ResetSpecial(PROC_CONTINUE);
  send_message(kOperatorMsg, "系统暂停..");
}

void CWorkMain::TriggerContinue() {
  if (GetStatus() != SYS_PAUSED) return;
  ReturnStatus();
  m_resumePending.store(true);
  StartSpecial(PROC_CONTINUE);
  send_message(kOperatorMsg, "暂停恢复..");
}

void CWorkMain::PauseStations() {
  if (IsPauseNoStop()) return;
  std::vector<TaskPtr> tasks;
  GetAllTask(tasks);
  std::vector<IStation*> paused;
  for (auto& t : tasks) {
    if (t->PauseStation() == 0 && t->GetStation()) paused.push_back(t->GetStation());
  }
  std::vector<IStation*> jog;
  {
    CLockGuard g(m_stationLock);
    jog = m_jogStations;
  }
  for (IStation* s : jog) {
    if (s->get_status() == STATION_MOVING) {
      s->pause(1);
      paused.push_back(s);
    }
  }
  // Stations of an earlier pause that a continue has not resumed yet stay in the list, so
  // that none stays paused for ever when a pause follows a continue still under way.
  CLockGuard g(m_stationLock);
  for (IStation* s : paused) {
    bool known = false;
    for (IStation* k : m_pausedStations) known = known || k == s;
    if (!known) m_pausedStations.push_back(s);
  }
}

void CWorkMain::ForgetPausedStations() {
  CLockGuard g(m_stationLock);
  m_pausedStations.clear();
  m_resumePending.store(false);
}

void CWorkMain::ResumeStations() {
  if (!m_resumePending.load()) return;
  for (int32_t type : {PROC_PAUSE, PROC_CONTINUE}) {
    FlowPtr f = GetSysProcSlot(type);
    if (f && f->GetStatus() != FLOW_READY) return;  // let them finish first
  }
  std::vector<IStation*> list;
  {
    CLockGuard g(m_stationLock);
    list = m_pausedStations;
  }
  // Resume in list order once each has left status 8; waited without any lock held. An
  // emergency stop pressed meanwhile ends the wait, as the main thread has to go on to it, and
  // nothing is resumed into it (the stop forgets the list).
  auto mustWait = [this](IStation* s) { return IsResuming(s) && EStopLevel() == 0; };
  for (IStation* s : list) {
    if (!WaitStation(s, mustWait)) {
      PEX_ERR("CWorkMain::ResumeStations", "station %p still resuming after %d ms",
              static_cast<void*>(s), kStationWaitMs);
    }
    if (EStopLevel() != 0) return;
    s->pause(0);
  }
  CLockGuard g(m_stationLock);
  // A pause that came in meanwhile keeps its stations; only those resumed here leave the list.
  if (!m_resumePending.load()) return;
  for (IStation* s : list) {
    for (auto it = m_pausedStations.begin(); it != m_pausedStations.end(); ++it) {
      if (*it == s) {
        m_pausedStations.erase(it);
        break;
      }
    }
  }
  m_resumePending.store(false);
}

// ---------------------------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------------------------

TaskPtr CWorkMain::CreateTask(int32_t id) {
  TaskPtr task = GetTask(id);
  if (!task) {
    // Made outside the registry lock: the constructor talks to the machine and variables.
    auto made = std::make_shared<CTask>(id);
    CLockGuard g(m_regLock);
    auto [it, inserted] = m_tasks.emplace(id, made);
    task = it->second;
  }
  task->BindStation();
  return task;
}

void CWorkMain::CreateAllTask() {
  CLockGuard e(m_lock);
  int32_t n = get_all_station(nullptr);
  if (n > 0) {
    std::vector<StationInfo> stations(n);
    get_all_station(stations.data());
    for (const StationInfo& s : stations) {
      // Ids of flows name flow lanes: a station under one would share the flow's task.
      if (IsFlowId(s.id)) {
        PEX_ERR("CWorkMain::CreateAllTask", "station:%d has the id of a flow's task, no task made.",
                s.id);
        continue;
      }
      CreateTask(s.id);
    }
  }
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  for (auto& f : flows) CreateTask(f->GetId());
  std::vector<NodePtr> nodes;
  {
    CLockGuard g(m_regLock);
    for (auto& [nid, node] : m_nodes) nodes.push_back(node);
  }
  for (auto& node : nodes) {
    TaskPtr t = GetTask(node->info.task);
    {
      CLockGuard g(m_regLock);
      node->task = t.get();
    }
    if (node->GetState() == NODE_STATE_ERROR) {
      node->Clear();
      if (node->parse() == 0) node->SetState(NODE_STATE_NORMAL);
    }
  }
}

void CWorkMain::DeleteTask(int32_t id) {
  TaskPtr task;
  {
    CLockGuard g(m_regLock);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end()) return;
    task = it->second;
    m_tasks.erase(it);
    // No node keeps a pointer to a task that is gone.
    for (auto& [nid, node] : m_nodes) {
      if (node->task == task.get()) node->task = nullptr;
    }
  }
  task->Stop(0);  // halted outside the registry lock; its thread never takes a lock we hold
}

void CWorkMain::DeleteAllTask() {
  std::unordered_map<int32_t, TaskPtr> tasks;
  {
    CLockGuard g(m_regLock);
    tasks.swap(m_tasks);
    for (auto& [nid, node] : m_nodes) node->task = nullptr;
  }
  for (auto& [id, task] : tasks) task->Stop(0);
}

void CWorkMain::GetAllTask(std::vector<TaskPtr>& out) {
  CLockGuard g(m_regLock);
  for (auto& [id, task] : m_tasks) out.push_back(task);
}

void CWorkMain::ResetAllTask(bool emergency) { SettleStations(StopAllStations(emergency)); }

std::vector<TaskPtr> CWorkMain::StopAllStations(bool emergency) {
  std::vector<TaskPtr> tasks;
  GetAllTask(tasks);
  ClearJogStation();
  for (auto& t : tasks) {
    if (t->GetStation()) t->GetStation()->stop(emergency ? 1 : 0);
  }
  if (!tasks.empty()) PEX_LOG(4, "reset all task...");
  return tasks;
}

void CWorkMain::SettleStations(const std::vector<TaskPtr>& tasks) {
  for (auto& t : tasks) {
    IStation* s = t->GetStation();
    if (!s) continue;
    if (!WaitStation(s, IsMoving)) {
      PEX_ERR("CWorkMain::ResetAllTask", "station %d still moving after %d ms", t->GetId(),
              kStationWaitMs);
    }
    if (s->get_status() == STATION_STOPPED) s->clear_stop();
  }
}

void CWorkMain::AddJogStation(IStation* station) {
  CLockGuard g(m_stationLock);
  m_jogStations.push_back(station);
}

void CWorkMain::RemoveJogStation(IStation* station) {
  CLockGuard g(m_stationLock);
  for (auto it = m_jogStations.begin(); it != m_jogStations.end(); ++it) {
    if (*it == station) {
      m_jogStations.erase(it);
      return;
    }
  }
}

void CWorkMain::ClearJogStation() {
  CLockGuard g(m_stationLock);
  m_jogStations.clear();
}

int32_t CWorkMain::GetTaskStatus(int32_t id, int32_t* pid, int32_t* sid, int32_t* nid) {
  if (GetStatus() == SYS_UNINIT) return 0;
  TaskPtr t = GetTask(id);
  if (!t) return 0;
  int32_t p = 0, s = 0, n = 0;
  t->GetRunInfo(&p, &s, &n);
  if (pid) *pid = p;
  if (sid) *sid = s;
  if (nid) *nid = n;
  return t->GetStatus();
}

// ---------------------------------------------------------------------------------------------
// Notifications: the registrations come later; until then an event is only traced.
// ---------------------------------------------------------------------------------------------

void CWorkMain::NotifyProc(int32_t kind, int32_t nid) {
  PEX_LOG(4, "proc notify kind:%d node:%d", kind, nid);
}

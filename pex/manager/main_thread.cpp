// main_thread.cpp: the five system signals (start, reset, emergency stop, pause, stop), each the
// OR of a hardware system input and a soft signal variable, and the main thread that reads them
// every 50 ms, fires the triggers, saves the options and plates from time to time, resumes the
// stations after a system pause, fires the one automatic reset and lets every flow check its
// own signals.
//
// Locks (docs/locks.md): the main thread never takes the engine lock; its flow list is a copy
// made under the registry lock. CloseThread joins the main thread with no lock held that the
// main thread needs.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "devhub.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "prefs.h"
#include "tagdb.h"

namespace {

constexpr uint32_t kCycleMs = 50;       // one main-thread cycle
constexpr uint32_t kAutoSaveMs = 5000;  // options and plates are saved more than 5 s apart

// Kept while the library is loaded, not per service start: an input that was on at a shutdown
// and is still on after the next start does not fire again, and the automatic reset happens
// once per process.
std::atomic<int32_t> g_lastStart{0};
std::atomic<int32_t> g_lastReset{0};
std::atomic<int32_t> g_lastStop{0};
std::atomic<uint32_t> g_saveStamp{0};  // 0: no stamp taken yet
std::atomic<bool> g_autoResetDue{true};

int32_t ReadVar(IPVar* v) { return v ? v->get_int() : 0; }

// A soft start, reset or stop is a one-shot request: it is read and cleared at once, so that it
// fires once. A value written between the read and the clear is left for the next cycle.
int32_t TakeVar(IPVar* v) {
  int32_t value = ReadVar(v);
  if (value == 0 || v->acquire(value) != 0) return 0;
  return value;
}

// Whether the trigger of a start, reset or stop signal is due. The hardware input acts on a
// change to a non-zero level, measured against its last level (kept for the library's
// lifetime: a held input does not fire again after a restart). A soft request fires whenever it
// is read, whatever that last level: a request is never lost to a level left over from before
// (an input held, or a shut-down that came before the next cycle could see the signal fall).
bool Fires(std::atomic<int32_t>& lastInput, int32_t input, int32_t soft) {
  const bool edge = lastInput.exchange(input) != input && input != 0;
  return edge || soft != 0;
}

// The time a main-thread cycle took by the engine's clock, within 0..50 ms: a clock that jumps
// (a test's manual clock set back to the real one) neither makes the next sleep last for the
// jump nor takes more than one sleep away.
uint32_t CycleElapsed(uint32_t now, uint32_t reference) {
  const int32_t elapsed = (int32_t)sys_TickDiff(now, reference);
  if (elapsed < 0) return 0;
  return std::min((uint32_t)elapsed, kCycleMs);
}

struct TSysVarSpec {
  const char* name;
  const char* group;
  bool system;
  int32_t signal;  // the soft signal it is: the system input it stands beside (1..5), else 0
  bool status;     // the status variable
};

constexpr TSysVarSpec kSysVars[] = {
    {"a", "临时变量", false, 0, false},           {"b", "临时变量", false, 0, false},
    {"c", "临时变量", false, 0, false},           {"d", "临时变量", false, 0, false},
    {"e", "临时变量", false, 0, false},           {"f", "临时变量", false, 0, false},
    {"g", "临时变量", false, 0, false},           {"i", "临时变量", false, 0, false},
    {"j", "临时变量", false, 0, false},           {"k", "临时变量", false, 0, false},
    {"pex_stop", "pex系统信号", true, 5, false},  {"pex_start", "pex系统信号", true, 1, false},
    {"pex_reset", "pex系统信号", true, 2, false}, {"pex_estop", "pex系统信号", true, 3, false},
    {"pex_pause", "pex系统信号", true, 4, false}, {"pex_status", "pex状态标识", true, 0, true},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// System variables and the soft signals
// ---------------------------------------------------------------------------------------------

IPVar* CWorkMain::CreateSysVar(const char* name, const char* group, bool system) {
  VarDef def;
  memset(&def, 0, sizeof(def));
  comm_strcpy(def.name, name, 0);
  comm_strcpy(def.group, group, 0);
  comm_strcpy(def.value, "0", 0);
  create_var(&def);  // made now or earlier: looked up by name either way
  IPVar* v = get_ipvars(name);
  if (!v) {
    PEX_ERR("CWorkMain::CreateSysVar", "variable '%s' could not be made", name);
    return nullptr;
  }
  if (system) v->set_system();
  v->set_int(0);
  return v;
}

void CWorkMain::CreateSysVars() {
  IPVar* made[std::size(kSysVars)];
  for (size_t i = 0; i < std::size(kSysVars); ++i) {
    made[i] = CreateSysVar(kSysVars[i].name, kSysVars[i].group, kSysVars[i].system);
  }
  // Soft signals are stored under the engine lock (the main thread reads them without it), the
  // status variable under the status lock.
  CLockGuard e(engineLock);
  for (size_t i = 0; i < std::size(kSysVars); ++i) {
    if (kSysVars[i].signal != 0) softSignals[kSysVars[i].signal - 1].store(made[i]);
    if (kSysVars[i].status) engine->status.SetVariable(made[i]);
  }
}

int32_t CWorkMain::AnalogSignal(int32_t index, int32_t value) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::AnalogSignal", PEX_E_NOT_STARTED);
  PEX_LOG(4, "AnalogSignal set %d:%d", index, value);
  if (!EnterEngine()) return PEX_RET("CWorkMain::AnalogSignal", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  if (IPVar* v = SoftSignal(index)) v->set_int(value);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The main thread's steps
// ---------------------------------------------------------------------------------------------

void CWorkMain::CheckSignals() {
  if (Fires(g_lastStart, get_sysio_value(1), TakeVar(SoftSignal(1)))) TriggerStart();
  if (Fires(g_lastReset, get_sysio_value(2), TakeVar(SoftSignal(2)))) TriggerReset();
  if (Fires(g_lastStop, get_sysio_value(5), TakeVar(SoftSignal(5)))) TriggerStop();
  TriggerEStop(EStopLevel());
  if (GetPauseSignal()) {
    TriggerPause();
  } else if (IsAutoContinue()) {
    TriggerContinue();
  }
}

int32_t CWorkMain::EStopLevel() { return get_sysio_value(3) | ReadVar(SoftSignal(3)); }

bool CWorkMain::GetPauseSignal() {
  int32_t hw = IsOffPause() ? 0 : get_sysio_value(4);
  IPVar* pause = SoftSignal(4);
  int32_t soft = ReadVar(pause);
  // Without automatic continue the soft pause is a one-shot request that the pause trigger
  // latches; taken only when unchanged, so a value written meanwhile is seen next cycle.
  if (!IsAutoContinue() && soft != 0) pause->acquire(soft);
  return (hw | soft) != 0;
}

void CWorkMain::AutoSave() {
  uint32_t now = engine->Now();
  uint32_t stamp = g_saveStamp.load();
  if (stamp == 0) {
    g_saveStamp.store(now);
    return;
  }
  if (sys_TickDiff(now, stamp) <= kAutoSaveMs) return;
  g_saveStamp.store(now);
  if (config) config->save(0);
  SaveMatrixIfDirty(false);
}

void CWorkMain::AutoReset() {
  if (!g_autoResetDue.load() || !IsAutoReset() || GetStatus() != PEX_SYS_WAIT_RESET) return;
  g_autoResetDue.store(false);
  TriggerReset();
  PEX_LOG(4, "Set when run the app, if init then auto reset...");
}

void CWorkMain::CheckProcSignals() {
  std::vector<FlowPtr> flows;
  GetAllProc(flows);  // a copy: the flows' checks run without any manager lock
  for (auto& f : flows) f->CheckSigns();
}

// ---------------------------------------------------------------------------------------------
// The main thread
// ---------------------------------------------------------------------------------------------

void CWorkMain::StartThread() {
  CMutexLock g(&threadMutex);
  if (threadRunning.load()) return;
  threadRunning.store(true);
  if (!thread) thread = sys_CreateThread(&CWorkMain::MainThread, this, 0);
  if (!thread) {
    threadRunning.store(false);
    PEX_ERR("CWorkMain::StartThread", "main thread could not be started");
  }
}

int32_t CWorkMain::CloseThread() {
  if (CurrentEngineThread().kind == THREAD_MAIN) {
    return PEX_RET("CWorkMain::CloseThread", PEX_E_BUSY);  // it would wait for itself
  }
  CMutexLock g(&threadMutex);
  if (!threadRunning.load()) return 0;
  threadRunning.store(false);
  PEX_LOG(4, "closing pex thread...");
  if (thread) {
    sys_WaitForSingleObject(thread, SYS_INFINITE);
    sys_CloseHandle(thread);
    thread = nullptr;
  }
  return 0;
}

void CWorkMain::MainThread(void* arg) {
  auto* wm = static_cast<CWorkMain*>(arg);
  if (!wm) {
    PEX_ERR("CWorkMain::MainThread", "started without a work manager");
    return;
  }
  IEngine& engine = wm->Engine();
  uint32_t reference = engine.Now();
  CEngineThreadScope scope(THREAD_MAIN, nullptr, nullptr);
  PEX_LOG(4, "Pex thread run...");
  while (wm->threadRunning.load()) {
    // A throw in one cycle is traced and the next cycle runs: the emergency stop must go on
    // being read.
    bool signalsOnly = false;
    TraceExceptions("CWorkMain::MainThread", [&] {
      wm->CheckSignals();
      wm->AutoSave();
      wm->ResumeStations();
      signalsOnly = wm->GetStatus() < PEX_SYS_WAIT_RESET;
      if (signalsOnly) return;
      wm->AutoReset();
      wm->CheckProcSignals();
    });
    if (signalsOnly) {
      sys_Sleep(kCycleMs);  // not initialised or emergency stop: signals only
      continue;
    }
    // The reference moves to the time read before the sleep, so a long cycle shortens the next
    // sleep: the cycles keep a 50 ms rhythm on average. The sleep itself is real time.
    uint32_t now = engine.Now();
    uint32_t elapsed = CycleElapsed(now, reference);
    reference = now;
    if (elapsed < kCycleMs) sys_Sleep(kCycleMs - elapsed);
  }
  PEX_LOG(4, "Pex thread exit...");
}

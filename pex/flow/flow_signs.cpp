// flow_signs.cpp: a flow's own start and pause signals and its periodic save, checked once per
// cycle of the work manager's main thread.
//
// The main thread must keep reacting to the emergency stop, so a flow whose lock is busy (a
// long step of work under it) is skipped for the cycle, and the wait for a station that is
// still resuming is bounded.
#include "flow/flow.h"
#include "flow/flow_guard.h"

#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/options.h"
#include "core/wait_poller.h"
#include "devhub.h"
#include "store/flow_file.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr uint32_t kAutoSaveMs = 20000;   // a modified flow is written at most this often
constexpr uint32_t kResumeWaitMs = 2000;  // bound of the wait for a station still resuming

// An IO point of that name, else a variable of that name, else neither.
void ResolveSign(const char* name, IIO** io, IPVar** var) {
  *io = nullptr;
  *var = nullptr;
  if (!name[0]) return;
  *io = get_iio(get_id_by_name(name));
  if (!*io) *var = get_ipvar(get_var_id(name));
}

// Waits while the station reads status 8 (a resume under way), then resumes it.
void ResumeStation(IEngine& engine, IStation* station) {
  // The bound runs on the engine clock, as the station's resume does.
  const uint32_t since = engine.Now();
  while (station->get_status() == STATION_RESUMING) {
    if (sys_TickDiff(engine.Now(), since) >= kResumeWaitMs) {
      PEX_ERR("CFlow::CheckPauseSign", "station %p still resuming after %d ms, resumed anyway",
              static_cast<void*>(station), static_cast<int>(kResumeWaitMs));
      break;
    }
    sys_Sleep(1);
  }
  station->pause(0);
}

}  // namespace

void CFlow::InitSigns() {
  char start[sizeof(info.start) + 1] = {};
  char pause[sizeof(info.pause) + 1] = {};
  memcpy(start, info.start, sizeof(info.start));  // a full field need not end in a NUL
  memcpy(pause, info.pause, sizeof(info.pause));
  ResolveSign(start, &startIO, &startVar);
  ResolveSign(pause, &pauseIO, &pauseVar);
}

void CFlow::CheckSigns() {
  if (deleted.load()) return;
  if (!lock.try_enter()) return;  // busy: the next cycle, 50 ms later, tries again
  CFlowGuard g(*this, kAdoptLock);
  // The flow thread accounts the pause time when it wakes, and a system pause or continue
  // sets no event of its own.
  if (IsPause() != pauseSeen.load()) Notify();
  AutoSave();
  if (engine->GetStatus() < PEX_SYS_READY) return;
  CheckStartSign();
  CheckPauseSign();
}

void CFlow::CheckStartSign() {
  CFlowGuard g(*this);
  if (GetStatus() != PEX_FLOW_READY) return;
  bool on = false;
  if (startIO) on = startIO->read() != 0;
  else if (startVar) on = startVar->acquire(1) == 0;
  if (on == startLevel) return;
  startLevel = on;
  if (!on) return;
  PEX_LOG(4, "%d(%s) start sign valid.", info.pid, info.name);
  Start(0);  // a refused start leaves startLevel on: no retry until the signal goes off and on
}

void CFlow::CheckPauseSign() {
  CFlowGuard g(*this);
  if (GetStatus() == PEX_FLOW_READY) return;
  int32_t value = 0;
  if (pauseIO) value = pauseIO->read();
  else if (pauseVar) value = pauseVar->get_int();
  bool paused = value != 0 || pauseRequest.load();
  if (paused == pauseState.load()) return;
  PEX_LOG(4, "%d(%s) pause sign:%d", info.pid, info.name, paused ? 1 : 0);
  pauseState.store(paused);
  wait_poller::NotePauseChange();  // the tasks freeze or resume their waits
  // At once, not at the flow thread's next poll; a stopped flow has no run to account for.
  int32_t st = status.load();
  if (st != PEX_FLOW_READY && st != PEX_FLOW_STOPPED) AccountPause();
  Notify();
  if (engine->Options().IsPauseNoStop()) return;  // only the tasks pause; station motion goes on
  if (value != 0) {
    pausedStations.clear();
    for (auto& run : taskRuns) {
      if (!OwnsRun(run)) continue;  // a task running another flow's nodes is not ours to pause
      if (run->task->PauseStation() == 0 && run->task->GetStation()) {
        pausedStations.push_back(run->task->GetStation());
      }
    }
  } else {
    // A station still resuming is waited for (bounded), and the flow's editors and its own
    // thread need not wait with it: the stations resume once the flow lock is released.
    std::vector<IStation*> resume;
    resume.swap(pausedStations);
    Post([resume, e = engine] {
      for (IStation* station : resume) ResumeStation(*e, station);
    });
  }
}

void CFlow::AutoSave() {
  uint32_t now = engine->Now();
  if (autoSaveTick == 0) {
    autoSaveTick = now;
    return;
  }
  if (sys_TickDiff(now, autoSaveTick) > kAutoSaveMs) {
    autoSaveTick = now;
    store::Save(*this, false);
  }
}

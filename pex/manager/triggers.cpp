// triggers.cpp: the triggers of the system inputs (start, stop, reset, emergency stop, pause,
// continue) and the station side of a system pause. Nothing here waits for a thread under a lock.
#include <vector>

#include "devhub.h"
#include "flow/flow.h"
#include "manager/station_lists.h"
#include "manager/work_main.h"
#include "prefs.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr uint32_t kEStopReleaseMs = 200;  // the machine is reset this long after the release

}  // namespace

// ---------------------------------------------------------------------------------------------
// Triggers
// ---------------------------------------------------------------------------------------------

void CWorkMain::ResetSpecial(int32_t type) {
  if (FlowPtr f = GetSysProcSlot(type)) f->Reset();
}

void CWorkMain::StartSpecial(int32_t type) {
  if (FlowPtr f = GetSysProcSlot(type)) f->Start(0);
}

void CWorkMain::TriggerStart() {
  if (IPVar* v = SoftSignal(1)) v->set_int(0);
  int32_t st = GetStatus();
  if (st == PEX_SYS_PAUSED && !IsAutoContinue() && !GetPauseSignal()) {
    PEX_LOG(3, "start trigger continue singe.");
    TriggerContinue();
  } else if (IsStartPause() && st == PEX_SYS_WORKING) {
    PEX_LOG(3, "start trigger pause singe.");
    TriggerPause();
  } else if (st == PEX_SYS_READY) {
    PEX_LOG(3, "start trigger main proc.");
    StartSpecial(PEX_PROC_MAIN);
  }
}

void CWorkMain::TriggerStop() {
  if (IPVar* v = SoftSignal(5)) v->set_int(0);
  if (GetStatus() != PEX_SYS_WORKING) return;
  send_message(PEX_MSG_OPERATOR, "停止工作...");
  if (IsStopProc()) ResetAllNormalProc();
  if (GetSysProcSlot(PEX_PROC_STOP)) {
    SetStatus(PEX_SYS_STOPPING);
    StartSpecial(PEX_PROC_STOP);
  } else {
    SetStatus(PEX_SYS_READY);
  }
}

void CWorkMain::TriggerReset() {
  if (IPVar* v = SoftSignal(2)) v->set_int(0);
  int32_t st = GetStatus();
  if (st == PEX_SYS_WAIT_RESET || (st == PEX_SYS_READY && IsManyReset())) {
    ResetAllNormalProc();
    ResetAllTask(false);
    ResetAllWork();
    if (GetSysProcSlot(PEX_PROC_RESET)) {
      send_message(PEX_MSG_OPERATOR, "开始复位..");
      SetStatus(PEX_SYS_RESETTING);
      StartSpecial(PEX_PROC_RESET);
    } else {
      SetStatus(PEX_SYS_READY);
    }
  } else if (IsResetStop() && st == PEX_SYS_WORKING) {
    TriggerStop();
  }
}

void CWorkMain::TriggerEStop(int32_t level) {
  int32_t st = GetStatus();
  if (level != 0 && st != PEX_SYS_ESTOP) {
    SetStatus(PEX_SYS_ESTOP);
    // Motion halts before anything that may wait: a flow's reset waits for its tasks, and one
    // inside a slow device call or a long script would keep every other axis moving. A task
    // that finds its motion halted now holds at its node until that reset ends its run.
    set_break(1);
    std::vector<TaskPtr> tasks = StopAllStations(true);
    ForgetPausedStations();  // every station was halted: no continue resumes them now
    ResetAllNormalProc();
    SettleStations(tasks);
    send_message(PEX_MSG_OPERATOR, "触发急停...");
  } else if (level == 0 && st == PEX_SYS_ESTOP) {
    ReleaseEStop();
  }
}

void CWorkMain::ReleaseEStop() {
  send_message(PEX_MSG_OPERATOR, "急停取消...");
  sys_Sleep(kEStopReleaseMs);
  // Pressed again meanwhile: the stop stands, and the machine is not reset under it.
  if (EStopLevel() != 0) {
    send_message(PEX_MSG_OPERATOR, "触发急停...");
    return;
  }
  control_reset();
  set_break(0);
  SetStatus(PEX_SYS_WAIT_RESET);
}

void CWorkMain::TriggerPause() {
  int32_t st = GetStatus();
  if (st != PEX_SYS_RESETTING && st != PEX_SYS_STOPPING && st != PEX_SYS_WORKING) return;
  PauseStations();
  engine->stations.SetResumePending(false);
  SetStatus(PEX_SYS_PAUSED);
  if (GetSysProcSlot(PEX_PROC_PAUSE)) {
    ResetSpecial(PEX_PROC_PAUSE);
    StartSpecial(PEX_PROC_PAUSE);
  }
  ResetSpecial(PEX_PROC_CONTINUE);
  send_message(PEX_MSG_OPERATOR, "系统暂停..");
}

void CWorkMain::TriggerContinue() {
  if (GetStatus() != PEX_SYS_PAUSED) return;
  ReturnStatus();
  engine->stations.SetResumePending(true);
  StartSpecial(PEX_PROC_CONTINUE);
  send_message(PEX_MSG_OPERATOR, "暂停恢复..");
}

void CWorkMain::PauseStations() {
  if (IsPauseNoStop()) return;
  std::vector<TaskPtr> tasks;
  GetAllTask(tasks);
  std::vector<IStation*> paused;
  for (auto& t : tasks) {
    if (t->PauseStation() == 0 && t->GetStation()) paused.push_back(t->GetStation());
  }
  for (IStation* s : engine->stations.JogStations()) {
    if (s->get_status() == STATION_MOVING) {
      s->pause(1);
      paused.push_back(s);
    }
  }
  // Stations of an earlier pause that a continue has not resumed yet stay in the list, so
  // that none stays paused for ever when a pause follows a continue still under way.
  engine->stations.AddPaused(paused);
}

void CWorkMain::ForgetPausedStations() { engine->stations.ForgetPaused(); }

void CWorkMain::ResumeStations() {
  if (!engine->stations.IsResumePending()) return;
  for (int32_t type : {PEX_PROC_PAUSE, PEX_PROC_CONTINUE}) {
    FlowPtr f = GetSysProcSlot(type);
    if (f && f->GetStatus() != PEX_FLOW_READY) return;  // let them finish first
  }
  const std::vector<IStation*> list = engine->stations.PausedStations();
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
  // A pause that came in meanwhile keeps its stations; only those resumed here leave the list.
  engine->stations.FinishResume(list);
}

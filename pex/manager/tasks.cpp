// tasks.cpp: the tasks of the manager: one per station and one per flow, made, bound to their
// nodes, stopped and deleted; the stop of every station. Lookups take only the registry lock;
// nothing here waits for a thread under a lock.
#include <vector>

#include "devhub.h"
#include "flow/flow.h"
#include "manager/station_lists.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "task/task.h"

// ---------------------------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------------------------

void CWorkMain::CreateAllTask() {
  CLockGuard e(engineLock);
  int32_t n = get_all_station(nullptr);
  if (n > 0) {
    std::vector<StationInfo> stations(n);
    get_all_station(stations.data());
    for (const StationInfo& s : stations) {
      // Ids of flows name the flows' own tasks: a station under one would share the flow's task.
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
  engine->registry.AllNodes(nodes);
  for (auto& node : nodes) {
    TaskPtr t = GetTask(node->info.task);
    engine->registry.BindTask(*node, t.get());
    if (node->GetState() == PEX_STATE_ERROR) {
      node->Clear();
      if (node->parse() == 0) node->SetState(PEX_STATE_NORMAL);
    }
  }
}

void CWorkMain::DeleteTask(int32_t id) {
  TaskPtr task = engine->registry.EraseTask(id);  // its nodes forget it
  if (!task) return;
  task->Stop(0);  // halted outside the registry lock; its thread never takes a lock we hold
}

void CWorkMain::DeleteAllTask() {
  for (auto& [id, task] : engine->registry.TakeAllTasks()) task->Stop(0);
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
int32_t CWorkMain::GetTaskStatus(int32_t id, int32_t* pid, int32_t* sid, int32_t* nid) {
  if (GetStatus() == PEX_SYS_NOT_INIT) return 0;
  TaskPtr t = GetTask(id);
  if (!t) return 0;
  int32_t p = 0, s = 0, n = 0;
  t->GetRunInfo(&p, &s, &n);
  if (pid) *pid = p;
  if (sid) *sid = s;
  if (nid) *nid = n;
  return t->GetStatus();
}

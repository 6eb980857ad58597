// registry.cpp: the registry of flows, steps, nodes and tasks and its identifiers: the lookups,
// the free-id searches, the registration of steps, nodes and special flows.
#include "manager/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "node/node.h"
#include "task/task.h"

namespace {

// First number from `from` up to `limit` that the map does not hold, or a number above limit
// when there is none. Jumps over the runs the marks know to be taken and marks every number it
// passed with its answer, so no run is walked twice.
template <class Map>
int32_t FirstFreeMarked(TFreeIdMarks& marks, const Map& map, int32_t from, int32_t limit) {
  std::vector<int32_t> passed;
  int32_t id = from;
  while (id <= limit) {
    auto mark = marks.next.find(id);
    if (mark != marks.next.end()) {
      passed.push_back(id);
      id = mark->second;
    } else if (map.count(id) != 0) {
      passed.push_back(id);
      ++id;
    } else {
      break;
    }
  }
  for (int32_t p : passed) marks.next[p] = id;
  return id;
}

void ForgetMarks(TFreeIdMarks& marks, size_t mapSize) {
  if (!marks.next.empty()) std::unordered_map<int32_t, int32_t>().swap(marks.next);
  marks.mapSize = mapSize;
}

// A map that changed size without the registry knowing (emptied as a whole) drops the marks.
void CheckMarks(TFreeIdMarks& marks, size_t mapSize) {
  if (mapSize != marks.mapSize) ForgetMarks(marks, mapSize);
}

// SearchFree over the numbers of a registry map (registry lock held), with the same answers.
template <class Map>
int32_t RenumberFree(TFreeIdMarks& marks, const Map& map, int32_t hint, int32_t low, int32_t high) {
  int32_t start = (hint >= low && hint <= high) ? hint : low;
  int32_t id = FirstFreeMarked(marks, map, start, high);
  if (id <= high) return id;
  if (start == low) return 0;
  id = FirstFreeMarked(marks, map, low, start - 1);
  return id < start ? id : 0;
}

}  // namespace

int32_t CompareProcId(const TProcInfo* a, const TProcInfo* b) { return a->pid - b->pid; }

// ---------------------------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------------------------

FlowPtr CRegistry::GetFlow(int32_t pid) const {
  if (pid == 0) return nullptr;
  CLockGuard g(lock);
  auto it = procs.find(pid);
  return it == procs.end() ? nullptr : it->second;
}

FlowPtr CRegistry::GetFlowByName(const char* name) const {
  if (!name) return nullptr;
  // The editing service rewrites a flow's name under its flow lock: each name is compared under
  // that lock, taken after the registry lock is released (never the two nested).
  std::vector<FlowPtr> flows;
  AllFlows(flows);
  for (auto& flow : flows) {
    CFlowGuard f(*flow);
    if (strncmp(flow->info.name, name, sizeof(flow->info.name)) == 0) return flow;
  }
  return nullptr;
}

StepPtr CRegistry::GetStep(int32_t sid) const {
  if (sid == 0) return nullptr;
  CLockGuard g(lock);
  auto it = steps.find(sid);
  return it == steps.end() ? nullptr : it->second;
}

NodePtr CRegistry::GetNode(int32_t nid) const {
  if (nid == 0) return nullptr;
  CLockGuard g(lock);
  auto it = nodes.find(nid);
  return it == nodes.end() ? nullptr : it->second;
}

TaskPtr CRegistry::GetTask(int32_t id) const {
  CLockGuard g(lock);
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : it->second;
}

FlowPtr CRegistry::FindFlowHandle(const IFlow* handle) const {
  if (!handle) return nullptr;
  CLockGuard g(lock);
  for (auto& [pid, flow] : procs) {
    if (flow->Handle() == handle) return flow;
  }
  return nullptr;
}

TaskPtr CRegistry::NodeTask(const CNode* node) const {
  CLockGuard g(lock);
  if (!node->task) return nullptr;
  auto it = tasks.find(node->info.task);
  if (it == tasks.end() || it->second.get() != node->task) return nullptr;
  return it->second;
}

void CRegistry::SysFlows(std::vector<FlowPtr>& out) const {
  CLockGuard g(lock);
  for (auto& [pid, f] : procs) {
    if (f->GetType() == PEX_PROC_SYSTEM) out.push_back(f);
  }
}

void CRegistry::NormalFlows(std::vector<FlowPtr>& out) const {
  CLockGuard g(lock);
  for (auto& [pid, f] : procs) {
    if (f->GetType() != PEX_PROC_SYSTEM) out.push_back(f);
  }
}

void CRegistry::AllTasks(std::vector<TaskPtr>& out) const {
  CLockGuard g(lock);
  for (auto& [id, task] : tasks) out.push_back(task);
}

void CRegistry::AllNodes(std::vector<NodePtr>& out) const {
  CLockGuard g(lock);
  for (auto& [nid, node] : nodes) out.push_back(node);
}

int32_t CRegistry::BusyRuns() const {
  int32_t busy = 0;
  CLockGuard g(lock);
  for (auto& [pid, flow] : procs) {
    if (flow->GetType() < PEX_PROC_PAUSE) busy |= flow->GetStatus();
  }
  return busy;
}

// Only a name the creation itself would give can clash with a new flow's.
std::unordered_set<int32_t> CRegistry::FileNamePids() const {
  std::unordered_set<int32_t> ids;
  CLockGuard g(lock);
  for (auto& [pid, flow] : procs) {
    const char* name = flow->GetFileName();
    char* end = nullptr;
    long id = strtol(name, &end, 10);
    char again[32];
    snprintf(again, sizeof(again), "%ld.proc", id);
    if (end != name && strcmp(again, name) == 0) ids.insert(static_cast<int32_t>(id));
  }
  return ids;
}

bool CRegistry::ProcTaken(int32_t pid) const {
  CLockGuard g(lock);
  return procs.count(pid) != 0;
}

// ---------------------------------------------------------------------------------------------
// Identifiers and registration
// ---------------------------------------------------------------------------------------------

int32_t CRegistry::GetFreeProcId(int32_t hint) {
  return SearchFree(hint, PEX_PID_MIN, PEX_PID_MAX, [&](int32_t id) { return ProcTaken(id); });
}

int32_t CRegistry::GetFreeStepId(int32_t hint) {
  return SearchFree(hint, PEX_SID_MIN, PEX_SID_MAX,
                    [&](int32_t id) { return GetStep(id) != nullptr; });
}

int32_t CRegistry::GetFreeNodeId(int32_t hint) {
  return SearchFree(hint, PEX_NID_MIN, PEX_NID_MAX,
                    [&](int32_t id) { return GetNode(id) != nullptr; });
}

// The renumbering of a duplicate id is the free-number search over the map, held under the
// registry lock; the marks let a folder of many files sharing ids load in linear time.
int32_t CRegistry::RegisterStep(const StepPtr& step) {
  CLockGuard g(lock);  // held from the test to the insert: two can never share an id
  CheckMarks(stepMarks, steps.size());
  auto holder = steps.find(step->info.sid);
  if (holder != steps.end() && holder->second == step) return 0;
  if (holder != steps.end() || step->info.sid == 0) {
    int32_t hint = (step->pid % 100) * 100 + 20051;
    int32_t sid = RenumberFree(stepMarks, steps, hint, PEX_SID_MIN, PEX_SID_MAX);
    if (sid == 0) return PEX_RET("CWorkMain::RegisterStep", PEX_E_INVALID);
    step->info.sid = sid;
  }
  steps[step->info.sid] = step;
  stepMarks.mapSize = steps.size();
  return 0;
}

void CRegistry::UnregisterStep(int32_t sid, const TStep* only) {
  CLockGuard g(lock);
  auto it = steps.find(sid);
  if (it == steps.end() || (only && it->second.get() != only)) return;
  steps.erase(it);
  ForgetMarks(stepMarks, steps.size());  // a number given back: a known run may have a gap
}

int32_t CRegistry::RegisterNode(const NodePtr& node) {
  CLockGuard g(lock);
  CheckMarks(nodeMarks, nodes.size());
  auto holder = nodes.find(node->info.nid);
  if (holder != nodes.end() && holder->second == node) return 0;
  if (holder != nodes.end() || node->info.nid == 0) {
    int32_t nid = RenumberFree(nodeMarks, nodes, node->info.nid, PEX_NID_MIN, PEX_NID_MAX);
    if (nid == 0) return PEX_RET("CWorkMain::RegisterNode", PEX_E_INVALID);
    node->info.nid = nid;
  }
  nodes[node->info.nid] = node;
  nodeMarks.mapSize = nodes.size();
  return 0;
}

void CRegistry::UnregisterNode(int32_t nid, const CNode* only) {
  CLockGuard g(lock);
  auto it = nodes.find(nid);
  if (it == nodes.end() || (only && it->second.get() != only)) return;
  nodes.erase(it);
  ForgetMarks(nodeMarks, nodes.size());
}

int32_t CRegistry::RegistSysProc(const FlowPtr& flow, int32_t type) {
  if (type == PEX_PROC_SYSTEM) return 1;
  if (type < PEX_PROC_MAIN || type > PEX_PROC_CONTINUE) return 0;
  CLockGuard g(lock);
  if (sysProcs[type]) return 0;
  sysProcs[type] = flow;
  return 1;
}

int32_t CRegistry::UnregistSysProc(const CFlow* flow) {
  CLockGuard g(lock);
  for (int32_t type = PEX_PROC_MAIN; type <= PEX_PROC_CONTINUE; ++type) {
    if (sysProcs[type].get() == flow) {
      sysProcs[type].reset();
      break;
    }
  }
  return 1;
}

FlowPtr CRegistry::GetSysProcSlot(int32_t type) const {
  if (type < PEX_PROC_MAIN || type > PEX_PROC_CONTINUE) return nullptr;
  CLockGuard g(lock);
  return sysProcs[type];
}

int32_t CRegistry::AllFlows(std::vector<FlowPtr>& out) const {
  CLockGuard g(lock);
  for (auto& [pid, flow] : procs) out.push_back(flow);
  return (int32_t)procs.size();
}

int32_t CRegistry::AddFlow(const FlowPtr& flow) {
  CLockGuard g(lock);
  if (procs.count(flow->GetId())) return PEX_E_EXISTS;
  procs[flow->GetId()] = flow;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Tasks
// ---------------------------------------------------------------------------------------------

TaskPtr CRegistry::AddTask(int32_t id, const TaskPtr& made) {
  CLockGuard g(lock);
  auto [it, inserted] = tasks.emplace(id, made);
  return it->second;
}

void CRegistry::BindTask(CNode& node, CTask* task) {
  CLockGuard g(lock);
  node.task = task;
}

TaskPtr CRegistry::EraseTask(int32_t id) {
  CLockGuard g(lock);
  auto it = tasks.find(id);
  if (it == tasks.end()) return nullptr;
  TaskPtr task = it->second;
  tasks.erase(it);
  // No node keeps a pointer to a task that is gone.
  for (auto& [nid, node] : nodes) {
    if (node->task == task.get()) node->task = nullptr;
  }
  return task;
}

std::unordered_map<int32_t, TaskPtr> CRegistry::TakeAllTasks() {
  std::unordered_map<int32_t, TaskPtr> taken;
  CLockGuard g(lock);
  taken.swap(tasks);
  for (auto& [nid, node] : nodes) node->task = nullptr;
  return taken;
}

// ---------------------------------------------------------------------------------------------
// Emptying
// ---------------------------------------------------------------------------------------------

void CRegistry::Reserve(size_t stepCount, size_t nodeCount) {
  CLockGuard g(lock);
  steps.reserve(stepCount);
  nodes.reserve(nodeCount);
}

void CRegistry::ClearFlows() {
  CLockGuard g(lock);
  for (auto& slot : sysProcs) slot.reset();
  nodes.clear();
  steps.clear();
  procs.clear();
}

void CRegistry::Clear() {
  std::unordered_map<int32_t, TaskPtr> goneTasks;
  std::unordered_map<int32_t, FlowPtr> goneProcs;
  std::unordered_map<int32_t, StepPtr> goneSteps;
  std::unordered_map<int32_t, NodePtr> goneNodes;
  FlowPtr goneSlots[6];
  {
    CLockGuard g(lock);
    goneTasks.swap(tasks);
    goneProcs.swap(procs);
    goneSteps.swap(steps);
    goneNodes.swap(nodes);
    for (int i = 0; i < 6; ++i) goneSlots[i].swap(sysProcs[i]);
    ForgetMarks(stepMarks, 0);
    ForgetMarks(nodeMarks, 0);
  }
  // A flow or task let go of here may unregister from this (now empty) registry.
}

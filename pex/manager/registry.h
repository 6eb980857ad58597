// registry.h: the registry of the engine's objects: the flows, steps, nodes and tasks by id, the
// special-flow slots, and the allocation of free ids. Its lock (R) is taken by every operation
// for its own work only; lookups hand out shared pointers that stay valid after it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/handles.h"
#include "oskit.h"
#include "pex.h"

// What the renumbering of duplicate ids at registration has learnt (registry lock): for an id
// it passed, the first id it then found free above it. Between two renumberings ids are only
// taken, never given back, so every id from a marked one up to its mark is still taken and a
// later search that lands in that run jumps past it. Loading a folder of many files that share
// their ids is so linear instead of quadratic. Any id given back drops every mark.
struct TFreeIdMarks {
  std::unordered_map<int32_t, int32_t> next;  // passed id -> first id found free above it
  size_t mapSize = 0;  // size of the registry map after the last change the marks know of
};

// The free-number search: start at the hint when it lies in low..high, else at low; probe up to
// high, then wrap round from low; 0 when every number is taken.
template <class Taken>
int32_t SearchFree(int32_t hint, int32_t low, int32_t high, Taken taken) {
  int32_t start = (hint >= low && hint <= high) ? hint : low;
  for (int32_t id = start; id <= high; ++id) {
    if (!taken(id)) return id;
  }
  for (int32_t id = low; id < start; ++id) {
    if (!taken(id)) return id;
  }
  return 0;
}

// The sort order of the list of all flows: ascending pid.
int32_t CompareProcId(const TProcInfo* a, const TProcInfo* b);

class CRegistry {
 public:
  CRegistry() = default;
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // ---- lookups ------------------------------------------------------------------------------
  FlowPtr GetFlow(int32_t pid) const;                 // NULL for 0 or none
  StepPtr GetStep(int32_t sid) const;                 // NULL for 0 or none
  NodePtr GetNode(int32_t nid) const;                 // NULL for 0 or none
  TaskPtr GetTask(int32_t id) const;                  // NULL when none (0 is an id like any other)
  FlowPtr GetFlowByName(const char* name) const;      // copy under R, each compared under its F
  FlowPtr FindFlowHandle(const IFlow* handle) const;  // the live flow behind a host handle
  TaskPtr NodeTask(const CNode* node) const;          // the live task a node is bound to, or NULL
  int32_t AllFlows(std::vector<FlowPtr>& out) const;  // every flow in map order; the count
  void SysFlows(std::vector<FlowPtr>& out) const;     // flows of type 6
  void NormalFlows(std::vector<FlowPtr>& out) const;  // flows of types 0..5
  void AllTasks(std::vector<TaskPtr>& out) const;
  void AllNodes(std::vector<NodePtr>& out) const;
  // The OR of the reported statuses of the flows of types 0..3: 0 when none is busy.
  int32_t BusyRuns() const;
  // The pids whose "%d.proc" is the file name of a live flow.
  std::unordered_set<int32_t> FileNamePids() const;
  bool ProcTaken(int32_t pid) const;

  // ---- ids and registration -----------------------------------------------------------------
  int32_t GetFreeProcId(int32_t hint);        // free pid 1010..1999 from hint; 0 when full
  int32_t GetFreeStepId(int32_t hint);        // free sid 20001..29999 from hint; 0
  int32_t GetFreeNodeId(int32_t hint);        // free nid 1000001..99999999 from hint; 0
  void Reserve(size_t steps, size_t nodes);   // room for that many without a rehash
  int32_t RegisterStep(const StepPtr& step);  // entered, renumbered when taken; -1000 full
  void UnregisterStep(int32_t sid, const TStep* only);  // erased (only that object when given)
  int32_t RegisterNode(const NodePtr& node);  // entered, renumbered when taken; -1000 full
  void UnregisterNode(int32_t nid, const CNode* only);
  int32_t AddFlow(const FlowPtr& flow);  // entered under its pid: 0, -985 pid taken
  int32_t RegistSysProc(const FlowPtr& flow, int32_t type);  // 1 slot taken / type 6, 0 refused
  int32_t UnregistSysProc(const CFlow* flow);                // its slot freed; always 1
  FlowPtr GetSysProcSlot(int32_t type) const;  // the flow in special slot 1..5, or NULL

  // ---- tasks --------------------------------------------------------------------------------
  TaskPtr AddTask(int32_t id, const TaskPtr& made);  // made entered, unless one is there: that one
  void BindTask(CNode& node, CTask* task);           // the node's task pointer, written under R
  TaskPtr EraseTask(int32_t id);                     // out of the map, its nodes forget it; or NULL
  std::unordered_map<int32_t, TaskPtr> TakeAllTasks();  // the map emptied; nodes forget them

  // ---- emptying -----------------------------------------------------------------------------
  void ClearFlows();  // special slots, nodes, steps and flows (the callers hold the flows)
  void Clear();       // all of it, tasks too; what goes is let go of outside R

 private:
  friend struct EngineProbe;  // tests: a flow dropped behind the services' backs
  mutable CLock lock;
  std::unordered_map<int32_t, TaskPtr> tasks GUARDED_BY(lock);  // task id -> task
  std::unordered_map<int32_t, FlowPtr> procs GUARDED_BY(lock);  // pid -> flow
  std::unordered_map<int32_t, StepPtr> steps GUARDED_BY(lock);  // sid -> step
  std::unordered_map<int32_t, NodePtr> nodes GUARDED_BY(lock);  // nid -> node
  FlowPtr sysProcs[6] GUARDED_BY(lock);     // special-flow slots 1..5; [0] unused
  TFreeIdMarks stepMarks GUARDED_BY(lock);  // renumbering of duplicate sids
  TFreeIdMarks nodeMarks GUARDED_BY(lock);  // renumbering of duplicate nids
};

// registry.cpp: the flow registry and its identifiers: the free-id searches, the creation of a
// flow, the registration of steps, nodes and special flows.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/path.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "prefs.h"
#include "store/record_check.h"
#include "task/task.h"

namespace {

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
int32_t RenumberFree(TFreeIdMarks& marks, const Map& map, int32_t hint, int32_t low,
                     int32_t high) {
  int32_t start = (hint >= low && hint <= high) ? hint : low;
  int32_t id = FirstFreeMarked(marks, map, start, high);
  if (id <= high) return id;
  if (start == low) return 0;
  id = FirstFreeMarked(marks, map, low, start - 1);
  return id < start ? id : 0;
}

// The pids whose "%d.proc" is the file name of a live flow. Only a name the creation itself
// would give can clash with a new flow's.
std::unordered_set<int32_t> FileNamePids(CWorkMain* wm) {
  std::unordered_set<int32_t> ids;
  CLockGuard g(wm->m_regLock);
  for (auto& [pid, flow] : wm->m_procs) {
    const char* name = flow->GetFileName();
    char* end = nullptr;
    long id = strtol(name, &end, 10);
    char again[32];
    snprintf(again, sizeof(again), "%ld.proc", id);
    if (end != name && strcmp(again, name) == 0) ids.insert(static_cast<int32_t>(id));
  }
  return ids;
}

// A "%d.proc" already in the flow folder that is no live flow's (it did not load: damaged, of
// the other form, a duplicate pid) is still the user's: a new flow of that pid would replace it
// with its first save.
bool ProcFileExists(const std::string& folder, int32_t pid) {
  if (folder.empty()) return false;
  return is_file_exist(JoinPath(folder, std::to_string(pid) + ".proc").c_str()) != 0;
}

}  // namespace

int32_t CompareProcId(const TProcInfo* a, const TProcInfo* b) { return a->pid - b->pid; }

// ---------------------------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------------------------

bool CWorkMain::ProcTaken(int32_t pid) {
  CLockGuard g(m_regLock);
  return m_procs.count(pid) != 0;
}

bool CWorkMain::StepTaken(int32_t sid) { return GetStep(sid) != nullptr; }

bool CWorkMain::NodeTaken(int32_t nid) { return GetNode(nid) != nullptr; }

int32_t CWorkMain::FreeId(int32_t hint, int32_t low, int32_t high,
                          bool (CWorkMain::*taken)(int32_t)) {
  return SearchFree(hint, low, high, [&](int32_t id) { return (this->*taken)(id); });
}

int32_t CWorkMain::GetFreeProcId(int32_t hint) {
  return FreeId(hint, PEX_PID_MIN, PEX_PID_MAX, &CWorkMain::ProcTaken);
}

int32_t CWorkMain::GetFreeStepId(int32_t hint) {
  return FreeId(hint, PEX_SID_MIN, PEX_SID_MAX, &CWorkMain::StepTaken);
}

int32_t CWorkMain::GetFreeNodeId(int32_t hint) {
  return FreeId(hint, PEX_NID_MIN, PEX_NID_MAX, &CWorkMain::NodeTaken);
}

// ---------------------------------------------------------------------------------------------
// The flow registry
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::CreateProc(TProcInfo* io) {
  if (int32_t rc = CheckRecord("CWorkMain::CreateProc", io); rc != 0) return rc;
  if (!EnterEngine()) return PEX_RET("CWorkMain::CreateProc", PEX_E_BUSY);
  CLockGuard e(m_lock, kAdoptLock);
  // A loaded flow keeps the name of the file it came from, which may be that of another pid:
  // a new flow must not get a pid whose file name is already taken, or both save to one file.
  std::unordered_set<int32_t> named = FileNamePids(this);
  const std::string folder = GetFlowPath();
  io->pid = SearchFree(io->pid, PEX_PID_MIN, PEX_PID_MAX, [&](int32_t pid) {
    return ProcTaken(pid) || named.count(pid) != 0 || ProcFileExists(folder, pid);
  });
  if (io->pid == 0) {
    // Every pid of the range is taken: refuse rather than store a flow under 0.
    return PEX_RET("CWorkMain::CreateProc", PEX_E_INVALID);
  }
  auto flow = std::make_shared<CFlow>();
  flow->SetInfo(io);
  if (io->type != PEX_PROC_NORMAL && !RegistSysProc(flow, io->type)) {
    flow.reset();
    PEX_ERR("CWorkMain::CreateProc", "proc:%d sys type error.", io->pid);
    return PEX_E_PROC_TYPE;
  }
  CLockGuard g(m_regLock);
  m_procs[io->pid] = flow;
  return 0;
}

// The renumbering of a duplicate id is the free-number search over the map, held under the
// registry lock; the marks let a folder of many files sharing ids load in linear time.
int32_t CWorkMain::RegisterStep(const StepPtr& step) {
  CLockGuard g(m_regLock);  // held from the test to the insert: two can never share an id
  CheckMarks(m_stepMarks, m_steps.size());
  auto holder = m_steps.find(step->info.sid);
  if (holder != m_steps.end() && holder->second == step) return 0;
  if (holder != m_steps.end() || step->info.sid == 0) {
    int32_t hint = (step->pid % 100) * 100 + 20051;
    int32_t sid = RenumberFree(m_stepMarks, m_steps, hint, PEX_SID_MIN, PEX_SID_MAX);
    if (sid == 0) return PEX_RET("CWorkMain::RegisterStep", PEX_E_INVALID);
    step->info.sid = sid;
  }
  m_steps[step->info.sid] = step;
  m_stepMarks.mapSize = m_steps.size();
  return 0;
}

void CWorkMain::UnregisterStep(int32_t sid, const TStep* only) {
  CLockGuard g(m_regLock);
  auto it = m_steps.find(sid);
  if (it == m_steps.end() || (only && it->second.get() != only)) return;
  m_steps.erase(it);
  ForgetMarks(m_stepMarks, m_steps.size());  // a number given back: a known run may have a gap
}

int32_t CWorkMain::RegisterNode(const NodePtr& node) {
  CLockGuard g(m_regLock);
  CheckMarks(m_nodeMarks, m_nodes.size());
  auto holder = m_nodes.find(node->info.nid);
  if (holder != m_nodes.end() && holder->second == node) return 0;
  if (holder != m_nodes.end() || node->info.nid == 0) {
    int32_t nid = RenumberFree(m_nodeMarks, m_nodes, node->info.nid, PEX_NID_MIN, PEX_NID_MAX);
    if (nid == 0) return PEX_RET("CWorkMain::RegisterNode", PEX_E_INVALID);
    node->info.nid = nid;
  }
  m_nodes[node->info.nid] = node;
  m_nodeMarks.mapSize = m_nodes.size();
  return 0;
}

void CWorkMain::UnregisterNode(int32_t nid, const CNode* only) {
  CLockGuard g(m_regLock);
  auto it = m_nodes.find(nid);
  if (it == m_nodes.end() || (only && it->second.get() != only)) return;
  m_nodes.erase(it);
  ForgetMarks(m_nodeMarks, m_nodes.size());
}

int32_t CWorkMain::RegistSysProc(const FlowPtr& flow, int32_t type) {
  if (type == PEX_PROC_SYSTEM) return 1;
  if (type < PEX_PROC_MAIN || type > PEX_PROC_CONTINUE) return 0;
  CLockGuard g(m_regLock);
  if (m_sysProcs[type]) return 0;
  m_sysProcs[type] = flow;
  return 1;
}

int32_t CWorkMain::UnregistSysProc(const CFlow* flow) {
  CLockGuard g(m_regLock);
  for (int32_t type = PEX_PROC_MAIN; type <= PEX_PROC_CONTINUE; ++type) {
    if (m_sysProcs[type].get() == flow) {
      m_sysProcs[type].reset();
      break;
    }
  }
  return 1;
}

FlowPtr CWorkMain::GetSysProcSlot(int32_t type) {
  if (type < PEX_PROC_MAIN || type > PEX_PROC_CONTINUE) return nullptr;
  CLockGuard g(m_regLock);
  return m_sysProcs[type];
}

int32_t CWorkMain::GetAllFlow(std::vector<FlowPtr>& out) {
  CLockGuard g(m_regLock);
  for (auto& [pid, flow] : m_procs) out.push_back(flow);
  return (int32_t)m_procs.size();
}

int32_t CWorkMain::AddProc(const FlowPtr& flow) {
  CLockGuard g(m_regLock);
  if (m_procs.count(flow->GetId())) return PEX_E_EXISTS;
  m_procs[flow->GetId()] = flow;
  return 0;
}

// edit_services.cpp: the editing and query services behind the exported editing functions. Each one
// turns the caller's id into its flow, step or node, holds the engine lock across the lookup and
// the flow's own member, and reads the places a step or node carries under its flow's lock
// (editing renumbers them there). Lock order: engine lock, flow lock, registry lock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/path.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "store/flow_file.h"
#include "store/record_check.h"

namespace {

// Where the free-id search for a new step begins: the flow's last two digits and the place the
// caller asked for (as asked, before the flow clamps it). 0 when the sum does not fit 32 bits.
int32_t StepIdHint(int32_t pid, int32_t index) {
  int64_t hint = int64_t(pid % 100) * 100 + PEX_SID_MIN + index;
  return hint < INT32_MIN || hint > INT32_MAX ? 0 : static_cast<int32_t>(hint);
}

// The step of that id and the live flow that owns it; false when either is missing.
bool FindStep(CWorkMain* wm, int32_t sid, FlowPtr* flow, StepPtr* step) {
  *step = wm->GetStep(sid);
  if (!*step) return false;
  *flow = wm->GetFlow((*step)->pid);
  return *flow && flow->get() == (*step)->flow;
}

// The node of that id and the live flow that owns it; false when either is missing.
bool FindNode(CWorkMain* wm, int32_t nid, FlowPtr* flow, NodePtr* node) {
  *node = wm->GetNode(nid);
  if (!*node) return false;
  *flow = wm->GetFlow((*node)->pid);
  return *flow && flow->get() == (*node)->flow;
}

// Under the engine lock: the step by id, then call(flow, step index) under its flow lock.
// `missing` is the code for an unknown id.
template <typename Call>
int32_t OnStep(CWorkMain* wm, const char* fn, int32_t sid, int32_t missing, Call call) {
  if (!wm->EnterEngine()) return PEX_RET(fn, PEX_E_BUSY);
  CLockGuard e(wm->EngineLock(), kAdoptLock);
  FlowPtr flow;
  StepPtr step;
  if (!FindStep(wm, sid, &flow, &step)) return PEX_RET(fn, missing);
  CFlowGuard g(*flow);
  return call(*flow, step->index);
}

// Under the engine lock: the node by id, then call(flow, step index, node index) under its flow
// lock, once the node is seen at the places it carries.
template <typename Call>
int32_t OnNode(CWorkMain* wm, const char* fn, int32_t nid, Call call) {
  if (!wm->EnterEngine()) return PEX_RET(fn, PEX_E_BUSY);
  CLockGuard e(wm->EngineLock(), kAdoptLock);
  FlowPtr flow;
  NodePtr node;
  if (!FindNode(wm, nid, &flow, &node)) return PEX_RET(fn, PEX_E_NOT_FOUND);
  CFlow& f = *flow;
  CFlowGuard g(f);
  int32_t si = node->stepIndex, ni = node->pos;
  bool placed = si >= 0 && static_cast<size_t>(si) < f.steps.size() && ni >= 0 &&
                static_cast<size_t>(ni) < f.steps[si]->nodes.size() &&
                f.steps[si]->nodes[ni] == node;
  if (!placed) return PEX_RET(fn, PEX_E_NOT_FOUND);
  return call(f, si, ni);
}

// A "%d.proc" already in the flow folder that is no live flow's (it did not load: damaged, of
// the other form, a duplicate pid) is still the user's: a new flow of that pid would replace it
// with its first save.
bool ProcFileExists(const std::string& folder, int32_t pid) {
  if (folder.empty()) return false;
  return is_file_exist(JoinPath(folder, std::to_string(pid) + ".proc").c_str()) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creating a flow
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::CreateProc(TProcInfo* io) {
  if (int32_t rc = CheckRecord("CWorkMain::CreateProc", io); rc != 0) return rc;
  if (!EnterEngine()) return PEX_RET("CWorkMain::CreateProc", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  // A loaded flow keeps the name of the file it came from, which may be that of another pid:
  // a new flow must not get a pid whose file name is already taken, or both save to one file.
  std::unordered_set<int32_t> named = engine->registry.FileNamePids();
  const std::string folder = GetFlowPath();
  io->pid = SearchFree(io->pid, PEX_PID_MIN, PEX_PID_MAX, [&](int32_t pid) {
    return engine->registry.ProcTaken(pid) || named.count(pid) != 0 || ProcFileExists(folder, pid);
  });
  if (io->pid == 0) {
    // Every pid of the range is taken: refuse rather than store a flow under 0.
    return PEX_RET("CWorkMain::CreateProc", PEX_E_INVALID);
  }
  auto flow = std::make_shared<CFlow>(engine);
  flow->SetInfo(io);
  if (io->type != PEX_PROC_NORMAL && !RegistSysProc(flow, io->type)) {
    flow.reset();
    PEX_ERR("CWorkMain::CreateProc", "proc:%d sys type error.", io->pid);
    return PEX_E_PROC_TYPE;
  }
  engine->registry.AddFlow(flow);  // its pid is free: every creation holds E
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::InsertStep(int32_t pid, int32_t index, TStepInfo* record) {
  if (!record) return PEX_RET("CWorkMain::InsertStep", PEX_E_INVALID);
  if (!EnterEngine()) return PEX_RET("CWorkMain::InsertStep", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow = GetFlow(pid);
  if (!flow) return PEX_RET("CWorkMain::InsertStep", PEX_E_NOT_FOUND);
  record->sid = GetFreeStepId(StepIdHint(pid, index));  // stays also when the flow refuses
  if (record->sid == 0) {
    // Every step id is in use: a step under 0 could never be found again.
    PEX_ERR("CWorkMain::InsertStep", "no free step id");
    return PEX_RET("CWorkMain::InsertStep", PEX_E_INVALID);
  }
  return flow->InsertStep(index, record);
}

int32_t CWorkMain::InsertNode(int32_t sid, int32_t pos, TNodeInfo* record) {
  if (!record) return PEX_RET("CWorkMain::InsertNode", PEX_E_INVALID);
  return OnStep(this, "CWorkMain::InsertNode", sid, PEX_E_NOT_FOUND,
                [&](CFlow& f, int32_t si) { return f.InsertNode(si, pos, record); });
}

int32_t CWorkMain::InsertNode(int32_t sid, int32_t pos, int32_t task, const char* cmd) {
  if (!cmd) return PEX_RET("CWorkMain::InsertNode", PEX_E_INVALID);
  return OnStep(this, "CWorkMain::InsertNode", sid, PEX_E_NOT_FOUND,
                [&](CFlow& f, int32_t si) { return f.InsertNode(si, pos, task, cmd); });
}

int32_t CWorkMain::UpdateProc(const TProcInfo* record) {
  if (int32_t rc = CheckRecord("CWorkMain::UpdateProc", record); rc != 0) return rc;
  if (!EnterEngine()) return PEX_RET("CWorkMain::UpdateProc", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow = GetFlow(record->pid);
  if (!flow) return PEX_RET("CWorkMain::UpdateProc", PEX_E_NOT_FOUND);
  CFlowGuard g(*flow);
  // Whether the flow may be edited is known before any slot moves: a refused update leaves
  // every special-proc slot as it was.
  if (!flow->IsEditable()) {
    PEX_ERR("CFlow::Update", "This proc is busy now...can't edit.");
    return PEX_E_BUSY;
  }
  const int32_t oldType = flow->GetType();
  const int32_t newType = record->type;
  const bool move = newType != oldType;
  if (move) {
    if (oldType != PEX_PROC_NORMAL) UnregistSysProc(flow.get());
    if (newType != PEX_PROC_NORMAL && !RegistSysProc(flow, newType)) {
      if (oldType != PEX_PROC_NORMAL) RegistSysProc(flow, oldType);
      PEX_ERR("CWorkMain::UpdateProc", "proc:%d sys type error.", flow->GetId());
      return PEX_E_PROC_TYPE;
    }
  }
  int32_t rc = flow->Update(record);
  if (rc != 0 && move) {
    // The header stayed as it was: so do the slots.
    if (newType != PEX_PROC_NORMAL) UnregistSysProc(flow.get());
    if (oldType != PEX_PROC_NORMAL) RegistSysProc(flow, oldType);
  }
  return rc;
}

int32_t CWorkMain::UpdateStep(TStepInfo* record) {
  if (!record) return PEX_RET("CWorkMain::UpdateStep", PEX_E_INVALID);
  return OnStep(this, "CWorkMain::UpdateStep", record->sid, PEX_E_STEP_ID,
                [&](CFlow& f, int32_t si) { return f.UpdateStep(si, record); });
}

int32_t CWorkMain::UpdateNode(TNodeInfo* record) {
  if (!record) return PEX_RET("CWorkMain::UpdateNode", PEX_E_INVALID);
  return OnNode(this, "CWorkMain::UpdateNode", record->nid,
                [&](CFlow& f, int32_t si, int32_t ni) { return f.UpdateNode(si, ni, record); });
}

int32_t CWorkMain::UpdateNode(int32_t nid, const char* cmd) {
  if (!cmd) return PEX_RET("CWorkMain::UpdateNode", PEX_E_INVALID);
  return OnNode(this, "CWorkMain::UpdateNode", nid,
                [&](CFlow& f, int32_t si, int32_t ni) { return f.UpdateNode(si, ni, cmd); });
}

int32_t CWorkMain::EnableStep(int32_t sid, int32_t enable) {
  return OnStep(this, "CWorkMain::EnableStep", sid, PEX_E_NOT_FOUND,
                [&](CFlow& f, int32_t si) { return f.EnableStep(si, enable); });
}

int32_t CWorkMain::EnableNode(int32_t nid, int32_t enable) {
  return OnNode(this, "CWorkMain::EnableNode", nid,
                [&](CFlow& f, int32_t si, int32_t ni) { return f.EnableNode(si, ni, enable); });
}

int32_t CWorkMain::BreakStep(int32_t sid) {
  return OnStep(this, "CWorkMain::BreakStep", sid, PEX_E_NOT_FOUND,
                [&](CFlow& f, int32_t si) { return f.BreakStep(si); });
}

int32_t CWorkMain::BreakNode(int32_t nid) {
  return OnNode(this, "CWorkMain::BreakNode", nid,
                [&](CFlow& f, int32_t si, int32_t ni) { return f.BreakNode(si, ni); });
}

int32_t CWorkMain::DeleteStep(int32_t sid) {
  return OnStep(this, "CWorkMain::DeleteStep", sid, PEX_E_NOT_FOUND,
                [&](CFlow& f, int32_t si) { return f.DeleteStep(si); });
}

int32_t CWorkMain::DeleteNode(int32_t nid) {
  return OnNode(this, "CWorkMain::DeleteNode", nid,
                [&](CFlow& f, int32_t si, int32_t ni) { return f.DeleteNode(si, ni); });
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::GetAllProcInfo(TProcInfo* out) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetAllProcInfo", 0);
  CLockGuard e(engineLock, kAdoptLock);
  std::vector<FlowPtr> flows;
  int32_t count = GetAllFlow(flows);
  if (!out) return count;
  for (int32_t i = 0; i < count; ++i) {
    CFlowGuard g(*flows[i]);
    out[i] = flows[i]->info;
  }
  std::sort(out, out + count,
            [](const TProcInfo& a, const TProcInfo& b) { return CompareProcId(&a, &b) < 0; });
  return count;
}

int32_t CWorkMain::GetAllStep(int32_t pid, TStepInfo* out) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetAllStep", 0);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow = GetFlow(pid);
  if (!flow) return PEX_RET("CWorkMain::GetAllStep", 0);
  return flow->GetAllStep(out);
}

int32_t CWorkMain::GetAllNode(int32_t sid, TNodeInfo* out) {
  int32_t rc = OnStep(this, "CWorkMain::GetAllNode", sid, 0,
                      [&](CFlow& f, int32_t si) { return f.GetAllNode(si, out); });
  return rc < 0 ? 0 : rc;
}

int32_t CWorkMain::GetAllNode(int32_t sid, int32_t task, TNodeInfo* out) {
  int32_t rc = OnStep(this, "CWorkMain::GetAllNode", sid, 0,
                      [&](CFlow& f, int32_t si) { return f.GetAllNode(si, task, out); });
  return rc < 0 ? 0 : rc;
}

int32_t CWorkMain::GetProcInfo(int32_t pid, TProcInfo* out) {
  if (pid == 0) return PEX_RET("CWorkMain::GetProcInfo", PEX_E_INVALID);
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetProcInfo", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow = GetFlow(pid);
  if (!flow) return PEX_E_NOT_FOUND;
  if (out) {
    CFlowGuard g(*flow);
    *out = flow->info;
  }
  return 0;
}

int32_t CWorkMain::GetStepInfo(int32_t sid, TStepInfo* out) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetStepInfo", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow;
  StepPtr step;
  bool owned = FindStep(this, sid, &flow, &step);
  if (!step) return PEX_E_NOT_FOUND;
  if (out) {
    std::optional<CFlowGuard> g;
    if (owned) g.emplace(*flow);
    *out = step->info;
  }
  return 0;
}

int32_t CWorkMain::GetNodeInfo(int32_t nid, TNodeInfo* out) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetNodeInfo", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow;
  NodePtr node;
  bool owned = FindNode(this, nid, &flow, &node);
  if (!node) return PEX_E_NOT_FOUND;
  if (out) {
    std::optional<CFlowGuard> g;
    if (owned) g.emplace(*flow);
    *out = node->info;
  }
  return 0;
}

int32_t CWorkMain::GetNodeCmd(int32_t nid, char* out) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::GetNodeCmd", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  FlowPtr flow;
  NodePtr node;
  bool owned = FindNode(this, nid, &flow, &node);
  if (!node) return PEX_E_NOT_FOUND;
  // The buffer is a command field's size: a longer line is cut there, always terminated.
  std::optional<CFlowGuard> g;
  if (owned) g.emplace(*flow);
  return node->GetCmdLine(out, PEX_CMD_SIZE);
}

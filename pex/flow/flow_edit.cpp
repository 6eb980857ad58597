// flow_edit.cpp: editing a loaded flow (its header, steps and nodes) and listing its records.
// The node order within a step is node_order.cpp's.
//
// Every member takes the flow lock; the work manager's services call them with the engine lock
// held, so edits of all flows are serialised and the lock order is engine lock, then flow lock.
// A paused flow is editable, but its run goes on underneath once it continues: an edit never
// frees what a task or the flow thread is executing (a node in a task's share of the active
// step, a step script that runs with the flow lock released), it is refused as busy instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/text_check.h"
#include "expr.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "node/node.h"
#include "store/change_log.h"
#include "store/record_check.h"
#include "task/task.h"

namespace {

// A 64-bit sum cut back to 32 bits; 0 (the free-id search then starts at its range's low end)
// when it does not fit.
int32_t FitHint(int64_t hint) {
  return hint < INT32_MIN || hint > INT32_MAX ? 0 : static_cast<int32_t>(hint);
}

// Where the free-id search for a new node begins: the flow, the step, a station task and the
// node's place inside its task group, each in a decimal field of its own.
int32_t NodeIdHint(int32_t pid, int32_t sid, int32_t task, int32_t place) {
  int64_t hint = 1 + int64_t(pid % 100) * 1000000 + int64_t(sid % 100) * 10000 + place;
  if (task < kFlowTaskMin) hint += int64_t(task) * 100;
  return FitHint(hint);
}

// A command line: any length (the parser refuses what does not fit), but a single line.
bool CommandValid(const char* cmd) { return CheckText(cmd, strlen(cmd) + 1) == 0; }

// Compiles a non-empty script into *handle (NULL for an empty one). False on a compile error,
// with the engine's text in error.
bool CompileScript(const char* script, void** handle, char* error) {
  *handle = nullptr;
  if (!script[0]) return true;
  *handle = script_compile(script, error);
  return *handle != nullptr;
}

int32_t Clamp(int32_t value, size_t count) {
  if (value < 0) return 0;
  return static_cast<size_t>(value) > count ? static_cast<int32_t>(count) : value;
}

TStep* StepAt(const std::vector<StepPtr>& steps, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= steps.size()) return nullptr;
  return steps[index].get();
}

CNode* NodeAt(TStep* step, int32_t index) {
  if (!step || index < 0 || static_cast<size_t>(index) >= step->nodes.size()) return nullptr;
  return step->nodes[index].get();
}

// Whether a task still executes the node in its share of a step of this flow: a share of the
// active step, or one that a stop handed out without waiting for its task (the flow may read
// stopped or ready while that task is still inside the node). A task that has gone idle or on
// to another run executes none of ours.
bool InActiveRun(CFlow& flow, const CNode* node) REQUIRES(flow.lock) {
  flow.KeepLingering({});  // forgets the shares whose task has left them
  for (const auto* runs : {&flow.taskRuns, &flow.lingeringRuns}) {
    for (auto& run : *runs) {
      if (!flow.OwnsRun(run) || run->task->GetStatus() == TASK_IDLE) continue;
      for (auto& n : run->nodes) {
        if (n.get() == node) return true;
      }
    }
  }
  return false;
}

}  // namespace

// The common tests of the editing members: they trace at level 1 and give -984.
#define PEX_EDIT_BUSY(fn) (PEX_ERR(fn, "This proc is busy now...can't edit."), PEX_E_BUSY)
#define PEX_DELETE_BUSY(fn) (PEX_ERR(fn, "This proc is busy now...can't delete."), PEX_E_BUSY)

bool CFlow::IsEditable() {
  int32_t s = GetStatus();
  return s == PEX_FLOW_READY || s == PEX_FLOW_PAUSED || s == PEX_FLOW_STOPPED;
}

bool CFlow::IsDeletable() {
  int32_t s = GetStatus();
  return s == PEX_FLOW_READY || s == PEX_FLOW_STOPPED;
}

// ---------------------------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------------------------

int32_t CFlow::Update(const TProcInfo* record) {
  if (int32_t rc = CheckRecord("CFlow::Update", record); rc != 0) return rc;
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::Update");
  SetModified();
  store::LogProc(LOG_UPDATE, record, &info);  // the old header before any field changes
  // The status reports of the work manager read the type without the flow lock.
  SetType(record->type);
  comm_strcpy(info.name, record->name, 0);
  comm_strcpy(info.start, record->start, 0);
  comm_strcpy(info.pause, record->pause, 0);
  InitSigns();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------------

int32_t CFlow::InsertStep(int32_t index, TStepInfo* record) {
  if (int32_t rc = CheckRecord("CFlow::InsertStep", record); rc != 0) return rc;
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::InsertStep");
  trim_char(record->script, " ");
  auto step = std::make_shared<TStep>();
  char error[SCRIPT_ERR_SIZE] = {};
  if (!CompileScript(record->script, &step->scriptHandle, error)) {
    PEX_ERR("CFlow::InsertStep", "script compile fail:%s", error);
    return PEX_E_INVALID;
  }
  index = Clamp(index, steps.size());
  step->pid = info.pid;
  step->flow = this;
  step->index = index;
  memcpy(&step->info, record, sizeof(step->info));
  // Registered first: the log line and the caller see the id it was finally entered under.
  if (int32_t rc = engine->RegisterStep(step); rc != 0) return rc;
  record->sid = step->info.sid;
  SetModified();
  store::LogStep(LOG_NEW, &step->info, nullptr);
  steps.insert(steps.begin() + index, step);
  ShiftStepIndex(index + 1, 1);
  // A paused run goes on with the step after its current one, which has moved one place on.
  // When that next step is a target already chosen and not yet begun (a jump, the start step,
  // a released breakpoint), the target moves too: a step put at its place must not replace it.
  int32_t st = status.load();
  int32_t cur = stepIndex.load();
  bool targetNext =
      st == PEX_FLOW_RUNNING && (inScript.load() ? jumped.load() : !stepActive.load());
  if (targetNext ? index <= cur + 1
                 : (st != PEX_FLOW_READY && st != PEX_FLOW_STOPPED && cur >= 0 && index <= cur)) {
    stepIndex.store(cur + 1);
  }
  return 0;
}

int32_t CFlow::UpdateStep(int32_t index, TStepInfo* record) {
  if (int32_t rc = CheckRecord("CFlow::UpdateStep", record); rc != 0) return rc;
  CFlowGuard g(*this);
  if (!IsEditable() || inScript.load()) return PEX_EDIT_BUSY("CFlow::UpdateStep");
  TStep* step = StepAt(steps, index);
  if (!step) return PEX_E_INVALID;
  trim_char(record->script, "\r\n ");
  void* handle = nullptr;
  char error[SCRIPT_ERR_SIZE] = {};
  if (!CompileScript(record->script, &handle, error)) {
    PEX_ERR("CFlow::UpdateStep", "step:%d script compile fail:%s", record->sid, error);
    return PEX_E_INVALID;
  }
  SetModified();
  if (step->scriptHandle) script_free(step->scriptHandle);
  step->scriptHandle = handle;
  store::LogStep(LOG_UPDATE, record, &step->info);
  int32_t sid = step->info.sid;  // the id it is registered under stays
  memcpy(&step->info, record, sizeof(step->info));
  step->info.sid = sid;
  if (step->info.state == PEX_STATE_ERROR) step->info.state = PEX_STATE_NORMAL;
  return 0;
}

int32_t CFlow::BreakStep(int32_t index) {
  CFlowGuard g(*this);
  TStep* step = StepAt(steps, index);
  if (!step || step->info.state != PEX_STATE_NORMAL) return PEX_E_INVALID;
  SetModified();
  step->info.state = PEX_STATE_BREAK;
  store::LogStep(LOG_STATE, &step->info, nullptr);
  return 0;
}

int32_t CFlow::EnableStep(int32_t index, int32_t enable) {
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::EnableStep");
  TStep* step = StepAt(steps, index);
  if (!step) return PEX_E_INVALID;
  int32_t state = step->info.state;
  if (enable ? state == PEX_STATE_NORMAL : state == PEX_STATE_DISABLED) return 0;
  bool compile = enable && (state == PEX_STATE_DISABLED || state == PEX_STATE_ERROR) &&
                 step->info.script[0] != '\0';
  if (compile) {
    // The flow thread executes a step script with the flow lock released: its handle stays.
    if (inScript.load()) return PEX_EDIT_BUSY("CFlow::EnableStep");
    void* handle = nullptr;
    char error[SCRIPT_ERR_SIZE] = {};
    if (!CompileScript(step->info.script, &handle, error)) {
      PEX_ERR("CFlow::EnableStep", "step:%d script compile fail:%s", step->info.sid, error);
      return PEX_E_INVALID;
    }
    if (step->scriptHandle) script_free(step->scriptHandle);
    step->scriptHandle = handle;
  }
  SetModified();
  step->info.state = enable ? PEX_STATE_NORMAL : PEX_STATE_DISABLED;
  store::LogStep(LOG_STATE, &step->info, nullptr);
  return 0;
}

int32_t CFlow::DeleteStep(int32_t index) {
  CFlowGuard g(*this);
  if (!IsDeletable()) return PEX_DELETE_BUSY("CFlow::DeleteStep");
  if (!StepAt(steps, index)) return PEX_E_INVALID;
  StepPtr step = steps[index];
  SetModified();
  store::LogStep(LOG_DELETE, &step->info, nullptr);
  steps.erase(steps.begin() + index);
  ShiftStepIndex(index, -1);
  engine->UnregisterStep(step->info.sid, step.get());
  for (auto& node : step->nodes) {
    deletedNodes.push_back(node);
    engine->UnregisterNode(node->info.nid, node.get());
  }
  deletedSteps.push_back(step);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------------

int32_t CFlow::InsertNodeToList(int32_t si, int32_t pos, const NodePtr& node) {
  if (!node) return PEX_RET("CFlow::InsertNodeToList", PEX_E_INVALID);
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::InsertNodeToList");
  TStep* step = StepAt(steps, si);
  if (!step) return PEX_E_INVALID;
  pos = Clamp(pos, step->nodes.size());
  node->flow = this;
  node->stepIndex = si;
  node->pid = info.pid;
  node->sid = step->info.sid;
  int32_t place = GetTaskNodeIndex(step->nodes, node.get(), pos);
  int32_t hint = NodeIdHint(info.pid, step->info.sid, node->info.task, place);
  node->info.nid = engine->GetFreeNodeId(hint);
  // Registered first: the log line carries the id it was finally entered under.
  if (int32_t rc = engine->RegisterNode(node); rc != 0) return rc;
  SetModified();
  store::LogNode(LOG_NEW, &node->info, nullptr);
  InsertNodeByTask(step->nodes, node, pos);
  return 0;
}

int32_t CFlow::InsertNode(int32_t si, int32_t pos, TNodeInfo* record) {
  if (int32_t rc = CheckRecord("CFlow::InsertNode", record); rc != 0) return rc;
  auto node = std::make_shared<CNode>(*engine);
  memcpy(&node->info, record, sizeof(node->info));
  if (int32_t rc = node->CheckEditedLine(); rc != 0) return rc;
  if (node->parse() != 0) {
    PEX_ERR("CFlow::InsertNode", "insert node parse fail:%s", record->cmd);
    return PEX_E_SCRIPT;
  }
  if (int32_t rc = InsertNodeToList(si, pos, node); rc != 0) return rc;
  record->nid = node->info.nid;
  return 0;
}

int32_t CFlow::InsertNode(int32_t si, int32_t pos, int32_t task, const char* cmd) {
  if (!cmd || !CommandValid(cmd)) return PEX_RET("CFlow::InsertNode", PEX_E_INVALID);
  auto node = std::make_shared<CNode>(*engine);
  node->info.task = task;
  node->SetState(PEX_STATE_NORMAL);
  snprintf(node->info.desc, sizeof(node->info.desc), "node%lld", (long long)pos + 1);
  if (node->SetCmdLine(cmd) != 0) {
    PEX_ERR("CFlow::InsertNode", "insert node parse fail:%s", trace_quote(cmd).c_str());
    return PEX_E_SCRIPT;
  }
  if (int32_t rc = InsertNodeToList(si, pos, node); rc != 0) return rc;
  return node->info.nid;
}

int32_t CFlow::UpdateNode(int32_t si, int32_t ni, TNodeInfo* record) {
  if (int32_t rc = CheckRecord("CFlow::UpdateNode", record); rc != 0) return rc;
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::UpdateNode");
  CNode* node = NodeAt(StepAt(steps, si), ni);
  if (!node) return PEX_E_INVALID;
  if (InActiveRun(*this, node)) return PEX_EDIT_BUSY("CFlow::UpdateNode");
  record->task = node->info.task;  // a node never changes its task
  if (record->state == PEX_STATE_ERROR) record->state = PEX_STATE_NORMAL;
  TNodeInfo old = node->info;
  TNodeInfo next = *record;
  next.nid = old.nid;  // the id it is registered under stays
  if (int32_t rc = node->Update(&next); rc != 0) {
    PEX_ERR("CFlow::UpdateNode", "update node error. cmd input error.%d", record->nid);
    return rc;
  }
  SetModified();
  store::LogNode(LOG_UPDATE, record, &old);
  return 0;
}

int32_t CFlow::UpdateNode(int32_t si, int32_t ni, const char* cmd) {
  if (!cmd || !CommandValid(cmd)) return PEX_RET("CFlow::UpdateNode", PEX_E_INVALID);
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::UpdateNode");
  CNode* node = NodeAt(StepAt(steps, si), ni);
  if (!node) return PEX_E_INVALID;
  if (InActiveRun(*this, node)) return PEX_EDIT_BUSY("CFlow::UpdateNode");
  TNodeInfo old = node->info;
  if (node->GetState() == PEX_STATE_ERROR) node->SetState(PEX_STATE_NORMAL);
  if (int32_t rc = node->SetCmdLine(cmd); rc != 0) {
    PEX_ERR("CFlow::UpdateNode", "update:%d cmd input error %s", node->info.nid,
            trace_quote(cmd).c_str());
    return rc;
  }
  SetModified();
  store::LogNode(LOG_UPDATE, &node->info, &old);
  return 0;
}

int32_t CFlow::BreakNode(int32_t si, int32_t ni) {
  CFlowGuard g(*this);
  CNode* node = NodeAt(StepAt(steps, si), ni);
  if (!node || node->GetState() != PEX_STATE_NORMAL) return PEX_E_INVALID;
  SetModified();
  node->SetState(PEX_STATE_BREAK);
  store::LogNode(LOG_STATE, &node->info, nullptr);
  return 0;
}

int32_t CFlow::EnableNode(int32_t si, int32_t ni, int32_t enable) {
  int32_t target = enable ? PEX_STATE_NORMAL : PEX_STATE_DISABLED;
  CFlowGuard g(*this);
  if (!IsEditable()) return PEX_EDIT_BUSY("CFlow::EnableNode");
  CNode* node = NodeAt(StepAt(steps, si), ni);
  if (!node) return PEX_E_INVALID;
  if (node->GetState() == target) return 0;
  // A task reads the state and the parsed arguments of its nodes without a lock.
  if (InActiveRun(*this, node)) return PEX_EDIT_BUSY("CFlow::EnableNode");
  SetModified();
  node->SetState(target);
  store::LogNode(LOG_STATE, &node->info, nullptr);
  if (target == PEX_STATE_NORMAL) {
    node->Clear();
    node->parse();  // a line that no longer parses leaves the node in state 2
  }
  return 0;
}

int32_t CFlow::DeleteNode(int32_t si, int32_t ni) {
  CFlowGuard g(*this);
  if (!IsDeletable()) return PEX_DELETE_BUSY("CFlow::DeleteNode");
  TStep* step = StepAt(steps, si);
  if (!NodeAt(step, ni)) return PEX_E_INVALID;
  NodePtr node = step->nodes[ni];
  if (InActiveRun(*this, node.get())) return PEX_DELETE_BUSY("CFlow::DeleteNode");
  SetModified();
  store::LogNode(LOG_DELETE, &node->info, nullptr);
  step->nodes.erase(step->nodes.begin() + ni);
  ShiftNodeIndex(step->nodes, ni, -1);
  engine->UnregisterNode(node->info.nid, node.get());
  deletedNodes.push_back(node);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------------------------

int32_t CFlow::GetAllStep(TStepInfo* out) {
  CFlowGuard g(*this);
  if (out) {
    for (size_t i = 0; i < steps.size(); ++i) out[i] = steps[i]->info;
  }
  return static_cast<int32_t>(steps.size());
}

int32_t CFlow::GetStepCount() {
  CFlowGuard g(*this);  // the list may grow on another thread meanwhile
  return static_cast<int32_t>(steps.size());
}

int32_t CFlow::GetAllNode(int32_t si, TNodeInfo* out) {
  CFlowGuard g(*this);
  TStep* step = StepAt(steps, si);
  if (!step) return PEX_E_INVALID;
  if (out) {
    for (size_t i = 0; i < step->nodes.size(); ++i) out[i] = step->nodes[i]->info;
  }
  return static_cast<int32_t>(step->nodes.size());
}

int32_t CFlow::GetAllNode(int32_t si, int32_t task, TNodeInfo* out) {
  CFlowGuard g(*this);
  TStep* step = StepAt(steps, si);
  if (!step) return PEX_E_INVALID;
  int32_t count = 0;
  for (auto& node : step->nodes) {
    if (node->info.task != task) continue;
    if (out) out[count] = node->info;
    ++count;
  }
  return count;
}

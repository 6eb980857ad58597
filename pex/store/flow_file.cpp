// flow_file.cpp: the .proc file of a flow, in text lines or raw records, read into a new flow
// (Load) and written back whole (Save).
//
// A save never damages the file it replaces: the flow is written through the system's safe save
// (a temporary file of its own, renamed into place only when every write succeeded). A load only
// reads. A save writes the form the option names, taken once at its start; a load reads the form
// its file begins with, so a change of form cut short leaves no file unreadable. Every record
// passes the one check of its kind (RecordFault) on its way in and out: a save never writes what
// a load would refuse.
#include "store/flow_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/options.h"
#include "core/path.h"
#include "expr.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "node/node.h"
#include "oskit.h"
#include "store/record_check.h"
#include "store/record_lines.h"
#include "task/task.h"

namespace {

constexpr size_t kLineSize = 256;                // lines of the header and node blocks, the counts
constexpr size_t kStepLineSize = 1024;           // lines of a step block
constexpr size_t kScriptLineSize = 2048;         // a script line: longer than any script that fits
constexpr size_t kScriptCollectMax = 16 * 1024;  // script text gathered before the trim

// The file object of one read or write, released on every path out.
class CFileObject {
 public:
  CFileObject() : file_(CreateFiles()) {}
  ~CFileObject() { ReleaseFiles(file_); }
  CFileObject(const CFileObject&) = delete;
  CFileObject& operator=(const CFileObject&) = delete;
  IFiles* get() const { return file_; }

 private:
  IFiles* file_;
};

// "<folder>/<name>" in a path buffer; false when there is no folder or the path does not fit.
bool JoinFlowPath(const std::string& folder, const char* name, char (&out)[PEX_PATH_SIZE]) {
  out[0] = '\0';
  if (folder.empty() || name[0] == '\0') return false;
  const std::string path = JoinPath(folder, name);
  if (path.size() >= sizeof(out)) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// ---- text form: lines of a block -------------------------------------------------------------

// The next line is exactly text.
bool ExpectLine(IFiles* file, const char* text, size_t size) {
  char line[kStepLineSize];
  return read_text_line(file, line, size) && strcmp(line, text) == 0;
}

// The next line is "key = <text>"; the value cut to fit out.
bool ReadText(IFiles* file, const char* key, char* out, int32_t outSize, size_t lineSize) {
  char line[kStepLineSize];
  return read_text_line(file, line, lineSize) && parse_key_value(line, key, out, outSize);
}

// The next line is "key = <integer>" (or "alt = ...") with a value in lo..hi.
bool ReadInt(IFiles* file, const char* key, int32_t* out, int32_t lo, int32_t hi, size_t lineSize,
             const char* alt = nullptr) {
  char line[kStepLineSize];
  int32_t v = 0;
  if (!read_text_line(file, line, lineSize) || !parse_key_int(line, key, &v, alt)) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The script lines up to its end line: empty lines are skipped, the text is trimmed of line
// breaks and blanks at both ends and must then fit the field with its terminator.
bool ReadScript(IFiles* file, char (&script)[sizeof(TStepInfo::script)]) {
  std::string text;
  char line[kScriptLineSize];
  for (;;) {
    int n = file->read_line(line, sizeof(line));
    if (n < 0) return false;
    if (n == 0) continue;
    if (IsScriptEndLine(line, static_cast<size_t>(n))) break;
    text.append(line, static_cast<size_t>(n));
    text.push_back('\n');
    if (text.size() > kScriptCollectMax) return false;
  }
  size_t first = text.find_first_not_of("\r\n ");
  if (first == std::string::npos) {
    script[0] = '\0';
    return true;
  }
  size_t last = text.find_last_not_of("\r\n ");
  size_t len = last - first + 1;
  if (len >= sizeof(script)) return false;
  memcpy(script, text.data() + first, len);
  script[len] = '\0';
  return true;
}

// ---- raw form: a record's texts end inside their fields ---------------------------------------

template <size_t N>
void EndField(char (&field)[N]) {
  field[N - 1] = '\0';
}

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

bool ReadRawProc(TProcInfo* r, IFiles* file) {
  if (!read_record(r, sizeof(*r), file)) return false;
  EndField(r->name);
  EndField(r->start);
  EndField(r->pause);
  return true;
}

bool ReadRawStep(TStepInfo* r, IFiles* file) {
  if (!read_record(r, sizeof(*r), file)) return false;
  EndField(r->desc);
  EndField(r->script);
  return true;
}

bool ReadRawNode(TNodeInfo* r, IFiles* file) {
  if (!read_record(r, sizeof(*r), file)) return false;
  EndField(r->desc);
  EndField(r->cmd);
  return true;
}

// ---- one block or record, in the form given --------------------------------------------------

bool ReadProcText(TProcInfo* r, IFiles* file) {
  return ExpectLine(file, "[proc]", kLineSize) &&
         ReadInt(file, "pid", &r->pid, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadInt(file, "type", &r->type, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadText(file, "name", r->name, sizeof(r->name), kLineSize) &&
         ReadText(file, "start", r->start, sizeof(r->start), kLineSize) &&
         ReadText(file, "pause", r->pause, sizeof(r->pause), kLineSize);
}

bool ReadStepText(TStepInfo* r, IFiles* file) {
  // Older files name the state "bDisable".
  return ExpectLine(file, "[step]", kStepLineSize) &&
         ReadInt(file, "sid", &r->sid, INT32_MIN, INT32_MAX, kStepLineSize) &&
         ReadInt(file, "bDisable", &r->state, INT32_MIN, INT32_MAX, kStepLineSize, "state") &&
         ReadText(file, "desc", r->desc, sizeof(r->desc), kStepLineSize) &&
         ExpectLine(file, "script:", kStepLineSize) && ReadScript(file, r->script);
}

bool ReadNodeText(TNodeInfo* r, IFiles* file) {
  return ExpectLine(file, "[node]", kLineSize) &&
         ReadInt(file, "nid", &r->nid, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadInt(file, "task", &r->task, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadInt(file, "type", &r->type, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadInt(file, "state", &r->state, INT32_MIN, INT32_MAX, kLineSize) &&
         ReadText(file, "desc", r->desc, sizeof(r->desc), kLineSize) &&
         ReadText(file, "cmd", r->cmd, sizeof(r->cmd), kLineSize);
}

// One block or record, then the check of its kind (and of its id's range, which an edit never
// needs: the registry gives the ids).
bool ReadProcIn(RecForm form, TProcInfo* r, IFiles* file) {
  bool read = form == RecForm::kRaw ? ReadRawProc(r, file) : ReadProcText(r, file);
  return read && !RecordFault(*r);
}

bool ReadStepIn(RecForm form, TStepInfo* r, IFiles* file) {
  bool read = form == RecForm::kRaw ? ReadRawStep(r, file) : ReadStepText(r, file);
  return read && InRange(r->sid, PEX_SID_MIN, PEX_SID_MAX) && !RecordFault(*r);
}

bool ReadNodeIn(RecForm form, TNodeInfo* r, IFiles* file) {
  bool read = form == RecForm::kRaw ? ReadRawNode(r, file) : ReadNodeText(r, file);
  return read && InRange(r->nid, PEX_NID_MIN, PEX_NID_MAX) && !RecordFault(*r);
}

// Fields are printed with their width as a bound, so a record is never read past its end.
#define FIELD(f) static_cast<int>(strnlen(f, sizeof(f))), f

bool WriteProcIn(RecForm form, const TProcInfo* r, IFiles* file) {
  if (form == RecForm::kRaw) return write_record(r, sizeof(*r), file);
  char text[512];
  snprintf(text, sizeof(text),
           "[proc]\npid = %d\ntype = %d\nname = %.*s\nstart = %.*s\n"
           "pause = %.*s\n",
           r->pid, r->type, FIELD(r->name), FIELD(r->start), FIELD(r->pause));
  return file->write_string(text) == 0;
}

bool WriteStepIn(RecForm form, const TStepInfo* r, IFiles* file) {
  if (form == RecForm::kRaw) return write_record(r, sizeof(*r), file);
  char text[sizeof(TStepInfo) + 128];
  snprintf(text, sizeof(text),
           "[step]\nsid = %d\nstate = %d\ndesc = %.*s\nscript:\n%.*s\n"
           "script_end\n",
           r->sid, r->state, FIELD(r->desc), FIELD(r->script));
  return file->write_string(text) == 0;
}

bool WriteNodeIn(RecForm form, const TNodeInfo* r, IFiles* file) {
  if (form == RecForm::kRaw) return write_record(r, sizeof(*r), file);
  char text[sizeof(TNodeInfo) + 128];
  snprintf(text, sizeof(text),
           "[node]\nnid = %d\ntask = %d\ntype = %d\nstate = %d\n"
           "desc = %.*s\ncmd = %.*s\n",
           r->nid, r->task, r->type, r->state, FIELD(r->desc), FIELD(r->cmd));
  return file->write_string(text) == 0;
}

#undef FIELD

// ---- loading the steps and nodes -------------------------------------------------------------

// A step script that does not compile leaves the step in state 2; a disabled step or an empty
// script is not compiled.
void CompileStep(TStep& step) {
  if (step.info.state == PEX_STATE_DISABLED || step.info.script[0] == '\0') return;
  char error[SCRIPT_ERR_SIZE] = {};
  step.scriptHandle = script_compile(step.info.script, error);
  if (!step.scriptHandle) {
    PEX_ERR("CFlow::LoadCfg", "step:%d script compile fail:%s", step.info.sid, error);
    step.info.state = PEX_STATE_ERROR;
  } else if (step.info.state == PEX_STATE_ERROR) {
    step.info.state = PEX_STATE_NORMAL;
  }
}

// Appends a loaded node at the end of its task's group. A file written by the engine holds each
// group together, so the node mostly joins the group that ends the list: placed directly, which
// keeps loading linear in the number of nodes of a step.
void PlaceNode(std::vector<NodePtr>& nodes, const NodePtr& node) {
  if (!nodes.empty() && nodes.back()->info.task == node->info.task) {
    node->pos = static_cast<int32_t>(nodes.size());
    nodes.push_back(node);
    return;
  }
  CFlow::InsertNodeByTask(nodes, node, -1);
}

// The node blocks of one step; a block that does not read drops it and the rest of the step's
// nodes.
void LoadNodes(CFlow& flow, TStep& step, int32_t count, RecForm form, IFiles* file)
    REQUIRES(flow.lock) {
  IEngine& engine = *flow.engine;
  for (int32_t i = 0; i < count; ++i) {
    auto node = std::make_shared<CNode>(engine);
    if (!ReadNodeIn(form, &node->info, file)) {
      PEX_ERR("CFlow::LoadCfg", "can't read node info. pls check.");
      return;
    }
    node->stepIndex = step.index;
    node->flow = &flow;
    node->pid = flow.info.pid;
    node->task = engine.GetTask(node->info.task).get();
    if (node->info.state != PEX_STATE_DISABLED && node->parse() == 0 &&
        node->info.state == PEX_STATE_ERROR) {
      node->info.state = PEX_STATE_NORMAL;
    }
    if (engine.RegisterNode(node) != 0) {
      PEX_ERR("CFlow::LoadCfg", "node:%d not registered.", node->info.nid);
      continue;
    }
    PlaceNode(step.nodes, node);
  }
}

void UnregisterNodes(IEngine& engine, const TStep& step) {
  for (const NodePtr& node : step.nodes) engine.UnregisterNode(node->info.nid, node.get());
}

// One step with its nodes, appended to the flow; false ends the loading of steps.
bool LoadStep(CFlow& flow, RecForm form, IFiles* file) REQUIRES(flow.lock) {
  auto step = std::make_shared<TStep>();
  if (!ReadStepIn(form, &step->info, file)) {
    PEX_ERR("CFlow::LoadCfg", "can't read step info. pls check.");
    return false;
  }
  CompileStep(*step);
  step->index = static_cast<int32_t>(flow.steps.size());
  step->flow = &flow;
  step->pid = flow.info.pid;
  int32_t count = 0;
  if (!read_key_int("node_count", &count, file, form)) {
    PEX_ERR("CFlow::LoadCfg", "can't read node count. pls check.");
    return false;
  }
  LoadNodes(flow, *step, count, form, file);
  if (flow.engine->RegisterStep(step) != 0) {
    PEX_ERR("CFlow::LoadCfg", "step:%d not registered.", step->info.sid);
    UnregisterNodes(*flow.engine, *step);
    return false;
  }
  for (const NodePtr& node : step->nodes) node->sid = step->info.sid;
  flow.steps.push_back(step);
  return true;
}

// Every record of the flow passes the check of its kind, so that the file written can be read
// back whole; the first that does not is traced.
bool FlowStorable(const CFlow& flow) REQUIRES(flow.lock) {
  const char* fault = RecordFault(flow.info);
  int32_t id = flow.info.pid;
  for (size_t s = 0; !fault && s < flow.steps.size(); ++s) {
    const TStep& step = *flow.steps[s];
    fault = RecordFault(step.info);
    id = step.info.sid;
    for (size_t n = 0; !fault && n < step.nodes.size(); ++n) {
      fault = RecordFault(step.nodes[n]->info);
      id = step.nodes[n]->info.nid;
    }
  }
  if (fault) {
    PEX_ERR("CFlow::SaveCfg", "proc:%d record %d not saved: %s.", flow.info.pid, id, fault);
  }
  return !fault;
}

// Every block of a flow (its header and steps, read under its lock by the caller), in the form
// given; false at the first write that fails.
bool WriteFlow(const TProcInfo& info, const std::vector<StepPtr>& steps, RecForm form, IFiles* file,
               const char* path) {
  if (!write_version(PEX_FILE_VERSION, file, form)) {
    PEX_FAIL("CFlow::SaveCfg", "save file '%s' version error.", path);
    return false;
  }
  if (!WriteProcIn(form, &info, file)) {
    PEX_ERR("CFlow::SaveCfg", "save proc info error.");
    return false;
  }
  bool ok = write_key_int("step_count", static_cast<int32_t>(steps.size()), file, form);
  for (size_t s = 0; ok && s < steps.size(); ++s) {
    const TStep& step = *steps[s];
    ok = WriteStepIn(form, &step.info, file) &&
         write_key_int("node_count", static_cast<int32_t>(step.nodes.size()), file, form);
    for (size_t n = 0; ok && n < step.nodes.size(); ++n) {
      ok = WriteNodeIn(form, &step.nodes[n]->info, file);
    }
  }
  if (!ok) PEX_ERR("CFlow::SaveCfg", "save proc:%d steps error.", info.pid);
  return ok;
}

}  // namespace

namespace store {

// ---------------------------------------------------------------------------------------------
// One block or record in the form given
// ---------------------------------------------------------------------------------------------

bool ReadProcInfo(TProcInfo* r, IFiles* f, RecForm form) {
  return r && f && ReadProcIn(form, r, f);
}
bool WriteProcInfo(const TProcInfo* r, IFiles* f, RecForm form) {
  return r && f && WriteProcIn(form, r, f);
}
bool ReadStep(TStepInfo* r, IFiles* f, RecForm form) { return r && f && ReadStepIn(form, r, f); }
bool WriteStep(const TStepInfo* r, IFiles* f, RecForm form) {
  return r && f && WriteStepIn(form, r, f);
}
bool ReadNode(TNodeInfo* r, IFiles* f, RecForm form) { return r && f && ReadNodeIn(form, r, f); }
bool WriteNode(const TNodeInfo* r, IFiles* f, RecForm form) {
  return r && f && WriteNodeIn(form, r, f);
}

// ---------------------------------------------------------------------------------------------
// Load and save
// ---------------------------------------------------------------------------------------------

int32_t Load(CFlow& flow, const char* name) {
  if (!name || strnlen(name, sizeof(flow.fileName)) >= sizeof(flow.fileName)) {
    return PEX_RET("CFlow::Load", PEX_E_INVALID);
  }
  CFlowGuard g(flow);
  comm_strcpy(flow.fileName, name, 0);
  return LoadCfg(flow);
}

int32_t LoadCfg(CFlow& flow) {
  char path[PEX_PATH_SIZE];
  CFileObject file;
  if (!JoinFlowPath(flow.engine->FlowFolder(), flow.fileName, path) || !file.get() ||
      file.get()->open_read(path) != 0) {
    PEX_FAIL("CFlow::LoadCfg", "open file error: %s", path[0] ? path : flow.fileName);
    return PEX_E_FILE_OPEN;
  }
  IFiles* f = file.get();
  RecForm form = RecForm::kText;
  if (!read_file_version(PEX_FILE_VERSION, f, &form)) {
    PEX_FAIL("CFlow::LoadCfg", "file '%s' version error.", path);
    return PEX_E_VERSION;
  }
  TProcInfo& info = flow.info;
  if (!ReadProcIn(form, &info, f)) {
    PEX_ERR("CFlow::LoadCfg", "can't read proc info. pls check.");
    return PEX_E_FILE_CONTENT;
  }
  if (info.pid < PEX_PID_FILE_MIN || info.pid > PEX_PID_MAX) {
    PEX_FAIL("CFlow::LoadCfg", "procID %d check procID error.", info.pid);
    return PEX_E_INVALID;
  }
  int32_t count = 0;
  if (!read_key_int("step_count", &count, f, form)) {
    PEX_ERR("CFlow::LoadCfg", "can't read step count. pls check.");
    return PEX_E_FILE_CONTENT;
  }
  flow.engine->CreateTask(info.pid);
  for (int32_t i = 0; i < count; ++i) {
    if (!LoadStep(flow, form, f)) break;
  }
  flow.InitSigns();
  if (form != FormOf(flow.engine->Options())) {
    // A change of form was cut short before this file was rewritten: the next save completes it.
    PEX_LOG(4, "proc file '%s' read in the other form.", path);
    flow.SetModified();
  }
  return PEX_OK;
}

int32_t Save(CFlow& flow, bool force) {
  CFlowGuard g(flow);
  if (!force && !flow.modified.load()) return PEX_OK;
  int32_t rc = SaveCfg(flow);
  if (rc == PEX_OK) flow.modified.store(false);
  return rc;
}

int32_t SaveCfg(CFlow& flow) {
  const RecForm form = FormOf(flow.engine->Options());
  const std::string folder = flow.engine->FlowFolder();
  char path[PEX_PATH_SIZE];
  if (!JoinFlowPath(folder, flow.fileName, path)) {
    PEX_FAIL("CFlow::SaveCfg", "open file error: %s/%s", folder.c_str(), flow.fileName);
    return PEX_E_FILE_OPEN;
  }
  if (!FlowStorable(flow)) return PEX_E_FILE_WRITE;
  create_path(folder.c_str());
  // The old file is replaced only by a complete new one that is on the disk.
  // The writer runs on this thread, inside this lock.
  const TProcInfo* info = &flow.info;
  const std::vector<StepPtr>* steps = &flow.steps;
  int rc = save_file(path, [&](IFiles* f) {
    return WriteFlow(*info, *steps, form, f, path) ? SYS_OK : SYS_E_WRITE;
  });
  if (rc == SYS_E_OPEN || rc == SYS_E_ARG) {
    PEX_FAIL("CFlow::SaveCfg", "open file error: %s", path);
    return PEX_E_FILE_OPEN;
  }
  if (rc != SYS_OK) {
    PEX_ERR("CFlow::SaveCfg", "save file error: %s", path);
    return PEX_E_FILE_WRITE;
  }
  PEX_LOG(4, "save proc: %s", path);
  return PEX_OK;
}

}  // namespace store

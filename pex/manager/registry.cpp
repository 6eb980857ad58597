// registry.cpp: the flow registry and its identifiers, the options with pex.cfg, the names of
// the current project and product, and the one check of names and texts from outside.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "prefs.h"
#include "store/record_check.h"
#include "task/task.h"

namespace {

// Bounded copy of a text into a fixed field, always terminated.
template <size_t N>
void CopyField(char (&dst)[N], const char* src) {
  comm_strncpy(dst, src ? src : "", N, 0);
}

// The option keys of section "pex" in the order SetConfig acts on them (log and the two
// options that move or rewrite files are handled apart).
struct OptionKey {
  int32_t TPexCfg::*field;
  const char* key;
};
constexpr OptionKey kPlainOptions[] = {
    {&TPexCfg::autoContinue, "autoContinue"}, {&TPexCfg::pauseNoStop, "pauseNoStop"},
    {&TPexCfg::stopProc, "stopProc"},         {&TPexCfg::manyReset, "manyReset"},
    {&TPexCfg::autoReset, "autoReset"},       {&TPexCfg::offPause, "offPause"},
    {&TPexCfg::offVision, "offVision"},       {&TPexCfg::offNodeMsg, "offNodeMsg"},
    {&TPexCfg::offIOChk, "offIOChk"},         {&TPexCfg::offWarn, "offWarn"},
    {&TPexCfg::offMoveWarn, "offMoveWarn"},   {&TPexCfg::resetStop, "resetStop"},
    {&TPexCfg::startPause, "startPause"},     {&TPexCfg::offBreak, "offBreak"},
    {&TPexCfg::offMove, "offMove"},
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

// First number from `from` up to `limit` that the map does not hold, or a number above limit
// when there is none. Jumps over the runs the marks know to be taken and marks every number it
// passed with its answer, so no run is walked twice.
template <class Map>
int32_t FirstFreeMarked(FreeIdMarks& marks, const Map& map, int32_t from, int32_t limit) {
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

void ForgetMarks(FreeIdMarks& marks, size_t mapSize) {
  if (!marks.next.empty()) std::unordered_map<int32_t, int32_t>().swap(marks.next);
  marks.mapSize = mapSize;
}

// A map that changed size without the registry knowing (emptied as a whole) drops the marks.
void CheckMarks(FreeIdMarks& marks, size_t mapSize) {
  if (mapSize != marks.mapSize) ForgetMarks(marks, mapSize);
}

// SearchFree over the numbers of a registry map (registry lock held), with the same answers.
template <class Map>
int32_t RenumberFree(FreeIdMarks& marks, const Map& map, int32_t hint, int32_t low,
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
  return is_file_exist((folder + "/" + std::to_string(pid) + ".proc").c_str()) != 0;
}

inline std::atomic_ref<int32_t> OptRef(TPexCfg& cfg, int32_t TPexCfg::*field) {
  return std::atomic_ref<int32_t>(cfg.*field);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

int32_t PexCheckText(const char* text, size_t size) {
  if (!text || size == 0) return pexrc::kInvalidArg;
  const void* end = memchr(text, '\0', size);
  if (!end) return pexrc::kInvalidArg;
  // A line break would split the line of the flow file's text form that holds the field.
  if (strpbrk(text, "\r\n")) return pexrc::kInvalidArg;
  return 0;
}

int32_t PexCheckFolderName(const char* name) {
  if (PexCheckText(name, 32) != 0 || name[0] == '\0') return pexrc::kInvalidArg;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return pexrc::kInvalidArg;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\' || *p == ':') {
      return pexrc::kInvalidArg;
    }
  }
  return 0;
}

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
  return FreeId(hint, kPidMin, kPidMax, &CWorkMain::ProcTaken);
}

int32_t CWorkMain::GetFreeStepId(int32_t hint) {
  return FreeId(hint, kSidMin, kSidMax, &CWorkMain::StepTaken);
}

int32_t CWorkMain::GetFreeNodeId(int32_t hint) {
  return FreeId(hint, kNidMin, kNidMax, &CWorkMain::NodeTaken);
}

// ---------------------------------------------------------------------------------------------
// The flow registry
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::CreateProc(TProcInfo* io) {
  if (int32_t rc = CheckRecord("CWorkMain::CreateProc", io); rc != 0) return rc;
  EngineGuard e(this);
  if (!e.Locked()) return PEX_RET("CWorkMain::CreateProc", pexrc::kBusy);
  // A loaded flow keeps the name of the file it came from, which may be that of another pid:
  // a new flow must not get a pid whose file name is already taken, or both save to one file.
  std::unordered_set<int32_t> named = FileNamePids(this);
  const std::string folder = GetFlowPath();
  io->pid = SearchFree(io->pid, kPidMin, kPidMax, [&](int32_t pid) {
    return ProcTaken(pid) || named.count(pid) != 0 || ProcFileExists(folder, pid);
  });
  if (io->pid == 0) {
    // Every pid of the range is taken: refuse rather than store a flow under 0.
    return PEX_RET("CWorkMain::CreateProc", pexrc::kInvalidArg);
  }
  auto flow = std::make_shared<CFlow>();
  flow->SetInfo(io);
  if (io->type != PROC_NORMAL && !RegistSysProc(flow, io->type)) {
    flow.reset();
    PEX_ERR("CWorkMain::CreateProc", "proc:%d sys type error.", io->pid);
    return pexrc::kProcType;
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
    int32_t sid = RenumberFree(m_stepMarks, m_steps, hint, kSidMin, kSidMax);
    if (sid == 0) return PEX_RET("CWorkMain::RegisterStep", pexrc::kInvalidArg);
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
    int32_t nid = RenumberFree(m_nodeMarks, m_nodes, node->info.nid, kNidMin, kNidMax);
    if (nid == 0) return PEX_RET("CWorkMain::RegisterNode", pexrc::kInvalidArg);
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
  if (type == PROC_SYSTEM) return 1;
  if (type < PROC_MAIN || type > PROC_CONTINUE) return 0;
  CLockGuard g(m_regLock);
  if (m_sysProcs[type]) return 0;
  m_sysProcs[type] = flow;
  return 1;
}

int32_t CWorkMain::UnregistSysProc(const CFlow* flow) {
  CLockGuard g(m_regLock);
  for (int32_t type = PROC_MAIN; type <= PROC_CONTINUE; ++type) {
    if (m_sysProcs[type].get() == flow) {
      m_sysProcs[type].reset();
      break;
    }
  }
  return 1;
}

FlowPtr CWorkMain::GetSysProcSlot(int32_t type) {
  if (type < PROC_MAIN || type > PROC_CONTINUE) return nullptr;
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
  if (m_procs.count(flow->GetId())) return pexrc::kExists;
  m_procs[flow->GetId()] = flow;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::Opt(int32_t TPexCfg::*field) const {
  return OptRef(const_cast<TPexCfg&>(m_cfg), field).load(std::memory_order_relaxed);
}

void CWorkMain::SetLog(int32_t value) {
  CLockGuard g(m_cfgLock);
  OptRef(m_cfg, &TPexCfg::log).store(value);
  g_pexLog.store(value == 1);
}

void CWorkMain::GetConfig(TPexCfg* out) {
  if (!out) return;
  CLockGuard g(m_cfgLock);  // writers hold it too: the copy is never torn
  TPexCfg copy;
  int32_t* dst = reinterpret_cast<int32_t*>(&copy);
  for (size_t i = 0; i < sizeof(TPexCfg) / sizeof(int32_t); ++i) {
    dst[i] = std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(&m_cfg)[i]).load();
  }
  *out = copy;
}

void CWorkMain::ReadConfig() {
  std::string cfgPath = ProjectFolder() + "/pex.cfg";
  m_config->load(cfgPath.c_str());
  {
    CLockGuard g(m_cfgLock);
    const char* txt = m_config->get_string("pex", "bSaveTxt");
    OptRef(m_cfg, &TPexCfg::bSaveTxt).store(txt ? atoi(txt) : 1);
    for (const OptionKey& o : kPlainOptions) {
      OptRef(m_cfg, o.field).store(m_config->get_int("pex", o.key));
    }
    OptRef(m_cfg, &TPexCfg::bsetFlowPath).store(m_config->get_int("pex", "bsetFlowPath"));
  }
  const char* root = m_config->get_string("product", "path");
  if (!root) {
    SetProductRoot((ProjectFolder() + "/QuarnApp").c_str());
  } else {
    const char* app = get_cur_path();
    size_t n = strlen(app);
    if (strncmp(root, app, n) == 0 && (root[n] == '\\' || root[n] == '/')) {
      // Relative to the application folder; an empty rest is the folder itself, never "/".
      SetProductRoot(root[n + 1] ? root + n + 1 : ".");
    } else {
      SetProductRoot(root);
    }
  }
  const char* product = m_config->get_string("product", "name");
  if (!product) product = "default";
  if (SetProductName(product) != 0) {
    PEX_ERR("CWorkMain::ReadConfig", "product name '%s' invalid, using default",
            trace_quote(product).c_str());
    SetProductName("default");
  }
  UpdateFlowPath();
  create_path(ProjectFolder().c_str());
  create_path(ProductFolder().c_str());
}

int32_t CWorkMain::SetConfig(const TPexCfg* cfg) {
  if (!cfg) return PEX_RET("CWorkMain::SetConfig", pexrc::kInvalidArg);
  TPexCfg live;
  GetConfig(&live);
  if (cfg->log != live.log) {
    SetLog(cfg->log);
    modify_sys_cfg_int("log", "pex", cfg->log);
  }
  for (const OptionKey& o : kPlainOptions) {
    if (cfg->*o.field == live.*o.field) continue;
    {
      CLockGuard g(m_cfgLock);
      OptRef(m_cfg, o.field).store(cfg->*o.field);
    }
    m_config->set_int("pex", o.key, cfg->*o.field);
  }
  if (cfg->bsetFlowPath != live.bsetFlowPath) MoveFlowFolder(cfg->bsetFlowPath);
  if (cfg->bSaveTxt != live.bSaveTxt) {
    {
      CLockGuard g(m_cfgLock);
      OptRef(m_cfg, &TPexCfg::bSaveTxt).store(cfg->bSaveTxt);
    }
    SaveAllProc(true);
    SaveMatrixIfDirty(true);
    // Recorded where the next start reads it once the files are rewritten. A kill in between
    // leaves files of both forms, and each still loads: a reader takes the form its file
    // begins with.
    m_config->set_int("pex", "bSaveTxt", cfg->bSaveTxt);
    m_config->save(0);
  }
  return 0;
}

namespace {

// The entries of a folder but "." and "..", as one text for a trace.
std::string FolderEntries(const std::string& folder) {
  std::string names;
  SysFindData entry;
  HFIND find = sys_FindFirstFile((folder + "/*").c_str(), &entry);
  if (find == SYS_INVALID_FIND) return names;
  do {
    if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
    if (!names.empty()) names += ", ";
    names += entry.cFileName;
  } while (sys_FindNextFile(find, &entry));
  sys_FindClose(find);
  return names;
}

// After a move: the files of the moved flows leave the old folder, and the folder itself goes
// only when nothing else is left in it. Files the engine never loaded (damaged or duplicate
// .proc files, the user's own) stay, and so does a folder that holds the new one. Folders and
// files are compared by identity, so a folder named in two ways is never emptied.
void RemoveMovedFlows(const std::string& oldPath, const std::string& newPath,
                      const std::vector<FlowPtr>& flows) {
  if (oldPath.empty() || is_same_path(oldPath.c_str(), newPath.c_str())) return;
  for (const FlowPtr& f : flows) {
    const std::string name = f->GetFileName();
    const std::string oldFile = oldPath + "/" + name;
    if (is_same_path(oldFile.c_str(), (newPath + "/" + name).c_str())) continue;
    delete_file(oldFile.c_str());
  }
  if (remove_empty_path(oldPath.c_str()) == 0) return;
  PEX_ERR("CWorkMain::SetConfig", "old flow folder '%s' kept, it holds: %s",
          trace_quote(oldPath).c_str(), trace_quote(FolderEntries(oldPath)).c_str());
}

}  // namespace

void CWorkMain::MoveFlowFolder(int32_t value) {
  const int32_t oldValue = Opt(&TPexCfg::bsetFlowPath);
  const std::string oldPath = GetFlowPath();
  auto store = [&](int32_t v) {
    {
      CLockGuard g(m_cfgLock);
      OptRef(m_cfg, &TPexCfg::bsetFlowPath).store(v);
    }
    UpdateFlowPath();
  };
  store(value);
  const std::string newPath = GetFlowPath();
  // Every flow is written into the new folder before anything else happens.
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  if (!flows.empty()) PEX_LOG(4, "save all proc...");
  bool allSaved = !newPath.empty();
  for (auto& f : flows) allSaved = f->Save(true) == 0 && allSaved;
  if (!allSaved) {
    // The flows stay where they were, the option too, and nothing is deleted. The files of the
    // old folder may be older than what was just written elsewhere: the next save of each flow
    // rewrites its file there.
    store(oldValue);
    for (auto& f : flows) {
      FlowGuard g(*f);  // after a save that may still be writing under the new folder's name
      f->SetModified();
    }
    PEX_ERR("CWorkMain::SetConfig", "flows not all saved in '%s', flow folder stays '%s'",
            trace_quote(newPath).c_str(), trace_quote(oldPath).c_str());
    return;
  }
  // Recorded only now that every flow is in the new folder: a kill before this leaves the old
  // folder named and whole. Nothing leaves the old folder before the record is on disk.
  m_config->set_int("pex", "bsetFlowPath", value);
  if (m_config->save(0) != 0) {
    PEX_ERR("CWorkMain::SetConfig", "pex.cfg not saved, old flow folder '%s' kept",
            trace_quote(oldPath).c_str());
    return;
  }
  RemoveMovedFlows(oldPath, newPath, flows);
}

// ---------------------------------------------------------------------------------------------
// Project and product names
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::SetProjectName(const char* name) {
  if (PexCheckFolderName(name) != 0) return pexrc::kInvalidArg;
  CLockGuard g(m_pathLock);
  CopyField(m_project, name);
  return 0;
}

int32_t CWorkMain::SetProductName(const char* name) {
  if (PexCheckFolderName(name) != 0) return pexrc::kInvalidArg;
  CLockGuard g(m_pathLock);
  CopyField(m_product, name);
  return 0;
}

void CWorkMain::SetProductRoot(const char* root) {
  CLockGuard g(m_pathLock);
  CopyField(m_productRoot, root);
}

int32_t CWorkMain::GetCurProject(char* out) {
  if (!out) return pexrc::kInvalidArg;
  CLockGuard g(m_pathLock);
  memcpy(out, m_project, sizeof(m_project));
  return 0;
}

int32_t CWorkMain::GetCurProduct(char* out) {
  if (!out) return pexrc::kInvalidArg;
  CLockGuard g(m_pathLock);
  memcpy(out, m_product, sizeof(m_product));
  return 0;
}

int32_t CWorkMain::GetProductPath(char* out) {
  if (!out) return pexrc::kInvalidArg;
  CLockGuard g(m_pathLock);
  memcpy(out, m_productRoot, sizeof(m_productRoot));
  return 0;
}

std::string CWorkMain::ProjectFolder() {
  CLockGuard g(m_pathLock);
  return std::string("project/") + m_project;
}

std::string CWorkMain::ProductFolder() {
  CLockGuard g(m_pathLock);
  return std::string(m_productRoot[0] ? m_productRoot : ".") + "/" + m_product;
}

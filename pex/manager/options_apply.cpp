// options_apply.cpp: the options as the manager applies them: pex.cfg read at start, and a
// changed set acted on field by field (the log switch, the plain options, the move of the flow
// folder and the change of the record form, which rewrite every flow file).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/path.h"
#include "flow/flow.h"
#include "flow/flow_guard.h"
#include "manager/work_main.h"
#include "prefs.h"
#include "store/flow_file.h"

void CWorkMain::ReadConfig() {
  std::string cfgPath = JoinPath(ProjectFolder(), "pex.cfg");
  config->load(cfgPath.c_str());
  engine->options.Read(*config);
  const char* root = config->get_string("product", "path");
  if (!root) {
    SetProductRoot(JoinPath(ProjectFolder(), "QuarnApp").c_str());
  } else {
    SetProductRoot(CFolders::AppRelative(root).c_str());
  }
  const char* product = config->get_string("product", "name");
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
  if (!cfg) return PEX_RET("CWorkMain::SetConfig", PEX_E_INVALID);
  TPexCfg live;
  GetConfig(&live);
  if (cfg->log != live.log) {
    SetLog(cfg->log);
    modify_sys_cfg_int("log", "pex", cfg->log);
  }
  for (const COptions::TOptionKey& o : COptions::PlainKeys()) {
    if (cfg->*o.field == live.*o.field) continue;
    engine->options.Store(o.field, cfg->*o.field);
    config->set_int("pex", o.key, cfg->*o.field);
  }
  if (cfg->bsetFlowPath != live.bsetFlowPath) MoveFlowFolder(cfg->bsetFlowPath);
  if (cfg->bSaveTxt != live.bSaveTxt) {
    engine->options.Store(&TPexCfg::bSaveTxt, cfg->bSaveTxt);
    SaveAllProc(true);
    SaveMatrixIfDirty(true);
    // Recorded where the next start reads it once the files are rewritten. A kill in between
    // leaves files of both forms, and each still loads: a reader takes the form its file
    // begins with.
    config->set_int("pex", "bSaveTxt", cfg->bSaveTxt);
    config->save(0);
  }
  return 0;
}

namespace {

// The entries of a folder but "." and "..", as one text for a trace.
std::string FolderEntries(const std::string& folder) {
  std::string names;
  SysFindData entry;
  HFIND find = sys_FindFirstFile(JoinPath(folder, "*").c_str(), &entry);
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
    const std::string oldFile = JoinPath(oldPath, name);
    if (is_same_path(oldFile.c_str(), JoinPath(newPath, name).c_str())) continue;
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
    engine->options.Store(&TPexCfg::bsetFlowPath, v);
    UpdateFlowPath();
  };
  store(value);
  const std::string newPath = GetFlowPath();
  // Every flow is written into the new folder before anything else happens.
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  if (!flows.empty()) PEX_LOG(4, "save all proc...");
  bool allSaved = !newPath.empty();
  for (auto& f : flows) allSaved = store::Save(*f, true) == 0 && allSaved;
  if (!allSaved) {
    // The flows stay where they were, the option too, and nothing is deleted. The files of the
    // old folder may be older than what was just written elsewhere: the next save of each flow
    // rewrites its file there.
    store(oldValue);
    for (auto& f : flows) {
      CFlowGuard g(*f);  // after a save that may still be writing under the new folder's name
      f->SetModified();
    }
    PEX_ERR("CWorkMain::SetConfig", "flows not all saved in '%s', flow folder stays '%s'",
            trace_quote(newPath).c_str(), trace_quote(oldPath).c_str());
    return;
  }
  // Recorded only now that every flow is in the new folder: a kill before this leaves the old
  // folder named and whole. Nothing leaves the old folder before the record is on disk.
  config->set_int("pex", "bsetFlowPath", value);
  if (config->save(0) != 0) {
    PEX_ERR("CWorkMain::SetConfig", "pex.cfg not saved, old flow folder '%s' kept",
            trace_quote(oldPath).c_str());
    return;
  }
  RemoveMovedFlows(oldPath, newPath, flows);
}

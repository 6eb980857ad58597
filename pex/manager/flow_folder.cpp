// flow_folder.cpp: the loading of every .proc file of the flow folder, which replaces the
// engine's whole set of flows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/path.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "oskit.h"
#include "store/flow_file.h"

namespace {

constexpr size_t kNameMax = 32;  // a file name of 32 characters or more is never a flow's

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// One entry of the folder: loaded, checked against the flows loaded before it, and entered.
void LoadFlowFile(CWorkMain* wm, const char* name) REQUIRES(wm->EngineLock()) {
  if (IsDotEntry(name) || strnlen(name, kNameMax) >= kNameMax) return;
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  if (store::Load(*flow, name) != 0) {
    PEX_FAIL("CWorkMain::ReadWorkCfg", "read proc '%s' error.", name);
    return;  // the flow goes, and with it whatever it had registered
  }
  if (wm->GetFlow(flow->GetId())) {
    PEX_FAIL("CWorkMain::ReadWorkCfg", "read proc %s check procID error.", name);
    return;
  }
  if (flow->GetType() != PEX_PROC_NORMAL && !wm->RegistSysProc(flow, flow->GetType())) {
    // Its special slot belongs to a flow loaded earlier: it stays, as a normal flow, and its
    // file says so after the next save.
    flow->SetNormalType();
    flow->SetModified();
    PEX_FAIL("CWorkMain::ReadWorkCfg", "read proc:%d check sysproc error. change to normal.",
             flow->GetId());
  }
  wm->AddProc(flow);
}

}  // namespace

int32_t CWorkMain::ReadWorkCfg() {
  CLockGuard e(engineLock);  // the caller holds it already; no one sees a half-read set
  DeleteAllProc();
  const std::string folder = GetFlowPath();
  SysFindData entry;
  HFIND find = SYS_INVALID_FIND;
  if (!folder.empty()) find = sys_FindFirstFile(JoinPath(folder, "*.proc").c_str(), &entry);
  if (find == SYS_INVALID_FIND) return PEX_RET("CWorkMain::ReadWorkCfg", 0);
  // The search delivers the names in byte order, so which of two files with the same pid wins
  // is the same on every machine.
  std::vector<std::string> names;
  int64_t bytes = 0;
  do {
    names.emplace_back(entry.cFileName);
    bytes += std::max<int64_t>(0, get_file_size(JoinPath(folder, entry.cFileName).c_str()));
  } while (sys_FindNextFile(find, &entry));
  sys_FindClose(find);
  // The registries are sized for the folder at once instead of growing through a rehash after
  // rehash on the way. No node takes fewer bytes of its file than this, so the node map is never
  // short; a step's block is taken at a few nodes' worth (a folder of bare steps grows as usual).
  constexpr int64_t kNodeBytes = 64, kStepBytes = 256;
  engine->registry.Reserve(static_cast<size_t>(bytes / kStepBytes),
                           static_cast<size_t>(bytes / kNodeBytes));
  for (const std::string& name : names) LoadFlowFile(this, name.c_str());
  return 0;
}

// flow_folder.cpp: the flow folder (per project or per product) and the loading of every .proc
// file in it, which replaces the engine's whole set of flows.
//
// The folder and name texts are guarded by the leaf lock m_pathLock: UpdateFlowPath may run
// while a flow saves on the main thread, so the getters hand out a per-thread copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "flow/flow.h"
#include "manager/work_main.h"
#include "oskit.h"

namespace {

constexpr size_t kNameMax = 32;  // a file name of 32 characters or more is never a flow's

// Copies a guarded text field into this thread's buffer of the same size.
template <size_t N>
const char* CopyOut(CLock& lock, const char (&field)[N], char (&copy)[N]) {
  CLockGuard g(lock);
  memcpy(copy, field, N);
  copy[N - 1] = '\0';
  return copy;
}

bool IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// One entry of the folder: loaded, checked against the flows loaded before it, and entered.
void LoadFlowFile(CWorkMain* wm, const char* name) {
  if (IsDotEntry(name) || strnlen(name, kNameMax) >= kNameMax) return;
  auto flow = std::make_shared<CFlow>();
  if (flow->Load(name) != 0) {
    PEX_FAIL("CWorkMain::ReadWorkCfg", "read proc '%s' error.", name);
    return;  // the flow goes, and with it whatever it had registered
  }
  if (wm->GetFlow(flow->GetId())) {
    PEX_FAIL("CWorkMain::ReadWorkCfg", "read proc %s check procID error.", name);
    return;
  }
  if (flow->GetType() != PROC_NORMAL && !wm->RegistSysProc(flow, flow->GetType())) {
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
  CLockGuard e(m_lock);  // the caller holds it already; no one sees a half-read set
  DeleteAllProc();
  const std::string folder = GetFlowPath();
  SysFindData entry;
  HFIND find = SYS_INVALID_FIND;
  if (!folder.empty()) find = sys_FindFirstFile((folder + "/*.proc").c_str(), &entry);
  if (find == SYS_INVALID_FIND) return PEX_RET("CWorkMain::ReadWorkCfg", 0);
  // The search delivers the names in byte order, so which of two files with the same pid wins
  // is the same on every machine.
  do {
    LoadFlowFile(this, entry.cFileName);
  } while (sys_FindNextFile(find, &entry));
  sys_FindClose(find);
  return 0;
}

void CWorkMain::UpdateFlowPath() {
  CLockGuard g(m_pathLock);
  const bool perProduct = Opt(&TPexCfg::bsetFlowPath) != 0;
  const char* name = perProduct ? m_product : m_project;
  std::string folder = perProduct ? ProductFolder() : ProjectFolder();
  folder += "/flow";
  // Without a name, or when the path does not fit, there is no flow folder: flows are then
  // neither read nor written, rather than read from or written into a folder that is not theirs.
  if (name[0] == '\0' || folder.size() >= sizeof(m_flowPath)) {
    PEX_ERR("CWorkMain::UpdateFlowPath", "flow path '%s' invalid.", trace_quote(folder).c_str());
    m_flowPath[0] = '\0';
    return;
  }
  memcpy(m_flowPath, folder.c_str(), folder.size() + 1);
}

const char* CWorkMain::GetFlowPath() {
  thread_local char copy[sizeof(m_flowPath)];
  return CopyOut(m_pathLock, m_flowPath, copy);
}

const char* CWorkMain::GetProductRoot() {
  thread_local char copy[sizeof(m_productRoot)];
  return CopyOut(m_pathLock, m_productRoot, copy);
}

const char* CWorkMain::GetProjectName() {
  thread_local char copy[sizeof(m_project)];
  return CopyOut(m_pathLock, m_project, copy);
}

const char* CWorkMain::GetProductName() {
  thread_local char copy[sizeof(m_product)];
  return CopyOut(m_pathLock, m_product, copy);
}

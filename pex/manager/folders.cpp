// folders.cpp: the names of the current project and product, the product root and the flow
// folder (per project or per product).
//
// The folder and name texts are guarded by the leaf lock m_pathLock: UpdateFlowPath may run
// while a flow saves on the main thread, so the getters hand out a per-thread copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/path.h"
#include "manager/work_main.h"
#include "oskit.h"

namespace {

// Copies a guarded text field into this thread's buffer of the same size.
template <size_t N>
const char* CopyOut(CLock& lock, const char (&field)[N], char (&copy)[N]) {
  CLockGuard g(lock);
  memcpy(copy, field, N);
  copy[N - 1] = '\0';
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Project and product names
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::SetProjectName(const char* name) {
  if (CheckFolderName(name) != 0) return PEX_E_INVALID;
  CLockGuard g(m_pathLock);
  comm_strcpy(m_project, name, 0);
  return 0;
}

int32_t CWorkMain::SetProductName(const char* name) {
  if (CheckFolderName(name) != 0) return PEX_E_INVALID;
  CLockGuard g(m_pathLock);
  comm_strcpy(m_product, name, 0);
  return 0;
}

void CWorkMain::SetProductRoot(const char* root) {
  CLockGuard g(m_pathLock);
  comm_strcpy(m_productRoot, root, 0);
}

int32_t CWorkMain::GetCurProject(char* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(m_pathLock);
  memcpy(out, m_project, sizeof(m_project));
  return 0;
}

int32_t CWorkMain::GetCurProduct(char* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(m_pathLock);
  memcpy(out, m_product, sizeof(m_product));
  return 0;
}

int32_t CWorkMain::GetProductPath(char* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(m_pathLock);
  memcpy(out, m_productRoot, sizeof(m_productRoot));
  return 0;
}

std::string CWorkMain::ProjectFolder() {
  CLockGuard g(m_pathLock);
  return JoinPath("project", m_project);
}

std::string CWorkMain::ProductFolder() {
  CLockGuard g(m_pathLock);
  return JoinPath(m_productRoot[0] ? m_productRoot : ".", m_product);
}

// ---------------------------------------------------------------------------------------------
// The flow folder
// ---------------------------------------------------------------------------------------------

void CWorkMain::UpdateFlowPath() {
  CLockGuard g(m_pathLock);
  const bool perProduct = Opt(&TPexCfg::bsetFlowPath) != 0;
  const char* name = perProduct ? m_product : m_project;
  std::string folder = JoinPath(perProduct ? ProductFolder() : ProjectFolder(), "flow");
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

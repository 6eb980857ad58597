// folders.cpp: the names of the current project and product, the product root and the flow
// folder (per project or per product), each read and written under the folder lock.
#include "manager/folders.h"

#include <cstring>

#include "core/path.h"
#include "core/text_check.h"
#include "core/trace.h"

CFolders::CFolders() {
  memset(productRoot, 0, sizeof(productRoot));
  memset(flowPath, 0, sizeof(flowPath));
  memset(project, 0, sizeof(project));
  memset(product, 0, sizeof(product));
}

// ---------------------------------------------------------------------------------------------
// Project and product names
// ---------------------------------------------------------------------------------------------

int32_t CFolders::SetProjectName(const char* name) {
  if (CheckFolderName(name) != 0) return PEX_E_INVALID;
  CLockGuard g(lock);
  comm_strcpy(project, name, 0);
  return 0;
}

int32_t CFolders::SetProductName(const char* name) {
  if (CheckFolderName(name) != 0) return PEX_E_INVALID;
  CLockGuard g(lock);
  comm_strcpy(product, name, 0);
  return 0;
}

void CFolders::SetProductRoot(const char* root) {
  CLockGuard g(lock);
  comm_strcpy(productRoot, root, 0);
}

int32_t CFolders::GetCurProject(char* out) const {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  memcpy(out, project, sizeof(project));
  return 0;
}

int32_t CFolders::GetCurProduct(char* out) const {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  memcpy(out, product, sizeof(product));
  return 0;
}

int32_t CFolders::GetProductPath(char* out) const {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  memcpy(out, productRoot, sizeof(productRoot));
  return 0;
}

std::string CFolders::ProjectFolderLocked() const { return ProjectFolderOf(project); }

std::string CFolders::ProductFolderLocked() const {
  return JoinPath(productRoot[0] ? productRoot : ".", product);
}

std::string CFolders::ProjectFolderOf(const char* name) { return JoinPath("project", name); }

std::string CFolders::ProductFolderOf(const char* name) const {
  CLockGuard g(lock);
  return JoinPath(productRoot[0] ? productRoot : ".", name);
}

std::string CFolders::AppRelative(const char* path) {
  const char* app = get_cur_path();
  const size_t n = strlen(app);
  if (strncmp(path, app, n) == 0 && (path[n] == '\\' || path[n] == '/')) {
    return path[n + 1] ? path + n + 1 : ".";
  }
  return path;
}

std::string CFolders::ProjectFolder() const {
  CLockGuard g(lock);
  return ProjectFolderLocked();
}

std::string CFolders::ProductFolder() const {
  CLockGuard g(lock);
  return ProductFolderLocked();
}

std::string CFolders::FlowFolder() const {
  CLockGuard g(lock);
  return std::string(flowPath, strnlen(flowPath, sizeof(flowPath)));
}

std::string CFolders::ProductRoot() const {
  CLockGuard g(lock);
  return std::string(productRoot, strnlen(productRoot, sizeof(productRoot)));
}

std::string CFolders::ProjectName() const {
  CLockGuard g(lock);
  return std::string(project, strnlen(project, sizeof(project)));
}

std::string CFolders::ProductName() const {
  CLockGuard g(lock);
  return std::string(product, strnlen(product, sizeof(product)));
}

// ---------------------------------------------------------------------------------------------
// The flow folder
// ---------------------------------------------------------------------------------------------

void CFolders::UpdateFlowPath(bool perProduct) {
  CLockGuard g(lock);
  const char* name = perProduct ? product : project;
  std::string folder = JoinPath(perProduct ? ProductFolderLocked() : ProjectFolderLocked(), "flow");
  // Without a name, or when the path does not fit, there is no flow folder: flows are then
  // neither read nor written, rather than read from or written into a folder that is not theirs.
  if (name[0] == '\0' || folder.size() >= sizeof(flowPath)) {
    PEX_ERR("CWorkMain::UpdateFlowPath", "flow path '%s' invalid.", trace_quote(folder).c_str());
    flowPath[0] = '\0';
    return;
  }
  memcpy(flowPath, folder.c_str(), folder.size() + 1);
}

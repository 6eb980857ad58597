// projects.cpp: projects and products on disk. A project is a folder of the projects folder
// "project", a product a folder of the product root; both are created, deleted, copied and
// listed alike. A project is chosen for the next start or switched at once, a product switched
// at once, and the product root moved.
//
// Every name comes from a host or a remote client and becomes a folder name: it passes the one
// folder-name check before anything touches the disk. Folders are compared by identity (links
// and differently written paths of one folder are one), so nothing is copied into itself or
// deleted while in use, and neither a copy nor a deletion follows a link out of the tree.
//
// Locks: the deletions, the product switch and the move of the product root hold the engine
// lock, so that none of them meets a half-made switch; creating, copying and listing touch only
// the disk. The project switch takes its locks in lifecycle.cpp.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/path.h"
#include "devhub.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "oskit.h"
#include "prefs.h"

namespace {

constexpr const char* kProjects = "project";
// The longest product root: the root, "/", a 31-byte name and "/config.dat" fit 255 bytes.
constexpr size_t kProductRootMax = 212;
constexpr size_t kPathMax = PEX_PATH_SIZE - 1;

// A name that a file (not a folder) already holds names no project or product.
bool HoldsFile(const std::string& folder) { return get_path_kind(folder.c_str()) == SYS_PATH_FILE; }

// Whether folder is one of the folders in use or holds one of them.
bool InUse(const std::string& folder, const std::vector<std::string>& used) {
  for (const std::string& u : used) {
    if (is_same_path(folder.c_str(), u.c_str()) || is_inside_path(u.c_str(), folder.c_str())) {
      return true;
    }
  }
  return false;
}

int32_t CreateFolder(const char* fn, const std::string& parent, const char* name) {
  if (CheckFolderName(name) != 0) return PEX_RET(fn, PEX_E_INVALID);
  const std::string folder = JoinPath(parent, name);
  // Anything of that name, also a link whatever it points to.
  if (get_path_kind(folder.c_str()) != SYS_PATH_NONE) return PEX_RET(fn, PEX_E_EXISTS);
  if (create_path(folder.c_str()) != 0) return PEX_RET(fn, PEX_E_FILE_WRITE);
  return 0;
}

// current: the name of the current project or product; used: the folders the engine works in.
int32_t DeleteFolder(const char* fn, const std::string& parent, const char* name,
                     const std::string& current, const std::vector<std::string>& used) {
  if (CheckFolderName(name) != 0) return PEX_RET(fn, PEX_E_INVALID);
  const std::string folder = JoinPath(parent, name);
  const int kind = get_path_kind(folder.c_str());
  if (kind == SYS_PATH_NONE || kind == SYS_PATH_FILE) return PEX_RET(fn, PEX_E_MISSING);
  if (current == name || InUse(folder, used)) return PEX_RET(fn, PEX_E_BUSY);
  // A link goes as a link: what it points to stays.
  if (delete_path(folder.c_str()) != 0) return PEX_RET(fn, PEX_E_FILE_WRITE);
  return 0;
}

int32_t CopyFolder(const char* fn, const std::string& parent, const char* dst, const char* src) {
  if (CheckFolderName(dst) != 0 || CheckFolderName(src) != 0) return PEX_RET(fn, PEX_E_INVALID);
  const std::string from = JoinPath(parent, src);
  const std::string to = JoinPath(parent, dst);
  const int kind = get_path_kind(from.c_str());
  if (kind == SYS_PATH_NONE || kind == SYS_PATH_FILE) return PEX_RET(fn, PEX_E_MISSING);
  // A link would carry the copy out of the tree (its content read from, or written to,
  // wherever it points).
  if (kind == SYS_PATH_LINK || get_path_kind(to.c_str()) == SYS_PATH_LINK) {
    PEX_ERR(fn, "'%s' or '%s' is a link, not copied", trace_quote(src).c_str(),
            trace_quote(dst).c_str());
    return PEX_RET(fn, PEX_E_INVALID);
  }
  if (HoldsFile(to)) return PEX_RET(fn, PEX_E_EXISTS);
  if (is_same_path(from.c_str(), to.c_str())) {
    PEX_ERR(fn, "'%s' would be copied into itself", trace_quote(src).c_str());
    return PEX_RET(fn, PEX_E_INVALID);
  }
  if (create_path(to.c_str()) != 0 || copy_path(from.c_str(), to.c_str(), 0, 0) != 0) {
    return PEX_RET(fn, PEX_E_FILE_WRITE);
  }
  return 0;
}

// The name list of the sub-folders of folder: each name with its NUL, then one more NUL; its
// length, 0 when there is none. With out, only whole names are written, as many as fit
// capacity with the closing NUL, and the bytes written are returned (0 when none fits).
int32_t SubDirs(const std::string& folder, char* out, size_t capacity) {
  SysFindData entry;
  HFIND find = sys_FindFirstFile(JoinPath(folder, "*.*").c_str(), &entry);
  if (find == SYS_INVALID_FIND) return 0;
  size_t length = 0;   // of the whole list, without the closing NUL
  size_t written = 0;  // of the names written into out
  bool full = false;
  do {
    if (!(entry.dwFileAttributes & SYS_FILE_ATTRIBUTE_DIRECTORY)) continue;
    const char* name = entry.cFileName;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    const size_t n = strlen(name) + 1;
    if (n == 1 || n > PEX_NAME_SIZE) continue;
    length += n;
    if (!out || full) continue;
    if (written + n + 1 > capacity) {
      full = true;  // the names written stay a beginning of the list
      continue;
    }
    memcpy(out + written, name, n);
    written += n;
  } while (sys_FindNextFile(find, &entry));
  sys_FindClose(find);
  if (!out) return length ? static_cast<int32_t>(length + 1) : 0;
  if (written == 0) return 0;
  out[written] = '\0';
  return static_cast<int32_t>(written + 1);
}

// "\" in a path is a separator: compare paths in one form.
std::string SlashForm(const std::string& path) {
  std::string s = path;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Projects
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::CreateProject(const char* name) {
  return CreateFolder("CWorkMain::CreateProject", kProjects, name);
}

int32_t CWorkMain::DeleteProject(const char* name) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::DeleteProject", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  return DeleteFolder("CWorkMain::DeleteProject", kProjects, name, GetProjectName(),
                      {ProjectFolder(), ProductFolder()});
}

int32_t CWorkMain::CopyProject(const char* dst, const char* src) {
  return CopyFolder("CWorkMain::CopyProject", kProjects, dst, src);
}

int32_t CWorkMain::LoadProject(const char* name) {
  constexpr const char* fn = "CWorkMain::LoadProject";
  if (CheckFolderName(name) != 0 || HoldsFile(CFolders::ProjectFolderOf(name))) {
    return PEX_RET(fn, PEX_E_INVALID);
  }
  if (strcasecmp(name, GetProjectName()) == 0) {
    // The current project again: a choice made before for the next start is withdrawn.
    const char* next = get_sys_cfg("pex", "next_project");
    if (next && next[0]) modify_sys_cfg("pex", "next_project", "");
    return 0;
  }
  if (int rc = modify_sys_cfg("pex", "next_project", name); rc != 0) return PEX_RET(fn, rc);
  send_messages(PEX_MSG_NEXT_PROJECT, nullptr);
  return 0;
}

int32_t CWorkMain::LoadProjects(const char* name) {
  if (CheckFolderName(name) != 0 || HoldsFile(CFolders::ProjectFolderOf(name))) {
    return PEX_RET("CWorkMain::LoadProjects", PEX_E_INVALID);
  }
  return SwitchProject(name);
}

int32_t CWorkMain::GetAllProject(char* out, size_t capacity) {
  return SubDirs(kProjects, out, capacity);
}

// ---------------------------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------------------------

int32_t CWorkMain::CreateProduct(const char* name) {
  return CreateFolder("CWorkMain::CreateProduct", engine->folders.ProductRoot(), name);
}

int32_t CWorkMain::DeleteProduct(const char* name) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::DeleteProduct", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  return DeleteFolder("CWorkMain::DeleteProduct", engine->folders.ProductRoot(), name,
                      GetProductName(), {ProjectFolder(), ProductFolder()});
}

int32_t CWorkMain::CopyProduct(const char* dst, const char* src) {
  return CopyFolder("CWorkMain::CopyProduct", engine->folders.ProductRoot(), dst, src);
}

int32_t CWorkMain::GetAllProduct(char* out, size_t capacity) {
  return SubDirs(engine->folders.ProductRoot(), out, capacity);
}

int32_t CWorkMain::LoadProduct(const char* name) {
  constexpr const char* fn = "CWorkMain::LoadProduct";
  if (CheckFolderName(name) != 0) return PEX_E_INVALID;
  if (!EnterEngine()) return PEX_E_BUSY;
  CLockGuard e(engineLock, kAdoptLock);
  const std::string folder = engine->folders.ProductFolderOf(name);
  const std::string cfgPath = JoinPath(folder, "config.dat");
  if (cfgPath.size() > kPathMax || HoldsFile(folder)) return PEX_E_INVALID;
  // Every non-zero bsetFlowPath puts the flows in the product's folder: the old product's
  // changes go to its files before anything is replaced, or nothing is switched.
  const bool perProduct = Opt(&TPexCfg::bsetFlowPath) != 0;
  // Per-product flows are replaced, and their threads waited for: never from one of them.
  if (perProduct && OnEngineThread()) return PEX_E_BUSY;
  if (perProduct && !SaveModifiedFlows(fn)) return PEX_RET(fn, PEX_E_FILE_WRITE);
  SaveMatrixBeforeSwitch();
  productConfig.Save();
  SetProductName(name);
  config->set_string("product", "name", name);
  load_points(folder.c_str());
  productConfig.Load(cfgPath);
  ReadMatrix();
  UpdateFlowPath();
  if (!perProduct) return 0;
  ReadWorkCfg();
  // On a started service the new flows get their tasks bound as a start-up binds them, and the
  // product's system flows run as they would have from the start.
  if (GetStatus() != PEX_SYS_NOT_INIT) {
    CreateAllTask();
    StartAllSysProc();
  }
  return 0;
}

int32_t CWorkMain::SetProductPath(const char* path) {
  constexpr const char* fn = "CWorkMain::SetProductPath";
  if (CheckText(path, PEX_PATH_SIZE) != 0 || path[0] == '\0') return PEX_RET(fn, PEX_E_INVALID);
  const std::string root = CFolders::AppRelative(path);
  if (root.size() > kProductRootMax) return PEX_RET(fn, PEX_E_INVALID);
  if (!EnterEngine()) return PEX_RET(fn, PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  const std::string current = engine->folders.ProductRoot();
  // The same root, in any letter case or written another way: nothing to move.
  if (strcasecmp(SlashForm(root).c_str(), SlashForm(current).c_str()) == 0 ||
      is_same_path(root.c_str(), current.c_str())) {
    return PEX_RET(fn, 0);
  }
  // A root inside the current one would be copied into itself.
  if (is_inside_path(root.c_str(), current.c_str())) {
    PEX_ERR(fn, "'%s' lies inside the product root '%s'", trace_quote(root).c_str(),
            trace_quote(current).c_str());
    return PEX_RET(fn, PEX_E_INVALID);
  }
  if (create_path(root.c_str()) != 0) return PEX_RET(fn, PEX_E_FILE_WRITE);
  const int copied = copy_path(current.c_str(), root.c_str(), 0, 0);
  if (copied != 0 && copied != SYS_E_NOT_FOUND) return PEX_RET(fn, PEX_E_FILE_WRITE);
  SetProductRoot(root.c_str());
  config->set_string("product", "path", root.c_str());
  return 0;
}

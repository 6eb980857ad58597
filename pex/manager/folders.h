// folders.h: the names of the current project and product, the product root and the flow folder
// (per project or per product), under their leaf lock. A flow may save on the main thread while
// the flow folder changes, so every reader gets a copy.
#pragma once

#include <cstdint>
#include <string>

#include "oskit.h"
#include "pex.h"

class CFolders {
 public:
  CFolders();  // every text empty
  CFolders(const CFolders&) = delete;
  CFolders& operator=(const CFolders&) = delete;

  int32_t SetProjectName(const char* name);              // a checked folder name: 0 or -1000
  int32_t SetProductName(const char* name);              // a checked folder name: 0 or -1000
  void SetProductRoot(const char* root);                 // cut to 255 bytes
  int32_t GetCurProject(char* out) const;                // 32 bytes; 0 or -1000
  int32_t GetCurProduct(char* out) const;                // 32 bytes; 0 or -1000
  int32_t GetProductPath(char* out) const;               // 256 bytes; 0 or -1000
  std::string ProjectFolder() const;                     // "project/<project>"
  std::string ProductFolder() const;                     // "<product root>/<product>"
  static std::string ProjectFolderOf(const char* name);  // "project/<name>"
  std::string ProductFolderOf(const char* name) const;   // "<product root>/<name>"
  // A root as the engine keeps it: a path that begins with the application folder and a
  // separator becomes the rest behind them (relative to the application folder, "." when
  // nothing follows); any other is kept as it is.
  static std::string AppRelative(const char* path);
  std::string FlowFolder() const;  // "" when there is none
  std::string ProductRoot() const;
  std::string ProjectName() const;
  std::string ProductName() const;
  // Composes the flow folder: "<project folder>/flow", or "<product folder>/flow" per product.
  void UpdateFlowPath(bool perProduct);

 private:
  friend struct EngineProbe;  // tests: a flow folder of their own
  std::string ProjectFolderLocked() const REQUIRES(lock);
  std::string ProductFolderLocked() const REQUIRES(lock);

  mutable CLock lock;
  char productRoot[PEX_PATH_SIZE] GUARDED_BY(lock);  // folder of the product folders
  char flowPath[PEX_PATH_SIZE] GUARDED_BY(lock);     // folder of the .proc files
  char project[PEX_NAME_SIZE] GUARDED_BY(lock);      // current project name
  char product[PEX_NAME_SIZE] GUARDED_BY(lock);      // current product name
};

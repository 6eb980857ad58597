// path.cpp: the path join.
#include "core/path.h"

std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  // Added unconditionally: "a/" and "b" give "a//b", an empty folder "/b".
  path += '/';
  path += name;
  return path;
}

// path.h: the one path join of the engine (paths use '/').
#pragma once

#include <string>

// "<folder>/<name>".
std::string JoinPath(const std::string& folder, const std::string& name);

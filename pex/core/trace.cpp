// trace.cpp: the log switch of the trace's levels 3 to 5.
#include "core/trace.h"

std::atomic<bool> g_logOn{false};

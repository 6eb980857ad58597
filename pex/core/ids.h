// ids.h: what the engine adds to pex.h's id ranges (PEX_PID_MIN …): the count of flow types,
// where the ids of flows' own tasks begin, and the range tests.
#pragma once

#include <cstdint>

#include "pex.h"

constexpr int32_t kProcTypeCount = PEX_PROC_SYSTEM + 1;  // flow types 0..6
constexpr int32_t kFlowTaskMin = 1001;  // task ids from here on are the ids of flows' own tasks
inline bool IsStepId(int32_t id) { return id >= PEX_SID_MIN && id <= PEX_SID_MAX; }
// A flow's id, and so the id of its own task (which never has a station).
inline bool IsFlowId(int32_t id) { return id >= PEX_PID_FILE_MIN && id <= PEX_PID_MAX; }

// change_log.h: the operator's change logs of flow editing: proc_log.csv (flow headers),
// step_log.csv (steps) and node_log.csv (nodes), one line per change (two for an update), and
// the start-up step that makes sure each log begins with its header line.
#pragma once

#include <cstdint>

#include "pex.h"

// Operation codes of a log line (its second column).
enum ChangeLogOp : int32_t {
  LOG_NEW = 0,     // "新建": a new flow, step or node
  LOG_UPDATE = 1,  // "修改": an update, written after the line of the old record
  LOG_DELETE = 2,  // "删除": a deletion
  LOG_STATE = 3,   // "禁用": any change of state (disable, enable, breakpoint alike)
};

// The three log files, bare names (the configuration library chooses their folder).
constexpr const char* kProcLogName = "proc_log.csv";
constexpr const char* kStepLogName = "step_log.csv";
constexpr const char* kNodeLogName = "node_log.csv";

namespace store {

// Writes the header line of each log that is missing or empty; a log that already holds lines
// is left as it is, so no history is lost at start-up. Called once by the work manager's
// initialisation.
void InitChangeLogs();

// One change of a flow's header, a step or a node: op is a ChangeLogOp; old, when given, is
// written first as the record before the change (an update). NULL record: nothing.
void LogProc(int32_t op, const TProcInfo* record, const TProcInfo* old);  // proc_log.csv
void LogStep(int32_t op, const TStepInfo* record, const TStepInfo* old);  // step_log.csv
void LogNode(int32_t op, const TNodeInfo* record, const TNodeInfo* old);  // node_log.csv

}  // namespace store

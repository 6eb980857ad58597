// flow_file.h: the .proc file of a flow, in text lines or raw records: read into a new flow and
// written back whole. The folder is the flow's engine's flow folder; a save writes the form the
// engine's options name, taken once at its start; a load reads the form its file begins with.
#pragma once

#include <cstdint>

#include "flow/flow.h"
#include "pex.h"
#include "store/record_lines.h"

class IFiles;

namespace store {

// Reads "<flow folder>/<fileName>" into the flow (under its lock): 0, or PEX_E_INVALID (a name
// that does not fit, a pid outside the file range), PEX_E_FILE_OPEN, PEX_E_VERSION or
// PEX_E_FILE_CONTENT.
int32_t Load(CFlow& flow, const char* fileName);
// Reads the flow's file into it; the caller holds the flow lock.
int32_t LoadCfg(CFlow& flow) REQUIRES(flow.lock);
// Under the flow lock: SaveCfg when the flow is modified or force is set; the flow is then no
// longer modified.
int32_t Save(CFlow& flow, bool force);
// Writes the whole flow (a temporary file of its own, renamed into place); the caller holds the
// flow lock.
int32_t SaveCfg(CFlow& flow) REQUIRES(flow.lock);

// One header, step or node, as a block of text lines or a raw record in the form given; a read
// record passes the check of its kind (and, for steps and nodes, its id's range). False on NULL.
bool ReadProcInfo(TProcInfo* record, IFiles* file, RecForm form);
bool WriteProcInfo(const TProcInfo* record, IFiles* file, RecForm form);
bool ReadStep(TStepInfo* record, IFiles* file, RecForm form);
bool WriteStep(const TStepInfo* record, IFiles* file, RecForm form);
bool ReadNode(TNodeInfo* record, IFiles* file, RecForm form);
bool WriteNode(const TNodeInfo* record, IFiles* file, RecForm form);

}  // namespace store

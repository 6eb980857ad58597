// record_check.h: the one check of each record kind of a flow (header, step, node), applied by
// the loader, the editing services and the boundary alike. No state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pex.h"

// The one check of each record kind: NULL when the record can be stored in a flow file and read
// back the same, else what is wrong with it. The loader refuses a block that fails it; the
// editing services and the boundary refuse such a record with -1000 before anything changes, so
// that nothing the loader would refuse gets in through an edit. Ids are not looked at: they are
// the registry's (an edit's id is given or kept by it, a loaded one is range-tested on loading).
const char* RecordFault(const TProcInfo& r);  // texts, proc type 0..6
const char* RecordFault(const TStepInfo& r);  // desc, script without an end line, state 0..3
const char* RecordFault(const TNodeInfo& r);  // desc, cmd, node type 0..27, state 0..3

// A record handed in by a caller: 0 when it passes, else -1000 after the level-1 trace of what
// is wrong and the level-2 "return:%d" (fn: the refusing member). NULL is refused too.
int32_t CheckRecord(const char* fn, const TProcInfo* r);
int32_t CheckRecord(const char* fn, const TStepInfo* r);
int32_t CheckRecord(const char* fn, const TNodeInfo* r);

// Whether a line of a step script (len bytes) reads as the line that ends the script in the text
// form: "script_end", once its text is cut at a NUL and the carriage returns ending it dropped,
// as the file layer reads every line.
bool IsScriptEndLine(const char* line, size_t len);

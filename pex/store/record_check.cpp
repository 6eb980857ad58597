// record_check.cpp: what makes a header, step or node record storable in a flow file and
// readable back the same.
#include "store/record_check.h"

#include <cstring>

#include "core/ids.h"
#include "core/text_check.h"
#include "core/trace.h"
#include "node/node.h"

namespace {

constexpr const char kScriptEnd[] = "script_end";

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The script ends inside size bytes and no line of it reads as its end line, also as the text
// form reads it back: trimmed of line breaks and blanks at both ends (so a first line
// " script_end" or a last line "script_end " counts too).
bool ScriptStorable(const char* script, size_t size) {
  const char* end = static_cast<const char*>(memchr(script, '\0', size));
  if (!end) return false;
  const char* line = script;
  while (line < end && strchr("\r\n ", *line)) ++line;
  while (end > line && strchr("\r\n ", end[-1])) --end;
  for (;;) {
    const char* next = static_cast<const char*>(memchr(line, '\n', end - line));
    if (IsScriptEndLine(line, (next ? next : end) - line)) return false;
    if (!next) return true;
    line = next + 1;
  }
}

template <class Rec>
int32_t CheckAny(const char* fn, const Rec* r) {
  if (!r) return PEX_RET(fn, PEX_E_INVALID);
  if (const char* fault = RecordFault(*r)) {
    PEX_ERR(fn, "record refused: %s.", fault);
    return PEX_RET(fn, PEX_E_INVALID);
  }
  return PEX_OK;
}

}  // namespace

bool IsScriptEndLine(const char* line, size_t len) {
  len = strnlen(line, len);
  while (len > 0 && line[len - 1] == '\r') --len;
  return len == sizeof(kScriptEnd) - 1 && memcmp(line, kScriptEnd, len) == 0;
}

const char* RecordFault(const TProcInfo& r) {
  if (CheckText(r.name, sizeof(r.name)) || CheckText(r.start, sizeof(r.start)) ||
      CheckText(r.pause, sizeof(r.pause))) {
    return "a name or signal not ended inside its field, or with a line break";
  }
  if (!InRange(r.type, 0, kProcTypeCount - 1)) return "proc type outside 0..6";
  return nullptr;
}

const char* RecordFault(const TStepInfo& r) {
  if (CheckText(r.desc, sizeof(r.desc))) {
    return "description not ended inside its field, or with a line break";
  }
  // A line that reads as "script_end" would end the script early in the text form, and every
  // step after it would be lost at the next load.
  if (!ScriptStorable(r.script, sizeof(r.script))) {
    return "script not ended inside its field, or with a line 'script_end'";
  }
  if (!InRange(r.state, PEX_STATE_NORMAL, PEX_STATE_BREAK)) return "step state outside 0..3";
  return nullptr;
}

const char* RecordFault(const TNodeInfo& r) {
  if (CheckText(r.desc, sizeof(r.desc)) || CheckText(r.cmd, sizeof(r.cmd))) {
    return "description or command not ended inside its field, or with a line break";
  }
  if (!InRange(r.type, 0, NODE_TYPE_COUNT - 1)) return "node type outside 0..27";
  if (!InRange(r.state, PEX_STATE_NORMAL, PEX_STATE_BREAK)) return "node state outside 0..3";
  return nullptr;
}

int32_t CheckRecord(const char* fn, const TProcInfo* r) { return CheckAny(fn, r); }
int32_t CheckRecord(const char* fn, const TStepInfo* r) { return CheckAny(fn, r); }
int32_t CheckRecord(const char* fn, const TNodeInfo* r) { return CheckAny(fn, r); }

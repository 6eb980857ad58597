// step.cpp: a flow step's life: its record zeroed, its compiled script freed with it.
#include "flow/step.h"

#include <cstring>

#include "expr.h"

TStep::TStep() { memset(&info, 0, sizeof(info)); }

TStep::~TStep() {
  if (scriptHandle) script_free(scriptHandle);
  scriptHandle = nullptr;
}

// work.cpp: a work plate that reports itself disabled: it takes no settings and has no current
// node.
#include "plate/work.h"

#include <cstring>

#include "core/trace.h"

CWork::CWork() { memset(&record, 0, sizeof(record)); }

CWork::~CWork() = default;

int32_t CWork::SetMatrix(const TMatrix* m) {
  if (!m) return PEX_E_INVALID;
  return PEX_E_BUSY;  // a plate takes no settings
}

int32_t CWork::GetMatrix(TMatrix* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  *out = record;
  return 0;
}

int32_t CWork::IsEnable() { return record.bEnable; }
int32_t CWork::GetId() { return record.id; }
int32_t CWork::IsSavePos() { return record.bSavePos; }
const char* CWork::GetName() { return record.name; }
bool CWork::IsStarted() { return false; }
int32_t CWork::ToNext() { return PEX_E_BUSY; }
int32_t CWork::SetCurNode(int32_t) { return PEX_E_BUSY; }
int32_t CWork::GetCurIndex() { return 0; }

int32_t CWork::GetCurPos(double* x, double* y) {
  (void)x;
  (void)y;
  return PEX_E_INVALID;  // no current node on a disabled plate
}

int32_t CWork::LoadPos() { return 0; }
int32_t CWork::SavePos() { return 0; }

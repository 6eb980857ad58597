// work.cpp: a work plate: applying its settings, switching nodes, stepping through its nodes and
// keeping its current node in the system configuration.
#include "plate/work.h"

#include <cstdio>
#include <cstring>

#include "core/text_check.h"
#include "core/trace.h"
#include "prefs.h"

namespace {

constexpr const char* kPosSection = "matrix_pos";

// The texts of a record can be kept in the plate file and read back as they are.
bool TextsStorable(const TMatrix& m) {
  return CheckText(m.name, sizeof(m.name)) == 0 && CheckText(m.col, sizeof(m.col)) == 0 &&
         CheckText(m.row, sizeof(m.row)) == 0 && CheckText(m.off, sizeof(m.off)) == 0;
}

// The name is a number as the text form of the plate file reads it back, with the blanks at its
// ends dropped: " 12" would come back as 12 and the plate be refused at the next load.
bool NameIsNumber(const char (&name)[32]) {
  char trimmed[sizeof(name)];
  comm_strcpy(trimmed, name, 0);
  trim_char(trimmed, " ");
  return get_str_type(trimmed, 0) != 0;
}

}  // namespace

CWork::CWork() : record{} {}

CWork::~CWork() = default;

// ---- settings -------------------------------------------------------------------------------

int32_t CWork::SetMatrix(const TMatrix* m) {
  if (!m || !TextsStorable(*m)) return PEX_E_INVALID;
  if (NameIsNumber(m->name)) return PEX_E_MISSING;
  CLockGuard g(lock);
  if (pallet.Apply(*m) != 0) return PEX_E_INVALID;
  record = *m;
  if (record.bEnable) LoadPos();
  return 0;
}

int32_t CWork::GetMatrix(TMatrix* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  *out = record;
  return 0;
}

int32_t CWork::Clear() {
  CLockGuard g(lock);
  record = TMatrix{};
  pallet.Apply(record);  // an empty record always applies: one enabled node
  pallet.SetCurNode(0);
  return 0;
}

int32_t CWork::EnableNode(int32_t index, int32_t enable) {
  CLockGuard g(lock);
  return pallet.EnableNode(index, enable, record.off);
}

int32_t CWork::MapPos(double x1, double y1, double x2, double y2, double x3, double y3) {
  CLockGuard g(lock);
  if (pallet.IsRunning()) return PEX_E_BUSY;
  pallet.MapPos(x1, y1, x2, y2, x3, y3);
  return 0;
}

// ---- the record -----------------------------------------------------------------------------

int32_t CWork::IsEnable() {
  CLockGuard g(lock);
  return record.bEnable;
}

int32_t CWork::GetId() {
  CLockGuard g(lock);
  return record.id;
}

int32_t CWork::IsSavePos() {
  CLockGuard g(lock);
  return record.bSavePos;
}

// ---- visiting -------------------------------------------------------------------------------

int32_t CWork::ToNext() {
  CLockGuard g(lock);
  if (!record.bEnable) return PEX_E_BUSY;
  const int32_t index = pallet.NextNode();
  SavePos();
  return index;
}

int32_t CWork::SetCurNode(int32_t index) {
  CLockGuard g(lock);
  if (!record.bEnable) return PEX_E_BUSY;
  const int32_t rc = pallet.SetCurNode(index);
  if (rc == 0) SavePos();
  return rc;
}

int32_t CWork::LoadPos() {
  CLockGuard g(lock);
  if (!record.bEnable) return PEX_E_BUSY;
  if (record.bSavePos) {
    char key[32];
    PosKey(key);
    if (SetCurNode(get_sys_cfg_int(kPosSection, key)) == 0) return 0;
  }
  return SetCurNode(0);
}

int32_t CWork::SavePos() {
  CLockGuard g(lock);
  if (!record.bEnable) return PEX_E_BUSY;
  if (!record.bSavePos) return 0;
  char key[32];
  PosKey(key);
  // Each store rewrites the configuration file: a node that is stored already is not stored
  // again (an engine reset restores every plate, a load restores the same node).
  const int32_t cur = pallet.GetCurNode();
  if (get_sys_cfg_int(kPosSection, key) != cur) modify_sys_cfg_int(kPosSection, key, cur);
  return 0;
}

bool CWork::IsStarted() {
  CLockGuard g(lock);
  return record.bEnable && pallet.IsRunning();
}

int32_t CWork::GetCurIndex() {
  CLockGuard g(lock);
  return pallet.GetCurNode();
}

int32_t CWork::GetCurPos(double* x, double* y) {
  CLockGuard g(lock);
  return pallet.GetCurPos(x, y);
}

// ---- nodes and summary ----------------------------------------------------------------------

int32_t CWork::IsNodeEnabled(int32_t index) {
  CLockGuard g(lock);
  return index >= 1 && index <= pallet.GetNodeCount() && !pallet.IsNodeOff(index) ? 1 : 0;
}

int32_t CWork::GetInfo(TMatrixInfo* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  *out = TMatrixInfo{pallet.GetCols(), pallet.GetRows(), pallet.GetEnabledCount(),
                     pallet.GetNodeCount()};
  return 0;
}

int32_t CWork::Node(int32_t index, TMatrixNode* out) {
  *out = TMatrixNode{};
  double x = 0.0;
  double y = 0.0;
  if (pallet.GetNodePos(index, &x, &y) != 0) return PEX_E_INVALID;
  *out = TMatrixNode{
      index, pallet.GetNodeCol(index), pallet.GetNodeRow(index), pallet.IsNodeOff(index), x, y};
  return 0;
}

int32_t CWork::GetNode(int32_t index, TMatrixNode* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  return Node(index, out);
}

int32_t CWork::GetCurNode(TMatrixNode* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  return Node(pallet.GetCurNode(), out);
}

int32_t CWork::GetNextNode(TMatrixNode* out) {
  if (!out) return PEX_E_INVALID;
  CLockGuard g(lock);
  return Node(pallet.PeekNext(), out);
}

int32_t CWork::GetCols() {
  CLockGuard g(lock);
  return pallet.GetCols();
}

int32_t CWork::GetRows() {
  CLockGuard g(lock);
  return pallet.GetRows();
}

int32_t CWork::GetNodeCount() {
  CLockGuard g(lock);
  return pallet.GetNodeCount();
}

int32_t CWork::GetEnabledCount() {
  CLockGuard g(lock);
  return pallet.GetEnabledCount();
}

double CWork::GetColOffset(int32_t i) {
  CLockGuard g(lock);
  return pallet.GetColOffset(i);
}

double CWork::GetRowOffset(int32_t i) {
  CLockGuard g(lock);
  return pallet.GetRowOffset(i);
}

int32_t CWork::GetNodeRow(int32_t index) {
  CLockGuard g(lock);
  return pallet.GetNodeRow(index);
}

int32_t CWork::GetNodeCol(int32_t index) {
  CLockGuard g(lock);
  return pallet.GetNodeCol(index);
}

int32_t CWork::GetNodeIndex(int32_t col, int32_t row) {
  CLockGuard g(lock);
  return pallet.GetNodeIndex(col, row);
}

int32_t CWork::GetCurCol() {
  CLockGuard g(lock);
  return pallet.GetCurCol();
}

int32_t CWork::GetCurRow() {
  CLockGuard g(lock);
  return pallet.GetCurRow();
}

void CWork::PosKey(char (&key)[32]) const { snprintf(key, sizeof(key), "mid_%d", record.id); }

// plate_table.cpp: the 20 work plates, their names, matrix.dat and whether it is behind.
#include "plate/plate_table.h"

#include <string>

#include "core/text_check.h"
#include "core/trace.h"
#include "store/matrix_file.h"

namespace {

constexpr const char* kReadFn = "CWorkMain::ReadMatrix";
constexpr const char* kSaveFn = "CWorkMain::SaveMatrix";

// Plate names compare ASCII letters in either case alike and every other byte exactly.
bool SameName(const char* a, const char* b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == '\0') return true;
  }
}

}  // namespace

CPlateTable::CPlateTable() {
  for (auto& w : works) w = std::make_unique<CWork>();
}

CWork* CPlateTable::Get(int32_t id) {
  return id >= 1 && id <= PEX_MATRIX_COUNT ? works[id - 1].get() : nullptr;
}

int32_t CPlateTable::SetMatrix(int32_t id, TMatrix* m) {
  CWork* plate = Get(id);
  if (!plate || !m || CheckText(m->name, sizeof(m->name)) != 0) return PEX_E_INVALID;
  if (m->name[0] != '\0') {
    for (const auto& other : works) {
      if (other.get() != plate && SameName(other->GetName(), m->name)) return PEX_E_EXISTS;
    }
  }
  m->id = static_cast<uint16_t>(id);
  const int32_t rc = plate->SetMatrix(m);
  if (rc == 0) SetDirty();
  return rc;
}

int32_t CPlateTable::EnableNode(int32_t id, int32_t node, int32_t enable) {
  CWork* plate = Get(id);
  if (!plate) return PEX_E_INVALID;
  const int32_t rc = plate->EnableNode(node, enable);
  if (rc == 0) SetDirty();
  return rc;
}

int32_t CPlateTable::MapPos(int32_t id, double x1, double y1, double x2, double y2, double x3,
                            double y3) {
  CWork* plate = Get(id);
  return plate ? plate->MapPos(x1, y1, x2, y2, x3, y3) : PEX_E_INVALID;
}

int32_t CPlateTable::GetMatrix(int32_t id, TMatrix* out) {
  CWork* plate = Get(id);
  return plate ? plate->GetMatrix(out) : PEX_E_INVALID;
}

int32_t CPlateTable::GetInfo(int32_t id, TMatrixInfo* out) {
  CWork* plate = Get(id);
  return plate ? plate->GetInfo(out) : PEX_E_INVALID;
}

int32_t CPlateTable::GetNode(int32_t id, int32_t node, TMatrixNode* out) {
  CWork* plate = Get(id);
  return plate ? plate->GetNode(node, out) : PEX_E_INVALID;
}

int32_t CPlateTable::GetCurNode(int32_t id, TMatrixNode* out) {
  CWork* plate = Get(id);
  return plate ? plate->GetCurNode(out) : PEX_E_INVALID;
}

int32_t CPlateTable::GetNextNode(int32_t id, TMatrixNode* out) {
  CWork* plate = Get(id);
  return plate ? plate->GetNextNode(out) : PEX_E_INVALID;
}

int32_t CPlateTable::SetCurNode(int32_t id, int32_t node) {
  CWork* plate = Get(id);
  return plate ? plate->SetCurNode(node) : PEX_E_INVALID;
}

void CPlateTable::ResetAll() {
  for (auto& w : works) w->LoadPos();  // a disabled plate refuses; nothing to restore there
}

void CPlateTable::Read(const char* path, RecForm form) {
  for (auto& w : works) w->Clear();
  RecForm found = form;
  const int32_t read = ReadMatrixFile(path, &found, [&](int32_t n, const TMatrix& record) {
    if (works[n - 1]->SetMatrix(&record) != 0) {
      PEX_FAIL(kReadFn, "matrix:%d SetData error. pls check.", n);
    }
  });
  // The file now holds what the plates were read from. A file of the other form is what a
  // change of form cut short leaves behind: the next save writes it in the option's form.
  dirty.store(read == PEX_MATRIX_COUNT && found != form);
}

bool CPlateTable::SaveIfDirty(bool force, const char* path, RecForm form) {
  // Cleared before the records are copied, so a change made meanwhile leaves it set again.
  const bool behind = dirty.exchange(false);
  if (!force && !behind) return false;
  MatrixRecords records;
  for (int32_t n = 0; n < PEX_MATRIX_COUNT; ++n) works[n]->GetMatrix(&records[n]);
  std::string fault;
  if (WriteMatrixFile(path, form, records, &fault)) {
    if (saveFailing) PEX_LOG(4, "matrix file saved again: %s", path);
    saveFailing = false;
    return true;
  }
  dirty.store(true);
  // A file that cannot be written stays so for a while: one trace, not one every auto-save.
  if (!saveFailing) {
    PEX_ERR(kSaveFn, "%s", fault.c_str());
  } else {
    PEX_LOG(4, "%s", fault.c_str());
  }
  saveFailing = true;
  return false;
}

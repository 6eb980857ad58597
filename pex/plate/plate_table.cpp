// plate_table.cpp: the manager's twenty work plates and its plate operations, which do nothing:
// the plates keep no saved node, and no plate file is read or written.
#include "manager/work_main.h"
#include "plate/work.h"

CWork* CWorkMain::GetWork(int32_t id) {
  if (id < 1 || id > PEX_MATRIX_COUNT) return nullptr;
  return m_works[id - 1].get();
}

void CWorkMain::ResetAllWork() {}
void CWorkMain::ReadMatrix() {}
void CWorkMain::SaveMatrixIfDirty(bool) {}

// plate_table.cpp: the twenty work plates and the operations on all of them.
#include "plate/plate_table.h"

#include "plate/work.h"

CPlateTable::CPlateTable() {
  for (auto& w : works) w = std::make_unique<CWork>();
}

CPlateTable::~CPlateTable() = default;

CWork* CPlateTable::Get(int32_t id) {
  if (id < 1 || id > PEX_MATRIX_COUNT) return nullptr;
  return works[id - 1].get();
}

void CPlateTable::ResetAll() {}
void CPlateTable::Read() {}
void CPlateTable::SaveIfDirty(bool) {}

// plate_table.h: the twenty work plates of the engine and whether their settings changed since
// matrix.dat. No lock of its own: each plate has its plate lock, and the manager runs the plate
// services under the engine lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pex.h"

class CWork;

class CPlateTable {
 public:
  CPlateTable();  // the 20 plates
  ~CPlateTable();
  CPlateTable(const CPlateTable&) = delete;
  CPlateTable& operator=(const CPlateTable&) = delete;

  CWork* Get(int32_t id);        // plate 1..20, NULL otherwise
  // The plates keep no saved node, and no plate file is read or written: these do nothing.
  void ResetAll();               // plates back to their saved node
  void Read();                   // matrix.dat
  void SaveIfDirty(bool force);  // matrix.dat when changed
  void SetDirty() { dirty.store(true); }  // a plate's record changed

 private:
  std::unique_ptr<CWork> works[PEX_MATRIX_COUNT];  // plate n at index n-1
  std::atomic<bool> dirty{false};                  // settings changed since matrix.dat
};

// plate_table.h: the 20 work plates of the engine (ids 1 to 20) and what concerns them all:
// names unique across plates, the file matrix.dat and whether it is behind the plates.
//
// No lock of its own: each plate has its plate lock, and the work manager calls everything here
// that writes names or the file (SetMatrix, EnableNode, Read, SaveIfDirty) under the engine
// lock, which also keeps the file from being read and written at once. ResetAll needs only the
// plate locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pex.h"
#include "plate/work.h"
#include "store/record_lines.h"

class CPlateTable {
 public:
  CPlateTable();  // the 20 plates, each as new
  CPlateTable(const CPlateTable&) = delete;
  CPlateTable& operator=(const CPlateTable&) = delete;

  CWork* Get(int32_t id);  // plate 1..20, NULL otherwise

  // Applies a host's record to plate id: its name must differ from every other plate's
  // (ASCII letters in either case alike) unless empty; the record's id := id, written into m.
  // 0 (the file is then behind); -1000 for NULL or an id outside 1..20, -985 for a name taken,
  // or the plate's refusal.
  int32_t SetMatrix(int32_t id, TMatrix* m);
  // Switches one node of plate id (CWork::EnableNode); on 0 the file is behind.
  int32_t EnableNode(int32_t id, int32_t node, int32_t enable);

  // Plate id's operation of the same name (work.h); -1000 for an id outside 1..20.
  int32_t MapPos(int32_t id, double x1, double y1, double x2, double y2, double x3, double y3);
  int32_t GetMatrix(int32_t id, TMatrix* out);
  int32_t GetInfo(int32_t id, TMatrixInfo* out);
  int32_t GetNode(int32_t id, int32_t node, TMatrixNode* out);
  int32_t GetCurNode(int32_t id, TMatrixNode* out);
  int32_t GetNextNode(int32_t id, TMatrixNode* out);
  int32_t SetCurNode(int32_t id, int32_t node);

  // Every plate back to its stored current node, or to none where it keeps none.
  void ResetAll();

  // Clears every plate, then applies the records of the file at path, in whichever form it is;
  // a record a plate refuses leaves that plate cleared. Afterwards the file is not behind, unless
  // it was read whole in another form than the option's (form): the next save then writes that
  // form.
  void Read(const char* path, RecForm form);
  // When force is set or the file is behind: the records of all plates written to path in
  // form. A save that fails leaves the old file whole and the file behind, so a later save
  // tries again; the first failure of a run is traced at level 1, the run's others at level 4.
  // True when the file was written.
  bool SaveIfDirty(bool force, const char* path, RecForm form);

  void SetDirty() { dirty.store(true); }
  bool IsDirty() const { return dirty.load(); }

 private:
  std::unique_ptr<CWork> works[PEX_MATRIX_COUNT];  // plate n at n - 1
  std::atomic<bool> dirty{false};  // a record changed since matrix.dat was written or read
  bool saveFailing = false;        // the last save failed (engine lock)
};

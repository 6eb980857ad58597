// work.h: a work plate: its settings record as last applied, the grid built from it and the
// plate lock. Work nodes and scripts step through its enabled nodes one by one; the current
// node of a plate that keeps its position (bSavePos) is stored in the system configuration,
// section "matrix_pos", key "mid_<id>", so that it survives a restart.
//
// Every operation that reads or changes the grid or the record holds the plate lock; the lock
// is re-entrant, so a caller that needs several reads to agree (a work node: the move, the node
// handed out, its position) holds it across them. The lock is innermost: nothing under it takes
// another engine lock. The name changes only under the engine lock as well (the manager's
// services, the load of the plate file), which lets the manager compare the names of all plates
// without their locks.
#pragma once

#include <cstdint>

#include "oskit.h"
#include "pex.h"
#include "plate/pallet.h"

class CWork {
 public:
  CWork();           // disabled, unnamed, 1 x 1, no current node
  virtual ~CWork();  // the plate's only virtual operation
  CWork(const CWork&) = delete;
  CWork& operator=(const CWork&) = delete;

  // ---- settings -----------------------------------------------------------------------------

  // Applies a settings record: the grid is built from it and the record kept. An enabled plate
  // then restores its current node (LoadPos). 0; -1000 for NULL, a text field that does not end
  // inside its size or holds a line break, or a list or start point the grid refuses; -986 for
  // a name that is a number. A refused record changes nothing, the current node included.
  int32_t SetMatrix(const TMatrix* m);
  int32_t GetMatrix(TMatrix* out);  // the applied record; -1000 for NULL
  int32_t Clear();                  // as new: zero record, 1 x 1, no current node; 0
  // Switches one node (enable 1: a disabled node on, 0: an enabled node off) and rewrites the
  // record's disabled list. 0; -1000 for a number outside the grid, another enable value or a
  // node already so; -990 when the list would no longer fit its field (nothing switched).
  int32_t EnableNode(int32_t index, int32_t enable);
  // Three-point mapping of every node's position (pallet.h). -984 while a node is current.
  int32_t MapPos(double x1, double y1, double x2, double y2, double x3, double y3);

  // ---- the record ---------------------------------------------------------------------------

  int32_t IsEnable();   // bEnable
  int32_t GetId();      // id
  int32_t IsSavePos();  // bSavePos
  // The name field. Stable only while the engine lock is held: names change only under it (and
  // the plate lock), so readers that hold it read the name without the plate lock.
  const char* GetName() const NO_THREAD_SAFETY_ANALYSIS { return record.name; }

  // ---- visiting (-984 on a disabled plate) --------------------------------------------------

  // The next enabled node becomes current (0 after the last one); its number, stored when the
  // plate keeps its position.
  int32_t ToNext();
  // Makes index current (pallet.h: a disabled node above 1 moves on) and stores it. 0; -1000
  // for an index outside 0 to the node count.
  int32_t SetCurNode(int32_t index);
  // The stored current node made current again (0 when the plate keeps none, or when the stored
  // one lies outside the grid). The result of SetCurNode.
  int32_t LoadPos();
  int32_t SavePos();      // the current node stored when the plate keeps its position; 0
  bool IsStarted();       // enabled and a node is current
  int32_t GetCurIndex();  // the current node, 0 when none
  int32_t GetCurPos(double* x, double* y);  // -1000 when none is current or a pointer is NULL

  // ---- nodes and summary --------------------------------------------------------------------

  int32_t IsNodeEnabled(int32_t index);  // 1 for an enabled node, else 0
  int32_t GetInfo(TMatrixInfo* out);     // -1000 for NULL
  // The node's record; out zeroed and -1000 for a number outside the grid (or NULL out).
  int32_t GetNode(int32_t index, TMatrixNode* out);
  // The current node's record (off: also 1 for a disabled node made current); zeroed and
  // -1000 when none is current.
  int32_t GetCurNode(TMatrixNode* out);
  // The record of the next enabled node after the current one; zeroed and -1000 when none.
  int32_t GetNextNode(TMatrixNode* out);
  int32_t GetCols();
  int32_t GetRows();
  int32_t GetNodeCount();
  int32_t GetEnabledCount();
  double GetColOffset(int32_t i);
  double GetRowOffset(int32_t i);
  int32_t GetNodeRow(int32_t index);
  int32_t GetNodeCol(int32_t index);
  int32_t GetNodeIndex(int32_t col, int32_t row);
  int32_t GetCurCol();
  int32_t GetCurRow();

  // The plate lock, for a caller whose reads must see one state of the plate.
  CLock& Lock() RETURN_CAPABILITY(lock) { return lock; }

 private:
  int32_t Node(int32_t index, TMatrixNode* out) REQUIRES(lock);
  void PosKey(char (&key)[32]) const REQUIRES(lock);  // "mid_<id>"

  CLock lock;
  TMatrix record GUARDED_BY(lock);  // the settings the grid was built from; the off text
                                    // follows EnableNode
  CPallet pallet GUARDED_BY(lock);
};

// pallet.h: the grid of one work plate: rows by columns of work positions (nodes), numbered in
// the order a machine visits them, each with a position and a disabled flag, and the current
// node (the one handed out last).
//
// Columns run along x, rows along y. Node numbers in every operation are visiting numbers
// (1 to the node count), not grid positions: with S order every even row is visited right to
// left, so the grid position a number names depends on the order.
//
// The grid has no lock of its own: its one owner, the work plate, calls it only under the plate
// lock. Settings come as a whole (Apply), so a refused record never leaves a half-applied grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pex.h"  // TMatrix

// One node of the grid.
struct TPalletNode {
  int32_t index;  // visiting number, 1 to the node count
  int32_t off;    // 1 disabled, 0 enabled
  int32_t col;    // 1 to cols
  int32_t row;    // 1 to rows
  double x;
  double y;
};

class CPallet {
 public:
  // The largest grid: beyond it a record is refused, so that a pitch list cannot make the
  // plate allocate without bound.
  static constexpr int32_t kMaxNodes = 1000000;
  // Size of the three list fields of TMatrix; a list counts up to kListSize - 1 characters.
  static constexpr size_t kListSize = 256;

  CPallet();  // 1 x 1: one enabled node at (0, 0), none current
  virtual ~CPallet();
  CPallet(const CPallet&) = delete;
  CPallet& operator=(const CPallet&) = delete;

  // ---- settings -----------------------------------------------------------------------------

  // Builds the grid of a settings record: start point, S order, row and column pitch lists
  // (items "value" or "value*count", joined by ","), disabled-node list (ascending items "n" or
  // "a-b", joined by ","; bounded by the new grid's node count). Only the first kListSize - 1
  // bytes of each text field are read, so a field need not be terminated. Every position is
  // computed from these settings (replacing a three-point mapping); every flag is cleared and
  // then set from the disabled list. The current node is kept when the numbers of rows and
  // columns are unchanged, else it becomes 0. 0, or -1000 and nothing changed: a list that does
  // not parse, a grid of more than kMaxNodes nodes, or memory that cannot be had.
  int32_t Apply(const TMatrix& m);

  // The disabled nodes as a list in canonical form (runs "s-e" or "n", ascending, joined by ",";
  // "" when none). 0, or -990 when it would not fit: out then holds the runs that fitted, and
  // the level-1 trace "you disable node's too much. the buffer overflow." is written.
  int32_t GetOffNodes(char (&out)[kListSize]) const;

  // Switches one node: enable 1 enables a disabled node, enable 0 disables an enabled one, and
  // offList receives the disabled list in canonical form. -1000 for a number outside 1 to the
  // node count, any other enable value, or a node already in that state; -990 when the list
  // would no longer fit (the node keeps its state and offList its text). 0 otherwise.
  int32_t EnableNode(int32_t index, int32_t enable, char (&offList)[kListSize]);

  // Three-point mapping: P1 taught at column 1 of row 1, P2 at the last column of row 1, P3 at
  // column 1 of the last row; every node's position is replaced by the skewed grid they span
  // (P2 is ignored with one column, P3 with one row). The settings do not change, so the next
  // Apply computes the positions again. Refusing it while a node is current is the owner's.
  void MapPos(double x1, double y1, double x2, double y2, double x3, double y3);

  // ---- visiting -----------------------------------------------------------------------------

  bool IsRunning() const { return curNode_ > 0; }  // a node is current
  // Moves to the next enabled node and returns it; after the last one the current node becomes
  // 0 and 0 is returned. From 0 it moves to the first enabled node.
  int32_t NextNode();
  // The next enabled node after the current one, without moving; 0 when none is left.
  int32_t PeekNext() const;
  // Makes index current: 0 and 1 are taken as they are (1 also when disabled); a disabled node
  // above 1 moves on to the next enabled one, or to 0 when none is left. 0, or -1000 for an
  // index below 0 or above the node count.
  int32_t SetCurNode(int32_t index);
  // True when no node is current or the current node is disabled.
  bool IsCurNodeOff() const;
  int32_t GetCurNode() const { return curNode_; }

  // ---- queries (a node number outside 1 to the node count names no node) --------------------

  // The node's flag: 1 disabled, 0 enabled; 1 for a number that names no node.
  int32_t IsNodeOff(int32_t index) const;
  // The node's position. -1000 for a null pointer or a number that names no node.
  int32_t GetNodePos(int32_t index, double* x, double* y) const;
  // The position of the node at a grid position; -1000 outside the grid.
  int32_t GetNodePos(int32_t col, int32_t row, double* x, double* y) const;
  int32_t GetNodeRow(int32_t index) const;  // 0 when index names no node
  int32_t GetNodeCol(int32_t index) const;  // 0 when index names no node
  // The visiting number at a grid position; 0 outside 1 to cols or 1 to rows.
  int32_t GetNodeIndex(int32_t col, int32_t row) const;

  int32_t GetCols() const { return cols_; }
  int32_t GetRows() const { return rows_; }
  int32_t GetNodeCount() const { return nodeCount_; }
  int32_t GetEnabledCount() const { return enabledCount_; }
  // The pitch from column i - 1 to column i (from row i - 1 to row i); 0.0 for i = 1 and for
  // an i outside 1 to cols (rows).
  double GetColOffset(int32_t i) const { return i >= 1 && i <= cols_ ? colOffsets_[i - 1] : 0.0; }
  double GetRowOffset(int32_t i) const { return i >= 1 && i <= rows_ ? rowOffsets_[i - 1] : 0.0; }
  // The same for the current node: 0, 0 and -1000 when none is current.
  int32_t GetCurCol() const { return GetNodeCol(curNode_); }
  int32_t GetCurRow() const { return GetNodeRow(curNode_); }
  int32_t GetCurPos(double* x, double* y) const { return GetNodePos(curNode_, x, y); }

 private:
  bool IsNode(int32_t index) const { return index >= 1 && index <= nodeCount_; }
  // Numbers the nodes and computes their positions, all enabled.
  void BuildNodes(double startX, double startY);
  // The length test of GetOffNodes: out, the "," before item when out is not empty, and item
  // stay below kListSize characters; else the level-1 trace and false.
  static bool ChkOffStrLen(const char* out, const char* item);

  int32_t cols_ = 1;
  int32_t rows_ = 1;
  int32_t runSType_ = 0;  // S order: 0 off, any other value on
  int32_t curNode_ = 0;   // 0 = none (not started, or run to its end)
  int32_t enabledCount_ = 1;
  int32_t nodeCount_ = 1;           // rows x cols
  std::vector<TPalletNode> nodes_;  // in visiting order: node k (from 0) has index k + 1
  std::vector<double> rowOffsets_;  // rows elements: 0, then the pitch from row r to r + 1
  std::vector<double> colOffsets_;  // cols elements: 0, then the pitch from column c to c + 1
};

// The work-plate grid: its lists, numbering, positions, visiting order and bounds.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fail.h"
#include "oskit.h"
#include "plate/pallet.h"
#include "testkit.h"

namespace {

// Builds the settings the grid tests apply. The row list comes before the column list here, while
// the cell queries of CPallet take the column first, so check the order when adding a case.
TMatrix Record(const char* row, const char* col, const char* off = "", uint16_t sOrder = 0,
               double startX = 0.0, double startY = 0.0) {
  // The braces zero the fields that have no parameter here, so a record carries nothing but what
  // the test names.
  TMatrix m{};
  comm_strcpy(m.row, row, 0);
  comm_strcpy(m.col, col, 0);
  comm_strcpy(m.off, off, 0);
  m.bRunSType = sOrder;
  m.startX = startX;
  m.startY = startY;
  return m;
}

// Everything a caller can see of a grid, to tell whether an operation left it alone.
struct NodeView {
  int32_t index, off, col, row;
  double x, y;
  bool operator==(const NodeView&) const = default;
};
// The defaulted comparison is exact, doubles included. That suits a before and after check: a
// position recomputed to a slightly different value counts as a change, and a NaN that got in
// would never compare equal.
struct GridView {
  int32_t cols, rows, nodeCount, enabledCount, cur;
  std::vector<double> colOffsets, rowOffsets;
  std::vector<NodeView> nodes;
  bool operator==(const GridView&) const = default;
};

// Takes the grid by const reference and uses queries alone, so a snapshot does not move the
// current node. Columns, rows and nodes count from 1.
GridView View(const CPallet& p) {
  GridView v{p.GetCols(), p.GetRows(), p.GetNodeCount(), p.GetEnabledCount(), p.GetCurNode(), {},
             {},          {}};
  for (int32_t i = 1; i <= p.GetCols(); ++i) v.colOffsets.push_back(p.GetColOffset(i));
  for (int32_t i = 1; i <= p.GetRows(); ++i) v.rowOffsets.push_back(p.GetRowOffset(i));
  for (int32_t n = 1; n <= p.GetNodeCount(); ++n) {
    NodeView node{n, p.IsNodeOff(n), p.GetNodeCol(n), p.GetNodeRow(n), 0.0, 0.0};
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(p.GetNodePos(n, &node.x, &node.y), 0);
    v.nodes.push_back(node);
  }
  return v;
}

// A plate in work: 3 columns by 2 rows in S order from (10, 20), node 2 disabled, node 4
// current, positions taught by a mapping.
void MakeBusyPlate(CPallet& p) {
  // The order of the three calls matters. Apply sets positions from the record, so the mapping has
  // to follow it to stay in force, and the change from 1 x 1 to 3 x 2 clears the current node, so
  // that is set last. In S order node 4 is column 3 of row 2. The taught positions differ from
  // those the record gives, so an apply that wrongly recomputed them shows up in a snapshot.
  ASSERT_EQ(p.Apply(Record("8", "5*2", "2", 1, 10.0, 20.0)), 0);
  p.MapPos(1.0, 2.0, 7.0, 2.5, 1.5, 9.0);
  ASSERT_EQ(p.SetCurNode(4), 0);
}

// The visiting numbers NextNode hands out from the current node until the end of the plate.
std::vector<int32_t> Walk(CPallet& p) {
  // Ends on the 0 that NextNode returns after the last enabled node. That call also leaves the
  // grid without a current node, so a second walk starts from the beginning with no reset.
  std::vector<int32_t> seen;
  for (int32_t n = p.NextNode(); n != 0; n = p.NextNode()) seen.push_back(n);
  return seen;
}

// Reads the disabled list back as the grid writes it, which may differ from the text applied:
// "1,2,3" comes back as "1-3".
std::string Canonical(const CPallet& p) {
  char text[CPallet::kListSize];
  EXPECT_EQ(p.GetOffNodes(text), 0);
  return text;
}

// "first,first+2,..." of count numbers: isolated disabled nodes.
std::string EveryOther(int first, int count) {
  std::string text;
  // The step of two keeps neighbours from joining into a run, so the length of the text can be
  // worked out from the count.
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + 2 * i);
  return text;
}

// ---- construction and settings ----------------------------------------------------------------

TEST(PalletTest, NewPlateIsOneEnabledNodeAtTheOrigin) {
  CPallet p;
  // In order: one column, one row, one node, one enabled, current node 0, then the offsets and the
  // single node. Current node 0 means that none is current, as nodes count from 1.
  GridView expected{1, 1, 1, 1, 0, {0.0}, {0.0}, {{1, 0, 1, 1, 0.0, 0.0}}};
  EXPECT_TRUE(View(p) == expected);
  EXPECT_FALSE(p.IsRunning());
}

// A list names the gaps between lines, so n pitches give n + 1 rows or columns and an empty list
// gives one. "10*3,5" is three pitches of 10 and one of 5: four gaps, five rows.
TEST(PalletTest, PitchListsGiveTheCountAndThePitches) {
  struct Case {
    const char* text;
    std::vector<double> offsets;  // element 0 is always 0
  } cases[] = {
      {"", {0}},
      {",", {0}},
      {",,7,,", {0, 7}},
      {"10*3,5", {0, 10, 10, 10, 5}},
      {"2.5 * 2 , 4", {0, 2.5, 2.5, 4}},
      {"-3,0", {0, -3, 0}},  // pitches may be negative or zero
      {"5*", {0, 5}},        // an empty count part stands for one pitch
      {"+1.5e1*2", {0, 15, 15}},
      {"*4", {0, 4}},  // leading separators are skipped
      {"1*3,2*2", {0, 1, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    const int32_t count = static_cast<int32_t>(c.offsets.size());
    // The same text is applied once as the row list and once as the column list, with the other
    // left empty. Both must follow the same rules, and neither may change the count of the other.
    CPallet rows;
    ASSERT_EQ(rows.Apply(Record(c.text, "")), 0) << c.text;
    EXPECT_EQ(rows.GetRows(), count) << c.text;
    EXPECT_EQ(rows.GetCols(), 1) << c.text;
    CPallet cols;
    ASSERT_EQ(cols.Apply(Record("", c.text)), 0) << c.text;
    EXPECT_EQ(cols.GetCols(), count) << c.text;
    EXPECT_EQ(cols.GetRows(), 1) << c.text;
    for (int32_t i = 1; i <= count; ++i) {
      EXPECT_DOUBLE_EQ(rows.GetRowOffset(i), c.offsets[i - 1]) << c.text << " row " << i;
      EXPECT_DOUBLE_EQ(cols.GetColOffset(i), c.offsets[i - 1]) << c.text << " col " << i;
    }
    EXPECT_EQ(rows.GetNodeCount(), count);
    EXPECT_EQ(rows.GetEnabledCount(), count);
  }
}

TEST(PalletTest, RefusedPitchListsLeaveThePlateAsItWas) {
  // Blanks are not the same as nothing: "," and "5*" are accepted, " , " and "5 * " are not. A
  // count must be a whole number of at least 1. 4294967296 is 2 to the power of 32, which would
  // become 0 if cut to 32 bits, and 1e400 is beyond the range of a double.
  const char* refused[] = {
      "abc", "5,x",  "5*0", "5*-1", "5*x", "5*2.5", "5**2",
      "*",   "5 * ", " , ", "0x10", "inf", "1e400", "5*4294967296",
  };
  for (const char* text : refused) {
    CPallet p;
    MakeBusyPlate(p);
    const GridView before = View(p);
    EXPECT_EQ(p.Apply(Record(text, "5*2")), -1000) << "row " << text;
    // Here the row list is good and the column list is not, so the refusal comes with one valid
    // list in hand. That list must not reach the plate either.
    EXPECT_EQ(p.Apply(Record("8", text)), -1000) << "col " << text;
    EXPECT_TRUE(View(p) == before) << text;
  }
}

TEST(PalletTest, StartPointThatIsNoNumberIsRefused) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    CPallet p;
    MakeBusyPlate(p);
    const GridView before = View(p);
    // Both lists are those the plate already has, so the start point alone is the reason for the
    // refusal. It is tried in x and in y.
    EXPECT_EQ(p.Apply(Record("8", "5*2", "", 0, v, 0.0)), -1000);
    EXPECT_EQ(p.Apply(Record("8", "5*2", "", 0, 0.0, v)), -1000);
    EXPECT_TRUE(View(p) == before);
  }
}

TEST(PalletTest, PositionsAddThePitchesToTheStart) {
  struct Case {
    const char* row;
    const char* col;
    double startX, startY;
    int32_t colNo, rowNo;
    double x, y;
  } cases[] = {
      {"8", "5*2", 10, 20, 1, 1, 10, 20},     {"8", "5*2", 10, 20, 2, 1, 15, 20},
      {"8", "5*2", 10, 20, 3, 1, 20, 20},     {"8", "5*2", 10, 20, 1, 2, 10, 28},
      {"8", "5*2", 10, 20, 3, 2, 20, 28},     {"10*3,5", "", 0, 1, 1, 2, 0, 11},
      {"10*3,5", "", 0, 1, 1, 4, 0, 31},      {"10*3,5", "", 0, 1, 1, 5, 0, 36},
      {"-2,0", "0.5", -1, 0, 2, 3, -0.5, -2},
  };
  // Column pitches add to x and row pitches to y. With rows "10*3,5" from y = 1, row 4 lies at 1 +
  // 10 + 10 + 10 = 31 and row 5 at 36. Negative pitches run backwards: rows "-2,0" from 0 put row
  // 3 at -2.
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record(c.row, c.col, "", 0, c.startX, c.startY)), 0);
    double x = 0, y = 0;
    // This overload takes the column first and then the row, both counted from 1.
    ASSERT_EQ(p.GetNodePos(c.colNo, c.rowNo, &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, c.x) << c.row << " / " << c.col << " at " << c.colNo << "," << c.rowNo;
    EXPECT_DOUBLE_EQ(y, c.y) << c.row << " / " << c.col << " at " << c.colNo << "," << c.rowNo;
  }
}

TEST(PalletTest, SOrderVisitsEvenRowsFromTheirLastColumn) {
  using Cell = std::pair<int32_t, int32_t>;  // (col, row) of node 1, 2, ...
  // An even row counts back from its last column. With three columns, the cell in column 1 of row
  // 2 is node 3 + 3 = 6 in S order and node 4 in plain order. The settings 1 and 7 both switch it
  // on, so the value acts as a flag. With one row or one column the two orders are the same.
  struct Case {
    const char* row;
    const char* col;
    uint16_t sOrder;
    std::vector<Cell> order;
  } cases[] = {
      {"1", "1*2", 1, {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {2, 2}, {1, 2}}},
      {"1", "1*2", 0, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
      {"1*2", "1", 7, {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}, {2, 3}}},  // odd last row
      {"", "1*2", 1, {{1, 1}, {2, 1}, {3, 1}}},                           // one row
      {"1*3", "", 1, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},                   // one column
  };
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record(c.row, c.col, "", c.sOrder, 100.0, 0.0)), 0);
    // Fatal, because the loop below indexes the expected cells by node number and would read past
    // the end if the grid had more nodes than the case lists.
    ASSERT_EQ(p.GetNodeCount(), static_cast<int32_t>(c.order.size()));
    for (int32_t n = 1; n <= p.GetNodeCount(); ++n) {
      const auto [col, row] = c.order[n - 1];
      EXPECT_EQ(p.GetNodeCol(n), col) << c.row << " / " << c.col << " node " << n;
      EXPECT_EQ(p.GetNodeRow(n), row) << c.row << " / " << c.col << " node " << n;
      // The lookup from cell to number must be the exact inverse of the two lookups above.
      EXPECT_EQ(p.GetNodeIndex(col, row), n) << c.row << " / " << c.col << " node " << n;
      double x = 0, y = 0;
      ASSERT_EQ(p.GetNodePos(n, &x, &y), 0);
      EXPECT_DOUBLE_EQ(x, 100.0 + (col - 1)) << "a node lies in its column, whatever its number";
      EXPECT_DOUBLE_EQ(y, row - 1.0);
    }
  }
}

// The grid writes its list in one form whatever the input looked like: neighbours join into runs,
// two in a row included, and blanks, empty items, plus signs and leading zeros go. "1,3,5,6" on
// six nodes becomes "1,3,5-6" and leaves 6 - 4 = 2 enabled. A run with no end, as in "3-", is that
// one node and does not reach to the end of the plate.
TEST(PalletTest, DisabledListsAndTheirCanonicalForm) {
  struct Case {
    const char* col;  // one row
    const char* off;
    const char* canonical;
    int32_t enabled;
  } cases[] = {
      {"1*9", "2-4,7", "2-4,7", 6},
      {"1*9", "", "", 10},
      {"1*9", "9-10", "9-10", 8},
      {"1*9", "10", "10", 9},
      {"1*5", "1,3,5,6", "1,3,5-6", 2},
      {"1*5", "1,2,3", "1-3", 3},
      {"1*9", " 2 - 4 , 7 ", "2-4,7", 6},
      {"1*9", ",,2-4,,7,", "2-4,7", 6},
      {"1*9", "+3,007", "3,7", 8},
      {"1*2", "1-3", "1-3", 0},
      {"1*9", "3-", "3", 9},
  };
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record("", c.col, c.off)), 0) << c.off;
    EXPECT_EQ(Canonical(p), c.canonical) << c.off;
    EXPECT_EQ(p.GetEnabledCount(), c.enabled) << c.off;
  }
}

TEST(PalletTest, RefusedDisabledListsChangeNothing) {
  // Numbers must rise strictly and lie within the four nodes of the new grid, so "3-3", "2,2" and
  // "2-4,3" are refused as well as "7". 4294967297 would become 1 if cut to 32 bits.
  const char* refused[] = {"5,3", "3-3", "4-2",   "2,2", "2-4,3",        "0",           "7",  "2-7",
                           "a",   "2-x", "2-3-4", "-",   "1-4294967297", "99999999999", "1.5"};
  for (const char* off : refused) {
    CPallet p;
    MakeBusyPlate(p);  // six nodes before; the record's grid has four
    const GridView before = View(p);
    EXPECT_EQ(p.Apply(Record("1", "1", off)), -1000) << off;
    EXPECT_TRUE(View(p) == before) << off;
  }
}

TEST(PalletTest, DisabledListIsBoundByTheNewGrid) {
  CPallet p;  // one node
  // Nodes 7 to 10 exist in the ten-node grid of this record but not on the plate as it stands, so
  // the list has to be checked against the new size.
  ASSERT_EQ(p.Apply(Record("", "1*9", "7-10")), 0);
  EXPECT_EQ(Canonical(p), "7-10");
}

// ---- visiting ---------------------------------------------------------------------------------

TEST(PalletTest, VisitingSkipsDisabledNodesAndBeginsAgainAfterTheEnd) {
  struct Case {
    const char* col;  // one row
    const char* off;
    std::vector<int32_t> round;
  } cases[] = {
      {"1*3", "2-3", {1, 4}},     {"1*2", "", {1, 2, 3}}, {"1*2", "1-3", {}},
      {"1*5", "1,3,5-6", {2, 4}}, {"", "", {1}},
  };
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record("", c.col, c.off)), 0);
    EXPECT_EQ(Walk(p), c.round) << c.off;
    // The end of a round leaves the grid as a new plate is, with no current node and not running.
    // The second walk below relies on it.
    EXPECT_EQ(p.GetCurNode(), 0) << c.off;
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(Walk(p), c.round) << c.off << ", second round";
  }
}

TEST(PalletTest, SetCurNodeMovesPastDisabledNodes) {
  struct Case {
    int32_t index;
    int32_t rc;
    int32_t cur;  // the current node afterwards; 5 before the call
  } cases[] = {
      {0, 0, 0},     {1, 0, 1},      {2, 0, 4}, {3, 0, 4},
      {4, 0, 4},     {5, 0, 5},      {6, 0, 0},  // disabled, and no enabled node after it
      {7, -1000, 5}, {-1, -1000, 5},
  };
  // Six nodes with 1, 4 and 5 enabled. Asking for 2 lands on 4, the next enabled one. Asking for 6
  // succeeds but leaves no current node, so a return of 0 does not promise that one is set. A
  // number outside 0 to 6 is refused and the current node stays.
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record("", "1*5", "2-3,6")), 0);
    ASSERT_EQ(p.SetCurNode(5), 0);
    EXPECT_EQ(p.SetCurNode(c.index), c.rc) << c.index;
    EXPECT_EQ(p.GetCurNode(), c.cur) << c.index;
  }
}

// Node 1 is the exception to the skipping: it becomes current even when disabled, so a caller has
// to ask IsCurNodeOff before working on it. NextNode then skips node 2 as usual and reaches 3.
TEST(PalletTest, DisabledNodeOneIsTakenAsTheCurrentNode) {
  CPallet p;
  ASSERT_EQ(p.Apply(Record("", "1*3", "1-2")), 0);
  ASSERT_EQ(p.SetCurNode(1), 0);
  EXPECT_EQ(p.GetCurNode(), 1);
  EXPECT_TRUE(p.IsRunning());
  EXPECT_TRUE(p.IsCurNodeOff());
  EXPECT_EQ(p.NextNode(), 3);
  EXPECT_FALSE(p.IsCurNodeOff());
}

TEST(PalletTest, PlateWithEveryNodeDisabledHasNothingToVisit) {
  CPallet p;
  ASSERT_EQ(p.Apply(Record("", "1*2", "1-3")), 0);
  EXPECT_EQ(p.GetEnabledCount(), 0);
  EXPECT_EQ(p.PeekNext(), 0);
  EXPECT_EQ(p.NextNode(), 0);
  // Not refused, since 2 is a valid number, but the search finds no enabled node from there on and
  // ends with none current. IsCurNodeOff then answers true.
  EXPECT_EQ(p.SetCurNode(2), 0);
  EXPECT_EQ(p.GetCurNode(), 0);
  EXPECT_TRUE(p.IsCurNodeOff());
}

TEST(PalletTest, PeekNextLooksAheadWithoutMoving) {
  CPallet p;
  ASSERT_EQ(p.Apply(Record("", "1*4", "2-3,5")), 0);
  // Of five nodes, 1 and 4 are enabled. From 4 just the disabled node 5 is left, so the answer is
  // 0 for the end of the plate and not the first node of the next round.
  const int32_t expected[][2] = {{0, 1}, {1, 4}, {4, 0}};  // current node, next enabled
  for (const auto& e : expected) {
    ASSERT_EQ(p.SetCurNode(e[0]), 0);
    EXPECT_EQ(p.PeekNext(), e[1]) << "after " << e[0];
    EXPECT_EQ(p.GetCurNode(), e[0]);
  }
}

// ---- the current node across applies ----------------------------------------------------------

TEST(PalletTest, CurrentNodeIsKeptUnlessTheNumberOfRowsOrColumnsChanges) {
  // What counts is the number of rows and of columns, each by itself, not the number of nodes:
  // swapping them keeps six nodes and still clears the current one. A list that disables the
  // current node does not move it.
  struct Case {
    const char* what;
    TMatrix next;
    int32_t cur;
  } cases[] = {
      {"other pitches, same counts", Record("3", "2,9", "2"), 4},
      {"S order switched off", Record("8", "5*2", "2", 0), 4},
      {"start point moved", Record("8", "5*2", "2", 1, -4.0, 2.0), 4},
      {"current node disabled by the list", Record("8", "5*2", "4"), 4},
      {"a row more", Record("8*2", "5*2"), 0},
      {"a column fewer", Record("8", "5"), 0},
      {"rows and columns swapped", Record("5*2", "8"), 0},
      {"refused pitch list of another shape", Record("8*2", "x"), 4},
      {"refused disabled list of another shape", Record("8*2", "5*2", "99"), 4},
  };
  for (const Case& c : cases) {
    CPallet p;
    MakeBusyPlate(p);
    // The result is not checked because two of the cases are meant to be refused, and they must
    // keep the current node as well.
    p.Apply(c.next);
    EXPECT_EQ(p.GetCurNode(), c.cur) << c.what;
  }
}

// A plate in work re-applied with its own number of rows and columns used to keep its current
// node with every node at (0, 0), where the machine would then have driven.
TEST(PalletTest, SameShapeReapplyWhileANodeIsCurrentPlacesEveryNode) {
  CPallet p;
  MakeBusyPlate(p);
  // The same 3 x 2 shape, so node 4 stays current while its position must come from the new record
  // and no longer from the mapping. Column 3 lies at 100 + 1 + 2 = 103 and row 2 at 50 + 4 = 54.
  ASSERT_EQ(p.Apply(Record("4", "1,2", "", 1, 100.0, 50.0)), 0);
  ASSERT_EQ(p.GetCurNode(), 4);
  const double expected[][4] = {// col, row, x, y
                                {1, 1, 100, 50}, {2, 1, 101, 50}, {3, 1, 103, 50},
                                {1, 2, 100, 54}, {2, 2, 101, 54}, {3, 2, 103, 54}};
  for (const auto& e : expected) {
    double x = 0, y = 0;
    ASSERT_EQ(p.GetNodePos(int32_t(e[0]), int32_t(e[1]), &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, e[2]) << e[0] << "," << e[1];
    EXPECT_DOUBLE_EQ(y, e[3]) << e[0] << "," << e[1];
  }
  double x = 0, y = 0;
  ASSERT_EQ(p.GetCurPos(&x, &y), 0);  // node 4: column 3 of row 2 in S order
  EXPECT_DOUBLE_EQ(x, 103);
  EXPECT_DOUBLE_EQ(y, 54);
}

// ---- three-point mapping ----------------------------------------------------------------------

TEST(PalletTest, ThreePointMappingSpansTheTaughtCorners) {
  // P1 is the first cell, P2 the last column of row 1 and P3 the last row of column 1; the cells
  // between are spaced evenly. On 3 x 2, the cell in column 2 of row 2 is P1 plus half the way to
  // P2 plus the whole way to P3: x = 5 + 0.5 = 5.5, y = 0.5 + 8 = 8.5. With a single row or column
  // there is no distance to divide in that direction, so its point is left out.
  struct Case {
    const char* row;
    const char* col;
    int32_t colNo, rowNo;
    double x, y;
  } cases[] = {
      // P1 (0, 0), P2 (10, 1), P3 (0.5, 8) on every plate below
      {"1", "1*2", 2, 2, 5.5, 8.5}, {"1", "1*2", 1, 1, 0, 0},
      {"1", "1*2", 3, 1, 10, 1},    {"1", "1*2", 1, 2, 0.5, 8},
      {"1", "1*2", 3, 2, 10.5, 9},  {"", "", 1, 1, 0, 0},  // 1 x 1: the node at P1
      {"", "1*2", 2, 1, 5, 0.5},                           // one row: P3 ignored
      {"1*2", "", 1, 3, 0.5, 8},                           // one column: P2 ignored
  };
  for (const Case& c : cases) {
    CPallet p;
    // Neither the start point (40, 40) nor the S order may show in the results, since the mapping
    // goes by cell and replaces the computed positions.
    ASSERT_EQ(p.Apply(Record(c.row, c.col, "", 1, 40.0, 40.0)), 0);
    p.MapPos(0.0, 0.0, 10.0, 1.0, 0.5, 8.0);
    double x = 0, y = 0;
    ASSERT_EQ(p.GetNodePos(c.colNo, c.rowNo, &x, &y), 0);
    EXPECT_DOUBLE_EQ(x, c.x) << c.row << " / " << c.col << " at " << c.colNo << "," << c.rowNo;
    EXPECT_DOUBLE_EQ(y, c.y) << c.row << " / " << c.col << " at " << c.colNo << "," << c.rowNo;
  }
}

TEST(PalletTest, NextApplyReplacesTheMappedPositions) {
  CPallet p;
  ASSERT_EQ(p.Apply(Record("1", "1*2", "", 0, 40.0, 40.0)), 0);
  p.MapPos(0.0, 0.0, 10.0, 1.0, 0.5, 8.0);
  // The record is the one already applied, yet the positions must be computed anew. An apply that
  // did nothing for equal settings would leave the taught ones in place.
  ASSERT_EQ(p.Apply(Record("1", "1*2", "", 0, 40.0, 40.0)), 0);
  double x = 0, y = 0;
  ASSERT_EQ(p.GetNodePos(3, 2, &x, &y), 0);
  EXPECT_DOUBLE_EQ(x, 42.0);
  EXPECT_DOUBLE_EQ(y, 41.0);
}

// ---- bounds -----------------------------------------------------------------------------------

TEST(PalletTest, GridBeyondAMillionNodesIsRefusedBeforeThePlateIsTouched) {
  // The limit holds for the product of both counts, and a count is one more than its pitches:
  // "1*1000000" is 1,000,001 rows. The large cases need arithmetic wider than 32 bits. 65537 x
  // 65537 would wrap to 131073, which is below the limit and would pass.
  struct Case {
    const char* row;
    const char* col;
    int32_t rc;
  } cases[] = {
      {"1*999", "1*999", 0},  // 1000 x 1000
      {"1*999999", "", 0},    // 1,000,000 rows
      {"", "1*999999", 0},
      {"1*999", "1*1000", -1000},  // 1000 x 1001
      {"1*1000000", "", -1000},
      {"", "1*500000,1*500000", -1000},          // the items together
      {"1*2147483647", "", -1000},               // a count at the end of 32 bits
      {"1*2000000000,1*2000000000", "", -1000},  // a sum beyond 32 bits
      {"1*65536", "1*65536", -1000},             // a product beyond 32 bits
  };
  for (const Case& c : cases) {
    CPallet p;
    MakeBusyPlate(p);
    const GridView before = View(p);
    ASSERT_EQ(p.Apply(Record(c.row, c.col)), c.rc) << c.row << " / " << c.col;
    if (c.rc == 0) {
      EXPECT_EQ(p.GetNodeCount(), CPallet::kMaxNodes);
      EXPECT_EQ(p.GetEnabledCount(), CPallet::kMaxNodes);
      EXPECT_EQ(p.GetCurNode(), 0);
    } else {
      EXPECT_TRUE(View(p) == before) << c.row << " / " << c.col;
    }
  }
}

// Every allocation an apply makes is failed in turn; each refusal leaves the plate whole.
TEST(PalletTest, FailedAllocationIsRefusedWithThePlateUnchanged) {
  // The two records take the two ways an apply can go: 10 rows by 20 columns against the 2 by 3 of
  // the plate, and then the same 2 by 3 with other pitches.
  const TMatrix records[] = {
      Record("2*9", "3*19", "5-9"),  // another shape: new nodes
      Record("1", "2,1", "3"),       // the same shape, rebuilt in place
  };
  for (const TMatrix& m : records) {
    CPallet p;
    MakeBusyPlate(p);
    const GridView before = View(p);
    int failures = 0;
    // The loop needs no fixed bound. Once n is larger than the number of allocations an apply
    // makes, nothing fails, the apply goes through and the loop ends. One plate serves for all
    // rounds, as each refusal has to leave it as it was.
    for (int n = 1;; ++n) {
      allocfail::FailNth(n);
      const int32_t rc = p.Apply(m);
      // Read before the hook is switched off, because FailNth clears this flag.
      const bool fired = allocfail::Fired();
      // Switched off before anything else allocates. If the apply used fewer than n allocations,
      // the rest of the countdown would otherwise hit the test's own vectors or strings.
      allocfail::FailNth(0);
      if (!fired) {
        EXPECT_EQ(rc, 0);
        break;
      }
      ++failures;
      ASSERT_EQ(rc, -1000) << "allocation " << n;
      ASSERT_TRUE(View(p) == before) << "allocation " << n;
    }
    // Without at least one failure the loop would pass at once and prove nothing.
    EXPECT_GT(failures, 0);
  }
}

// A caller's record may hold a list field without its NUL; the grid reads no byte beyond it.
TEST(PalletTest, ListFieldsAreReadOnlyWithinTheirSize) {
  // On the heap, so that an address sanitizer can report a read past the end of the record.
  auto m = std::make_unique<TMatrix>(Record("", "1*3"));
  std::memset(m->off, ',', sizeof(m->off));  // the last field: a byte more is past the record
  CPallet p;
  EXPECT_EQ(p.Apply(*m), 0);
  // A field full of commas holds empty items alone, so it disables none of the four nodes.
  EXPECT_EQ(p.GetEnabledCount(), 4);
  std::memset(m->off, '1', sizeof(m->off));  // its first 255 bytes: a number beyond 32 bits
  EXPECT_EQ(p.Apply(*m), -1000);
}

// ---- switching one node -----------------------------------------------------------------------

TEST(PalletTest, SwitchingANodeRewritesTheDisabledList) {
  // The steps build on each other on one plate of 2 rows by 5 columns. Switching a node to the
  // state it already has is refused, as are an enable value of 2 and the numbers 0 and 11 just
  // outside the ten nodes.
  struct Step {
    int32_t index, enable, rc;
    const char* text;  // the list afterwards
    int32_t enabled;
  } steps[] = {
      {3, 0, 0, "3", 9},          {4, 0, 0, "3-4", 8},        {10, 0, 0, "3-4,10", 7},
      {4, 0, -1000, "3-4,10", 7},  // already disabled
      {1, 1, -1000, "3-4,10", 7},  // already enabled
      {5, 2, -1000, "3-4,10", 7}, {0, 0, -1000, "3-4,10", 7}, {11, 0, -1000, "3-4,10", 7},
      {3, 1, 0, "4,10", 8},       {10, 1, 0, "4", 9},         {4, 1, 0, "", 10},
  };
  CPallet p;
  ASSERT_EQ(p.Apply(Record("1", "1*4", "")), 0);
  char text[CPallet::kListSize] = "untouched";
  std::string expected = text;
  for (const Step& s : steps) {
    EXPECT_EQ(p.EnableNode(s.index, s.enable, text), s.rc) << s.index << " " << s.enable;
    // A refused step must not write to the caller's buffer, so the expected text moves on with
    // successful steps alone.
    if (s.rc == 0) expected = s.text;
    EXPECT_EQ(text, expected) << s.index << " " << s.enable;
    EXPECT_EQ(Canonical(p), s.text);
    EXPECT_EQ(p.GetEnabledCount(), s.enabled);
  }
}

class PalletListLengthTest : public AppFolderTest {};

// The list must fit its 256-byte field with its NUL: 255 characters do, 256 do not. A switch
// whose list would not fit is undone, so the flags and the stored list always agree.
TEST_F(PalletListLengthTest, SwitchWhoseListWouldNotFitIsUndone) {
  // 63 numbers of three digits and 62 commas make 189 + 62 = 251 characters. The cases below count
  // from this length, hence the check that follows.
  const std::string isolated = EveryOther(100, 63);  // 100,102,...,224
  ASSERT_EQ(isolated.size(), 251u);
  // 61 numbers and 60 commas are 243 characters, and ",300-400" adds 8.
  const std::string withRun = EveryOther(100, 61) + ",300-400";
  ASSERT_EQ(withRun.size(), 251u);
  struct Case {
    std::string off;  // applied first
    int32_t index, enable, rc;
    std::string text;  // the list afterwards
  } cases[] = {
      {isolated, 900, 0, 0, isolated + ",900"},               // 255 characters
      {isolated + ",900", 902, 0, -990, isolated + ",900"},   // 259
      {isolated, 1000, 0, -990, isolated},                    // 256
      {isolated, 1, 0, 0, "1," + isolated},                   // 253
      {isolated, 101, 0, 0, "100-102" + isolated.substr(7)},  // runs merge: shorter
      {withRun, 350, 1, -990, withRun},                       // a run split in two: 259
      {withRun, 400, 1, 0, EveryOther(100, 61) + ",300-399"},
  };
  // Enabling a node can lengthen the list too. Taking 350 out of "300-400" gives
  // "300-349,351-400", 15 characters for 7, so 251 becomes 259 and is refused. Disabling 101 puts
  // "100-102" in place of "100,102", the seven characters substr drops, and the length stays the
  // same.
  for (const Case& c : cases) {
    CPallet p;
    ASSERT_EQ(p.Apply(Record("", "1*999", c.off.c_str())), 0);
    const int32_t enabled = p.GetEnabledCount();
    const int32_t wasOff = p.IsNodeOff(c.index);
    char text[CPallet::kListSize];
    // The buffer starts with the applied list, so a refused switch that wrote to it would show.
    comm_strcpy(text, c.off.c_str(), 0);
    trace_capture(true);
    EXPECT_EQ(p.EnableNode(c.index, c.enable, text), c.rc) << c.index;
    const bool traced = trace_captured(1, "you disable node's too much. the buffer overflow.");
    trace_capture(false);
    // The message must appear for the refused switches and for no other.
    EXPECT_EQ(traced, c.rc == -990) << c.index;
    EXPECT_EQ(text, c.text) << c.index;
    EXPECT_EQ(Canonical(p), c.text) << c.index;
    if (c.rc != 0) {
      EXPECT_EQ(p.IsNodeOff(c.index), wasOff) << c.index;
      EXPECT_EQ(p.GetEnabledCount(), enabled) << c.index;
    }
  }
}

// ---- queries ----------------------------------------------------------------------------------

TEST(PalletTest, QueriesOutsideTheGridNameNoNode) {
  CPallet p;
  ASSERT_EQ(p.Apply(Record("4", "1,2", "2")), 0);  // 3 x 2, six nodes
  // Marker values: the refused queries below must not write to either, which is checked after the
  // loops.
  double x = 7, y = 7;
  const int32_t noNode[] = {0, -1, 7, INT32_MIN, INT32_MAX};
  for (int32_t n : noNode) {
    EXPECT_EQ(p.GetNodePos(n, &x, &y), -1000) << n;
    EXPECT_EQ(p.GetNodeRow(n), 0) << n;
    EXPECT_EQ(p.GetNodeCol(n), 0) << n;
    // A node outside the grid counts as disabled, so a caller that tests this flag alone does not
    // take it for one to work on.
    EXPECT_EQ(p.IsNodeOff(n), 1) << n;
  }
  // Column and row need a range check each. Column 4 of row 1 would compute to number 4 on this
  // three-column grid, which is really column 1 of row 2.
  const int32_t noCell[][2] = {{0, 1}, {1, 0}, {4, 1}, {1, 3}, {-1, -1}};
  for (const auto& cell : noCell) {
    EXPECT_EQ(p.GetNodeIndex(cell[0], cell[1]), 0) << cell[0] << "," << cell[1];
    EXPECT_EQ(p.GetNodePos(cell[0], cell[1], &x, &y), -1000) << cell[0] << "," << cell[1];
  }
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(p.GetNodePos(1, nullptr, &y), -1000);
  EXPECT_EQ(p.GetNodePos(1, &x, nullptr), -1000);
  // 0.0 is also the answer for the first column, so it does not tell a caller that the number was
  // out of range.
  EXPECT_EQ(p.GetColOffset(0), 0.0);
  EXPECT_EQ(p.GetColOffset(1), 0.0);
  EXPECT_EQ(p.GetColOffset(3), 2.0);
  EXPECT_EQ(p.GetColOffset(4), 0.0);
  EXPECT_EQ(p.GetRowOffset(3), 0.0);
  // No current node: the current-node queries name none either.
  EXPECT_EQ(p.GetCurCol(), 0);
  EXPECT_EQ(p.GetCurRow(), 0);
  EXPECT_EQ(p.GetCurPos(&x, &y), -1000);
  EXPECT_TRUE(p.IsCurNodeOff());
  // Plain order with three columns: node 5 is the second of row 2, as 3 + 2 = 5.
  ASSERT_EQ(p.SetCurNode(5), 0);
  EXPECT_EQ(p.GetCurCol(), 2);
  EXPECT_EQ(p.GetCurRow(), 2);
}

}  // namespace

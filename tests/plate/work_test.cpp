// A work plate: applying its settings, keeping its current node, stepping through it, switching
// nodes, mapping its positions and reporting its nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plate/work.h"
#include "plate_kit.h"
#include "testkit.h"

using namespace platekit;

namespace {

// Every test has an application folder of its own: the stored current nodes live in its
// system configuration.
class WorkTest : public AppFolderTest {};

// What a caller can see of a plate, to tell whether an operation left it alone.
struct PlateView {
  // ExpectSame compares this record and info as raw bytes, so a field added to either later is
  // covered without a change there.
  TMatrix record;
  TMatrixInfo info;
  // 0 while no node is current.
  int32_t cur;
  std::vector<TMatrixNode> nodes;
};

// Reads the plate through its getters alone. Nodes are numbered from 1, so nodes[i] holds node i +
// 1. The checks are EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a
// value.
PlateView View(CWork& w) {
  PlateView v{};
  EXPECT_EQ(w.GetMatrix(&v.record), 0);
  EXPECT_EQ(w.GetInfo(&v.info), 0);
  v.cur = w.GetCurIndex();
  for (int32_t n = 1; n <= v.info.nodeCount; ++n) {
    TMatrixNode node;
    EXPECT_EQ(w.GetNode(n, &node), 0);
    v.nodes.push_back(node);
  }
  return v;
}

void ExpectSame(const PlateView& a, const PlateView& b) {
  EXPECT_TRUE(SameBytes(a.record, b.record));
  EXPECT_EQ(0, memcmp(&a.info, &b.info, sizeof(a.info)));
  EXPECT_EQ(a.cur, b.cur);
  // Ends the comparison here when the sizes differ, since the loop below indexes b by a's size.
  // The calling test itself goes on.
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    EXPECT_EQ(0, memcmp(&a.nodes[i], &b.nodes[i], sizeof(TMatrixNode))) << "node " << i + 1;
  }
}

// Passes on the code of SetMatrix, so that a caller can assert success or expect a refusal.
int32_t Apply(CWork& w, const Settings& s) {
  const TMatrix m = Record(s);
  return w.SetMatrix(&m);
}

// Used after a record was filled with 0x5a: zeros then prove that the failing getter cleared it,
// not that it was zero before.
bool IsZero(const TMatrixNode& n) {
  const TMatrixNode zero{};
  return memcmp(&n, &zero, sizeof(n)) == 0;
}

// 3 columns by 2 rows from (10, 20), pitches 5 and 8, node 2 disabled, enabled.
const Settings kBusy{.name = "tray",
                     .row = "8",
                     .col = "5*2",
                     .off = "2",
                     .enable = 1,
                     .x = 10.0,
                     .y = 20.0,
                     .id = 4};

}  // namespace

// ---- settings ---------------------------------------------------------------------------------

TEST_F(WorkTest, RefusedSettingsChangeNothing) {
  // Overwrites the whole array, its last byte included, so that no terminator is left in the
  // field.
  auto fill = [](char* field, size_t size, char c) { memset(field, c, size); };
  struct Tweak {
    const char* name;
    // Spoils one aspect of a record that is otherwise well formed, so the expected code can be put
    // down to that change.
    std::function<void(TMatrix&)> change;
    int32_t rc;
  };
  // Two codes are told apart: -1000 for a value that is malformed or does not fit the grid, -986
  // for a well-formed name that would read as a number.
  const std::vector<Tweak> cases = {
      {"a name without its terminator", [&](TMatrix& m) { fill(m.name, sizeof m.name, 'a'); },
       -1000},
      {"a name with a line break", [](TMatrix& m) { comm_strcpy(m.name, "a\nb", 0); }, -1000},
      {"a name with a carriage return", [](TMatrix& m) { comm_strcpy(m.name, "ab\r", 0); }, -1000},
      {"a column list without its terminator", [&](TMatrix& m) { fill(m.col, sizeof m.col, '1'); },
       -1000},
      {"a disabled list without its terminator",
       [&](TMatrix& m) { fill(m.off, sizeof m.off, ' '); }, -1000},
      {"a row list with a line break", [](TMatrix& m) { comm_strcpy(m.row, "8\n", 0); }, -1000},
      {"a row list that is a word", [](TMatrix& m) { comm_strcpy(m.row, "eight", 0); }, -1000},
      {"a pitch count of 0", [](TMatrix& m) { comm_strcpy(m.col, "5*0", 0); }, -1000},
      // The refused grid has another size: the current node is kept all the same.
      {"a disabled node beyond the new grid",
       [](TMatrix& m) {
         // An empty list means one column, and the row list "1*3" gives four rows, so the grid has
         // 4 nodes and 5 is just outside. With the base record's two columns it would have 8, and
         // node 5 would be accepted.
         comm_strcpy(m.col, "", 0);
         comm_strcpy(m.off, "5", 0);  // the new grid has 4 nodes
       },
       -1000},
      {"a start point that is no number",
       [](TMatrix& m) { m.startX = std::numeric_limits<double>::quiet_NaN(); }, -1000},
      {"a name of digits", [](TMatrix& m) { comm_strcpy(m.name, "123", 0); }, -986},
      {"a name that is a real number", [](TMatrix& m) { comm_strcpy(m.name, "1.5e3", 0); }, -986},
      {"a name that is a negative integer", [](TMatrix& m) { comm_strcpy(m.name, "-7", 0); }, -986},
      // The text form of the plate file reads the name back without them.
      {"a number between blanks", [](TMatrix& m) { comm_strcpy(m.name, " 1.234 ", 0); }, -986},
  };
  for (const Tweak& c : cases) {
    SCOPED_TRACE(c.name);
    CWork w;
    ASSERT_EQ(Apply(w, kBusy), 0);
    // An enabled node other than the first, so that a refusal which still reset the current node
    // to 0 would show in the view.
    ASSERT_EQ(w.SetCurNode(4), 0);
    const PlateView before = View(w);
    // Differs from kBusy in name, both pitch lists, disabled list and start point, so that a
    // partly applied record would be noticed.
    TMatrix m = Record({.name = "other", .row = "1*3", .col = "2", .enable = 1, .id = 4});
    c.change(m);
    EXPECT_EQ(w.SetMatrix(&m), c.rc);
    ExpectSame(before, View(w));
  }
  CWork w;
  ASSERT_EQ(Apply(w, kBusy), 0);
  const PlateView before = View(w);
  EXPECT_EQ(w.SetMatrix(nullptr), -1000);
  ExpectSame(before, View(w));
}

TEST_F(WorkTest, EnabledPlateRestoresItsStoredNode) {
  struct Case {
    const char* name;
    uint16_t enable, savePos;
    int stored;  // -1: never stored
    int32_t cur;
  } cases[] = {
      {"a stored node", 1, 1, 3, 3},
      {"a stored disabled node moves on", 1, 1, 2, 3},
      {"a stored node outside the grid", 1, 1, 99, 0},
      {"a negative stored node", 1, 1, -2, 0},
      {"nothing stored", 1, 1, -1, 0},
      {"a plate that keeps no node", 1, 0, 3, 0},
      {"a disabled plate", 0, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored >= 0) StoreNode(5, c.stored);
    CWork w;
    // Five pitches make six nodes in one row, with node 2 disabled. A stored 3 comes back as it
    // is, a stored 2 moves on to 3, and 99 lies beyond 6 and gives 0.
    TMatrix m =
        Record({.col = "1*5", .off = "2", .enable = c.enable, .savePos = c.savePos, .id = 5});
    ASSERT_EQ(w.SetMatrix(&m), 0);
    EXPECT_EQ(w.GetCurIndex(), c.cur);
    // What an enabled plate that keeps its node made current is stored back.
    if (c.enable && c.savePos) {
      // The corrected node replaces the stored one: 2 becomes 3 and 99 becomes 0.
      EXPECT_EQ(StoredNode(5), c.cur);
    }
    // All cases share id 5 and one system configuration, so the entry goes back to 0, the value
    // also read when nothing is stored.
    StoreNode(5, 0);
  }
}

TEST_F(WorkTest, SameShapeReapplyDuringWorkKeepsTheNodeAndTakesTheNewPositions) {
  CWork w;
  TMatrix m = Record({.row = "8", .col = "5*2", .enable = 1, .savePos = 1, .x = 10, .id = 2});
  ASSERT_EQ(w.SetMatrix(&m), 0);
  ASSERT_EQ(w.SetCurNode(5), 0);
  m.startX = 100.0;
  // Two pitches, as in "5*2", so the grid stays 3 by 2 and node 5 keeps its meaning. The columns
  // now stand at 100, 107 and 110.
  comm_strcpy(m.col, "7,3", 0);
  ASSERT_EQ(w.SetMatrix(&m), 0);
  EXPECT_EQ(w.GetCurIndex(), 5);
  double x = 0.0;
  double y = 0.0;
  ASSERT_EQ(w.GetCurPos(&x, &y), 0);  // node 5: column 2 of row 2
  EXPECT_DOUBLE_EQ(x, 107.0);
  EXPECT_DOUBLE_EQ(y, 8.0);
  // Without a stored node an enabled plate begins again.
  m.bSavePos = 0;
  ASSERT_EQ(w.SetMatrix(&m), 0);
  EXPECT_EQ(w.GetCurIndex(), 0);
}

TEST_F(WorkTest, ClearMakesThePlateAsNew) {
  CWork w;
  ASSERT_EQ(Apply(w, kBusy), 0);
  // Gives Clear a current node to drop; otherwise the 0 expected below would prove nothing.
  ASSERT_EQ(w.SetCurNode(1), 0);
  ASSERT_EQ(w.Clear(), 0);
  const PlateView v = View(w);
  EXPECT_TRUE(SameBytes(v.record, TMatrix{}));
  // The zeroed record has empty pitch lists, and an empty list still means one column or one row,
  // so the smallest grid has one node.
  EXPECT_EQ(v.info.cols, 1);
  EXPECT_EQ(v.info.rows, 1);
  // Counts nodes missing from the disabled list, whatever the plate's own enable flag says: here
  // it is 1 while IsEnable is false.
  EXPECT_EQ(v.info.enabledCount, 1);
  EXPECT_EQ(v.cur, 0);
  EXPECT_FALSE(w.IsEnable());
}

// ---- visiting ---------------------------------------------------------------------------------

TEST_F(WorkTest, VisitingSkipsDisabledNodesAndStoresEveryMove) {
  CWork w;
  // Four columns at x = 1, 11, 21 and 31; with nodes 2 and 3 disabled, only 1 and 4 are visited.
  ASSERT_EQ(Apply(w, {.col = "10*3", .off = "2-3", .enable = 1, .savePos = 1, .x = 1.0, .id = 7}),
            0);
  struct Move {
    int32_t node;
    double x;
  } moves[] = {{1, 1.0}, {4, 31.0}, {0, 0.0}, {1, 1.0}};
  for (const Move& mv : moves) {
    SCOPED_TRACE(mv.node);
    // After the last enabled node ToNext returns 0 and leaves no node current; the call after that
    // begins again at node 1.
    EXPECT_EQ(w.ToNext(), mv.node);
    EXPECT_EQ(w.GetCurIndex(), mv.node);
    EXPECT_EQ(w.IsStarted(), mv.node != 0);
    // The 0 at the end of a round is stored too, so a finished plate is not resumed at its last
    // node.
    EXPECT_EQ(StoredNode(7), mv.node);
    double x = -1.0;
    double y = -1.0;
    TMatrixNode cur;
    if (mv.node != 0) {
      EXPECT_EQ(w.GetCurPos(&x, &y), 0);
      EXPECT_DOUBLE_EQ(x, mv.x);
      EXPECT_EQ(w.GetCurNode(&cur), 0);
      EXPECT_EQ(cur.index, mv.node);
    } else {
      EXPECT_EQ(w.GetCurPos(&x, &y), -1000);
      memset(&cur, 0x5a, sizeof(cur));
      EXPECT_EQ(w.GetCurNode(&cur), -1000);
      EXPECT_TRUE(IsZero(cur));
    }
  }
}

TEST_F(WorkTest, DisabledPlateRefusesEveryMoveButAnswersQueries) {
  CWork w;
  // The enable flag is left at 0, while savePos is set so that a wrongly accepted move could reach
  // the store.
  ASSERT_EQ(Apply(w, {.col = "4", .savePos = 1, .id = 3}), 0);
  EXPECT_EQ(w.SetCurNode(1), -984);
  EXPECT_EQ(w.ToNext(), -984);
  EXPECT_EQ(w.LoadPos(), -984);
  EXPECT_EQ(w.SavePos(), -984);
  EXPECT_FALSE(w.IsStarted());
  EXPECT_EQ(w.GetCurIndex(), 0);
  TMatrixInfo info;
  ASSERT_EQ(w.GetInfo(&info), 0);
  EXPECT_EQ(info.cols, 2);
  EXPECT_EQ(info.nodeCount, 2);
  TMatrixNode node;
  ASSERT_EQ(w.GetNode(2, &node), 0);
  EXPECT_DOUBLE_EQ(node.x, 4.0);
  // Mapping depends on no node being current, not on the plate being enabled.
  EXPECT_EQ(w.MapPos(0, 0, 1, 1, 2, 2), 0);
  EXPECT_EQ(StoredNode(3), 0);
}

TEST_F(WorkTest, NodeRecordsOfTheCurrentAndTheNextNode) {
  CWork w;
  // 2 columns by 2 rows in S order: node 3 is column 2 of row 2. Node 1 disabled.
  ASSERT_EQ(Apply(w, {.row = "5", .col = "2", .off = "1,4", .enable = 1, .sOrder = 1, .id = 1}), 0);
  TMatrixNode n;
  memset(&n, 0x5a, sizeof(n));
  EXPECT_EQ(w.GetCurNode(&n), -1000);  // before the first move
  EXPECT_TRUE(IsZero(n));
  // With no current node the search starts at node 1, which is disabled, so node 2 is the answer.
  // Asking does not move the plate.
  ASSERT_EQ(w.GetNextNode(&n), 0);
  EXPECT_EQ(n.index, 2);
  ASSERT_EQ(w.SetCurNode(1), 0);  // node 1 is taken although disabled
  ASSERT_EQ(w.GetCurNode(&n), 0);
  EXPECT_EQ(n.index, 1);
  EXPECT_EQ(n.off, 1);
  ASSERT_EQ(w.SetCurNode(3), 0);
  ASSERT_EQ(w.GetCurNode(&n), 0);
  // One vector of all fields, so that a failure prints the whole node. In S order row 2 runs
  // backwards: node 3 is at column 2, x = 2, and row 2, y = 5.
  EXPECT_EQ(
      (std::vector<double>{(double)n.index, (double)n.col, (double)n.row, (double)n.off, n.x, n.y}),
      (std::vector<double>{3, 2, 2, 0, 2.0, 5.0}));
  memset(&n, 0x5a, sizeof(n));
  EXPECT_EQ(w.GetNextNode(&n), -1000);  // node 4 is disabled: none follows
  EXPECT_TRUE(IsZero(n));
  // The numbers just outside 1 to 4, and a negative one.
  for (int32_t index : {0, 5, -1}) {
    memset(&n, 0x5a, sizeof(n));
    EXPECT_EQ(w.GetNode(index, &n), -1000) << index;
    EXPECT_TRUE(IsZero(n)) << index;
    // An unknown node answers 0 just as a disabled one does, so this call cannot tell whether a
    // node exists.
    EXPECT_EQ(w.IsNodeEnabled(index), 0) << index;
  }
  EXPECT_EQ(w.GetNode(1, nullptr), -1000);
  EXPECT_EQ(w.GetCurNode(nullptr), -1000);
  EXPECT_EQ(w.GetInfo(nullptr), -1000);
  EXPECT_EQ(w.GetMatrix(nullptr), -1000);
}

// ---- switching and mapping --------------------------------------------------------------------

TEST_F(WorkTest, SwitchingANodeRewritesTheStoredList) {
  // The steps run in order on one plate of five nodes, and each builds on the list left by the one
  // before. Switching a node to the state it already has is refused, as are a flag of 2 and node
  // 6. Neighbours are written as a range: switching 1 off turns "2,5" into "1-2,5", and switching
  // 2 on again splits it to "1,5".
  struct Step {
    int32_t index, enable, rc;
    const char* off;  // the record's list afterwards
    int32_t enabled;
  } steps[] = {
      {2, 0, 0, "2", 4},       {5, 0, 0, "2,5", 3},     {2, 0, -1000, "2,5", 3},
      {3, 1, -1000, "2,5", 3}, {3, 2, -1000, "2,5", 3}, {6, 0, -1000, "2,5", 3},
      {1, 0, 0, "1-2,5", 2},   {2, 1, 0, "1,5", 3},     {5, 1, 0, "1", 4},
  };
  CWork w;
  ASSERT_EQ(Apply(w, {.col = "1*4", .enable = 1}), 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.index) + " " + std::to_string(s.enable));
    EXPECT_EQ(w.EnableNode(s.index, s.enable), s.rc);
    TMatrix m;
    ASSERT_EQ(w.GetMatrix(&m), 0);
    EXPECT_STREQ(m.off, s.off);
    TMatrixInfo info;
    ASSERT_EQ(w.GetInfo(&info), 0);
    EXPECT_EQ(info.enabledCount, s.enabled);
    if (s.index >= 1 && s.index <= 5) {
      // Searching for the digit is enough here: the numbers have one digit, and the only range,
      // "1-2", names both its nodes.
      EXPECT_EQ(w.IsNodeEnabled(s.index), strstr(s.off, std::to_string(s.index).c_str()) ? 0 : 1);
    }
  }
}

// A switch whose list would not fit is undone in the plate as in its record: what the plate
// does and what it stores never disagree.
TEST_F(WorkTest, SwitchWhoseListWouldNotFitChangesNeitherNodeNorRecord) {
  std::string off;
  // Steps of 2 keep the numbers from joining into ranges. 63 numbers of three digits and 62 commas
  // make 251 characters, and ",900" brings them to 255.
  for (int i = 0; i < 63; ++i) off += (i ? "," : "") + std::to_string(100 + 2 * i);
  off += ",900";  // 255 characters: full
  CWork w;
  ASSERT_EQ(Apply(w, {.col = "1*999", .off = off.c_str(), .enable = 1}), 0);
  const PlateView before = View(w);
  // Node 902 would add ",902", four characters more than the field holds. The code differs from
  // the -1000 of a bad argument.
  EXPECT_EQ(w.EnableNode(902, 0), -990);
  EXPECT_EQ(w.IsNodeEnabled(902), 1);
  ExpectSame(before, View(w));
}

TEST_F(WorkTest, MappingIsRefusedWhileANodeIsCurrent) {
  CWork w;
  const TMatrix m = Record({.row = "8", .col = "1*2", .enable = 1});
  ASSERT_EQ(w.SetMatrix(&m), 0);
  ASSERT_EQ(w.SetCurNode(2), 0);
  const PlateView before = View(w);
  EXPECT_EQ(w.MapPos(0, 0, 10, 1, 0.5, 8), -984);
  ExpectSame(before, View(w));
  // Walks from node 2 past the last node, until none is current and mapping is allowed.
  while (w.ToNext() != 0) {}
  ASSERT_EQ(w.MapPos(0, 0, 10, 1, 0.5, 8), 0);
  TMatrixNode n;
  ASSERT_EQ(w.GetNode(5, &n), 0);  // column 2 of row 2
  // Column 2 of 3 is halfway to (10, 1), which is (5, 0.5); row 2 adds (0.5, 8), giving (5.5,
  // 8.5).
  EXPECT_DOUBLE_EQ(n.x, 5.5);
  EXPECT_DOUBLE_EQ(n.y, 8.5);
  ASSERT_EQ(w.SetMatrix(&m), 0);  // the next apply computes the positions again
  ASSERT_EQ(w.GetNode(5, &n), 0);
  EXPECT_DOUBLE_EQ(n.x, 1.0);
  EXPECT_DOUBLE_EQ(n.y, 8.0);
}

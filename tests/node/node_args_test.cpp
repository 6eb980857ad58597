// What the parsers leave in the argument slots for the node runners.
#include <gtest/gtest.h>

#include <string>

#include "node_env.h"
#include "stub_station.h"

using namespace nodetest;

namespace {

// One node is parsed again for line after line within a test, so a check for an empty slot also
// shows that nothing stayed from the line before.
class NodeArgsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(); }

  // A parsed node of that task; the test fails when the line does not parse.
  CNode& Parse(const char* line, int32_t task = kStation3) {
    InitNode(node, task);
    node.task = nullptr;  // bound again by the node's own lookup
    // EXPECT rather than ASSERT, since a fatal gtest check cannot be used in a function that
    // returns a value; after a failed parse the caller's checks still run.
    EXPECT_EQ(node.SetCmdLine(line), 0) << line;
    return node;
  }
  // The integer a value slot reads as (its absence is INT32_MIN).
  int32_t IntAt(int slot) const {
    const TNodeValue* v = node.GetValue(slot);
    return v ? v->ToInt() : INT32_MIN;
  }
  double DoubleAt(int slot) const {
    const TNodeValue* v = node.GetValue(slot);
    return v ? v->ToDouble() : -1e300;
  }
  CNode node{Engine()};
};

// ---- Integer and flag slots, by line ---------------------------------------------------------

TEST_F(NodeArgsTest, IntegerSlotsOfTheIoFlowAndMessageTypes) {
  // Trailing numbers that are left out read as 0: rio with 500 20 holds them in slots 2 and 3,
  // without them both are 0. For startp, slot 1 is 0 with asyn and 1 without, the reverse of the
  // motion lines.
  struct Case {
    const char* line;
    int slot;
    int32_t value;
  } cases[] = {
      {"wio DO1 = 5", 1, 5},  // no range test on the value
      {"rio DI1 = 1", 2, 0},         {"rio DI1 = 1", 3, 0},       {"rio DI1 = 1 500 20", 2, 500},
      {"rio DI1 = 1 500 20", 3, 20}, {"rio DI1 = 7", 1, 7},  // any integer is an expected value
      {"chks DI1 = 0 300", 2, 300},  {"chks DI1 = 1", 2, 0},      {"waits sig = 1", 1, 1},
      {"startp 1012", 1, 1},         {"startp 1012 asyn", 1, 0},  {"vpr 7 3 1500", 1, 1500},
      {"recv 8 \"k\" 250", 1, 250},  {"msgbox 2 \"done\"", 1, 2},
  };
  for (const Case& c : cases) {
    Parse(c.line, kFlowTask);
    EXPECT_EQ(node.GetInt(c.slot), c.value) << c.line << " slot " << c.slot;
  }
}

// The chkpos tolerance is an integer in thousandths: 0.05 gives 50, 2 gives 2000, and a line
// without one gives 100. The asyn flag is in slot 7 for go but in slot 8 for arc, which has a
// second point.
TEST_F(NodeArgsTest, MotionFlagsAndTolerance) {
  struct Case {
    const char* line;
    int slot;
    int32_t value;
  } cases[] = {
      {"home", 1, 0},
      {"home asyn", 1, 1},
      {"home 2 asyn", 1, 1},
      {"home asyn 3", 1, 1},  // text after a leading asyn is not examined
      {"jog 1 n", 1, 0},
      {"jog 1 P", 1, 1},
      {"go p1", 7, 0},
      {"go p1 asyn", 7, 1},
      {"arc p1 p2 Asyn", 8, 1},
      {"chkpos p1", 7, 100},
      {"chkpos p1 0.05", 7, 50},
      {"chkpos p1 +x(1) 2", 7, 2000},
      {"p1 = p2 :z(4)", 12, 1},
      {"p1 = p2 +z(4)", 12, 0},
  };
  for (const Case& c : cases) {
    Parse(c.line);
    EXPECT_EQ(node.GetInt(c.slot), c.value) << c.line << " slot " << c.slot;
  }
}

// ---- Points and axis values ------------------------------------------------------------------

TEST_F(NodeArgsTest, GoHoldsPointOffsetsAndAsyn) {
  // Slot 0 is the point, slots 1 to 6 are the axes in order and slot 7 is the asyn flag. An axis
  // that is not named, here y, leaves its slot empty and the later ones do not move down.
  Parse("go p1 +x(5) +z(-2) asyn");
  EXPECT_EQ(IntAt(0), 1);
  EXPECT_DOUBLE_EQ(DoubleAt(1), 5.0);
  EXPECT_EQ(node.GetValue(2), nullptr);
  EXPECT_DOUBLE_EQ(DoubleAt(3), -2.0);
  EXPECT_EQ(node.GetInt(7), 1);
}

TEST_F(NodeArgsTest, ArcHoldsMidAndEndThenOffsets) {
  Parse("arc P(4) p(vInt) +y(vReal)");
  EXPECT_EQ(IntAt(0), 4);
  // The slot keeps the variable itself, not a number read from it during parsing.
  EXPECT_EQ(node.GetValue(1)->GetKind(), TNodeValue::KIND_VAR);
  EXPECT_DOUBLE_EQ(DoubleAt(3), 2.5);
  EXPECT_EQ(node.GetInt(8), 0);
}

TEST_F(NodeArgsTest, PointFormsAndWhatTheyHold) {
  struct Case {
    const char* line;
    int32_t kind;
    const char* text;
  } cases[] = {
      {"go p(start)", TNodeValue::KIND_TEXT, "start"},
      {"go p( start )", TNodeValue::KIND_TEXT, "start"},
      {"go P(9)", TNodeValue::KIND_INT, ""},
      {"go p(vInt)", TNodeValue::KIND_VAR, "5"},
      {"go p501", TNodeValue::KIND_IO, ""},  // p and an IO's number: no kind test here
  };
  for (const Case& c : cases) {
    Parse(c.line);
    ASSERT_NE(node.GetValue(0), nullptr) << c.line;
    EXPECT_EQ(node.GetValue(0)->GetKind(), c.kind) << c.line;
    EXPECT_STREQ(node.GetValue(0)->GetString(), c.text) << c.line;
  }
}

TEST_F(NodeArgsTest, PointAssignmentHoldsTargetSourceAxesAndFlags) {
  // Slots 1 to 3 are for the source, 4 to 9 for the axis values and 10 to 15 for their flags. So x
  // uses 4 and 10, and w, the sixth axis, uses 9 and 15; a colon makes the flag 1, a plus 0.
  Parse("p3 = p1 +x(2.5) :w(vInt)", kStation6);
  EXPECT_EQ(IntAt(0), 3);
  EXPECT_EQ(IntAt(1), 1);
  EXPECT_EQ(node.GetValue(2), nullptr);
  EXPECT_DOUBLE_EQ(DoubleAt(4), 2.5);
  EXPECT_EQ(node.GetInt(10), 0);
  EXPECT_DOUBLE_EQ(DoubleAt(9), 5.0);
  EXPECT_EQ(node.GetInt(15), 1);
  for (int axis = 1; axis < 5; ++axis) EXPECT_EQ(node.GetValue(4 + axis), nullptr);
}

TEST_F(NodeArgsTest, PalletSourceFillsThreeNumbers) {
  // A pallet fills all three source slots where a plain point leaves slot 2 empty, so y is at 5
  // either way.
  Parse("p3 = PALLET( 1, vInt ,3 ) +y( 1 )");
  EXPECT_EQ(IntAt(1), 1);
  EXPECT_EQ(IntAt(2), 5);
  EXPECT_EQ(IntAt(3), 3);
  EXPECT_DOUBLE_EQ(DoubleAt(5), 1.0);
}

TEST_F(NodeArgsTest, SpeedJogPosAndHomeValues) {
  Parse("speed 50 60.5 vReal");
  EXPECT_DOUBLE_EQ(DoubleAt(0), 50.0);
  EXPECT_DOUBLE_EQ(DoubleAt(1), 60.5);
  EXPECT_DOUBLE_EQ(DoubleAt(2), 2.5);
  Parse("pos 2 -12.5");
  EXPECT_EQ(IntAt(0), 2);
  EXPECT_DOUBLE_EQ(DoubleAt(1), -12.5);
  // The pos line left 2 in slot 0, so the null below also shows that the old value is dropped.
  Parse("home");
  EXPECT_EQ(node.GetValue(0), nullptr);  // the whole station
  Parse("home 3");
  EXPECT_EQ(IntAt(0), 3);
}

// ---- Values of the other types ---------------------------------------------------------------

TEST_F(NodeArgsTest, VisionResultTakesSixteenVariablesInOrder) {
  std::string line = "vpr 7 3 100";
  for (int i = 1; i <= 16; ++i) line += " r" + std::to_string(i);
  Parse(line.c_str(), kFlowTask);
  EXPECT_EQ(node.vision, get_ivision(kVision));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(node.GetValue(2 + i)->GetVar(), get_ipvars(("r" + std::to_string(i + 1)).c_str()));
  Parse("vpr 7 3 100", kFlowTask);
  EXPECT_EQ(node.GetValue(2), nullptr);
}

TEST_F(NodeArgsTest, MessageTargetsAndKeys) {
  // Blanks inside the quotes belong to the key, and a quoted empty key still fills the slot.
  struct Case {
    const char* line;
    const char* key;
    int32_t keyKind;
  } cases[] = {
      {"recv 8 \"\" 100", "", TNodeValue::KIND_TEXT},
      {"recv 7 \" a b \" 100 r1", " a b ", TNodeValue::KIND_TEXT},
      {"recv 1 vText 100", "DO1", TNodeValue::KIND_VAR},
  };
  for (const Case& c : cases) {
    Parse(c.line, kFlowTask);
    EXPECT_EQ(node.GetValue(0)->GetKind(), c.keyKind) << c.line;
    EXPECT_STREQ(node.GetValue(0)->GetString(), c.key) << c.line;
  }
  // One target, looked for as vision, then card, then station.
  Parse("send 8 1", kFlowTask);
  EXPECT_EQ(node.card, get_icard(kCard));
  EXPECT_EQ(node.vision, nullptr);
  EXPECT_EQ(node.station, nullptr);
  Parse("send 1 1", kFlowTask);
  EXPECT_EQ(node.station, get_istation(kStation3));
  char reply[DEVHUB_TEXT_SIZE] = {};
  EXPECT_EQ(node.SendMsg("hello", reply), 0);
  // Clear drops the bound target, after which sending and receiving both return -1.
  node.Clear();
  EXPECT_EQ(node.station, nullptr);
  EXPECT_EQ(node.SendMsg("hello", reply), -1);
  EXPECT_EQ(node.RecvMsg("", reply, 0), -1);
}

TEST_F(NodeArgsTest, ScriptsAndWorkValues) {
  Parse("msgbox 2", kFlowTask);  // an empty expression is handed to the engine
  EXPECT_NE(node.GetScript(0), nullptr);
  Parse("print vInt * 2", kFlowTask);
  EXPECT_NE(node.GetScript(0), nullptr);
  Parse("work   vInt vx   vy", kFlowTask);  // blanks before the first and the last argument
  EXPECT_EQ(IntAt(0), 5);
  EXPECT_EQ(node.GetValue(1)->GetVar(), get_ipvars("vx"));
  EXPECT_EQ(node.GetValue(2)->GetVar(), get_ipvars("vy"));
  Parse("wio vNum512 = 1", kFlowTask);
  // The pair points at the value in slot 0, not at a copy, so it must not be used once the node
  // has dropped that value.
  TNodeIO pair = node.GetNodeIO();
  EXPECT_EQ(pair.value, node.GetValue(0));
  EXPECT_EQ(pair.number, 1);
}

// ---- Axis designators never reach past six axes ----------------------------------------------

// A station that reports more axes than a point has slots.
class WideStation : public StubStation {
 public:
  int32_t get_axis_count() override { return 9; }
  int32_t get_home_status(int32_t) override { return HOME_DONE; }
};

// A seventh axis would land on a slot with another use: slot 7 of go is the asyn flag, and 4 + 6 =
// 10 in an assignment is the flag of x. So the count of 9 is cut to 6, and other designators are
// refused with -1000.
TEST_F(NodeArgsTest, StationWithMoreThanSixAxesStopsAtTheSixthDesignator) {
  static WideStation wide;
  TaskPtr task = Engine().CreateTask(kStation6);
  IStation* own = task->station;
  // The station is swapped in the engine's task and put back at the end. The checks in between are
  // EXPECT, so a failed one cannot leave the test early with the wide station still in place.
  task->station = &wide;
  EXPECT_EQ(CNode::GetAxisCount(task.get()), 6);
  Parse("go p1 +w(1) +u(2)", kStation6);
  EXPECT_DOUBLE_EQ(DoubleAt(6), 1.0);
  for (const char* line : {"go p1 +q(1)", "go p1 +a(1)", "p1 = p2 :r(1)"}) {
    CNode other(Engine());
    InitNode(other, kStation6);
    EXPECT_EQ(other.SetCmdLine(line), -1000) << line;
  }
  task->station = own;
}

}  // namespace

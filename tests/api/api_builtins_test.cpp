// The script built-ins, called by scripts of real flows on the simulated machine: what each
// stores and does, the edge cases of jump and of the plates, usage errors and failed calls as
// the operator sees them, flows that stop, reset or pause themselves, two flows that stop each
// other, a plate's position read while another flow moves the plate, the check mode
// (pex_chk_js, and the check of constant calls when a flow is loaded), and built-ins that run
// while the library goes down.
#include <tagdb.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.h"
#include "expr.h"
#include "oskit.h"

namespace {

constexpr int kCaller = 1012;  // runs the script under test
constexpr int kLong = 1013;    // sleeps for a minute once started
constexpr int kShort = 1014;   // counts its runs in d and ends

// Variables the scripts write: results (-1 until written) and marks of what ran (0 until then).
const char* const kResults[] = {"r1", "r2", "r3", "r4"};
const char* const kMarks[] = {"sb", "sc", "nb", "nc", "d"};

int Var(const char* name) { return get_ipvars(name)->get_int(); }

class BuiltinTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    for (const char* name : kResults) create_var_simple(name, "test", "-1")->set_int(-1);
    for (const char* name : kMarks) create_var_simple(name, "test", "0")->set_int(0);
    WriteMachine();
  }

  // The caller: step 0 runs stepScript and, when nodeScript is given, three script lines of its
  // own task (nodeScript, then marks nb and nc); steps 1 and 2 mark sb and sc. Beside it the
  // long and the short helper flow.
  void WriteWorld(const std::string& stepScript, const std::string& nodeScript) {
    std::vector<NodeSpec> nodes;
    if (!nodeScript.empty()) {
      nodes = {{kCaller, kScriptLine, nodeScript},
               {kCaller, kScriptLine, "nb = 1"},
               {kCaller, kScriptLine, "nc = 1"}};
    }
    WriteFlow({kCaller, 0, "caller", {nodes, {}, {}}, {stepScript, "sb = 1", "sc = 1"}});
    WriteFlow({kLong, 0, "long", {{{kLong, kSleep, "60000"}}}});
    WriteFlow({kShort, 0, "short", {{}}, {"d = d + 1"}});
  }
};

// ---- one table: each built-in with good arguments, jump's edge cases, failed calls ------------

struct Row {
  const char* what;
  const char* stepScript;                              // step 0's script
  const char* nodeScript;                              // step 0's first script line ("" none)
  std::vector<std::pair<int, int>> flows;              // statuses at the end: pid, status
  std::vector<std::pair<const char*, int>> vars = {};  // values at the end
  std::vector<std::string> shown = {};                 // operator messages, each exactly this text
  std::vector<std::string> shownPart = {};             // operator messages containing this text
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

constexpr int kReady = PEX_FLOW_READY;
constexpr int kRunning = PEX_FLOW_RUNNING;
constexpr int kPaused = PEX_FLOW_PAUSED;
constexpr int kStopped = PEX_FLOW_STOPPED;
constexpr int kError = PEX_FLOW_ERROR;

// Step 0 of the caller is 20121, steps 1 and 2 are 20122 and 20123; its script lines are
// 1001201 to 1001203; the long helper's step is 20131.
// clang-format off
const Row kRows[] = {
    {"print shows its text", R"(print("count " + 3))", "", {{kCaller, kReady}}, {}, {"count 3"}},
    {"print never formats", R"(print("100% %s %n %d"))", "", {{kCaller, kReady}}, {},
     {"100% %s %n %d"}},
    {"print shows a number", "print(2.5)", "", {{kCaller, kReady}}, {}, {"2.5"}},
    {"print from a script line", "", "print('line')", {{kCaller, kReady}}, {{"nc", 1}}, {"line"}},
    {"pstatus of its own running flow, of another and of none",
     "r1 = pstatus(1012); pstart(1013); r2 = pstatus(1013); r3 = pstatus(1099)", "",
     {{kCaller, kReady}}, {{"r1", kRunning}, {"r2", kRunning}, {"r3", 0}}},
    {"pstart runs a flow", "r1 = pstart(1014)", "", {{kCaller, kReady}}, {{"r1", 0}, {"d", 1}}},
    {"pstart refused: the code is the value", "r1 = pstart(1012); r2 = pstart(1099)", "",
     {{kCaller, kReady}}, {{"r1", PEX_E_BUSY}, {"r2", PEX_E_PROC_ID}, {"sc", 1}}},
    {"pstop", "pstart(1013); r1 = pstop(1013); r2 = pstop(1099)", "",
     {{kCaller, kReady}, {kLong, kStopped}}, {{"r1", 0}, {"r2", PEX_E_PROC_ID}}},
    {"preset", "pstart(1013); r1 = preset(1013); r2 = preset(1099)", "",
     {{kCaller, kReady}, {kLong, kReady}}, {{"r1", 0}, {"r2", PEX_E_PROC_ID}}},
    // A pause takes hold at the main thread's next look at the flow.
    {"ppause", "pstart(1013); r1 = ppause(1013); r2 = ppause(1099)", "",
     {{kCaller, kReady}, {kLong, kPaused}}, {{"r1", 0}, {"r2", PEX_E_PROC_ID}}},
    {"pcontinue", "pstart(1013); ppause(1013); while (pstatus(1013) != 2) {}; r1 = pcontinue(1013)",
     "", {{kCaller, kReady}, {kLong, kRunning}}, {{"r1", 0}}},
    {"ppause and pcontinue refused by the flow are no failure",
     "r1 = ppause(1014); r2 = pcontinue(1012); r3 = pcontinue(1099)", "", {{kCaller, kReady}},
     {{"r1", 0}, {"r2", 0}, {"r3", PEX_E_PROC_ID}}},
    {"jump to a later step from the step script", "r1 = jump(20123)", "", {{kCaller, kReady}},
     {{"r1", 0}, {"sb", 0}, {"sc", 1}}},
    {"jump to a later node from a script line", "", "r1 = jump(1001203)", {{kCaller, kReady}},
     {{"r1", 0}, {"nb", 0}, {"nc", 1}}},
    // A refused jump fails the script with its code; the id's range chooses the kind of jump.
    {"jump(20000) is a node id", "jump(20000)", "", {{kCaller, kError}}, {{"sb", 0}}, {},
     {"步骤:20121 执行错误 -793"}},
    {"jump(20001) is a step id", "jump(20001)", "", {{kCaller, kError}}, {}, {},
     {"步骤:20121 执行错误 -794"}},
    {"jump(29999) is a step id", "jump(29999)", "", {{kCaller, kError}}, {}, {},
     {"步骤:20121 执行错误 -794"}},
    {"jump(30000) is a node id", "jump(30000)", "", {{kCaller, kError}}, {}, {},
     {"步骤:20121 执行错误 -793"}},
    {"jump into a flow whose step waits for nothing", "pstart(1013); r1 = 5; r1 = jump(20131)",
     "", {{kCaller, kError}, {kLong, kRunning}}, {{"r1", 5}}, {}, {"步骤:20121 执行错误 -984"}},
    // Arguments from variables are tested only when the script runs.
    {"usage error of a step script", "var v = 1.5; jump(v)", "", {{kCaller, kError}}, {{"sb", 0}},
     {"脚本运行错误: jump(id)入参必须是整数-节点或步骤ID"}, {"步骤:20121 执行错误 -950"}},
    {"usage error of a script line", "", "var v = 'x'; pstart(v)", {{kCaller, kRunning}},
     {{"nb", 0}},
     {"脚本运行错误: pstart(pid) 启动流程, 入参必须为整数",
      "任务:1012 节点:1001201 运行错误，脚本运行失败"}},
    {"an argument's failure passes unchanged", "var v = 20000; r1 = 5; r1 = pstatus(jump(v))", "",
     {{kCaller, kError}}, {{"r1", 5}}, {}, {"步骤:20121 执行错误 -793"}},
    // A flow acted on by its own script: the call completes and the script goes on to its end.
    {"pstop of its own flow from its step script", "r1 = pstop(1012); r2 = 1", "",
     {{kCaller, kStopped}}, {{"r1", 0}, {"r2", 1}, {"sb", 0}}},
    {"preset of its own flow from its step script", "r1 = preset(1012); r2 = 1", "",
     {{kCaller, kReady}}, {{"r1", 0}, {"r2", 1}, {"sb", 0}, {"sc", 0}}},
    {"ppause of its own flow from its step script",
     "r1 = ppause(1012); while (pstatus(1012) != 2) {}; r2 = 1", "r3 = 1", {{kCaller, kPaused}},
     {{"r1", 0}, {"r2", 1}, {"r3", -1}}},
    {"pstop of its own flow from a script line", "", "r1 = pstop(1012); r2 = 1",
     {{kCaller, kStopped}}, {{"r1", 0}, {"r2", 1}, {"nb", 0}, {"sb", 0}}},
    {"preset of its own flow from a script line", "", "r1 = preset(1012); r2 = 1",
     {{kCaller, kReady}}, {{"r1", 0}, {"r2", 1}, {"nb", 0}, {"sb", 0}}},
    {"ppause of its own flow from a script line", "",
     "r1 = ppause(1012); while (pstatus(1012) != 2) {}; r2 = 1", {{kCaller, kPaused}},
     {{"r1", 0}, {"r2", 1}, {"nb", 0}}},
};
// clang-format on

class BuiltinRowTest : public BuiltinTest, public testing::WithParamInterface<Row> {
 protected:
  void RunRow(const Row& row, bool plates);
};
class PlateRowTest : public BuiltinRowTest {};

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.what; *c; ++c) name += isalnum((unsigned char)*c) ? *c : '_';
  return name;
}

// Plates for the plate built-ins: 3 columns (x 10, 15, 20) by 2 rows (y 20, 28), visited row by
// row, so node 5 lies at (15, 28). Plate 1 is at node 5, plate 2 is disabled, plate 3 has no
// current node.
void SetPlates() {
  for (int32_t mid : {1, 2, 3}) {
    TMatrix m{};
    m.bEnable = mid != 2;
    m.startX = 10.0;
    m.startY = 20.0;
    comm_strcpy(m.col, "5*2", 0);
    comm_strcpy(m.row, "8", 0);
    ASSERT_EQ(0, set_matrix(mid, &m)) << mid;
  }
  ASSERT_EQ(0, set_matrix_cur_node(1, 5));
}

void BuiltinRowTest::RunRow(const Row& row, bool plates) {
  WriteWorld(row.stepScript, row.nodeScript);
  StartReady();
  if (plates) SetPlates();
  ASSERT_EQ(0, proc_start(kCaller, 0));
  auto done = [&] {
    for (auto& [pid, status] : row.flows) {
      if (get_proc_status(pid, nullptr) != status) return false;
    }
    for (auto& [name, value] : row.vars) {
      if (Var(name) != value) return false;
    }
    for (auto& text : row.shown) {
      if (!HasMessage(text)) return false;
    }
    for (auto& piece : row.shownPart) {
      if (!HasMessagePart(piece)) return false;
    }
    return true;
  };
  if (WaitUntil(done)) return;
  for (auto& [pid, status] : row.flows) EXPECT_EQ(status, get_proc_status(pid, nullptr)) << pid;
  for (auto& [name, value] : row.vars) EXPECT_EQ(value, Var(name)) << name;
  for (auto& m : Messages()) ADD_FAILURE() << "shown: " << m;
}

TEST_P(BuiltinRowTest, RunInAFlow) { RunRow(GetParam(), false); }
TEST_P(PlateRowTest, RunInAFlow) { RunRow(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Builtins, BuiltinRowTest, testing::ValuesIn(kRows), RowName);

// The plate built-ins on the plates of SetPlates. A missing or disabled plate is no failure for
// work_get and work_set; the reads of a position and the mapping fail the script with -1000
// and tell the operator why.
// clang-format off
const Row kPlateRows[] = {
    {"work_get of a plate at a node, without one, disabled, missing",
     "r1 = work_get(1); r2 = work_get(3); r3 = work_get(2); r4 = work_get(25)", "",
     {{kCaller, kReady}}, {{"r1", 5}, {"r2", 0}, {"r3", 0}, {"r4", 0}}},
    {"work_set moves the plate; refused nodes and plates are the value",
     "r1 = work_set(3, 4); r2 = work_get(3); r3 = work_set(3, 7); r4 = work_set(2, 1) + "
     "work_set(25, 1)",
     "", {{kCaller, kReady}}, {{"r1", 0}, {"r2", 4}, {"r3", PEX_E_INVALID}, {"r4", -2000}}},
    {"work_get_posx and work_get_posy of the current node",
     "r1 = work_get_posx(1); r2 = work_get_posy(1)", "", {{kCaller, kReady}},
     {{"r1", 15}, {"r2", 28}}},
    {"work_get_posx from a script line", "", "r1 = work_get_posx(1)", {{kCaller, kReady}},
     {{"r1", 15}, {"nc", 1}}},
    {"work_get_posx of a missing plate", "r1 = 5; r1 = work_get_posx(25)", "", {{kCaller, kError}},
     {{"r1", 5}}, {"25 阵列ID无效"}, {"步骤:20121 执行错误 -1000"}},
    {"work_get_posy of a disabled plate", "r1 = 5; r1 = work_get_posy(2)", "", {{kCaller, kError}},
     {{"r1", 5}}, {"工作盘:2 被禁用"}, {"步骤:20121 执行错误 -1000"}},
    {"work_get_posx of a plate without a current node", "r1 = 5; r1 = work_get_posx(3)", "",
     {{kCaller, kError}}, {{"r1", 5}}, {"工作盘:3 未启动"}, {"步骤:20121 执行错误 -1000"}},
    {"work_get_posy of a plate without a current node, from a script line", "",
     "r1 = 5; r1 = work_get_posy(3)", {{kCaller, kRunning}}, {{"r1", 5}, {"nb", 0}},
     {"工作盘:3 未启动"}, {"任务:1012 节点:1001201 运行错误，脚本运行失败"}},
    // Integers count as numbers; the taught points hold until the positions are computed again.
    {"work_map_pos maps a plate without a current node",
     "r1 = work_map_pos(3, 0, 0, 100, 0, 0, 50); work_set(3, 5); r2 = work_get_posx(3); "
     "r3 = work_get_posy(3); r4 = work_map_pos(3, 0.5, 0, 100, 0, 0, 50)",
     "", {{kCaller, kReady}}, {{"r1", 0}, {"r2", 50}, {"r3", 50}, {"r4", PEX_E_BUSY}}},
    {"work_map_pos of a missing plate", "r1 = 5; r1 = work_map_pos(25, 0, 0, 1, 0, 0, 1)", "",
     {{kCaller, kError}}, {{"r1", 5}}, {"25 阵列ID无效"}, {"步骤:20121 执行错误 -1000"}},
    {"work_map_pos of a disabled plate", "r1 = 5; r1 = work_map_pos(2, 0, 0, 1, 0, 0, 1)", "",
     {{kCaller, kError}}, {{"r1", 5}}, {"工作盘:2 被禁用"}, {"步骤:20121 执行错误 -1000"}},
    {"usage error of a plate built-in", "var v = 1.5; work_get(v)", "", {{kCaller, kError}},
     {{"sb", 0}}, {"脚本运行错误: work_get(mid) 入参mid必须为整数"},
     {"步骤:20121 执行错误 -950"}},
    // An argument that fails to evaluate is the built-in's own usage error, except work_set's
    // index.
    {"an argument's failure in a plate built-in", "var v = 20000; work_get(jump(v))", "",
     {{kCaller, kError}}, {}, {"脚本运行错误: work_get(mid) 入参错误."},
     {"步骤:20121 执行错误 -950"}},
    {"work_set's index failing passes unchanged", "var v = 20000; work_set(1, jump(v))", "",
     {{kCaller, kError}}, {}, {}, {"步骤:20121 执行错误 -793"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Plates, PlateRowTest, testing::ValuesIn(kPlateRows), RowName);

// ---- check mode --------------------------------------------------------------------------------

struct CheckRow {
  const char* script;
  int rc;
  const char* error;  // the usage text; NULL: another message (the engine's)
};

// What pex_chk_js answers for calls with constant arguments: every built-in tests its
// arguments in turn and acts on nothing.
// clang-format off
const CheckRow kCheckRows[] = {
    {"jump(20121)", 0, ""},
    {"jump(20121, 1)", PEX_E_SCRIPT, "jump(id)只允许传入1个参数."},
    {"jump(1.5)", PEX_E_SCRIPT, "jump(id)入参必须是整数-节点或步骤ID"},
    {"jump('20121')", PEX_E_SCRIPT, "jump(id)入参必须是整数-节点或步骤ID"},
    {"jump(1.5, 1)", PEX_E_SCRIPT, "jump(id)只允许传入1个参数."},  // the count comes first
    {"jump()", PEX_E_SCRIPT, nullptr},
    {"jump(1 / 0)", PEX_E_SCRIPT, nullptr},
    {"print('shown?')", 0, ""},
    {"print(1, 2)", PEX_E_SCRIPT, "print(msg)只允许传入1个参数."},
    {"pstatus(1013)", 0, ""},
    {"pstatus(1, 2)", PEX_E_SCRIPT, "pstatus(pid) 获取流程状态, 只允许传入1个参数."},
    {"pstatus(1.5)", PEX_E_SCRIPT, "pstatus(pid) 获取流程状态, 入参必须为整数"},
    {"pstart(1014)", 0, ""},
    {"pstart(1, 2)", PEX_E_SCRIPT, "pstart(pid) 启动流程, 只允许传入1个参数."},
    {"pstart('x')", PEX_E_SCRIPT, "pstart(pid) 启动流程, 入参必须为整数"},
    {"pstop(1013)", 0, ""},
    {"pstop(1, 2)", PEX_E_SCRIPT, "pstop(pid) 停止流程, 只允许传入1个参数."},
    {"pstop(1.5)", PEX_E_SCRIPT, "pstop(pid) 停止流程, 入参必须为整数"},
    {"preset(1013)", 0, ""},
    {"preset(1, 2)", PEX_E_SCRIPT, "preset(pid) 重置流程, 只允许传入1个参数."},
    {"preset(1.5)", PEX_E_SCRIPT, "preset(pid) 重置流程, 入参必须为整数"},
    {"ppause(1013)", 0, ""},
    {"ppause(1, 2)", PEX_E_SCRIPT, "ppause(pid) 暂停流程, 只允许传入1个参数."},
    {"ppause(1.5)", PEX_E_SCRIPT, "ppause(pid) 暂停流程, 入参必须为整数"},
    {"pcontinue(1013)", 0, ""},
    {"pcontinue(1, 2)", PEX_E_SCRIPT, "pcontinue(pid) 恢复流程, 只允许传入1个参数."},
    {"pcontinue(1.5)", PEX_E_SCRIPT, "pcontinue(pid) 恢复流程, 入参必须为整数"},
    {"pstart(1 / 0)", PEX_E_SCRIPT, nullptr},
    {"work_get(1)", 0, ""},
    {"work_get(1, 2)", PEX_E_SCRIPT, "work_get(mid) 入参错误."},
    {"work_get(1.5)", PEX_E_SCRIPT, "work_get(mid) 入参mid必须为整数"},
    {"work_get(1 / 0)", PEX_E_SCRIPT, "work_get(mid) 入参错误."},
    {"work_set(1, 2)", 0, ""},
    {"work_set(1)", PEX_E_SCRIPT, "work_set(mid,index) 入参错误."},
    {"work_set('1', 2)", PEX_E_SCRIPT, "work_set(mid,index) 入参mid必须为整数"},
    {"work_set(1, 2, 3)", PEX_E_SCRIPT, "work_set(mid,index) 只允许传入2个参数."},
    {"work_set(1, 2.5)", PEX_E_SCRIPT, "work_set(mid,index) 入参index必须为整数"},
    {"work_set(1, 1 / 0)", PEX_E_SCRIPT, nullptr},
    {"work_get_posx(1)", 0, ""},
    {"work_get_posx()", PEX_E_SCRIPT, "work_get_posx(mid) 入参错误."},
    {"work_get_posx(1.5)", PEX_E_SCRIPT, "work_get_posx(mid) 入参mid必须为整数"},
    {"work_get_posy(1)", 0, ""},
    {"work_get_posy(1, 2)", PEX_E_SCRIPT, "work_get_posy(mid) 入参错误."},
    {"work_get_posy('1')", PEX_E_SCRIPT, "work_get_posy(mid) 入参mid必须为整数"},
    {"work_map_pos(1, 0, 0, 100, 0, 0, 50)", 0, ""},
    {"work_map_pos(1, 0.5, 0, 100.5, 0, 0, 50.5)", 0, ""},
    {"work_map_pos(1.5, 0, 0, 100, 0, 0, 50)", PEX_E_SCRIPT,
     "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参mid必须为整数"},
    {"work_map_pos(1, 0, 0, 100, 0, 0)", PEX_E_SCRIPT,
     "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参错误."},
    {"work_map_pos(1, 0, 0, 1 / 0, 0, 0, 50)", PEX_E_SCRIPT,
     "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参错误."},
    {"work_map_pos(1, 0, 0, 100, '0', 0, 50)", PEX_E_SCRIPT,
     "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参x/y必须为数字"},
    {"work_map_pos(1, 0, 0, 100, 0, 0, 50, 1)", PEX_E_SCRIPT,
     "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 只允许传入7个参数."},
};
// clang-format on

// Checks every row; nothing may have acted.
void CheckAll() {
  for (const CheckRow& row : kCheckRows) {
    char err[SCRIPT_ERR_SIZE];
    memset(err, 0, sizeof(err));
    EXPECT_EQ(row.rc, pex_chk_js(row.script, err)) << row.script;
    if (row.error) {
      EXPECT_STREQ(row.error, err) << row.script;
    } else {
      EXPECT_NE('\0', err[0]) << row.script;
      EXPECT_EQ(nullptr, strstr(err, "入参")) << row.script << ": " << err;
    }
  }
}

TEST_F(BuiltinTest, CheckModeTestsArgumentsAndActsOnNothing) {
  WriteWorld("", "");
  StartReady();
  SetPlates();
  ASSERT_EQ(0, proc_start(kLong, 0));
  CheckAll();
  EXPECT_EQ(PEX_FLOW_RUNNING, get_proc_status(kLong, nullptr));  // not stopped, reset or paused
  TMatrixNode node;
  ASSERT_EQ(0, get_matrix_cur_node(1, &node));
  EXPECT_EQ(5, node.index);  // not moved
  ASSERT_EQ(0, get_matrix_node(1, 2, &node));
  EXPECT_EQ(15.0, node.x);  // not mapped
  EXPECT_EQ(PEX_FLOW_READY, get_proc_status(kShort, nullptr));
  EXPECT_EQ(0, Var("d"));
  EXPECT_EQ(PEX_FLOW_READY, get_proc_status(kCaller, nullptr));  // not jumped into
  EXPECT_FALSE(HasMessage("shown?"));

  // The same once the library is down again: the built-ins stay registered.
  ASSERT_EQ(0, pex_deinit());
  CheckAll();
  EXPECT_FALSE(HasMessage("shown?"));
}

TEST_F(BuiltinTest, ConstantCallsCheckedWhenAFlowLoadsDoNotAct) {
  WriteWorld(R"(pstart(1014); print("ran"))", "");
  StartReady();
  EXPECT_EQ(PEX_FLOW_READY, get_proc_status(kShort, nullptr));
  EXPECT_EQ(0, Var("d"));
  EXPECT_FALSE(HasMessage("ran"));

  ASSERT_EQ(0, proc_start(kCaller, 0));
  ASSERT_TRUE(WaitUntil([] { return Var("d") == 1 && Var("sc") == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return HasMessage("ran"); }));
  int shown = 0;
  for (auto& m : Messages()) shown += m == "ran";
  EXPECT_EQ(1, shown);
}

// ---- flows that act on each other
// -----------------------------------------------------------------

// Two flows whose script lines stop each other's flow at the same moment: each gives the other
// a signal and takes the other's (waits), then, inside the script line that stops the other
// flow, waits for the other to be inside its own. Neither waits for the other's thread, both
// calls return, both scripts run to their end and both flows end stopped.
TEST_F(BuiltinTest, TwoScriptLinesStoppingEachOthersFlowBothReturn) {
  for (const char* name : {"ga", "gb", "ia", "ib"})
    create_var_simple(name, "test", "0")->set_int(0);
  const int a = 1015, b = 1016;
  WriteFlow({a,
             0,
             "a",
             {{{a, kScriptLine, "ga = 1"},
               {a, kWaits, "gb = 1"},
               {a, kScriptLine, "ia = 1; while (ib == 0) {}; r1 = pstop(1016); r3 = 1"}}}});
  WriteFlow({b,
             0,
             "b",
             {{{b, kScriptLine, "gb = 1"},
               {b, kWaits, "ga = 1"},
               {b, kScriptLine, "ib = 1; while (ia == 0) {}; r2 = pstop(1015); r4 = 1"}}}});
  StartReady();
  ASSERT_EQ(0, proc_start(a, 0));
  ASSERT_EQ(0, proc_start(b, 0));
  ASSERT_TRUE(WaitUntil([&] {
    return get_proc_status(a, nullptr) == PEX_FLOW_STOPPED &&
           get_proc_status(b, nullptr) == PEX_FLOW_STOPPED && Var("r3") == 1 && Var("r4") == 1;
  })) << get_proc_status(a, nullptr)
      << " " << get_proc_status(b, nullptr);
  EXPECT_EQ(0, Var("r1"));
  EXPECT_EQ(0, Var("r2"));
  // Both can run again.
  EXPECT_EQ(0, proc_start(a, 0));
  EXPECT_EQ(0, proc_reset(a));
}

// ---- a plate moved while its position is read ------------------------------------------------

// One flow's step script takes plate 1 to no node and back to node 5, over and over, while
// another flow's step script reads the position. Each read sees one state of the plate: node
// 5's position, or the failure "not started" (which fails the reader's step; the host resets
// the reader and it goes on), never a position of no node. Both scripts run in bounded
// turns that the host starts again.
TEST_F(BuiltinTest, PositionReadsWhileAnotherFlowMovesThePlateSeeOneState) {
  constexpr int kMover = 1030, kReader = 1031, kReads = 2000, kFailures = 20;
  for (const char* name : {"storm", "bad", "reads"}) create_var_simple(name, "test", "0");
  get_ipvars("storm")->set_int(1);
  WriteFlow({kMover,
             0,
             "mover",
             {{}},
             {"var n = 0; while (n < 200 && storm == 1) { work_set(1, 0); work_set(1, 5); "
              "var k = 0; while (k < 1000) { k = k + 1 }; n = n + 1 }"}});
  WriteFlow({kReader,
             0,
             "reader",
             {{}},
             {"var n = 0; while (n < 1000 && storm == 1) { var x = work_get_posx(1); "
              "var y = work_get_posy(1); if (x != 15 || y != 28) { bad = bad + 1 }; "
              "reads = reads + 1; n = n + 1 }"}});
  StartReady();
  SetPlates();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int failures = 0; Var("reads") < kReads && failures < kFailures;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "reads " << Var("reads");
    if (get_proc_status(kReader, nullptr) == kError) {
      ++failures;
      ASSERT_EQ(0, proc_reset(kReader));
    }
    for (int pid : {kMover, kReader}) {
      if (get_proc_status(pid, nullptr) == kReady) proc_start(pid, 0);
    }
  }
  get_ipvars("storm")->set_int(0);
  ASSERT_TRUE(WaitUntil([&] {
    return get_proc_status(kMover, nullptr) != kRunning &&
           get_proc_status(kReader, nullptr) != kRunning;
  }));
  EXPECT_EQ(0, Var("bad"));
  for (auto& m : Messages()) {
    if (m.find("工作盘") != std::string::npos) {
      EXPECT_EQ("工作盘:1 未启动", m);
    }
  }
  EXPECT_EQ(0, pex_deinit());
}

// ---- the library's refusal
// --------------------------------------------------------------------------

// After pex_deinit the built-ins stay registered; a script that calls them then meets the
// refusal of the library, and jump in particular never makes a manager of its own.
TEST_F(BuiltinTest, RefusedWhileTheLibraryIsDown) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_deinit());
  struct Case {
    const char* script;
    int rc;
    int r1;  // the value stored
  };
  // clang-format off
  const Case cases[] = {
      {"var v = 20121; r1 = 5; r1 = jump(v)", PEX_E_NOT_INIT, 5},
      {"var v = 1000001; r1 = 5; r1 = jump(v)", PEX_E_NOT_INIT, 5},
      {"var v = 1012; r1 = pstart(v)", 0, PEX_E_NOT_INIT},
      {"var v = 1012; r1 = pstop(v)", 0, PEX_E_NOT_INIT},
      {"var v = 1012; r1 = preset(v)", 0, PEX_E_NOT_INIT},
      {"var v = 1012; r1 = ppause(v)", 0, PEX_E_NOT_INIT},
      {"var v = 1012; r1 = pcontinue(v)", 0, PEX_E_NOT_INIT},
      {"var v = 1012; r1 = pstatus(v)", 0, 0},
      {"var v = 'down'; r1 = 7; print(v)", 0, 7},
      {"var v = 1; r1 = 5; r1 = work_get(v)", PEX_E_NOT_INIT, 5},
      {"var v = 1; r1 = 5; r1 = work_set(v, 1)", PEX_E_NOT_INIT, 5},
      {"var v = 1; r1 = 5; r1 = work_get_posx(v)", PEX_E_NOT_INIT, 5},
      {"var v = 1; r1 = 5; r1 = work_get_posy(v)", PEX_E_NOT_INIT, 5},
      {"var v = 1; r1 = 5; r1 = work_map_pos(v, 0, 0, 1, 0, 0, 1)", PEX_E_NOT_INIT, 5},
  };
  // clang-format on
  for (const Case& c : cases) {
    get_ipvars("r1")->set_int(-1);
    char err[SCRIPT_ERR_SIZE] = "";
    void* script = script_compile(c.script, err);
    ASSERT_NE(nullptr, script) << c.script << ": " << err;
    EXPECT_EQ(c.rc, script_execute(script, err)) << c.script << ": " << err;
    script_free(script);
    EXPECT_EQ(c.r1, Var("r1")) << c.script;
  }
  EXPECT_TRUE(HasMessage("down"));
  // Nothing of the library came up on the way.
  EXPECT_EQ(PEX_E_NOT_INIT, pex_deinit());
  EXPECT_EQ(0, get_pex_status());
}

// Built-ins under way on flow threads (step scripts) and task threads (script lines) while
// pex_deinit takes the library down: each loops on a call that answers while the library is up,
// so the loops are running when the initialised flag is cleared. The calls that follow get the
// library's refusal; pex_deinit waits for the calls admitted before and then for the threads.
TEST_F(BuiltinTest, BuiltinsRunningWhileTheLibraryGoesDownAreRefused) {
  const char* const marks[] = {"w1", "w2", "w3", "w4", "o1", "o2", "o3", "o4"};
  for (const char* name : marks) create_var_simple(name, "test", "0")->set_int(0);
  WriteFlow({1020, 0, "s1", {{}}, {"w1 = 1; while (pstatus(1020) == 1) {}; o1 = pstart(1099)"}});
  WriteFlow({1021, 0, "s2", {{}}, {"w2 = 1; while (pstatus(1021) == 1) {}; o2 = pstop(1099)"}});
  WriteFlow({1022,
             0,
             "n1",
             {{{1022, kScriptLine, "w3 = 1; while (pstatus(1022) == 1) {}; o3 = preset(1099)"}}}});
  WriteFlow({1023,
             0,
             "n2",
             {{{1023, kScriptLine, "w4 = 1; while (pstatus(1023) == 1) {}; o4 = ppause(1099)"}}}});
  StartReady();
  for (int pid = 1020; pid <= 1023; ++pid) ASSERT_EQ(0, proc_start(pid, 0)) << pid;
  ASSERT_TRUE(WaitUntil(
      [] { return Var("w1") == 1 && Var("w2") == 1 && Var("w3") == 1 && Var("w4") == 1; }));
  ASSERT_EQ(0, pex_deinit());
  for (const char* name : {"o1", "o2", "o3", "o4"}) EXPECT_EQ(PEX_E_NOT_INIT, Var(name)) << name;
}

// Every flow's step script and script line call the flow built-ins on the other flows (and on
// their own), and jump within their own task, all at once, while the host starts and resets
// them too; run under ThreadSanitizer in CI. The scripts go on while the variable "storm" is 1;
// afterwards every flow comes back to ready and the library goes down cleanly.
TEST_F(BuiltinTest, BuiltinsFromManyFlowsAtOnce) {
  constexpr int kFlows = 6, kFirst = 1020, kTurns = 5000;
  create_var_simple("storm", "test", "1")->set_int(1);
  create_var_simple("skipped", "test", "0")->set_int(0);
  create_var_simple("turns", "test", "0")->set_int(0);
  // One turn acts on one flow: status, pause, continue, and now and then stop, reset, start.
  // Written tight: a script line holds at most 199 bytes.
  auto loop = [&](int offset) {
    return "var n=0;while(n<20&&storm==1){var t=" + std::to_string(kFirst) + "+(n+" +
           std::to_string(offset) + ")%" + std::to_string(kFlows) +
           ";pstatus(t);ppause(t);pcontinue(t);if(n%3==0)pstop(t);if(n%5==1)preset(t);"
           "if(storm==1)pstart(t);turns=turns+1;n=n+1}";
  };
  for (int i = 0; i < kFlows; ++i) {
    const int pid = kFirst + i;
    const std::string skip = "jump(" + std::to_string(NodeId(pid, 3)) + ")";
    WriteFlow({pid,
               0,
               "storm" + std::to_string(i),
               {{{pid, kScriptLine, loop(i + 3)},
                 {pid, kScriptLine, skip},
                 {pid, kScriptLine, "skipped = 1"},
                 {pid, kScriptLine, "turns = turns + 1"}}},
               {loop(i)}});
  }
  StartReady();
  ASSERT_EQ(0, proc_start(kFirst, 0));
  for (int i = 1; i < kFlows; ++i) proc_start(kFirst + i, 0);  // may have been started by now
  // The host joins in until the scripts have taken enough turns.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; Var("turns") < kTurns; ++round) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "turns " << Var("turns");
    const int pid = kFirst + round % kFlows;
    if (round % 7 == 0) proc_reset(pid);
    proc_start(pid, 0);
    get_proc_status(pid, nullptr);
  }
  get_ipvars("storm")->set_int(0);
  // A script that read "storm" just before may still start a flow: reset until all stay ready.
  ASSERT_TRUE(WaitUntil(
      [&] {
        bool ready = true;
        for (int i = 0; i < kFlows; ++i) {
          proc_reset(kFirst + i);
          ready = ready && get_proc_status(kFirst + i, nullptr) == kReady;
        }
        return ready;
      },
      30000));
  EXPECT_EQ(0, Var("skipped"));
  // No script line failed to parse, no call failed. (A step may fail to begin: a run started
  // anew finds its task still finishing a script line of the run stopped before.)
  for (auto& m : Messages()) {
    EXPECT_EQ(std::string::npos, m.find("脚本运行错误")) << m;
    EXPECT_EQ(std::string::npos, m.find("解析异常")) << m;
  }
  EXPECT_EQ(0, pex_deinit());
}

}  // namespace

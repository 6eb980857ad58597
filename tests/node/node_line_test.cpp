// The node command line: keyword and type, stored cmd and the line read back, refusals with
// their traces, restore on failed edits, the length limit, and the tokenizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "node_env.h"

using namespace nodetest;

namespace {

// The machine is started once per process and never taken down, so variables and tasks carry over
// from case to case, while trace capture is on only while a case runs.
class NodeLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartMachine();
    // Turned on after StartMachine, so whatever loading the machine traces is not among the lines
    // a case looks through.
    trace_capture(true);
  }
  void TearDown() override { trace_capture(false); }

  // The 256 bytes are more than the longest line a node gives back (199 characters), so a cut seen
  // by a caller was made by the node and not by this buffer.
  static std::string CmdLine(const CNode& n) {
    char out[256];
    EXPECT_EQ(n.GetCmdLine(out, sizeof(out)), 0);
    return out;
  }
};

// cmd is what the node stores, the arguments without the keyword; cmdLine is what it shows again.
// "SLEEP 50" is stored as "50" and reads back "sleep 50", the keyword in lower case. A keyword
// without arguments reads back with a blank behind it ("callapp "). Point assignments and scripts
// have no keyword, so there both texts are the whole line.
struct Accepted {
  int32_t task;
  const char* line;
  int32_t type;
  const char* cmd;
  const char* cmdLine;
};

// One accepted line of every node type, on the kind of task it needs.
const Accepted kAccepted[] = {
    {kFlowTask, "callapp", NODE_CALLAPP, "", "callapp "},
    {kFlowTask, "SLEEP 50", NODE_SLEEP, "50", "sleep 50"},
    {kStation3, "speed 50 60.5 vReal", NODE_SPEED, "50 60.5 vReal", "speed 50 60.5 vReal"},
    {kStation3, "home 2 asyn", NODE_HOME, "2 asyn", "home 2 asyn"},
    {kStation3, "jog 1 n", NODE_JOG, "1 n", "jog 1 n"},
    {kStation3, "pos 2 -12.5", NODE_POS, "2 -12.5", "pos 2 -12.5"},
    {kStation3, "p3 = p1 +x(2.5)", NODE_SETPOINT, "p3 = p1 +x(2.5)", "p3 = p1 +x(2.5)"},
    {kStation3, "Go p1 +x(5) +z(-2) asyn", NODE_GO, "p1 +x(5) +z(-2) asyn",
     "go p1 +x(5) +z(-2) asyn"},
    {kStation3, "move p(start) +y( 5 )", NODE_MOVE, "p(start) +y( 5 )", "move p(start) +y( 5 )"},
    {kStation3, "arc p1 p2 +x(1) asyn", NODE_ARC, "p1 p2 +x(1) asyn", "arc p1 p2 +x(1) asyn"},
    {kFlowTask, "work 1 vx vy", NODE_WORK, "1 vx vy", "work 1 vx vy"},
    {kFlowTask, "work 1 vx   vy ", NODE_WORK, "1 vx   vy", "work 1 vx   vy"},  // last one trimmed
    {kStation3, "chkpos p1 0.05", NODE_CHKPOS, "p1 0.05", "chkpos p1 0.05"},
    {kStation3, "  waitm  ", NODE_WAITM, "", "waitm "},
    {kStation3, "stopm", NODE_STOPM, "", "stopm "},
    {kFlowTask, "wio DO1 = 1", NODE_WIO, "DO1 = 1", "wio DO1 = 1"},
    {kFlowTask, "rio DI1 = 1 500 20", NODE_RIO, "DI1 = 1 500 20", "rio DI1 = 1 500 20"},
    {kFlowTask, "chks vText = 0 300", NODE_CHKS, "vText = 0 300", "chks vText = 0 300"},
    {kFlowTask, "waits sig = 1", NODE_WAITS, "sig = 1", "waits sig = 1"},
    {kFlowTask, "startp 1012 ASYN", NODE_STARTP, "1012 ASYN", "startp 1012 ASYN"},
    {kFlowTask, "waitp vInt", NODE_WAITP, "vInt", "waitp vInt"},
    {kFlowTask, "vp 7 3", NODE_VP, "7 3", "vp 7 3"},
    {kFlowTask, "vpr 7 3 1000 r1 r2", NODE_VPR, "7 3 1000 r1 r2", "vpr 7 3 1000 r1 r2"},
    {kFlowTask, "send 8 \"go\" + vInt", NODE_SEND, "8 \"go\" + vInt", "send 8 \"go\" + vInt"},
    {kFlowTask, "recv 1 \"pos \" 500 r1", NODE_RECV, "1 \"pos \" 500 r1", "recv 1 \"pos \" 500 r1"},
    {kFlowTask, "msgbox 2 \"done\"", NODE_MSGBOX, "2 \"done\"", "msgbox 2 \"done\""},
    {kFlowTask, "print 1 + 2", NODE_PRINT, "1 + 2", "print 1 + 2"},
    {kFlowTask, "jump 1000002", NODE_JUMP, "1000002", "jump 1000002"},
    {kFlowTask, "vx = vy + 1", NODE_SCRIPT, "vx = vy + 1", "vx = vy + 1"},
    {kStation3, "vx = vy + 1", NODE_SCRIPT, "vx = vy + 1", "vx = vy + 1"},
};

// Each row gets a new node, so no argument of an earlier row can help a later one to pass. The
// checks go on after a failure and print the line, so one bad row does not hide the others.
TEST_F(NodeLineTest, EveryNodeTypeParsesItsLine) {
  for (const Accepted& c : kAccepted) {
    CNode node(Engine());
    // The task id must be set before the line, because the parse looks the task up and most motion
    // types are refused without a station.
    InitNode(node, c.task);
    EXPECT_EQ(node.SetCmdLine(c.line), 0) << c.line;
    EXPECT_EQ(node.GetType(), c.type) << c.line;
    EXPECT_STREQ(node.info.cmd, c.cmd) << c.line;
    EXPECT_EQ(CmdLine(node), c.cmdLine) << c.line;
    EXPECT_EQ(node.GetState(), PEX_STATE_NORMAL) << c.line;
  }
}

// The same text becomes two node types: task 1 belongs to a station with axes, flow 1012 has none.
// A line moved between such tasks therefore changes its meaning.
TEST_F(NodeLineTest, PointAssignmentNeedsAStationElseItIsAScriptLine) {
  CNode onStation(Engine()), onFlow(Engine());
  InitNode(onStation, kStation3);
  InitNode(onFlow, kFlowTask);
  EXPECT_EQ(onStation.SetCmd("p1 = p2 +x(5)"), 0);
  onFlow.SetCmd("p1 = p2 +x(5)");  // as a script it need not compile
  // The type is fixed by the form of the line and the task, so it can be checked on the flow's
  // node whether or not the script compiled.
  EXPECT_EQ(onStation.GetType(), NODE_SETPOINT);
  EXPECT_EQ(onFlow.GetType(), NODE_SCRIPT);
  // A station alone does not make every assignment a point line: pallet(...) assigned to p4
  // counts, while "vx = vy + 1" stays a script, as in the last row of kAccepted.
  EXPECT_TRUE(onStation.IsSetPointLine("p4 = pallet(1, 2, 3)"));
  EXPECT_FALSE(onStation.IsSetPointLine("vx = vy + 1"));
}

// The code tells the kinds of refusal apart: -1000 for the line itself, -797 for a motion type on
// a task without a station, -795 for a task id the engine has no task for (4444 is not created by
// StartMachine). The trace may be just a part of the traced text, so many rows begin at the quoted
// token.
struct Refused {
  int32_t task;
  const char* line;
  int32_t code;
  const char* trace;  // level-1 text of the refusal; NULL: none of its own
};

// The rows lean on the machine of node_env.h. "sleep 100" fails while "sleep 50" passes only
// because IO point 100 exists, and words such as "soon", "later" or "nosuch" must not become
// variables. Check this table before adding an IO point or a variable there. The 1000001 in the
// texts is the default id given by InitNode.
const Refused kRefused[] = {
    // The line as a whole.
    {kFlowTask, "callapp now", -1000, "Node(1000001) 'now' 有多余的参数."},
    {kStation3, "waitm 5", -1000, "Node(1000001) '5' 有多余的参数."},
    // Every motion type needs a task with a station (the other types parse on a flow's task
    // in kAccepted).
    {kFlowTask, "speed 50 60 70", -797, "Node(1000001) task=1012 type=2."},
    {kFlowTask, "home 2", -797, "Node(1000001) task=1012 type=3."},
    {kFlowTask, "jog 1 n", -797, "Node(1000001) task=1012 type=4."},
    {kFlowTask, "pos 2 -12.5", -797, "Node(1000001) task=1012 type=5."},
    {kFlowTask, "go p1", -797, "Node(1000001) task=1012 type=7."},
    {kFlowTask, "move p1", -797, "Node(1000001) task=1012 type=8."},
    {kFlowTask, "arc p1 p2", -797, "Node(1000001) task=1012 type=9."},
    {kFlowTask, "chkpos p1 0.05", -797, "Node(1000001) task=1012 type=11."},
    {kFlowTask, "waitm", -797, "Node(1000001) task=1012 type=12."},
    {kFlowTask, "stopm", -797, "Node(1000001) task=1012 type=13."},
    {4444, "sleep 1", -795, "Node(1000001) task=4444 type=1."},
    // One value.
    {kFlowTask, "sleep", -1000, "Node(1000001) '' 只能是整数或变量."},
    {kFlowTask, "sleep 100 200", -1000, "'100 200' 只能是整数或变量."},
    {kFlowTask, "sleep 100", -1000, "'100' 只能是整数或变量."},  // IO 100 exists
    {kFlowTask, "jump 1.5", -1000, "'1.5' 只能是整数或变量."},
    {kStation3, "pos 1 abc", -1000, "'abc' 不能是字符串."},
    {kFlowTask, "wio 42 = 1", -1000, "'42' 只能是IO或者变量."},
    {kFlowTask, "waits nosuch = 1", -1000, "'nosuch' 语法错误."},
    // IO and signal nodes.
    {kFlowTask, "wio DO1 = abc", -1000, "'abc' 参数格式错误."},
    {kFlowTask, "wio DO1", -1000, "'' 参数格式错误."},
    {kFlowTask, "rio DI1 = x", -1000, "'x' 读取IO值必须是1或0."},
    {kFlowTask, "rio DI1 = 1 y", -1000, "'y' 读取IO超时必须是整数."},
    {kFlowTask, "rio DI1 = 1 500 x", -1000, "'x' 读取IO持续扫描时间必须是整数."},
    {kFlowTask, "chks DI1 = z", -1000, "'z' 检测执行目标值必须是1或0."},
    {kFlowTask, "chks DI1 = 1 5 6", -1000, "'5 6' 检测执行超时时间必须是整数."},
    {kFlowTask, "waits sig = on", -1000, "'on' 竞争信号目标值必须是1或0."},
    // Flows, vision, messages, scripts.
    {kFlowTask, "startp 1012 later", -1000, "'later' 有多余的无效参数."},
    {kFlowTask, "vp 1 3", -1000, nullptr},  // a station is no vision object
    {kFlowTask, "vp 7", -1000, "'' 只能是整数或变量."},
    {kFlowTask, "vpr 7 3 soon", -1000, "'soon' 等待视觉结果超时时间必须是整数."},
    {kFlowTask, "vpr 7 3 100 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 r13 r14 r15 r16 r17 r1", -1000,
     "'r17 r1' 有多余的无效参数."},
    {kFlowTask, "send 99 1", -1000, nullptr},
    {kFlowTask, "recv 8 \"open 100", -1000, "Node(1000001) \"\"open 100\" msg参数设置不合理."},
    {kFlowTask, "recv 8 key 100", -1000, "'key' 语法错误."},
    {kFlowTask, "recv 8 \"k\" later", -1000, nullptr},
    {kFlowTask, "recv 8 \"k\" 10 r1 r2 r3 r4 r5 r6 r7 r8 r9", -1000, "'r9' 有多余的无效参数."},
    {kFlowTask, "msgbox x 1", -1000, "'x' 消息类型必须是整数."},
    {kFlowTask, "print (1", -1000, "'(1' compile fail:"},
    {kFlowTask, "work 1 vx", -1000, nullptr},
    {kFlowTask, "work 1 vx 3", -1000, "'3' 语法错误."},
    {kFlowTask, "work 1  vx vy", -1000, "'' 语法错误."},  // the second blank ends an empty token
    // Motion and points.
    {kStation3, "speed 1 2", -1000, nullptr},
    {kStation3, "speed 1 2 3 4", -1000, "'4' 有多余的参数."},
    {kStation3, "home 2 x", -1000, "'x' 有多余的参数."},
    {kStation3, "jog 1 up", -1000, "'up' 有无效参数."},
    {kStation3, "go p1 asyn +x(5)", -1000, "'+x(5)' 有多余的无效参数."},
    {kStation3, "go p1 +x(1) +x(2)", -1000, "'+x(2)' 单轴不能出现两次."},
    {kStation3, "go p1 :x(5)", -1000, "':x(5)' 不合法的参数."},
    {kStation3, "go p1 +u(1)", -1000, "'+u(1)' 不合法的参数."},  // three axes
    {kStation3, "go p1 +x(abc)", -1000, "'abc' 不能是字符串."},
    {kStation3, "go p1 +x5.25", -1000, "'+x5.25' 格式不对."},
    {kStation3, "go p1 +x()", -1000, nullptr},
    {kStation3, "go p1 +x(5", -1000, nullptr},  // unbalanced
    {kStation3, "go pallet(1,2,3)", -1000, nullptr},
    {kStation3, "go p(2.5)", -1000, nullptr},
    {kStation3, "go p(1", -1000, nullptr},
    {kStation3, "arc p1", -1000, nullptr},
    {kStation3, "chkpos p1 0.05 +x(1)", -1000, "'+x(1)' 有多余的无效参数."},
    {kStation3, "p3 = pallet(1,2)", -1000, "'' 只能是整数或变量."},
    {kStation3, "p3 = pallet(1,2,3)x", -1000, "'pallet(1,2,3)x' 格式不对."},
    {kStation3, "p3 = pallet(1,2,3", -1000, nullptr},  // unbalanced
    {kStation3, "p3 = p1 +x(1) :x(2)", -1000, "':x(2)' 单轴不能出现两次."},
};

// A refused line has to leave up to three marks: its return code, the error state of the node, and
// its traces. The traces are the particular reason, where the row names one, and for -1000 also a
// closing line that quotes the stored arguments.
TEST_F(NodeLineTest, RefusedLinesTraceTheReasonAndMarkTheNode) {
  for (const Refused& c : kRefused) {
    // Drops the records of the row before; its closing line could otherwise stand in for one this
    // row failed to write.
    trace_take();
    CNode node(Engine());
    InitNode(node, c.task);
    // SetCmd and not SetCmdLine: a refused SetCmd leaves the error state and the new arguments in
    // the node, and both are checked below. SetCmdLine would put the earlier record and state
    // back.
    EXPECT_EQ(node.SetCmd(c.line), c.code) << c.line;
    EXPECT_EQ(node.GetState(), PEX_STATE_ERROR) << c.line;
    // Asked before the trace_take below, which takes the captured records away.
    if (c.trace) {
      EXPECT_TRUE(trace_captured(1, c.trace)) << c.line;
    }
    // Only -1000 promises the closing line; rows refused for the task (-797, -795) are not asked
    // for it.
    if (c.code == -1000) {
      const std::string closing = std::string("' 语法错误.");
      bool found = false;
      for (const TraceRecord& r : trace_take())
        found |= r.level == 1 && r.text.find(closing) != std::string::npos &&
                 r.text.find(node.info.cmd) != std::string::npos;
      EXPECT_TRUE(found) << c.line;
    }
  }
}

// These lines never reach the parser, so unlike the rows of kRefused they leave the state normal
// and the task unbound. The lookup of the task happens on the first parse, which makes a null
// GetTask the proof.
TEST_F(NodeLineTest, BlankAndMissingLinesAreRefusedBeforeParsing) {
  // The cast is needed for the braced list: a bare nullptr has a type of its own, and no common
  // element type could be deduced with the two literals.
  for (const char* line : {static_cast<const char*>(nullptr), "", "    "}) {
    CNode node(Engine());
    InitNode(node, kFlowTask);
    EXPECT_EQ(node.SetCmd(line), -1000);
    EXPECT_EQ(node.GetState(), PEX_STATE_NORMAL);
    EXPECT_EQ(node.GetTask(), nullptr);  // nothing was parsed
  }
}

// An accepted line can leave the same closing text as a refused one: SetCmdLine returns 0 here and
// the syntax trace is there all the same. Callers must go by the return code, not by that trace.
TEST_F(NodeLineTest, ScriptLineTrialLeavesASyntaxTrace) {
  CNode node(Engine());
  InitNode(node, kStation3);
  ASSERT_EQ(node.SetCmdLine("vx = vy + 1"), 0);
  EXPECT_TRUE(trace_captured(1, "Node(1000001) 'vx = vy + 1' 语法错误."));
}

// ---- Failed edits leave the node as it was ---------------------------------------------------

TEST_F(NodeLineTest, FailedEditRestoresRecordStateAndArguments) {
  CNode node(Engine());
  InitNode(node, kFlowTask);
  ASSERT_EQ(node.SetCmdLine("rio DI1 = 1 500 20"), 0);
  const TNodeInfo before = node.info;

  // The copy keeps the type and breaks just the last argument, so the attempt fails after the IO,
  // the value and the timeout were read. The changed desc shows whether the whole record is rolled
  // back and not only cmd.
  TNodeInfo bad = before;
  std::strcpy(bad.cmd, "DI1 = 1 500 x");
  std::strcpy(bad.desc, "changed");
  // Four failures in a row on one node: a bad last argument through Update, a blank line, a line
  // that would also change the type from rio to sleep, and a null pointer. None may leave a trace
  // in the record for the next one to build on.
  EXPECT_EQ(node.Update(&bad), -1000);
  EXPECT_EQ(node.SetCmdLine("   "), -1000);
  EXPECT_EQ(node.SetCmdLine("sleep nothing"), -1000);
  EXPECT_EQ(node.SetCmdLine(nullptr), -1000);

  // Compared as raw bytes, so even bytes behind the end of a text must be the old ones.
  EXPECT_EQ(std::memcmp(&node.info, &before, sizeof(before)), 0);
  EXPECT_EQ(node.GetState(), PEX_STATE_NORMAL);  // the failed attempt's state 2 is gone
  // The record alone is not enough: the parsed slots must work again too. For "DI1 = 1 500 20"
  // slot 0 is the IO, slot 2 holds 500 and slot 3 holds 20.
  ASSERT_NE(node.GetValue(0), nullptr);
  EXPECT_EQ(node.GetValue(0)->GetKind(), TNodeValue::KIND_IO);
  EXPECT_EQ(node.GetInt(2), 500);
  EXPECT_EQ(node.GetInt(3), 20);
}

TEST_F(NodeLineTest, UpdateReplacesTheWholeRecord) {
  CNode node(Engine());
  InitNode(node, kFlowTask);
  ASSERT_EQ(node.SetCmdLine("sleep 7"), 0);
  TNodeInfo rec = node.info;
  rec.type = NODE_STARTP;
  // The blanks at both ends are trimmed before storing. No task 1013 is created by StartMachine
  // and the record is still accepted, so a parse does not require the started flow to exist.
  std::strcpy(rec.cmd, "  1013 asyn ");
  std::strcpy(rec.desc, "start");
  ASSERT_EQ(node.Update(&rec), 0);
  EXPECT_STREQ(node.info.desc, "start");
  EXPECT_STREQ(node.info.cmd, "1013 asyn");
  // With asyn on the line, slot 1 reads 0.
  EXPECT_EQ(node.GetInt(1), 0);
  EXPECT_EQ(node.Update(nullptr), -1000);
}

// Re-parsing a node that holds arguments of another type frees them by the type they were
// parsed for: a value slot is never freed as a script nor the other way round.
TEST_F(NodeLineTest, ReparseAcrossTypesFreesSlotsByTheirOwnKind) {
  CNode node(Engine());
  InitNode(node, kFlowTask);
  ASSERT_EQ(node.SetCmd("print 1"), 0);
  ASSERT_EQ(node.SetCmd("sleep 7"), 0);  // no Clear in between
  ASSERT_EQ(node.SetCmd("vx = 1"), 0);
  // Slot 0 still holds the script of "vx = 1" while the record now says sleep. Clear must go by
  // the type the slot was parsed for; going by info.type would free a script as a value.
  node.info.type = NODE_SLEEP;  // a caller changing the type under parsed slots
  node.Clear();
  // The second call finds the slots already empty and must not free them again.
  node.Clear();
  EXPECT_EQ(node.GetScript(0), nullptr);
  // Clear empties the slots but keeps the record, so parse() reads the old text under the new type
  // and refuses it.
  EXPECT_EQ(node.parse(), -1000);  // "vx = 1" as sleep
}

// ---- Length of an edited line ----------------------------------------------------------------

TEST_F(NodeLineTest, EditedLineMustFitTheCommandField) {
  // A text literal as the expression: "print " and 193 or 194 bytes of arguments.
  const std::string fits = "print \"" + std::string(191, 'a') + "\"";  // 199 bytes
  // One byte more than fits: 6 for "print ", 2 quotes and 192 letters make 200, and the longest
  // line taken is 199.
  const std::string over = "print \"" + std::string(192, 'a') + "\"";  // 200 bytes
  CNode node(Engine());
  InitNode(node, kFlowTask);
  // Guards the counts in the literals above; with a wrong length the checks below would no longer
  // sit on the limit.
  ASSERT_EQ(fits.size(), 199u);
  // 203 bytes go in and are accepted, so the length is measured after the outer blanks are
  // trimmed.
  EXPECT_EQ(node.SetCmdLine(("  " + fits + "  ").c_str()), 0);
  EXPECT_EQ(CmdLine(node), fits);

  EXPECT_EQ(node.SetCmdLine(over.c_str()), -1000);
  EXPECT_EQ(CmdLine(node), fits);                                    // unchanged
  EXPECT_EQ(node.SetCmdLine(std::string(300, 'v').c_str()), -1000);  // no keyword, too long

  TNodeInfo rec = node.info;  // 193 bytes of arguments fit the field but not the line
  std::memset(rec.cmd, 0, sizeof(rec.cmd));
  // Skips the 6 bytes of "print " and copies the rest; the zeroed field ends the text.
  std::memcpy(rec.cmd, over.c_str() + 6, over.size() - 6);
  // Update counts the keyword as well: with "print " in front the line would again be 200 bytes
  // long, so it is refused although no line was typed.
  EXPECT_EQ(node.Update(&rec), -1000);
  EXPECT_EQ(CmdLine(node), fits);
}

// The limit holds for edits only. A record filled from outside is parsed even when keyword and
// arguments together are longer than a line, and reading it back cuts it.
TEST_F(NodeLineTest, LoadedLongLineParsesAndReadsBackCut) {
  CNode node(Engine());
  InitNode(node, kFlowTask);
  node.info.type = NODE_PRINT;
  std::memset(node.info.cmd, 'a', sizeof(node.info.cmd));  // unterminated, as a raw record
  ASSERT_EQ(node.parse(), 0);
  // parse() has ended the text itself, at the cost of the last byte. Before that call strlen would
  // run past the field.
  EXPECT_EQ(std::strlen(node.info.cmd), 199u);

  char out[PEX_CMD_SIZE];
  ASSERT_EQ(node.GetCmdLine(out), 0);
  // Keyword and arguments would need 6 + 199 = 205 characters; 199 are kept, so the last 6 letters
  // are lost.
  EXPECT_EQ(std::strlen(out), 199u);
  EXPECT_EQ(std::string(out, 6), "print ");
  char tiny[4];
  // Three characters and the terminator fit. A cut line still returns 0, so the caller cannot see
  // from the result that something is missing.
  ASSERT_EQ(node.GetCmdLine(tiny, sizeof(tiny)), 0);
  EXPECT_STREQ(tiny, "pri");
  EXPECT_EQ(node.GetCmdLine(nullptr), -1000);
}

TEST_F(NodeLineTest, UnknownTypeParsesWithoutArgumentsAndShowsNoKeyword) {
  CNode node(Engine());
  InitNode(node, kFlowTask);
  node.info.type = 99;
  // A type without a parser of its own is accepted as long as it has no arguments; the "x" set
  // next is refused as one too many.
  EXPECT_EQ(node.parse(), 0);
  std::strcpy(node.info.cmd, "x");
  EXPECT_EQ(node.parse(), -1000);
  // With no keyword to show, the arguments stand alone, without a blank in front.
  EXPECT_EQ(CmdLine(node), "x");
  // Types outside the known ones give an empty text and not a null pointer, so the result can be
  // printed or joined as it is.
  EXPECT_STREQ(NodeKeyword(99), "");
  EXPECT_STREQ(NodeTypeName(-1), "");
  EXPECT_STREQ(NodeTypeName(NODE_SCRIPT), "运行脚本");
}

// ---- Tokenizer -------------------------------------------------------------------------------

TEST(NodeNextToken, KeepsParenthesesTogetherAndRefusesUnbalanced) {
  // The calls follow the pattern of strtok_r: the text on the first call, then null with rest
  // carrying the position. Unlike strtok_r, blanks inside parentheses do not split, and two blanks
  // in a row give an empty token.
  struct Case {
    const char* text;
    std::vector<std::string> tokens;  // "<null>" marks a refusal
  } cases[] = {
      {"p(a b) +x(1)", {"p(a b)", "+x(1)"}},
      {"+x(1", {"<null>"}},
      {"+x( 5 )", {"+x( 5 )"}},
      {"a  b", {"a", "", "b"}},  // a leading blank gives an empty token
      {"f((1) (2)) z", {"f((1) (2))", "z"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    // NextToken takes a writable text, so the literal is copied; the copy must live until the last
    // token of the row is read.
    std::string buf = c.text;
    char* rest = nullptr;
    std::vector<std::string> got;
    char* tok = CNode::NextToken(buf.data(), " ", &rest);
    while (true) {
      got.push_back(tok ? tok : "<null>");
      // The token is stored before the test, so the last one and the "<null>" of a refusal are
      // both recorded. "a  b" gives "a", then "", then "b" with rest null, which ends the loop; an
      // empty text gives one empty token, not none.
      if (tok == nullptr || rest == nullptr) break;
      tok = CNode::NextToken(nullptr, " ", &rest);
    }
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  // Asking again when nothing is left gives null.
  char* rest = nullptr;
  EXPECT_EQ(CNode::NextToken(nullptr, " ", &rest), nullptr);
}

}  // namespace

// The change logs line by line, their headers at start-up, and the query services.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "store/change_log.h"

namespace {

// Puts the fixed test stamp before the expected columns. Header lines carry no stamp and are
// written out in full.
std::string L(const std::string& rest) { return std::string(kStamp) + "," + rest; }

}  // namespace

// One table of edits and the exact lines each leaves: a create, an update (two lines, one
// stamp, the old record first), enable, disable, breakpoint and delete, for flows, steps and
// nodes alike.
TEST_F(EditTest, ChangeLogLines) {
  // The three lists grow beside the edits and are compared whole at the end, so a missing, extra
  // or misplaced line fails as well as a wrong one.
  std::vector<std::string> proc = {"日期,操作类型,ID,名称,启动IO,暂停IO,流程类型"};
  std::vector<std::string> step = {"日期,操作类型,ID,名称,状态"};
  std::vector<std::string> node = {"日期,操作类型,ID,名称,任务ID,模式,状态,命令行"};
  ASSERT_EQ(proc, LogLines("proc_log.csv"));  // written by the start-up
  ASSERT_EQ(step, LogLines("step_log.csv"));
  ASSERT_EQ(node, LogLines("node_log.csv"));

  const struct {
    int32_t type;
    const char* text;
  } types[] = {{PEX_PROC_MAIN, "启动流程"},     {PEX_PROC_RESET, "复位流程"},
               {PEX_PROC_STOP, "停止流程"},     {PEX_PROC_PAUSE, "暂停流程"},
               {PEX_PROC_CONTINUE, "继续流程"}, {PEX_PROC_SYSTEM, "系统流程"},
               {PEX_PROC_NORMAL, "普通流程"}};
  int32_t pid = 0;
  for (const auto& t : types) {
    // Every flow asks for 1010 and gets the next free id, so the seven types end at 1016. The
    // normal type comes last on purpose: pid keeps that flow for the edits below, whose lines say
    // 普通流程.
    pid = NewFlow("f", t.type, 1010);
    proc.push_back(L("新建," + std::to_string(pid) + ",f,,," + t.text));
  }
  ASSERT_EQ(1016, pid);
  const std::string p = std::to_string(pid);
  TProcInfo header;
  memset(&header, 0, sizeof(header));
  header.pid = pid;
  comm_strcpy(header.name, "g", 0);
  comm_strcpy(header.start, "DI_GO", 0);
  comm_strcpy(header.pause, "DI_HOLD", 0);
  ASSERT_EQ(0, wm->UpdateProc(&header));
  proc.push_back(L("原流程," + p + ",f,,,普通流程"));
  proc.push_back(L("修改," + p + ",g,DI_GO,DI_HOLD,普通流程"));

  // The text is not quoted in the log, so this step's create line has six columns under a header
  // of five.
  int32_t sid = NewStep(pid, 0, "pick,up");  // a comma adds a column
  const std::string s = std::to_string(sid);
  step.push_back(L("新建," + s + ",pick,up,正常"));
  TStepInfo rec;
  memset(&rec, 0, sizeof(rec));
  rec.sid = sid;
  comm_strcpy(rec.desc, "place", 0);
  // The script, with its line break, does not appear in the log; a step line ends with the state.
  comm_strcpy(rec.script, "1 + 1\n", 0);
  rec.state = PEX_STATE_ERROR;  // shown as sent, stored as 0
  ASSERT_EQ(0, wm->UpdateStep(&rec));
  step.push_back(L("原步骤," + s + ",pick,up,正常"));
  step.push_back(L("修改," + s + ",place,解析异常"));
  // Disable, enable and breakpoint share one operation word, so only the state in the last column
  // tells them apart.
  ASSERT_EQ(0, wm->EnableStep(sid, 0));
  step.push_back(L("禁用," + s + ",place,禁用"));
  ASSERT_EQ(0, wm->EnableStep(sid, 1));
  step.push_back(L("禁用," + s + ",place,正常"));
  ASSERT_EQ(0, wm->BreakStep(sid));
  step.push_back(L("禁用," + s + ",place,断点"));

  // A point node logs its whole command, whereas the sleep node below logs just its argument.
  int32_t point = NewNode(sid, 0, 1, "p3 = p1 +x(2.5)");
  const std::string n1 = std::to_string(point);
  node.push_back(L("新建," + n1 + ",node1,1,设置点位,正常,p3 = p1 +x(2.5)"));
  // Position 5 in a step holding one node is accepted, and the default name follows the position
  // asked for: node6.
  int32_t nid = NewNode(sid, 5, pid, "sleep 100");
  // For a sid ending in 01 this is 16000000 + 10000 + 1 = 16010001, where 16 goes with pid 1016.
  EXPECT_EQ(1 + 16 * 1000000 + (sid % 100) * 10000, nid);  // a flow task adds no task field
  const std::string n = std::to_string(nid);
  node.push_back(L("新建," + n + ",node6," + p + ",延时,正常,100"));
  TNodeInfo nrec;
  memset(&nrec, 0, sizeof(nrec));
  nrec.nid = nid;
  // Neither this task nor the error state below takes effect: the line logged still shows the
  // flow's task and the normal state. A step update, by contrast, logs the state as sent.
  nrec.task = 3;
  nrec.type = NODE_SLEEP;
  nrec.state = PEX_STATE_ERROR;
  comm_strcpy(nrec.desc, "wait", 0);
  comm_strcpy(nrec.cmd, "200", 0);
  ASSERT_EQ(0, wm->UpdateNode(&nrec));
  node.push_back(L("原节点," + n + ",node6," + p + ",延时,正常,100"));
  node.push_back(L("修改," + n + ",wait," + p + ",延时,正常,200"));
  // This overload takes the full command text and changes the command alone; the name "wait"
  // stays.
  ASSERT_EQ(0, wm->UpdateNode(nid, "sleep 300"));
  node.push_back(L("原节点," + n + ",wait," + p + ",延时,正常,200"));
  node.push_back(L("修改," + n + ",wait," + p + ",延时,正常,300"));
  ASSERT_EQ(0, wm->EnableNode(nid, 0));
  node.push_back(L("禁用," + n + ",wait," + p + ",延时,禁用,300"));
  EXPECT_EQ(-1000, wm->BreakNode(nid));  // refused: no line
  // A disabled node refuses a breakpoint, so it has to be enabled before the next call can
  // succeed.
  ASSERT_EQ(0, wm->EnableNode(nid, 1));
  node.push_back(L("禁用," + n + ",wait," + p + ",延时,正常,300"));
  ASSERT_EQ(0, wm->BreakNode(nid));
  node.push_back(L("禁用," + n + ",wait," + p + ",延时,断点,300"));
  ASSERT_EQ(0, wm->DeleteNode(nid));
  // The deletion line shows the node as it last was, breakpoint included.
  node.push_back(L("删除," + n + ",wait," + p + ",延时,断点,300"));
  // The point node is still in the step and goes with it, but only the step's own deletion is
  // logged.
  ASSERT_EQ(0, wm->DeleteStep(sid));
  step.push_back(L("删除," + s + ",place,断点"));  // and no line for its node

  EXPECT_EQ(proc, LogLines("proc_log.csv"));
  EXPECT_EQ(step, LogLines("step_log.csv"));
  EXPECT_EQ(node, LogLines("node_log.csv"));
}

TEST_F(EditTest, ChangeLogHeadersKeepHistory) {
  write_file(at("log/proc_log.csv"), "");            // empty: gets its header
  write_file(at("log/step_log.csv"), "old,line\n");  // has content: kept as it is
  std::remove(at("log/node_log.csv").c_str());       // missing: gets its header
  // One call meets all three cases: an empty file, one with content and a missing one. Any content
  // keeps a file as it is, even a first line that is not the header.
  store::InitChangeLogs();
  EXPECT_EQ("日期,操作类型,ID,名称,启动IO,暂停IO,流程类型\n", read_file(at("log/proc_log.csv")));
  EXPECT_EQ("old,line\n", read_file(at("log/step_log.csv")));
  EXPECT_EQ("日期,操作类型,ID,名称,任务ID,模式,状态,命令行\n", read_file(at("log/node_log.csv")));
  store::InitChangeLogs();  // a second start writes no second header
  EXPECT_EQ(1u, LogLines("proc_log.csv").size());
}

TEST_F(EditTest, Queries) {
  // Created out of order, so the ascending pids below show that the list is sorted by id and not
  // by creation.
  for (int32_t hint : {1300, 1100, 1200}) NewFlow("q", PEX_PROC_NORMAL, hint);
  // A null buffer asks for the count alone. No size is passed with a real buffer, so the caller
  // must make it large enough.
  ASSERT_EQ(3, wm->GetAllProcInfo(nullptr));
  TProcInfo procs[3];
  ASSERT_EQ(3, wm->GetAllProcInfo(procs));
  EXPECT_EQ(1100, procs[0].pid);
  EXPECT_EQ(1200, procs[1].pid);
  EXPECT_EQ(1300, procs[2].pid);

  int32_t sid = NewStep(1100, 0, "a");
  NewStep(1100, 1, "b");
  int32_t nid = NewNode(sid, 0, 1100, "sleep 100");
  int32_t other = NewNode(sid, 1, 5, "home 1");

  struct Count {
    const char* what;
    int32_t count;
    int32_t expected;
  };
  // The calls run while the table is built; the loop only compares the stored results and names
  // the failing row.
  const Count counts[] = {
      {"steps of pid 0", wm->GetAllStep(0, nullptr), 0},
      {"steps of an unknown flow", wm->GetAllStep(1999, nullptr), 0},
      {"steps", wm->GetAllStep(1100, nullptr), 2},
      {"nodes of an unknown step", wm->GetAllNode(29999, nullptr), 0},
      {"nodes", wm->GetAllNode(sid, nullptr), 2},
      {"nodes of task 3", wm->GetAllNode(sid, 3, nullptr), 0},
      {"nodes of task 5", wm->GetAllNode(sid, 5, nullptr), 1},
      {"task nodes of an unknown step", wm->GetAllNode(29999, 5, nullptr), 0},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, c.count);
  }
  TNodeInfo nodes[2];
  // Matches are packed from the front: other is the step's second node but lands in nodes[0].
  ASSERT_EQ(1, wm->GetAllNode(sid, 5, nodes));
  EXPECT_EQ(other, nodes[0].nid);
  ASSERT_EQ(2, wm->GetAllNode(sid, nodes));
  EXPECT_EQ(nid, nodes[0].nid);
  TStepInfo steps[2];
  ASSERT_EQ(2, wm->GetAllStep(1100, steps));
  EXPECT_STREQ("b", steps[1].desc);

  TProcInfo info;
  TStepInfo sinfo;
  TNodeInfo ninfo;
  char cmd[PEX_CMD_SIZE];
  struct Code {
    const char* what;
    int32_t rc;
    int32_t expected;
  };
  // These calls also run in table order before the loop. A null record still returns 0 for a known
  // flow or step, while a null command buffer is refused with -1000. An unknown id gives -988,
  // except in the step update, which gives -794.
  const Code codes[] = {
      {"proc info of pid 0", wm->GetProcInfo(0, &info), -1000},
      {"proc info unknown", wm->GetProcInfo(1999, &info), -988},
      {"proc info without record", wm->GetProcInfo(1100, nullptr), 0},
      {"step info unknown", wm->GetStepInfo(29999, &sinfo), -988},
      {"step info without record", wm->GetStepInfo(sid, nullptr), 0},
      {"node info unknown", wm->GetNodeInfo(99999999, &ninfo), -988},
      {"node cmd unknown", wm->GetNodeCmd(99999999, cmd), -988},
      {"node cmd without buffer", wm->GetNodeCmd(nid, nullptr), -1000},
      {"update of an unknown step",
       [&] {
         // Zeroed apart from the id, so the unknown id is what the update has to refuse.
         TStepInfo r{};
         r.sid = 29999;
         return wm->UpdateStep(&r);
       }(),
       -794},
      {"update of an unknown node",
       [&] {
         TNodeInfo r{};
         r.nid = 99999999;
         return wm->UpdateNode(&r);
       }(),
       -988},
      {"insert into an unknown step", wm->InsertNode(29999, 0, 1100, "sleep 1"), -988},
      {"insert into an unknown flow",
       [&] {
         TStepInfo r{};
         return wm->InsertStep(1999, 0, &r);
       }(),
       -988},
      {"enable an unknown step", wm->EnableStep(29999, 1), -988},
      {"break an unknown node", wm->BreakNode(99999999), -988},
      {"delete an unknown node", wm->DeleteNode(99999999), -988},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, c.rc);
  }
  // The refused calls must have left the real entries alone: this flow and both nodes still answer
  // with their own data.
  ASSERT_EQ(0, wm->GetProcInfo(1200, &info));
  EXPECT_EQ(1200, info.pid);
  ASSERT_EQ(0, wm->GetNodeCmd(nid, cmd));
  // The verb comes back together with the argument here, unlike in the log, where a sleep node
  // shows the number alone.
  EXPECT_STREQ("sleep 100", cmd);
  ASSERT_EQ(0, wm->GetNodeCmd(other, cmd));
  EXPECT_STREQ("home 1", cmd);
}

// Flow editing through the work manager's services: places and ids, each edit on a flow in each
// status, what a paused run keeps, the special-proc slots, refused texts and states.
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "expr.h"
#include "flow/flow_guard.h"

namespace {

TStepInfo StepRecord(const char* desc, const char* script = "", int32_t state = 0) {
  TStepInfo r;
  memset(&r, 0, sizeof(r));
  comm_strcpy(r.desc, desc, 0);
  comm_strcpy(r.script, script, 0);
  r.state = state;
  return r;
}

TNodeInfo NodeRecord(const char* desc, const char* cmd, int32_t task, int32_t type, int32_t nid = 0,
                     int32_t state = 0) {
  TNodeInfo r;
  memset(&r, 0, sizeof(r));
  comm_strcpy(r.desc, desc, 0);
  comm_strcpy(r.cmd, cmd, 0);
  r.task = task;
  r.type = type;
  r.nid = nid;
  r.state = state;
  return r;
}

TProcInfo ProcRecord(int32_t pid, const char* name, int32_t type) {
  TProcInfo r;
  memset(&r, 0, sizeof(r));
  r.pid = pid;
  comm_strcpy(r.name, name, 0);
  r.type = type;
  return r;
}

// Every step and node record of a flow, in list order, as raw bytes.
std::string Snapshot(CFlow& flow) {
  CFlowGuard g(flow);
  std::string bytes;
  for (auto& step : flow.steps) {
    bytes.append(reinterpret_cast<const char*>(&step->info), sizeof(step->info));
    for (auto& node : step->nodes) {
      bytes.append(reinterpret_cast<const char*>(&node->info), sizeof(node->info));
    }
  }
  return bytes;
}

std::vector<int32_t> StepIds(CWorkMain* wm, int32_t pid) {
  std::vector<TStepInfo> steps(wm->GetAllStep(pid, nullptr));
  wm->GetAllStep(pid, steps.data());
  std::vector<int32_t> ids;
  for (auto& s : steps) ids.push_back(s.sid);
  return ids;
}

}  // namespace

TEST_F(EditTest, StepPlacesIdsAndScripts) {
  int32_t pid = NewFlow("f", PEX_PROC_NORMAL, 1010);
  ASSERT_EQ(1010, pid);
  TStepInfo rec = StepRecord("a", "  1 + 1  ");
  ASSERT_EQ(0, wm->InsertStep(pid, 2, &rec));
  EXPECT_EQ(10 * 100 + 20001 + 2, rec.sid);  // the hint from the index as asked
  EXPECT_STREQ("1 + 1", rec.script);         // blanks trimmed in the caller's record
  int32_t first = NewStep(pid, -5, "b", "1 + 1\n");
  int32_t last = NewStep(pid, 99, "c");
  int32_t huge = NewStep(pid, INT_MAX, "d");  // the hint must not overflow
  EXPECT_TRUE(IsStepId(huge));
  EXPECT_EQ((std::vector<int32_t>{first, rec.sid, last, huge}), StepIds(wm, pid));
  ExpectConsistent(*Flow(pid));

  TStepInfo got;
  ASSERT_EQ(0, wm->GetStepInfo(first, &got));
  EXPECT_STREQ("1 + 1\n", got.script);  // insertion trims blanks only
  got.sid = first;
  ASSERT_EQ(0, wm->UpdateStep(&got));
  ASSERT_EQ(0, wm->GetStepInfo(first, &got));
  EXPECT_STREQ("1 + 1", got.script);  // an update trims line breaks too

  // The script is compiled whatever state the record carries.
  TStepInfo bad = StepRecord("x", "1 +", PEX_STATE_DISABLED);
  EXPECT_EQ(-1000, wm->InsertStep(pid, 0, &bad));
  TStepInfo off = StepRecord("y", "1 + 2", PEX_STATE_DISABLED);
  ASSERT_EQ(0, wm->InsertStep(pid, 0, &off));
  ASSERT_EQ(0, wm->GetStepInfo(off.sid, &got));
  EXPECT_EQ(PEX_STATE_DISABLED, got.state);
  EXPECT_EQ(5u, StepIds(wm, pid).size());
}

TEST_F(EditTest, NodeIdsDescriptionsAndPlaces) {
  int32_t pid = NewFlow("f", PEX_PROC_NORMAL, 1012);
  ASSERT_EQ(1012, pid);
  int32_t sid = NewStep(pid, 0);
  ASSERT_EQ(1, sid % 100);
  // flow 1012, step ..01, station task 3, first of its group
  int32_t nid = NewNode(sid, 0, 3, "home 1");
  EXPECT_EQ(1 + 12 * 1000000 + 1 * 10000 + 3 * 100 + 0, nid);
  NewNode(sid, 0, pid, "sleep 1");
  NewNode(sid, 0, 5, "home 1");

  struct Case {
    int32_t pos;
    int32_t task;
    const char* desc;  // "node%d" of the place as asked, plus one, without overflow
    int32_t place;     // where it stands right after the insertion
  };
  // clang-format off
  const Case cases[] = {
      {-1, pid, "node0", 0},                // clamped to 0: the head of its group
      {99, 3, "node100", 3},                // clamped to the end: the end of its group
      {INT_MAX, 1, "node2147483648", 2},    // a new group in key order
      {INT_MIN, pid, "node-2147483647", 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    int32_t id = NewNode(sid, c.pos, c.task, c.task == pid ? "sleep 2" : "home 1");
    ASSERT_GT(id, 0);
    TNodeInfo got;
    ASSERT_EQ(0, wm->GetNodeInfo(id, &got));
    EXPECT_STREQ(c.desc, got.desc);
    EXPECT_EQ(c.place, wm->GetNode(id)->pos);
    ExpectConsistent(*Flow(pid));
  }
  std::vector<TNodeInfo> all(wm->GetAllNode(sid, nullptr));
  ASSERT_EQ(7u, all.size());
  wm->GetAllNode(sid, all.data());
  std::vector<int32_t> tasks;
  for (auto& n : all) tasks.push_back(n.task);
  EXPECT_EQ((std::vector<int32_t>{pid, pid, pid, 1, 3, 3, 5}), tasks);

  // A deleted step takes its nodes out of the maps and writes no node lines.
  size_t nodeLines = LogLines("node_log.csv").size();
  size_t stepLines = LogLines("step_log.csv").size();
  ASSERT_EQ(0, wm->DeleteStep(sid));
  EXPECT_EQ(nodeLines, LogLines("node_log.csv").size());
  EXPECT_EQ(stepLines + 1, LogLines("step_log.csv").size());
  EXPECT_EQ(nullptr, wm->GetStep(sid));
  for (auto& n : all) EXPECT_EQ(nullptr, wm->GetNode(n.nid));
  EXPECT_EQ(7u, Flow(pid)->deletedNodes.size());
}

// Every edit on a flow in each status: editable are 0, 2 (paused) and 3; deletable 0 and 3;
// breakpoints and a line that does not parse do not depend on the status. A refused edit
// changes no record and writes no log line.
TEST_F(EditTest, EditsByFlowStatus) {
  enum Kind { EDIT, DELETE, BREAK, UNPARSED };
  struct State {
    const char* name;
    int32_t status;  // stored directly, or the run below
    bool run, pause;
    bool editable, deletable;
  };
  // clang-format off
  const State states[] = {
      {"ready", PEX_FLOW_READY, false, false, true, true},
      {"stopped", PEX_FLOW_STOPPED, false, false, true, true},
      {"running", PEX_FLOW_RUNNING, true, false, false, false},
      {"paused", PEX_FLOW_RUNNING, true, true, true, false},
      {"error", PEX_FLOW_ERROR, false, false, false, false},
      {"breakpoint", PEX_FLOW_BREAK, false, false, false, false},
  };
  // clang-format on
  for (const State& st : states) {
    SCOPED_TRACE(st.name);
    int32_t pid = NewFlow(st.name);
    int32_t s0 = NewStep(pid, 0, "s0");
    NewNode(s0, 0, pid, "sleep 60000");
    int32_t s1 = NewStep(pid, 1, "s1");
    int32_t n1 = NewNode(s1, 0, pid, "sleep 10");
    int32_t n2 = NewNode(s1, 1, pid, "sleep 20");
    FlowPtr flow = Flow(pid);
    if (st.run) RunUntilSleeping(pid);
    if (st.pause) Pause(pid);
    if (!st.run) flow->status.store(st.status);

    TProcInfo header = ProcRecord(pid, "renamed", PEX_PROC_NORMAL);
    TStepInfo step = StepRecord("s1b");
    step.sid = s1;
    TNodeInfo byRecord = NodeRecord("r", "15", pid, NODE_SLEEP);
    TNodeInfo update = NodeRecord("n1", "11", pid, NODE_SLEEP, n1);
    struct Op {
      const char* what;
      Kind kind;
      size_t lines;  // log lines when it succeeds
      std::function<int32_t()> call;
    };
    // clang-format off
    const Op ops[] = {
        {"update_proc", EDIT, 2, [&] { return wm->UpdateProc(&header); }},
        {"insert_step", EDIT, 1, [&] { TStepInfo r = StepRecord("new"); return wm->InsertStep(pid, 2, &r); }},
        {"update_step", EDIT, 2, [&] { return wm->UpdateStep(&step); }},
        {"insert_node_by_cmd", EDIT, 1, [&] { int32_t r = wm->InsertNode(s1, 0, pid, "sleep 30"); return r > 0 ? 0 : r; }},
        {"insert_node_unparsed", UNPARSED, 0, [&] { return wm->InsertNode(s1, 0, pid, "home 1"); }},
        {"insert_node", EDIT, 1, [&] { TNodeInfo r = byRecord; return wm->InsertNode(s1, 9, &r); }},
        {"update_node", EDIT, 2, [&] { TNodeInfo r = update; return wm->UpdateNode(&r); }},
        {"update_node_by_cmd", EDIT, 2, [&] { return wm->UpdateNode(n2, "sleep 22"); }},
        {"disable_node", EDIT, 1, [&] { return wm->EnableNode(n1, 0); }},
        {"enable_node", EDIT, 1, [&] { return wm->EnableNode(n1, 1); }},
        {"disable_step", EDIT, 1, [&] { return wm->EnableStep(s1, 0); }},
        {"enable_step", EDIT, 1, [&] { return wm->EnableStep(s1, 1); }},
        {"break_step", BREAK, 1, [&] { return wm->BreakStep(s1); }},
        {"break_node", BREAK, 1, [&] { return wm->BreakNode(n2); }},
        {"delete_node", DELETE, 1, [&] { return wm->DeleteNode(n1); }},
        {"delete_step", DELETE, 1, [&] { return wm->DeleteStep(s1); }},
    };
    // clang-format on
    for (const Op& op : ops) {
      SCOPED_TRACE(op.what);
      int32_t expected = 0;
      if (op.kind == UNPARSED) expected = -950;
      if (op.kind == EDIT && !st.editable) expected = -984;
      if (op.kind == DELETE && !st.deletable) expected = -984;
      std::string before = Snapshot(*flow);
      size_t lines = LogLineCount();
      flow->modified.store(false);
      EXPECT_EQ(expected, op.call());
      EXPECT_EQ(lines + (expected == 0 ? op.lines : 0), LogLineCount());
      EXPECT_EQ(expected == 0, flow->IsModified());
      if (expected != 0) {
        EXPECT_EQ(before, Snapshot(*flow));
      }
    }
    ExpectConsistent(*flow);
    EXPECT_EQ(0, flow->Reset());
  }
}

// A reported pause may have a run underneath: what its tasks execute and the step it is on
// stay as they are, while the rest of the flow is edited.
TEST_F(EditTest, PausedRunKeepsItsActiveNodesAndStep) {
  int32_t pid = NewFlow("p");
  int32_t sA = NewStep(pid, 0, "a");
  int32_t active = NewNode(sA, 0, pid, "sleep 60000");
  int32_t sB = NewStep(pid, 1, "b");
  int32_t later = NewNode(sB, 0, pid, "sleep 10");
  RunUntilSleeping(pid);
  Pause(pid);
  FlowPtr flow = Flow(pid);

  TNodeInfo rec = NodeRecord("x", "5", pid, NODE_SLEEP, active);
  EXPECT_EQ(-984, wm->UpdateNode(&rec));
  EXPECT_EQ(-984, wm->UpdateNode(active, "sleep 5"));
  EXPECT_EQ(-984, wm->EnableNode(active, 0));
  EXPECT_EQ(-984, wm->DeleteNode(active));
  TNodeInfo got;
  ASSERT_EQ(0, wm->GetNodeInfo(active, &got));
  EXPECT_STREQ("60000", got.cmd);
  EXPECT_EQ(PEX_STATE_NORMAL, got.state);

  EXPECT_EQ(0, wm->UpdateNode(later, "sleep 11"));
  EXPECT_GT(wm->InsertNode(sA, 1, pid, "sleep 7"), 0);  // the run list is the task's own copy

  // A step put before the current one moves the run's place with it.
  int32_t sNew = NewStep(pid, 0, "new");
  EXPECT_EQ(1, flow->stepIndex.load());
  ASSERT_NE(nullptr, flow->GetCurStep());
  EXPECT_EQ(sA, flow->GetCurStep()->info.sid);
  NewStep(pid, 3, "after");  // behind it: no move
  EXPECT_EQ(1, flow->stepIndex.load());
  EXPECT_EQ(4u, StepIds(wm, pid).size());
  EXPECT_EQ(sNew, StepIds(wm, pid)[0]);
  EXPECT_EQ(sA, StepIds(wm, pid)[1]);
  EXPECT_EQ(sB, StepIds(wm, pid)[2]);
  ExpectConsistent(*flow);
}

// A jump chosen while the flow is paused is taken when it continues: a step inserted at the
// target's place (also before the first step) goes behind the jump, not in its place.
TEST_F(EditTest, AStepInsertedAtAPendingJumpsTargetDoesNotReplaceIt) {
  for (int32_t target : {2, 0}) {
    SCOPED_TRACE(target);
    int32_t pid = NewFlow("j");
    std::vector<int32_t> sids;
    for (int32_t i = 0; i < 3; ++i) {
      sids.push_back(NewStep(pid, i, "s"));
      NewNode(sids.back(), 0, pid, "callapp");
    }
    FlowPtr flow = Flow(pid);
    TaskPtr task = wm->GetTask(pid);
    ASSERT_EQ(0, wm->BeginProc(pid, 0));
    ASSERT_TRUE(WaitFor([&] { return task->GetStatus() == TASK_WAIT_APP; }));
    Pause(pid);
    ASSERT_EQ(0, flow->JumpStepByIndex(target));
    NewNode(NewStep(pid, target, "added"), 0, pid, "callapp");
    ASSERT_EQ(0, flow->Continue());
    flow->CheckPauseSign();
    EXPECT_TRUE(WaitFor([&] {
      return flow->GetRunStep() == sids[target] && task->GetStatus() == TASK_WAIT_APP;
    })) << "the run went on at step "
        << flow->GetRunStep();
    EXPECT_EQ(0, flow->Reset());
  }
}

namespace {

std::atomic<bool> g_hold{false};     // the step script's built-in waits while set
std::atomic<bool> g_holding{false};  // it is waiting now

int32_t HoldFn(void*, IScriptValue* value, char*, int32_t check) {
  if (!check) {
    g_holding.store(true);
    for (int i = 0; i < 10000 && g_hold.load(); ++i) sys_Sleep(1);  // bounded: 10 s
    g_holding.store(false);
  }
  value->set_int(0);
  return 0;
}

}  // namespace

// A step script runs with the flow lock released: while it runs, no edit may free a compiled
// script of that flow.
TEST_F(EditTest, RunningStepScriptKeepsItsHandle) {
  ASSERT_EQ(0, script_reg_fun("edit_hold", &HoldFn));
  int32_t pid = NewFlow("s");
  int32_t sHeld = NewStep(pid, 0, "held", "edit_hold()");
  TStepInfo offRec = StepRecord("off", "1 + 1", PEX_STATE_DISABLED);
  ASSERT_EQ(0, wm->InsertStep(pid, 1, &offRec));
  g_hold.store(true);
  ASSERT_EQ(0, wm->BeginProc(pid, 0));
  ASSERT_TRUE(WaitFor([] { return g_holding.load(); }));
  Pause(pid);

  TStepInfo rec = StepRecord("held2", "1 + 2");
  rec.sid = sHeld;
  EXPECT_EQ(-984, wm->UpdateStep(&rec));
  EXPECT_EQ(-984, wm->EnableStep(offRec.sid, 1));  // would compile and replace a handle
  g_hold.store(false);
  ASSERT_TRUE(WaitFor([] { return !g_holding.load(); }));
  ASSERT_TRUE(WaitFor([&] { return !Flow(pid)->inScript.load(); }));
  EXPECT_EQ(0, wm->UpdateStep(&rec));
}

namespace {

// edit_selfstop() / edit_selfreset(): a script node that stops or resets its own flow (which
// cannot wait for the node's own thread) and then holds like edit_hold().
template <bool kReset>
int32_t SelfStopFn(void* args, IScriptValue* value, char* error, int32_t check) {
  const CFlow* flow = CurrentEngineThread().flow;
  CWorkMain* wm = CWorkMain::Instance();
  if (!check && flow && wm) {
    if (kReset) wm->ResetProc(flow->GetId());
    else wm->StopProc(flow->GetId());
  }
  return HoldFn(args, value, error, check);
}

}  // namespace

// A flow stopped without waiting for its tasks reads stopped or ready at once, while a task may
// still be inside one of its nodes: that node's script and arguments are not freed under it.
TEST_F(EditTest, ANodeStillExecutedAfterANoWaitStopKeepsItsObjects) {
  ASSERT_EQ(0, script_reg_fun("edit_selfstop", &SelfStopFn<false>));
  ASSERT_EQ(0, script_reg_fun("edit_selfreset", &SelfStopFn<true>));
  struct Case {
    const char* cmd;
    int32_t status;  // what the flow reports while its node is still executed
  } cases[] = {{"edit_selfstop() + 1", PEX_FLOW_STOPPED}, {"edit_selfreset() + 1", PEX_FLOW_READY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    int32_t pid = NewFlow("n");
    int32_t nid = NewNode(NewStep(pid, 0, "a"), 0, pid, c.cmd);
    g_hold.store(true);
    ASSERT_EQ(0, wm->BeginProc(pid, 0));
    ASSERT_TRUE(WaitFor([] { return g_holding.load(); }));
    ASSERT_EQ(c.status, Flow(pid)->GetStatus());
    EXPECT_EQ(-984, wm->UpdateNode(nid, "2 + 2"));
    TNodeInfo rec = NodeRecord("x", "3 + 3", pid, NODE_SCRIPT, nid);
    EXPECT_EQ(-984, wm->UpdateNode(&rec));
    EXPECT_EQ(-984, wm->EnableNode(nid, 0));
    g_hold.store(false);
    TaskPtr task = wm->GetTask(pid);
    ASSERT_TRUE(WaitFor([&] { return task->GetStatus() == TASK_IDLE; }));
    EXPECT_EQ(0, wm->UpdateNode(nid, "2 + 2")) << "editable once the task has left the node";
  }
}

TEST_F(EditTest, UpdateProcMovesSpecialSlotsOnlyWhenItSucceeds) {
  int32_t mainPid = NewFlow("main", PEX_PROC_MAIN);
  int32_t other = NewFlow("other");
  FlowPtr m = Flow(mainPid), o = Flow(other);
  size_t lines = LogLineCount();

  TProcInfo toMain = ProcRecord(other, "other", PEX_PROC_MAIN);
  EXPECT_EQ(-798, wm->UpdateProc(&toMain));  // the main slot is held
  EXPECT_EQ(PEX_PROC_NORMAL, o->GetType());
  EXPECT_EQ(m, wm->GetSysProcSlot(PEX_PROC_MAIN));
  EXPECT_EQ(lines, LogLineCount());

  TProcInfo demote = ProcRecord(mainPid, "main", PEX_PROC_NORMAL);
  EXPECT_EQ(0, wm->UpdateProc(&demote));
  EXPECT_EQ(nullptr, wm->GetSysProcSlot(PEX_PROC_MAIN));
  EXPECT_EQ(0, wm->UpdateProc(&toMain));
  EXPECT_EQ(o, wm->GetSysProcSlot(PEX_PROC_MAIN));

  // A refused update (the flow runs) moves no slot.
  int32_t sid = NewStep(other, 0);
  NewNode(sid, 0, other, "sleep 60000");
  RunUntilSleeping(other);
  TProcInfo toReset = ProcRecord(other, "other", PEX_PROC_RESET);
  EXPECT_EQ(-984, wm->UpdateProc(&toReset));
  EXPECT_EQ(o, wm->GetSysProcSlot(PEX_PROC_MAIN));
  EXPECT_EQ(nullptr, wm->GetSysProcSlot(PEX_PROC_RESET));
  EXPECT_EQ(PEX_PROC_MAIN, o->GetType());
  TStepInfo refused = StepRecord("late");
  EXPECT_EQ(-984, wm->InsertStep(other, 0, &refused));
  EXPECT_TRUE(IsStepId(refused.sid));  // the caller's record has its id all the same
  EXPECT_EQ(nullptr, wm->GetStep(refused.sid));

  struct Bad {
    const char* what;
    TProcInfo rec;
    int32_t code;
  };
  Bad bad[] = {{"type 7", ProcRecord(mainPid, "m", 7), -1000},
               {"type -1", ProcRecord(mainPid, "m", -1), -1000},
               {"unknown pid", ProcRecord(1999, "m", 0), -988}};
  for (Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(b.code, wm->UpdateProc(&b.rec));
  }
  EXPECT_EQ(-1000, wm->UpdateProc(nullptr));
}

// Texts from outside pass the work manager's one check, a step script must stay storable in
// the flow file, and an edited command line must fit the 200-byte fields it is copied into:
// each refusal is -1000, changes nothing and logs nothing.
TEST_F(EditTest, RefusedTextsChangeNothing) {
  int32_t pid = NewFlow("t");
  int32_t sid = NewStep(pid, 0, "s", "1 + 1");
  int32_t nid = NewNode(sid, 0, pid, "sleep 1");
  FlowPtr flow = Flow(pid);
  char full[40];
  memset(full, 'x', sizeof(full));
  // A text literal as print's expression: with "print " in front, 193 bytes fill a line.
  auto literal = [](size_t len) { return "\"" + std::string(len - 2, 'a') + "\""; };
  const std::string overLine = literal(194);

  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  // clang-format off
  const Case cases[] = {
      {"step desc with a line break", [&] { TStepInfo r = StepRecord("a\nb"); return wm->InsertStep(pid, 0, &r); }},
      {"step desc unterminated", [&] { TStepInfo r = StepRecord(""); memcpy(r.desc, full, 32); return wm->InsertStep(pid, 0, &r); }},
      {"script line script_end", [&] { TStepInfo r = StepRecord("a", "1 + 1\nscript_end\n2 + 2"); return wm->InsertStep(pid, 0, &r); }},
      {"script line script_end\\r", [&] { TStepInfo r = StepRecord("a", "1 + 1\r\nscript_end\r\n2 + 2"); r.sid = sid; return wm->UpdateStep(&r); }},
      {"script trimmed to script_end", [&] { TStepInfo r = StepRecord("a", "\n script_end \n"); r.sid = sid; return wm->UpdateStep(&r); }},
      {"script unterminated", [&] { TStepInfo r = StepRecord("a"); memset(r.script, '1', sizeof(r.script)); r.sid = sid; return wm->UpdateStep(&r); }},
      {"node desc with a line break", [&] { TNodeInfo r = NodeRecord("a\r", "1", pid, NODE_SLEEP); return wm->InsertNode(sid, 0, &r); }},
      {"node cmd unterminated", [&] { TNodeInfo r = NodeRecord("a", "", pid, NODE_SLEEP); memset(r.cmd, '1', sizeof(r.cmd)); return wm->InsertNode(sid, 0, &r); }},
      {"insert node cmd over a line", [&] { TNodeInfo r = NodeRecord("a", overLine.c_str(), pid, NODE_PRINT); return wm->InsertNode(sid, 0, &r); }},
      {"update node cmd over a line", [&] { TNodeInfo r = NodeRecord("a", overLine.c_str(), pid, NODE_PRINT, nid); return wm->UpdateNode(&r); }},
      {"update node cmd with a line break", [&] { TNodeInfo r = NodeRecord("a", "1\n2", pid, NODE_SLEEP, nid); return wm->UpdateNode(&r); }},
      {"command with a line break", [&] { return wm->InsertNode(sid, 0, pid, "sleep 1\nsleep 2"); }},
      {"update command with a line break", [&] { return wm->UpdateNode(nid, "sleep 2\n"); }},
      {"flow name with a line break", [&] { TProcInfo r = ProcRecord(pid, "a\nb", 0); return wm->UpdateProc(&r); }},
      {"start signal unterminated", [&] { TProcInfo r = ProcRecord(pid, "a", 0); memcpy(r.start, full, 32); return wm->UpdateProc(&r); }},
      {"no step record", [&] { return wm->InsertStep(pid, 0, nullptr); }},
      {"no node record", [&] { return wm->InsertNode(sid, 0, nullptr); }},
      {"no command", [&] { return wm->InsertNode(sid, 0, pid, nullptr); }},
      {"no update command", [&] { return wm->UpdateNode(nid, nullptr); }},
      {"no update record", [&] { return wm->UpdateNode(nullptr); }},
      {"no step update record", [&] { return wm->UpdateStep(nullptr); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = Snapshot(*flow);
    size_t lines = LogLineCount();
    flow->modified.store(false);
    EXPECT_EQ(-1000, c.call());
    EXPECT_EQ(before, Snapshot(*flow));
    EXPECT_EQ(lines, LogLineCount());
    EXPECT_FALSE(flow->IsModified());
    EXPECT_STREQ("t", flow->GetName());
  }
  // A line that merely contains the word is a script line like any other.
  TStepInfo ok = StepRecord("a", "1 + 1\n'script_end'");
  EXPECT_EQ(0, wm->InsertStep(pid, 0, &ok));
  // A record whose line just fits reads back whole; blanks around its arguments do not count.
  const std::string fits = literal(193);
  TNodeInfo rec = NodeRecord("a", ("  " + fits + "  ").c_str(), pid, NODE_PRINT);
  ASSERT_EQ(0, wm->InsertNode(sid, 0, &rec));
  char line[PEX_CMD_SIZE];
  ASSERT_EQ(0, wm->GetNode(rec.nid)->GetCmdLine(line));
  EXPECT_EQ("print " + fits, line);
}

TEST_F(EditTest, StepAndNodeStates) {
  int32_t pid = NewFlow("st");
  int32_t sid = NewStep(pid, 0, "s", "1 + 1");
  int32_t nid = NewNode(sid, 0, pid, "sleep 1");
  TStep* step = wm->GetStep(sid).get();
  CNode* node = wm->GetNode(nid).get();
  size_t lines = LogLineCount();
  EXPECT_EQ(0, wm->EnableStep(sid, 1));  // already normal
  EXPECT_EQ(0, wm->EnableNode(nid, 1));
  EXPECT_EQ(0, wm->BreakStep(sid));
  EXPECT_EQ(-1000, wm->BreakStep(sid));  // a second breakpoint
  EXPECT_EQ(0, wm->EnableStep(sid, 0));
  EXPECT_EQ(0, wm->EnableStep(sid, 0));  // already disabled
  EXPECT_EQ(-1000, wm->BreakStep(sid));
  EXPECT_EQ(lines + 2, LogLineCount());

  // Enabling a breakpoint does not compile; enabling a disabled step does.
  comm_strcpy(step->info.script, "1 +", 0);
  step->info.state = PEX_STATE_BREAK;
  EXPECT_EQ(0, wm->EnableStep(sid, 1));
  EXPECT_EQ(PEX_STATE_NORMAL, step->info.state);
  step->info.state = PEX_STATE_DISABLED;
  EXPECT_EQ(-1000, wm->EnableStep(sid, 1));
  EXPECT_EQ(PEX_STATE_DISABLED, step->info.state);

  // An update stores the record's state, 2 turned into 0.
  TStepInfo rec = StepRecord("s", "1 + 1", PEX_STATE_ERROR);
  rec.sid = sid;
  EXPECT_EQ(0, wm->UpdateStep(&rec));
  EXPECT_EQ(PEX_STATE_NORMAL, step->info.state);

  // A node enabled again is parsed again: a line that no longer parses leaves state 2.
  EXPECT_EQ(0, wm->EnableNode(nid, 0));
  comm_strcpy(node->info.cmd, "one two", 0);
  EXPECT_EQ(0, wm->EnableNode(nid, 1));
  EXPECT_EQ(PEX_STATE_ERROR, node->info.state);

  // A failed update restores the old record; a good one takes the record's state, 2 as 0.
  EXPECT_EQ(0, wm->UpdateNode(nid, "sleep 3"));
  TNodeInfo bad = NodeRecord("b", "x y", pid, NODE_SLEEP, nid);
  EXPECT_NE(0, wm->UpdateNode(&bad));
  EXPECT_STREQ("3", node->info.cmd);
  EXPECT_NE(0, wm->UpdateNode(nid, "sleep x y"));
  EXPECT_STREQ("3", node->info.cmd);
  TNodeInfo good = NodeRecord("g", "4", 3, NODE_SLEEP, nid, PEX_STATE_ERROR);
  EXPECT_EQ(0, wm->UpdateNode(&good));
  EXPECT_EQ(pid, good.task);  // the node keeps its task and says so
  EXPECT_EQ(PEX_STATE_NORMAL, good.state);
  EXPECT_EQ(pid, node->info.task);
  EXPECT_EQ(nid, node->info.nid);
  EXPECT_STREQ("4", node->info.cmd);
  EXPECT_EQ(0, wm->BreakNode(nid));
  EXPECT_EQ(-1000, wm->BreakNode(nid));
}

// A breakpoint may be set on a node of a running flow: the task, which reads its nodes' states
// without the flow lock, holds at that node on its next pass round the loop. The
// ThreadSanitizer build checks that the task's reads and the editor's write never race.
TEST_F(EditTest, ABreakpointSetOnARunningLoopHoldsItsTask) {
  int32_t pid = NewFlow("loop");
  int32_t sid = NewStep(pid, 0);
  int32_t first = NewNode(sid, 0, pid, "sleep 20");
  int32_t held = NewNode(sid, 1, pid, "sleep 0");
  NewNode(sid, 2, pid, ("jump " + std::to_string(first)).c_str());
  RunUntilSleeping(pid);
  TaskPtr task = wm->GetTask(pid);
  ASSERT_EQ(0, wm->BreakNode(held));
  ASSERT_TRUE(WaitFor([&] { return task->GetStatus() == TASK_WAIT_BREAK; }));
  int32_t runPid = 0, runSid = 0, runNid = 0;
  task->GetRunInfo(&runPid, &runSid, &runNid);
  EXPECT_EQ(held, runNid);
  EXPECT_EQ(PEX_STATE_BREAK, wm->GetNode(held)->GetState());
  EXPECT_EQ(0, task->ClearBreakNode(held));  // passed once; the breakpoint stays
  EXPECT_EQ(PEX_STATE_BREAK, wm->GetNode(held)->GetState());
}

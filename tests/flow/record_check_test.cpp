// The one check of each record kind: a record that the flow-file loader would refuse never gets
// in through an editing service, so a flow saved after any edit loads back whole.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "edit_fixture.h"

namespace {

// All nodes lie in one list, step after step in the flow's order, so an added, removed or altered
// record shows as a difference in length or in bytes.
struct Snapshot {
  std::vector<TStepInfo> steps;
  std::vector<TNodeInfo> nodes;
};

Snapshot Take(CWorkMain* wm, int32_t pid) {
  Snapshot s;
  // Called with nullptr, the service only returns the count. That count sizes the buffer which the
  // second call fills, so no step may be added between the two calls.
  s.steps.resize(static_cast<size_t>(wm->GetAllStep(pid, nullptr)));
  wm->GetAllStep(pid, s.steps.data());
  for (const TStepInfo& step : s.steps) {
    std::vector<TNodeInfo> nodes(static_cast<size_t>(wm->GetAllNode(step.sid, nullptr)));
    wm->GetAllNode(step.sid, nodes.data());
    s.nodes.insert(s.nodes.end(), nodes.begin(), nodes.end());
  }
  return s;
}

// Compares the raw bytes of the records, including whatever follows the terminator inside a text
// field, so even an invisible leftover of a refused edit counts as a change. An empty list works
// too: sizeof does not evaluate v[0].
bool Same(const Snapshot& a, const Snapshot& b) {
  auto bytes = [](const auto& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
  };
  return bytes(a.steps) == bytes(b.steps) && bytes(a.nodes) == bytes(b.nodes);
}

}  // namespace

class RecordCheckTest : public EditTest {};

// Each editing service refuses a record out of range with -1000 and changes nothing: no step,
// node or header moves, the flow is not marked modified, no log line is written. The flow then
// saves and loads back with every step.
TEST_F(RecordCheckTest, RecordsOutOfRangeAreRefusedByEveryEditingService) {
  const int32_t pid = NewFlow("checked");
  const int32_t sid1 = NewStep(pid, 0, "s1", "a = 1");
  const int32_t sid2 = NewStep(pid, 1, "s2");
  const int32_t nid = NewNode(sid1, 0, pid, "sleep 10");
  NewNode(sid2, 0, pid, "sleep 20");
  ASSERT_EQ(0, store::Save(*Flow(pid), true));
  // Everything below is measured against this state. The three records read next are valid as
  // stored, so a copy with one field altered can be refused only for that field.
  const Snapshot before = Take(wm, pid);
  TProcInfo header;
  ASSERT_EQ(0, wm->GetProcInfo(pid, &header));
  TStepInfo step;
  ASSERT_EQ(0, wm->GetStepInfo(sid1, &step));
  TNodeInfo node;
  ASSERT_EQ(0, wm->GetNodeInfo(nid, &node));

  // Starts from a zeroed record and asks for place 0, where a step let in by mistake would push
  // both existing steps down.
  auto newStep = [&](std::function<void(TStepInfo&)> change) {
    TStepInfo r{};
    strcpy(r.desc, "new");
    change(r);
    return wm->InsertStep(pid, 0, &r);
  };
  auto stepUpdate = [&](std::function<void(TStepInfo&)> change) {
    TStepInfo r = step;
    change(r);
    return wm->UpdateStep(&r);
  };
  // The copy keeps the nid of the existing node; the edit asks for a new node at the front of the
  // first step.
  auto newNode = [&](std::function<void(TNodeInfo&)> change) {
    TNodeInfo r = node;
    change(r);
    return wm->InsertNode(sid1, 0, &r);
  };
  auto nodeUpdate = [&](std::function<void(TNodeInfo&)> change) {
    TNodeInfo r = node;
    change(r);
    return wm->UpdateNode(&r);
  };
  auto headerUpdate = [&](std::function<void(TProcInfo&)> change) {
    TProcInfo r = header;
    change(r);
    return wm->UpdateProc(&r);
  };
  // The edits are stored as functions and run in the loop below, after the baseline has been
  // taken, not while the table is built.
  struct Case {
    const char* what;
    std::function<int32_t()> edit;
  };
  // Node types run from 0 to 27, so 28 and -1 are the nearest values outside. The script cases
  // show that an end line still counts with a trailing blank, with extra carriage returns or after
  // an empty line.
  const Case cases[] = {
      {"insert_step state 4", [&] { return newStep([](TStepInfo& r) { r.state = 4; }); }},
      {"insert_step state -1", [&] { return newStep([](TStepInfo& r) { r.state = -1; }); }},
      {"insert_step script ending in 'script_end '",
       [&] { return newStep([](TStepInfo& r) { strcpy(r.script, "a = 1\nscript_end "); }); }},
      {"insert_step script line 'script_end' with carriage returns",
       [&] { return newStep([](TStepInfo& r) { strcpy(r.script, "script_end\r\r\nb = 2"); }); }},
      {"insert_step description with a line break",
       [&] { return newStep([](TStepInfo& r) { strcpy(r.desc, "a\rb"); }); }},
      {"update_step state 4", [&] { return stepUpdate([](TStepInfo& r) { r.state = 4; }); }},
      {"update_step state 1000", [&] { return stepUpdate([](TStepInfo& r) { r.state = 1000; }); }},
      {"update_step script with an end line",
       [&] { return stepUpdate([](TStepInfo& r) { strcpy(r.script, "\r\nscript_end\r\n"); }); }},
      {"insert_node state 4", [&] { return newNode([](TNodeInfo& r) { r.state = 4; }); }},
      {"insert_node type 28", [&] { return newNode([](TNodeInfo& r) { r.type = 28; }); }},
      {"insert_node type -1", [&] { return newNode([](TNodeInfo& r) { r.type = -1; }); }},
      {"insert_node command without terminator",
       [&] { return newNode([](TNodeInfo& r) { memset(r.cmd, '1', sizeof(r.cmd)); }); }},
      {"update_node state -2", [&] { return nodeUpdate([](TNodeInfo& r) { r.state = -2; }); }},
      {"update_node type 28", [&] { return nodeUpdate([](TNodeInfo& r) { r.type = 28; }); }},
      {"update_proc type 7", [&] { return headerUpdate([](TProcInfo& r) { r.type = 7; }); }},
      {"update_proc name with a line feed",
       [&] { return headerUpdate([](TProcInfo& r) { strcpy(r.name, "a\nb"); }); }},
  };
  store::Save(*Flow(pid), false);
  // Counted after the save, so anything the save itself logs is not blamed on the refused edits.
  const size_t logLines = LogLineCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(-1000, c.edit());
    // Compared with the state before the first case, not with the previous one, so a change that
    // slips in keeps failing in the later cases too.
    EXPECT_TRUE(Same(before, Take(wm, pid)));
    EXPECT_FALSE(Flow(pid)->IsModified());
    TProcInfo now;
    ASSERT_EQ(0, wm->GetProcInfo(pid, &now));
    // The snapshot holds only steps and nodes, so the flow's header is compared separately.
    EXPECT_EQ(0, memcmp(&header, &now, sizeof(now)));
  }
  EXPECT_EQ(logLines, LogLineCount());

  // What is saved loads back whole.
  ASSERT_EQ(0, store::Save(*Flow(pid), true));
  // Reads the flows back from their files, so the comparison below is with what was written and
  // not with what was still in memory.
  ASSERT_EQ(0, wm->ReadWorkCfg());
  EXPECT_TRUE(Same(before, Take(wm, pid)));
}

// A caller's command line of any length is quoted bounded in the traces of its refusal.
TEST_F(RecordCheckTest, RefusedCommandIsQuotedBoundedInTheTrace) {
  const int32_t pid = NewFlow("quoted");
  const int32_t sid = NewStep(pid, 0, "s");
  const int32_t nid = NewNode(sid, 0, pid, "sleep 10");
  // 4 << 20 is 4,194,304 nines, which with "sleep " makes a command of 4,194,310 characters.
  const std::string huge = "sleep " + std::string(4 << 20, '9');
  trace_capture(true);
  // A command passed as text is refused with -950, not with the -1000 that whole records get.
  EXPECT_EQ(-950, wm->InsertNode(sid, 0, pid, huge.c_str()));
  EXPECT_NE(0, wm->UpdateNode(nid, huge.c_str()));
  std::vector<TraceRecord> traces = trace_take();
  trace_capture(false);
  // Without this check the loop would pass on an empty list and prove nothing.
  ASSERT_FALSE(traces.empty());
  for (const TraceRecord& t : traces) EXPECT_LT(t.text.size(), 300u) << t.text.substr(0, 80);
}

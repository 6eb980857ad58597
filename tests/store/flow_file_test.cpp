// The .proc file: its exact text and raw layout, round trips, damaged files, long scripts and
// saves that fail part-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flow_file_fixture.h"
#include "task/task.h"

using namespace fftest;

namespace {

// The text of a flow 1010 of three steps, one sleep node on the flow's own task in each.
std::string BaseText() {
  std::string t =
      "version = 2021\n[proc]\npid = 1010\ntype = 0\nname = base\nstart = \npause = \n"
      "step_count = 3\n";
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i);
    t += "[step]\nsid = 2000" + n + "\nstate = 0\ndesc = s" + n +
         "\nscript:\nscript_end\n"
         "node_count = 1\n[node]\nnid = 100000" +
         n +
         "\ntask = 1010\ntype = 1\nstate = 0\n"
         "desc = n" +
         n + "\ncmd = 10\n";
  }
  return t;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string Cut(const std::string& text, const std::string& after) {
  size_t at = text.find(after);
  return at == std::string::npos ? text : text.substr(0, at + after.size());
}

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::vector<size_t> NodeCounts(const CFlow& flow) {
  std::vector<size_t> counts;
  for (const StepPtr& s : flow.steps) counts.push_back(s->nodes.size());
  return counts;
}

struct DamagedCase {
  const char* what;
  std::string content;
  int32_t rc;
  std::vector<size_t> nodeCounts;           // nodes of each step loaded
  const char* trace;                        // a trace that names the fault; NULL for none
  std::function<void(const CFlow&)> check;  // more to look at; may be empty
  bool modified = false;                    // loaded flows: marked for rewriting at the next save
};

}  // namespace

class ProcFileTest : public FlowFileTest {
 protected:
  // Loads each case from "1010.proc" and checks the result; the file stays as it was.
  void RunCases(const std::vector<DamagedCase>& cases) {
    for (const DamagedCase& c : cases) {
      SCOPED_TRACE(c.what);
      trace_take();
      WriteFlowFile("1010.proc", c.content);
      FlowPtr flow;
      EXPECT_EQ(c.rc, LoadFile("1010.proc", &flow));
      if (c.rc == 0) {
        EXPECT_EQ(c.nodeCounts, NodeCounts(*flow));
        EXPECT_EQ(c.modified, flow->IsModified());
      }
      if (c.trace) {
        EXPECT_TRUE(trace_captured(-1, c.trace)) << c.trace;
      }
      if (c.check) c.check(*flow);
      EXPECT_EQ(c.content, ReadFlowFile("1010.proc"));
      EXPECT_EQ(std::vector<std::string>{"1010.proc"}, FolderEntries());
    }
  }
};

TEST_F(ProcFileTest, TextFormIsWrittenLineByLine) {
  FlowPtr flow = NewFlow(1010);
  AddStep(flow, 20001, PEX_STATE_NORMAL, "first", "");
  StepPtr s2 = AddStep(flow, 20002, PEX_STATE_DISABLED, "second", "a = 1\nb = 2");
  AddNode(s2, 1000001, 1010, NODE_SLEEP, PEX_STATE_NORMAL, "wait", "10");
  ASSERT_FALSE(is_file_exist(kFlowDir));
  ASSERT_EQ(0, store::Save(*flow, true));  // the folder is made on the way
  EXPECT_EQ(
      "version = 2021\n[proc]\npid = 1010\ntype = 0\nname = conveyor\nstart = DI_START\n"
      "pause = \nstep_count = 2\n"
      "[step]\nsid = 20001\nstate = 0\ndesc = first\nscript:\n\nscript_end\nnode_count = 0\n"
      "[step]\nsid = 20002\nstate = 1\ndesc = second\nscript:\na = 1\nb = 2\nscript_end\n"
      "node_count = 1\n"
      "[node]\nnid = 1000001\ntask = 1010\ntype = 1\nstate = 0\ndesc = wait\ncmd = 10\n",
      ReadFlowFile("1010.proc"));
  FlowPtr back;
  ASSERT_EQ(0, LoadFile("1010.proc", &back));
  ExpectSameFlow(*flow, *back);
}

TEST_F(ProcFileTest, RawFormIsTheRecordsInOrder) {
  SetText(false);
  FlowPtr flow = SampleFlow();
  ASSERT_EQ(0, store::Save(*flow, true));
  const std::string bytes = ReadFlowFile("1010.proc");
  ASSERT_EQ(4u + 104 + 4 + (1064 + 4 + 2 * 248) + (1064 + 4 + 248), bytes.size());
  EXPECT_EQ(std::string("\xE5\x07\x00\x00", 4), bytes.substr(0, 4));
  EXPECT_EQ(0, memcmp(bytes.data() + 4, &flow->info, sizeof(TProcInfo)));
  EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), bytes.substr(108, 4));
  EXPECT_EQ(0, memcmp(bytes.data() + 112, &flow->steps[0]->info, sizeof(TStepInfo)));
  EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), bytes.substr(1176, 4));
  EXPECT_EQ(0, memcmp(bytes.data() + 1180, &flow->steps[0]->nodes[0]->info, sizeof(TNodeInfo)));
}

// Full-width texts, both kinds of task, every item state, a value with "=": read back equal in
// either form, scripts compiled, nodes parsed and bound, ids registered.
TEST_F(ProcFileTest, RoundTripsInBothForms) {
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "raw");
    SetText(text);
    FlowPtr flow = SampleFlow();
    ASSERT_EQ(0, store::Save(*flow, true));
    FlowPtr back;
    ASSERT_EQ(0, LoadFile("1010.proc", &back));
    ExpectSameFlow(*flow, *back);
    EXPECT_NE(nullptr, back->steps[0]->scriptHandle);
    EXPECT_EQ(nullptr, back->steps[1]->scriptHandle);  // a disabled step is not compiled
    EXPECT_EQ(wm->GetTask(kStation).get(), back->steps[0]->nodes[1]->GetTask());
    EXPECT_EQ(back->steps[0], wm->GetStep(20001));
    EXPECT_EQ(back->steps[1]->nodes[0], wm->GetNode(1000003));
    EXPECT_NE(nullptr, wm->GetTask(1010));  // the flow's own task is made
    EXPECT_STREQ("1010.proc", back->GetFileName());
  }
}

TEST_F(ProcFileTest, DamagedTextFiles) {
  const std::string base = BaseText();
  auto stateOf = [](size_t step, int32_t state) {
    return [=](const CFlow& f) { EXPECT_EQ(state, f.steps.at(step)->info.state); };
  };
  // clang-format off
  RunCases({
      {"as written", base, 0, {1, 1, 1}, nullptr, [](const CFlow& f) {
         EXPECT_EQ(PEX_STATE_NORMAL, f.steps[0]->nodes[0]->info.state);  // parsed
       }},
      {"CRLF line ends", ReplaceAll(base, "\n", "\r\n"), 0, {1, 1, 1}, nullptr,
       [](const CFlow& f) { EXPECT_STREQ("base", f.info.name); }},
      {"runs of carriage returns before the line ends", ReplaceAll(base, "\n", "\r\r\n"), 0,
       {1, 1, 1}, nullptr, [](const CFlow& f) {
         EXPECT_STREQ("base", f.info.name);
         EXPECT_STREQ("10", f.steps[2]->nodes[0]->info.cmd);
       }},
      {"empty", "", -998, {}, "version error.", {}},
      {"version 2020", ReplaceFirst(base, "2021", "2020"), -998, {}, "version error.", {}},
      {"pid 1000", ReplaceFirst(base, "pid = 1010", "pid = 1000"), -1000, {},
       "procID 1000 check procID error.", {}},
      {"pid 2000", ReplaceFirst(base, "pid = 1010", "pid = 2000"), -1000, {}, "procID 2000", {}},
      {"type 7", ReplaceFirst(base, "type = 0", "type = 7"), -979, {},
       "can't read proc info. pls check.", {}},
      {"no [proc]", ReplaceFirst(base, "[proc]\n", ""), -979, {}, "can't read proc info", {}},
      {"no name line", ReplaceFirst(base, "name = base\n", ""), -979, {}, "can't read proc", {}},
      {"step count unreadable", ReplaceFirst(base, "step_count = 3", "steps 3"), -979, {},
       "can't read step count. pls check.", {}},
      {"ends after the step count", Cut(base, "step_count = 3\n"), 0, {},
       "can't read step info. pls check.", {}},
      {"second step damaged", ReplaceFirst(base, "sid = 20002", "sid = 30000"), 0, {1},
       "can't read step info", {}},
      {"second node count unreadable",
       ReplaceFirst(base, "node_count = 1\n[node]\nnid = 1000002", "nodes\n[node]\nnid = 1000002"),
       0, {1}, "can't read node count. pls check.", {}},
      // A block read whole and then refused leaves the file in step, as a raw record does.
      {"first node damaged", ReplaceFirst(base, "nid = 1000001", "nid = 5"), 0, {0, 1, 1},
       "can't read node info. pls check.", {}},
      {"node type 28", ReplaceFirst(base, "type = 1\n", "type = 28\n"), 0, {0, 1, 1},
       "can't read node info", {}},
      {"first node's line cut short", ReplaceFirst(base, "nid = 1000001\n", "nid = 1000001"),
       0, {0}, "can't read node info", {}},
      {"a line longer than its bound", ReplaceFirst(base, "name = base", std::string(300, 'n')),
       -979, {}, "can't read proc info", {}},
      {"old key bDisable", ReplaceFirst(base, "state = 0\ndesc = s1", "bDisable = 1\ndesc = s1"),
       0, {1, 1, 1}, nullptr, stateOf(0, PEX_STATE_DISABLED)},
      {"script that does not compile", ReplaceFirst(base, "script:\n", "script:\n1 +* (\n"), 0,
       {1, 1, 1}, "step:20001 script compile fail:", stateOf(0, PEX_STATE_ERROR)},
      {"stored error state of a script that compiles",
       ReplaceFirst(ReplaceFirst(base, "state = 0\ndesc = s1", "state = 2\ndesc = s1"),
                    "script:\n", "script:\nv = 1\n"),
       0, {1, 1, 1}, nullptr, stateOf(0, PEX_STATE_NORMAL)},
      {"script lines with an empty one",
       ReplaceFirst(base, "script:\n", "script:\n  a = 1\n\nb = 2\r\nc = 3  \n"), 0, {1, 1, 1},
       nullptr, [](const CFlow& f) { EXPECT_STREQ("a = 1\nb = 2\nc = 3", f.steps[0]->info.script); }},
      {"script without its end", Cut(base, "script:\n") + "a = 1\n", 0, {},
       "can't read step info", {}},
      {"node of a task that does not exist", ReplaceFirst(base, "task = 1010", "task = 9"), 0,
       {1, 1, 1}, nullptr, [](const CFlow& f) {
         EXPECT_EQ(PEX_STATE_ERROR, f.steps[0]->nodes[0]->info.state);
         EXPECT_EQ(nullptr, f.steps[0]->nodes[0]->GetTask());
       }},
      {"texts longer than their fields are cut",
       ReplaceFirst(ReplaceFirst(base, "name = base", "name = " + std::string(40, 'n')),
                    "desc = n1", "desc = " + std::string(40, 'd')),
       0, {1, 1, 1}, nullptr, [](const CFlow& f) {
         EXPECT_EQ(std::string(31, 'n'), f.info.name);
         EXPECT_EQ(std::string(31, 'd'), f.steps[0]->nodes[0]->info.desc);
       }},
  });
  // clang-format on
}

TEST_F(ProcFileTest, DamagedRawFiles) {
  WriteFlowFile("1010.proc", BaseText());
  FlowPtr flow;
  ASSERT_EQ(0, LoadFile("1010.proc", &flow));
  SetText(false);
  ASSERT_EQ(0, store::Save(*flow, true));
  flow.reset();
  const std::string base = ReadFlowFile("1010.proc");
  ASSERT_EQ(112u + 3 * (1064 + 4 + 248), base.size());
  // Offsets: header 4, steps from 112 (sid +1056, state +1060), the first node at 1180 (cmd
  // +32, nid +232, type +240), the second step at 1428.
  auto patch = [&](size_t at, const std::string& bytes) {
    std::string s = base;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::string zero4("\0\0\0\0", 4);
  // clang-format off
  RunCases({
      {"as written", base, 0, {1, 1, 1}, nullptr, {}},
      {"version 2020", patch(0, std::string("\xE4\x07", 2)), -998, {}, "version error.", {}},
      {"type 9", patch(104, "\x09"), -979, {}, "can't read proc info", {}},
      {"pid 1000", patch(100, std::string("\xE8\x03", 2)), -1000, {}, "procID 1000", {}},
      {"line feed in the name", patch(6, "\n"), -979, {}, "can't read proc info", {}},
      {"name without terminator", patch(4, std::string(32, 'x')), 0, {1, 1, 1}, nullptr,
       [](const CFlow& f) { EXPECT_EQ(std::string(31, 'x'), f.info.name); }},
      {"first step's sid 0", patch(112 + 1056, zero4), 0, {}, "can't read step info", {}},
      {"first step's state 4", patch(112 + 1060, "\x04"), 0, {}, "can't read step info", {}},
      // A raw record is read whole, so the records after a refused node stay in step.
      {"first node's nid 0", patch(1180 + 232, zero4), 0, {0, 1, 1}, "can't read node info", {}},
      {"first node's type 28", patch(1180 + 240, "\x1c"), 0, {0, 1, 1}, "can't read node", {}},
      {"command without terminator", patch(1180 + 32, std::string(200, '7')), 0, {1, 1, 1},
       nullptr, [](const CFlow& f) {
         EXPECT_EQ(std::string(199, '7'), f.steps[0]->nodes[0]->info.cmd);
       }},
      {"ends inside the second step", base.substr(0, 1428 + 500), 0, {1},
       "can't read step info", {}},
      {"carriage return in the first step's description", patch(112 + 1, "\r"), 0, {},
       "can't read step info", {}},
      // Written as text, the script would read back as "script_end": the step is refused.
      {"first step's script ' script_end'", patch(112 + 32, std::string(" script_end\0", 12)), 0,
       {}, "can't read step info", {}},
  });
  // clang-format on
}

// A change of form cut short leaves files of both forms: each loads whatever the option says,
// and is marked modified, so the next save writes the form the option names.
TEST_F(ProcFileTest, FileOfTheOtherFormLoadsAndIsRewrittenInTheOptionsForm) {
  for (bool fileText : {true, false}) {
    SCOPED_TRACE(fileText ? "text file, raw option" : "raw file, text option");
    SetText(fileText);
    FlowPtr flow = SampleFlow();
    ASSERT_EQ(0, store::Save(*flow, true));
    const std::string written = ReadFlowFile("1010.proc");
    SetText(!fileText);
    FlowPtr back;
    ASSERT_EQ(0, LoadFile("1010.proc", &back));
    ExpectSameFlow(*flow, *back);
    EXPECT_TRUE(back->IsModified());
    EXPECT_EQ(written, ReadFlowFile("1010.proc"));  // loading writes nothing
    ASSERT_EQ(0, store::Save(*back, false));
    const std::string rewritten = ReadFlowFile("1010.proc");
    EXPECT_EQ(!fileText, rewritten.rfind("version = 2021\n", 0) == 0);
    EXPECT_EQ(fileText, rewritten.rfind(std::string("\xE5\x07\x00\x00", 4), 0) == 0);
    back.reset();
    FlowPtr again;
    ASSERT_EQ(0, LoadFile("1010.proc", &again));
    ExpectSameFlow(*flow, *again);
    EXPECT_FALSE(again->IsModified());
  }
  // Neither form's version: refused as before.
  SetText(false);
  RunCases({{"raw version 2020",
             std::string("\xE4\x07\x00\x00", 4) + std::string(200, '\0'),
             -998,
             {},
             "version error.",
             {}},
            {"text version 2020", "version = 2020\n", -998, {}, "version error.", {}}});
}

TEST_F(ProcFileTest, MissingFileIsNotCreated) {
  ASSERT_EQ(0, create_path(kFlowDir));
  EXPECT_EQ(-981, LoadFile("1010.proc"));
  EXPECT_TRUE(trace_captured(2, "open file error: project/demo/flow/1010.proc"));
  EXPECT_TRUE(FolderEntries().empty());
  EXPECT_EQ(-1000, LoadFile(nullptr));
  EXPECT_EQ(-1000, LoadFile(std::string(32, 'a').c_str()));
}

// A script may fill its field (1023 bytes): it loads again in either form; only a script that
// does not fit is refused.
TEST_F(ProcFileTest, ScriptThatFillsItsField) {
  const std::string line(1023, 'a');
  const std::string two = std::string(511, 'b') + "\n" + std::string(511, 'c');
  struct Case {
    const char* what;
    std::string written;  // between "script:" and "script_end"
    bool loads;
    std::string script;
  };
  // clang-format off
  const Case cases[] = {
      {"one line", line + "\n", true, line},
      {"two lines", two + "\n", true, two},
      {"with blanks around", "  \n\n" + line + "   \n \n", true, line},
      {"one byte too long", line + "a\n", false, ""},
      {"two lines too long", two + "x\n", false, ""},
      {"a line longer than any buffer", std::string(5000, 'e') + "\n", false, ""},
  };
  // clang-format on
  const std::string base = BaseText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = ReplaceFirst(base, "state = 0\ndesc = s1\nscript:\n",
                                    "state = 1\ndesc = s1\nscript:\n" + c.written);
    WriteFlowFile("1010.proc", text);
    FlowPtr flow;
    ASSERT_EQ(0, LoadFile("1010.proc", &flow));
    ASSERT_EQ(c.loads ? 3u : 0u, flow->steps.size());
    if (c.loads) {
      EXPECT_EQ(c.script, flow->steps[0]->info.script);
    }
  }
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "raw");
    SetText(text);
    FlowPtr flow = NewFlow(1011);
    AddStep(flow, 20011, PEX_STATE_DISABLED, "full", two.c_str());
    ASSERT_EQ(0, store::Save(*flow, true));
    FlowPtr back;
    ASSERT_EQ(0, LoadFile("1011.proc", &back));
    ExpectSameFlow(*flow, *back);
  }
}

// Each write of a save failing in turn: -980, the old file as it was, no other file left, the
// flow still modified. The first save past the last write succeeds.
TEST_F(ProcFileTest, FailedWriteLeavesTheOldFile) {
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "raw");
    SetText(text);
    FlowPtr flow = SampleFlow();
    ASSERT_EQ(0, store::Save(*flow, true));
    const std::string old = ReadFlowFile("1010.proc");
    snprintf(flow->info.name, sizeof(flow->info.name), "renamed");
    flow->SetModified();
    // version, header, step count, then per step its block, node count and nodes
    const int writes = 3 + (2 + 2) + (2 + 1);
    int n = 1;
    for (; n <= writes + 1; ++n) {
      SCOPED_TRACE("write " + std::to_string(n));
      sys_FailNthWrite(n);
      int32_t rc = store::Save(*flow, false);
      sys_FailNthWrite(0);
      if (rc == 0) break;
      EXPECT_EQ(-980, rc);
      EXPECT_EQ(old, ReadFlowFile("1010.proc"));
      EXPECT_EQ(std::vector<std::string>{"1010.proc"}, FolderEntries());
      EXPECT_TRUE(flow->IsModified());
    }
    EXPECT_EQ(writes + 1, n);
    EXPECT_FALSE(flow->IsModified());
    FlowPtr back;
    ASSERT_EQ(0, LoadFile("1010.proc", &back));
    EXPECT_STREQ("renamed", back->info.name);
    back.reset();
    std::remove(FlowFile("1010.proc").c_str());
  }
}

// A link planted where a save of an older build put its temporary file ("<name>.tmp"), or at the
// flow file itself, never makes a save write outside the flow folder: the save writes into a
// temporary file of its own, made exclusively, and renames it into place.
std::vector<std::string> g_seen;
void LookAtFlowFolder() {
  for (const auto& e : std::filesystem::directory_iterator(resolve_path("project/demo/flow"))) {
    g_seen.push_back(e.path().filename().string());
  }
}

TEST_F(ProcFileTest, SaveNeverFollowsAPlantedLink) {
  ASSERT_EQ(0, create_path(kFlowDir));
  write_file(at("outside"), "precious");
  for (const char* planted : {"1010.proc.tmp", "1010.proc"}) {
    SCOPED_TRACE(planted);
    std::remove(FlowFile("1010.proc").c_str());
    ASSERT_EQ(0, symlink(at("outside").c_str(), FlowFile(planted).c_str()));
    FlowPtr flow = SampleFlow();
    g_seen.clear();
    sys_OnNthFileStep(2, LookAtFlowFolder);  // the first write, once the temporary file is made
    ASSERT_EQ(0, store::Save(*flow, true));
    sys_OnNthFileStep(0, nullptr);
    EXPECT_EQ("precious", read_file(at("outside")));
    struct stat st {};
    ASSERT_EQ(0, lstat(FlowFile("1010.proc").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    bool temp = false;
    for (const std::string& name : g_seen) temp = temp || name.rfind("1010.proc.pex-", 0) == 0;
    EXPECT_TRUE(temp) << testing::PrintToString(g_seen);
    FlowPtr back;
    ASSERT_EQ(0, LoadFile("1010.proc", &back));
    ExpectSameFlow(*flow, *back);
    std::remove(FlowFile(planted).c_str());  // the planted link, when it is still there
  }
}

TEST_F(ProcFileTest, SaveOnlyWhenModifiedOrForced) {
  FlowPtr flow = SampleFlow();
  EXPECT_EQ(0, store::Save(*flow, false));
  EXPECT_FALSE(is_file_exist(FlowFile("1010.proc").c_str()));
  flow->SetModified();
  EXPECT_EQ(0, store::Save(*flow, false));
  EXPECT_FALSE(flow->IsModified());
  EXPECT_TRUE(is_file_exist(FlowFile("1010.proc").c_str()));
  // A flow folder that cannot be made: the file does not open, the flow stays modified.
  ASSERT_EQ(0, delete_path(kFlowDir));
  write_file(at(kFlowDir), "a file where the folder should be");
  flow->SetModified();
  EXPECT_EQ(-981, store::Save(*flow, false));
  EXPECT_TRUE(flow->IsModified());
}

// A script line that reads as "script_end" would cut the text file short, and a raw file holding
// it could never be written as text: a save in either form is refused and the old file kept.
TEST_F(ProcFileTest, ScriptLineThatWouldEndTheScript) {
  for (const char* script : {"a = 1\nscript_end\nb = 2", "script_end\r\nb = 2", "script_end",
                             "a\nscript_end\r\r\r", " script_end\nb = 2", "a\nscript_end  \n"}) {
    SCOPED_TRACE(script);
    for (bool text : {true, false}) {
      SetText(text);
      FlowPtr flow = SampleFlow();
      ASSERT_EQ(0, store::Save(*flow, true));
      const std::string old = ReadFlowFile("1010.proc");
      snprintf(flow->steps[1]->info.script, sizeof(TStepInfo::script), "%s", script);
      flow->SetModified();
      trace_take();
      EXPECT_EQ(-980, store::Save(*flow, false));
      EXPECT_TRUE(trace_captured(1, "with a line 'script_end'"));
      EXPECT_EQ(old, ReadFlowFile("1010.proc"));
      EXPECT_EQ(std::vector<std::string>{"1010.proc"}, FolderEntries());
      EXPECT_TRUE(flow->IsModified());
    }
  }
  // "script_end" inside a longer line is only text.
  SetText(true);
  FlowPtr flow = SampleFlow();
  snprintf(flow->steps[1]->info.script, sizeof(TStepInfo::script), "x = 1 // script_end");
  EXPECT_EQ(0, store::Save(*flow, true));
  // A flow without a file name has no file to write.
  FlowPtr unnamed = NewFlow(1011);
  unnamed->fileName[0] = '\0';
  EXPECT_EQ(-981, store::Save(*unnamed, true));
}

// A script's end line is read the way the save writes and checks it: its text ends at a NUL and
// the run of carriage returns before the line feed is a line end. Otherwise a line the save
// refuses as "script_end" could load as script text, and the flow could never be saved again.
TEST_F(ProcFileTest, ScriptEndLineIsReadAsTheSaveWritesIt) {
  const std::string ends[] = {
      Bytes("script_end\r\0junk\n"),
      Bytes("script_end\r\r\0\0ode_\x02\0\0\0\0\0\0\0\xff\xff\n"),  // found by the fuzzer
      Bytes("script_end\r\r\r\n"),
      Bytes("script_end\0\r\n"),
  };
  SetText(true);
  for (const std::string& end : ends) {
    SCOPED_TRACE(testing::PrintToString(end));
    WriteFlowFile("1010.proc", ReplaceFirst(BaseText(), "script:\nscript_end\n",
                                            "script:\na = 1\r\r\n\r\nb = a + 2\r\n" + end));
    FlowPtr flow;
    ASSERT_EQ(0, LoadFile("1010.proc", &flow));
    ASSERT_EQ(3u, flow->steps.size());
    EXPECT_STREQ("a = 1\nb = a + 2", flow->steps[0]->info.script);
    ASSERT_EQ(0, store::Save(*flow, true));
    flow.reset();  // its ids free again
    ASSERT_EQ(0, LoadFile("1010.proc", &flow));
    ASSERT_EQ(3u, flow->steps.size());
    EXPECT_STREQ("a = 1\nb = a + 2", flow->steps[0]->info.script);
    EXPECT_EQ(1000003, flow->steps[2]->nodes[0]->GetId());
  }
}

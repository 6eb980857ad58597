// The flow registry: free-id search with hints and wrap-around, special-proc slots, duplicate
// ids renumbered at registration, exhausted ranges refused, and the name check.
#include <cstring>
#include <thread>

#include "node.h"
#include "pexmain_fixture.h"

namespace {

// The record is zeroed first, so bytes not set here are known and whole records can be compared
// with memcmp.
TProcInfo Record(int32_t pid, int32_t type, const char* name = "f") {
  TProcInfo r;
  memset(&r, 0, sizeof(r));
  r.pid = pid;
  r.type = type;
  strcpy(r.name, name);
  return r;
}

}  // namespace

// CreateProc takes r.pid as a hint and writes the id it chose back into the record. With 1500 to
// 1999 taken and hint 1500, the search runs to the top of the range and goes on from 1010.
TEST_F(WorkMainTest, CreateProcPidHints) {
  struct Case {
    const char* what;
    std::vector<int32_t> taken;  // pids created first
    int32_t hint;
    int32_t expected;
  };
  std::vector<int32_t> upper;  // 1500..1999
  for (int32_t p = 1500; p <= 1999; ++p) upper.push_back(p);
  const Case cases[] = {
      {"0 gives the lowest", {}, 0, 1010},
      {"file-only range starts at 1010", {1010}, 1005, 1011},
      {"a free hint is kept", {}, 1500, 1500},
      {"a taken hint moves up", {1500}, 1500, 1501},
      {"wraps to the lowest free", upper, 1500, 1010},
      {"above the range starts low", {}, 2000, 1010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the registry between rows; ids taken by one row would shift the result of the next.
    wm->DeleteAllProc();
    for (int32_t p : c.taken) {
      TProcInfo r = Record(p, 0);
      ASSERT_EQ(0, wm->CreateProc(&r));
      // Makes sure the row starts from the ids it names; a moved id would test another case.
      ASSERT_EQ(p, r.pid);
    }
    TProcInfo r = Record(c.hint, 0);
    EXPECT_EQ(0, wm->CreateProc(&r));
    EXPECT_EQ(c.expected, r.pid);
    EXPECT_NE(nullptr, wm->GetFlow(c.expected));
  }
}

TEST_F(WorkMainTest, CreateProcRefusals) {
  TProcInfo main1 = Record(0, PROC_MAIN);
  ASSERT_EQ(0, wm->CreateProc(&main1));
  EXPECT_EQ(wm->GetFlow(main1.pid), wm->GetSysProcSlot(PROC_MAIN));

  // A second main flow: -798, the pid written back all the same, no flow added.
  TProcInfo main2 = Record(0, PROC_MAIN);
  EXPECT_EQ(-798, wm->CreateProc(&main2));
  EXPECT_EQ(main1.pid + 1, main2.pid);
  EXPECT_EQ(nullptr, wm->GetFlow(main2.pid));

  struct Bad {
    const char* what;
    TProcInfo record;
  };
  Bad bad[] = {{"type 7", Record(1500, 7)},
               {"type -1", Record(1500, -1)},
               {"line break in the name", Record(1500, 0, "a\nb")}};
  for (Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // These records are refused before an id is chosen, so the pid must stay as it was, unlike the
    // -798 case above, where it is written back.
    TProcInfo before = b.record;
    EXPECT_EQ(-1000, wm->CreateProc(&b.record));
    EXPECT_EQ(0, memcmp(&before, &b.record, sizeof(before)));  // untouched
  }
  EXPECT_EQ(-1000, wm->CreateProc(nullptr));

  for (int i = 0; i < 3; ++i) {  // system and normal flows never fail on slots
    TProcInfo s = Record(0, PROC_SYSTEM), n = Record(0, PROC_NORMAL);
    EXPECT_EQ(0, wm->CreateProc(&s));
    EXPECT_EQ(0, wm->CreateProc(&n));
  }
}

TEST_F(WorkMainTest, CreateProcFullRangeIsRefused) {
  // Every p is free when it is asked for, so after the loop no id of the range is left.
  for (int32_t p = kPidMin; p <= kPidMax; ++p) {
    TProcInfo r = Record(p, 0);
    ASSERT_EQ(0, wm->CreateProc(&r));
  }
  TProcInfo r = Record(0, 0);
  EXPECT_EQ(-1000, wm->CreateProc(&r));  // never a flow under id 0
  EXPECT_EQ(nullptr, wm->GetFlow(0));
}

TEST_F(WorkMainTest, SpecialSlots) {
  FlowPtr reset = AddFlow(1100, PROC_RESET);
  // AddFlow has already put the flow into the reset slot, so this is a second registration and
  // takes no new slot.
  EXPECT_EQ(0, wm->RegistSysProc(reset, PROC_RESET));  // already in its own slot
  EXPECT_EQ(0, wm->RegistSysProc(reset, PROC_NORMAL));
  EXPECT_EQ(0, wm->RegistSysProc(reset, 7));
  // PROC_SYSTEM answers 1 even for a flow that holds the reset slot, while a normal or unknown
  // type answers 0.
  EXPECT_EQ(1, wm->RegistSysProc(reset, PROC_SYSTEM));
  EXPECT_EQ(1, wm->UnregistSysProc(reset.get()));
  EXPECT_EQ(nullptr, wm->GetSysProcSlot(PROC_RESET));
  EXPECT_EQ(1, wm->UnregistSysProc(reset.get()));  // nothing held: still 1
  AddFlow(1101, PROC_STOP);
  wm->DeleteAllProc();
  // DeleteAllProc must empty the slots along with the registry; the stop flow added just before
  // would otherwise still be found here.
  for (int32_t t = PROC_MAIN; t <= PROC_CONTINUE; ++t) EXPECT_EQ(nullptr, wm->GetSysProcSlot(t));
  EXPECT_EQ(nullptr, wm->GetFlow(1101));
}

TEST_F(WorkMainTest, DuplicateStepAndNodeIdsAreRenumbered) {
  auto a = std::make_shared<TStep>();
  a->pid = 1012;
  a->info.sid = 20001;
  auto b = std::make_shared<TStep>();
  b->pid = 1012;
  b->info.sid = 20001;
  EXPECT_EQ(0, wm->RegisterStep(a));
  EXPECT_EQ(0, wm->RegisterStep(b));
  // Pid 1012 gives 12, so the search starts at 1200 + 20051 = 21251. The pid must therefore be set
  // before the step is registered.
  EXPECT_EQ(12 * 100 + 20051, b->info.sid);  // the per-flow hint of a renumbered step
  EXPECT_EQ(a, wm->GetStep(20001));
  EXPECT_EQ(b, wm->GetStep(b->info.sid));

  // Nodes have no such hint per flow: a duplicate looks upward from its own id, tried here at the
  // top of the range and in the middle.
  auto top = std::make_shared<CNode>();
  top->info.nid = kNidMax;
  auto dup = std::make_shared<CNode>();
  dup->info.nid = kNidMax;
  auto mid = std::make_shared<CNode>();
  mid->info.nid = 1000500;
  auto mid2 = std::make_shared<CNode>();
  mid2->info.nid = 1000500;
  EXPECT_EQ(0, wm->RegisterNode(top));
  EXPECT_EQ(0, wm->RegisterNode(dup));
  EXPECT_EQ(kNidMin, dup->info.nid);  // none free above: wraps to the lowest
  EXPECT_EQ(0, wm->RegisterNode(mid));
  EXPECT_EQ(0, wm->RegisterNode(mid2));
  EXPECT_EQ(1000501, mid2->info.nid);  // next free above its own id

  // A late unregister of an old object never removes the newer holder of the id.
  wm->UnregisterStep(20001, b.get());
  EXPECT_EQ(a, wm->GetStep(20001));
  // The object must match as well as the id. b now lives under another id, so its call above
  // changed nothing; a is the holder and is removed.
  wm->UnregisterStep(20001, a.get());
  EXPECT_EQ(nullptr, wm->GetStep(20001));
  wm->UnregisterNode(12345);  // not registered: nothing
}

// A hint below or above the range (5, 30000) counts as none and the search starts at the lowest
// id; a free one inside it, 25000, is returned as given.
TEST_F(WorkMainTest, FreeIdSearchStartsInRange) {
  EXPECT_EQ(kSidMin, wm->GetFreeStepId(5));
  EXPECT_EQ(kSidMin, wm->GetFreeStepId(30000));
  EXPECT_EQ(25000, wm->GetFreeStepId(25000));
  EXPECT_EQ(kNidMin, wm->GetFreeNodeId(-4));
}

TEST_F(WorkMainTest, LookupsOfZeroAndNames) {
  EXPECT_EQ(nullptr, wm->GetFlow(0));
  EXPECT_EQ(nullptr, wm->GetStep(0));
  EXPECT_EQ(nullptr, wm->GetNode(0));
  EXPECT_EQ(nullptr, wm->GetTask(0));
  FlowPtr f = AddFlow(1200, 0);
  // Renamed after registration and still found, so the lookup compares the current names of the
  // flows.
  strcpy(f->info.name, "Main");
  EXPECT_EQ(f, wm->GetFlowByName("Main"));
  EXPECT_EQ(nullptr, wm->GetFlowByName("main"));  // case-sensitive
  EXPECT_EQ(nullptr, wm->GetFlowByName(nullptr));
  EXPECT_EQ(f, wm->FindFlowHandle(static_cast<IFlow*>(f.get())));
  wm->DeleteAllProc();
  // The test's own f keeps the object alive, so the pointer is good but no longer registered, and
  // that alone makes the handle stale.
  EXPECT_EQ(nullptr, wm->FindFlowHandle(static_cast<IFlow*>(f.get())));  // a stale handle
}

TEST(PexNames, TextAndFolderChecks) {
  char unterminated[32];
  memset(unterminated, 'x', sizeof(unterminated));
  struct Case {
    const char* text;
    int32_t asText;    // PexCheckText(text, 32)
    int32_t asFolder;  // PexCheckFolderName(text)
  };
  // The limit of 32 includes the terminator: 31 digits pass and 32 fail. Folder names are
  // stricter: empty, ".", "..", separators, a colon and a tab pass as text but not as a folder,
  // while "..." passes as both.
  const Case cases[] = {
      {"line", 0, 0},          {"", 0, -1000},         {".", 0, -1000},
      {"..", 0, -1000},        {"a/b", 0, -1000},      {"a\\b", 0, -1000},
      {"c:", 0, -1000},        {"a\tb", 0, -1000},     {"a\nb", -1000, -1000},
      {"a\rb", -1000, -1000},  {"产品1", 0, 0},        {"...", 0, 0},
      {"0123456789012345678901234567890", 0, 0},
      {"01234567890123456789012345678901", -1000, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.asText, PexCheckText(c.text, 32));
    EXPECT_EQ(c.asFolder, PexCheckFolderName(c.text));
  }
  // The size bounds the scan: 32 bytes without a terminator are refused, not read beyond.
  EXPECT_EQ(-1000, PexCheckText(unterminated, sizeof(unterminated)));
  EXPECT_EQ(-1000, PexCheckText(nullptr, 32));
  EXPECT_EQ(-1000, PexCheckFolderName(nullptr));
}

// Not built on WorkMainTest, whose SetUp already makes the instance and would leave no first call
// to race for.
class PexSingleton : public AppFolderTest {};

TEST_F(PexSingleton, ConcurrentFirstCallsMakeOne) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and needs no lock; the elements
  // are read only after the joins.
  std::vector<CWorkMain*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] { seen[i] = CWorkMain::GetInstance(); });
  }
  for (auto& t : threads) t.join();
  for (CWorkMain* p : seen) EXPECT_EQ(seen[0], p);
  CWorkMain::ReleaseInstance();
  CWorkMain::ReleaseInstance();  // twice deletes once
  // Instance() only looks and gives null after the release, whereas GetInstance() makes a new
  // object.
  EXPECT_EQ(nullptr, CWorkMain::Instance());
  CWorkMain* fresh = CWorkMain::GetInstance();
  EXPECT_EQ(0, fresh->GetStatus());
  EXPECT_FALSE(fresh->IsLog());
  // Work ids run from 1 to 20; 0 and 21 are just outside and give null.
  for (int32_t id = 1; id <= 20; ++id) EXPECT_NE(nullptr, fresh->GetWork(id));
  EXPECT_EQ(nullptr, fresh->GetWork(0));
  EXPECT_EQ(nullptr, fresh->GetWork(21));
  CWorkMain::ReleaseInstance();
}

// Projects and products through the exported functions: names at their limits and the names that
// would leave their folder, the name lists byte for byte, choosing and switching projects,
// switching products with per-product flows, moving the product root, and the product
// configuration items.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "api_fixture.h"
#include "devhub_sim.h"
#include "oskit.h"
#include "prefs.h"

namespace {

class ProjectTest : public ApiTest {
 protected:
  // The name list as a string of its bytes.
  static std::string Names(int32_t (*list)(char*)) {
    const int32_t n = list(nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\x5a');
    const int32_t written = n > 0 ? list(out.data()) : 0;
    out.resize(size_t(written > 0 ? written : 0));
    return out;
  }
  static std::string Cur(int32_t (*get)(char*)) {
    char text[PEX_PATH_SIZE] = {};
    return get(text) == 0 ? text : "<refused>";
  }
  // The application folder but its log files.
  std::string Tree() const {
    return tree_listing(at("project")) + "outside:\n" + tree_listing(at("outside"));
  }
  static std::string FlowName(int32_t pid) {
    TProcInfo info{};
    return get_proc_info(pid, &info) == 0 ? info.name : "";
  }
};

const std::string k31(31, 'n');
const std::string k32(32, 'n');

// The operations on names in one sequence, each row on what the rows before it left.
TEST_F(ProjectTest, NamesAtTheirLimitsExistingMissingCurrentAndInOtherLetterCase) {
  ASSERT_EQ(0, pex_init());
  write_file(at("project/src/machine.ini"), "from src");
  write_file(at("project/dst/old.txt"), "kept");
  write_file(at("project/file"), "a file, not a project");
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  } rows[] = {
      {"create 31 bytes", [] { return create_project(k31.c_str()); }, 0},
      {"create 32 bytes", [] { return create_project(k32.c_str()); }, PEX_E_INVALID},
      {"create existing", [] { return create_project(k31.c_str()); }, PEX_E_EXISTS},
      {"delete missing", [] { return delete_project("missing"); }, PEX_E_MISSING},
      {"delete current", [] { return delete_project("default"); }, PEX_E_BUSY},
      // The file system is case-sensitive: another letter case names another, missing folder.
      {"delete current in other case", [] { return delete_project("DEFAULT"); }, PEX_E_MISSING},
      {"delete 31 bytes", [] { return delete_project(k31.c_str()); }, 0},
      {"copy missing source", [] { return copy_project("new", "missing"); }, PEX_E_MISSING},
      {"copy into existing", [] { return copy_project("dst", "src"); }, 0},
      {"copy onto itself", [] { return copy_project("src", "src"); }, PEX_E_INVALID},
      {"product 31 bytes", [] { return create_product(k31.c_str()); }, 0},
      {"product 32 bytes", [] { return create_product(k32.c_str()); }, PEX_E_INVALID},
      {"delete current product", [] { return delete_product("default"); }, PEX_E_BUSY},
      {"copy product missing", [] { return copy_product("b", "missing"); }, PEX_E_MISSING},
      {"copy product onto itself", [] { return copy_product(k31.c_str(), k31.c_str()); },
       PEX_E_INVALID},
      {"load current in other case", [] { return load_project("Default"); }, 0},
      {"load product 32 bytes", [] { return load_product(k32.c_str()); }, PEX_E_INVALID},
      // A file where a project folder would be.
      {"create over a file", [] { return create_project("file"); }, PEX_E_EXISTS},
      {"delete a file", [] { return delete_project("file"); }, PEX_E_MISSING},
      {"copy from a file", [] { return copy_project("new", "file"); }, PEX_E_MISSING},
      {"copy onto a file", [] { return copy_project("file", "src"); }, PEX_E_EXISTS},
      {"choose a file", [] { return load_project("file"); }, PEX_E_INVALID},
      {"switch to a file", [] { return load_projects("file"); }, PEX_E_INVALID},
  };
  for (const Row& r : rows) EXPECT_EQ(r.expected, r.call()) << r.what;
  EXPECT_EQ("from src", read_file(at("project/dst/machine.ini")));
  EXPECT_EQ("kept", read_file(at("project/dst/old.txt")));
  EXPECT_EQ("a file, not a project", read_file(at("project/file")));
  EXPECT_TRUE(Boxes().empty());  // the current project: no message
  const char* next = get_sys_cfg("pex", "next_project");
  EXPECT_STREQ("", next ? next : "");
  EXPECT_EQ("default", Cur(get_cur_project));
  for (auto get : {get_cur_project, get_cur_product, get_product_path}) {
    EXPECT_EQ(PEX_E_INVALID, get(nullptr));
  }
}

// Names a remote client may send to leave the folder, or that are no folder name: refused, and
// nothing anywhere in the application folder changes.
TEST_F(ProjectTest, NamesThatAreNoFolderNameAreRefusedWithTheTreeUnchanged) {
  write_file(at("project/a/machine.ini"), "a");
  write_file(at("outside/keep.txt"), "keep");
  ASSERT_EQ(0, pex_init());
  const std::string before = Tree();
  const char* bad[] = {nullptr, "",   ".",    "..",   "../outside", "a/b",
                       "a\\b",  "c:", "a\nb", "\x01", "a\x7f",      k32.c_str()};
  for (const char* name : bad) {
    const std::string shown = name ? name : "NULL";
    EXPECT_EQ(PEX_E_INVALID, create_project(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, delete_project(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, copy_project(name, "a")) << shown;
    EXPECT_EQ(PEX_E_INVALID, copy_project("a", name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, load_project(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, load_projects(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, create_product(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, delete_product(name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, copy_product(name, "default")) << shown;
    EXPECT_EQ(PEX_E_INVALID, copy_product("default", name)) << shown;
    EXPECT_EQ(PEX_E_INVALID, load_product(name)) << shown;
  }
  EXPECT_EQ(before, Tree());
  EXPECT_EQ("default", Cur(get_cur_project));
  EXPECT_EQ("default", Cur(get_cur_product));
}

// A link inside the projects folder goes as a link: what it points to stays, and no copy reads
// or writes through it.
TEST_F(ProjectTest, CopiesAndDeletionsNeverFollowALinkOutOfTheTree) {
  write_file(at("outside/keep.txt"), "keep");
  write_file(at("project/a/machine.ini"), "a");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, symlink(at("outside").c_str(), at("project/out").c_str()));
  EXPECT_EQ(PEX_E_INVALID, copy_project("b", "out"));
  EXPECT_EQ(PEX_E_INVALID, copy_project("out", "a"));
  EXPECT_EQ(0, delete_project("out"));
  EXPECT_EQ("keep", read_file(at("outside/keep.txt")));
  EXPECT_FALSE(is_file_exist("project/out"));
}

// Two project folders a and bc (a is current), a file and a name too long beside them.
TEST_F(ProjectTest, NameListsHoldFolderNamesByteForByte) {
  write_file(at("project/a/x"), "");
  write_file(at("project/bc/x"), "");
  write_file(at("project/file"), "not a folder");
  write_file(at("project/" + k32 + "/x"), "");
  ASSERT_EQ(0, modify_sys_cfg("pex", "project", "a"));
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ(6, get_all_project(nullptr));
  char buf[16];
  memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(6, get_all_project(buf));
  EXPECT_EQ(std::string("a\0bc\0\0\x5a", 7), std::string(buf, 7));

  // A list that grows between the two calls: the filling call stays within the counted length,
  // whole names only.
  ASSERT_EQ(0, create_project("0"));  // listed first
  memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(5, get_all_project(buf));
  EXPECT_EQ(std::string("0\0a\0\0\x5a", 6), std::string(buf, 6));
  EXPECT_EQ(8, get_all_project(nullptr));
  EXPECT_EQ(std::string("0\0a\0bc\0\0", 8), Names(get_all_project));

  // Products: whole names only within the counted length.
  ASSERT_EQ(9, get_all_product(nullptr));  // "default"
  ASSERT_EQ(0, create_product("a"));
  memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(3, get_all_product(buf));
  EXPECT_EQ(std::string("a\0\0\x5a", 4), std::string(buf, 4));
}

TEST_F(ProjectTest, AnEmptyProjectsFolderOrOneThatIsAFileListsNothing) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, delete_path("project/default"));
  EXPECT_EQ(0, get_all_project(nullptr));
  // Not even one name fits the counted length 0: nothing written.
  ASSERT_EQ(0, create_project("x"));
  char buf[4] = {'\x5a', '\x5a', '\x5a', '\x5a'};
  EXPECT_EQ(0, get_all_project(buf));
  EXPECT_EQ('\x5a', buf[0]);
  ASSERT_EQ(0, delete_path("project"));
  write_file(at("project"), "a file");
  EXPECT_EQ(0, get_all_project(nullptr));
  EXPECT_EQ(0, get_all_project(buf));
  EXPECT_NE(0, create_project("y"));
  EXPECT_EQ("a file", read_file(at("project")));
}

// load_project only chooses: message 7 once without text, and the next start takes the choice.
TEST_F(ProjectTest, LoadProjectChoosesTheProjectOfTheNextStart) {
  WriteFlow({1010, 0, "of two", {{{1010, kSleep, "1"}}}}, "two");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, load_project("two"));
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{PEX_MSG_NEXT_PROJECT, ""}}), Boxes());
  EXPECT_EQ("default", Cur(get_cur_project));
  EXPECT_EQ(0, get_all_proc(nullptr));
  ASSERT_EQ(0, pex_deinit());
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ("two", Cur(get_cur_project));
  EXPECT_EQ("of two", FlowName(1010));
}

void PEX_STDCALL Ignore(int32_t, int32_t, void*) {}

// The switch while a flow runs: no hang, the new project's machine, options and flows, the
// service running again, notification registrations gone and old handles stale.
TEST_F(ProjectTest, LoadProjectsWhileAFlowRunsLoadsTheNewProjectAndRestartsTheService) {
  WriteMachine();
  WriteFlow({1010, 0, "long", {{{1010, kSleep, "100000"}}}});
  WriteMachine("two");
  WriteOptions("offWarn = 1\n", "two");
  WriteFlow({1020, 0, "of two", {{{1, kSleep, "1"}}}}, "two");
  StartReady();
  ASSERT_EQ(0, regist_proc_notify(Ignore, nullptr));
  ASSERT_EQ(0, proc_start(1010, 0));
  ASSERT_TRUE(WaitUntil([] { return get_proc_status(1010, nullptr) == PEX_FLOW_RUNNING; }));
  IFlow* old = get_iflow(1010);
  ASSERT_NE(nullptr, old);
  sim_log_clear();
  int32_t rc = 1;
  Watchdog("load_projects", [&] { rc = load_projects("two"); });
  EXPECT_EQ(0, rc);
  EXPECT_EQ("two", Cur(get_cur_project));
  EXPECT_STREQ("two", get_sys_cfg("pex", "project"));
  EXPECT_EQ(1, sim_log_find("devhub", "control_load", "project/two"));
  TPexCfg cfg{};
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  EXPECT_EQ(1, cfg.offWarn);
  EXPECT_EQ(1, get_all_proc(nullptr));
  EXPECT_EQ("of two", FlowName(1020));
  EXPECT_EQ(PEX_E_NOT_FOUND, IFlow_GetStatus(old));
  EXPECT_NE(PEX_SYS_NOT_INIT, get_pex_status());
  EXPECT_EQ(0, regist_proc_notify(Ignore, nullptr));  // the old registration is gone
  // Back again: the old project's flow was saved and is read as it was.
  ASSERT_EQ(0, load_projects("default"));
  EXPECT_EQ("long", FlowName(1010));
}

// The machine refuses the restart: its code comes back, the new project stays loaded and the
// service down, rather than a switch reported as done with nothing running.
TEST_F(ProjectTest, LoadProjectsReportsARestartTheMachineRefuses) {
  WriteFlow({1020, 0, "of two", {{{1, kSleep, "1"}}}}, "two");
  StartReady();
  sim_set_startup_result(-970);
  EXPECT_EQ(-970, load_projects("two"));
  sim_set_startup_result(0);
  EXPECT_EQ("two", Cur(get_cur_project));
  EXPECT_EQ("of two", FlowName(1020));
  EXPECT_EQ(PEX_SYS_NOT_INIT, get_pex_status());
  EXPECT_EQ(0, pex_startup());
}

TEST_F(ProjectTest, LoadProjectsKeepsAStoppedServiceStopped) {
  WriteFlow({1020, 0, "of two", {{{1, kSleep, "1"}}}}, "two");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, load_projects("two"));
  EXPECT_EQ(PEX_SYS_NOT_INIT, get_pex_status());
  EXPECT_EQ("of two", FlowName(1020));
}

// On the main thread (a host sink of its messages) and inside another call of this thread the
// switch would wait for itself: refused, and nothing switched.
TEST_F(ProjectTest, LoadProjectsRefusesOnTheLibrarysThreadsAndInsideACall) {
  WriteFlow({1011, 2, "reset", {{{1011, kSleep, "1"}}}});
  ASSERT_EQ(0, create_project("two") == PEX_E_NOT_INIT ? 0 : 1);
  ASSERT_EQ(0, pex_init());
  std::atomic<int32_t> onMain{1}, inCall{1};
  OnMessage([&](const std::string& text) {
    if (text == "开始复位..") onMain = load_projects("two");
    if (text == "系统服务已启动.") inCall = load_projects("two");
  });
  ASSERT_EQ(0, pex_startup());
  ASSERT_EQ(0, pex_analog_signal(2, 1));
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  OnMessage(nullptr);
  EXPECT_EQ(PEX_E_BUSY, inCall.load());
  EXPECT_EQ(PEX_E_BUSY, onMain.load());
  EXPECT_EQ("default", Cur(get_cur_project));
}

std::atomic<int32_t> g_fromCallback{1};
void PEX_STDCALL SwitchFromCallback(int32_t, int32_t, void*) {
  g_fromCallback = load_projects("two");
}

// A notification callback runs on a pool job of the engine, which the switch waits for.
TEST_F(ProjectTest, LoadProjectsRefusesInANotificationCallback) {
  WriteFlow({1010, 0, "asks", {{{1010, 0 /* callapp */, ""}, {1010, kSleep, "1"}}}});
  g_fromCallback = 1;
  StartReady();
  ASSERT_EQ(0, regist_proc_notify(SwitchFromCallback, nullptr));
  ASSERT_EQ(0, proc_start(1010, 0));
  ASSERT_TRUE(WaitUntil([] { return g_fromCallback.load() != 1; }));
  EXPECT_EQ(PEX_E_BUSY, g_fromCallback.load());
  EXPECT_EQ("default", Cur(get_cur_project));
  ASSERT_EQ(0, unregist_proc_notify(SwitchFromCallback));
}

// A switch on a started service while a flow of the old product runs: the old flow ends, the
// new product's flows are there and the service stays up.
TEST_F(ProjectTest, LoadProductWithPerProductFlowsOnAStartedService) {
  WriteOptions("bsetFlowPath = 1\n");
  WriteMachine();
  WriteFlow({1010, 0, "long", {{{1010, kSleep, "100000"}}}}, "default/QuarnApp/default");
  WriteFlow({1020, 0, "of B", {{{1020, kSleep, "1"}}}}, "default/QuarnApp/B");
  StartReady();
  ASSERT_EQ(0, proc_start(1010, 0));
  ASSERT_TRUE(WaitUntil([] { return get_proc_status(1010, nullptr) == PEX_FLOW_RUNNING; }));
  int32_t rc = 1;
  Watchdog("load_product", [&] { rc = load_product("B"); });
  EXPECT_EQ(0, rc);
  EXPECT_EQ("", FlowName(1010));
  EXPECT_EQ("of B", FlowName(1020));
  EXPECT_NE(PEX_SYS_NOT_INIT, get_pex_status());
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY));
  ASSERT_EQ(0, proc_start(1020, 0));
  EXPECT_TRUE(WaitUntil([] {
    return get_proc_status(1020, nullptr) == PEX_FLOW_READY && get_pex_status() == PEX_SYS_READY;
  }));
}

// Flows per product (bsetFlowPath 1 and 2 alike): the old product's changes are saved into its
// own folder before the new product's flows are read; a change that cannot be saved keeps the
// old product.
TEST_F(ProjectTest, LoadProductSavesTheOldProductsFlowsAndReadsTheNewOnes) {
  for (const char* value : {"1", "2"}) {
    SCOPED_TRACE(value);
    const std::string root = "project/default/QuarnApp/";
    WriteOptions(std::string("bsetFlowPath = ") + value + "\n");
    WriteFlow({1020, 0, "of B", {{{1, kSleep, "1"}}}}, "default/QuarnApp/B");
    ASSERT_EQ(0, pex_init());
    ASSERT_EQ(0, create_product("A"));
    ASSERT_EQ(0, load_product("A"));
    TProcInfo proc{};
    strcpy(proc.name, "of A");
    ASSERT_EQ(0, create_proc(&proc));
    TStepInfo step{};
    ASSERT_EQ(0, insert_step(proc.pid, 0, &step));  // modified, not yet saved
    ASSERT_EQ(0, load_product("B"));
    EXPECT_EQ("of B", FlowName(1020));
    EXPECT_EQ("", FlowName(proc.pid));
    EXPECT_TRUE(is_file_exist((root + "A/flow/" + std::to_string(proc.pid) + ".proc").c_str()));
    ASSERT_EQ(0, load_product("A"));
    EXPECT_EQ("of A", FlowName(proc.pid));

    // A's flow folder becomes a file: its change cannot be saved, and A stays.
    TStepInfo renamed = step;
    strcpy(renamed.desc, "renamed");
    ASSERT_EQ(0, update_step(&renamed));
    ASSERT_EQ(0, delete_path((root + "A/flow").c_str()));
    write_file(at(root + "A/flow"), "a file");
    EXPECT_EQ(PEX_E_FILE_WRITE, load_product("B"));
    EXPECT_EQ("A", Cur(get_cur_product));
    EXPECT_EQ("of A", FlowName(proc.pid));
    ASSERT_EQ(0, delete_path((root + "A/flow").c_str()));
    ASSERT_EQ(0, pex_deinit());
    ASSERT_EQ(0, delete_path("project"));
  }
}

// The product root moves by copy; the same root written another way or in other letter case is
// no move, and a root inside the current one would copy the tree into itself.
TEST_F(ProjectTest, SetProductPathCopiesTheRootUnlessItIsTheSameOrInsideIt) {
  ASSERT_EQ(0, pex_init());
  const std::string root = "project/default/QuarnApp";
  write_file(at(root + "/default/config.dat"), "[a]\nb = c\n");
  struct Row {
    std::string path;
    int32_t expected;
    const char* rootAfter;
  } rows[] = {
      {"", PEX_E_INVALID, "project/default/QuarnApp"},
      {std::string(213, 'r'), PEX_E_INVALID, "project/default/QuarnApp"},
      {"project/default/quarnapp", 0, "project/default/QuarnApp"},          // letter case
      {"./project/x/../default/QuarnApp/", 0, "project/default/QuarnApp"},  // written otherwise
      {at("project/default/QuarnApp"), 0, "project/default/QuarnApp"},      // absolute
      {"project/default/QuarnApp/default/inner", PEX_E_INVALID, "project/default/QuarnApp"},
      {"project/default", 0, "project/default"},       // holds the current root: allowed
      {"roots/" + std::string(206, 'r'), 0, nullptr},  // 212 bytes
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.expected, set_product_path(r.path.c_str())) << r.path;
    if (r.rootAfter) {
      EXPECT_EQ(r.rootAfter, Cur(get_product_path)) << r.path;
    }
  }
  EXPECT_FALSE(is_file_exist("project/x"));
  EXPECT_FALSE(is_file_exist((root + "/default/inner").c_str()));
  EXPECT_EQ("[a]\nb = c\n", read_file(at("project/default/default/config.dat")));
  EXPECT_EQ("[a]\nb = c\n", read_file(at(root + "/default/config.dat")));  // the old root stays
  EXPECT_EQ(PEX_E_INVALID, set_product_path(nullptr));
  const std::string longest = "roots/" + std::string(206, 'r');
  EXPECT_EQ(longest, Cur(get_product_path));
}

TEST_F(ProjectTest, ConfigurationItemsKeepTheDescriptorInTheProductAndTheValueInTheOptions) {
  write_file(at("project/default/pex.cfg"),
             "[axis]\nlong = " + std::string(32, 'v') + "\nedge = " + std::string(31, 'v') + "\n");
  write_file(at("project/default/QuarnApp/default/config.dat"),
             "[axis]\nlong = a long one\nedge = at the edge\n");
  ASSERT_EQ(0, pex_init());
  auto item = [](const char* section, const char* key, const char* value, const char* cfgs) {
    TCfgItem i{};
    strcpy(i.section, section);
    strcpy(i.key, key);
    strcpy(i.value, value);
    strcpy(i.cfgs, cfgs);
    return i;
  };
  TCfgItem speed = item("axis", "speed", "12", "mm/s");
  ASSERT_EQ(0, set_product_cfg(&speed));
  TCfgItem io = item("axis", "speed", "", "");
  ASSERT_EQ(0, get_product_cfg(&io));
  EXPECT_STREQ("12", io.value);
  EXPECT_STREQ("mm/s", io.cfgs);
  io = item("axis", "long", "", "");
  ASSERT_EQ(0, get_product_cfg(&io));
  EXPECT_STREQ("", io.value);  // 32 bytes: does not fit
  EXPECT_STREQ("a long one", io.cfgs);
  io = item("axis", "edge", "", "");
  ASSERT_EQ(0, get_product_cfg(&io));
  EXPECT_EQ(std::string(31, 'v'), io.value);

  // Refused: fields without their NUL, empty names, and the keys the engine keeps itself.
  TCfgItem bad[] = {item("", "k", "v", ""),
                    item("s", "", "v", ""),
                    item("pex", "offWarn", "1", ""),
                    item("PEX", " bsetflowpath ", "1", ""),
                    item("product", "path", "/", ""),
                    item(" Product", "NAME", "x", ""),
                    speed,
                    speed,
                    speed};
  memset(bad[6].value, 'v', sizeof bad[6].value);
  memset(bad[7].cfgs, 'c', sizeof bad[7].cfgs);
  memset(bad[8].key, 'k', sizeof bad[8].key);
  for (const TCfgItem& b : bad) EXPECT_EQ(PEX_E_INVALID, set_product_cfg(&b)) << b.section;
  EXPECT_EQ(PEX_E_INVALID, set_product_cfg(nullptr));
  EXPECT_EQ(PEX_E_INVALID, get_product_cfg(nullptr));
  io = item("", "speed", "", "");
  EXPECT_EQ(PEX_E_INVALID, get_product_cfg(&io));
  TPexCfg cfg{};
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  EXPECT_EQ(0, cfg.offWarn);

  // The list in file order; max bounds it, a negative max counts as 0.
  EXPECT_EQ(3, get_product_cfg_list(nullptr, 0));
  TCfgItem list[4];
  memset(list, 0x5a, sizeof list);
  EXPECT_EQ(0, get_product_cfg_list(list, 0));
  EXPECT_EQ(0, get_product_cfg_list(list, -1));
  EXPECT_EQ('\x5a', list[0].section[0]);
  EXPECT_EQ(2, get_product_cfg_list(list, 2));
  EXPECT_STREQ("long", list[0].key);
  EXPECT_STREQ("edge", list[1].key);
  EXPECT_EQ(3, get_product_cfg_list(list, 4));
  EXPECT_STREQ("speed", list[2].key);
  EXPECT_STREQ("12", list[2].value);
  EXPECT_EQ('\x5a', list[3].section[0]);

  // The value lives in the project's options, the descriptor in the product.
  ASSERT_EQ(0, create_product("other"));
  ASSERT_EQ(0, load_product("other"));
  io = item("axis", "speed", "", "");
  ASSERT_EQ(0, get_product_cfg(&io));
  EXPECT_STREQ("12", io.value);
  EXPECT_STREQ("", io.cfgs);
  ASSERT_EQ(0, load_product("default"));
  ASSERT_EQ(0, get_product_cfg(&io));
  EXPECT_STREQ("mm/s", io.cfgs);
}

// A product switch saves the plates' changes into the old product's matrix.dat before the name
// changes, then reads the new product's plates and points.
TEST_F(ProjectTest, PlatesAndPointsFollowTheProduct) {
  ASSERT_EQ(0, pex_init());
  TMatrix plate{};
  plate.bEnable = 1;
  strcpy(plate.name, "tray");
  strcpy(plate.col, "1");
  ASSERT_EQ(0, set_matrix(1, &plate));  // not yet written: the auto-save has not run
  ASSERT_EQ(0, create_product("B"));
  sim_log_clear();
  ASSERT_EQ(0, load_product("B"));
  EXPECT_EQ(1, sim_log_find("devhub", "load_points", "project/default/QuarnApp/B"));
  TMatrix got{};
  ASSERT_EQ(0, get_matrix(1, &got));
  EXPECT_STREQ("", got.name);
  EXPECT_FALSE(is_file_exist("project/default/QuarnApp/B/matrix.dat") &&
               read_file(at("project/default/QuarnApp/B/matrix.dat")).find("tray") !=
                   std::string::npos);
  ASSERT_EQ(0, load_product("default"));
  ASSERT_EQ(0, get_matrix(1, &got));
  EXPECT_STREQ("tray", got.name);
}

}  // namespace

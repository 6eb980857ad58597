// The life of the library: refusals before pex_init, the registered code texts, pex_init and
// pex_deinit repeated, reloading after a deinit, the start and end of the service, the choice
// of the project and the change logs of the first start.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api_fixture.h"
#include "devhub_sim.h"
#include "oskit.h"
#include "prefs.h"

namespace {

// One row of the refusal table. The result is held as intptr_t so that int codes and the pointers
// returned by get_iflow and get_iflows can be compared in one loop, and name tells which row
// failed.
struct Refusal {
  const char* name;
  std::function<intptr_t()> call;
  intptr_t expected;
};

// Shared argument records. They sit at namespace scope so that the table's lambdas can pass them
// without capturing anything, and so that ExpectAllRefused can fill them before the calls and
// inspect them afterwards.
TProcInfo g_proc;
TStepInfo g_step;
TNodeInfo g_node;
TPexCfg g_cfg;
TMatrix g_matrix;
TMatrixInfo g_matrixInfo;
TMatrixNode g_matrixNode;
TCfgItem g_item;
char g_text[256];
int32_t g_a, g_b, g_c;
// A real function to pass, so that the two registration calls are refused for the missing
// initialisation and not for a null callback.
void PEX_STDCALL NoCallback(int32_t, int32_t, void*) {}

// Every exported function that tests the initialised flag, with what it answers when refused.
std::vector<Refusal> RefusalTable() {
  // Wraps a call so that its result is cast to intptr_t, the type Refusal::call returns.
  auto s = [](auto f) { return [f] { return (intptr_t)f(); }; };
  // Calls that return a code are expected to give PEX_E_NOT_INIT, while those that return a count,
  // a status or a pointer give 0. The row with the null record expects the same code as the one
  // with a valid record, so the missing initialisation takes precedence over the bad argument.
  return {
      {"pex_deinit", s([] { return pex_deinit(); }), PEX_E_NOT_INIT},
      {"pex_startup", s([] { return pex_startup(); }), PEX_E_NOT_INIT},
      {"pex_shutdown", s([] { return pex_shutdown(); }), PEX_E_NOT_INIT},
      {"get_cur_project", s([] { return get_cur_project(g_text); }), PEX_E_NOT_INIT},
      {"get_cur_product", s([] { return get_cur_product(g_text); }), PEX_E_NOT_INIT},
      {"get_product_path", s([] { return get_product_path(g_text); }), PEX_E_NOT_INIT},
      {"create_project", s([] { return create_project("p"); }), PEX_E_NOT_INIT},
      {"delete_project", s([] { return delete_project("p"); }), PEX_E_NOT_INIT},
      {"copy_project", s([] { return copy_project("q", "p"); }), PEX_E_NOT_INIT},
      {"load_project", s([] { return load_project("p"); }), PEX_E_NOT_INIT},
      {"load_projects", s([] { return load_projects("p"); }), PEX_E_NOT_INIT},
      {"get_all_project", s([] { return get_all_project(g_text); }), 0},
      {"create_product", s([] { return create_product("p"); }), PEX_E_NOT_INIT},
      {"delete_product", s([] { return delete_product("p"); }), PEX_E_NOT_INIT},
      {"copy_product", s([] { return copy_product("q", "p"); }), PEX_E_NOT_INIT},
      {"load_product", s([] { return load_product("p"); }), PEX_E_NOT_INIT},
      {"get_all_product", s([] { return get_all_product(g_text); }), 0},
      {"set_product_path", s([] { return set_product_path("roots"); }), PEX_E_NOT_INIT},
      {"set_product_cfg", s([] { return set_product_cfg(&g_item); }), PEX_E_NOT_INIT},
      {"get_product_cfg", s([] { return get_product_cfg(&g_item); }), PEX_E_NOT_INIT},
      {"get_product_cfg_list", s([] { return get_product_cfg_list(&g_item, 1); }), 0},
      {"pex_set_cfg", s([] { return pex_set_cfg(&g_cfg); }), PEX_E_NOT_INIT},
      {"pex_get_cfg", s([] { return pex_get_cfg(&g_cfg); }), PEX_E_NOT_INIT},
      {"pex_get_cfg null", s([] { return pex_get_cfg(nullptr); }), PEX_E_NOT_INIT},
      {"get_pex_status", s([] { return get_pex_status(); }), 0},
      {"get_proc_status", s([] { return get_proc_status(1010, &g_a); }), 0},
      {"get_task_status", s([] { return get_task_status(1, &g_a, &g_b, &g_c); }), 0},
      {"get_proc_ct", s([] { return get_proc_ct(1010); }), 0},
      {"pex_analog_signal", s([] { return pex_analog_signal(1, 1); }), PEX_E_NOT_INIT},
      {"proc_start", s([] { return proc_start(1010, 0); }), PEX_E_NOT_INIT},
      {"proc_stop", s([] { return proc_stop(1010); }), PEX_E_NOT_INIT},
      {"proc_reset", s([] { return proc_reset(1010); }), PEX_E_NOT_INIT},
      {"proc_pause", s([] { return proc_pause(1010, 1); }), PEX_E_NOT_INIT},
      {"proc_debug", s([] { return proc_debug(20001); }), PEX_E_NOT_INIT},
      {"reset_break", s([] { return reset_break(20001); }), PEX_E_NOT_INIT},
      {"jump_step", s([] { return jump_step(20001); }), PEX_E_NOT_INIT},
      {"jump_node", s([] { return jump_node(1000001); }), PEX_E_NOT_INIT},
      {"create_proc", s([] { return create_proc(&g_proc); }), PEX_E_NOT_INIT},
      {"update_proc", s([] { return update_proc(&g_proc); }), PEX_E_NOT_INIT},
      {"insert_step", s([] { return insert_step(1010, 0, &g_step); }), PEX_E_NOT_INIT},
      {"update_step", s([] { return update_step(&g_step); }), PEX_E_NOT_INIT},
      {"enable_step", s([] { return enable_step(20001, 1); }), PEX_E_NOT_INIT},
      {"break_step", s([] { return break_step(20001); }), PEX_E_NOT_INIT},
      {"delete_step", s([] { return delete_step(20001); }), PEX_E_NOT_INIT},
      {"insert_node", s([] { return insert_node(20001, 0, &g_node); }), PEX_E_NOT_INIT},
      {"insert_node_by_cmd", s([] { return insert_node_by_cmd(20001, 0, 1010, "sleep 1"); }),
       PEX_E_NOT_INIT},
      {"update_node", s([] { return update_node(&g_node); }), PEX_E_NOT_INIT},
      {"update_node_by_cmd", s([] { return update_node_by_cmd(1000001, "sleep 1"); }),
       PEX_E_NOT_INIT},
      {"enable_node", s([] { return enable_node(1000001, 1); }), PEX_E_NOT_INIT},
      {"break_node", s([] { return break_node(1000001); }), PEX_E_NOT_INIT},
      {"delete_node", s([] { return delete_node(1000001); }), PEX_E_NOT_INIT},
      {"get_all_proc", s([] { return get_all_proc(&g_proc); }), 0},
      {"get_all_step", s([] { return get_all_step(1010, &g_step); }), 0},
      {"get_all_node", s([] { return get_all_node(20001, &g_node); }), 0},
      {"get_task_node", s([] { return get_task_node(20001, 1010, &g_node); }), 0},
      {"get_proc_info", s([] { return get_proc_info(1010, &g_proc); }), PEX_E_NOT_INIT},
      {"get_step_info", s([] { return get_step_info(20001, &g_step); }), PEX_E_NOT_INIT},
      {"get_node_info", s([] { return get_node_info(1000001, &g_node); }), PEX_E_NOT_INIT},
      {"get_node_cmd", s([] { return get_node_cmd(1000001, g_text); }), PEX_E_NOT_INIT},
      {"regist_proc_notify", s([] { return regist_proc_notify(NoCallback, nullptr); }),
       PEX_E_NOT_INIT},
      {"unregist_proc_notify", s([] { return unregist_proc_notify(NoCallback); }), PEX_E_NOT_INIT},
      {"set_matrix", s([] { return set_matrix(1, &g_matrix); }), PEX_E_NOT_INIT},
      {"get_matrix", s([] { return get_matrix(1, &g_matrix); }), PEX_E_NOT_INIT},
      {"enable_matrix_node", s([] { return enable_matrix_node(1, 1, 0); }), PEX_E_NOT_INIT},
      {"get_matrix_info", s([] { return get_matrix_info(1, &g_matrixInfo); }), PEX_E_NOT_INIT},
      {"get_matrix_node", s([] { return get_matrix_node(1, 1, &g_matrixNode); }), PEX_E_NOT_INIT},
      {"get_matrix_cur_node", s([] { return get_matrix_cur_node(1, &g_matrixNode); }),
       PEX_E_NOT_INIT},
      {"set_matrix_cur_node", s([] { return set_matrix_cur_node(1, 0); }), PEX_E_NOT_INIT},
      {"update_matrix_pos", s([] { return update_matrix_pos(1, 0, 0, 1, 0, 0, 1); }),
       PEX_E_NOT_INIT},
      {"get_iflow", [] { return (intptr_t)get_iflow(1010); }, 0},
      {"get_iflows", [] { return (intptr_t)get_iflows("main"); }, 0},
  };
}

// Every call of the table refuses and writes nothing into its records.
void ExpectAllRefused(const char* when) {
  // A nonzero pattern makes a stray write visible, even one that only clears a record. g_item is
  // zeroed instead, because its section and key must be readable text and its value must start out
  // empty.
  memset(&g_proc, 0x5a, sizeof(g_proc));
  memset(&g_step, 0x5a, sizeof(g_step));
  memset(&g_node, 0x5a, sizeof(g_node));
  memset(&g_cfg, 0x5a, sizeof(g_cfg));
  memset(&g_matrix, 0x5a, sizeof(g_matrix));
  memset(&g_matrixInfo, 0x5a, sizeof(g_matrixInfo));
  memset(&g_matrixNode, 0x5a, sizeof(g_matrixNode));
  memset(&g_item, 0, sizeof(g_item));
  strcpy(g_item.section, "axis");
  strcpy(g_item.key, "speed");
  memset(g_text, 0x5a, sizeof(g_text));
  // The fill leaves the text fields without an end, and some of these records are inputs, as for
  // create_proc and update_node. The zeros bound the text for any code that reads it as a C
  // string.
  g_proc.name[31] = g_step.desc[31] = g_step.script[1023] = g_node.desc[31] = g_node.cmd[199] = 0;
  g_proc.start[31] = g_proc.pause[31] = 0;
  // The copies are taken after the terminators are set; taken earlier, they would differ from the
  // records in those bytes and the memcmp checks below would fail.
  TProcInfo proc = g_proc;
  TNodeInfo node = g_node;
  const TMatrix matrix = g_matrix;
  const TMatrixInfo matrixInfo = g_matrixInfo;
  const TMatrixNode matrixNode = g_matrixNode;
  const std::string listing = tree_listing(get_cur_path());
  for (const Refusal& r : RefusalTable()) {
    // An EXPECT, so one function that fails to refuse does not hide the rows after it.
    EXPECT_EQ(r.expected, r.call()) << r.name << " " << when;
  }
  EXPECT_EQ(listing, tree_listing(get_cur_path())) << when;  // no folder made, copied or deleted
  // g_text holds no terminator at this point, so it is compared over its full size and not as a C
  // string.
  EXPECT_EQ(std::string(sizeof(g_text), 0x5a), std::string(g_text, sizeof(g_text))) << when;
  EXPECT_EQ(TCfgItem{}.value[0], g_item.value[0]) << when;
  EXPECT_EQ(0, memcmp(&proc, &g_proc, sizeof(proc))) << when;
  EXPECT_EQ(0, memcmp(&node, &g_node, sizeof(node))) << when;
  EXPECT_EQ(0, memcmp(&matrix, &g_matrix, sizeof(matrix))) << when;
  EXPECT_EQ(0, memcmp(&matrixInfo, &g_matrixInfo, sizeof(matrixInfo))) << when;
  EXPECT_EQ(0, memcmp(&matrixNode, &g_matrixNode, sizeof(matrixNode))) << when;
}

class LifeTest : public ApiTest {
 protected:
  // Whether a line of the trace log holds piece.
  bool TraceHas(const std::string& piece) {
    // Reads each matching file whole and afresh on every call, so a caller that polls sees text
    // added since the last look. The log folder must exist, because this form of
    // directory_iterator throws when it does not; the caller here runs after pex_init.
    for (const auto& entry : std::filesystem::directory_iterator(at("log"))) {
      // rfind with position 0 can match only at the start of the name, so this is a prefix test.
      // It passes over files such as proc_log.csv in the same folder.
      if (entry.path().filename().string().rfind("pex_", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(piece) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(LifeTest, EveryGuardedFunctionRefusesBeforeInitAndAfterDeinit) {
  ExpectAllRefused("before pex_init");
  // These work without initialisation.
  EXPECT_EQ(2109, pex_version());
  // The starting text is a marker: it must be gone after the two script checks, which shows that
  // an error text was written.
  char err[256] = "untouched";
  EXPECT_EQ(0, pex_chk_js("var x = 1", err));
  EXPECT_EQ(PEX_E_SCRIPT, pex_chk_js("var = ;", err));
  EXPECT_NE(0, strcmp(err, "untouched"));
  EXPECT_EQ(PEX_E_INVALID, IFlow_GetStatus(nullptr));

  // A full init and deinit in between, so the second pass shows that deinit brings the refusals
  // back and does not merely leave the first state in place.
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_deinit());
  ExpectAllRefused("after pex_deinit");
}

TEST_F(LifeTest, CodeTextsAreRegisteredByInit) {
  ASSERT_EQ(0, pex_init());
  const char* texts[11] = {"pex服务未运行.", "节点命令行无效.", "流程类型错误.",
                           "节点类型错误.",  "无效的流程ID.",   "无效的任务ID.",
                           "无效的步骤ID.",  "无效的节点ID.",   "没有需要工作的料盘.",
                           "运动被异常停止", "步骤脚本解析失败"};
  // The index maps to the code by i - 800: texts[0] belongs to -800 and texts[10] to -790.
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(texts[i], get_err_desc(i - 800)) << i - 800;
}

TEST_F(LifeTest, InitTwiceKeepsTheManagerDeinitTwiceRefuses) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  ASSERT_TRUE(WaitStatus(PEX_SYS_WAIT_RESET));
  EXPECT_EQ(0, pex_init());  // nothing again: a fresh manager would be at status 0
  EXPECT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());
  EXPECT_EQ(0, pex_deinit());
  EXPECT_EQ(PEX_E_NOT_INIT, pex_deinit());
}

TEST_F(LifeTest, InitAfterDeinitReloadsFlowsAndOptions) {
  // Written before pex_init because the flow files are read there: the count is already 1 right
  // after it.
  WriteFlow({1010, 0, "loaded", {{{1010, kSleep, "10"}}}});
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ(1, get_all_proc(nullptr));
  TPexCfg cfg;
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  cfg.offWarn = 1;
  ASSERT_EQ(0, pex_set_cfg(&cfg));
  TProcInfo created = {};
  strcpy(created.name, "created");
  ASSERT_EQ(0, create_proc(&created));
  // created.pid was zero before create_proc and is used from here on as the id of the new flow, so
  // the call must have filled it in.
  TStepInfo step = {};
  ASSERT_EQ(0, insert_step(created.pid, 0, &step));
  ASSERT_EQ(0, pex_deinit());  // saves the new flow and the options

  ASSERT_EQ(0, pex_init());
  // A null record asks only for the count, which sizes the vector before the second call fills it.
  std::vector<TProcInfo> flows(get_all_proc(nullptr));
  ASSERT_EQ(2u, flows.size());
  ASSERT_EQ(2, get_all_proc(flows.data()));
  EXPECT_STREQ("loaded", flows[0].name);
  EXPECT_STREQ("created", flows[1].name);
  EXPECT_EQ(1, get_all_step(created.pid, nullptr));
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  EXPECT_EQ(1, cfg.offWarn);
}

TEST_F(LifeTest, StartupAndShutdownInOrderWithTheirMessages) {
  WriteMachine();
  // The sleep of 60 seconds keeps the flow running through the checks below, so the shutdown has
  // to end it. No proc_start is given: pex_startup itself starts this flow of type 6.
  WriteFlow({1010, 6, "system", {{{1010, kSleep, "60000"}}}});
  ASSERT_EQ(0, pex_init());
  EXPECT_EQ(PEX_E_BUSY, pex_shutdown());  // not started
  EXPECT_EQ(0, get_proc_status(1010, nullptr));
  ASSERT_EQ(0, pex_startup());
  EXPECT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());
  EXPECT_EQ(PEX_FLOW_RUNNING, get_proc_status(1010, nullptr));  // the system flow runs
  EXPECT_EQ(PEX_E_BUSY, pex_startup());
  ASSERT_EQ(0, pex_shutdown());
  EXPECT_EQ(PEX_SYS_NOT_INIT, get_pex_status());
  EXPECT_EQ(PEX_E_BUSY, pex_shutdown());
  // The flow object can still be fetched here because pex_shutdown ends only the service; the
  // flows stay loaded until pex_deinit.
  IFlow* sys = get_iflow(1010);
  ASSERT_NE(nullptr, sys);
  EXPECT_EQ(PEX_FLOW_READY, IFlow_GetStatus(sys));  // reset by the shutdown

  std::vector<std::string> seen;
  // Only the three service messages are kept, so others cannot disturb the comparison, while a
  // repeated or misplaced one of the three still fails it.
  for (const std::string& m : Messages()) {
    if (m == "系统服务已启动." || m == "请复位." || m == "系统服务已停止.") seen.push_back(m);
  }
  EXPECT_EQ((std::vector<std::string>{"系统服务已启动.", "请复位.", "系统服务已停止."}), seen);
}

// An emergency stop held while the service starts: the main thread's first cycle finds the
// started service waiting for reset and stops it once; the start-up does not undo that.
TEST_F(LifeTest, EmergencyStopHeldAtStartupStopsOnce) {
  WriteMachine();
  ASSERT_EQ(0, pex_init());
  // Set before pex_startup, so that the main thread's first cycle already finds the input on.
  sim_set_sysio(3, 1);
  ASSERT_EQ(0, pex_startup());
  ASSERT_TRUE(WaitFor([] { return get_pex_status() == PEX_SYS_ESTOP; }));
  // Here the wait is meant to time out: the status must not leave the emergency stop for 300 ms.
  EXPECT_FALSE(WaitFor([] { return get_pex_status() != PEX_SYS_ESTOP; }, 300));
  std::vector<std::string> seen;
  for (const std::string& m : Messages()) {
    if (m == "系统服务已启动." || m == "请复位." || m == "触发急停...") seen.push_back(m);
  }
  EXPECT_EQ((std::vector<std::string>{"系统服务已启动.", "请复位.", "触发急停..."}), seen);
  sim_set_sysio(3, 0);
}

TEST_F(LifeTest, FailedMachineStartupIsReportedAndChangesNothing) {
  WriteMachine();
  ASSERT_EQ(0, pex_init());
  // The simulated machine now fails its start with -970, and pex_startup is expected to hand that
  // code on unchanged.
  sim_set_startup_result(-970);
  EXPECT_EQ(-970, pex_startup());
  EXPECT_TRUE(HasMessage("系统服务启动失败."));
  EXPECT_EQ(PEX_SYS_NOT_INIT, get_pex_status());
  // The code is PEX_E_NOT_STARTED and not PEX_E_NOT_INIT: the failed start leaves the
  // initialisation in force, which is why the retry below needs no new pex_init.
  EXPECT_EQ(PEX_E_NOT_STARTED, pex_analog_signal(2, 1));
  sim_set_startup_result(0);
  EXPECT_EQ(0, pex_startup());
}

TEST_F(LifeTest, FirstStartMakesDefaultProjectAndChangeLogHeaders) {
  ASSERT_EQ(0, pex_init());
  char name[32];
  ASSERT_EQ(0, get_cur_project(name));
  EXPECT_STREQ("default", name);
  TPexCfg cfg;
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  EXPECT_EQ(0, cfg.log);
  // Logging is off by default, yet the three files exist. Comparing the whole content shows that
  // they hold a header and no entry.
  EXPECT_EQ("日期,操作类型,ID,名称,启动IO,暂停IO,流程类型\n", read_file(at("log/proc_log.csv")));
  EXPECT_EQ("日期,操作类型,ID,名称,状态\n", read_file(at("log/step_log.csv")));
  EXPECT_EQ("日期,操作类型,ID,名称,任务ID,模式,状态,命令行\n", read_file(at("log/node_log.csv")));
}

TEST_F(LifeTest, ProjectChoiceFromTheSystemConfiguration) {
  // chosen is the project in use after pex_init and keyProject what the configuration then stores.
  // They differ when the stored name is invalid: with ".." the default project is used, but the
  // key keeps "..".
  struct Case {
    const char* project;  // [pex] project before
    const char* next;     // [pex] next_project before
    const char* chosen;
    const char* keyProject;  // [pex] project after
  };
  // Longer than a project name may be: the 40 letters are cut to 31, which with the terminator
  // fill the 32 bytes of name below. The stored key is cut as well.
  const std::string longName(40, 'p');
  const Case cases[] = {
      {"line", "", "line", "line"},
      {"line", "other", "other", "other"},
      {"..", "", "default", ".."},
      {"line", "a/../../b", "line", "line"},  // an invalid next project keeps the stored one
      {"..", "a/b", "default", ".."},
      {"line", longName.c_str(), "ppppppppppppppppppppppppppppppp",
       "ppppppppppppppppppppppppppppppp"},
  };
  for (const Case& c : cases) {
    // Both keys are set before pex_init, which reads them, and pex_deinit ends each pass so that
    // the next pex_init chooses again. In the second row "other" replaces "line" as the stored
    // project and next_project becomes empty.
    ASSERT_EQ(0, modify_sys_cfg("pex", "project", c.project));
    ASSERT_EQ(0, modify_sys_cfg("pex", "next_project", c.next));
    ASSERT_EQ(0, pex_init());
    char name[32];
    ASSERT_EQ(0, get_cur_project(name));
    EXPECT_STREQ(c.chosen, name) << c.project << " / " << c.next;
    EXPECT_STREQ(c.keyProject, get_sys_cfg("pex", "project"));
    EXPECT_STREQ("", get_sys_cfg("pex", "next_project"));  // used once
    ASSERT_EQ(0, pex_deinit());
  }
}

TEST_F(LifeTest, NextProjectIsUsedOnceAndKeptByTheNextInit) {
  // Replaces the file SetUp wrote, so the relay configuration has to be repeated in front of the
  // [pex] section.
  write_file(at("pex_sys.ini"),
             std::string(kNoRelayConfig) + "[pex]\nproject = one\nnext_project = two\n");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_deinit());
  // The first init has emptied next_project, so "two" can now come only from the project key that
  // init rewrote.
  ASSERT_EQ(0, pex_init());
  char name[32];
  ASSERT_EQ(0, get_cur_project(name));
  EXPECT_STREQ("two", name);
  EXPECT_STREQ("", get_sys_cfg("pex", "next_project"));
}

TEST_F(LifeTest, AutoResetOnlyAfterTheFirstStartOfTheProcess) {
  WriteOptions("autoReset = 1\n");
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  // Ready is reached without the reset signal that StartReady has to give.
  EXPECT_TRUE(WaitStatus(PEX_SYS_READY));
  ASSERT_EQ(0, pex_shutdown());
  ASSERT_EQ(0, pex_startup());
  // The second start comes under the same pex_init with the option still on, and must stay waiting
  // for reset for the whole 300 ms.
  EXPECT_FALSE(WaitStatus(PEX_SYS_READY, 300));
  EXPECT_EQ(PEX_SYS_WAIT_RESET, get_pex_status());
}

// A task whose message box is showing when pex_deinit comes cannot be stopped; it leaves once
// the operator has answered, and then halts its station. pex_deinit waits for it (tracing the
// wait each second) before the manager and the machine-control library go.
TEST_F(LifeTest, DeinitWaitsForATaskWhoseMessageBoxIsShowing) {
  WriteMachine();
  WriteFlow({1010, 0, "ask", {{{1, 24, "1 \"sure?\""}}}});
  // Held before the flow starts; otherwise the box would be answered at once and the task could be
  // gone before pex_deinit comes.
  HoldBoxes(true);
  StartReady();
  ASSERT_EQ(0, proc_start(1010, 0));
  ASSERT_TRUE(WaitBoxShown());
  std::atomic<bool> done{false};
  // pex_deinit blocks until the box is answered, and that is done by the test's own thread, so the
  // call needs a thread of its own.
  std::thread deinit([&] {
    EXPECT_EQ(0, pex_deinit());
    done.store(true);
  });
  // The trace text shows that pex_deinit has reached its wait, so the check of done that follows
  // is not merely early. It has to be an EXPECT: an ASSERT would return with the thread still
  // joinable, and its destructor would end the program.
  EXPECT_TRUE(WaitUntil([&] { return TraceHas("task threads"); }, 10000));
  EXPECT_FALSE(done.load());
  // Must come before the join, which would otherwise wait for a pex_deinit that is itself waiting
  // for the answer.
  HoldBoxes(false);
  deinit.join();
}

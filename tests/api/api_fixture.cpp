#include "api_fixture.h"

#include "devhub_sim.h"
#include "oskit.h"

void ApiTest::SetUp() {
  AppFolderTest::SetUp();
  write_file(at("pex_sys.ini"), kNoRelayConfig);
  ops_.Install(true);
}

void ApiTest::TearDown() {
  OnMessage(nullptr);  // a test's handler refers to the test's own locals
  HoldBoxes(false);
  pex_deinit();
  // Real time again only once the main thread is gone: to a thread still running, a manual
  // clock a test has advanced would go back by as much.
  sys_SetTickManual(false);
  ops_.Remove();
  sim_clear_faults();
  AppFolderTest::TearDown();
}

bool ApiTest::WaitMainCycle() {
  sim_log_clear();
  // The second cycle's first read: the first one has run whole.
  return WaitUntil([] { return sim_log_find("devhub", "get_sysio_value", "1") >= 2; });
}

void ApiTest::WriteFlow(const FlowSpec& flow, const std::string& project) {
  std::string t = "version = 2021\n[proc]\n";
  t += "pid = " + std::to_string(flow.pid) + "\ntype = " + std::to_string(flow.type) +
       "\nname = " + flow.name + "\nstart = \npause = \n";
  t += "step_count = " + std::to_string(flow.steps.size()) + "\n";
  int nid = NodeId(flow.pid, 0);
  for (size_t i = 0; i < flow.steps.size(); ++i) {
    const auto& step = flow.steps[i];
    const std::string script = i < flow.scripts.size() ? flow.scripts[i] : "";
    t += "[step]\nsid = " + std::to_string(StepId(flow.pid, static_cast<int>(i))) +
         "\nstate = 0\ndesc = step\nscript:\n" + script + "\nscript_end\n";
    t += "node_count = " + std::to_string(step.size()) + "\n";
    for (const NodeSpec& n : step) {
      t += "[node]\nnid = " + std::to_string(nid++) + "\ntask = " + std::to_string(n.task) +
           "\ntype = " + std::to_string(n.type) + "\nstate = 0\ndesc = node\ncmd = " + n.cmd + "\n";
    }
  }
  write_file(at("project/" + project + "/flow/" + std::to_string(flow.pid) + ".proc"), t);
}

void ApiTest::WriteMachine(const std::string& project) {
  write_file(at("project/" + project + "/machine.ini"),
             "[station 1]\nname = gantry\naxes = 3\nspeed = 1000\nhome_ms = 50\n"
             "[io]\n101 = DO_CLAMP, out, 0\n102 = DI_CLAMPED, in, 0\n"
             "[link]\nDO_CLAMP = DI_CLAMPED, 20\n");
}

void ApiTest::WriteOptions(const std::string& lines, const std::string& project) {
  write_file(at("project/" + project + "/pex.cfg"), "[pex]\n" + lines);
}

void ApiTest::StartReady() {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  ASSERT_TRUE(WaitStatus(PEX_SYS_WAIT_RESET));
  ASSERT_EQ(0, pex_analog_signal(2, 1));
  ASSERT_TRUE(WaitStatus(PEX_SYS_READY)) << "status " << get_pex_status();
}

// A process killed at any moment of a flow-folder move or of a change of the record form leaves
// files from which the next start loads every flow and every work plate, in either form.
//
// Each run is a child process: it initialises the library itself, makes the change, and is
// killed (SIGKILL) just before the n-th step that changes the disk (oskit's file-step hook).
// Another child then starts the library on what was left and compares every flow with the
// flows as they were. n runs from 1 until a run ends without being killed, so every step of
// the change is a kill point once. The test process itself never initialises the library: its
// threads (and the remote-call context) would not survive a fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "oskit.h"
#include "pex.h"
#include "testkit.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFlows = 3;
constexpr int kKilled = -1;  // what RunChild reports for a child that the hook killed

// Runs body in a child process with PEX_HOME at home; its exit code, or kKilled.
int RunChild(const std::string& home, const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PEX_HOME", home.c_str(), 1);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return kKilled;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

void KillSelf() { raise(SIGKILL); }

// Every flow with its steps and nodes as one text, in pid order.
std::string Flows() {
  std::string out;
  std::vector<TProcInfo> procs(static_cast<size_t>(get_all_proc(nullptr)));
  procs.resize(static_cast<size_t>(get_all_proc(procs.data())));
  for (const TProcInfo& p : procs) {
    out +=
        "proc " + std::to_string(p.pid) + " " + p.name + " type " + std::to_string(p.type) + "\n";
    std::vector<TStepInfo> steps(static_cast<size_t>(get_all_step(p.pid, nullptr)));
    steps.resize(static_cast<size_t>(get_all_step(p.pid, steps.data())));
    for (const TStepInfo& s : steps) {
      out += " step " + std::to_string(s.sid) + " " + s.desc + " [" + s.script + "] " +
             std::to_string(s.state) + "\n";
      std::vector<TNodeInfo> nodes(static_cast<size_t>(get_all_node(s.sid, nullptr)));
      nodes.resize(static_cast<size_t>(get_all_node(s.sid, nodes.data())));
      for (const TNodeInfo& n : nodes) {
        out += "  node " + std::to_string(n.nid) + " " + std::to_string(n.task) + " " +
               std::to_string(n.type) + " " + std::to_string(n.state) + " " + n.desc + " " + n.cmd +
               "\n";
      }
    }
  }
  return out;
}

// Every work plate's settings as one text (not the id of a plate never set: the text form gives
// every record its plate's number).
std::string Plates() {
  std::string out;
  for (int32_t mid = 1; mid <= PEX_MATRIX_COUNT; ++mid) {
    TMatrix m;
    if (get_matrix(mid, &m) != 0) return "no plates";
    out += "plate " + std::to_string(mid) + " " + m.name + " [" + m.row + "] [" + m.col + "] [" +
           m.off + "] " + std::to_string(m.bEnable) + " " + std::to_string(m.startX) + "\n";
  }
  return out;
}

// Sets one option through the library; 0 when it was accepted.
int SetOption(int32_t TPexCfg::*field, int32_t value) {
  TPexCfg cfg;
  if (pex_get_cfg(&cfg) != 0) return 1;
  cfg.*field = value;
  return pex_set_cfg(&cfg);
}

// The names of the safe save's temporary files anywhere under a folder.
std::vector<std::string> TempFiles(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find(".pex-") != std::string::npos && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

struct Change {
  const char* what;
  int32_t TPexCfg::*field;
  int32_t from;
  int32_t to;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.what; }

class KillTest : public AppFolderTest, public ::testing::WithParamInterface<Change> {
 protected:
  // The project of three flows saved with the option at `from`, and the flows as they load.
  void MakePristine(const Change& c) {
    pristine_ = home() + "/pristine";
    write_file(pristine_ + "/pex_sys.ini", kNoRelayConfig);
    const std::string expected = home() + "/expected.txt";
    ASSERT_EQ(0, RunChild(pristine_, [&] {
                if (pex_init() != 0 || SetOption(c.field, c.from) != 0) return 1;
                for (int i = 0; i < kFlows; ++i) {
                  TProcInfo proc{};
                  snprintf(proc.name, sizeof proc.name, "flow%d", i);
                  if (create_proc(&proc) != 0) return 2;
                  for (int s = 0; s < 2; ++s) {
                    TStepInfo step{};
                    snprintf(step.desc, sizeof step.desc, "step%d", s);
                    snprintf(step.script, sizeof step.script, "v%d = %d", s, i);
                    if (insert_step(proc.pid, s, &step) != 0) return 3;
                    if (insert_node_by_cmd(step.sid, 0, proc.pid, "sleep 10") <= 0) return 4;
                  }
                }
                for (int32_t mid : {2, 9}) {
                  TMatrix m{};
                  snprintf(m.name, sizeof m.name, "plate%d", mid);
                  snprintf(m.col, sizeof m.col, "2.5*%d", mid);
                  snprintf(m.off, sizeof m.off, "%d", mid);
                  m.bEnable = 1;
                  m.startX = 1.5;
                  if (set_matrix(mid, &m) != 0) return 5;
                }
                return pex_deinit();
              }));
    ASSERT_EQ(0, RunChild(pristine_, [&] {
                if (pex_init() != 0) return 1;
                write_file(expected, Flows() + Plates());
                return pex_deinit();
              }));
    expected_ = read_file(expected);
    size_t procs = 0;
    for (size_t at = expected_.find("proc "); at != std::string::npos;
         at = expected_.find("proc ", at + 1)) {
      ++procs;
    }
    ASSERT_EQ(static_cast<size_t>(kFlows), procs) << expected_;
    ASSERT_NE(std::string::npos, expected_.find("plate 9 plate9 [] [2.5*9] [9] 1")) << expected_;
  }

  std::string pristine_;
  std::string expected_;
};

TEST_P(KillTest, NextStartLoadsEveryFlowWhereverTheChangeWasKilled) {
  const Change& c = GetParam();
  MakePristine(c);
  if (HasFailure()) return;
  const std::string run = home() + "/run";
  int killPoints = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before file step " + std::to_string(n));
    fs::remove_all(run);
    fs::copy(pristine_, run, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const int changed = RunChild(run, [&] {
      if (pex_init() != 0) return 1;
      sys_OnNthFileStep(n, KillSelf);
      if (SetOption(c.field, c.to) != 0) return 2;
      return pex_deinit();
    });
    ASSERT_TRUE(changed == kKilled || changed == 0) << "the change ended with " << changed;
    const std::string seen = home() + "/seen.txt";
    const int checked = RunChild(run, [&] {
      if (pex_init() != 0) return 1;
      write_file(seen, Flows() + Plates());
      return pex_deinit();
    });
    ASSERT_EQ(0, checked);
    ASSERT_EQ(expected_, read_file(seen));
    EXPECT_EQ(std::vector<std::string>{}, TempFiles(run));  // removed at the start
    if (changed == 0) break;
    ++killPoints;
  }
  // Every flow is saved at least once on the way: each save is several steps.
  EXPECT_GT(killPoints, kFlows * 3);
}

INSTANTIATE_TEST_SUITE_P(Changes, KillTest,
                         ::testing::Values(Change{"TextToRaw", &TPexCfg::bSaveTxt, 1, 0},
                                           Change{"RawToText", &TPexCfg::bSaveTxt, 0, 1},
                                           Change{"FolderToProduct", &TPexCfg::bsetFlowPath, 0, 1},
                                           Change{"FolderToProject", &TPexCfg::bsetFlowPath, 1, 0}),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace

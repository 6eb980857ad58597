// A work manager on a small simulated machine, with flows built in memory (no files): station 1
// (two axes, point 2 far away), the inputs DI_START and DI_PAUSE, and stand-in script built-ins
// that start, stop, reset and jump flows by id.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_probe.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "operator_log.h"
#include "task/task.h"
#include "testkit.h"

namespace flowtest {

constexpr int32_t kStation = 1;    // the station's task id
constexpr int32_t kStartIO = 101;  // DI_START
constexpr int32_t kPauseIO = 102;  // DI_PAUSE
constexpr int kWaitMs = 5000;      // generous bound of every wait for a thread

// An integer variable of the variable library (created when missing).
int VarInt(const char* name);
void SetVar(const char* name, int value);

}  // namespace flowtest

class FlowTest : public AppFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Operator messages (type 5) since the last call.
  std::vector<std::string> TakeMessages() { return ops_.Take(); }
  size_t MessageCount() { return ops_.Count(); }
  // Runs fn on the sending thread for every later operator message; empty: nothing.
  void OnMessage(std::function<void(const std::string&)> fn) { ops_.OnMessage(std::move(fn)); }
  // Puts the manager in system status s without side effects.
  void Force(int32_t s) { ForceStatus(wm, s); }
  // Sets one option the way the options service stores it.
  void SetOpt(int32_t TPexCfg::*field, int32_t value) { SetOption(wm, field, value); }

  // A registered flow of this pid and type with its own task.
  FlowPtr MakeFlow(int32_t pid, int32_t type = PEX_PROC_NORMAL, const char* start = "",
                   const char* pause = "");
  // A step appended to the flow: script compiled when given (state 2 when it does not compile).
  StepPtr AddStep(const FlowPtr& flow, const char* script = "", int32_t state = PEX_STATE_NORMAL);
  // A node appended to the step, parsed for its task.
  NodePtr AddNode(const StepPtr& step, int32_t task, const char* cmd);

  // One main-thread check of the flow. The main thread skips a flow whose lock is busy (its
  // flow thread in a pass); holding the lock here makes the check certain to act.
  static void CheckSignsNow(const FlowPtr& flow) {
    CLockGuard g(flow->lock);
    flow->CheckSigns();
  }
  // Waits until the flow reports status s.
  bool WaitStatus(const FlowPtr& flow, int32_t s);
  // Waits until the task reports state s.
  bool WaitTask(int32_t task, int32_t s);
  // Waits until no flow thread of the flow is alive.
  bool WaitThreadsLeft(const FlowPtr& flow);

  CWorkMain* wm = nullptr;

 private:
  OperatorLog ops_;
};

// An engine without a work manager (FakeEngine) with one flow (pid 1012) and the tasks of that
// flow and of station 1 of a small simulated machine; nodes are made from command lines and run
// on a task directly, without a flow thread. Operator messages and message boxes go to the
// fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhub.h"
#include "devhub_sim.h"
#include "fake_engine.h"
#include "flow/flow.h"
#include "node/node.h"
#include "operator_log.h"
#include "oskit.h"
#include "tagdb.h"
#include "task/task.h"
#include "testkit.h"

class TaskTest : public AppFolderTest {
 protected:
  static constexpr int32_t kPid = 1012;   // the flow, and its own task
  static constexpr int32_t kStation = 1;  // the station's task
  static constexpr int32_t kSid = 20001;  // the step every node belongs to
  static constexpr int kWaitMs = 5000;    // bound of every wait for the task thread

  void SetUp() override;
  void TearDown() override;

  // A node of that task from a command line (state 2 when it does not parse), with the next nid.
  NodePtr Node(const char* line, int32_t task = kPid);
  // Starts the task on these nodes as one step of the flow.
  int32_t Run(const TaskPtr& task, const std::vector<NodePtr>& nodes);
  // Polls (1 ms) until the task is in state s; false after kWaitMs.
  static bool WaitState(const TaskPtr& task, int32_t s) {
    return WaitFor([&] { return task->GetStatus() == s; }, kWaitMs);
  }
  // The thread of the task has left (idle event set) within kWaitMs.
  static bool WaitIdle(const TaskPtr& task) { return sys_WaitEvent(task->idleEvent, kWaitMs); }
  // Integer value of a tagdb variable.
  static int Var(const char* name);

  // Operator messages since the last call, in order.
  std::vector<std::string> TakeMessages() { return ops_.Take(); }
  // Message boxes block until Answer(value) is called.
  void HoldMessageBoxes() { ops_.Hold(true); }
  bool WaitBoxShown() { return ops_.WaitBoxShown(kWaitMs); }
  // The answer of the box that waits and of every later one.
  void Answer(int value) {
    ops_.SetAnswer(value);
    ops_.Hold(false);
  }

  std::shared_ptr<FakeEngine> engine;
  FlowPtr flow;
  HEVENT flowTold = nullptr;  // set by the flow's Notify, as a flow thread's own event is
  TaskPtr flowTask;
  TaskPtr stationTask;

 private:
  int32_t nextNid_ = 1000001;
  OperatorLog ops_;
};

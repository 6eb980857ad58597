// A work manager with one flow (pid 1012) and the tasks of that flow and of station 1 of a small
// simulated machine; nodes are made from command lines and run on a task directly, without a
// flow thread. Operator messages and message boxes go to the fixture.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "devhub.h"
#include "devhub_sim.h"
#include "flow.h"
#include "mtask.h"
#include "node.h"
#include "oskit.h"
#include "pexmain.h"
#include "tagdb.h"
#include "testkit.h"

class TaskTest : public AppFolderTest {
 protected:
  static constexpr int32_t kPid = 1012;    // the flow, and its own task
  static constexpr int32_t kStation = 1;   // the station's task
  static constexpr int32_t kSid = 20001;   // the step every node belongs to
  static constexpr int kWaitMs = 5000;     // bound of every wait for the task thread

  void SetUp() override;
  void TearDown() override;

  // A node of that task from a command line (state 2 when it does not parse), with the next nid.
  NodePtr Node(const char* line, int32_t task = kPid);
  // Starts the task on these nodes as one step of the flow.
  int32_t Run(const TaskPtr& task, const std::vector<NodePtr>& nodes);
  // Polls (1 ms) until the task is in state s; false after kWaitMs.
  bool WaitState(const TaskPtr& task, int32_t s);
  // The thread of the task has left (idle event set) within kWaitMs.
  static bool WaitIdle(const TaskPtr& task) { return sys_WaitEvent(task->idleEvent, kWaitMs); }
  // Integer value of a tagdb variable.
  static int Var(const char* name);

  // Operator messages since the last call, in order.
  std::vector<std::string> TakeMessages();
  // Message boxes block until Answer(value) is called.
  void HoldMessageBoxes() { holdBoxes_ = true; }
  bool WaitBoxShown();
  void Answer(int value);

  CWorkMain* wm = nullptr;
  FlowPtr flow;
  TaskPtr flowTask;
  TaskPtr stationTask;

 private:
  static void Sink(void* user, int type, const char* text);
  static int BoxSink(void* user, int type, const char* text);

  int32_t nextNid_ = 1000001;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  bool holdBoxes_ = false;
  bool boxShown_ = false;
  bool answered_ = false;
  int answer_ = 0;
};

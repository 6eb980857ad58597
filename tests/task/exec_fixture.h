// Node execution against the simulated machine: a fresh work manager, machine and manual clock
// per test, flows built in memory and run by their own flow threads, and everything the engine
// said kept: operator messages, message boxes, and the machine's call log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devhub.h"
#include "devhub_sim.h"
#include "engine_probe.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "operator_log.h"
#include "tagdb.h"
#include "task/task.h"
#include "testkit.h"

namespace exectest {

constexpr int32_t kGantry = 1;   // station 1: four axes
constexpr int32_t kTable = 2;    // station 2: two axes
constexpr int32_t kMain = 1010;  // the flow under test, and its own task
constexpr int32_t kSub = 1011;   // a second flow, for startp and waitp
constexpr int32_t kVision = 11;
constexpr int32_t kCard = 21;
constexpr int32_t kDiStart = 101;  // input, 0
constexpr int32_t kDoLamp = 102;   // output, 0
constexpr int32_t kDiDoor = 103;   // input, 1

// One node of a step: the task that runs it and its command line.
struct Line {
  int32_t task;
  std::string cmd;
};
using Step = std::vector<Line>;

// What a run left behind, for the tables.
struct Outcome {
  int32_t state = -1;  // task state at the end (0 finished, 13 parked on an error or alarm)
  int32_t result = 0;  // task result variable "t<task>"
};

// A call expected (count >= 0) in the machine's call log since the run began.
struct Call {
  const char* object;
  const char* op;
  const char* args;  // prefix; nullptr = any
  int count;
};

class ExecTest : public AppFolderTest {
 public:
  static int32_t Result(int32_t task);         // task result variable "t<task>"
  static SimStationState Station(int32_t id);  // the simulated station now

 protected:
  void SetUp() override;
  void TearDown() override;
  // A fresh manager, machine and clock for the next case of a table.
  void Fresh() {
    TearDown();
    SetUp();
  }

  // ---- building -------------------------------------------------------------------------
  // A flow of that pid with these steps, registered with the manager; every node parsed.
  FlowPtr MakeFlow(int32_t pid, const std::vector<Step>& steps);
  // The node of step s, place i of a flow made here.
  static CNode* NodeAt(const FlowPtr& flow, size_t s, size_t i);
  static int32_t Nid(const FlowPtr& flow, size_t s, size_t i) {
    return NodeAt(flow, s, i)->GetId();
  }

  // ---- options and machine --------------------------------------------------------------
  void SetOption(int32_t TPexCfg::*field, int32_t value) { ::SetOption(wm, field, value); }
  static void SetSysStatus(int32_t status) { ForceStatus(CWorkMain::Instance(), status); }
  static IPVar* Var(const char* name) { return get_ipvars(name); }

  // ---- running --------------------------------------------------------------------------
  // Runs until done() holds, advancing the manual clock by stepMs per real millisecond; false
  // when it did not hold within realMs of real time (generous: sanitizer builds are slow).
  static bool Drive(const std::function<bool()>& done, uint32_t stepMs = 5, int realMs = 8000);
  // Runs a flow of one step of task's lines until the flow is ready again or the task parks
  // in state 3 or 13; the clock advances by stepMs per real millisecond.
  Outcome RunLines(int32_t task, const std::vector<std::string>& lines, uint32_t stepMs = 5);
  // The same for a flow made by the caller (started here).
  Outcome RunFlow(const FlowPtr& flow, int32_t task, uint32_t stepMs = 5);
  static bool Parked(int32_t state) { return state == TASK_WAIT_APP || state == TASK_RUN_ERROR; }
  TaskPtr Task(int32_t id) { return wm->GetTask(id); }

  // ---- one pass of a task's thread, for "nothing happened" checks -----------------------
  // A task's thread looks at its flow's pause before each pass and, while paused, runs no
  // handler. Once it has seen a pause lifted it runs its state's handler once before it looks
  // again, so a pause that is lifted and set again brackets exactly such a pass: afterwards the
  // thread has tested its wait against the machine and the clock as they stand.
  //
  // Pauses the flow and waits until the task's thread has seen it; false when its run ended
  // first. The paused time of a timed wait does not count (the clock stands still anyway).
  static bool HoldPaused(const FlowPtr& f, const TaskPtr& task);
  // Lifts the pause and waits until the task's thread has seen that.
  static bool Resume(const FlowPtr& f, const TaskPtr& task);
  // A held task's thread runs its handler once and is held again; false when that pass ended
  // its run.
  static bool OnePass(const FlowPtr& f, const TaskPtr& task) {
    return Resume(f, task) && HoldPaused(f, task);
  }

  // ---- what the engine said -------------------------------------------------------------
  std::vector<std::string> Messages() { return ops_.Messages(); }  // operator messages so far
  bool HasMessage(const std::string& text) { return ops_.Has(text); }
  bool HasMessagePart(const std::string& piece) { return ops_.HasPart(piece); }
  // Runs fn on the sending thread for every later operator message; empty: nothing.
  void OnMessage(std::function<void(const std::string&)> fn) { ops_.OnMessage(std::move(fn)); }
  // "任务:<task> 节点:<nid> 运行错误，<text>" and the alarm form.
  static std::string ErrorText(int32_t task, int32_t nid, const char* text);
  static std::string WarnText(int32_t task, int32_t nid, const char* text);
  // Checks each expected call count, naming the case in failures.
  static void ExpectCalls(const std::vector<Call>& calls, const std::string& label);

  // ---- message boxes --------------------------------------------------------------------
  void AnswerBoxes(int answer) { ops_.SetAnswer(answer); }  // what the operator answers
  void HoldBoxes(bool hold) { ops_.Hold(hold); }            // a box waits for HoldBoxes(false)
  bool WaitBoxShown(int realMs = 5000) { return ops_.WaitBoxShown(realMs); }
  std::vector<std::pair<int, std::string>> Boxes() { return ops_.Boxes(); }

  CWorkMain* wm = nullptr;
  FlowPtr flow;  // the last flow RunLines made

 private:
  int32_t nextSid_ = PEX_SID_MIN;
  int32_t nextNid_ = PEX_NID_MIN;
  std::vector<FlowPtr> flows_;
  OperatorLog ops_;
};

}  // namespace exectest

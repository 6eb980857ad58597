// A fresh application folder per test, a project written into it, and the library driven only
// through its exported functions. The simulated machine is steered through devhub_sim.h, the
// operator messages are taken from the message sink of the operating-system layer.
#pragma once

#include <gtest/gtest.h>

#include <pex.h>

#include <functional>
#include <string>
#include <vector>

#include "operator_log.h"
#include "testkit.h"

// One node of a flow file: the task that runs it, its node type and its arguments.
struct NodeSpec {
  int task;
  int type;
  std::string cmd;
};

// Node types used by the tests (the index of the keyword in the engine's table).
enum : int {
  kCallApp = 0,
  kSleep = 1,
  kHome = 3,
  kGo = 7,
  kWio = 14,
  kRio = 15,
  kWaits = 17,
  kPrint = 25,
  kScriptLine = 27
};

// A flow file: its header and its steps, each a list of nodes, with step i's script in
// scripts[i] (none when absent or empty).
struct FlowSpec {
  int pid;
  int type;
  std::string name;
  std::vector<std::vector<NodeSpec>> steps;
  std::vector<std::string> scripts = {};
};

class ApiTest : public AppFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes project/<project>/flow/<pid>.proc in the text form.
  void WriteFlow(const FlowSpec& flow, const std::string& project = "default");
  // The ids WriteFlow gives: step i of flow pid, and node i counted over all its steps.
  static int StepId(int pid, int i) { return 20001 + (pid - 1000) * 10 + i; }
  static int NodeId(int pid, int i) { return 1000001 + (pid - 1000) * 100 + i; }
  // Writes a machine of one station (id 1, 3 axes) and two IO points (101 out, 102 in).
  void WriteMachine(const std::string& project = "default");
  // Writes project/<project>/pex.cfg with these "key = value" lines of section [pex].
  void WriteOptions(const std::string& lines, const std::string& project = "default");

  // pex_init and pex_startup, then the reset signal and a wait for ready.
  void StartReady();

  // Operator messages received so far (type 5), in order.
  std::vector<std::string> Messages() { return ops_.Messages(); }
  bool HasMessage(const std::string& text) { return ops_.Has(text); }
  bool HasMessagePart(const std::string& piece) { return ops_.HasPart(piece); }
  // The messages that want an answer (type, text), in order; each was answered with 0.
  std::vector<std::pair<int, std::string>> Boxes() { return ops_.Boxes(); }
  // Installs what runs on the sending thread for every later message (empty: nothing).
  void OnMessage(std::function<void(const std::string&)> fn) { ops_.OnMessage(std::move(fn)); }
  // Message boxes are answered 0; while held, only once released.
  void HoldBoxes(bool hold) { ops_.Hold(hold); }
  bool WaitBoxShown(int ms = 5000) { return ops_.WaitBoxShown(ms); }

  // Polls pred every 5 ms until it holds or ms pass.
  static bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    return WaitFor(pred, ms, 5);
  }
  static bool WaitStatus(int status, int ms = 5000) {
    return WaitUntil([&] { return get_pex_status() == status; }, ms);
  }
  // Waits until the library's main thread has run a whole cycle that began after this call
  // (each cycle reads the start input first); clears the machine's call log.
  static bool WaitMainCycle();

 private:
  OperatorLog ops_;
};

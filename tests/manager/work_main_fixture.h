// A fresh work manager in a fresh application folder per test, with the operator messages kept.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_probe.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "operator_log.h"
#include "store/flow_file.h"
#include "testkit.h"

class WorkMainTest : public AppFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Operator messages sent since the last call, in order.
  std::vector<std::string> TakeMessages() { return ops_.Take(); }
  // Runs fn on the sending thread for every later operator message; empty: nothing.
  void OnMessage(std::function<void(const std::string&)> fn) { ops_.OnMessage(std::move(fn)); }
  // Puts the manager in status s with previous status prev, without side effects.
  void Force(int32_t s, int32_t prev = 0) { ForceStatus(wm, s, prev); }
  // A flow of this pid and type entered in the registry (and its special slot), no file.
  FlowPtr AddFlow(int32_t pid, int32_t type);

  CWorkMain* wm = nullptr;

 private:
  OperatorLog ops_;
};

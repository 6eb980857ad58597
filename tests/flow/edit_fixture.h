// A started-up work manager on a small machine, in a fresh application folder per test, with a
// fixed local time so change-log lines can be compared whole.
//
// Machine: stations 1, 3 and 5 (three axes each). Flows are made through CreateProc, so each has
// its own flow task; their nodes run on it ("sleep" nodes) unless a test names a station.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_probe.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "store/flow_file.h"
#include "task/task.h"
#include "testkit.h"

// The stamp every change-log line of these tests begins with (the fixed local time).
constexpr const char* kStamp = "2024-03-02 09:08:07";

class EditTest : public AppFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new flow through the work manager's creation; its pid (the first free one from hint).
  int32_t NewFlow(const char* name, int32_t type = PEX_PROC_NORMAL, int32_t hint = 0);
  // A new step through the editing service; its sid.
  int32_t NewStep(int32_t pid, int32_t index, const char* desc = "s", const char* script = "");
  // A new node through the editing service by command line; its nid.
  int32_t NewNode(int32_t sid, int32_t pos, int32_t task, const char* cmd);
  FlowPtr Flow(int32_t pid) { return wm->GetFlow(pid); }

  // Starts the flow and waits (bounded) until its flow task sleeps in the first step's node.
  void RunUntilSleeping(int32_t pid);
  // Puts a running flow in its paused state as the main thread's pause check does.
  void Pause(int32_t pid);
  // The status of the manager, set directly (no triggers run).
  void Force(int32_t status) { ForceStatus(wm, status); }

  // The lines of a change log (without their "\n"); empty when the file is missing.
  std::vector<std::string> LogLines(const char* name);
  // The number of lines in all three change logs.
  size_t LogLineCount();

  // Every place and registration of the flow agrees with its lists: step indexes, node step
  // indexes and places, task groups together in key order, and the maps find each object.
  void ExpectConsistent(CFlow& flow);

  CWorkMain* wm = nullptr;
};

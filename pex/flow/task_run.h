// task_run.h: one task's share of the step a flow runs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/handles.h"

// One task's share of the step being run. Shared between the flow and the task thread, so a
// Stop or Reset that drops it never frees what a task still reads.
struct TaskRun {
  TaskPtr task;                // the task
  std::vector<NodePtr> nodes;  // that task's nodes of the step, in step order
  uint32_t gen = 0;            // run generation of the flow run it belongs to
  bool started = false;        // CTask::Start accepted it (flow lock); only these are ours
};

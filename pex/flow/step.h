// step.h: one step of a flow.
#pragma once

#include <cstdint>
#include <vector>

#include "core/handles.h"
#include "pex.h"

// One step of a flow. Its record leads, so a TStep can be handed out as a TStepInfo.
struct TStep {
  TStepInfo info;                // description, script text, sid, state
  int32_t index = 0;             // place in the flow's steps
  int32_t pid = 0;               // id of the owning flow
  CFlow* flow = nullptr;         // the owning flow; valid while the flow is alive
  void* scriptHandle = nullptr;  // compiled step script; NULL when none (owned)
  std::vector<NodePtr> nodes;    // the step's nodes in execution order, task groups together

  TStep();   // every field zero or empty
  ~TStep();  // frees the compiled script (script_free); the nodes go with their last owner
  TStep(const TStep&) = delete;
  TStep& operator=(const TStep&) = delete;
};

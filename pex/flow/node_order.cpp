// node_order.cpp: the order of the nodes within a step, which keeps each task's nodes together
// (station tasks in ascending id, every flow task in one group), and the renumbering of the
// places of steps and nodes after an insertion or a deletion.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "flow/flow.h"
#include "node/node.h"

namespace {

// Groups of station tasks stand in ascending station id; every flow task shares key 0.
int32_t TaskKey(int32_t task) { return task >= kFlowTaskMin ? 0 : task; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Node order within a step (the caller holds the flow lock)
// ---------------------------------------------------------------------------------------------

int32_t CFlow::InsertNodeByTask(std::vector<NodePtr>& list, const NodePtr& node, int32_t p) {
  const int32_t n = static_cast<int32_t>(list.size());
  const int32_t t = node->info.task;
  int32_t groupStart = -1, groupEnd = -1, keyPlace = -1, lastTask = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t ti = list[i]->info.task;
    if (ti == t && groupStart == -1) {
      groupStart = i;
    } else if (ti != t && groupStart != -1) {
      groupEnd = i;
      break;
    }
    // Compared only until the node's own group is met (lastTask then stays t); never for
    // task 0, since lastTask starts at 0.
    if (lastTask != t) {
      lastTask = ti;
      if (TaskKey(t) < TaskKey(ti)) {
        keyPlace = i;
        break;
      }
    }
  }
  if (keyPlace == -1) keyPlace = n;
  if (p < 0) p = keyPlace;
  int32_t r;
  if (groupStart != -1 && p <= groupStart) {
    r = groupStart;  // first of its group
  } else if (groupStart != -1 && (groupEnd == -1 || p <= groupEnd)) {
    r = p;  // where asked, inside the group or at its end
  } else if (groupEnd != -1) {
    r = groupEnd;  // last of its group
  } else {
    r = keyPlace;  // a new group, in key order
  }
  r = std::min(r, n);
  node->pos = r;
  list.insert(list.begin() + r, node);
  ShiftNodeIndex(list, r + 1, 1);
  return r;
}

int32_t CFlow::GetTaskNodeIndex(const std::vector<NodePtr>& list, const CNode* node, int32_t p) {
  const int32_t n = static_cast<int32_t>(list.size());
  const int32_t t = node->info.task;
  int32_t start = 0;
  while (start < n && list[start]->info.task != t) ++start;
  if (start == n || p <= start) return 0;
  int32_t end = start;
  while (end < n && list[end]->info.task == t) ++end;
  return p < end ? p - start : end - start;
}

int32_t CFlow::ShiftStepIndex(int32_t first, int32_t delta) {
  for (size_t i = std::max(first, 0); i < steps.size(); ++i) {
    TStep* step = steps[i].get();
    step->index += delta;
    for (auto& node : step->nodes) node->stepIndex = step->index;
  }
  return 0;
}

int32_t CFlow::ShiftNodeIndex(std::vector<NodePtr>& list, int32_t first, int32_t delta) {
  for (size_t i = std::max(first, 0); i < list.size(); ++i) list[i]->pos += delta;
  return 0;
}

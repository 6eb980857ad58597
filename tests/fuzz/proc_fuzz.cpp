// Fuzz target of the .proc reader in both forms: whatever a damaged or foreign flow file holds
// is read without a crash, a leak or an out-of-bounds access, and a flow that loads can be
// saved and loaded again to the same steps and nodes.
//
// Input: the first byte chooses the form the option names (odd: text lines, even: raw records),
// the rest is the file. The reader takes the form the file begins with, the save writes the
// option's.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flow/flow.h"
#include "node_env.h"
#include "store/flow_file.h"

using namespace nodetest;

namespace {

constexpr const char* kFlowFolder = "project/fuzz/flow";

FakeEngine& Setup() {
  StartMachine(false);
  static bool once = false;
  if (!once) {
    once = true;
    Engine().SetFlowFolder(kFlowFolder);
    if (create_path(kFlowFolder) != 0) std::abort();
  }
  return Engine();
}

void WriteInput(const uint8_t* data, size_t size) {
  std::string path = resolve_path((std::string(kFlowFolder) + "/fuzz.proc").c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// The records of a loaded flow, kept after the flow is gone.
struct Snapshot {
  TProcInfo info;
  std::vector<TStepInfo> steps;
  std::vector<std::vector<TNodeInfo>> nodes;
};

Snapshot Take(const CFlow& flow) {
  Snapshot s{flow.info, {}, {}};
  for (const StepPtr& step : flow.steps) {
    s.steps.push_back(step->info);
    s.nodes.emplace_back();
    for (const NodePtr& node : step->nodes) {
      Check(node->sid == step->info.sid && node->stepIndex == step->index);
      s.nodes.back().push_back(node->info);
    }
  }
  return s;
}

// The second load of a saved flow gives the same steps and nodes; in the raw form the records
// are the same byte for byte (text lines may shed a stray carriage return at a value's end).
void ExpectSame(const Snapshot& a, const Snapshot& b, bool raw) {
  Check(a.info.pid == b.info.pid && a.info.type == b.info.type);
  Check(!raw || memcmp(&a.info, &b.info, sizeof(a.info)) == 0);
  Check(a.steps.size() == b.steps.size());
  for (size_t s = 0; s < a.steps.size(); ++s) {
    Check(a.steps[s].sid == b.steps[s].sid && a.nodes[s].size() == b.nodes[s].size());
    Check(!raw || strcmp(a.steps[s].script, b.steps[s].script) == 0);
    for (size_t n = 0; n < a.nodes[s].size(); ++n) {
      const TNodeInfo& p = a.nodes[s][n];
      const TNodeInfo& q = b.nodes[s][n];
      Check(p.nid == q.nid && p.task == q.task && p.type == q.type);
      Check(!raw || strcmp(p.cmd, q.cmd) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeEngine& engine = Setup();
  const bool text = data[0] & 1;
  engine.options.Store(&TPexCfg::bSaveTxt, text ? 1 : 0);
  WriteInput(data + 1, size - 1);
  Snapshot first;
  {
    auto flow = std::make_shared<CFlow>(engine.shared_from_this());
    if (store::Load(*flow, "fuzz.proc") != 0) return 0;
    Check(store::Save(*flow, true) == 0);
    first = Take(*flow);
  }  // gone before the second load, so that its ids are free again
  auto again = std::make_shared<CFlow>(engine.shared_from_this());
  Check(store::Load(*again, "fuzz.proc") == 0);
  ExpectSame(first, Take(*again), !text);
  return 0;
}

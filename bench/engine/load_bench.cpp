// pex_init on a project whose flow folder holds N nodes in text-form flow files: flows of 10
// steps of 100 nodes (a step script each), the nodes a mix of script lines, sleeps and IO
// writes and reads on the flow's own task. Only pex_init is timed; pex_deinit follows outside
// the timing. Three sizes show whether the load is linear (the BigO line fits N, and the time
// per node stays flat).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "baseline.h"
#include "engine_app.h"

namespace engine_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStepsPerFlow = 10;
constexpr int kNodesPerStep = 100;
constexpr int kNodesPerFlow = kStepsPerFlow * kNodesPerStep;

FlowFile MixedFlow(int32_t pid) {
  const NodeLine mix[] = {
      {pid, kScript, "b = b + 1"},
      {pid, kSleep, "10"},
      {pid, kWio, std::string(kOutput) + " = 1"},
      {pid, kRio, std::string(kInput) + " = 0 500 0"},
  };
  FlowFile f{pid, "load" + std::to_string(pid), {}};
  f.steps.resize(kStepsPerFlow);
  for (auto& step : f.steps) {
    for (int n = 0; n < kNodesPerStep; ++n) step.push_back(mix[n % std::size(mix)]);
  }
  return f;
}

// Every node the library holds, counted through the queries.
int64_t LoadedNodes() {
  const int32_t flows = get_all_proc(nullptr);
  std::vector<TProcInfo> procs(flows);
  get_all_proc(procs.data());
  int64_t nodes = 0;
  for (const TProcInfo& p : procs) {
    std::vector<TStepInfo> steps(get_all_step(p.pid, nullptr));
    get_all_step(p.pid, steps.data());
    for (const TStepInfo& s : steps) nodes += get_all_node(s.sid, nullptr);
  }
  return nodes;
}

void BM_InitTextFolder(benchmark::State& state) {
  const int64_t nodes = state.range(0);
  AppFolder folder;
  for (int32_t i = 0; i < nodes / kNodesPerFlow; ++i) {
    folder.Write(MixedFlow(PEX_PID_MIN + i), "a = 1");
  }
  setenv("PEX_HOME", folder.path().c_str(), 1);
  Samples load;
  for (auto _ : state) {
    const auto start = Clock::now();
    pex_init();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    load.Add(took);
    if (LoadedNodes() != nodes) state.SkipWithError("not every node loaded");
    pex_deinit();
  }
  state.SetComplexityN(nodes);
  const double median = load.Median();
  state.counters["init_s"] = median;
  state.counters["node_us"] = median * 1e6 / static_cast<double>(nodes);
}
BENCHMARK(BM_InitTextFolder)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine_bench

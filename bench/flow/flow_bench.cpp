// A flow of 1,000 steps, each one script-line node on the flow's own task: the time one step
// takes from the flow thread's point of view (begin the step, the task runs its node, the flow
// thread is woken and begins the next). Two thread wake-ups per step, no poll interval.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "devhub.h"
#include "engine_probe.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr int kSteps = 1000;
constexpr int32_t kPid = 1010;

FlowPtr BuildFlow(CWorkMain* wm) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  flow->info.pid = kPid;
  snprintf(flow->info.name, sizeof(flow->info.name), "bench");
  wm->AddProc(flow);
  wm->CreateTask(kPid);
  create_var_simple("bench_x", "bench", "0");
  for (int i = 0; i < kSteps; ++i) {
    auto step = std::make_shared<TStep>();
    step->pid = kPid;
    step->flow = flow.get();
    step->index = i;
    wm->RegisterStep(step);
    auto node = std::make_shared<CNode>(wm->Engine());
    node->info.task = kPid;
    node->stepIndex = i;
    node->sid = step->info.sid;
    node->pid = kPid;
    node->flow = flow.get();
    node->SetCmd("bench_x = bench_x + 1");
    wm->RegisterNode(node);
    step->nodes.push_back(node);
    flow->steps.push_back(step);
  }
  return flow;
}

void BM_FlowStep(benchmark::State& state) {
  char dir[] = "/tmp/pex_flow_bench_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("PEX_HOME", dir, 1);
  devhub_init();
  CWorkMain* wm = CWorkMain::GetInstance();
  ForceStatus(wm, PEX_SYS_READY);  // a started service: runs may start
  FlowPtr flow = BuildFlow(wm);
  for (auto _ : state) {
    if (flow->Start(0) != 0) {
      state.SkipWithError("start refused");
      break;
    }
    while (flow->threadCount.Count() > 0 || flow->GetStatus() != PEX_FLOW_READY) {
      std::this_thread::yield();  // the flow thread does the work
    }
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
  // Rate inverted: real time per step, printed with its unit (e.g. "35u" = 35 microseconds).
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSteps,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  flow.reset();
  CWorkMain::ReleaseInstance();
  devhub_deinit();
}
BENCHMARK(BM_FlowStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

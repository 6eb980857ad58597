// One step of 10,000 script-line nodes on one task: the task thread takes each node, dispatches
// it and runs its script, with no wait between nodes. Reported per node (the start of the
// thread and the wait for its end are shared by the 10,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devhub.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr int kNodes = 10000;
constexpr int32_t kPid = 1010;

TaskRunPtr BuildRun(CWorkMain* wm, CFlow* flow) {
  auto run = std::make_shared<TaskRun>();
  run->task = wm->CreateTask(kPid);
  create_var_simple("bench_x", "bench", "0");
  for (int i = 0; i < kNodes; ++i) {
    auto node = std::make_shared<CNode>(wm->Engine());
    node->info.nid = 1000001 + i;
    node->info.task = kPid;
    node->sid = 20001;
    node->pid = kPid;
    node->flow = flow;
    node->SetCmd("bench_x = bench_x + 1");
    run->nodes.push_back(node);
  }
  return run;
}

void BM_ScriptNodeDispatch(benchmark::State& state) {
  char dir[] = "/tmp/pex_task_bench_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("PEX_HOME", dir, 1);
  devhub_init();
  CWorkMain* wm = CWorkMain::GetInstance();
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  flow->info.pid = kPid;
  wm->AddProc(flow);
  TaskRunPtr run = BuildRun(wm, flow.get());
  TaskPtr task = run->task;
  IPVar* counter = get_ipvars("bench_x");
  const int before = counter->get_int();
  for (auto _ : state) {
    if (task->Start(flow, run) != 0) {
      state.SkipWithError("the task did not start");
      break;
    }
    sys_WaitEvent(task->idleEvent, SYS_INFINITE);
  }
  if (counter->get_int() - before != (int)(state.iterations() * kNodes)) {
    state.SkipWithError("not every node ran");
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
  state.counters["time_per_node"] = benchmark::Counter(
      kNodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  task->Stop(0);
  task.reset();
  run.reset();
  flow.reset();
  CWorkMain::ReleaseInstance();
  devhub_deinit();
}

}  // namespace

BENCHMARK(BM_ScriptNodeDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

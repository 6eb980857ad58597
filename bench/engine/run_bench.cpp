// A flow's run as a host sees it, through proc_start and proc_stop on a started service:
//   - step transition: a flow of 1,000 steps of one script-line node on the flow's own task;
//     each step is handed to the task thread and its end handed back to the flow thread, so
//     two thread hand-offs are its floor;
//   - dispatch: one step of 10,000 nodes on one task, per node (script lines, and "sleep 0"
//     for the dispatch without a script);
//   - stop: proc_stop of a flow whose task sleeps, from the call to its return; it wakes the
//     task and waits until the task has left its node, so its floor is the wake-up of an idle
//     waiter and one hand-off back.
// A run's time includes its start and its end report, shared by its steps or nodes. Each
// benchmark measures its floor in the same iterations and reports the ratio. Figures are
// medians of the iterations, times in microseconds; the switches are the context switches of
// the whole process (two hand-offs switch twice).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "baseline.h"
#include "engine_app.h"

namespace engine_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr int32_t kPid = PEX_PID_MIN;

double Micro(double seconds) { return seconds * 1e6; }
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A flow of `steps` steps of `perStep` copies of one node on the flow's own task.
FlowFile Uniform(int steps, int perStep, int32_t type, const std::string& cmd) {
  FlowFile f{kPid, "bench", {}};
  f.steps.assign(steps, std::vector<NodeLine>(perStep, NodeLine{kPid, type, cmd}));
  return f;
}

// Runs the flow from its first step to its end: the seconds it took (< 0 on failure) and the
// context switches of the process meanwhile.
struct Run {
  double seconds;
  double switches;
};
Run RunOnce(benchmark::State& state) {
  const uint64_t seen = host::ReadyCount();
  const double switches = ProcessUsage().switches;
  const auto start = Clock::now();
  if (int32_t rc = proc_start(kPid, 0); rc != 0) {
    state.SkipWithError(("proc_start: " + std::to_string(rc)).c_str());
    return {-1, 0};
  }
  if (!host::WaitRunEnd(seen, kPid, kRunLimit)) {
    state.SkipWithError("the run did not end");
    return {-1, 0};
  }
  const double took = Since(start);
  return {took, ProcessUsage().switches - switches};
}

constexpr int kSteps = 1000;

void BM_StepTransition(benchmark::State& state) {
  AppFolder folder;
  folder.Write(Uniform(kSteps, 1, kScript, "b = b + 1"));
  Service service(folder);
  if (!service.error().empty()) return state.SkipWithError(service.error().c_str());
  HandOff handOff;
  Samples step, hand, switches;
  const int32_t before = VarInt("b");
  for (auto _ : state) {
    const Run run = RunOnce(state);
    if (run.seconds < 0) break;
    state.SetIterationTime(run.seconds);
    step.Add(run.seconds / kSteps);
    switches.Add(run.switches / kSteps);
    hand.Add(handOff.Measure(kSteps));
  }
  if (VarInt("b") - before != static_cast<int32_t>(state.iterations()) * kSteps) {
    state.SkipWithError("not every step ran its node");
  }
  const double perStep = step.Median(), perHand = hand.Median();
  state.counters["step_us"] = Micro(perStep);
  state.counters["handoff_us"] = Micro(perHand);
  state.counters["step/2handoffs"] = perStep / (2 * perHand);
  state.counters["switches_per_step"] = switches.Median();  // two hand-offs switch twice
}
BENCHMARK(BM_StepTransition)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kNodes = 10000;

// The argument picks the node: 0 a script line, 1 "sleep 0" (a node that ends at its first
// test, so the figure is the dispatch alone).
void BM_StepDispatch(benchmark::State& state) {
  const bool script = state.range(0) == 0;
  AppFolder folder;
  folder.Write(script ? Uniform(1, kNodes, kScript, "c = c + 1") : Uniform(1, kNodes, kSleep, "0"));
  Service service(folder);
  if (!service.error().empty()) return state.SkipWithError(service.error().c_str());
  Samples node, switches;
  const int32_t before = VarInt("c");
  for (auto _ : state) {
    const Run run = RunOnce(state);
    if (run.seconds < 0) break;
    state.SetIterationTime(run.seconds);
    node.Add(run.seconds / kNodes);
    switches.Add(run.switches);
  }
  if (script && VarInt("c") - before != static_cast<int32_t>(state.iterations()) * kNodes) {
    state.SkipWithError("not every node ran");
  }
  state.SetLabel(script ? "script line" : "sleep 0");
  state.counters["node_us"] = Micro(node.Median());
  state.counters["switches_per_run"] = switches.Median();
}
BENCHMARK(BM_StepDispatch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr auto kIdle = std::chrono::milliseconds(1);
constexpr int32_t kTaskDelay = 2;  // the task state of a sleep node

// Whole iterations in real time: each starts the flow, lets its task settle into the sleep and
// times the stop; the medians are in the counters.
void BM_StopSleepingFlow(benchmark::State& state) {
  AppFolder folder;
  folder.Write(Uniform(1, 1, kSleep, "20000"));
  Service service(folder);
  if (!service.error().empty()) return state.SkipWithError(service.error().c_str());
  HandOff handOff;
  IdleWaiter waiter;
  Samples stop, wake, hand, switches;
  for (auto _ : state) {
    if (int32_t rc = proc_start(kPid, 0); rc != 0) {
      state.SkipWithError(("proc_start: " + std::to_string(rc)).c_str());
      break;
    }
    auto sleeping = [] { return get_task_status(kPid, nullptr, nullptr, nullptr) == kTaskDelay; };
    if (!PollUntil(sleeping, std::chrono::seconds(10))) {
      state.SkipWithError("the task never slept");
      break;
    }
    std::this_thread::sleep_for(kIdle);
    const double before = ProcessUsage().switches;
    const auto start = Clock::now();
    const int32_t rc = proc_stop(kPid);
    stop.Add(Since(start));
    switches.Add(ProcessUsage().switches - before);
    if (rc != 0 || get_proc_status(kPid, nullptr) != PEX_FLOW_STOPPED) {
      state.SkipWithError(("proc_stop: " + std::to_string(rc)).c_str());
      break;
    }
    wake.Add(waiter.WakeAfter(kIdle));
    hand.Add(handOff.Measure(100));
  }
  const double s = stop.Median(), w = wake.Median(), h = hand.Median();
  state.counters["stop_us"] = Micro(s);
  state.counters["wake_us"] = Micro(w);
  state.counters["handoff_us"] = Micro(h);
  state.counters["stop/(wake+handoff)"] = s / (w + h);
  state.counters["switches_per_stop"] = switches.Median();
}
BENCHMARK(BM_StopSleepingFlow)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace engine_bench

// What a started service costs while its flows wait: 100 flows, each with one node whose
// condition never comes (an input that stays 0, a long sleep, a signal nobody gives), and the
// process's CPU time (getrusage) over the window as a percentage of one core. Wake-ups are the
// context switches of all the process's threads in the window: a thread that wakes and waits
// again switches once. The service alone, without flows, is the floor (its main thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine_app.h"

namespace engine_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFlows = 100;

enum Kind : int { kNone, kMix, kAllRio, kAllSleep, kAllWaits };

struct IdleNode {
  int32_t type;
  std::string cmd;  // the arguments, without the keyword
  int32_t state;    // the task state while it waits
  const char* name;
};

const IdleNode kIdleNodes[] = {
    {kRio, std::string(kInput) + " = 1 -1 0", 4, "rio"},  // no time limit, no hold
    {kSleep, "3600000", 2, "sleep"},
    {kWaits, "a = 1", 10, "waits"},  // "a" stays 0: the signal is never free
};

const IdleNode& NodeOf(Kind kind, int i) {
  switch (kind) {
    case kAllRio:
      return kIdleNodes[0];
    case kAllSleep:
      return kIdleNodes[1];
    case kAllWaits:
      return kIdleNodes[2];
    default:
      return kIdleNodes[i % 3];
  }
}

const char* Label(Kind kind) {
  switch (kind) {
    case kNone:
      return "service alone";
    case kMix:
      return "100 flows: rio, sleep, waits";
    case kAllRio:
      return "100 flows: rio";
    case kAllSleep:
      return "100 flows: sleep";
    default:
      return "100 flows: waits";
  }
}

void BM_IdleService(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int flows = kind == kNone ? 0 : kFlows;
  AppFolder folder;
  for (int i = 0; i < flows; ++i) {
    const IdleNode& w = NodeOf(kind, i);
    const int32_t pid = PEX_PID_MIN + i;
    folder.Write({pid, std::string(w.name) + std::to_string(i), {{{pid, w.type, w.cmd}}}});
  }
  Service service(folder);
  if (!service.error().empty()) return state.SkipWithError(service.error().c_str());
  for (int i = 0; i < flows; ++i) {
    if (int32_t rc = proc_start(PEX_PID_MIN + i, 0); rc != 0) {
      return state.SkipWithError(("proc_start: " + std::to_string(rc)).c_str());
    }
  }
  for (int i = 0; i < flows; ++i) {
    const int32_t pid = PEX_PID_MIN + i, waiting = NodeOf(kind, i).state;
    auto settled = [pid, waiting] {
      return get_task_status(pid, nullptr, nullptr, nullptr) == waiting;
    };
    if (!PollUntil(settled, std::chrono::seconds(10))) {
      return state.SkipWithError(("flow " + std::to_string(pid) + " does not wait").c_str());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the starts' own work ends
  const auto window = std::chrono::duration<double>(g_idleWindow);
  double cpu = 0, switches = 0, seconds = 0;
  for (auto _ : state) {
    const Usage before = ProcessUsage();
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = ProcessUsage();
    cpu += after.cpu - before.cpu;
    switches += after.switches - before.switches;
    seconds += took;
    state.SetIterationTime(took);
  }
  for (int i = 0; i < flows; ++i) {
    if (get_proc_status(PEX_PID_MIN + i, nullptr) != PEX_FLOW_RUNNING) {
      state.SkipWithError("a flow stopped waiting");
    }
  }
  state.SetLabel(Label(kind));
  state.counters["core_pct"] = 100 * cpu / seconds;
  state.counters["wakeups_per_s"] = switches / seconds;
  state.counters["flows"] = flows;
}
BENCHMARK(BM_IdleService)
    ->ArgName("kind")
    ->DenseRange(kNone, kAllWaits)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace engine_bench

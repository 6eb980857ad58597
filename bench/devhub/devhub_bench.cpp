// What the engine's polling costs: a station status poll and an IO read, with the call log on
// and off, and a motion started and stopped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "devhub.h"
#include "devhub_sim.h"
#include "oskit.h"

namespace {

// Sets up the one machine the benchmarks share: it writes two ini files into a fresh temporary
// folder, then initialises, loads and starts the hub. The static initialiser does this on the
// first call only, and concurrent first callers wait for it, as the four-thread benchmark needs.
IStation* Machine() {
  static IStation* station = [] {
    char dir[] = "/tmp/devhub_benchXXXXXX";
    const std::string folder = mkdtemp(dir);
    FILE* f = fopen((folder + "/machine.ini").c_str(), "w");
    fputs("[station 1]\naxes = 4\n[io]\n101 = DI_START, in\n", f);
    fclose(f);
    f = fopen((folder + "/points.ini").c_str(), "w");
    fputs("[station 1]\n1 = a, 10, 20\n", f);
    fclose(f);
    devhub_init();
    control_load(folder.c_str());
    load_points(folder.c_str());
    control_startup();
    return get_istation(1);
  }();
  return station;
}

void BM_GetStatus(benchmark::State& state) {
  IStation* s = Machine();
  sim_log_enable(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s->get_status());
  // The switch outlives this benchmark, so the log goes back on for those that do not set it
  // themselves.
  sim_log_enable(1);
}
BENCHMARK(BM_GetStatus)->Arg(0)->Arg(1)->ArgName("log");

void BM_ReadIo(benchmark::State& state) {
  Machine();
  sim_log_enable(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(read_io(101));
  sim_log_enable(1);
}
BENCHMARK(BM_ReadIo)->Arg(0)->Arg(1)->ArgName("log");

void BM_GoAndStop(benchmark::State& state) {
  IStation* s = Machine();
  // Each iteration times the pair of calls, with no wait between them for the point to be reached.
  for (auto _ : state) {
    s->go_to_point(1, nullptr);
    s->stop(0);
  }
}
BENCHMARK(BM_GoAndStop);

// Four threads poll the same station pointer, so the result includes what they cost each other.
void BM_GetStatusContended(benchmark::State& state) {
  IStation* s = Machine();
  for (auto _ : state) benchmark::DoNotOptimize(s->get_status());
}
BENCHMARK(BM_GetStatusContended)->Threads(4);

}  // namespace

BENCHMARK_MAIN();

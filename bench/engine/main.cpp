// The engine benchmarks: step transition, dispatch and stop (run_bench.cpp), idle cost
// (idle_bench.cpp) and loading (load_bench.cpp), all through the library's exported functions.
//
// The idle window is 5 s. A run given a shorter --benchmark_min_time (a quick check) shortens
// it to that time, so that every benchmark of the program ends within about that long.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "engine_app.h"

namespace engine_bench {
double g_idleWindow = 5.0;
}

int main(int argc, char** argv) {
  constexpr const char kMinTime[] = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kMinTime, sizeof(kMinTime) - 1) != 0) continue;
    const double t = std::atof(argv[i] + sizeof(kMinTime) - 1);
    if (t > 0 && t < engine_bench::g_idleWindow) engine_bench::g_idleWindow = t;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  engine_bench::host::Install();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// A 1,000 x 1,000 work plate with runs of disabled nodes: the cost of handing out the next node
// (a work node's step) and of applying the plate's settings (what setting a plate costs).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "oskit.h"
#include "plate/pallet.h"

namespace {

// 1000 x 1000 in S order, 303,001 nodes disabled in runs of 1 to 200,000.
TMatrix LargePlate(double startX) {
  TMatrix m{};
  comm_strcpy(m.row, "0.5*999", 0);
  comm_strcpy(m.col, "0.25*500,0.5*499", 0);
  comm_strcpy(m.off, "7,1001-2000,50000-149999,300000-300999,500001-700000,999001-1000000", 0);
  m.bRunSType = 1;
  m.startX = startX;
  m.startY = -20.0;
  return m;
}

void BM_NextNode(benchmark::State& state) {
  CPallet p;
  if (p.Apply(LargePlate(0.0)) != 0) state.SkipWithError("plate refused");
  for (auto _ : state) {
    int32_t n = p.NextNode();  // runs to the end, back to 0, and on again
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["enabled"] = p.GetEnabledCount();
}
BENCHMARK(BM_NextNode);

// A whole pass over the plate, node by node, with each position read as a work node does.
void BM_WalkPlate(benchmark::State& state) {
  CPallet p;
  if (p.Apply(LargePlate(0.0)) != 0) state.SkipWithError("plate refused");
  for (auto _ : state) {
    double sum = 0.0;
    for (int32_t n = p.NextNode(); n != 0; n = p.NextNode()) {
      double x = 0.0, y = 0.0;
      p.GetCurPos(&x, &y);
      sum += x + y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * p.GetEnabledCount());
}
BENCHMARK(BM_WalkPlate)->Unit(benchmark::kMillisecond);

// Settings of another shape: a new grid of a million nodes is allocated and numbered.
void BM_ApplyNewShape(benchmark::State& state) {
  CPallet p;
  const TMatrix large = LargePlate(0.0);
  const TMatrix small{};
  for (auto _ : state) {
    if (p.Apply(large) != 0) state.SkipWithError("plate refused");
    state.PauseTiming();
    p.Apply(small);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * CPallet::kMaxNodes);
}
BENCHMARK(BM_ApplyNewShape)->Unit(benchmark::kMillisecond);

// Settings of the same shape (a plate in work adjusted): the grid is rebuilt in place.
void BM_ApplySameShape(benchmark::State& state) {
  CPallet p;
  const TMatrix a = LargePlate(0.0);
  const TMatrix b = LargePlate(1.0);
  p.Apply(a);
  p.SetCurNode(5000);
  bool flip = false;
  for (auto _ : state) {
    if (p.Apply((flip = !flip) ? b : a) != 0) state.SkipWithError("plate refused");
  }
  state.SetItemsProcessed(state.iterations() * CPallet::kMaxNodes);
}
BENCHMARK(BM_ApplySameShape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

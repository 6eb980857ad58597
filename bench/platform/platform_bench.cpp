// Costs of the calls the engine makes on every statement or node: variable reads and writes,
// the tick, a lock round trip, an event hand-over, and a pool job.
#include <benchmark/benchmark.h>

#include <atomic>

#include "oskit.h"
#include "tagdb.h"

namespace {

void BM_VarGetInt(benchmark::State& state) {
  // The static makes the threads of a run, 1, 2, 4 or 8 of them, read one shared variable, not one
  // each.
  static IPVar* v = create_var_simple("bench_int", "bench", "7");
  for (auto _ : state) benchmark::DoNotOptimize(v->get_int());
}
BENCHMARK(BM_VarGetInt)->ThreadRange(1, 8);

void BM_VarSetInt(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_set", "bench", "0");
  // The counter is local to each thread while the variable is shared, so threads overwrite each
  // other's values.
  int i = 0;
  for (auto _ : state) v->set_int(++i);
}
BENCHMARK(BM_VarSetInt)->ThreadRange(1, 8);

void BM_VarCopyText(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_text", "bench", "a text of some forty bytes, typical");
  char buf[256];
  for (auto _ : state) {
    v->copy_text(buf);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_VarCopyText)->ThreadRange(1, 8);

void BM_VarLookupByName(benchmark::State& state) {
  create_var_simple("bench_lookup", "bench", "1");
  for (auto _ : state) benchmark::DoNotOptimize(get_ipvars("bench_lookup"));
}
BENCHMARK(BM_VarLookupByName);

void BM_TickCount(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sys_GetTickCount());
}
BENCHMARK(BM_TickCount);

void BM_LockEnterLeave(benchmark::State& state) {
  static CLock lock;
  for (auto _ : state) {
    lock.enter();
    lock.leave();
  }
}
BENCHMARK(BM_LockEnterLeave);

// One thread sets the event and then waits with a timeout of 0, so no switch to another thread is
// timed.
void BM_EventSetWait(benchmark::State& state) {
  HEVENT ev = sys_CreateEvent(false, false);
  for (auto _ : state) {
    sys_SetEvent(ev);
    sys_WaitEvent(ev, 0);
  }
  sys_CloseEvent(ev);
}
BENCHMARK(BM_EventSetWait);

// Waiting for the job's event before queuing the next keeps one job of this loop outstanding at a
// time, so the time is latency, not throughput.
void BM_PoolJobRoundTrip(benchmark::State& state) {
  HEVENT done = sys_CreateEvent(false, false);
  for (auto _ : state) {
    pool_thread([](void* ev) { sys_SetEvent(static_cast<HEVENT>(ev)); }, done);
    sys_WaitEvent(done, SYS_INFINITE);
  }
  // The last job may still be inside sys_SetEvent when this thread wakes; waiting for the pool to
  // go idle keeps the event open until that job has finished.
  pool_wait_idle(SYS_INFINITE);
  sys_CloseEvent(done);
}
BENCHMARK(BM_PoolJobRoundTrip);

}  // namespace

BENCHMARK_MAIN();

// Costs of the calls the engine makes on every statement or node: variable reads and writes,
// the tick, a lock round trip, an event hand-over, and a pool job.
#include <benchmark/benchmark.h>

#include <atomic>

#include "oskit.h"
#include "tagdb.h"

namespace {

// Reads of one variable shared by all threads: numbers are read without a lock, so the rate
// (items_per_second, all threads together) grows with the threads.
void BM_VarGetInt(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_int", "bench", "7");
  for (auto _ : state) benchmark::DoNotOptimize(v->get_int());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VarGetInt)->ThreadRange(1, 8)->UseRealTime();

// The type and value in one reading, as the script engine reads a variable.
void BM_VarGetNumber(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_number", "bench", "7");
  for (auto _ : state) benchmark::DoNotOptimize(v->get_number());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VarGetNumber)->ThreadRange(1, 8)->UseRealTime();

// Reads of one variable while thread 0 keeps writing it: readers retry only while a write is
// under way.
void BM_VarGetIntWhileWritten(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_written", "bench", "0");
  int i = 0;
  for (auto _ : state) {
    if (state.thread_index() == 0) v->set_int(++i);
    else benchmark::DoNotOptimize(v->get_int());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VarGetIntWhileWritten)->Threads(2)->Threads(8)->UseRealTime();

// Writes of one variable by all threads: they take turns.
void BM_VarSetInt(benchmark::State& state) {
  static IPVar* v = create_var_simple("bench_set", "bench", "0");
  int i = 0;
  for (auto _ : state) v->set_int(++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VarSetInt)->ThreadRange(1, 8)->UseRealTime();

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

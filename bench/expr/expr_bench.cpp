// Speed of the script engine: compiling a step script, running a variable assignment, a text
// calculation and a loop, and the assignment on 1 and on 8 threads with their own handles.
#include <benchmark/benchmark.h>

#include <string>

#include "expr.h"
#include "tagdb.h"

namespace {

const char* const kStepScript =
    "var n = 0\n"
    "if (t1 == 0) {\n"
    "  n = cnt + 1\n"
    "  cnt = n\n"
    "}\n"
    "for (var i = 0; i < 3; i += 1) total = total + i\n"
    "msg = \"count=\" + cnt\n"
    "flag = cnt > 100 ? 1 : 0\n"
    "speed = speed * 0.5 + 10\n"
    "done = (flag && n) || 0\n";

void make_vars() {
  for (const char* name : {"t1", "cnt", "total", "flag", "done", "a", "b"}) create_var_simple(name, "bench", "0");
  create_var_simple("msg", "bench", "");
  create_var_simple("speed", "bench", "1.5");
}

void* must_compile(const std::string& src, benchmark::State& state) {
  char err[SCRIPT_ERR_SIZE] = {};
  void* h = script_compile(src.c_str(), err);
  if (h == nullptr) state.SkipWithError(err);
  return h;
}

void BM_Compile10LineStepScript(benchmark::State& state) {
  make_vars();
  for (auto _ : state) {
    void* h = script_compile(kStepScript, nullptr);
    benchmark::DoNotOptimize(h);
    script_free(h);
  }
}
BENCHMARK(BM_Compile10LineStepScript);

// a = b + 1 with integer variables; each thread has its own handle and its own variables, as
// each task thread has its own nodes.
void BM_ExecuteAssign(benchmark::State& state) {
  const std::string a = "a" + std::to_string(state.thread_index());
  const std::string b = "b" + std::to_string(state.thread_index());
  create_var_simple(a.c_str(), "bench", "0");
  create_var_simple(b.c_str(), "bench", "41");
  void* h = must_compile(a + " = " + b + " + 1", state);
  char err[SCRIPT_ERR_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(script_execute(h, err));
  state.SetItemsProcessed(state.iterations());
  script_free(h);
}
BENCHMARK(BM_ExecuteAssign)->Threads(1)->Threads(8)->UseRealTime();

void BM_CalculateTextConcat(benchmark::State& state) {
  make_vars();
  void* h = must_compile("\"x=\" + a", state);
  for (auto _ : state) {
    IScriptValue* v = script_calculate(h, nullptr);
    benchmark::DoNotOptimize(v->get_string());
    v->release();
  }
  script_free(h);
}
BENCHMARK(BM_CalculateTextConcat);

void BM_While1000(benchmark::State& state) {
  void* h = must_compile("var i = 0; while (i < 1000) i += 1", state);
  for (auto _ : state) benchmark::DoNotOptimize(script_execute(h, nullptr));
  script_free(h);
}
BENCHMARK(BM_While1000);

}  // namespace

BENCHMARK_MAIN();

// Speed of the script engine, measured against Lua 5.4 in the same run: absolute times drift
// on a shared machine, so the figures that count are the ratios ("x_..." counters: our time
// divided by Lua's, lower is better; "scale": the rate on 8 threads over the rate on one).
//
// The Lua side runs the same text as one precompiled chunk through lua_pcall (a host must catch
// a script's errors, as script_execute does), with its globals either plain or bound to C
// integers through __index/__newindex, the way a host would bind its own variables.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "expr.h"
#include "tagdb.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  for (const char* name : {"t1", "cnt", "total", "flag", "done", "a", "b"})
    create_var_simple(name, "bench", "0");
  create_var_simple("msg", "bench", "");
  create_var_simple("speed", "bench", "1.5");
}

void* must_compile(const std::string& src, benchmark::State& state) {
  char err[SCRIPT_ERR_SIZE] = {};
  void* h = script_compile(src.c_str(), err);
  if (h == nullptr) state.SkipWithError(err);
  return h;
}

// ---------------------------------------------------------------------------------------------
// The Lua yardstick
// ---------------------------------------------------------------------------------------------

// A C integer that Lua scripts see as the global of that name.
struct LuaBinding {
  const char* name;
  int* value;
};

int bound_index(lua_State* L) {
  auto* b = static_cast<const LuaBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* key = lua_tostring(L, 2);
  for (; key != nullptr && b->name != nullptr; ++b) {
    if (strcmp(b->name, key) == 0) {
      lua_pushinteger(L, *b->value);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

int bound_newindex(lua_State* L) {
  auto* b = static_cast<const LuaBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* key = lua_tostring(L, 2);
  for (; key != nullptr && b->name != nullptr; ++b) {
    if (strcmp(b->name, key) == 0) {
      *b->value = static_cast<int>(luaL_checkinteger(L, 3));
      return 0;
    }
  }
  lua_rawset(L, 1);
  return 0;
}

// One Lua state holding one precompiled chunk. bindings: NULL for plain globals (each set to
// the integer 41 first), else a list ending with a NULL name that the chunk's globals reach.
class LuaChunk {
 public:
  LuaChunk(const char* text, const LuaBinding* bindings) : L_(luaL_newstate()) {
    if (luaL_loadstring(L_, text) != LUA_OK) return;
    if (bindings == nullptr) {
      for (const LuaBinding* b = kPlainNames; b->name != nullptr; ++b) {
        lua_pushinteger(L_, 41);
        lua_setglobal(L_, b->name);
      }
    } else {
      lua_newtable(L_);  // the chunk's environment: empty, every global goes to C
      lua_newtable(L_);
      lua_pushlightuserdata(L_, const_cast<LuaBinding*>(bindings));
      lua_pushcclosure(L_, bound_index, 1);
      lua_setfield(L_, -2, "__index");
      lua_pushlightuserdata(L_, const_cast<LuaBinding*>(bindings));
      lua_pushcclosure(L_, bound_newindex, 1);
      lua_setfield(L_, -2, "__newindex");
      lua_setmetatable(L_, -2);
      lua_setupvalue(L_, -2, 1);  // _ENV
    }
    ok_ = true;
  }
  ~LuaChunk() { lua_close(L_); }
  LuaChunk(const LuaChunk&) = delete;
  LuaChunk& operator=(const LuaChunk&) = delete;

  bool ok() const { return ok_; }
  bool run() {
    lua_pushvalue(L_, 1);
    return lua_pcall(L_, 0, 0, 0) == LUA_OK;
  }

 private:
  static constexpr LuaBinding kPlainNames[] = {{"a", nullptr}, {"b", nullptr}, {nullptr, nullptr}};
  lua_State* L_;
  bool ok_ = false;
};

// Nanoseconds per call of fn over n calls.
template <typename Fn>
double ns_per_call(int n, Fn&& fn) {
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < n; ++i) fn();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

// ---------------------------------------------------------------------------------------------
// Running a compiled assignment
// ---------------------------------------------------------------------------------------------

// a = b + 1 on two integer variables against the same chunk in Lua, in turns of 1,000 runs so
// that a drift of the machine's speed meets all three alike.
void BM_AssignVsLua(benchmark::State& state) {
  IPVar* a = create_var_simple("a", "bench", "0");
  IPVar* b = create_var_simple("b", "bench", "0");
  b->set_int(41);
  void* h = must_compile("a = b + 1", state);
  int ca = 0, cb = 41;
  const LuaBinding bindings[] = {{"a", &ca}, {"b", &cb}, {nullptr, nullptr}};
  LuaChunk bound("a = b + 1", bindings), plain("a = b + 1", nullptr);
  if (!bound.ok() || !plain.ok()) state.SkipWithError("Lua did not load the chunk");
  constexpr int kTurn = 1000;
  double ours = 0, lua_bound = 0, lua_plain = 0;
  char err[SCRIPT_ERR_SIZE];
  for (auto _ : state) {
    ours += ns_per_call(kTurn, [&] { benchmark::DoNotOptimize(script_execute(h, err)); });
    lua_bound += ns_per_call(kTurn, [&] { benchmark::DoNotOptimize(bound.run()); });
    lua_plain += ns_per_call(kTurn, [&] { benchmark::DoNotOptimize(plain.run()); });
  }
  if (a->get_int() != 42 || ca != 42) state.SkipWithError("a script did not run");
  const double turns = static_cast<double>(state.iterations());
  state.counters["ns"] = ours / turns;
  state.counters["lua_bound_ns"] = lua_bound / turns;
  state.counters["lua_plain_ns"] = lua_plain / turns;
  state.counters["x_bound"] = ours / lua_bound;
  state.counters["x_plain"] = ours / lua_plain;
  script_free(h);
}
BENCHMARK(BM_AssignVsLua);

// The rate of the scripts, each run by a thread of its own, all at once: runs per second of the
// wall clock, and runs per second of the threads' own processor time (what they would give with
// a core each, however busy the machine is; a thread asleep on a lock uses no processor time,
// so this figure only complements the first).
struct Rate {
  double wall = 0;
  double cpu = 0;
};

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

Rate run_at_once(const std::vector<std::string>& scripts) {
  constexpr int kRuns = 500000;
  std::vector<void*> handles;
  for (const std::string& src : scripts) handles.push_back(script_compile(src.c_str(), nullptr));
  std::vector<double> cpu(handles.size());
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < handles.size(); ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {}
      const double start = thread_cpu_seconds();
      for (int i = 0; i < kRuns; ++i) script_execute(handles[t], nullptr);
      cpu[t] = thread_cpu_seconds() - start;
    });
  }
  while (ready.load() < static_cast<int>(handles.size())) {}
  const Clock::time_point t0 = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  for (void* h : handles) script_free(h);
  const double runs = static_cast<double>(handles.size()) * kRuns;
  double cpu_secs = 0;
  for (double c : cpu) cpu_secs += c;
  return {runs / secs, runs / cpu_secs * static_cast<double>(handles.size())};
}

// The best of two rates: other work on the machine only ever slows a run down.
Rate best(const Rate& a, const Rate& b) {
  return {std::max(a.wall, b.wall), std::max(a.cpu, b.cpu)};
}

// n copies of "<a>N = b + 1" (N the copy's number when own_target, else nothing).
std::vector<std::string> assignments(int n, const std::string& a, bool own_target) {
  std::vector<std::string> out;
  for (int t = 0; t < n; ++t) {
    const std::string target = own_target ? a + std::to_string(t) : a;
    create_var_simple(target.c_str(), "bench", "0");
    out.push_back(target + " = b + 1");
  }
  return out;
}

// Eight task threads running their own "aN = b + 1" at once, b shared: reading a variable must
// not serialise them. "scale" is the rate of 8 threads over the rate of one (8 is perfect);
// "scale_all_shared" the same with one shared "a" written by all eight; "scale_no_vars" that of
// a script of locals only, which shows what the machine gives at the time; "scale_cpu" the
// scale by processor time (see Rate). Each figure is the best of the runs.
void BM_AssignOn8Threads(benchmark::State& state) {
  create_var_simple("b", "bench", "41");
  const std::vector<std::string> no_vars(8, "var x = 41; x = x + 1");
  Rate one, eight, shared, one_local, eight_local;
  for (auto _ : state) {
    one = best(one, run_at_once(assignments(1, "a", true)));
    eight = best(eight, run_at_once(assignments(8, "a", true)));
    shared = best(shared, run_at_once(assignments(8, "a", false)));
    one_local = best(one_local, run_at_once({no_vars[0]}));
    eight_local = best(eight_local, run_at_once(no_vars));
  }
  state.counters["runs_per_s_1"] = one.wall;
  state.counters["runs_per_s_8"] = eight.wall;
  state.counters["scale"] = eight.wall / one.wall;
  state.counters["scale_all_shared"] = shared.wall / one.wall;
  state.counters["scale_no_vars"] = eight_local.wall / one_local.wall;
  state.counters["scale_cpu"] = eight.cpu / one.cpu;
}
BENCHMARK(BM_AssignOn8Threads)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------------------------
// Compiling
// ---------------------------------------------------------------------------------------------

// A one-line node script, compiled and freed, against Lua loading the same line: most scripts
// of a flow folder are such lines, so their compile is a large part of a load.
void BM_CompileOneLineVsLua(benchmark::State& state) {
  make_vars();
  const char* const line = "a = b + 1";
  lua_State* L = luaL_newstate();
  constexpr int kTurn = 200;
  double ours = 0, lua = 0;
  for (auto _ : state) {
    ours += ns_per_call(kTurn, [&] {
      void* h = script_compile(line, nullptr);
      benchmark::DoNotOptimize(h);
      script_free(h);
    });
    lua += ns_per_call(kTurn, [&] {
      benchmark::DoNotOptimize(luaL_loadstring(L, line));
      lua_pop(L, 1);
    });
  }
  lua_close(L);
  state.counters["ns"] = ours / state.iterations();
  state.counters["lua_ns"] = lua / state.iterations();
  state.counters["x_lua"] = ours / lua;
}
BENCHMARK(BM_CompileOneLineVsLua);

void BM_Compile10LineStepScript(benchmark::State& state) {
  make_vars();
  for (auto _ : state) {
    void* h = script_compile(kStepScript, nullptr);
    benchmark::DoNotOptimize(h);
    script_free(h);
  }
}
BENCHMARK(BM_Compile10LineStepScript);

// ---------------------------------------------------------------------------------------------
// Texts and loops
// ---------------------------------------------------------------------------------------------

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

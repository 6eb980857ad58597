// Many threads compile and run their own handles at once, as flow and task threads do; meant to
// run under ThreadSanitizer too (PEX_SANITIZE=thread).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "expr_testkit.h"
#include "tagdb.h"

namespace {

// Each script_calculate3 call evaluates one argument and moves args on; null ends the loop. The
// same value object receives every argument and finally the result, so the sum is kept in total
// until all are read. The first failing argument ends the call with its code.
int32_t add_args(void* args, IScriptValue* value, char* error, int32_t) {
  int32_t total = 0;
  while (args != nullptr) {
    int32_t rc = script_calculate3(&args, value, error);
    if (rc != 0) return rc;
    total += value->get_int();
  }
  value->set_int(total);
  return 0;
}

int32_t late_fun(void*, IScriptValue* value, char*, int32_t) { return value->set_int(7), 0; }

// Each thread's counter variable starts at 0 and is written by that thread alone, so a lost update
// shows in the final count.
TEST(ExprThreads, EightThreadsRunTheirOwnHandles) {
  ASSERT_EQ(script_reg_fun("add_args", add_args), 0);
  constexpr int kThreads = 8;
  constexpr int kRuns = 2000;
  for (int t = 0; t < kThreads; ++t) {
    std::string name = "th" + std::to_string(t);
    ASSERT_NE(create_var_simple(name.c_str(), "test", "0"), nullptr);
  }
  // Sized before the threads start: each thread writes its own element only, and the main thread
  // reads them after join, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string v = "th" + std::to_string(t);
      void* count = exprtest::compile(v + " = " + v + " + 1");
      // Sums i from 0 to 19, which gives the 190 checked below. The third argument reads the
      // thread's tagdb variable twice and cancels to 0, adding shared lookups without changing the
      // sum.
      void* local =
          exprtest::compile("var s = 0; for (var i = 0; i < 20; i += 1) s = add_args(s, i, " + v +
                            " - " + v + "); s");
      if (count == nullptr || local == nullptr) {
        failures[t] = "compile failed";
        return;
      }
      for (int i = 0; i < kRuns && failures[t].empty(); ++i) {
        char err[SCRIPT_ERR_SIZE] = {};
        if (script_execute(count, err) != 0) failures[t] = err;
        IScriptValue* r = script_calculate(local, err);
        if (r == nullptr || r->get_int() != 190) failures[t] = r ? r->get_string() : err;
        if (r != nullptr) r->release();
        if (i % 100 == 0) {  // compiling while others run and while built-ins are registered
          void* h = exprtest::compile("add_args(1, 2)");
          if (h == nullptr) failures[t] = "recompile failed";
          else script_free(h);
        }
      }
      script_free(count);
      script_free(local);
    });
  }
  // Registers new names while the workers compile and run; no script here calls them.
  for (int i = 0; i < 50; ++i) script_reg_fun(("late" + std::to_string(i)).c_str(), late_fun);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    std::string name = "th" + std::to_string(t);
    EXPECT_EQ(get_ipvars(name.c_str())->get_int(), kRuns) << name;
  }
}

}  // namespace

// The limits that keep an operator's script from taking the controller down: evaluation steps
// and nesting depth, when compiling and when running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

#include "expr_testkit.h"

using exprtest::compile;
using exprtest::exec;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

namespace {

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(ExprLimits, EndlessLoopsStopAtTheStepLimit) {
  for (const char* src : {"while (1) {}", "for (;;);", "var i = 0; while (1) i = i + 1",
                          "var i = 0; while (1) { if (i < 0) break; continue }"}) {
    exprtest::Outcome o = exec(src);
    EXPECT_EQ(o.rc, SCRIPT_E_SCRIPT) << src;
    EXPECT_THAT(o.msg, MatchesRegex("1:[0-9]+: step limit exceeded")) << src;
  }
}

TEST(ExprLimits, LongButFiniteLoopsRun) {
  // About 7 steps an iteration: well inside the limit.
  exprtest::Outcome o = exprtest::calc("var i = 0; while (i < 1000000) i += 1; i");
  EXPECT_EQ(o.rc, 0) << o.msg;
  EXPECT_EQ(o.text, "1000000");
}

// Deep texts are refused with a message, never by running out of stack.
TEST(ExprLimits, NestingIsLimitedWhenCompiling) {
  struct Case {
    std::string src;
    bool compiles;
  } cases[] = {
      {repeat("(", 150) + "1" + repeat(")", 150), true},
      {repeat("(", 250) + "1" + repeat(")", 250), false},
      {repeat("(", 100000) + "1" + repeat(")", 100000), false},
      {repeat("-", 150) + "1", true},
      {repeat("-", 100000) + "1", false},
      {"1" + repeat(" + 1", 100000), true},  // a chain is folded, not nested
      {repeat("1 + (", 150) + "1" + repeat(")", 150), true},
      {repeat("1 + (", 250) + "1" + repeat(")", 250), false},
      {repeat("a = ", 100000) + "1", false},
      {repeat("1 ? 1 : ", 100000) + "1", false},
      {repeat("{", 150) + repeat("}", 150), true},
      {repeat("{", 100000) + repeat("}", 100000), false},
      {repeat("if (1) ", 150) + "a = 1", true},
      {repeat("while (0) ", 100000) + "a = 1", false},
  };
  for (const Case& c : cases) {
    std::string msg;
    void* h = compile(c.src, &msg);
    EXPECT_EQ(h != nullptr, c.compiles) << c.src.substr(0, 40) << ": " << msg;
    if (!c.compiles) {
      EXPECT_THAT(msg, EndsWith(": nesting too deep")) << c.src.substr(0, 40);
    }
    if (h != nullptr) script_free(h);
  }
}

// What compiles also runs: the depth counted while running never refuses a compiled script.
TEST(ExprLimits, DeepestCompiledScriptsRun) {
  const std::function<std::string(int)> shapes[] = {
      [](int n) { return "var x = " + repeat("-(", n) + "1" + repeat(")", n); },
      [](int n) { return "var x = " + repeat("1 + (", n) + "1" + repeat(")", n); },
      [](int n) { return "var i = 0; " + repeat("while (i < 1) ", n) + "i += 1"; },
  };
  for (const auto& shape : shapes) {
    int n = 1;
    for (; n < 400; ++n) {
      void* h = compile(shape(n));
      if (h == nullptr) break;
      char err[SCRIPT_ERR_SIZE] = {};
      EXPECT_EQ(script_execute(h, err), 0) << shape(n).substr(0, 30) << " n=" << n << ": " << err;
      script_free(h);
    }
    EXPECT_GT(n, 90) << shape(1);
    EXPECT_LT(n, 400) << shape(1);
  }
}

// Runs fn on a thread of its own with a stack of 256 KiB, far less than a script of 64 KiB would
// need if each of its operators took a level of recursion.
void on_small_stack(void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_t th;
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* c) -> void* {
                  static_cast<Call*>(c)->fn(static_cast<Call*>(c)->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

// A left-associative run of binary operators is no nesting: as long as a script text of 64 KiB
// lets it be, it compiles, runs, and folds from the left.
TEST(ExprLimits, LongOperatorChainsRunAtAnyLength) {
  struct Case {
    std::string src;
    const char* value;
  };
  static const std::vector<Case> cases = {
      {"1" + repeat("+1", 32767), "32768"},
      {"65535" + repeat("-1", 32760), "32775"},  // from the left: 65535 - 1 - 1 ...
      {repeat("2*3+", 16383) + "0", "98298"},    // higher precedence inside the chain
      {repeat("1&&", 21844) + "1", "1"},
      {repeat("0||", 21844) + "2", "1"},
      {repeat("0|", 32766) + "5", "5"},
      {"'' + " + repeat("'ab' + ", 9361) + "'!'", nullptr},  // text: its length is checked
  };
  for (const Case& c : cases) ASSERT_LE(c.src.size(), 65536u) << c.src.substr(0, 20);
  on_small_stack(
      [](void*) {
        for (const Case& c : cases) {
          exprtest::Outcome o = exprtest::calc(c.src);
          EXPECT_EQ(o.rc, 0) << c.src.substr(0, 20) << ": " << o.msg;
          if (c.value != nullptr) EXPECT_EQ(o.text, c.value) << c.src.substr(0, 20);
          else EXPECT_EQ(o.text, repeat("ab", 9361) + "!");
        }
      },
      nullptr);
}

// A built-in that runs another script continues its caller's depth, so recursion through
// built-ins ends with a message instead of a stack overflow.
void* g_recursive = nullptr;
int32_t recurse(void*, IScriptValue*, char* error, int32_t check) {
  if (check) return 0;
  return script_execute(g_recursive, error);
}

TEST(ExprLimits, NestingIsLimitedWhenRunning) {
  ASSERT_EQ(script_reg_fun("recurse", recurse), 0);
  g_recursive = compile("recurse()");
  ASSERT_NE(g_recursive, nullptr);
  char err[SCRIPT_ERR_SIZE] = {};
  EXPECT_EQ(script_execute(g_recursive, err), SCRIPT_E_SCRIPT);
  EXPECT_THAT(err, MatchesRegex("1:1: nesting too deep"));
  script_free(g_recursive);
}

}  // namespace

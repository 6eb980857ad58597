// Running a compiled assignment of integer variables allocates nothing: the execution state
// lives on the running thread's stack. Its own executable, as it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "expr_testkit.h"
#include "tagdb.h"

namespace {
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// g++ takes these replacements for a mismatch of new and free; they are the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

int32_t twice(void* args, IScriptValue* value, char* error, int32_t) {
  int32_t rc = script_calculate3(&args, value, error);
  if (rc == 0) value->set_int(value->get_int() * 2);
  return rc;
}

TEST(ExprAllocation, RunningNumericScriptsAllocatesNothing) {
  ASSERT_EQ(script_reg_fun("twice", twice), 0);
  ASSERT_NE(create_var_simple("a", "test", "0"), nullptr);
  ASSERT_NE(create_var_simple("b", "test", "41"), nullptr);
  for (const char* src : {"a = b + 1", "var i = 0; while (i < 100) i += 1; a = i",
                          "a = twice(b) > 80 ? b * 2.5 : -1"}) {
    void* h = exprtest::compile(src);
    ASSERT_NE(h, nullptr) << src;
    char err[SCRIPT_ERR_SIZE];
    ASSERT_EQ(script_execute(h, err), 0) << err;  // the first run looks the variables up
    g_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 100; ++i) script_execute(h, err);
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0) << src;
    script_free(h);
  }
}

}  // namespace

// Built-ins: lazy arguments through script_calculate3, usage errors, check mode at compile time,
// failing built-ins and misuse of the cursor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "expr_testkit.h"
#include "tagdb.h"

using exprtest::calc;
using exprtest::compile;
using exprtest::exec;
using ::testing::HasSubstr;

namespace {

std::atomic<int> g_checks{0};   // need_int calls in check mode
std::atomic<int> g_actions{0};  // need_int calls that acted

void usage(char* error, const char* text) {
  if (error != nullptr) strcpy(error, text);
}

// Like the system's flow built-ins: one integer argument, usage texts, check mode.
int32_t need_int(void* args, IScriptValue* value, char* error, int32_t check) {
  int32_t rc = script_calculate3(&args, value, error);
  if (rc != 0) return rc;
  if (args != nullptr) return usage(error, "need_int(x)只允许传入1个参数."), SCRIPT_E_SCRIPT;
  if (value->get_type() != SCRIPT_INT)
    return usage(error, "need_int(x)入参必须是整数"), SCRIPT_E_SCRIPT;
  if (check) return ++g_checks, 0;
  ++g_actions;
  value->set_int(value->get_int() * 2);
  return 0;
}

// Evaluates only its first argument.
int32_t lazy_first(void* args, IScriptValue* value, char* error, int32_t) {
  return script_calculate3(&args, value, error);
}

// Adds every argument; an integer unless a real was among them.
int32_t sum(void* args, IScriptValue* value, char* error, int32_t) {
  int32_t isum = 0;
  double dsum = 0;
  bool real = false;
  while (args != nullptr) {
    int32_t rc = script_calculate3(&args, value, error);
    if (rc != 0) return rc;
    real = real || value->get_type() == SCRIPT_DOUBLE;
    isum += value->get_int();
    dsum += value->get_double();
  }
  if (real) value->set_double(dsum);
  else value->set_int(isum);
  return 0;
}

int32_t count_args(void* args, IScriptValue* value, char* error, int32_t) {
  int32_t n = 0;
  for (; args != nullptr; ++n) script_calculate3(&args, value, error);
  value->set_int(n);
  return 0;
}

// The argument as text, through get_string.
int32_t echo_text(void* args, IScriptValue* value, char* error, int32_t) {
  int32_t rc = script_calculate3(&args, value, error);
  if (rc != 0) return rc;
  std::string s = value->get_string();
  value->set_string(s.c_str());
  return 0;
}

// Fails with its argument as the code and no message (not in check mode).
int32_t fail_code(void* args, IScriptValue* value, char* error, int32_t check) {
  int32_t rc = script_calculate3(&args, value, error);
  if (rc != 0 || check) return rc;
  return value->get_int();
}

// Ignores a failed evaluation of its argument.
int32_t swallow(void* args, IScriptValue* value, char*, int32_t) {
  script_calculate3(&args, value, nullptr);
  value->set_int(0);
  return 0;
}

// Hands script_calculate3 a cursor that is not its own.
int32_t forge_cursor(void*, IScriptValue* value, char* error, int32_t check) {
  if (check) return 0;
  int32_t fake = 0;
  void* cursor = &fake;
  return script_calculate3(&cursor, value, error);
}

int32_t thrower(void*, IScriptValue*, char*, int32_t check) {
  if (check) return 0;
  throw std::runtime_error("boom");
}

// Releases the value the engine handed it, then still stores into it.
int32_t releaser(void* args, IScriptValue* value, char* error, int32_t) {
  value->release();
  int32_t rc = script_calculate3(&args, value, error);
  value->set_int(value->get_int() + 1);
  return rc;
}

int32_t answer_one(void*, IScriptValue* value, char*, int32_t) { return value->set_int(1), 0; }
int32_t answer_two(void*, IScriptValue* value, char*, int32_t) { return value->set_int(2), 0; }

class ExprBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, ScriptFun> funs[] = {
        {"need_int", need_int},     {"lazy_first", lazy_first},     {"sum", sum},
        {"count_args", count_args}, {"echo_text", echo_text},       {"fail_code", fail_code},
        {"swallow", swallow},       {"forge_cursor", forge_cursor}, {"thrower", thrower},
        {"releaser", releaser},
    };
    for (auto& [name, fn] : funs) ASSERT_EQ(script_reg_fun(name, fn), 0) << name;
    g_checks = 0, g_actions = 0;
  }
};

struct Case {
  const char* src;
  int32_t type;
  const char* text;
};

TEST_F(ExprBuiltins, ArgumentsAreEvaluatedByTheBuiltin) {
  const Case cases[] = {
      {"var n = 0; lazy_first(1, n = 5); n", SCRIPT_INT, "0"},  // the second never ran
      {"lazy_first(7, 1 / 0)", SCRIPT_INT, "7"},
      {"var n = 3; lazy_first(n = n + 1) + n", SCRIPT_INT, "8"},  // in the script's locals
      {"count_args()", SCRIPT_INT, "0"},
      {"count_args(1, 'a', 2.5)", SCRIPT_INT, "3"},
      {"var x = 4; sum(1, x, x * 2)", SCRIPT_INT, "13"},
      {"sum(1, 0.5)", SCRIPT_DOUBLE, "1.5"},
      {"lazy_first(sum(1, 2), 5)", SCRIPT_INT, "3"},  // nested calls keep their own cursors
      {"echo_text(12) + echo_text(2.5)", SCRIPT_TEXT, "122.5"},
      {"need_int(4) + 1", SCRIPT_INT, "9"},
      {"releaser(1)", SCRIPT_INT, "2"},
  };
  for (const Case& c : cases) {
    exprtest::Outcome o = calc(c.src);
    EXPECT_EQ(o.rc, 0) << c.src << ": " << o.msg;
    EXPECT_EQ(o.type, c.type) << c.src;
    EXPECT_EQ(o.text, c.text) << c.src;
  }
}

// A call with constant arguments is run once in check mode when compiled; its usage error is the
// compile error, word for word.
TEST_F(ExprBuiltins, CheckModeAtCompileTime) {
  struct CheckCase {
    const char* src;
    const char* msg;  // "" when it compiles
    int checks;       // check-mode calls while compiling
  } cases[] = {
      {"need_int(1.5)", "need_int(x)入参必须是整数", 0},
      {"need_int(1, 2)", "need_int(x)只允许传入1个参数.", 0},
      {"need_int()", "1:1: missing argument of 'need_int'", 0},
      {"x = 1\nneed_int(1 / 0)", "2:12: division by zero", 0},
      {"need_int(2)", "", 1},
      {"need_int(-(3 + 4) * 2)", "", 1},
      {"need_int(need_int(2))", "", 1},  // only the inner call is constant
      {"var x = 1.5; need_int(x)", "", 0},
      {"while (0) need_int('text')", "need_int(x)入参必须是整数", 0},  // also where it never runs
  };
  for (const CheckCase& c : cases) {
    g_checks = 0;
    std::string msg;
    void* h = compile(c.src, &msg);
    EXPECT_EQ(h == nullptr, c.msg[0] != '\0') << c.src;
    EXPECT_EQ(msg, c.msg) << c.src;
    EXPECT_EQ(g_checks.load(), c.checks) << c.src;
    EXPECT_EQ(g_actions.load(), 0) << c.src << ": check mode acted";
    if (h != nullptr) script_free(h);
  }
}

TEST_F(ExprBuiltins, FailingBuiltinFailsTheScript) {
  IPVar* after = create_var_simple("after", "test", "0");
  struct FailCase {
    const char* src;
    int32_t rc;
    const char* msg;
  } cases[] = {
      {"var x = 1.5; need_int(x); after = 1", SCRIPT_E_SCRIPT, "need_int(x)入参必须是整数"},
      {"var z = 0; need_int(10 / z); after = 1", SCRIPT_E_SCRIPT, "1:24: division by zero"},
      {"fail_code(-988); after = 1", -988, "1:1: 'fail_code' failed with code -988"},
      {"var a = 1\n  a = fail_code(7)", 7, "2:7: 'fail_code' failed with code 7"},
      {"thrower(); after = 1", SCRIPT_E_SCRIPT, "1:1: 'thrower' raised an exception"},
      {"forge_cursor(); after = 1", SCRIPT_E_ARG,
       "script_calculate3: the cursor is not the running call's"},
  };
  for (const FailCase& c : cases) {
    exprtest::Outcome o = exec(c.src);
    EXPECT_EQ(o.rc, c.rc) << c.src;
    EXPECT_EQ(o.msg, c.msg) << c.src;
  }
  EXPECT_EQ(after->get_int(), 0) << "a statement after the failed call ran";
}

TEST_F(ExprBuiltins, UnknownFunctionIsACompileError) {
  std::string msg;
  EXPECT_EQ(compile("a = 1\nnot_registered(1)", &msg), nullptr);
  EXPECT_EQ(msg, "2:1: unknown function 'not_registered'");
}

TEST_F(ExprBuiltins, CalculateOutsideABuiltinIsRefused) {
  char err[SCRIPT_ERR_SIZE] = {};
  int32_t fake = 0;
  void* cursor = &fake;
  void* h = compile("1");
  IScriptValue* v = script_calculate(h, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(script_calculate3(&cursor, v, err), SCRIPT_E_ARG);
  EXPECT_STREQ(err, "script_calculate3: called outside a built-in");
  EXPECT_EQ(script_calculate3(nullptr, v, nullptr), SCRIPT_E_ARG);
  v->release();
  script_free(h);
}

// A built-in that ignores a failed argument cannot carry a run past the step limit.
TEST_F(ExprBuiltins, LimitsHoldThroughASwallowingBuiltin) {
  exprtest::Outcome o = exec("while (1) swallow(1 + 1)");
  EXPECT_EQ(o.rc, SCRIPT_E_SCRIPT);
  EXPECT_THAT(o.msg, HasSubstr("step limit exceeded"));
}

TEST_F(ExprBuiltins, Registration) {
  struct RegCase {
    const char* name;
    ScriptFun fn;
    int32_t rc;
  } cases[] = {
      {"ok_name", answer_one, 0},           {"_x9", answer_one, 0},
      {nullptr, answer_one, SCRIPT_E_ARG},  {"", answer_one, SCRIPT_E_ARG},
      {"9lives", answer_one, SCRIPT_E_ARG}, {"a-b", answer_one, SCRIPT_E_ARG},
      {"while", answer_one, SCRIPT_E_ARG},  {"no_fn", nullptr, SCRIPT_E_ARG},
  };
  for (const RegCase& c : cases)
    EXPECT_EQ(script_reg_fun(c.name, c.fn), c.rc) << (c.name ? c.name : "NULL");

  // Registering again replaces the function for later compiles; compiled handles keep theirs.
  void* old_handle = compile("ok_name()");
  ASSERT_EQ(script_reg_fun("ok_name", answer_two), 0);
  void* new_handle = compile("ok_name()");
  for (auto [h, want] : {std::pair{old_handle, 1}, std::pair{new_handle, 2}}) {
    IScriptValue* v = script_calculate(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->get_int(), want);
    v->release();
    script_free(h);
  }
}

}  // namespace

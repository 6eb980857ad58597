// Names that are no locals are the variables of tagdb: read and written at every use, with the
// variable's own type kept.
#include <gtest/gtest.h>

#include "expr_testkit.h"
#include "tagdb.h"

using exprtest::calc;
using exprtest::compile;

namespace {

class ExprVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = create_var_simple("a", "test", "0");
    b_ = create_var_simple("b", "test", "41");
    r_ = create_var_simple("r", "test", "1.5");
    t_ = create_var_simple("t", "test", "hello");
    ASSERT_TRUE(a_ && b_ && r_ && t_);
  }
  IPVar* var(const char* name) { return get_ipvars(name); }
  IPVar *a_ = nullptr, *b_ = nullptr, *r_ = nullptr, *t_ = nullptr;
};

TEST_F(ExprVariables, ReadAndWriteThroughTagdb) {
  exprtest::Outcome o = exprtest::exec("a = b + 1");
  ASSERT_EQ(o.rc, 0) << o.msg;
  EXPECT_EQ(a_->get_type(), VAR_INT);
  EXPECT_EQ(a_->get_int(), 42);

  struct Case {
    const char* src;
    int32_t type;
    const char* text;
  } reads[] = {
      {"b / 2", SCRIPT_INT, "20"},
      {"r + 1", SCRIPT_DOUBLE, "2.5"},
      {"t + 1", SCRIPT_TEXT, "hello1"},
      {"var b = 1; b", SCRIPT_INT, "1"},  // a local comes first
  };
  for (const Case& c : reads) {
    exprtest::Outcome v = calc(c.src);
    EXPECT_EQ(v.rc, 0) << c.src << ": " << v.msg;
    EXPECT_EQ(v.type, c.type) << c.src;
    EXPECT_EQ(v.text, c.text) << c.src;
  }
  EXPECT_EQ(b_->get_int(), 41);
}

// A value stored into a variable takes the variable's type, and the assignment's value is the
// value as stored.
TEST_F(ExprVariables, WritingKeepsTheVariablesType) {
  struct Case {
    const char* src;
    const char* name;
    int type;            // tagdb's type afterwards
    const char* value;   // tagdb's text afterwards
    const char* result;  // the script's value
  } cases[] = {
      {"a = 2.6", "a", VAR_INT, "3", "3"},
      {"a = '7 pcs'", "a", VAR_INT, "7", "7"},
      {"a = 5; a += 0.4", "a", VAR_INT, "5", "5"},
      {"r = 2", "r", VAR_DOUBLE, "2", "2"},
      {"r = '0.25'", "r", VAR_DOUBLE, "0.25", "0.25"},
      {"t = 5", "t", VAR_TEXT, "5", "5"},
      {"t = 2.5 * 2", "t", VAR_TEXT, "5", "5"},
      {"t = 'hello'; t += '!'", "t", VAR_TEXT, "hello!", "hello!"},
  };
  for (const Case& c : cases) {
    exprtest::Outcome o = calc(c.src);
    ASSERT_EQ(o.rc, 0) << c.src << ": " << o.msg;
    EXPECT_EQ(o.text, c.result) << c.src;
    IPVar* v = var(c.name);
    EXPECT_EQ(v->get_type(), c.type) << c.src;
    char buf[256];
    v->copy_text(buf);
    EXPECT_STREQ(buf, c.value) << c.src;
  }
}

// tagdb keeps 255 bytes of a text; the script's value says what was stored.
TEST_F(ExprVariables, LongTextIntoVariableIsCutAsStored) {
  exprtest::Outcome o = calc("var s = 'x'; var i = 0; while (i < 9) { s = s + s; i += 1 }; t = s");
  ASSERT_EQ(o.rc, 0) << o.msg;
  EXPECT_EQ(o.text.size(), static_cast<size_t>(VAR_TEXT_MAX));
  char buf[256];
  t_->copy_text(buf);
  EXPECT_EQ(strlen(buf), static_cast<size_t>(VAR_TEXT_MAX));
}

// The value is never cached: other threads and the host change variables between runs.
TEST_F(ExprVariables, EveryRunReadsTheCurrentValue) {
  void* h = compile("a");
  ASSERT_NE(h, nullptr);
  auto run = [&]() {
    IScriptValue* v = script_calculate(h, nullptr);
    std::string s = v ? v->get_string() : "<fail>";
    if (v) v->release();
    return s;
  };
  a_->set_int(5);
  EXPECT_EQ(run(), "5");
  a_->set_int(9);
  EXPECT_EQ(run(), "9");
  a_->set_text("now a text");
  EXPECT_EQ(run(), "now a text");
  script_free(h);
}

// A variable created after the script was compiled is found when the script runs.
TEST_F(ExprVariables, VariableCreatedAfterCompiling) {
  void* h = compile("late_var = late_var + 2; late_var");
  ASSERT_NE(h, nullptr);
  char err[SCRIPT_ERR_SIZE] = {};
  EXPECT_EQ(script_execute(h, err), SCRIPT_E_SCRIPT);
  EXPECT_STREQ(err, "1:12: unknown variable 'late_var'");
  ASSERT_NE(create_var_simple("late_var", "test", "40"), nullptr);
  IScriptValue* v = script_calculate(h, err);
  ASSERT_NE(v, nullptr) << err;
  EXPECT_EQ(v->get_int(), 42);
  v->release();
  EXPECT_EQ(var("late_var")->get_int(), 42);
  script_free(h);
}

}  // namespace

// The script language: values and types of expressions, statements, and the scripts that must
// not compile or must fail while running, with their messages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "expr_testkit.h"

using exprtest::calc;
using exprtest::compile;
using exprtest::exec;

namespace {

// Runs short scripts through the compiler and the interpreter and compares the outcome with tables
// of expected results. Value tables go through expect_values, which checks the return code, type
// and text of the script's last expression; error tables compare the whole message, including its
// line:column prefix. The later tests call script_compile, script_execute and script_calculate
// directly to check buffer limits, null arguments and the reuse of a handle. There, values are
// given back with release and handles with script_free.
constexpr int32_t I = SCRIPT_INT, R = SCRIPT_DOUBLE, T = SCRIPT_TEXT;

// The type is checked beside the text because the text alone can hide it: '1.5' * 2 prints as 3
// but is a real.
struct ValueCase {
  const char* src;
  int32_t type;
  const char* text;
};

void expect_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    exprtest::Outcome o = calc(c.src);
    // These are EXPECT checks, so one wrong case does not hide the rest, and the script is printed
    // to tell which row failed.
    EXPECT_EQ(o.rc, 0) << c.src << " -> " << o.msg;
    EXPECT_EQ(o.type, c.type) << c.src;
    EXPECT_EQ(o.text, c.text) << c.src;
  }
}

// Integers are 32 bits wide and wrap: 65536 * 65536 is 2^32 and leaves 0. The precedence rows pick
// values that show the grouping, as 1 + 2 << 1 is 6 when + binds first but would be 5 otherwise.
TEST(ExprLanguage, ArithmeticKeepsIntegersExactAndWraps) {
  expect_values({
      {"1 + 2 * 3", I, "7"},
      {"(1 + 2) * 3", I, "9"},
      {"7 / 2", I, "3"},
      {"-7 / 2", I, "-3"},  // truncates toward zero
      {"-7 % 3", I, "-1"},
      {"7 % -3", I, "1"},
      {"2147483647 + 1", I, "-2147483648"},
      {"-2147483648", I, "-2147483648"},
      {"-2147483648 / -1", I, "-2147483648"},  // wraps, no trap
      {"-2147483648 % -1", I, "0"},
      {"65536 * 65536", I, "0"},
      {"0x7FFFFFFF", I, "2147483647"},
      {"0xFFFFFFFF", I, "-1"},
      {"1 << 31", I, "-2147483648"},
      {"-16 >> 2", I, "-4"},       // arithmetic shift
      {"1 << 33", I, "2"},         // the count is taken modulo 32
      {"6 & 3 | 8 ^ 1", I, "11"},  // & before ^ before |
      {"~0", I, "-1"},
      {"1 + 2 << 1", I, "6"},  // + before <<
      {"1 < 2 == 1", I, "1"},  // < before ==
      {"- -3", I, "3"},
      {"+'12'", I, "12"},
  });
}

// The expected texts have six significant digits, as "%g" prints them. The sum 0.1 + 0.2 is not
// exactly 0.3 in binary, yet its text is.
TEST(ExprLanguage, RealOnEitherSideGivesReal) {
  expect_values({
      {"7 / 2.0", R, "3.5"},
      {"1.5 + 1", R, "2.5"},
      {"2e3", R, "2000"},
      {".5 * 4", R, "2"},
      {"0.1 + 0.2", R, "0.3"},  // "%g"
      {"1e20 * 10", R, "1e+21"},
      {"1 / 0.0", R, "inf"},  // real division follows IEEE
      {"7.5 % 2", R, "1.5"},
      {"2.6 | 0", I, "3"},  // a real meets a bitwise operator rounded
      {"1.0 == 1", I, "1"},
  });
}

// Byte 0xE4 is 228 and sorts after 'z' at 122; compared as signed char it would be negative and
// sort before it. Truth of a text depends on its length and not on its number, so '0' is true.
TEST(ExprLanguage, TextsConcatenateAndCompareByBytes) {
  expect_values({
      {"\"x=\" + 5", T, "x=5"},
      {"'r=' + 2.5", T, "r=2.5"},
      {"1 + 2 + 'a'", T, "3a"},  // left to right
      {"'a' + 1 + 2", T, "a12"},
      {"'a\\tb\\n' + \"\\\"\\'\\\\\"", T, "a\tb\n\"'\\"},
      {"'abc' < 'abd'", I, "1"},
      {"'abc' == 'abc'", I, "1"},
      {"'B' < 'a'", I, "1"},
      {"'\xE4\xB8\xAD' > 'z'", I, "1"},  // bytes compare unsigned
      {"'ab' < 'abc'", I, "1"},
      {"'12' == 12", I, "1"},  // a text meets a number as its leading number
      {"'12abc' * 2", I, "24"},
      {"'1.5' * 2", R, "3"},
      {"!''", I, "1"},
      {"!'0'", I, "0"},  // a non-empty text is true
  });
}

// The assignment in the skipped operand acts as the witness: the final n shows whether it ran. The
// operators yield 0 or 1 and not an operand, so 2 && 'x' is 1.
TEST(ExprLanguage, LogicShortCircuitsAndGivesIntegers) {
  expect_values({
      {"var n = 0; 0 && (n = 1); n", I, "0"},
      {"var n = 0; 1 || (n = 1); n", I, "0"},
      {"var n = 0; 1 && (n = 5); n", I, "5"},
      {"2 && 'x'", I, "1"},
      {"0 || 0.0", I, "0"},
      {"!5", I, "0"},
      {"3 > 2 ? 'yes' : 'no'", T, "yes"},
      {"0 ? 1 : 0 ? 2 : 3", I, "3"},
      {"var n = 0; 1 ? 1 : (n = 9); n", I, "0"},
      {"true + true", I, "2"},
      {"false", I, "0"},
  });
}

// The value of a script is that of its last expression statement. A line end matters: in "var a =
// 1\n+ 2\na" the second line is a statement of its own with a unary plus, so a stays 1. The
// compound assignments run 2, 6, 5, 2, 0, with integer division at the third step.
TEST(ExprLanguage, StatementsLocalsAndLoops) {
  expect_values({
      {"var a = 1\nvar b = 2\na + b", I, "3"},
      {"var s = 0; for (var i = 1; i <= 10; i += 1) s += i; s", I, "55"},
      {"var s = 0; var i = 0; while (i < 10) { i += 1; if (i % 2) continue; s += i }; s", I, "30"},
      {"var i = 0; while (1) { if (i == 7) break; i = i + 1 } i", I, "7"},
      {"var i = 0; for (;;) { i += 1; if (i > 3) break }; i", I, "4"},
      {"var x = 5; if (x > 3) x = 1 else x = 2; x", I, "1"},
      {"var x = 0\nif (x)\n  x = 1\nelse\n  x = 2\nx", I, "2"},
      {"var a; a", I, "0"},
      {"x = 4; var x; x * 2", I, "8"},  // var is a local of the whole script
      {"var a = 1 +\n 2\na", I, "3"},   // an operator at the line end continues the line
      {"var a = 1\n+ 2\na", I, "1"},    // a line end ends the statement
      {"var a = (1\n+ 2)\na", I, "3"},  // ... except inside parentheses
      {"var a = 2; a *= 3; a -= 1; a /= 2; a %= 2; a", I, "0"},
      {"var t = 'a'; t += 1; t", T, "a1"},
      {"var a = 0; var b = a = 3; a + b", I, "6"},
      {"// comment\n/* block\ncomment */ 42 // tail", I, "42"},
      {"1; 2; 3", I, "3"},
      {"var x = 5", T, ""},  // no expression statement: the empty text
      {"", T, ""},
  });
}

// Serves both compile and run-time failures. The message is compared in full, so a change of
// wording or of the reported column breaks the row.
struct ErrorCase {
  const char* src;
  const char* msg;
};

// Lines and columns count from 1 and name the offending token, or the place just past the end: "(1
// + 2" has six characters and reports column 7. Unterminated texts and comments report where they
// open, but a bad escape reports its backslash. In "a <<= 1" the shift is read first, which leaves
// '=' at column 5 as the unexpected token.
TEST(ExprLanguage, ScriptsThatDoNotCompile) {
  const ErrorCase cases[] = {
      {"jump_missing(1", "1:1: unknown function 'jump_missing'"},
      {"(1 + 2", "1:7: expected ')'"},
      {"1 +", "1:4: expected expression before end of script"},
      {"a = = 1", "1:5: expected expression before '='"},
      {"1 = 2", "1:3: invalid assignment target"},
      {"(a) + 1 = 2", "1:9: invalid assignment target"},
      {"a = 1 b = 2", "1:7: expected ';' before name 'b'"},
      {"if 1) a = 1", "1:4: expected '('"},
      {"while (1 a = 1", "1:10: expected ')'"},
      {"for (i = 0, i < 3) a = 1", "1:11: expected ';'"},
      {"for (i = 0; i < 3) a = 1", "1:18: expected ';'"},
      {"{ a = 1", "1:8: expected '}'"},
      {"a = 1 }", "1:7: unexpected '}'"},
      {"break", "1:1: 'break' outside a loop"},
      {"if (1) continue", "1:8: 'continue' outside a loop"},
      {"var 5 = 1", "1:5: expected a name after 'var'"},
      {"else a = 1", "1:1: expected expression before 'else'"},
      {"a = 'abc", "1:5: unterminated text"},
      {"a = 'ab\ncd'", "1:5: unterminated text"},
      {"a = 'a\\qb'", "1:7: invalid escape '\\q'"},
      {"/* open", "1:1: unterminated comment"},
      {"a = 1 @ 2", "1:7: invalid character '@'"},
      {"a = 1\n  b = #", "2:7: invalid character '#'"},
      {"a = 12abc", "1:5: invalid number '12abc'"},
      {"a = 0x", "1:5: invalid number '0x'"},
      {"a = 1.2.3", "1:5: invalid number '1.2.3'"},
      {"a = 2147483649", "1:5: integer out of range '2147483649'"},
      {"a = 0x100000000", "1:5: invalid number '0x100000000'"},
      {"a <<= 1", "1:5: expected expression before '='"},
      {"a = \x01", "1:5: invalid character '\\x01'"},
  };
  for (const ErrorCase& c : cases) {
    std::string msg;
    void* h = compile(c.src, &msg);
    EXPECT_EQ(h, nullptr) << c.src;
    EXPECT_EQ(msg, c.msg) << c.src;
    // Reached only when a script compiled against expectation; freeing the handle keeps that
    // failure from leaking as well.
    if (h != nullptr) script_free(h);
  }
}

// The place is that of the operator for a failed operation and that of the name for an unknown
// variable. The endless loop ends by text length: s doubles each round, reaches the allowed 65536
// after 16 rounds, and the 17th fails at the '+' in column 30.
TEST(ExprLanguage, RunTimeErrorsFailWithTheirPlace) {
  const ErrorCase cases[] = {
      {"var a = 1\nvar b = a / 0", "2:11: division by zero"},
      {"var a = 5 % (2 - 2)", "1:11: division by zero"},
      {"var a = 1; a /= 0", "1:14: division by zero"},
      {"no_such_var + 1", "1:1: unknown variable 'no_such_var'"},
      {"no_such_var = 1", "1:1: unknown variable 'no_such_var'"},
      {"var s = 'x'; while (1) s = s + s", "1:30: text too long"},
  };
  for (const ErrorCase& c : cases) {
    exprtest::Outcome o = exec(c.src);
    EXPECT_EQ(o.rc, SCRIPT_E_SCRIPT) << c.src;
    EXPECT_EQ(o.msg, c.msg) << c.src;
  }
}

// The longest text a value may hold is exactly 64 KiB.
TEST(ExprLanguage, TextsUpTo64KiB) {
  // Sixteen doublings of one character give 2^16 = 65536, the largest length that passes. The
  // literal below is one longer and is refused when compiled.
  exprtest::Outcome o = calc("var s = 'x'; var i = 0; while (i < 16) { s = s + s; i += 1 }; s");
  ASSERT_EQ(o.rc, 0) << o.msg;
  EXPECT_EQ(o.text.size(), 65536u);
  std::string literal = "'" + std::string(65537, 'y') + "'";
  std::string msg;
  EXPECT_EQ(compile(literal, &msg), nullptr);
  EXPECT_EQ(msg, "1:1: text too long");
}

// Messages fit the callers' 256-byte buffers, whatever the names in the script.
TEST(ExprLanguage, MessagesStayAsciiAndInsideTheBuffer) {
  const std::string long_name(400, 'n');
  const std::string wide_name = "\xE6\xB8\xA9\xE5\xBA\xA6";  // a name in UTF-8
  for (const std::string& src : {long_name + "(1)", long_name + " + 1", wide_name + " + 1"}) {
    // The 16 extra bytes are a guard zone behind the size the engine may use. They are filled with
    // '#', so a write past the end shows up in the last loop.
    char buf[SCRIPT_ERR_SIZE + 16];
    memset(buf, '#', sizeof buf);
    void* h = script_compile(src.c_str(), buf);
    if (h != nullptr) {
      // Filling the buffer again makes sure that the checks below measure the run's message and
      // not something left by the compilation.
      memset(buf, '#', sizeof buf);
      EXPECT_NE(script_execute(h, buf), 0);
      script_free(h);
    }
    // The search is bounded by the real buffer, so a missing terminator gives a length that fails
    // the next check instead of reading beyond the array.
    const size_t len = strnlen(buf, sizeof buf);
    EXPECT_LT(len, static_cast<size_t>(SCRIPT_ERR_SIZE)) << src;
    for (size_t i = 0; i < len; ++i) EXPECT_LT(static_cast<unsigned char>(buf[i]), 0x80) << buf;
    for (size_t i = SCRIPT_ERR_SIZE; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#');
  }
  // Bytes outside ASCII are written as \xHH, so the six bytes of this name take 24 characters in
  // the message.
  EXPECT_EQ(exec(wide_name + " + 1").msg, "1:1: unknown variable '\\xE6\\xB8\\xA9\\xE5\\xBA\\xA6'");
}

TEST(ExprLanguage, HandlesAndBuffersMayBeNull) {
  char err[SCRIPT_ERR_SIZE] = {};
  // Without a source there is no handle, but the caller still gets a non-empty message.
  EXPECT_EQ(script_compile(nullptr, err), nullptr);
  EXPECT_STRNE(err, "");
  EXPECT_EQ(script_execute(nullptr, err), SCRIPT_E_ARG);
  EXPECT_EQ(script_calculate(nullptr, nullptr), nullptr);
  script_free(nullptr);
  // The error buffer is optional at each step. The division by zero compiles and fails only when
  // run, where it shows as a return code from script_execute and as a null value from
  // script_calculate.
  void* h = script_compile("1 / 0", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(script_execute(h, nullptr), SCRIPT_E_SCRIPT);
  EXPECT_EQ(script_calculate(h, nullptr), nullptr);
  script_free(h);
}

// The same handle runs any number of times; each run starts with fresh locals.
TEST(ExprLanguage, EachRunStartsAfresh) {
  // A local without an initialiser starts at 0, so each run gives 1; if locals outlived a run, the
  // results would be 1, 2, 3.
  void* h = compile("var n; n += 1; n");
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 3; ++i) {
    IScriptValue* v = script_calculate(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->get_int(), 1);
    v->release();
  }
  script_free(h);
}

// A single value answers all three getters by conversion. The text '42.75 mm' yields its leading
// number 42.75, rounded to 43 as an integer, while a text without one yields 0.
TEST(ExprLanguage, ValueObjectConverts) {
  struct Case {
    const char* src;
    int32_t i;
    double d;
    const char* s;
  } cases[] = {
      {"2.5", 3, 2.5, "2.5"},  // rounded halves away from zero, as the variables do
      {"-2.5", -3, -2.5, "-2.5"}, {"'42.75 mm'", 43, 42.75, "42.75 mm"},
      {"'abc'", 0, 0.0, "abc"},   {"17", 17, 17.0, "17"},
  };
  for (const Case& c : cases) {
    void* h = compile(c.src);
    ASSERT_NE(h, nullptr);
    IScriptValue* v = script_calculate(h, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->get_int(), c.i) << c.src;
    EXPECT_DOUBLE_EQ(v->get_double(), c.d) << c.src;
    EXPECT_STREQ(v->get_string(), c.s) << c.src;
    // Each setter replaces the type together with the content, whatever the value held before, and
    // a null text is stored as an empty one.
    v->set_int(-4);
    EXPECT_EQ(v->get_type(), SCRIPT_INT);
    EXPECT_STREQ(v->get_string(), "-4");
    v->set_double(0.125);
    EXPECT_EQ(v->get_type(), SCRIPT_DOUBLE);
    v->set_string(nullptr);
    EXPECT_EQ(v->get_type(), SCRIPT_TEXT);
    EXPECT_STREQ(v->get_string(), "");
    v->release();
    script_free(h);
  }
}

}  // namespace

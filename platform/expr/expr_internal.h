// Inside the script engine: values, the compiled form and the pieces that build and run it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr.h"

class IPVar;

namespace expr {

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

enum class VType : uint8_t { Int = SCRIPT_INT, Real = SCRIPT_DOUBLE, Text = SCRIPT_TEXT };

// One value while a script runs. The text keeps its buffer when the value turns into a number,
// so a value reused in a loop stops allocating once it has grown.
struct Value {
  VType type = VType::Int;
  int32_t i = 0;
  double d = 0.0;
  std::string s;

  void set_int(int32_t v) {
    type = VType::Int;
    i = v;
  }
  void set_real(double v) {
    type = VType::Real;
    d = v;
  }
  void set_text(std::string_view t) {
    type = VType::Text;
    s.assign(t.data(), t.size());
  }
  bool is_num() const { return type != VType::Text; }
};

// The leading number of a text (blanks skipped, optional sign, digits, fraction, exponent) as an
// integer when it has neither fraction nor exponent and fits, else as a real; 0 when none.
void text_to_number(std::string_view t, Value& out);
int32_t to_int(const Value& v);
double to_real(const Value& v);
// Numbers are true when not 0 (NaN is false, as its comparison with 0 says); texts when not empty.
inline bool truthy(const Value& v) {
  if (v.type == VType::Int) return v.i != 0;
  if (v.type == VType::Real) return v.d != 0.0;
  return !v.s.empty();
}
// Appends the value as text: integers "%d", reals "%g", texts as they are.
void append_text(const Value& v, std::string& out);
// The value as text in buf (numbers) or in the value itself (texts); valid as long as both.
const char* text_of(const Value& v, char (&buf)[32]);

// The engine's value object: handed to built-ins (owned by the engine) and returned by
// script_calculate (owned by the caller).
class ScriptValue final : public IScriptValue {
 public:
  explicit ScriptValue(bool caller_owned) : caller_owned_(caller_owned) {}
  void release() override;
  int32_t get_type() override { return static_cast<int32_t>(v.type); }
  int32_t get_int() override { return to_int(v); }
  double get_double() override { return to_real(v); }
  const char* get_string() override { return text_of(v, num_); }
  void set_string(const char* text) override;
  void set_double(double d) override { v.set_real(d); }
  void set_int(int32_t i) override { v.set_int(i); }

  Value v;

 private:
  bool caller_owned_;
  char num_[32] = {};
};

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

// A failure on its way out of the engine. Limit failures (steps, depth) are sticky: a built-in
// that swallows the failed evaluation of its argument cannot make the run go on.
struct ScriptError {
  ScriptError() { msg[0] = '\0'; }  // the rest of msg is written only when an error happens
  int32_t code = SCRIPT_E_SCRIPT;
  bool limit = false;
  char msg[SCRIPT_ERR_SIZE];
};

// Formats "line:col: message" (cut to the buffer) into err.
ScriptError make_error(uint32_t line, uint32_t col, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// A name or a character for a message: printable ASCII as it is, other bytes as \xNN.
std::string ascii_quote(std::string_view text, size_t max_len = 64);

// ---------------------------------------------------------------------------------------------
// The compiled form
// ---------------------------------------------------------------------------------------------

enum class NK : uint8_t {
  // expressions
  Lit,     // a: literal index
  Name,    // a: name index (resolved to Local or Var after parsing)
  Local,   // a: local slot
  Var,     // a: variable index
  Unary,   // op, a: operand
  Chain,   // x op y op z ...: a: first list entry (x, then one link per operator), b: links
  Binary,  // a link of a Chain: op, b: the right operand
  And,     // a link of a Chain: b: the right operand
  Or,      // a link of a Chain: b: the right operand
  Cond,    // a ? b : c
  Assign,  // op ('=' or the arithmetic operator), a: Name/Local/Var node, b: value
  Call,    // a: call index
  // statements
  ExprStmt,  // a: expression; its value is the script's value for script_calculate
  VarStmt,   // a: the Assign of the initial value, or -1
  Block,     // a: first list entry, b: count
  If,        // a: condition, b: then, c: else or -1
  While,     // a: condition, b: body
  For,       // a: init expression or -1, b: condition or -1, c: step or -1, d: body
  Break,
  Continue,
  Empty,
};

// Binary and unary operators.
enum Op : uint8_t {
  OP_NONE,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_SHL,
  OP_SHR,
  OP_LT,
  OP_LE,
  OP_GT,
  OP_GE,
  OP_EQ,
  OP_NE,
  OP_BAND,
  OP_BXOR,
  OP_BOR,
  OP_NEG,
  OP_PLUS,
  OP_NOT,
  OP_BNOT
};
const char* op_text(uint8_t op);

struct Node {
  NK kind = NK::Empty;
  uint8_t op = OP_NONE;
  bool konst = false;   // an expression of literals only: safe to evaluate while compiling
  uint16_t height = 1;  // levels of nodes from here down to the deepest leaf
  uint32_t line = 0;
  uint32_t col = 0;
  int32_t a = -1, b = -1, c = -1, d = -1;
};

// A tagdb variable named in the script. The pointer is looked up once and kept (tagdb keeps its
// variables for the life of the process); the value is read anew at every use.
struct VarRef {
  std::string name;
  mutable std::atomic<IPVar*> var{nullptr};
};

struct CallInfo {
  std::string name;
  ScriptFun fn = nullptr;
  int32_t node = -1;  // the Call node
  int32_t first = 0;  // first argument in Script::lists
  int32_t count = 0;  // number of arguments
};

struct Script {
  uint32_t magic = 0;
  std::vector<Node> nodes;
  std::vector<Value> lits;
  std::unique_ptr<VarRef[]> vars;
  int32_t var_count = 0;
  std::vector<CallInfo> calls;
  std::vector<int32_t> lists;  // statements of blocks, arguments of calls, operands of chains
  int32_t root = -1;           // the Block of the top-level statements
  int32_t local_count = 0;
};

constexpr uint32_t kScriptMagic = 0x52505845u;  // "EXPR"

// Builds the compiled form of text: true, or false with the message in err.
bool compile(const char* text, Script& s, ScriptError& err);

// Runs s to its end. want_last: *last gets the value of the last expression statement.
bool run(const Script& s, Value* last, ScriptError& err);

// Calls the built-in of call c once in check mode (constant arguments only).
bool check_call(const Script& s, int32_t c, ScriptError& err);

// script_calculate3's work.
int32_t calculate_arg(void** args, IScriptValue* value, char* error);

// The built-in of that name, or NULL (the registry is shared with compiling threads).
ScriptFun find_builtin(const std::string& name);

// Whether text is an identifier of the language that is not a keyword.
bool is_plain_name(const char* text);

}  // namespace expr

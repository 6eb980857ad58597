// The script engine's evaluator: walks the compiled tree with the execution state (locals,
// step count, depth) on the running thread's stack. Nothing here is shared between threads
// except the tagdb variables, which tagdb guards itself.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "expr_internal.h"
#include "oskit.h"
#include "tagdb.h"

namespace expr {
namespace {

enum class Flow { Normal, Break, Continue };

struct Exec;

// A built-in call in progress on this thread: how script_calculate3, given only the cursor,
// finds the execution it belongs to, and how a script run from inside a built-in inherits the
// nesting depth of its caller.
struct Frame {
  Exec* ex;
  const CallInfo* call;
  const int32_t* first;  // the call's argument list in Script::lists
  const int32_t* end;
};
// Read at every run: the initial-exec model makes it one load instead of a call into the
// dynamic loader. Its eight bytes fit the loader's static reserve also when a host opens the
// library at run time.
thread_local Frame* t_frame __attribute__((tls_model("initial-exec"))) = nullptr;

// Numbers are copied field by field; only a text touches the string.
inline __attribute__((always_inline)) void assign_value(Value& dst, const Value& src) {
  dst.type = src.type;
  if (src.type != VType::Text) {
    dst.i = src.i;
    dst.d = src.d;
    return;
  }
  dst.s.assign(src.s);
}

// The locals of one execution, made afresh (the integer 0) at every run; up to a handful live in
// the frame itself, so that running a small script allocates nothing, and a script without
// locals makes none.
class Locals {
 public:
  explicit Locals(int32_t n) : n_(n) {
    data_ = n <= kInline ? reinterpret_cast<Value*>(inline_)
                         : static_cast<Value*>(::operator new(sizeof(Value) * n));
    std::uninitialized_value_construct_n(data_, n);
  }
  ~Locals() {
    std::destroy_n(data_, n_);
    if (n_ > kInline) ::operator delete(data_);
  }
  Locals(const Locals&) = delete;
  Locals& operator=(const Locals&) = delete;
  Value* data() { return data_; }

 private:
  static constexpr int kInline = 8;
  int32_t n_;
  Value* data_;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
};

struct Exec {
  Exec(const Script& script, Value* loc, int base_depth)
      : s(script), locals(loc), depth(base_depth) {}

  void eval(int32_t idx, Value& out);
  Flow exec(int32_t idx);
  void run_block(const Node& n);
  void call(const Node& n, Value& out, int32_t check);

  const Script& s;
  Value* locals;
  int depth;
  int32_t steps = 0;
  Value* last = nullptr;  // script_calculate: the last expression statement's value
  Value scratch;          // values of statements that are not kept
  bool aborted = false;   // a limit was hit: nothing may go on, whatever a built-in returns
  ScriptError abort_err;

  [[noreturn]] void fail(const Node& n, const char* fmt, const char* arg = "");
  [[noreturn]] void limit(const Node& n, const char* what);
  void step(const Node& n) {
    if (++steps > SCRIPT_MAX_STEPS) limit(n, "step limit exceeded");
  }

 private:
  void unary(const Node& n, Value& out);
  void chain(const Node& n, Value& out);
  void arith(const Node& n, uint8_t op, Value& l, Value& r);
  void integer(const Node& n, uint8_t op, Value& l, int32_t b);
  void mixed(const Node& n, uint8_t op, Value& l, Value& r);
  void assign(const Node& n, Value& out);
  IPVar* var_of(const Node& n);
  IPVar* find_var(const Node& n);
  void read_var(const Node& n, Value& out);
  void write_var(const Node& n, Value& v);
};

int inherited_depth() { return t_frame != nullptr ? t_frame->ex->depth : 0; }

// One level of the tree: counts a step and the depth, which a script run from a built-in
// continues from its caller's.
struct Level {
  Level(Exec& ex, const Node& n) : ex_(ex) {
    ex.step(n);
    if (++ex.depth > SCRIPT_MAX_DEPTH) {
      --ex.depth;
      ex.limit(n, "nesting too deep");
    }
  }
  ~Level() { --ex_.depth; }
  Exec& ex_;
};

void Exec::fail(const Node& n, const char* fmt, const char* arg) {
  char msg[SCRIPT_ERR_SIZE];
  snprintf(msg, sizeof msg, fmt, arg);
  throw make_error(n.line, n.col, "%s", msg);
}

void Exec::limit(const Node& n, const char* what) {
  ScriptError e = make_error(n.line, n.col, "%s", what);
  e.limit = true;
  aborted = true;
  abort_err = e;
  throw e;
}

void Exec::eval(int32_t idx, Value& out) {
  const Node& n = s.nodes[idx];
  // Leaves are a step each but no level: they nest nothing.
  if (n.kind == NK::Lit) return step(n), assign_value(out, s.lits[n.a]);
  if (n.kind == NK::Var) return step(n), read_var(n, out);
  if (n.kind == NK::Local) return step(n), assign_value(out, locals[n.a]);
  Level level(*this, n);
  switch (n.kind) {
    case NK::Unary:
      return unary(n, out);
    case NK::Chain:
      return chain(n, out);
    case NK::Cond:
      eval(n.a, out);
      return eval(truthy(out) ? n.b : n.c, out);
    case NK::Assign:
      return assign(n, out);
    case NK::Call:
      return call(n, out, 0);
    default:
      fail(n, "internal error: statement where a value is due");
  }
}

Flow Exec::exec(int32_t idx) {
  const Node& n = s.nodes[idx];
  Level level(*this, n);
  switch (n.kind) {
    case NK::ExprStmt:
      eval(n.a, last != nullptr ? *last : scratch);
      return Flow::Normal;
    case NK::VarStmt:
      if (n.a >= 0) eval(n.a, scratch);
      return Flow::Normal;
    case NK::Block:
      for (int32_t i = 0; i < n.b; ++i) {
        Flow f = exec(s.lists[n.a + i]);
        if (f != Flow::Normal) return f;
      }
      return Flow::Normal;
    case NK::If:
      eval(n.a, scratch);
      if (truthy(scratch)) return exec(n.b);
      return n.c >= 0 ? exec(n.c) : Flow::Normal;
    case NK::While:
      for (;;) {
        step(n);
        eval(n.a, scratch);
        if (!truthy(scratch) || exec(n.b) == Flow::Break) return Flow::Normal;
      }
    case NK::For:
      if (n.a >= 0) eval(n.a, scratch);
      for (;;) {
        step(n);
        if (n.b >= 0) {
          eval(n.b, scratch);
          if (!truthy(scratch)) return Flow::Normal;
        }
        if (exec(n.d) == Flow::Break) return Flow::Normal;
        if (n.c >= 0) eval(n.c, scratch);
      }
    case NK::Break:
      return Flow::Break;
    case NK::Continue:
      return Flow::Continue;
    case NK::Empty:
      return Flow::Normal;
    default:
      fail(n, "internal error: value where a statement is due");
  }
}

// The top level is run here rather than through exec, so it is no level of nesting.
void Exec::run_block(const Node& n) {
  for (int32_t i = 0; i < n.b; ++i) exec(s.lists[n.a + i]);
}

void Exec::unary(const Node& n, Value& out) {
  eval(n.a, out);
  if (n.op == OP_NOT) return out.set_int(truthy(out) ? 0 : 1);
  if (n.op == OP_BNOT) return out.set_int(~to_int(out));
  if (out.type == VType::Text) {
    Value num;
    text_to_number(out.s, num);
    assign_value(out, num);
  }
  if (n.op == OP_NEG) {
    if (out.type == VType::Int)
      return out.set_int(static_cast<int32_t>(0u - static_cast<uint32_t>(out.i)));
    out.d = -out.d;
  }
}

bool is_comparison(uint8_t op) { return op >= OP_LT && op <= OP_NE; }

int32_t compare_result(uint8_t op, int c) {
  switch (op) {
    case OP_LT:
      return c < 0;
    case OP_LE:
      return c <= 0;
    case OP_GT:
      return c > 0;
    case OP_GE:
      return c >= 0;
    case OP_EQ:
      return c == 0;
    default:
      return c != 0;
  }
}

// x op1 y op2 z ...: folded from the left in one level of nesting, however long. The chain's own
// level counts as the step of its first operator, every further operator as one more.
void Exec::chain(const Node& n, Value& out) {
  const int32_t* item = s.lists.data() + n.a;
  eval(item[0], out);
  Value r;
  for (int32_t i = 1; i <= n.b; ++i) {
    const Node& link = s.nodes[item[i]];
    if (i > 1) step(link);
    switch (link.kind) {
      case NK::And:
        if (!truthy(out)) {
          out.set_int(0);
          break;
        }
        eval(link.b, out);
        out.set_int(truthy(out) ? 1 : 0);
        break;
      case NK::Or:
        if (truthy(out)) {
          out.set_int(1);
          break;
        }
        eval(link.b, out);
        out.set_int(truthy(out) ? 1 : 0);
        break;
      default:
        eval(link.b, r);
        arith(link, link.op, out, r);
    }
  }
}

// l := l op r. Two integers, the common case, stay here; anything else is mixed().
inline void Exec::arith(const Node& n, uint8_t op, Value& l, Value& r) {
  if (l.type == VType::Int && r.type == VType::Int) return integer(n, op, l, r.i);
  mixed(n, op, l, r);
}

// l := l op b for two integers: wrapping two's-complement arithmetic, no trap.
inline void Exec::integer(const Node& n, uint8_t op, Value& l, int32_t b) {
  const int32_t a = l.i;
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (op) {
    case OP_ADD:
      return l.set_int(static_cast<int32_t>(ua + ub));
    case OP_SUB:
      return l.set_int(static_cast<int32_t>(ua - ub));
    case OP_MUL:
      return l.set_int(static_cast<int32_t>(ua * ub));
    case OP_DIV:
      if (b == 0) fail(n, "division by zero");
      return l.set_int(b == -1 ? static_cast<int32_t>(0u - ua) : a / b);
    case OP_MOD:
      if (b == 0) fail(n, "division by zero");
      return l.set_int(b == -1 ? 0 : a % b);
    case OP_SHL:
      return l.set_int(static_cast<int32_t>(ua << (b & 31)));
    case OP_SHR:
      return l.set_int(a >> (b & 31));
    case OP_BAND:
      return l.set_int(a & b);
    case OP_BXOR:
      return l.set_int(a ^ b);
    case OP_BOR:
      return l.set_int(a | b);
    default:
      return l.set_int(compare_result(op, a < b ? -1 : a > b ? 1 : 0));
  }
}

// l := l op r with a text or a real on a side. Texts: '+' joins, comparisons of two texts
// compare bytes, anything else reads a text as its number.
void Exec::mixed(const Node& n, uint8_t op, Value& l, Value& r) {
  if (l.type == VType::Text || r.type == VType::Text) {
    if (op == OP_ADD) {
      if (l.type != VType::Text) {
        std::string joined;
        append_text(l, joined);
        l.type = VType::Text;
        l.s.swap(joined);
      }
      append_text(r, l.s);
      if (l.s.size() > static_cast<size_t>(SCRIPT_MAX_TEXT)) fail(n, "text too long");
      return;
    }
    if (l.type == VType::Text && r.type == VType::Text && is_comparison(op)) {
      const int c = l.s.compare(r.s);  // char_traits<char> compares as unsigned bytes
      return l.set_int(compare_result(op, c));
    }
    Value num;
    if (l.type == VType::Text) text_to_number(l.s, num), assign_value(l, num);
    if (r.type == VType::Text) text_to_number(r.s, num), assign_value(r, num);
    if (l.type == VType::Int && r.type == VType::Int) return integer(n, op, l, r.i);
  }
  if (op == OP_SHL || op == OP_SHR || op == OP_BAND || op == OP_BXOR || op == OP_BOR) {
    l.set_int(to_int(l));
    return integer(n, op, l, to_int(r));
  }
  const double a = to_real(l), b = to_real(r);
  switch (op) {
    case OP_ADD:
      return l.set_real(a + b);
    case OP_SUB:
      return l.set_real(a - b);
    case OP_MUL:
      return l.set_real(a * b);
    case OP_DIV:
      return l.set_real(a / b);
    case OP_MOD:
      return l.set_real(std::fmod(a, b));
    // IEEE comparisons: a NaN is neither less, greater nor equal.
    case OP_LT:
      return l.set_int(a < b);
    case OP_LE:
      return l.set_int(a <= b);
    case OP_GT:
      return l.set_int(a > b);
    case OP_GE:
      return l.set_int(a >= b);
    case OP_EQ:
      return l.set_int(a == b);
    default:
      return l.set_int(a != b);
  }
}

void Exec::assign(const Node& n, Value& out) {
  const Node& target = s.nodes[n.a];
  if (n.op == OP_NONE) {
    eval(n.b, out);
  } else {
    if (target.kind == NK::Local) assign_value(out, locals[target.a]);
    else read_var(target, out);
    Value r;
    eval(n.b, r);
    arith(n, n.op, out, r);
  }
  if (target.kind == NK::Local) return assign_value(locals[target.a], out);
  write_var(target, out);
}

inline IPVar* Exec::var_of(const Node& n) {
  IPVar* v = s.vars[n.a].var.load(std::memory_order_acquire);
  return v != nullptr ? v : find_var(n);
}

// A variable that was not there when the script was compiled; it may have been created since.
IPVar* Exec::find_var(const Node& n) {
  const VarRef& ref = s.vars[n.a];
  IPVar* v = get_ipvars(ref.name.c_str());
  if (v == nullptr) fail(n, "unknown variable '%s'", ascii_quote(ref.name).c_str());
  ref.var.store(v, std::memory_order_release);
  return v;
}

void Exec::read_var(const Node& n, Value& out) {
  IPVar* v = var_of(n);
  const VarNumber num = v->get_number();
  switch (num.type) {
    case VAR_INT:
      return out.set_int(num.i);
    case VAR_DOUBLE:
      return out.set_real(num.d);
    default: {
      char buf[VAR_TEXT_MAX + 1];
      v->copy_text(buf);
      buf[VAR_TEXT_MAX] = '\0';
      return out.set_text(buf);
    }
  }
}

// Stores v keeping the variable's type; v becomes the value as stored.
void Exec::write_var(const Node& n, Value& v) {
  IPVar* var = var_of(n);
  switch (var->get_type()) {
    case VAR_INT:
      if (v.type != VType::Int) v.set_int(to_int(v));
      return var->set_int(v.i);
    case VAR_DOUBLE:
      if (v.type != VType::Real) v.set_real(to_real(v));
      return var->set_double(v.d);
    default: {
      if (v.type != VType::Text) {
        std::string text;
        append_text(v, text);
        v.type = VType::Text;
        v.s.swap(text);
      }
      if (v.s.size() > static_cast<size_t>(VAR_TEXT_MAX)) v.s.resize(VAR_TEXT_MAX);
      return var->set_text(v.s.c_str());
    }
  }
}

// Sets this thread's current call for the time of the built-in, also if it throws.
struct FrameScope {
  explicit FrameScope(Frame& f) { t_frame = &f; }
  ~FrameScope() { t_frame = saved; }
  Frame* saved = t_frame;
};

[[noreturn]] void builtin_failed(const Node& n, const CallInfo& c, int32_t rc, const char* err) {
  ScriptError e;
  e.code = rc;
  if (err[0] != '\0') {
    comm_strncpy(e.msg, err, sizeof e.msg, 0);
  } else {
    e = make_error(n.line, n.col, "'%s' failed with code %d", ascii_quote(c.name).c_str(), rc);
    e.code = rc;
  }
  throw e;
}

void Exec::call(const Node& n, Value& out, int32_t check) {
  const CallInfo& c = s.calls[n.a];
  ScriptValue value(false);
  char err[SCRIPT_ERR_SIZE];
  err[0] = '\0';
  const int32_t* first = s.lists.data() + c.first;
  Frame frame{this, &c, first, first + c.count};
  void* cursor = c.count > 0 ? const_cast<int32_t*>(first) : nullptr;
  int32_t rc;
  {
    FrameScope scope(frame);
    try {
      rc = c.fn(cursor, &value, err, check);
    } catch (...) {  // nothing may unwind out of a built-in into the engine's callers
      rc = SCRIPT_E_SCRIPT;
      ScriptError e =
          make_error(n.line, n.col, "'%s' raised an exception", ascii_quote(c.name).c_str());
      memcpy(err, e.msg, sizeof err);
    }
  }
  if (aborted) throw abort_err;
  if (rc != 0) builtin_failed(n, c, rc, err);
  assign_value(out, value.v);
}

void write_error(char* error, const char* msg) {
  if (error != nullptr) comm_strncpy(error, msg, SCRIPT_ERR_SIZE, 0);
}

void store(IScriptValue* dst, Value& v) {
  if (auto* own = dynamic_cast<ScriptValue*>(dst)) {
    own->v.type = v.type;
    own->v.i = v.i;
    own->v.d = v.d;
    own->v.s.swap(v.s);
    return;
  }
  switch (v.type) {
    case VType::Int:
      return dst->set_int(v.i);
    case VType::Real:
      return dst->set_double(v.d);
    case VType::Text:
      return dst->set_string(v.s.c_str());
  }
}

}  // namespace

bool run(const Script& s, Value* last, ScriptError& err) {
  Locals locals(s.local_count);
  Exec ex(s, locals.data(), inherited_depth());
  ex.last = last;
  try {
    ex.run_block(s.nodes[s.root]);
  } catch (const ScriptError& e) {
    err = e;
    return false;
  }
  return true;
}

bool check_call(const Script& s, int32_t c, ScriptError& err) {
  // Only constant arguments are evaluated here: no locals, no variables.
  Exec ex(s, nullptr, inherited_depth());
  try {
    Value out;
    ex.call(s.nodes[s.calls[c].node], out, 1);
  } catch (const ScriptError& e) {
    err = e;
    return false;
  }
  return true;
}

int32_t calculate_arg(void** args, IScriptValue* value, char* error) {
  Frame* f = t_frame;
  if (args == nullptr || value == nullptr) {
    write_error(error, "script_calculate3: NULL argument");
    return SCRIPT_E_ARG;
  }
  if (f == nullptr) {
    write_error(error, "script_calculate3: called outside a built-in");
    return SCRIPT_E_ARG;
  }
  const int32_t* cur = static_cast<const int32_t*>(*args);
  const Node& call = f->ex->s.nodes[f->call->node];
  if (cur == nullptr) {
    ScriptError e = make_error(call.line, call.col, "missing argument of '%s'",
                               ascii_quote(f->call->name).c_str());
    write_error(error, e.msg);
    return e.code;
  }
  if (cur < f->first || cur >= f->end) {
    write_error(error, "script_calculate3: the cursor is not the running call's");
    return SCRIPT_E_ARG;
  }
  *args = cur + 1 < f->end ? const_cast<int32_t*>(cur + 1) : nullptr;
  Exec& ex = *f->ex;
  try {
    if (ex.aborted) throw ex.abort_err;
    Value v;
    ex.eval(*cur, v);
    store(value, v);
    return SCRIPT_OK;
  } catch (const ScriptError& e) {
    write_error(error, e.msg);
    return e.code;
  } catch (...) {
    ScriptError e = make_error(call.line, call.col, "out of memory");
    write_error(error, e.msg);
    return e.code;
  }
}

}  // namespace expr

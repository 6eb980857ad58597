// The script engine's parser: tokens to the compiled tree, names resolved, built-ins checked.
#include <algorithm>
#include <unordered_map>

#include "expr_lexer.h"
#include "tagdb.h"

namespace expr {
namespace {

// Binding strength of binary operators, C's order; 0 for any other token.
int precedence(TK k) {
  switch (k) {
    case TK::OrOr:
      return 1;
    case TK::AndAnd:
      return 2;
    case TK::Pipe:
      return 3;
    case TK::Caret:
      return 4;
    case TK::Amp:
      return 5;
    case TK::EqEq:
    case TK::NotEq:
      return 6;
    case TK::Lt:
    case TK::Le:
    case TK::Gt:
    case TK::Ge:
      return 7;
    case TK::Shl:
    case TK::Shr:
      return 8;
    case TK::Plus:
    case TK::Minus:
      return 9;
    case TK::Star:
    case TK::Slash:
    case TK::Percent:
      return 10;
    default:
      return 0;
  }
}

uint8_t binary_op(TK k) {
  switch (k) {
    case TK::Plus:
    case TK::PlusEq:
      return OP_ADD;
    case TK::Minus:
    case TK::MinusEq:
      return OP_SUB;
    case TK::Star:
    case TK::StarEq:
      return OP_MUL;
    case TK::Slash:
    case TK::SlashEq:
      return OP_DIV;
    case TK::Percent:
    case TK::PercentEq:
      return OP_MOD;
    case TK::Shl:
      return OP_SHL;
    case TK::Shr:
      return OP_SHR;
    case TK::Lt:
      return OP_LT;
    case TK::Le:
      return OP_LE;
    case TK::Gt:
      return OP_GT;
    case TK::Ge:
      return OP_GE;
    case TK::EqEq:
      return OP_EQ;
    case TK::NotEq:
      return OP_NE;
    case TK::Amp:
      return OP_BAND;
    case TK::Caret:
      return OP_BXOR;
    case TK::Pipe:
      return OP_BOR;
    default:
      return OP_NONE;
  }
}

bool is_assign_op(TK k) {
  return k == TK::Assign || k == TK::PlusEq || k == TK::MinusEq || k == TK::StarEq ||
         k == TK::SlashEq || k == TK::PercentEq;
}

class Parser {
 public:
  Parser(const std::vector<Token>& toks, Script& s) : toks_(toks), s_(s) {
    // About a node a token, a few names and pending entries: one allocation each for most
    // scripts.
    s_.nodes.reserve(toks.size() + 2);
    names_.reserve(8);
    pending_.reserve(32);
  }
  void program();
  void resolve();

 private:
  // Counts the parser's own nesting, which parentheses raise without adding nodes.
  struct Nest {
    // A level is held for each statement, assignment and prefix operator in progress, which bounds
    // the recursion on the machine stack.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.nest_ > SCRIPT_MAX_DEPTH) p_.fail("nesting too deep");
    }
    ~Nest() { --p_.nest_; }
    Parser& p_;
  };

  // The token list does not change during the parse, so a reference stays valid after skip().
  // Nodes can move when one is added and are therefore held by index.
  const Token& cur() const { return toks_[pos_]; }
  bool at(TK k) const { return cur().kind == k; }
  void skip() {
    // End is not passed, so cur() stays in range however often a caller skips.
    if (cur().kind != TK::End) ++pos_;
  }
  void expect(TK k, const char* text);
  [[noreturn]] void fail(const char* msg) { fail_at(cur(), msg); }
  [[noreturn]] void fail_at(const Token& t, const std::string& msg) {
    throw make_error(t.line, t.col, "%s", msg.c_str());
  }
  // A line end ends an expression, except inside parentheses or after an operator.
  bool line_ends_here() const { return paren_ == 0 && cur().nl_before; }

  int32_t add(Node n, uint16_t below = 0);
  int32_t add_at(const Token& t, NK kind, uint8_t op, int32_t a = -1, int32_t b = -1,
                 int32_t c = -1, int32_t d = -1);

  int32_t statement();
  void end_statement();
  int32_t block();
  int32_t if_statement();
  int32_t while_statement();
  int32_t for_statement();
  int32_t loop_body();
  int32_t var_declaration();
  int32_t expression() { return assignment(); }
  int32_t assignment();
  int32_t conditional();
  int32_t binary(int min_prec);
  int32_t chain(size_t base);
  int32_t unary();
  int32_t primary();
  int32_t literal(const Token& t);
  int32_t name(const Token& t);
  int32_t call(const Token& t);
  int32_t intern(std::string_view text);
  int32_t take_list(size_t base);

  const std::vector<Token>& toks_;
  Script& s_;
  size_t pos_ = 0;
  int nest_ = 0;
  int paren_ = 0;
  int loops_ = 0;
  // Entries of the lists being built (statements of blocks, arguments of calls, operands of
  // chains), the innermost last; each moves its own to Script::lists when it is complete.
  std::vector<int32_t> pending_;

  // A name of the script: a local when a var declares it anywhere, else a tagdb variable.
  struct NameInfo {
    std::string_view text;
    int32_t local = -1;
    int32_t var = -1;
  };
  std::vector<NameInfo> names_;
  std::unordered_map<std::string_view, int32_t> index_;  // of names_, once there are many
  int32_t locals_ = 0;
};

// Most scripts name a handful of variables: they are found by a look along the list, and a
// hash index is built only for a script that names more.
int32_t Parser::intern(std::string_view text) {
  constexpr size_t kListed = 16;
  if (names_.size() <= kListed) {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i].text == text) return static_cast<int32_t>(i);
    }
    if (names_.size() < kListed) {
      names_.push_back(NameInfo{text});
      return static_cast<int32_t>(names_.size() - 1);
    }
    for (size_t i = 0; i < names_.size(); ++i)
      index_.emplace(names_[i].text, static_cast<int32_t>(i));
  }
  auto [it, added] = index_.try_emplace(text, static_cast<int32_t>(names_.size()));
  if (added) names_.push_back(NameInfo{text});
  return it->second;
}

// Moves the entries of pending_ from base to the end into Script::lists: the index of the first.
int32_t Parser::take_list(size_t base) {
  const int32_t first = static_cast<int32_t>(s_.lists.size());
  s_.lists.insert(s_.lists.end(), pending_.begin() + static_cast<ptrdiff_t>(base), pending_.end());
  pending_.resize(base);
  return first;
}

void Parser::expect(TK k, const char* text) {
  if (!at(k)) fail_at(cur(), std::string("expected '") + text + "'");
  skip();
}

// Appends a node; below is the height of children kept in lists (blocks, call arguments).
int32_t Parser::add(Node n, uint16_t below) {
  uint16_t h = below;
  bool konst = true;
  const bool tree = n.kind != NK::Lit && n.kind != NK::Name && n.kind != NK::Call &&
                    n.kind != NK::Block && n.kind != NK::Chain;
  for (int32_t child : {n.a, n.b, n.c, n.d}) {
    if (!tree || child < 0) continue;
    h = std::max(h, s_.nodes[child].height);
    konst = konst && s_.nodes[child].konst;
  }
  n.height = static_cast<uint16_t>(h + 1);
  if (n.height > SCRIPT_MAX_DEPTH) throw make_error(n.line, n.col, "nesting too deep");
  switch (n.kind) {
    case NK::Lit:
      n.konst = true;
      break;
    case NK::Unary:
    case NK::Binary:
    case NK::And:
    case NK::Or:
    case NK::Cond:
      n.konst = konst;
      break;
    case NK::Chain:
      break;  // its operands are in lists: the caller knows
    default:
      n.konst = false;
      break;
  }
  s_.nodes.push_back(n);
  return static_cast<int32_t>(s_.nodes.size() - 1);
}

int32_t Parser::add_at(const Token& t, NK kind, uint8_t op, int32_t a, int32_t b, int32_t c,
                       int32_t d) {
  Node n;
  n.kind = kind, n.op = op, n.line = t.line, n.col = t.col;
  n.a = a, n.b = b, n.c = c, n.d = d;
  return add(n);
}

void Parser::program() {
  const Token& first = cur();
  const size_t base = pending_.size();
  uint16_t h = 0;
  while (!at(TK::End)) {
    if (at(TK::RBrace)) fail("unexpected '}'");
    int32_t st = statement();
    h = std::max(h, s_.nodes[st].height);
    pending_.push_back(st);
  }
  Node n;
  n.kind = NK::Block, n.line = first.line, n.col = first.col;
  n.b = static_cast<int32_t>(pending_.size() - base);
  n.a = take_list(base);
  // The top level is no nesting of its own.
  n.height = h;
  s_.nodes.push_back(n);
  s_.root = static_cast<int32_t>(s_.nodes.size() - 1);
}

int32_t Parser::statement() {
  Nest nest(*this);
  const Token& t = cur();
  switch (t.kind) {
    case TK::Semi:
      skip();
      return add_at(t, NK::Empty, OP_NONE);
    case TK::LBrace:
      return block();
    case TK::If:
      return if_statement();
    case TK::While:
      return while_statement();
    case TK::For:
      return for_statement();
    case TK::Break:
    case TK::Continue: {
      if (loops_ == 0) fail_at(t, token_desc(t) + " outside a loop");
      skip();
      end_statement();
      return add_at(t, t.kind == TK::Break ? NK::Break : NK::Continue, OP_NONE);
    }
    case TK::Var: {
      int32_t st = var_declaration();
      end_statement();
      return st;
    }
    default: {
      int32_t e = expression();
      end_statement();
      return add_at(t, NK::ExprStmt, OP_NONE, e);
    }
  }
}

// A simple statement ends at ';', a line end, a '}', an 'else' or the end of the script.
void Parser::end_statement() {
  // Only ';' is taken. The other ends are left for those who need them: '}' for block() and 'else'
  // for if_statement(), as in "if (a) b = 1 else b = 2".
  if (at(TK::Semi)) return skip();
  if (cur().nl_before || at(TK::RBrace) || at(TK::End) || at(TK::Else)) return;
  fail_at(cur(), "expected ';' before " + token_desc(cur()));
}

int32_t Parser::block() {
  const Token& open = cur();
  skip();
  const size_t base = pending_.size();
  uint16_t h = 0;
  while (!at(TK::RBrace)) {
    if (at(TK::End)) fail("expected '}'");
    int32_t st = statement();
    h = std::max(h, s_.nodes[st].height);
    pending_.push_back(st);
  }
  skip();
  Node n;
  n.kind = NK::Block, n.line = open.line, n.col = open.col;
  n.b = static_cast<int32_t>(pending_.size() - base);
  n.a = take_list(base);
  return add(n, h);
}

int32_t Parser::if_statement() {
  const Token& t = cur();
  skip();
  expect(TK::LParen, "(");
  // Lets the condition span lines; it is lowered again before the body, where line ends count.
  ++paren_;
  int32_t cond = expression();
  expect(TK::RParen, ")");
  --paren_;
  int32_t then_st = statement();
  int32_t else_st = -1;
  // Tested right after the inner statement, so an else belongs to the nearest if. It may stand on
  // a new line.
  if (at(TK::Else)) {
    skip();
    else_st = statement();
  }
  return add_at(t, NK::If, OP_NONE, cond, then_st, else_st);
}

int32_t Parser::loop_body() {
  ++loops_;
  int32_t body = statement();
  --loops_;
  return body;
}

int32_t Parser::while_statement() {
  const Token& t = cur();
  skip();
  expect(TK::LParen, "(");
  ++paren_;
  int32_t cond = expression();
  expect(TK::RParen, ")");
  --paren_;
  int32_t body = loop_body();
  return add_at(t, NK::While, OP_NONE, cond, body);
}

int32_t Parser::for_statement() {
  const Token& t = cur();
  skip();
  expect(TK::LParen, "(");
  ++paren_;
  // A part left out stays -1, as all three do in "for (;;)", and add() passes over it.
  int32_t init = -1, cond = -1, step = -1;
  if (at(TK::Var)) {
    init = s_.nodes[var_declaration()].a;  // the Assign, or -1 for a bare declaration
  } else if (!at(TK::Semi)) {
    init = expression();
  }
  expect(TK::Semi, ";");
  if (!at(TK::Semi)) cond = expression();
  expect(TK::Semi, ";");
  if (!at(TK::RParen)) step = expression();
  expect(TK::RParen, ")");
  --paren_;
  int32_t body = loop_body();
  return add_at(t, NK::For, OP_NONE, init, cond, step, body);
}

// var name [= expr]: the name is a local of the whole script, whatever the place of the
// declaration (as JavaScript's var), and starts every execution as the integer 0.
int32_t Parser::var_declaration() {
  const Token& t = cur();
  skip();
  const Token& n = cur();
  if (!at(TK::Name)) fail_at(n, "expected a name after 'var'");
  skip();
  const int32_t id = intern(n.text);
  if (names_[id].local < 0) names_[id].local = locals_++;
  int32_t init = -1;
  if (at(TK::Assign)) {
    const Token& op = cur();
    skip();
    int32_t target = name(n);
    int32_t value = assignment();
    init = add_at(op, NK::Assign, OP_NONE, target, value);
  }
  return add_at(t, NK::VarStmt, OP_NONE, init);
}

int32_t Parser::assignment() {
  Nest nest(*this);
  int32_t left = conditional();
  if (!is_assign_op(cur().kind) || line_ends_here()) return left;
  const Token& op = cur();
  // Parentheses add no node, so "(a) = 1" passes, while "a + 1 = 2" fails here.
  if (s_.nodes[left].kind != NK::Name) fail_at(op, "invalid assignment target");
  skip();
  // Recursing on the right groups "a = b = 3" as "a = (b = 3)".
  int32_t value = assignment();
  return add_at(op, NK::Assign, binary_op(op.kind), left, value);
}

int32_t Parser::conditional() {
  int32_t cond = binary(1);
  if (!at(TK::Question) || line_ends_here()) return cond;
  const Token& q = cur();
  skip();
  ++paren_;  // up to the ':' the expression cannot end
  int32_t yes = assignment();
  expect(TK::Colon, ":");
  --paren_;
  // Reading a full assignment groups "a ? b : c ? d : e" to the right, and in "a ? b : c = 1" the
  // assignment belongs to the last branch.
  int32_t no = assignment();
  return add_at(q, NK::Cond, OP_NONE, cond, yes, no);
}

// Binary operators of one level of precedence or less, "x op y op z ...", are left-associative:
// one chain, folded from the left when it runs, is built here in a loop however long it is.
// Only an operand of a higher precedence recurses, once per level, so a long sum is no nesting.
int32_t Parser::binary(int min_prec) {
  const size_t base = pending_.size();
  pending_.push_back(unary());
  for (;;) {
    const Token& op = cur();
    const int prec = precedence(op.kind);
    if (prec == 0 || prec < min_prec || line_ends_here()) break;
    skip();
    int32_t right = binary(prec + 1);
    NK kind = op.kind == TK::AndAnd ? NK::And : op.kind == TK::OrOr ? NK::Or : NK::Binary;
    pending_.push_back(add_at(op, kind, binary_op(op.kind), -1, right));
  }
  if (pending_.size() == base + 1) {
    const int32_t operand = pending_.back();
    pending_.pop_back();
    return operand;
  }
  return chain(base);
}

// The Chain of the operand and links on pending_ from base: one level above its deepest
// operand, constant when every operand is.
int32_t Parser::chain(size_t base) {
  const Node& link = s_.nodes[pending_[base + 1]];
  Node n;
  n.kind = NK::Chain, n.line = link.line, n.col = link.col;
  n.b = static_cast<int32_t>(pending_.size() - base - 1);
  uint16_t h = s_.nodes[pending_[base]].height;
  bool konst = s_.nodes[pending_[base]].konst;
  for (size_t i = base + 1; i < pending_.size(); ++i) {
    const Node& right = s_.nodes[s_.nodes[pending_[i]].b];
    h = std::max(h, right.height);
    konst = konst && right.konst;
  }
  n.konst = konst;
  n.a = take_list(base);
  return add(n, h);
}

int32_t Parser::unary() {
  const Token& t = cur();
  uint8_t op = t.kind == TK::Minus   ? OP_NEG
               : t.kind == TK::Plus  ? OP_PLUS
               : t.kind == TK::Bang  ? OP_NOT
               : t.kind == TK::Tilde ? OP_BNOT
                                     : OP_NONE;
  if (op == OP_NONE) return primary();
  Nest nest(*this);
  skip();
  int32_t operand = unary();
  return add_at(t, NK::Unary, op, operand);
}

int32_t Parser::primary() {
  const Token& t = cur();
  switch (t.kind) {
    case TK::Int:
    case TK::Real:
    case TK::Text:
    case TK::True:
    case TK::False:
      skip();
      return literal(t);
    case TK::Name:
      skip();
      if (at(TK::LParen) && !cur().nl_before) return call(t);
      return name(t);
    case TK::LParen: {
      skip();
      ++paren_;
      int32_t e = expression();
      expect(TK::RParen, ")");
      --paren_;
      return e;
    }
    default:
      fail_at(t, "expected expression before " + token_desc(t));
  }
}

int32_t Parser::literal(const Token& t) {
  Value v;
  if (t.kind == TK::Int) v.set_int(t.ival);
  else if (t.kind == TK::Real) v.set_real(t.dval);
  else if (t.kind == TK::Text) v.set_text(text_value(t));
  else v.set_int(t.kind == TK::True ? 1 : 0);
  s_.lits.push_back(std::move(v));
  return add_at(t, NK::Lit, OP_NONE, static_cast<int32_t>(s_.lits.size() - 1));
}

int32_t Parser::name(const Token& t) { return add_at(t, NK::Name, OP_NONE, intern(t.text)); }

int32_t Parser::call(const Token& t) {
  std::string fname(t.text);
  ScriptFun fn = find_builtin(fname);
  if (fn == nullptr) fail_at(t, "unknown function '" + ascii_quote(t.text) + "'");
  const int32_t index = static_cast<int32_t>(s_.calls.size());
  s_.calls.push_back(CallInfo{std::move(fname), fn});  // reserved now: calls stay in source order
  skip();                                              // '('
  ++paren_;
  const size_t base = pending_.size();
  uint16_t h = 0;
  if (!at(TK::RParen)) {
    for (;;) {
      int32_t a = assignment();
      h = std::max(h, s_.nodes[a].height);
      pending_.push_back(a);
      if (!at(TK::Comma)) break;
      skip();
    }
  }
  expect(TK::RParen, ")");
  --paren_;
  CallInfo& c = s_.calls[index];
  c.count = static_cast<int32_t>(pending_.size() - base);
  c.first = take_list(base);
  Node n;
  n.kind = NK::Call, n.line = t.line, n.col = t.col, n.a = index;
  c.node = add(n, h);
  return c.node;
}

// Names become locals (declared with var anywhere) or tagdb variables. A variable that does
// not exist yet is looked up again when the script runs: it may be created later.
void Parser::resolve() {
  int32_t vars = 0;
  for (Node& n : s_.nodes) {
    if (n.kind != NK::Name) continue;
    NameInfo& name = names_[n.a];
    if (name.local >= 0) {
      n.kind = NK::Local, n.a = name.local;
      continue;
    }
    if (name.var < 0) name.var = vars++;
    n.kind = NK::Var, n.a = name.var;
  }
  s_.var_count = vars;
  if (vars > 0) s_.vars = std::make_unique<VarRef[]>(static_cast<size_t>(vars));
  for (const NameInfo& name : names_) {
    if (name.var < 0) continue;
    VarRef& ref = s_.vars[name.var];
    ref.name.assign(name.text);
    ref.var.store(get_ipvars(ref.name.c_str()), std::memory_order_relaxed);
  }
  s_.local_count = locals_;
}

// Every call whose arguments are all constants is run once in check mode, so that a usage
// error ("jump(1.5)") is a compile error.
bool check_calls(const Script& s, ScriptError& err) {
  for (size_t c = 0; c < s.calls.size(); ++c) {
    const CallInfo& ci = s.calls[c];
    bool konst = true;
    // A call without arguments counts as constant and is checked too. For "f(g(1))" only g is
    // checked, as its result is not constant.
    for (int32_t i = 0; i < ci.count; ++i) konst = konst && s.nodes[s.lists[ci.first + i]].konst;
    if (konst && !check_call(s, static_cast<int32_t>(c), err)) return false;
  }
  return true;
}

}  // namespace

bool compile(const char* text, Script& s, ScriptError& err) {
  std::vector<Token> toks;
  if (!lex(text, toks, err)) return false;
  Parser p(toks, s);
  try {
    p.program();
  } catch (const ScriptError& e) {
    err = e;
    return false;
  }
  p.resolve();
  return check_calls(s, err);
}

}  // namespace expr

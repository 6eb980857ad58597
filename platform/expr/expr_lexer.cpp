// The script engine's lexer.
#include "expr_lexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace expr {
namespace {

struct Keyword {
  std::string_view word;
  TK kind;
};
constexpr Keyword kKeywords[] = {
    {"var", TK::Var},           {"if", TK::If},     {"else", TK::Else},
    {"while", TK::While},       {"for", TK::For},   {"break", TK::Break},
    {"continue", TK::Continue}, {"true", TK::True}, {"false", TK::False},
};

struct Punct {
  std::string_view text;
  TK kind;
};
// Longest first, so "<<" wins over "<" and "<=" over "<".
constexpr Punct kPuncts[] = {
    {"<<", TK::Shl},       {">>", TK::Shr},     {"<=", TK::Le},     {">=", TK::Ge},
    {"==", TK::EqEq},      {"!=", TK::NotEq},   {"&&", TK::AndAnd}, {"||", TK::OrOr},
    {"+=", TK::PlusEq},    {"-=", TK::MinusEq}, {"*=", TK::StarEq}, {"/=", TK::SlashEq},
    {"%=", TK::PercentEq}, {"(", TK::LParen},   {")", TK::RParen},  {"{", TK::LBrace},
    {"}", TK::RBrace},     {";", TK::Semi},     {",", TK::Comma},   {"?", TK::Question},
    {":", TK::Colon},      {"+", TK::Plus},     {"-", TK::Minus},   {"*", TK::Star},
    {"/", TK::Slash},      {"%", TK::Percent},  {"<", TK::Lt},      {">", TK::Gt},
    {"&", TK::Amp},        {"^", TK::Caret},    {"|", TK::Pipe},    {"!", TK::Bang},
    {"~", TK::Tilde},      {"=", TK::Assign},
};

// The parameter is unsigned so that bytes from 0x80 up pass the last test; as plain char they can
// be negative and would fail it.
bool is_name_start(unsigned char c) {
  // Bytes of UTF-8 sequences count as letters: tagdb names may be in any script.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One pass over a NUL-terminated text: run() skips blanks, stamps a token with its start and picks
// a reader by the first byte. A reader begins with p_ on that byte and on success leaves it just
// past the token. On failure it returns false with err_ set and run() stops, so out_ keeps the
// tokens read before the error.
class Lexer {
 public:
  Lexer(const char* text, std::vector<Token>& out, ScriptError& err)
      : p_(text), out_(out), err_(err) {}
  bool run();

 private:
  bool skip_blanks();
  bool number(Token& t);
  bool text(Token& t);
  bool name(Token& t);
  bool punct(Token& t);
  bool fail_at(uint32_t line, uint32_t col, const std::string& msg);
  // Moves within one line only. Columns count bytes, so a tab adds 1; a line end must go through
  // skip_blanks(), which resets col_ and counts the line.
  void advance(size_t n) { p_ += n, col_ += static_cast<uint32_t>(n); }

  const char* p_;
  std::vector<Token>& out_;
  ScriptError& err_;
  uint32_t line_ = 1;
  uint32_t col_ = 1;
  // Set by skip_blanks(), handed to the next token's nl_before by run(), then cleared.
  bool nl_ = false;
};

bool Lexer::fail_at(uint32_t line, uint32_t col, const std::string& msg) {
  // The message can quote script text, so it is passed through "%s"; a '%' in it would otherwise
  // be read as a format.
  err_ = make_error(line, col, "%s", msg.c_str());
  return false;
}

bool Lexer::run() {
  // Most scripts are a line or two: one allocation for the tokens of a typical text.
  out_.reserve(std::min<size_t>(strlen(p_) / 2 + 2, 512));
  for (;;) {
    if (!skip_blanks()) return false;
    Token t;
    t.line = line_, t.col = col_, t.nl_before = nl_;
    nl_ = false;
    const unsigned char c = static_cast<unsigned char>(*p_);
    bool ok;
    if (c == '\0') {
      out_.push_back(std::move(t));
      return true;
    } else if (is_digit(c) || (c == '.' && is_digit(p_[1]))) {
      ok = number(t);
    } else if (c == '"' || c == '\'') {
      ok = text(t);
    } else if (is_name_start(c)) {
      ok = name(t);
    } else {
      ok = punct(t);
    }
    if (!ok) return false;
    out_.push_back(std::move(t));
  }
}

// Skips blanks, line ends and comments, noting whether a line end was passed.
bool Lexer::skip_blanks() {
  for (;;) {
    const char c = *p_;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      advance(1);
    } else if (c == '\n') {
      // The line end after a // comment is left for this branch, so it is counted like any other.
      ++p_, ++line_, col_ = 1, nl_ = true;
    } else if (c == '/' && p_[1] == '/') {
      while (*p_ != '\0' && *p_ != '\n') advance(1);
    } else if (c == '/' && p_[1] == '*') {
      // Kept for the error, which points at the opening of the comment and not at the end of the
      // text.
      const uint32_t line = line_, col = col_;
      advance(2);
      while (*p_ != '\0' && !(*p_ == '*' && p_[1] == '/')) {
        if (*p_ == '\n') {
          ++p_, ++line_, col_ = 1, nl_ = true;
        } else {
          advance(1);
        }
      }
      if (*p_ == '\0') return fail_at(line, col, "unterminated comment");
      advance(2);
    } else {
      return true;
    }
  }
}

bool Lexer::number(Token& t) {
  const char* s = p_;
  const char* e = s;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    e = s + 2;
    while (is_hex(*e)) ++e;
    uint32_t u = 0;
    auto r = std::from_chars(s + 2, e, u, 16);
    if (e == s + 2 || is_name_char(*e) || r.ec != std::errc()) {
      while (is_name_char(*e)) ++e;
      return fail_at(t.line, t.col, "invalid number '" + ascii_quote({s, size_t(e - s)}) + "'");
    }
    // Hex literals are bit patterns: 0xFFFFFFFF is -1.
    t.kind = TK::Int, t.ival = static_cast<int32_t>(u);
    advance(e - s);
    return true;
  }
  bool real = false;
  while (is_digit(*e)) ++e;
  if (*e == '.') {
    real = true, ++e;
    while (is_digit(*e)) ++e;
  }
  if (*e == 'e' || *e == 'E') {
    const char* x = e + 1;
    if (*x == '+' || *x == '-') ++x;
    if (is_digit(*x)) {
      real = true, e = x;
      while (is_digit(*e)) ++e;
    }
  }
  if (is_name_char(*e) || *e == '.') {
    while (is_name_char(*e) || *e == '.') ++e;
    return fail_at(t.line, t.col, "invalid number '" + ascii_quote({s, size_t(e - s)}) + "'");
  }
  if (real) {
    t.kind = TK::Real;
    std::from_chars(s, e, t.dval, std::chars_format::general);  // too large: inf
  } else {
    // Up to 2147483648, so that -2147483648 can be written.
    uint64_t u = 0;
    auto r = std::from_chars(s, e, u);
    if (r.ec != std::errc() || u > 2147483648ull)
      return fail_at(t.line, t.col,
                     "integer out of range '" + ascii_quote({s, size_t(e - s)}) + "'");
    t.kind = TK::Int, t.ival = static_cast<int32_t>(static_cast<uint32_t>(u));
  }
  advance(e - s);
  return true;
}

// The byte an escape "\c" stands for, or 0 when c ends no escape of the language.
char escaped(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '\\':
      return '\\';
    case '"':
      return '"';
    case '\'':
      return '\'';
    default:
      return 0;
  }
}

// Checks a text literal and keeps it as written; text_value decodes it.
bool Lexer::text(Token& t) {
  const char quote = *p_;
  advance(1);
  t.kind = TK::Text;
  const char* start = p_;
  size_t bytes = 0;
  for (;;) {
    const char c = *p_;
    if (c == '\0' || c == '\n') return fail_at(t.line, t.col, "unterminated text");
    if (c == quote) break;
    if (c == '\\') {
      if (escaped(p_[1]) == 0) {
        if (p_[1] == '\0' || p_[1] == '\n') return fail_at(t.line, t.col, "unterminated text");
        return fail_at(line_, col_, "invalid escape '\\" + ascii_quote({p_ + 1, 1}) + "'");
      }
      advance(2);
    } else {
      advance(1);
    }
    if (++bytes > static_cast<size_t>(SCRIPT_MAX_TEXT))
      return fail_at(t.line, t.col, "text too long");
  }
  t.text = std::string_view(start, static_cast<size_t>(p_ - start));
  advance(1);
  return true;
}

bool Lexer::name(Token& t) {
  const char* s = p_;
  const char* e = s;
  while (is_name_char(static_cast<unsigned char>(*e))) ++e;
  t.text = std::string_view(s, static_cast<size_t>(e - s));
  t.kind = TK::Name;
  for (const Keyword& k : kKeywords) {
    if (t.text == k.word) t.kind = k.kind;
  }
  advance(e - s);
  return true;
}

bool Lexer::punct(Token& t) {
  for (const Punct& pu : kPuncts) {
    if (pu.text[0] == *p_ && (pu.text.size() == 1 || pu.text[1] == p_[1])) {
      t.kind = pu.kind;
      advance(pu.text.size());
      return true;
    }
  }
  return fail_at(t.line, t.col, "invalid character '" + ascii_quote({p_, 1}) + "'");
}

}  // namespace

bool lex(const char* text, std::vector<Token>& out, ScriptError& err) {
  return Lexer(text, out, err).run();
}

std::string text_value(const Token& t) {
  std::string out;
  out.reserve(t.text.size());
  for (size_t i = 0; i < t.text.size(); ++i) {
    const char c = t.text[i];
    out += c == '\\' ? escaped(t.text[++i]) : c;
  }
  return out;
}

std::string token_desc(const Token& t) {
  switch (t.kind) {
    case TK::End:
      return "end of script";
    case TK::Int:
    case TK::Real:
      return "number";
    case TK::Text:
      return "text";
    case TK::Name:
      return "name '" + ascii_quote(t.text) + "'";
    default:
      break;
  }
  for (const Keyword& k : kKeywords) {
    if (k.kind == t.kind) return "'" + std::string(k.word) + "'";
  }
  for (const Punct& p : kPuncts) {
    if (p.kind == t.kind) return "'" + std::string(p.text) + "'";
  }
  return "token";
}

}  // namespace expr

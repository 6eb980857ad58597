// The script engine's lexer: source text to tokens with their positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr_internal.h"

namespace expr {

enum class TK : uint8_t {
  End,
  Int,
  Real,
  Text,
  Name,
  // keywords
  Var,
  If,
  Else,
  While,
  For,
  Break,
  Continue,
  True,
  False,
  // punctuation
  LParen,
  RParen,
  LBrace,
  RBrace,
  Semi,
  Comma,
  Question,
  Colon,
  // operators
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Shl,
  Shr,
  Lt,
  Le,
  Gt,
  Ge,
  EqEq,
  NotEq,
  Amp,
  Caret,
  Pipe,
  AndAnd,
  OrOr,
  Bang,
  Tilde,
  Assign,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
};

struct Token {
  TK kind = TK::End;
  bool nl_before = false;  // a line end stands between this token and the one before
  uint32_t line = 1;
  uint32_t col = 1;
  int32_t ival = 0;
  double dval = 0.0;
  // A name, or a text literal as written between its quotes (text_value gives its bytes): a
  // view of the script's text, which outlives the tokens.
  std::string_view text;
};

// Splits text into tokens ending with one End token; false with the message in err.
bool lex(const char* text, std::vector<Token>& out, ScriptError& err);

// The bytes of a text literal, its escapes replaced.
std::string text_value(const Token& t);

// The token as it is shown in a message ("')'", "end of script", "name 'x'").
std::string token_desc(const Token& t);

}  // namespace expr

// The script engine's lexer: source text to tokens with their positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr_internal.h"

namespace expr {

enum class TK : uint8_t {
  End, Int, Real, Text, Name,
  // keywords
  Var, If, Else, While, For, Break, Continue, True, False,
  // punctuation
  LParen, RParen, LBrace, RBrace, Semi, Comma, Question, Colon,
  // operators
  Plus, Minus, Star, Slash, Percent, Shl, Shr, Lt, Le, Gt, Ge, EqEq, NotEq, Amp, Caret, Pipe,
  AndAnd, OrOr, Bang, Tilde, Assign, PlusEq, MinusEq, StarEq, SlashEq, PercentEq,
};

struct Token {
  TK kind = TK::End;
  bool nl_before = false;  // a line end stands between this token and the one before
  uint32_t line = 1;
  uint32_t col = 1;
  int32_t ival = 0;
  double dval = 0.0;
  std::string text;  // a name, or the bytes of a text literal
};

// Splits text into tokens ending with one End token; false with the message in err.
bool lex(const char* text, std::vector<Token>& out, ScriptError& err);

// The token as it is shown in a message ("')'", "end of script", "name 'x'").
std::string token_desc(const Token& t);

}  // namespace expr

// Small text helpers shared by the node parsers (node.cpp, node_args.cpp, point_args.cpp).
#pragma once

#include <charconv>
#include <cstring>

#include "oskit.h"

namespace nodeutil {

// The blank/"=" tokenizer of the parsers: sys_strtok from start, with *rest never left NULL
// (after the last token it points at the end of the text), so "the rest" is always a text.
inline char* Token(char* start, const char* delims, char** rest) {
  if (start == nullptr) start = *rest;
  if (start == nullptr) return nullptr;
  char* end = start + std::strlen(start);
  char* tok = sys_strtok(start, delims, rest);
  if (*rest == nullptr) *rest = end;
  return tok;
}

// Blanks off both ends, in place; NULL stays NULL.
inline char* Trim(char* s) { return s ? trim_char(s, " ") : nullptr; }

inline bool IsEmpty(const char* s) { return s == nullptr || *s == '\0'; }
inline bool IsIntText(const char* s) { return s != nullptr && get_str_type(s, 0) == 1; }
inline bool IsNumberText(const char* s) { return s != nullptr && get_str_type(s, 0) != 0; }
// A real-number text in the "C" locale, whatever locale the host process set.
inline double ParseReal(const char* s) {
  if (*s == '+') ++s;
  double v = 0.0;
  std::from_chars(s, s + std::strlen(s), v);
  return v;
}

// For traces of a token that may be missing.
inline const char* Shown(const char* s) { return s ? s : ""; }

}  // namespace nodeutil

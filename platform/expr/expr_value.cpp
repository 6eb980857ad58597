// Values of the script engine: conversions between integer, real and text, and the value object.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "expr_internal.h"
#include "oskit.h"

namespace expr {

// Reads the longest number at the front of the text and ignores whatever follows: "12abc" gives
// the integer 12, " 1.5e3x" the real 1500. A point or an exponent makes the result real, so "2."
// is the real 2. Text without a digit gives the integer 0.
void text_to_number(std::string_view t, Value& out) {
  size_t p = 0;
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
  const size_t start = p;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  size_t digits = 0;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
  bool real = false;
  if (p < t.size() && t[p] == '.') {
    ++p;
    real = true;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
  }
  if (digits == 0) return out.set_int(0);
  // An 'e' counts as an exponent only when a digit follows it, with or without a sign. Otherwise p
  // stays before it, and "5e+" remains the integer 5.
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    size_t q = p + 1;
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
    if (q < t.size() && t[q] >= '0' && t[q] <= '9') {
      while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q;
      p = q;
      real = true;
    }
  }
  // from_chars takes no leading '+'.
  const char* first = t.data() + start + (t[start] == '+' ? 1 : 0);
  const char* last = t.data() + p;
  if (!real) {
    // Digits that do not fit 32 bits make from_chars fail, and the text is then read again as a
    // real: "3000000000" becomes 3e9 instead of a wrapped integer.
    int32_t i = 0;
    auto r = std::from_chars(first, last, i);
    if (r.ec == std::errc() && r.ptr == last) return out.set_int(i);
  }
  double d = 0.0;
  std::from_chars(first, last, d, std::chars_format::general);  // out of range: +-inf or 0
  out.set_real(d);
}

// Text takes two steps: text_to_number picks integer or real, and a real result goes through the
// same double_to_int as a stored real, so "2.7" and 2.7 convert alike.
int32_t to_int(const Value& v) {
  switch (v.type) {
    case VType::Int:
      return v.i;
    case VType::Real:
      return double_to_int(v.d);
    case VType::Text: {
      Value n;
      text_to_number(v.s, n);
      return n.type == VType::Int ? n.i : double_to_int(n.d);
    }
  }
  return 0;
}

double to_real(const Value& v) {
  switch (v.type) {
    case VType::Int:
      return v.i;
    case VType::Real:
      return v.d;
    case VType::Text: {
      Value n;
      text_to_number(v.s, n);
      return n.type == VType::Int ? n.i : n.d;
    }
  }
  return 0.0;
}

// Numbers are written in the "C" locale whatever the host set: to_chars is locale-free and
// gives printf's "%d" and "%g" forms.
static size_t format_number(const Value& v, char* buf, size_t size) {
  std::to_chars_result r;
  if (v.type == VType::Int) {
    r = std::to_chars(buf, buf + size, v.i);
  } else {
    // Six significant digits: 0.1234567 is written as 0.123457, and the real 1000000 as 1e+06.
    r = std::to_chars(buf, buf + size, v.d, std::chars_format::general, 6);
  }
  return r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
}

void append_text(const Value& v, std::string& out) {
  if (v.type == VType::Text) {
    out.append(v.s);
    return;
  }
  char buf[32];
  out.append(buf, format_number(v, buf, sizeof buf));
}

// The result points either into v or into buf, so it may be used only while both live and stay
// unchanged.
const char* text_of(const Value& v, char (&buf)[32]) {
  if (v.type == VType::Text) return v.s.c_str();
  // to_chars writes no terminator; the size passed is one less to keep a byte for it.
  buf[format_number(v, buf, sizeof buf - 1)] = '\0';
  return buf;
}

void ScriptValue::release() {
  // A built-in may release the value it was handed; that one lives in the engine's frame.
  if (caller_owned_) delete this;
}

// Null is stored as empty text. strnlen stops the read at SCRIPT_MAX_TEXT bytes, and longer text
// is cut there.
void ScriptValue::set_string(const char* text) {
  if (text == nullptr) text = "";
  v.set_text(std::string_view(text, strnlen(text, SCRIPT_MAX_TEXT)));
}

ScriptError make_error(uint32_t line, uint32_t col, const char* fmt, ...) {
  ScriptError e;
  int n = snprintf(e.msg, sizeof e.msg, "%u:%u: ", line, col);
  if (n < 0) n = 0;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(e.msg + n, sizeof e.msg - n, fmt, ap);
  va_end(ap);
  return e;
}

// The limit is tested on the output before each byte, so the last escape may pass it by up to
// three characters, and the dots come on top.
std::string ascii_quote(std::string_view text, size_t max_len) {
  std::string out;
  for (unsigned char ch : text) {
    if (out.size() >= max_len) {
      out += "...";
      break;
    }
    if (ch >= 0x20 && ch < 0x7f) {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out;
}

const char* op_text(uint8_t op) {
  // Indexed by operator code, so the order must follow the OP_ constants. "-" and "+" stand twice,
  // as binary and as unary operators.
  static const char* const texts[] = {"",   "+",  "-",  "*", "/", "%", "<<", ">>", "<", "<=", ">",
                                      ">=", "==", "!=", "&", "^", "|", "-",  "+",  "!", "~"};
  return op < sizeof texts / sizeof texts[0] ? texts[op] : "?";
}

}  // namespace expr

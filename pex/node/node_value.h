// node_value.h: one argument value of a node, classified once when the node is parsed, and the
// IO pair of the IO and signal nodes.
#pragma once

#include <cstddef>
#include <cstdint>

class IPVar;
class IIO;

// One argument value, classified once when its node is parsed.
class TNodeValue {
 public:
  enum Kind : int32_t { KIND_TEXT = 0, KIND_INT = 1, KIND_DOUBLE = 2, KIND_VAR = 3, KIND_IO = 4 };
  static constexpr size_t VAR_TEXT_SIZE = 256;

  TNodeValue();
  ~TNodeValue();
  TNodeValue(const TNodeValue&) = delete;
  TNodeValue& operator=(const TNodeValue&) = delete;

  // Classifies the token: variable, integer (or the IO of that number), number, IO name, text.
  TNodeValue* Parse(const char* token);
  // A quoted text argument: kind text holding a copy of it.
  void SetString(const char* text);
  // Integer 0 with no text.
  void Reset();

  int32_t ToInt() const;
  double ToDouble() const;
  // Text of a text value, the current text of a variable, "" for every other kind.
  const char* GetString();
  // Only for a variable: IPVar::acquire(v); -1000 for every other kind.
  int32_t SetInt(int32_t v);

  int32_t GetKind() const { return kind; }
  IPVar* GetVar() const { return kind == KIND_VAR ? value.var : nullptr; }
  IIO* GetIO() const { return kind == KIND_IO ? value.io : nullptr; }

  union {
    int32_t i;
    double d;
    IPVar* var;
    IIO* io;
  } value;
  char* text;  // owned: the token (kind 0) or the variable's text buffer (kind 3)
  int32_t kind;

 private:
  void FreeText();
};

// The IO (or variable) and the number of a wio, rio, chks or waits node: its slots 0 and 1.
struct TNodeIO {
  TNodeValue* value;
  int32_t number;

  // Writes number to the IO, or to the output the variable names (by number or by name).
  int32_t Write() const;
  // 1 when the IO currently equals number, 0 when not, -1000 when it cannot be read.
  int32_t Read() const;
  // SetInt(number) on the variable; -1000 for an empty slot.
  int32_t SetVar() const;
};

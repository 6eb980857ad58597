// Small helpers of the script engine's tests: compile, run and calculate with the message.
#pragma once

#include <cstdint>
#include <string>

#include "expr.h"

namespace exprtest {

// What a script produced: the code (0 success), the message and, for calculations, the value.
struct Outcome {
  int32_t rc = 0;
  std::string msg;
  int32_t type = 0;  // SCRIPT_INT, SCRIPT_DOUBLE, SCRIPT_TEXT; 0 when none
  std::string text;  // the value as get_string gives it
};

// Compiles src; the message of a failed compile in *msg.
inline void* compile(const std::string& src, std::string* msg = nullptr) {
  char err[SCRIPT_ERR_SIZE] = {};
  void* h = script_compile(src.c_str(), err);
  if (msg != nullptr) *msg = err;
  return h;
}

// Compiles src and hands the handle to run, which fills o; then frees it. A compile failure is
// rc SCRIPT_E_SCRIPT with the message.
template <typename Run>
inline Outcome compiled(const std::string& src, Run run) {
  Outcome o;
  std::string msg;
  void* h = compile(src, &msg);
  if (h == nullptr) {
    o.rc = SCRIPT_E_SCRIPT, o.msg = "compile: " + msg;
    return o;
  }
  run(h, o);
  script_free(h);
  return o;
}

// Compiles and calculates src.
inline Outcome calc(const std::string& src) {
  return compiled(src, [](void* h, Outcome& o) {
    char err[SCRIPT_ERR_SIZE] = {};
    IScriptValue* v = script_calculate(h, err);
    if (v == nullptr) {
      o.rc = -1, o.msg = err;
    } else {
      o.type = v->get_type(), o.text = v->get_string();
      v->release();
    }
  });
}

// Compiles and executes src.
inline Outcome exec(const std::string& src) {
  return compiled(src, [](void* h, Outcome& o) {
    char err[SCRIPT_ERR_SIZE] = {};
    o.rc = script_execute(h, err);
    o.msg = err;
  });
}

}  // namespace exprtest

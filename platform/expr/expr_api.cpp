// The script engine's C interface and the registry of built-ins.
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "expr_internal.h"
#include "oskit.h"

namespace expr {
namespace {

// Built-ins are registered at start-up and read by every compile; running a compiled script
// never looks here (the call holds the function itself).
struct Registry {
  std::shared_mutex lock;
  std::unordered_map<std::string, ScriptFun> funs;
};

Registry& registry() {
  static Registry r;
  return r;
}

constexpr const char* kKeywords[] = {"var",   "if",       "else", "while", "for",
                                     "break", "continue", "true", "false"};

void write_error(char* error, const char* msg) {
  if (error != nullptr) comm_strncpy(error, msg, SCRIPT_ERR_SIZE, 0);
}

// The script behind a handle, or NULL for NULL or for something that is no live script.
Script* script_of(void* handle) {
  auto* s = static_cast<Script*>(handle);
  return s != nullptr && s->magic == kScriptMagic ? s : nullptr;
}

}  // namespace

ScriptFun find_builtin(const std::string& name) {
  Registry& r = registry();
  std::shared_lock guard(r.lock);
  auto it = r.funs.find(name);
  return it == r.funs.end() ? nullptr : it->second;
}

bool is_plain_name(const char* text) {
  if (text == nullptr || text[0] == '\0' || (text[0] >= '0' && text[0] <= '9')) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' ||
                    (*p >= '0' && *p <= '9') || *p >= 0x80;
    if (!ok) return false;
  }
  for (const char* k : kKeywords) {
    if (strcmp(text, k) == 0) return false;
  }
  return true;
}

}  // namespace expr

using namespace expr;

extern "C" {

void* script_compile(const char* text, char* error) {
  if (text == nullptr) {
    write_error(error, "1:1: no script text");
    return nullptr;
  }
  try {
    auto s = std::make_unique<Script>();
    ScriptError err;
    if (!compile(text, *s, err)) {
      write_error(error, err.msg);
      return nullptr;
    }
    s->magic = kScriptMagic;
    return s.release();
  } catch (...) {
    write_error(error, "1:1: out of memory");
    return nullptr;
  }
}

void script_free(void* handle) {
  Script* s = script_of(handle);
  if (s == nullptr) return;
  s->magic = 0;  // a second free of the same handle is then ignored, not a double delete
  delete s;
}

int32_t script_execute(void* handle, char* error) {
  Script* s = script_of(handle);
  if (s == nullptr) {
    write_error(error, "invalid script handle");
    return SCRIPT_E_ARG;
  }
  try {
    ScriptError err;
    if (!run(*s, nullptr, err)) {
      write_error(error, err.msg);
      return err.code;
    }
    return SCRIPT_OK;
  } catch (...) {
    write_error(error, "out of memory");
    return SCRIPT_E_SCRIPT;
  }
}

IScriptValue* script_calculate(void* handle, char* error) {
  Script* s = script_of(handle);
  if (s == nullptr) {
    write_error(error, "invalid script handle");
    return nullptr;
  }
  try {
    auto value = std::make_unique<ScriptValue>(true);
    value->v.set_text("");  // a script without expression statements has the empty text
    ScriptError err;
    if (!run(*s, &value->v, err)) {
      write_error(error, err.msg);
      return nullptr;
    }
    return value.release();
  } catch (...) {
    write_error(error, "out of memory");
    return nullptr;
  }
}

int32_t script_calculate3(void** args, IScriptValue* value, char* error) {
  return calculate_arg(args, value, error);
}

int32_t script_reg_fun(const char* name, ScriptFun fn) {
  if (fn == nullptr || !is_plain_name(name)) return SCRIPT_E_ARG;
  try {
    Registry& r = registry();
    std::unique_lock guard(r.lock);
    r.funs[name] = fn;
    return SCRIPT_OK;
  } catch (...) {
    return SCRIPT_E_ARG;
  }
}

}  // extern "C"

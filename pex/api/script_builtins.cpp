// script_builtins.cpp: the functions that the library adds to the script language, so that
// step scripts and script lines can jump within running flows, tell the operator something,
// start, stop, reset, pause and continue flows by id, and read and move the work plates.
//
// Every built-in reads its arguments in turn (evaluate one, test how many remain, test its
// type), stops there in check mode (a script being compiled, pex_chk_js) whether or not the
// library is up, and only then acts. A usage error copies the built-in's usage text into the
// engine's error buffer and gives -950; the engine reports it as it reports any failed script.
//
// They run on the thread of the script (a flow thread for a step script, a task thread for a
// script line or a node's expression) and reach the engine only through the library's call
// admission, as the exported functions do: a script that runs while pex_deinit takes the
// library down is refused (-996) and never meets a manager that is being freed.
#include "api/script_builtins.h"

#include "expr.h"
#include "oskit.h"
#include "pex.h"
#include "core/ids.h"

namespace {

// The engine's side of one call: the cursor over the argument expressions, the value object
// that each evaluation fills and the result goes into, and the error buffer (may be NULL).
struct TCall {
  void* args;
  IScriptValue* value;
  char* error;
};

int32_t UsageError(const TCall& call, const char* text) {
  if (call.error) comm_strncpy(call.error, text, SCRIPT_ERR_SIZE, 0);
  return PEX_E_SCRIPT;
}

enum class ArgType { kAny, kInt, kNumber };

// How one argument is read, and the usage text for each way it can be wrong.
struct TArgRule {
  ArgType type;
  const char* evalFailed;  // its evaluation fails; NULL: the engine's code and message stand
  const char* countWrong;  // the arguments left after it are not what the call needs; NULL:
                           // not tested here
  bool last;               // none may be left (else at least one must be)
  const char* typeWrong;   // its value is of another type
};

bool TypeFits(ArgType want, int32_t type) {
  switch (want) {
    case ArgType::kAny: return true;
    case ArgType::kInt: return type == SCRIPT_INT;
    case ArgType::kNumber: return type == SCRIPT_INT || type == SCRIPT_DOUBLE;
  }
  return false;
}

// Evaluates the next argument into call.value and tests it: 0, or the call's failure.
int32_t ReadArg(TCall& call, const TArgRule& rule) {
  if (int32_t rc = script_calculate3(&call.args, call.value, call.error)) {
    return rule.evalFailed ? UsageError(call, rule.evalFailed) : rc;
  }
  if (rule.countWrong && (call.args != nullptr) == rule.last) {
    return UsageError(call, rule.countWrong);
  }
  if (!TypeFits(rule.type, call.value->get_type())) return UsageError(call, rule.typeWrong);
  return 0;
}

// ---- jump and print ---------------------------------------------------------------------------

// jump(id): a step id (20001..29999) jumps that step's flow to it, any other id continues the
// node's task at that node. The jump's code is the value and the call's result, so a refused
// jump fails the script.
int32_t Jump(void* args, IScriptValue* value, char* error, int32_t check) {
  TCall call{args, value, error};
  static constexpr TArgRule kId{ArgType::kInt, nullptr, "jump(id)只允许传入1个参数.", true,
                                "jump(id)入参必须是整数-节点或步骤ID"};
  if (int32_t rc = ReadArg(call, kId)) return rc;
  if (check) return 0;
  const int32_t id = value->get_int();
  const int32_t rc = IsStepId(id) ? jump_step(id) : jump_node(id);
  value->set_int(rc);
  return rc;
}

// print(msg): the value as an operator message. The text is shown as it is, never used as a
// format, and the call needs nothing of the library.
int32_t Print(void* args, IScriptValue* value, char* error, int32_t check) {
  TCall call{args, value, error};
  static constexpr TArgRule kMsg{ArgType::kAny, nullptr, "print(msg)只允许传入1个参数.", true,
                                 nullptr};
  if (int32_t rc = ReadArg(call, kMsg)) return rc;
  if (check) return 0;
  send_message(SYS_MSG_OPERATOR, value->get_string());
  return 0;
}

// ---- the flows by id ----------------------------------------------------------------------------

// A built-in that hands a flow id to one exported run-control function. Its result is the
// value, and the call succeeds also when the flow refuses (or the library does).
struct TPidBuiltin {
  const char* tooMany;
  const char* notInt;
  int32_t (*op)(int32_t pid);
};

constexpr TPidBuiltin kPidBuiltins[] = {
    {"pstatus(pid) 获取流程状态, 只允许传入1个参数.", "pstatus(pid) 获取流程状态, 入参必须为整数",
     [](int32_t pid) { return get_proc_status(pid, nullptr); }},
    {"pstart(pid) 启动流程, 只允许传入1个参数.", "pstart(pid) 启动流程, 入参必须为整数",
     [](int32_t pid) { return proc_start(pid, 0); }},
    {"pstop(pid) 停止流程, 只允许传入1个参数.", "pstop(pid) 停止流程, 入参必须为整数",
     [](int32_t pid) { return proc_stop(pid); }},
    {"preset(pid) 重置流程, 只允许传入1个参数.", "preset(pid) 重置流程, 入参必须为整数",
     [](int32_t pid) { return proc_reset(pid); }},
    {"ppause(pid) 暂停流程, 只允许传入1个参数.", "ppause(pid) 暂停流程, 入参必须为整数",
     [](int32_t pid) { return proc_pause(pid, 1); }},
    {"pcontinue(pid) 恢复流程, 只允许传入1个参数.", "pcontinue(pid) 恢复流程, 入参必须为整数",
     [](int32_t pid) { return proc_pause(pid, 0); }},
};

template <int kIndex>
int32_t PidBuiltin(void* args, IScriptValue* value, char* error, int32_t check) {
  const TPidBuiltin& b = kPidBuiltins[kIndex];
  TCall call{args, value, error};
  const TArgRule pid{ArgType::kInt, nullptr, b.tooMany, true, b.notInt};
  if (int32_t rc = ReadArg(call, pid)) return rc;
  if (check) return 0;
  value->set_int(b.op(value->get_int()));
  return 0;
}

// ---- registration -------------------------------------------------------------------------------

struct TBuiltinName {
  const char* name;
  ScriptFun fn;
};

// In the order of registration.
constexpr TBuiltinName kBuiltins[] = {
    {"jump", &Jump},
    {"print", &Print},
    {"pstatus", &PidBuiltin<0>},
    {"pstart", &PidBuiltin<1>},
    {"pstop", &PidBuiltin<2>},
    {"preset", &PidBuiltin<3>},
    {"ppause", &PidBuiltin<4>},
    {"pcontinue", &PidBuiltin<5>},
};

}  // namespace

void RegisterScriptBuiltins() {
  for (const TBuiltinName& b : kBuiltins) script_reg_fun(b.name, b.fn);
}

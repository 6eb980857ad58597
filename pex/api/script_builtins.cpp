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

#include "api/serve.h"
#include "core/ids.h"
#include "expr.h"
#include "oskit.h"
#include "pex.h"
#include "plate/work.h"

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
    case ArgType::kAny:
      return true;
    case ArgType::kInt:
      return type == SCRIPT_INT;
    case ArgType::kNumber:
      return type == SCRIPT_INT || type == SCRIPT_DOUBLE;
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

// ---- the work plates ----------------------------------------------------------------------------

// The plate built-ins call the plate itself (its plate lock; no engine lock), admitted as an
// exported call: -996 while the library is down.
template <typename Op>
int32_t OnPlates(const char* fn, Op op) {
  return Status(fn, [&](CWorkMain* wm) { return op(*wm); });
}

// What a plate built-in found of its plate, read under one plate lock.
enum class PlateState { kMissing, kDisabled, kEnabled };

PlateState StateOf(CWork* plate) {
  if (plate == nullptr) return PlateState::kMissing;
  return plate->IsEnable() ? PlateState::kEnabled : PlateState::kDisabled;
}

// The operator's message for a plate that cannot be used; -1000.
int32_t PlateUnusable(const char* fn, int32_t mid, PlateState state) {
  if (state == PlateState::kMissing) {
    send_messagef(SYS_MSG_OPERATOR, "%d 阵列ID无效", mid);
  } else if (state == PlateState::kDisabled) {
    send_messagef(SYS_MSG_OPERATOR, "工作盘:%d 被禁用", mid);
  } else {
    send_messagef(SYS_MSG_OPERATOR, "工作盘:%d 未启动", mid);
  }
  return PEX_RET(fn, PEX_E_INVALID);
}

// The one argument mid of a plate built-in: any failure to evaluate it, or more arguments, is
// the built-in's "入参错误." text.
TArgRule MidRule(const char* wrong, const char* notInt, bool last) {
  return TArgRule{ArgType::kInt, wrong, wrong, last, notInt};
}

// work_get(mid): the plate's current node, 0 for a missing or disabled plate.
int32_t WorkGet(void* args, IScriptValue* value, char* error, int32_t check) {
  TCall call{args, value, error};
  if (int32_t rc = ReadArg(
          call, MidRule("work_get(mid) 入参错误.", "work_get(mid) 入参mid必须为整数", true))) {
    return rc;
  }
  if (check) return 0;
  const int32_t mid = value->get_int();
  int32_t index = 0;
  const int32_t rc = OnPlates("work_get", [&](CWorkMain& wm) {
    CWork* plate = wm.GetWork(mid);
    if (plate == nullptr) return 0;
    CLockGuard g(plate->Lock());
    if (plate->IsEnable()) index = plate->GetCurIndex();
    return 0;
  });
  if (rc != 0) return rc;
  value->set_int(index);
  return 0;
}

// work_get_posx(mid), work_get_posy(mid): a coordinate of the plate's current node. Whether a
// node is current and its position are read under one plate lock, so a plate that reaches its
// end meanwhile is reported as not started, never read half-way.
template <bool kY>
int32_t WorkGetPos(void* args, IScriptValue* value, char* error, int32_t check) {
  const char* const fn = kY ? "work_get_posy" : "work_get_posx";
  TCall call{args, value, error};
  const TArgRule rule =
      kY ? MidRule("work_get_posy(mid) 入参错误.", "work_get_posy(mid) 入参mid必须为整数", true)
         : MidRule("work_get_posx(mid) 入参错误.", "work_get_posx(mid) 入参mid必须为整数", true);
  if (int32_t rc = ReadArg(call, rule)) return rc;
  if (check) return 0;
  const int32_t mid = value->get_int();
  PlateState state = PlateState::kMissing;
  bool read = false;
  double x = 0.0;
  double y = 0.0;
  const int32_t rc = OnPlates(fn, [&](CWorkMain& wm) {
    CWork* plate = wm.GetWork(mid);
    if (plate == nullptr) return 0;
    CLockGuard g(plate->Lock());
    state = StateOf(plate);
    read = state == PlateState::kEnabled && plate->IsStarted() && plate->GetCurPos(&x, &y) == 0;
    return 0;
  });
  if (rc != 0) return rc;
  if (!read) return PlateUnusable(fn, mid, state);
  value->set_double(kY ? y : x);
  return 0;
}

// work_set(mid, index): the result of making that node current, -1000 for a missing or
// disabled plate; the call itself succeeds.
int32_t WorkSet(void* args, IScriptValue* value, char* error, int32_t check) {
  TCall call{args, value, error};
  if (int32_t rc = ReadArg(call, MidRule("work_set(mid,index) 入参错误.",
                                         "work_set(mid,index) 入参mid必须为整数", false))) {
    return rc;
  }
  const int32_t mid = value->get_int();
  static constexpr TArgRule kIndex{ArgType::kInt, nullptr, "work_set(mid,index) 只允许传入2个参数.",
                                   true, "work_set(mid,index) 入参index必须为整数"};
  if (int32_t rc = ReadArg(call, kIndex)) return rc;
  if (check) return 0;
  const int32_t index = value->get_int();
  int32_t result = PEX_E_INVALID;
  const int32_t rc = OnPlates("work_set", [&](CWorkMain& wm) {
    CWork* plate = wm.GetWork(mid);
    if (plate == nullptr) return 0;
    CLockGuard g(plate->Lock());
    if (plate->IsEnable()) result = plate->SetCurNode(index);
    return 0;
  });
  if (rc != 0) return rc;
  value->set_int(result);
  return 0;
}

// work_map_pos(mid, x1, y1, x2, y2, x3, y3): the plate's positions mapped through three taught
// points; the mapping's result is the value (-984 while a node is current).
int32_t WorkMapPos(void* args, IScriptValue* value, char* error, int32_t check) {
  static constexpr const char* kWrong = "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参错误.";
  static constexpr const char* kNotNumber = "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参x/y必须为数字";
  TCall call{args, value, error};
  if (int32_t rc = ReadArg(
          call, MidRule(kWrong, "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 入参mid必须为整数", false))) {
    return rc;
  }
  const int32_t mid = value->get_int();
  double p[6];  // x1, y1, x2, y2, x3, y3
  for (int i = 0; i < 6; ++i) {
    const bool last = i == 5;
    const TArgRule rule{ArgType::kNumber, kWrong,
                        last ? "work_map_pos(mid,x1,y1,x2,y2,x3,y3) 只允许传入7个参数." : kWrong,
                        last, kNotNumber};
    if (int32_t rc = ReadArg(call, rule)) return rc;
    p[i] = value->get_double();
  }
  if (check) return 0;
  PlateState state = PlateState::kMissing;
  int32_t result = 0;
  const int32_t rc = OnPlates("work_map_pos", [&](CWorkMain& wm) {
    CWork* plate = wm.GetWork(mid);
    if (plate == nullptr) return 0;
    CLockGuard g(plate->Lock());
    state = StateOf(plate);
    if (state == PlateState::kEnabled) result = plate->MapPos(p[0], p[1], p[2], p[3], p[4], p[5]);
    return 0;
  });
  if (rc != 0) return rc;
  if (state != PlateState::kEnabled) return PlateUnusable("work_map_pos", mid, state);
  value->set_int(result);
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
    {"work_get", &WorkGet},
    {"work_set", &WorkSet},
    {"work_get_posx", &WorkGetPos<false>},
    {"work_get_posy", &WorkGetPos<true>},
    {"work_map_pos", &WorkMapPos},
};

}  // namespace

void RegisterScriptBuiltins() {
  for (const TBuiltinName& b : kBuiltins) script_reg_fun(b.name, b.fn);
}

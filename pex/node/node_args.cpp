// Node argument parsers of the non-motion types, and the one-value parsers every parser uses.
// Each line parser fills the slots of its type and returns 0, or refuses with -1000 after a
// level-1 trace naming the node and the offending text; parse() then adds the syntax-error
// trace and marks the node. Slots filled before a refusal are freed by the caller's Clear.
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "devhub.h"
#include "expr.h"
#include "node/node.h"
#include "node/node_text.h"

using namespace nodeutil;

namespace {

constexpr unsigned KindBit(int32_t kind) { return 1u << kind; }
constexpr unsigned kVarKinds = KindBit(TNodeValue::KIND_VAR);
constexpr unsigned kIntKinds = KindBit(TNodeValue::KIND_INT) | kVarKinds;
constexpr unsigned kDoubleKinds = kIntKinds | KindBit(TNodeValue::KIND_DOUBLE);
constexpr unsigned kIOKinds = KindBit(TNodeValue::KIND_IO) | kVarKinds;

constexpr int kVisionResultMax = 16;
constexpr int kRecvResultMax = 8;

}  // namespace

// ---------------------------------------------------------------------------------------------
// One value
// ---------------------------------------------------------------------------------------------

TNodeValue* CNode::parseKind(const char* text, unsigned kinds, const char* fn,
                             const char* message) {
  if (text == nullptr) return nullptr;
  TNodeValue* v = (new TNodeValue())->Parse(text);
  if (kinds & KindBit(v->GetKind())) return v;
  PEX_ERR(fn, message, info.nid, text);
  delete v;
  return nullptr;
}

TNodeValue* CNode::parseVar(const char* text) {
  return parseKind(text, kVarKinds, "CNode::parseVar", "Node(%d) '%s' 语法错误.");
}

TNodeValue* CNode::parseInt(const char* text) {
  return parseKind(text, kIntKinds, "CNode::parseInt", "Node(%d) '%s' 只能是整数或变量.");
}

TNodeValue* CNode::parseDouble(const char* text) {
  return parseKind(text, kDoubleKinds, "CNode::parseDouble", "Node(%d) '%s' 不能是字符串.");
}

TNodeValue* CNode::parseIO(const char* text) {
  return parseKind(text, kIOKinds, "CNode::parseIO", "Node(%d) '%s' 只能是IO或者变量.");
}

// ---------------------------------------------------------------------------------------------
// Types without arguments, one integer, a script
// ---------------------------------------------------------------------------------------------

int32_t CNode::parseNull(char* text) {
  if (IsEmpty(text)) return 0;
  PEX_ERR("CNode::parseNull", "Node(%d) '%s' 有多余的参数.", info.nid, text);
  return PEX_E_INVALID;
}

int32_t CNode::parseIntArg(char* text) {
  // The whole argument text is one value: "sleep 100 200" is refused like "sleep".
  args[0].value = parseInt(text);
  return args[0].value ? 0 : PEX_E_INVALID;
}

int32_t CNode::parseScript(char* text) {
  char error[SCRIPT_ERR_SIZE] = {};
  args[0].script = script_compile(text ? text : "", error);
  if (args[0].script) return 0;
  PEX_ERR("CNode::parseScript", "'%s' compile fail:%s", Shown(text), error);
  return PEX_E_INVALID;
}

int32_t CNode::parseShowMsg(char* text) {
  char* rest = nullptr;
  char* token = Token(text, " ", &rest);
  if (!IsIntText(token)) {
    PEX_ERR("CNode::parseShowMsg", "Node(%d) '%s' 消息类型必须是整数.", info.nid, Shown(token));
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(token);
  return parseScript(Trim(rest));
}

// ---------------------------------------------------------------------------------------------
// work: plate id, x variable, y variable
// ---------------------------------------------------------------------------------------------

int32_t CNode::parseWork(char* text) {
  char* rest = nullptr;
  char* token = NextToken(text, " ", &rest);
  if (token == nullptr) return PEX_E_INVALID;
  args[0].value = parseInt(Trim(token));
  if (args[0].value == nullptr || rest == nullptr) return PEX_E_INVALID;
  // The next token starts right after the blank: a second blank gives an empty variable,
  // which is refused; only the last argument is trimmed whole.
  token = NextToken(rest, " ", &rest);
  if (token == nullptr) return PEX_E_INVALID;
  args[1].value = parseVar(Trim(token));
  if (args[1].value == nullptr || rest == nullptr) return PEX_E_INVALID;
  args[2].value = parseVar(Trim(rest));
  return args[2].value ? 0 : PEX_E_INVALID;
}

// ---------------------------------------------------------------------------------------------
// wio, rio, chks, waits: "IO = value ..."
// ---------------------------------------------------------------------------------------------

// Slot 0 from the text before the first "=": an IO or a variable, or a variable only.
int32_t CNode::parseIOPair(char* text, bool needVar, char** rest) {
  char* token = Token(text, "=", rest);
  if (token == nullptr) return PEX_E_INVALID;
  Trim(token);
  args[0].value = needVar ? parseVar(token) : parseIO(token);
  return args[0].value ? 0 : PEX_E_INVALID;
}

int32_t CNode::parseWriteIO(char* text) {
  char* rest = nullptr;
  if (parseIOPair(text, false, &rest) != 0) return PEX_E_INVALID;
  Trim(rest);
  if (!IsIntText(rest)) {
    PEX_ERR("CNode::parseWriteIO", "Node(%d) '%s' 参数格式错误.", info.nid, rest);
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(rest);
  return 0;
}

int32_t CNode::parseReadIO(char* text) {
  char* rest = nullptr;
  if (parseIOPair(text, false, &rest) != 0) return PEX_E_INVALID;
  char* token = Token(Trim(rest), " ", &rest);
  if (!IsIntText(token)) {
    PEX_ERR("CNode::parseReadIO", "Node(%d) '%s' 读取IO值必须是1或0.", info.nid, Shown(token));
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(token);  // any integer, not only 1 and 0
  if (IsEmpty(Trim(rest))) return 0;
  token = Token(rest, " ", &rest);
  if (!IsIntText(token)) {
    PEX_ERR("CNode::parseReadIO", "Node(%d) '%s' 读取IO超时必须是整数.", info.nid, Shown(token));
    return PEX_E_INVALID;
  }
  args[2].num = std::atoi(token);
  if (IsEmpty(Trim(rest))) return 0;
  if (!IsIntText(rest)) {
    PEX_ERR("CNode::parseReadIO", "Node(%d) '%s' 读取IO持续扫描时间必须是整数.", info.nid, rest);
    return PEX_E_INVALID;
  }
  args[3].num = std::atoi(rest);
  return 0;
}

int32_t CNode::parseChkReturn(char* text) {
  char* rest = nullptr;
  if (parseIOPair(text, false, &rest) != 0) return PEX_E_INVALID;
  char* token = Token(Trim(rest), " ", &rest);
  if (!IsIntText(token)) {
    PEX_ERR("CNode::parseChkReturn", "Node(%d) '%s' 检测执行目标值必须是1或0.", info.nid,
            Shown(token));
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(token);
  if (IsEmpty(Trim(rest))) return 0;
  if (!IsIntText(rest)) {
    PEX_ERR("CNode::parseChkReturn", "Node(%d) '%s' 检测执行超时时间必须是整数.", info.nid, rest);
    return PEX_E_INVALID;
  }
  args[2].num = std::atoi(rest);
  return 0;
}

int32_t CNode::parseWaitSignal(char* text) {
  char* rest = nullptr;
  if (parseIOPair(text, true, &rest) != 0) return PEX_E_INVALID;
  Trim(rest);
  if (!IsIntText(rest)) {
    PEX_ERR("CNode::parseWaitSignal", "Node(%d) '%s' 竞争信号目标值必须是1或0.", info.nid, rest);
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(rest);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// startp: flow id [asyn]
// ---------------------------------------------------------------------------------------------

int32_t CNode::parseStartProc(char* text) {
  char* rest = nullptr;
  args[0].value = parseInt(Token(text, " ", &rest));
  if (args[0].value == nullptr) return PEX_E_INVALID;
  args[1].num = 1;  // wait for the started flow to end
  Trim(rest);
  if (IsEmpty(rest)) return 0;
  if (strcasecmp(rest, "asyn") == 0) {
    args[1].num = 0;
    return 0;
  }
  PEX_ERR("CNode::parseStartProc", "Node(%d) '%s' 有多余的无效参数.", info.nid, rest);
  return PEX_E_INVALID;
}

// ---------------------------------------------------------------------------------------------
// vp, vpr, send, recv: a target object first
// ---------------------------------------------------------------------------------------------

int32_t CNode::parseVision(char* text) {
  char* rest = nullptr;
  ParseTarget(Token(text, " ", &rest));
  if (vision == nullptr) return PEX_E_INVALID;
  return parseIntArg(rest);
}

// Result variables into slots first.. first+count-1, one token each, in order.
int32_t CNode::parseResultVars(char* rest, int first, int count) {
  for (int n = 0; !IsEmpty(Trim(rest)); ++n) {
    if (n == count) {
      PEX_ERR("CNode::parseResultVars", "Node(%d) '%s' 有多余的无效参数.", info.nid, rest);
      return PEX_E_INVALID;
    }
    char* token = Token(rest, " ", &rest);
    if (token == nullptr) break;
    args[first + n].value = parseVar(token);
    if (args[first + n].value == nullptr) return PEX_E_INVALID;
  }
  return 0;
}

int32_t CNode::parseVisionRes(char* text) {
  char* rest = nullptr;
  ParseTarget(Token(text, " ", &rest));
  if (vision == nullptr) return PEX_E_INVALID;
  args[0].value = parseInt(Token(rest, " ", &rest));
  if (args[0].value == nullptr) return PEX_E_INVALID;
  char* token = Token(Trim(rest), " ", &rest);
  if (!IsIntText(token)) {
    PEX_ERR("CNode::parseVisionRes", "Node(%d) '%s' 等待视觉结果超时时间必须是整数.", info.nid,
            Shown(token));
    return PEX_E_INVALID;
  }
  args[1].num = std::atoi(token);
  return parseResultVars(rest, 2, kVisionResultMax);
}

int32_t CNode::parseSendMsg(char* text) {
  char* rest = nullptr;
  ParseTarget(Token(text, " ", &rest));
  if (station == nullptr && vision == nullptr && card == nullptr) return PEX_E_INVALID;
  return parseScript(rest);
}

int32_t CNode::parseRecvMsg(char* text) {
  char* rest = nullptr;
  ParseTarget(Token(text, " ", &rest));
  if (station == nullptr && vision == nullptr && card == nullptr) return PEX_E_INVALID;
  Trim(rest);
  if (*rest == '"') {
    char* close = std::strchr(rest + 1, '"');
    if (close == nullptr) {
      PEX_ERR("CNode::parseRecvMsg", "Node(%d) \"%s\" msg参数设置不合理.", info.nid, rest);
      return PEX_E_INVALID;
    }
    *close = '\0';
    args[0].value = new TNodeValue();
    args[0].value->SetString(rest + 1);  // blanks kept; may be empty
    rest = close + 1;
  } else {
    char* token = Token(rest, " ", &rest);
    if (token == nullptr) return PEX_E_INVALID;
    args[0].value = parseVar(token);
    if (args[0].value == nullptr) return PEX_E_INVALID;
  }
  char* token = Token(Trim(rest), " ", &rest);
  if (!IsIntText(token)) return PEX_E_INVALID;
  args[1].num = std::atoi(token);
  return parseResultVars(rest, 2, kRecvResultMax);
}

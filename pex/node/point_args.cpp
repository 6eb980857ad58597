// Point and axis arguments of the motion node types and of the point assignment line.
//
// Points: p3, P3, p(3), p(name), p(var); as a point assignment's source also pallet(a, b, c).
// Axis designators: "+x".."+w" relative, ":x"..":w" absolute (assignment only), each followed
// directly by a parenthesised value, each axis at most once, and only below the station's axis
// count (never past the six axis slots of a point).
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "node/node.h"
#include "node/node_text.h"

using namespace nodeutil;

namespace {

constexpr int kAxisSlots = 6;
constexpr char kAxisLetters[kAxisSlots + 1] = "xyzuvw";
constexpr int32_t kDefaultTolerance = 100;  // 0.1, in thousandths

bool EndsWith(const char* s, char c) {
  const size_t n = std::strlen(s);
  return n > 0 && s[n - 1] == c;
}

void CutLast(char* s) { s[std::strlen(s) - 1] = '\0'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------------------------

bool CNode::parseIndex(char* token, TNodeArg* out, bool palletAllowed) {
  if (token == nullptr) return false;
  if (token[0] == 'p' || token[0] == 'P') {
    if (IsIntText(token + 1)) {
      // No kind test: an IO of that number gives an IO value, which the runner refuses.
      out[0].value = (new TNodeValue())->Parse(token + 1);
      return true;
    }
    if (token[1] == '(') {
      out[0].value = parseIndex(token);
      return out[0].value != nullptr;
    }
  }
  if (!palletAllowed) return false;
  if (strncasecmp(token, "pallet(", 7) != 0) {
    PEX_ERR("CNode::parseIndex", "Node(%d) '%s' 格式不对.", info.nid, token);
    return false;
  }
  if (std::strlen(token) < 9) return false;
  if (!EndsWith(token, ')')) {
    PEX_ERR("CNode::parseIndex", "Node(%d) '%s' 格式不对.", info.nid, token);
    return false;
  }
  CutLast(token);
  char* rest = nullptr;
  out[0].value = parseInt(Trim(Token(token + 7, ",", &rest)));
  if (out[0].value == nullptr) return false;
  out[1].value = parseInt(Trim(Token(rest, ",", &rest)));
  if (out[1].value == nullptr) return false;
  out[2].value = parseInt(Trim(rest));
  return out[2].value != nullptr;
}

// p(...): a point number, a point name or a variable holding either.
TNodeValue* CNode::parseIndex(char* token) {
  if (std::strlen(token) < 4) return nullptr;
  if (!EndsWith(token, ')')) {
    PEX_ERR("CNode::parseIndex", "Node(%d) '%s' 格式不对.", info.nid, token);
    return nullptr;
  }
  CutLast(token);
  TNodeValue* v = (new TNodeValue())->Parse(Trim(token + 2));
  const int32_t kind = v->GetKind();
  if (kind == TNodeValue::KIND_TEXT || kind == TNodeValue::KIND_INT || kind == TNodeValue::KIND_VAR)
    return v;
  delete v;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Axis designators
// ---------------------------------------------------------------------------------------------

// The axis a designator names (-1: none of this station's), and whether it is absolute.
int32_t CNode::MatchAxis(const char* token, bool absoluteAllowed, bool* absolute) {
  const int32_t count = GetAxisCount(task);
  if (token[0] == '\0' || token[1] == '\0') return -1;
  const char letter = static_cast<char>(token[1] | 0x20);  // designators ignore case
  for (int32_t i = 0; i < count; ++i) {
    if (letter != kAxisLetters[i]) continue;
    if (token[0] == ':' && absoluteAllowed) {
      *absolute = true;
      return i;
    }
    if (token[0] == '+') {
      *absolute = false;
      return i;
    }
  }
  return -1;
}

// The value of "+x(1.5)": an integer, a number or a variable.
TNodeValue* CNode::parseCx(char* token) {
  if (std::strlen(token) < 5) return nullptr;
  if (token[2] != '(' || !EndsWith(token, ')')) {
    PEX_ERR("CNode::parseCx", "Node(%d) '%s' 格式不对.", info.nid, token);
    return nullptr;
  }
  CutLast(token);
  return parseDouble(Trim(token + 3));
}

// One designator of a point assignment: slots[0..5] axis values, slots[6..11] absolute flags.
bool CNode::parseCx(char* token, TNodeArg* slots) {
  bool absolute = false;
  const int32_t axis = MatchAxis(token, true, &absolute);
  if (axis < 0) {
    PEX_ERR("CNode::parseCx", "Node(%d) '%s' 不合法的参数.", info.nid, token);
    return false;
  }
  slots[kAxisSlots + axis].num = absolute ? 1 : 0;
  if (slots[axis].value) {
    PEX_ERR("CNode::parseCx", "Node(%d) '%s' 单轴不能出现两次.", info.nid, token);
    return false;
  }
  slots[axis].value = parseCx(token);
  return slots[axis].value != nullptr;
}

// One relative designator of go, move, arc or chkpos: offsets[0..5].
bool CNode::parseOft(char* token, TNodeArg* offsets) {
  bool absolute = false;
  const int32_t axis = MatchAxis(token, false, &absolute);
  if (axis < 0) {
    PEX_ERR("CNode::parseOft", "Node(%d) '%s' 不合法的参数.", info.nid, token);
    return false;
  }
  if (offsets[axis].value) {
    PEX_ERR("CNode::parseOft", "Node(%d) '%s' 单轴不能出现两次.", info.nid, token);
    return false;
  }
  offsets[axis].value = parseCx(token);
  return offsets[axis].value != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Single-axis and station types
// ---------------------------------------------------------------------------------------------

int32_t CNode::parseSpeed(char* text) {
  char* rest = nullptr;
  for (int i = 0; i < 3; ++i) {
    args[i].value = parseDouble(Token(i == 0 ? text : rest, " ", &rest));
    if (args[i].value == nullptr) return PEX_E_INVALID;
  }
  if (!IsEmpty(Trim(rest))) {
    PEX_ERR("CNode::parseSpeed", "Node(%d) '%s' 有多余的参数.", info.nid, rest);
    return PEX_E_INVALID;
  }
  return 0;
}

int32_t CNode::parseHome(char* text) {
  if (IsEmpty(text)) return 0;  // the whole station, waiting for the end
  char* rest = nullptr;
  char* token = Token(text, " ", &rest);
  char* check = token;
  if (strcasecmp(token, "asyn") != 0) {
    args[0].value = parseInt(token);
    if (args[0].value == nullptr) return PEX_E_INVALID;
    check = rest;
  }
  if (IsEmpty(Trim(check))) return 0;
  if (strcasecmp(check, "asyn") != 0) {
    PEX_ERR("CNode::parseHome", "Node(%d) '%s' 有多余的参数.", info.nid, check);
    return PEX_E_INVALID;
  }
  args[1].num = 1;  // do not wait
  return 0;
}

int32_t CNode::parseJog(char* text) {
  char* rest = nullptr;
  args[0].value = parseInt(Token(text, " ", &rest));
  if (args[0].value == nullptr) return PEX_E_INVALID;
  Trim(rest);
  if (strcasecmp(rest, "P") == 0) {
    args[1].num = 1;
  } else if (strcasecmp(rest, "N") == 0) {
    args[1].num = 0;
  } else {
    PEX_ERR("CNode::parseJog", "Node(%d) '%s' 有无效参数.", info.nid, rest);
    return PEX_E_INVALID;
  }
  return 0;
}

int32_t CNode::parsePos(char* text) {
  char* rest = nullptr;
  args[0].value = parseInt(Token(text, " ", &rest));
  if (args[0].value == nullptr) return PEX_E_INVALID;
  args[1].value = parseDouble(Trim(rest));
  return args[1].value ? 0 : PEX_E_INVALID;
}

// ---------------------------------------------------------------------------------------------
// go, move, arc, chkpos, point assignment
// ---------------------------------------------------------------------------------------------

// Offsets into offsetSlot..+5, then an optional "asyn" that must come last (asynSlot := 1).
int32_t CNode::parseOffsets(char* rest, int offsetSlot, int asynSlot) {
  while (!IsEmpty(rest)) {
    char* token = NextToken(Trim(rest), " ", &rest);
    if (token == nullptr) return PEX_E_INVALID;  // unbalanced parentheses
    if (*token == '\0') continue;
    if (strcasecmp(token, "asyn") == 0) {
      args[asynSlot].num = 1;
      if (!IsEmpty(Trim(rest))) {
        PEX_ERR("CNode::parseOffsets", "Node(%d) '%s' 有多余的无效参数.", info.nid, rest);
        return PEX_E_INVALID;
      }
      return 0;
    }
    if (!parseOft(token, &args[offsetSlot])) return PEX_E_INVALID;
  }
  return 0;
}

int32_t CNode::parseGo(char* text) {
  char* rest = nullptr;
  if (!parseIndex(NextToken(text, " ", &rest), &args[0], false)) return PEX_E_INVALID;
  return parseOffsets(rest, 1, 7);
}

int32_t CNode::parseArc(char* text) {
  char* rest = nullptr;
  if (!parseIndex(NextToken(text, " ", &rest), &args[0], false) || rest == nullptr)
    return PEX_E_INVALID;
  if (!parseIndex(NextToken(Trim(rest), " ", &rest), &args[1], false)) return PEX_E_INVALID;
  return parseOffsets(rest, 2, 8);
}

int32_t CNode::parseCheckPos(char* text) {
  args[7].num = kDefaultTolerance;
  char* rest = nullptr;
  if (!parseIndex(NextToken(text, " ", &rest), &args[0], false)) return PEX_E_INVALID;
  while (!IsEmpty(rest)) {
    char* token = NextToken(Trim(rest), " ", &rest);
    if (token == nullptr) return PEX_E_INVALID;
    if (*token == '\0') continue;
    if (IsNumberText(token)) {  // the tolerance ends the list
      if (!IsEmpty(Trim(rest))) {
        PEX_ERR("CNode::parseCheckPos", "Node(%d) '%s' 有多余的无效参数.", info.nid, rest);
        return PEX_E_INVALID;
      }
      args[7].num = double_to_int(ParseReal(token) * 1000.0);
      return 0;
    }
    if (!parseOft(token, &args[1])) return PEX_E_INVALID;
  }
  return 0;
}

int32_t CNode::parseSetPoint(char* text) {
  char* rest = nullptr;
  char* target = Token(text, "=", &rest);
  if (target == nullptr) return PEX_E_INVALID;
  if (!parseIndex(Trim(target), &args[0], false)) return PEX_E_INVALID;
  // Source: a point into slot 1, or the pallet numbers into slots 1..3.
  if (!parseIndex(NextToken(Trim(rest), " ", &rest), &args[1], true)) return PEX_E_INVALID;
  while (!IsEmpty(rest)) {
    char* token = NextToken(Trim(rest), " ", &rest);
    if (token == nullptr) return PEX_E_INVALID;
    if (*token == '\0') continue;
    if (!parseCx(token, &args[4])) return PEX_E_INVALID;
  }
  return 0;
}

// Nodes: the command line, the task binding, the argument slots and the non-motion parsers.
#include "node/node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/trace.h"
#include "devhub.h"
#include "expr.h"
#include "node/node_text.h"
#include "oskit.h"
#include "task/task.h"

using namespace nodeutil;

namespace {

// Length of a command line as "keyword blank arguments" (arguments alone without keyword).
size_t LineLength(int32_t type, size_t cmdLen) {
  const char* kw = NodeKeyword(type);
  return *kw ? std::strlen(kw) + 1 + cmdLen : cmdLen;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life and slots
// ---------------------------------------------------------------------------------------------

CNode::CNode(IEngine& madeOn) : engine(&madeOn) {
  std::memset(&info, 0, sizeof(info));
  stepIndex = pos = sid = pid = 0;
  flow = nullptr;
  task = nullptr;
  card = nullptr;
  vision = nullptr;
  station = nullptr;
  for (TNodeArg& a : args) a.value = nullptr;
  argsType = 0;
}

CNode::~CNode() { Clear(); }

void CNode::FreeArgs() {
  const TNodeTypeDesc* row = FindNodeType(argsType);
  const uint32_t values = row ? row->valueSlots : 0;
  const uint32_t scripts = row ? row->scriptSlots : 0;
  for (int i = 0; i < ARG_COUNT; ++i) {
    if (values & (1u << i)) {
      delete args[i].value;
      args[i].value = nullptr;
    } else if ((scripts & (1u << i)) && args[i].script) {
      script_free(args[i].script);
      args[i].script = nullptr;
    }
  }
}

void CNode::Clear() {
  card = nullptr;
  vision = nullptr;
  station = nullptr;
  FreeArgs();
}

// ---------------------------------------------------------------------------------------------
// Task binding and parsing
// ---------------------------------------------------------------------------------------------

int32_t CNode::CheckTask() {
  if (task == nullptr) task = engine->GetTask(info.task).get();
  if (task == nullptr) return PEX_E_TASK_ID;
  if (task->HasStation()) return PEX_OK;
  return IsMotionType(info.type) ? PEX_E_NODE_TYPE : PEX_OK;
}

int32_t CNode::parse() {
  // A record read from a file need not be terminated; the field is.
  info.cmd[PEX_CMD_SIZE - 1] = '\0';
  trim_char(info.cmd, " ");
  char work[WORK_SIZE];
  comm_strcpy(work, info.cmd, 0);

  // Free what an earlier parse left, by the type it was parsed for, so that a caller that
  // parses again without Clear neither leaks nor frees a slot as the wrong kind.
  Clear();
  for (TNodeArg& a : args) a.value = nullptr;
  argsType = info.type;

  if (int32_t rc = CheckTask(); rc != 0) {
    SetState(PEX_STATE_ERROR);
    PEX_ERR("CNode::parse", "Node(%d) task=%d type=%d.", info.nid, info.task, info.type);
    return rc;
  }
  // A type outside the table takes no arguments.
  const TNodeTypeDesc* row = FindNodeType(info.type);
  if (int32_t rc = (this->*(row ? row->parse : &CNode::parseNull))(work); rc != 0) {
    SetState(PEX_STATE_ERROR);
    PEX_ERR("CNode::parse", "Node(%d) '%s' 语法错误.", info.nid, info.cmd);
    return rc;
  }
  return PEX_OK;
}

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

int32_t CNode::SetCmd(const char* line) {
  if (line == nullptr) return PEX_E_INVALID;
  std::string work(line);
  const size_t first = work.find_first_not_of(' ');
  if (first == std::string::npos) return PEX_E_INVALID;
  work = work.substr(first, work.find_last_not_of(' ') - first + 1);
  const std::string whole = work;

  char* rest = nullptr;
  char* token = Token(work.data(), " ", &rest);
  if (token == nullptr) return PEX_E_NODE_CMD;

  const TNodeTypeDesc* keyed = FindKeyword(token);
  int32_t type = keyed ? keyed->type : -1;
  const char* cmd = type >= 0 ? Trim(rest) : whole.c_str();
  // Every copy of a command line is a 200-byte field: refuse what would not fit it whole.
  const size_t len = LineLength(type >= 0 ? type : NODE_SCRIPT, std::strlen(cmd));
  if (len > MAX_LINE) {
    PEX_ERR("CNode::SetCmd", "Node(%d) 命令行过长(%d>%d).", info.nid, static_cast<int>(len),
            static_cast<int>(MAX_LINE));
    return PEX_E_INVALID;
  }
  if (type < 0) type = IsSetPointLine(whole.c_str()) ? NODE_SETPOINT : NODE_SCRIPT;
  info.type = type;
  comm_strcpy(info.cmd, cmd, 0);
  return parse();
}

bool CNode::IsSetPointLine(const char* line) {
  CNode trial(*engine);
  trial.info = info;
  trial.info.type = NODE_SETPOINT;
  comm_strcpy(trial.info.cmd, line, 0);
  trial.task = task;
  return trial.parse() == 0;
}

int32_t CNode::Restore(const TNodeInfo& saved, int32_t result) {
  if (result != 0) {
    Clear();
    info = saved;
    parse();
  }
  return result;
}

int32_t CNode::Update(const TNodeInfo* record) {
  if (record == nullptr) return PEX_E_INVALID;
  Clear();
  const TNodeInfo saved = info;
  std::memcpy(&info, record, sizeof(info));
  int32_t r = CheckEditedLine();
  if (r == 0) r = parse();
  return Restore(saved, r);
}

int32_t CNode::CheckEditedLine() {
  info.cmd[PEX_CMD_SIZE - 1] = '\0';
  trim_char(info.cmd, " ");
  // Every copy of a command line is a 200-byte field: refuse what would not fit it whole.
  if (const size_t len = LineLength(info.type, std::strlen(info.cmd)); len > MAX_LINE) {
    PEX_ERR("CNode::CheckEditedLine", "Node(%d) 命令行过长(%d>%d).", info.nid,
            static_cast<int>(len), static_cast<int>(MAX_LINE));
    return PEX_E_INVALID;
  }
  return PEX_OK;
}

int32_t CNode::SetCmdLine(const char* line) {
  Clear();
  const TNodeInfo saved = info;
  return Restore(saved, SetCmd(line));
}

int32_t CNode::GetCmdLine(char* out, size_t size) const {
  if (out == nullptr || size == 0) return PEX_E_INVALID;
  const int cmdLen = static_cast<int>(strnlen(info.cmd, PEX_CMD_SIZE));
  const char* kw = NodeKeyword(info.type);
  if (*kw) std::snprintf(out, size, "%s %.*s", kw, cmdLen, info.cmd);
  else std::snprintf(out, size, "%.*s", cmdLen, info.cmd);
  return PEX_OK;
}

char* CNode::NextToken(char* text, const char* delim, char** rest) {
  (void)delim;  // only the blank separates
  if (rest == nullptr) return nullptr;
  char* start = text ? text : *rest;
  if (start == nullptr) return nullptr;
  int depth = 0;
  for (char* p = start; *p; ++p) {
    if (*p == '(') {
      ++depth;
    } else if (*p == ')') {
      --depth;
    } else if (*p == ' ' && depth == 0) {
      *p = '\0';
      *rest = p + 1;
      return start;
    }
  }
  *rest = nullptr;
  return depth == 0 ? start : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Targets of vision and message nodes
// ---------------------------------------------------------------------------------------------

void CNode::ParseTarget(const char* idText) {
  card = nullptr;
  vision = nullptr;
  station = nullptr;
  if (!IsIntText(idText)) return;
  const int32_t id = std::atoi(idText);
  vision = get_ivision(id);
  if (vision == nullptr) card = get_icard(id);
  if (vision == nullptr && card == nullptr) station = get_istation(id);
}

static IDevice* TargetOf(IStation* s, IVision* v, ICard* c) {
  if (s) return s;
  if (v) return v;
  return c;
}

int32_t CNode::SendMsg(const char* text, char* reply) {
  IDevice* target = TargetOf(station, vision, card);
  return target ? target->send_msg(text, reply) : -1;
}

int32_t CNode::RecvMsg(const char* key, char* buffer, int32_t n) {
  IDevice* target = TargetOf(station, vision, card);
  return target ? target->recv_msg(key, buffer, n) : -1;
}

int32_t CNode::GetAxisCount(CTask* t) {
  if (t == nullptr || t->GetStation() == nullptr) return 0;
  // A point has six axis slots: a station reporting more never reaches past them.
  const int32_t n = t->GetStation()->get_axis_count();
  return n < 0 ? 0 : (n > DEVHUB_MAX_AXES ? DEVHUB_MAX_AXES : n);
}

// change_log.cpp: the lines of the three change logs. Each log call reads the local time once,
// so both lines of an update carry the same stamp, and appends whole lines through the
// configuration library, which keeps lines of concurrent writers from mixing. A line that
// cannot be written is lost silently: the edit it describes stands.
//
// Fields are written as they stand, without quoting: the operator reads these files, the engine
// never reads them back. Every text field is printed bounded by its record field, so a record
// whose field fills it to the last byte never leads the line past the field.
#include "store/change_log.h"

#include <cstring>

#include "node/node.h"
#include "oskit.h"
#include "prefs.h"

namespace {

const char* const kProcLogHeader = "日期,操作类型,ID,名称,启动IO,暂停IO,流程类型\n";
const char* const kStepLogHeader = "日期,操作类型,ID,名称,状态\n";
const char* const kNodeLogHeader = "日期,操作类型,ID,名称,任务ID,模式,状态,命令行\n";

// Text of entry i of a table, "" for any index outside it.
template <size_t N>
const char* TableText(const char* const (&table)[N], int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < N ? table[i] : "";
}

const char* OpText(int32_t op) {
  static const char* const kTexts[] = {"新建", "修改", "删除", "禁用"};
  return TableText(kTexts, op);
}

// Every proc type has a text of its own, the pause and continue flows included.
const char* ProcTypeText(int32_t type) {
  static const char* const kTexts[] = {"普通流程", "启动流程", "复位流程", "停止流程",
                                       "暂停流程", "继续流程", "系统流程"};
  return TableText(kTexts, type);
}

const char* StateText(int32_t state) {
  static const char* const kTexts[] = {"正常", "禁用", "解析异常", "断点"};
  return TableText(kTexts, state);
}

// The stamp's format leads every line format below.
#define PEX_LOG_STAMP "%04d-%02d-%02d %02d:%02d:%02d"
#define PEX_STAMP_ARGS(t) t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond

SysTime Now() {
  SysTime t;
  memset(&t, 0, sizeof(t));
  sys_GetLocalTime(&t);
  return t;
}

// Precision for a "%.*s" of a fixed text field: never more than the field holds.
template <size_t N>
int Field(const char (&)[N]) {
  return static_cast<int>(N);
}

}  // namespace

namespace store {

void InitChangeLogs() {
  const struct {
    const char* name;
    const char* header;
  } logs[] = {{kProcLogName, kProcLogHeader},
              {kStepLogName, kStepLogHeader},
              {kNodeLogName, kNodeLogHeader}};
  for (const auto& log : logs) {
    // 0 only for a file that is missing or empty; a log with content keeps it.
    if (files_read(log.name, nullptr, -1) == 0) files_writes(log.name, log.header, -1);
  }
}

void LogProc(int32_t op, const TProcInfo* record, const TProcInfo* old) {
  if (!record) return;
  SysTime t = Now();
  if (old) {
    files_write(kProcLogName, PEX_LOG_STAMP ",原流程,%d,%.*s,%.*s,%.*s,%s\n", PEX_STAMP_ARGS(t),
                old->pid, Field(old->name), old->name, Field(old->start), old->start,
                Field(old->pause), old->pause, ProcTypeText(old->type));
  }
  files_write(kProcLogName, PEX_LOG_STAMP ",%s,%d,%.*s,%.*s,%.*s,%s\n", PEX_STAMP_ARGS(t),
              OpText(op), record->pid, Field(record->name), record->name, Field(record->start),
              record->start, Field(record->pause), record->pause, ProcTypeText(record->type));
}

void LogStep(int32_t op, const TStepInfo* record, const TStepInfo* old) {
  if (!record) return;
  SysTime t = Now();
  if (old) {
    files_write(kStepLogName, PEX_LOG_STAMP ",原步骤,%d,%.*s,%s\n", PEX_STAMP_ARGS(t), old->sid,
                Field(old->desc), old->desc, StateText(old->state));
  }
  files_write(kStepLogName, PEX_LOG_STAMP ",%s,%d,%.*s,%s\n", PEX_STAMP_ARGS(t), OpText(op),
              record->sid, Field(record->desc), record->desc, StateText(record->state));
}

void LogNode(int32_t op, const TNodeInfo* record, const TNodeInfo* old) {
  if (!record) return;
  SysTime t = Now();
  if (old) {
    files_write(kNodeLogName, PEX_LOG_STAMP ",原节点,%d,%.*s,%d,%s,%s,%.*s\n", PEX_STAMP_ARGS(t),
                old->nid, Field(old->desc), old->desc, old->task, NodeTypeName(old->type),
                StateText(old->state), Field(old->cmd), old->cmd);
  }
  files_write(kNodeLogName, PEX_LOG_STAMP ",%s,%d,%.*s,%d,%s,%s,%.*s\n", PEX_STAMP_ARGS(t),
              OpText(op), record->nid, Field(record->desc), record->desc, record->task,
              NodeTypeName(record->type), StateText(record->state), Field(record->cmd),
              record->cmd);
}

}  // namespace store

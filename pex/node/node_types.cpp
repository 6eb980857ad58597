// node_types.cpp: the table of node types.
#include "node/node_types.h"

#include <strings.h>

#include "node/node.h"
#include "task/task.h"

namespace {

// Slots from..to, as a mask of TNodeTypeDesc::valueSlots or scriptSlots.
constexpr uint32_t Bits(int from, int to) {
  uint32_t m = 0;
  for (int i = from; i <= to; ++i) m |= 1u << i;
  return m;
}

}  // namespace

// The dispatch of a row: the wait fields cleared (unless clearsWait is false), then prepare,
// then handle; a waiting type sets its task state, whose later passes call the handler again
// (CTask::Pass).
// clang-format off
constexpr TNodeTypeDesc kNodeTypes[NODE_TYPE_COUNT] = {
    {.type = NODE_CALLAPP, .keyword = "callapp", .name = "应用层消息",
     .parse = &CNode::parseNull, .clearsWait = false, .handle = &CTask::ProcessCallApp},
    {.type = NODE_SLEEP, .keyword = "sleep", .name = "延时", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseIntArg, .prepare = &CTask::PrepareSleep, .handle = &CTask::WaitDelay},
    {.type = NODE_SPEED, .keyword = "speed", .name = "设置速度", .motion = true,
     .valueSlots = Bits(0, 2), .parse = &CNode::parseSpeed, .prepare = &CTask::PrepareSpeed,
     .handle = &CTask::ProcessSpeedNode},
    {.type = NODE_HOME, .keyword = "home", .name = "工站回原", .motion = true,
     .valueSlots = Bits(0, 0), .parse = &CNode::parseHome, .handle = &CTask::ProcessHome},
    {.type = NODE_JOG, .keyword = "jog", .name = "连续运动", .motion = true,
     .valueSlots = Bits(0, 0), .parse = &CNode::parseJog, .handle = &CTask::ProcessJog},
    {.type = NODE_POS, .keyword = "pos", .name = "强制运动", .motion = true,
     .valueSlots = Bits(0, 1), .parse = &CNode::parsePos, .handle = &CTask::ProcessPos},
    {.type = NODE_SETPOINT, .keyword = "", .name = "设置点位", .motion = true,
     .valueSlots = Bits(0, 9), .parse = &CNode::parseSetPoint, .handle = &CTask::ProcessSetPoint},
    {.type = NODE_GO, .keyword = "go", .name = "点位运动", .motion = true,
     .valueSlots = Bits(0, 6), .parse = &CNode::parseGo, .handle = &CTask::ProcessGo},
    {.type = NODE_MOVE, .keyword = "move", .name = "直线插补", .motion = true,
     .valueSlots = Bits(0, 6), .parse = &CNode::parseGo, .handle = &CTask::ProcessMove},
    {.type = NODE_ARC, .keyword = "arc", .name = "圆弧插补", .motion = true,
     .valueSlots = Bits(0, 7), .parse = &CNode::parseArc, .handle = &CTask::ProcessMove},
    {.type = NODE_WORK, .keyword = "work", .name = "循环工作", .valueSlots = Bits(0, 2),
     .parse = &CNode::parseWork, .handle = &CTask::ProcessWork},
    {.type = NODE_CHKPOS, .keyword = "chkpos", .name = "位置检测", .motion = true,
     .valueSlots = Bits(0, 6), .parse = &CNode::parseCheckPos, .handle = &CTask::WaitMoveNear},
    {.type = NODE_WAITM, .keyword = "waitm", .name = "等待运动结束", .motion = true,
     .parse = &CNode::parseNull, .handle = &CTask::WaitMoveFinished},
    {.type = NODE_STOPM, .keyword = "stopm", .name = "停止运动", .motion = true,
     .parse = &CNode::parseNull, .handle = &CTask::ProcessStopMove},
    {.type = NODE_WIO, .keyword = "wio", .name = "写入IO", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseWriteIO, .handle = &CTask::ProcessWriteIO},
    {.type = NODE_RIO, .keyword = "rio", .name = "IO检测", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseReadIO, .prepare = &CTask::PrepareReadIO,
     .handle = &CTask::WaitReadIO},
    {.type = NODE_CHKS, .keyword = "chks", .name = "检测执行", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseChkReturn, .prepare = &CTask::PrepareCheckSignal,
     .handle = &CTask::WaitCheckSignal},
    {.type = NODE_WAITS, .keyword = "waits", .name = "竞争信号量", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseWaitSignal, .handle = &CTask::WaitSignal},
    {.type = NODE_STARTP, .keyword = "startp", .name = "启动流程", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseStartProc, .handle = &CTask::ProcessStartProc},
    {.type = NODE_WAITP, .keyword = "waitp", .name = "等待流程结束", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseIntArg, .prepare = &CTask::PrepareWaitProc,
     .handle = &CTask::WaitProcFinished},
    {.type = NODE_VP, .keyword = "vp", .name = "视觉处理", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseVision, .handle = &CTask::ProcessVision},
    {.type = NODE_VPR, .keyword = "vpr", .name = "等待视觉结果",
     .valueSlots = Bits(0, 0) | Bits(2, 17), .parse = &CNode::parseVisionRes,
     .prepare = &CTask::PrepareVisionResult, .handle = &CTask::WaitVisionResult},
    {.type = NODE_SEND, .keyword = "send", .name = "发送消息", .scriptSlots = Bits(0, 0),
     .parse = &CNode::parseSendMsg, .handle = &CTask::ProcessSendMsg},
    {.type = NODE_RECV, .keyword = "recv", .name = "接收消息",
     .valueSlots = Bits(0, 0) | Bits(2, 9), .parse = &CNode::parseRecvMsg,
     .prepare = &CTask::PrepareRecvMsg, .handle = &CTask::WaitRecvMsg},
    {.type = NODE_MSGBOX, .keyword = "msgbox", .name = "弹窗消息", .scriptSlots = Bits(0, 0),
     .parse = &CNode::parseShowMsg, .handle = &CTask::ProcessShowMsg},
    {.type = NODE_PRINT, .keyword = "print", .name = "输出日志", .scriptSlots = Bits(0, 0),
     .parse = &CNode::parseScript, .handle = &CTask::ProcessPrint},
    {.type = NODE_JUMP, .keyword = "jump", .name = "跳转节点", .valueSlots = Bits(0, 0),
     .parse = &CNode::parseIntArg, .handle = &CTask::ProcessJump},
    {.type = NODE_SCRIPT, .keyword = "", .name = "运行脚本", .scriptSlots = Bits(0, 0),
     .parse = &CNode::parseScript, .clearsWait = false, .handle = &CTask::ProcessScript},
};
// clang-format on

namespace {

// Every row in its place (a row left out would be all zero), each slot of one kind.
constexpr bool RowsComplete() {
  for (int32_t t = 0; t < NODE_TYPE_COUNT; ++t) {
    const TNodeTypeDesc& row = kNodeTypes[t];
    if (row.type != t || row.keyword == nullptr || row.name == nullptr) return false;
    if (row.valueSlots & row.scriptSlots) return false;
  }
  return true;
}
static_assert(RowsComplete());

}  // namespace

const TNodeTypeDesc* FindNodeType(int32_t type) {
  return type >= 0 && type < NODE_TYPE_COUNT ? &kNodeTypes[type] : nullptr;
}

const TNodeTypeDesc* FindKeyword(const char* token) {
  for (const TNodeTypeDesc& row : kNodeTypes) {
    if (*row.keyword && strcasecmp(token, row.keyword) == 0) return &row;
  }
  return nullptr;
}

const char* NodeKeyword(int32_t type) {
  const TNodeTypeDesc* row = FindNodeType(type);
  return row ? row->keyword : "";
}

const char* NodeTypeName(int32_t type) {
  const TNodeTypeDesc* row = FindNodeType(type);
  return row ? row->name : "";
}

bool IsMotionType(int32_t type) {
  const TNodeTypeDesc* row = FindNodeType(type);
  return row && row->motion;
}

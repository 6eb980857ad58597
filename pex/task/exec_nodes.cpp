// Node execution of the types that do not move a station: application points, timing, IO,
// signals, flows, vision, messages, message boxes, print, jumps, script lines and work plates.
//
// Every handler runs on the task thread for the current node and holds no lock: a waiting
// handler is called again on each pass while the task stays in its waiting state, and either
// finishes the node (state 1), keeps waiting, or reports through RunError / RunWarn. Waits sleep
// on the wake event until the shared poller sees their condition hold (task_wait.cpp), so a
// Stop or a jump ends them at once and a condition is seen within the poll period.
#include <cstring>

#include "core/engine.h"
#include "core/options.h"
#include "core/trace.h"
#include "devhub.h"
#include "expr.h"
#include "flow/flow.h"
#include "node/node.h"
#include "plate/work.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr int32_t kDeviceWaitMs = 50;  // vpr and recv wait inside the device call instead
constexpr size_t kTextSize = 256;      // reply and received-message buffers
constexpr int kVisionVarSlot = 2;      // vpr: scene, timeout, then the result variables
constexpr int kVisionVarMax = DEVHUB_VISION_VALUES;
constexpr int kRecvVarSlot = 2;  // recv: key, timeout, then the result variables
constexpr int kRecvVarMax = 8;

// The result variable in a slot of the node, NULL when the slot is empty.
IPVar* VarAt(const CNode* node, int slot) {
  const TNodeValue* v = node->GetValue(slot);
  return v ? v->GetVar() : nullptr;
}

int32_t IntAt(const CNode* node, int slot) {
  const TNodeValue* v = node->GetValue(slot);
  return v ? v->ToInt() : 0;
}

// One evaluated expression of a send, msgbox or print node; released with the holder.
class CScriptResult {
 public:
  explicit CScriptResult(void* script) : value_(script_calculate(script, error_)) {}
  ~CScriptResult() {
    if (value_) value_->release();
  }
  CScriptResult(const CScriptResult&) = delete;
  CScriptResult& operator=(const CScriptResult&) = delete;

  bool Ok() const { return value_ != nullptr; }
  const char* Text() const {
    const char* s = value_ ? value_->get_string() : nullptr;
    return s ? s : "";
  }
  const char* Error() const { return error_; }

 private:
  char error_[SCRIPT_ERR_SIZE] = {};
  IScriptValue* value_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Application points and timing
// ---------------------------------------------------------------------------------------------

void CTask::ProcessCallApp() {
  if (engine->Options().IsNodeMsgOn()) SendNodeMsg(PEX_NOTIFY_CALLAPP);
}

void CTask::WaitDelay() {
  if (IsTimeout()) {
    SetState(TASK_READY);
    return;
  }
  SetState(TASK_DELAY);
  AwaitCondition(TASK_DELAY);
}

// ---------------------------------------------------------------------------------------------
// IO and signals
// ---------------------------------------------------------------------------------------------

void CTask::ProcessWriteIO() {
  if (engine->Options().IsOffMove()) return;  // dry run: the output is not touched
  const int32_t rc = curNode->GetNodeIO().Write();
  SetResult(rc);
  if (rc == 0) return;
  PEX_LOG(4, "task:%d node:%d cmd:%s write io error.%d", taskId, curNode->GetId(),
          curNode->info.cmd, rc);
  RunWarn("写入IO失败", 0);
}

void CTask::WaitReadIO() {
  const int32_t nid = curNode->GetId();
  if (engine->Options().IsOffIOChk()) {
    PEX_LOG(4, "task:%d %d off io chk.", taskId, nid);
    SetState(TASK_READY);
    return;
  }
  const int32_t v = curNode->GetNodeIO().Read();
  SetResult(v);
  if (v != 0 && v != 1) {
    PEX_LOG(4, "task:%d node:%d cmd:%s read io error.%d", taskId, nid, curNode->info.cmd, v);
    RunWarn("读取IO失败", 0);
    return;
  }
  if (v == 1) {
    const uint32_t now = engine->Now();
    // 0 marks "not seen", so a first sighting at tick 0 is stored as 1.
    if (ioHoldStart == 0) ioHoldStart = now ? now : 1;
    const int32_t hold = curNode->GetInt(3);
    const uint32_t need = hold > 0 ? static_cast<uint32_t>(hold) : 0;
    if (sys_TickDiff(now, ioHoldStart) >= need) {
      PEX_LOG(4, "task:%d %d readIO Ok.", taskId, nid);
      SetState(TASK_READY);
      return;
    }
  } else {
    ioHoldStart = 0;  // one differing reading starts the hold again
  }
  if (IsTimeout()) {
    SetResult(PEX_E_TIMEOUT);
    send_messagef(PEX_MSG_OPERATOR, "任务:%d 节点:%d 检测IO超时.", taskId, nid);
    RunWarn("检测IO超时", 0);
    return;
  }
  ioSeen = v;
  SetState(TASK_WAIT_IO);
  AwaitCondition(TASK_WAIT_IO);
}

void CTask::WaitCheckSignal() {
  const int32_t nid = curNode->GetId();
  // Unlike rio, a variable is compared by its own value, not read as the IO it names.
  if (IntAt(curNode, 0) == curNode->GetInt(1)) {
    PEX_LOG(4, "task:%d %d check signal valid..", taskId, nid);
    SetState(TASK_READY);
    return;
  }
  if (IsTimeout()) {
    // The task's share of this step ends here, silently: the flow goes on once the other
    // tasks of the step are idle.
    PEX_LOG(4, "task:%d %d check signal invalid, so run next step..", taskId, nid);
    SetState(TASK_IDLE);
    return;
  }
  SetState(TASK_WAIT_CHECK);
  AwaitCondition(TASK_WAIT_CHECK);
}

void CTask::WaitSignal() {
  if (curNode->GetNodeIO().SetVar() == 0) {
    PEX_LOG(4, "task:%d %d WaitSignal valid..", taskId, curNode->GetId());
    SetState(TASK_READY);
    return;
  }
  SetState(TASK_WAIT_SIGNAL);
  AwaitCondition(TASK_WAIT_SIGNAL);  // no time limit: only the signal or a Stop ends it
}

// ---------------------------------------------------------------------------------------------
// Flows
// ---------------------------------------------------------------------------------------------

void CTask::ProcessStartProc() {
  const int32_t nid = curNode->GetId();
  if (HasStation()) {
    PEX_ERR("CTask::ProcessStartProc", "task:%d %d 流程直属task才能启动流程.", taskId, nid);
    RunError("流程子任务才能启动流程");
    return;
  }
  const int32_t pid = IntAt(curNode, 0);
  if (pid == 0) {
    PEX_ERR("CTask::ProcessStartProc", "task:%d %d 流程ID无效:0", taskId, nid);
    RunError("流程ID无效");
    return;
  }
  subFlow = engine->GetFlow(pid);
  if (!subFlow) {
    PEX_ERR("CTask::ProcessStartProc", "task:%d %d 流程ID无效:%d", taskId, nid, pid);
    RunError("流程ID无效");
    return;
  }
  if (subFlow == runFlow.lock()) {
    PEX_ERR("CTask::ProcessStartProc", "task:%d %d 不能启动自己:%d", taskId, nid, pid);
    RunError("不能启动流程自身");
    return;
  }
  // No lock is held here: the other flow's Start takes its own flow lock.
  const int32_t rc = subFlow->Start(0);
  if (rc != 0) {
    PEX_ERR("CTask::ProcessStartProc", "task:%d %d 流程:%d 启动失败:%d", taskId, nid, pid, rc);
    RunError("启动流程失败");
    return;
  }
  if (curNode->GetInt(1) != 0) {
    WaitProcFinished();
    return;
  }
  SetState(TASK_READY);
}

void CTask::WaitProcFinished() {
  const int32_t nid = curNode->GetId();
  if (!subFlow) {
    PEX_ERR("CTask::WaitProcFinished", "task:%d %d 流程ID无效.", taskId, nid);
    RunError("流程ID无效");
    return;
  }
  if (subFlow == runFlow.lock()) {
    PEX_ERR("CTask::WaitProcFinished", "task:%d %d 流程:%d 不能等待自己完成.", taskId, nid,
            subFlow->GetId());
    RunError("不能等待自己就绪");
    return;
  }
  // Only "ready" ends the wait: a stopped, failed or paused flow holds the task.
  if (subFlow->GetStatus() != PEX_FLOW_READY) {
    SetState(TASK_WAIT_PROC);
    AwaitCondition(TASK_WAIT_PROC);
    return;
  }
  SetState(TASK_READY);
}

// ---------------------------------------------------------------------------------------------
// Vision
// ---------------------------------------------------------------------------------------------

// Both vision nodes pass at once while vision checks are off, and a node without its vision
// object is a run error. True when the node goes on to the device.
bool CTask::BeginVisionNode() {
  if (engine->Options().IsOffVision()) {
    PEX_LOG(4, "task:%d %d off vision chk.", taskId, curNode->GetId());
    SetState(TASK_READY);
    return false;
  }
  if (curNode->vision == nullptr) {
    RunError("对象ID无效");
    return false;
  }
  return true;
}

void CTask::ProcessVision() {
  if (!BeginVisionNode()) return;
  const int32_t nid = curNode->GetId();
  const int32_t scene = IntAt(curNode, 0);
  const int32_t rc = curNode->vision->vision_process(scene);
  SetResult(rc);
  if (rc == 0) {
    SetState(TASK_READY);
    return;
  }
  PEX_LOG(4, "task:%d %d vision_process(%d)=%d", taskId, nid, scene, rc);
  RunWarn("视觉处理返回失败", 0);
}

void CTask::WaitVisionResult() {
  if (!BeginVisionNode()) return;
  const int32_t nid = curNode->GetId();
  const int32_t scene = IntAt(curNode, 0);
  VisionResult result;
  std::memset(&result, 0, sizeof result);
  // The call itself waits up to 50 ms, so the task adds no pause of its own.
  if (curNode->vision->get_result(scene, &result, kDeviceWaitMs) != 0) {
    if (IsTimeout()) {
      SetResult(PEX_E_TIMEOUT);
      PEX_LOG(4, "task:%d %d wait vision result timeout, scene:%d", taskId, nid, scene);
      RunWarn("等待视觉结果超时", 0);
      return;
    }
    SetState(TASK_WAIT_VISION);
    return;
  }
  for (int i = 0; i < kVisionVarMax; ++i) {
    IPVar* var = VarAt(curNode, kVisionVarSlot + i);
    if (var == nullptr) break;
    var->set_double(result.value[i]);
  }
  SetState(TASK_READY);
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

void CTask::ProcessSendMsg() {
  const int32_t nid = curNode->GetId();
  CScriptResult value(curNode->GetScript(0));
  if (!value.Ok()) {
    send_messagef(PEX_MSG_OPERATOR, "脚本运行错误: %s", value.Error());
    RunError("脚本运行失败");
    return;
  }
  char reply[kTextSize] = {};
  const int32_t rc = curNode->SendMsg(value.Text(), reply);
  if (rc == -1) {
    RunError("对象ID无效");
    return;
  }
  reply[kTextSize - 1] = '\0';
  // The result is written before any report, so an application notified of the alarm reads
  // this send's result and not the previous one.
  SetResult(rc);
  if (rc != 0) {
    PEX_FAIL("CTask::ProcessSendMsg", "task:%d %d send '%s' error:%d", taskId, nid,
             trace_quote(value.Text()).c_str(), rc);
    RunWarn("发送消息失败", 0);
    return;
  }
  if (reply[0] != '\0') {
    send_messagef(PEX_MSG_OPERATOR, "任务:%d 节点:%d 发送消息回复:%s", taskId, nid, reply);
  }
}

namespace {

// Splits a received message over the node's result variables: each takes the next
// comma-separated field, the last one present the whole rest. Variables left when the fields
// run out get the empty text.
void SplitMessage(const CNode* node, char* message) {
  int count = 0;
  while (count < kRecvVarMax && VarAt(node, kRecvVarSlot + count) != nullptr) ++count;
  char* end = message + std::strlen(message);
  char* cursor = message;
  for (int i = 0; i < count; ++i) {
    IPVar* var = VarAt(node, kRecvVarSlot + i);
    if (i == count - 1) {
      var->set_text(cursor);
      return;
    }
    if (*cursor == '\0') {
      var->set_text("");
      continue;
    }
    char* rest = nullptr;
    const char* field = sys_strtok(cursor, ",", &rest);
    var->set_text(field ? field : "");
    cursor = rest ? rest : end;
  }
}

}  // namespace

void CTask::WaitRecvMsg() {
  const int32_t nid = curNode->GetId();
  TNodeValue* key = curNode->GetValue(0);
  char message[kTextSize] = {};
  // The call itself waits up to 50 ms, so the task adds no pause of its own.
  const int32_t rc = curNode->RecvMsg(key ? key->GetString() : "", message, kDeviceWaitMs);
  if (rc == -1) {
    RunError("对象ID无效");
    return;
  }
  if (rc != 0) {
    if (IsTimeout()) {
      SetResult(PEX_E_TIMEOUT);
      PEX_FAIL("CTask::WaitRecvMsg", "task:%d %d 消息返回超时.", taskId, nid);
      RunWarn("接收消息超时", 0);
      return;
    }
    SetState(TASK_WAIT_MSG);
    return;
  }
  message[kTextSize - 1] = '\0';
  SetResult(0);
  PEX_LOG(4, "task:%d %d recv:%s", taskId, nid, trace_quote(message).c_str());
  SplitMessage(curNode, message);
  SetState(TASK_READY);
}

void CTask::ProcessShowMsg() {
  CScriptResult value(curNode->GetScript(0));
  if (!value.Ok()) {
    send_messagef(PEX_MSG_OPERATOR, "脚本运行错误: %s", value.Error());
    RunError("脚本运行失败");
    return;
  }
  PEX_LOG(4, "task:%d %d show msg: %s", taskId, curNode->GetId(),
          trace_quote(value.Text()).c_str());
  // While the host shows the box, Stop refuses: the operator's answer must find the task. The
  // stop request and the flag are looked at and set in one task-lock section, as Stop does: a
  // stop that came while the text was evaluated ends the run here instead of waiting for an
  // answer that has no limit; a later one sees the box showing. The lock is left before the
  // box: the host's sink may call back into the engine.
  {
    CLockGuard g(lock);
    if (stopRequest.load()) {
      PEX_LOG(4, "task:%d %d stopped, message not shown.", taskId, curNode->GetId());
      return;
    }
    msgBoxShowing.store(true);
  }
  const int32_t answer = send_messages(curNode->GetInt(1), value.Text());
  msgBoxShowing.store(false);
  SetResult(answer);
}

void CTask::ProcessPrint() {
  CScriptResult value(curNode->GetScript(0));
  if (!value.Ok()) {
    send_messagef(PEX_MSG_OPERATOR, "脚本运行错误: %s", value.Error());
    RunError("脚本运行失败");
    return;
  }
  send_message(PEX_MSG_OPERATOR, value.Text());  // the text as it is, never a format
}

// ---------------------------------------------------------------------------------------------
// Scripts and jumps
// ---------------------------------------------------------------------------------------------

void CTask::ProcessScript() {
  char error[SCRIPT_ERR_SIZE] = {};
  // The task lock is not held across the script: its built-ins may stop this task's flow,
  // whose Stop takes the flow lock and then the task lock. The in-script flag alone routes a
  // jump from inside the script to ScrpitJumpNode.
  inScript.store(true);
  const int32_t rc = script_execute(curNode->GetScript(0), error);
  inScript.store(false);
  if (rc == 0) return;
  error[SCRIPT_ERR_SIZE - 1] = '\0';
  send_messagef(PEX_MSG_OPERATOR, "脚本运行错误: %s", error);
  RunError("脚本运行失败");
}

void CTask::ProcessJump() {
  const int32_t target = IntAt(curNode, 0);
  PEX_LOG(4, "task:%d node:%d jump to %d", taskId, curNode->GetId(), target);
  if (SetNextNode(target) != 0) RunError("跳转目标节点ID无效.");
}

// ---------------------------------------------------------------------------------------------
// Work plates
// ---------------------------------------------------------------------------------------------

void CTask::ProcessWork() {
  const int32_t id = IntAt(curNode, 0);
  CWork* plate = engine->GetWork(id);
  if (plate == nullptr) {
    PEX_ERR("CTask::ProcessWork", "task:%d %d 阵列ID无效", taskId, id);
    RunError("工作盘阵列ID无效");
    return;
  }
  // The move and the reads of the node it handed out see one state of the plate, also while
  // another flow steps the same plate: each node is handed out once, with its own position.
  bool enabled = false;
  int32_t index = 0;
  bool started = false;
  double x = 0.0;
  double y = 0.0;
  {
    CLockGuard g(plate->Lock());
    enabled = plate->IsEnable() != 0;
    if (enabled) {
      plate->ToNext();
      index = plate->GetCurIndex();
      started = plate->IsStarted();
      if (started) plate->GetCurPos(&x, &y);
    }
  }
  if (!enabled) {
    PEX_FAIL("CTask::ProcessWork", "工作盘:%d 被禁用", id);
    return;
  }
  SetResult(index);
  if (!started) {
    PEX_LOG(4, "工作盘遍历结束");
    return;  // the traversal has ended: the variables keep their values
  }
  if (IPVar* var = VarAt(curNode, 1)) var->set_double(x);
  if (IPVar* var = VarAt(curNode, 2)) var->set_double(y);
}

// Node execution of the motion types: point assignment, speed, homing, jogging, single-axis and
// point moves, continuous paths of lines and arcs, position checks, the motion wait and stopm.
//
// Every handler runs on the task thread for the current node and holds no lock; the station is
// shared with the pause, reset and emergency-stop handling of other threads, which only call
// its own thread-safe operations. Station results are 0 for success, anything else a code.
#include <cstring>

#include "core/engine.h"
#include "core/options.h"
#include "core/trace.h"
#include "devhub.h"
#include "node/node.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

constexpr int kAxisSlots = DEVHUB_MAX_AXES;
constexpr uint32_t kMoveWaitMs = 10;  // a motion wait while motion is off looks this often
constexpr uint32_t kApproachMs = 20;  // chkpos while the station approaches the position
constexpr uint32_t kRecheckMs = 1;    // chkpos in any other moving status
constexpr uint32_t kStopPollMs = 2;   // stopm while the station is still moving

// Argument slots, by node type.
constexpr int kGoOffsets = 1, kGoAsyn = 7;         // go, move: point, offsets, asyn
constexpr int kArcOffsets = 2, kArcAsyn = 8;       // arc: middle, end, offsets, asyn
constexpr int kChkOffsets = 1, kChkTolerance = 7;  // chkpos: point, offsets, tolerance
constexpr int kSetSource = 1, kSetModifiers = 4;   // point assignment: target, source, axes
constexpr int kHomeAsyn = 1;                       // home: axis, asyn

bool IsMovingStatus(int32_t status) { return status >= STATION_MOVING; }

// The offset record of a motion node: the relative values of its six offset slots (axes the
// station lacks were refused by the parser and stay empty). Whether any offset was written.
bool ReadOffsets(const CNode* node, int first, int32_t axes, StationPoint* out) {
  std::memset(out, 0, sizeof *out);
  bool any = false;
  for (int i = 0; i < axes && i < kAxisSlots; ++i) {
    const TNodeValue* v = node->GetValue(first + i);
    if (v == nullptr) continue;
    out->axis[i] = v->ToDouble();
    any = true;
  }
  return any;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Point operations
// ---------------------------------------------------------------------------------------------

int32_t CTask::GetPointId(TNodeValue* value, int32_t* index) {
  if (value == nullptr || index == nullptr) return PEX_E_INVALID;
  if (station == nullptr) return PEX_E_NO_MOTION;
  char name[TNodeValue::VAR_TEXT_SIZE] = {};
  switch (value->GetKind()) {
    case TNodeValue::KIND_INT:
      *index = value->value.i;
      return 0;
    case TNodeValue::KIND_TEXT:
      comm_strcpy(name, value->GetString(), 0);
      break;
    case TNodeValue::KIND_VAR: {
      IPVar* var = value->GetVar();
      if (var == nullptr) return PEX_E_INVALID;
      if (var->get_type() == VAR_INT) {
        *index = var->get_int();
        return 0;
      }
      if (var->get_type() != VAR_TEXT) return PEX_E_INVALID;
      var->copy_text(name);
      break;
    }
    default:
      return PEX_E_INVALID;  // a real number or an IO names no point
  }
  StationPoint point;
  std::memset(&point, 0, sizeof point);
  if (int32_t rc = station->get_point_by_name(&point, name); rc != 0) return rc;
  *index = point.index;
  return 0;
}

int32_t CTask::GetPoint(TNodeValue* value, StationPoint* out) {
  if (value == nullptr || out == nullptr) return PEX_E_INVALID;
  if (station == nullptr) return PEX_E_NO_MOTION;
  char name[TNodeValue::VAR_TEXT_SIZE] = {};
  switch (value->GetKind()) {
    case TNodeValue::KIND_INT:
      return station->get_point(out, value->value.i);
    case TNodeValue::KIND_TEXT:
      return station->get_point_by_name(out, value->GetString());
    case TNodeValue::KIND_VAR: {
      IPVar* var = value->GetVar();
      if (var == nullptr) return PEX_E_INVALID;
      if (var->get_type() == VAR_INT) return station->get_point(out, var->get_int());
      if (var->get_type() != VAR_TEXT) return PEX_E_INVALID;
      var->copy_text(name);
      return station->get_point_by_name(out, name);
    }
    default:
      return PEX_E_INVALID;
  }
}

int32_t CTask::GetTargetPoint(const TNodeArg* modifiers, const TNodeArg* source,
                              StationPoint* out) {
  if (modifiers == nullptr || source == nullptr || out == nullptr) return PEX_E_INVALID;
  if (station == nullptr) return PEX_E_NO_MOTION;
  std::memset(out, 0, sizeof *out);
  int32_t rc;
  if (source[1].value == nullptr) {
    rc = GetPoint(source[0].value, out);
  } else {  // pallet(a, b, c)
    rc = station->get_pallet_point(out, source[0].value->ToInt(), source[1].value->ToInt(),
                                   source[2].value ? source[2].value->ToInt() : 0);
  }
  if (rc != 0) return rc;
  const int32_t axes = CNode::GetAxisCount(this);
  for (int i = 0; i < axes && i < kAxisSlots; ++i) {
    const TNodeValue* v = modifiers[i].value;
    if (v == nullptr) continue;
    const bool absolute = modifiers[kAxisSlots + i].num != 0;
    out->axis[i] = absolute ? v->ToDouble() : out->axis[i] + v->ToDouble();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Common opening and single commands
// ---------------------------------------------------------------------------------------------

namespace {

// A motion handler goes on only with a station and while motion is not switched off. A wait
// already under way when motion is switched off keeps its state and pauses between passes,
// so the thread does not spin and the flow does not run ahead of a station still moving.
// A handler that drives the station starts nothing while the emergency stop stands: the node
// is held as a halted motion (CTask::RunWarn). The waits still look at the station; what they
// find halted is held the same way.
bool MotionOpening(CTask& t, bool drives) {
  if (!t.HasStation()) {
    t.RunError("该任务不支持运动接口");
    return false;
  }
  if (t.engine->Options().IsOffMove()) {
    const int32_t s = t.GetStatus();
    if (s == TASK_WAIT_POS || s == TASK_WAIT_MOVE) t.Wait(kMoveWaitMs);
    return false;
  }
  if (drives && t.InEmergencyStop()) {
    t.RunWarn("运动被异常停止", 1);
    return false;
  }
  return true;
}

// The 1-based axis argument of home, jog and pos, checked against the station.
bool AxisInRange(int32_t axis, int32_t axes, bool zeroAllowed) {
  return axis <= axes && (zeroAllowed ? axis >= 0 : axis > 0);
}

}  // namespace

void CTask::ProcessSetPoint() {
  if (!MotionOpening(*this, false)) return;
  int32_t target = 0;
  if (GetPointId(curNode->GetValue(0), &target) != 0) {
    PEX_ERR("CTask::ProcessSetPoint", "task:%d parse index error.", taskId);
    RunError("解析待设置点位索引失败");
    return;
  }
  StationPoint point;
  if (GetTargetPoint(&curNode->args[kSetModifiers], &curNode->args[kSetSource], &point) != 0) {
    PEX_ERR("CTask::ProcessSetPoint", "task:%d get point error.", taskId);
    RunError("获取点位失败");
    return;
  }
  point.index = target;
  if (const int32_t rc = station->set_point(&point); rc != 0) {
    PEX_ERR("CTask::ProcessSetPoint", "task:%d set_point(%d)=%d", taskId, target, rc);
    RunWarn("设置点位失败", 1);
  }
}

int32_t CTask::ProcessSpeed(CNode* node, int32_t queued) {
  if (station == nullptr) {
    RunError("该任务不支持运动接口");
    return PEX_E_NO_MOTION;
  }
  double v[3] = {};
  for (int i = 0; i < 3; ++i) {
    const TNodeValue* value = node->GetValue(i);
    v[i] = value ? value->ToDouble() : 0.0;
  }
  const int32_t rc = station->set_speed(v[0], v[1], v[2]);
  if (rc != 0) {
    PEX_ERR("CTask::ProcessSpeed", "task:%d set speed return error.", taskId);
    if (queued > 0) station->stop(0);  // the path queued so far is dropped before the report
    RunError("设置速度失败");
  }
  return rc;
}

void CTask::ProcessSpeedNode() { ProcessSpeed(curNode); }

void CTask::ProcessHome() {
  if (!MotionOpening(*this, true)) return;
  const TNodeValue* arg = curNode->GetValue(0);
  const int32_t axis = arg ? arg->ToInt() : 0;
  // At most six axes are tracked; GetAxisCount never reports more.
  if (!AxisInRange(axis, CNode::GetAxisCount(this), true)) {
    PEX_ERR("CTask::ProcessHome", "task:%d home ijoint limit:%d", taskId, axis);
    RunError("轴序号不在范围内");
    return;
  }
  if (axis > 0) {
    const int32_t rc = station->home_joint(axis - 1);
    if (rc != 0) {
      SetResult(rc);
      PEX_ERR("CTask::ProcessHome", "task:%d home_joint(%d)=%d", taskId, axis - 1, rc);
      RunWarn("启动回原失败", 1);
      return;
    }
    homing = true;
    homeFlags[axis - 1] = true;
  } else {
    const int32_t rc = station->homet();
    if (rc != 0) {
      SetResult(rc);
      PEX_ERR("CTask::ProcessHome", "task:%d homet()=%d", taskId, rc);
      RunWarn("启动回原失败", 1);
      return;
    }
    homing = true;
    for (bool& flag : homeFlags) flag = false;
  }
  if (curNode->GetInt(kHomeAsyn) == 0) WaitMoveFinished();
}

void CTask::ProcessJog() {
  if (!MotionOpening(*this, true)) return;
  const TNodeValue* arg = curNode->GetValue(0);
  const int32_t axis = arg ? arg->ToInt() : 0;
  if (!AxisInRange(axis, CNode::GetAxisCount(this), false)) {
    PEX_ERR("CTask::ProcessJog", "task:%d jog axis error:%d", taskId, axis);
    RunError("轴序号不在范围内");
    return;
  }
  const int32_t dir = curNode->GetInt(1);
  const int32_t rc = station->axis_move_jog(axis - 1, dir);
  if (rc != 0) {
    SetResult(rc);
    PEX_ERR("CTask::ProcessJog", "task:%d axis_move_jog(%d,%d)=%d", taskId, axis - 1, dir, rc);
    RunWarn("启动连续运动失败", 1);
    return;
  }
  // The axis moves until stopm, a Stop with motion, or the manager's task reset.
  engine->AddJogStation(station);
}

void CTask::ProcessPos() {
  if (!MotionOpening(*this, true)) return;
  const TNodeValue* arg = curNode->GetValue(0);
  const int32_t axis = arg ? arg->ToInt() : 0;
  if (!AxisInRange(axis, CNode::GetAxisCount(this), false)) {
    PEX_ERR("CTask::ProcessPos", "task:%d pos axis error:%d", taskId, axis);
    RunError("轴序号不在范围内");
    return;
  }
  const TNodeValue* posArg = curNode->GetValue(1);
  const double position = posArg ? posArg->ToDouble() : 0.0;
  const int32_t rc = station->axis_set_pos(axis - 1, position);
  if (rc != 0) {
    SetResult(rc);
    PEX_ERR("CTask::ProcessPos", "task:%d axis_set_pos(%d,%.3lf)=%d", taskId, axis - 1, position,
            rc);
    RunWarn("单轴强制运动失败", 1);
  }
}

void CTask::ProcessGo() {
  if (!MotionOpening(*this, true)) return;
  int32_t index = 0;
  if (GetPointId(curNode->GetValue(0), &index) != 0) {
    PEX_ERR("CTask::ProcessGo", "task:%d parse index error.", taskId);
    RunError("解析点位索引失败");
    return;
  }
  const int32_t axes = CNode::GetAxisCount(this);
  StationPoint offsets;
  const bool hasOffsets = ReadOffsets(curNode, kGoOffsets, axes, &offsets);
  int32_t rc = 0;
  if (index == 0) {
    // Point 0 is no point: each offset is a relative move of its axis alone, issued one after
    // the other without waiting between them.
    for (int i = 0; i < axes && i < kAxisSlots; ++i) {
      if (curNode->GetValue(kGoOffsets + i) == nullptr) continue;
      rc = station->axisMoveOffset(i, offsets.axis[i]);
      if (rc == 0) continue;
      SetResult(rc);
      PEX_ERR("CTask::ProcessGo", "task:%d axisMoveOffset()=%d.", taskId, rc);
      RunWarn("单轴偏移运动失败", 1);
      station->clear_stop();
      break;
    }
  } else {
    rc = station->go_to_point(index, hasOffsets ? &offsets : nullptr);
    if (rc != 0) {
      SetResult(rc);
      PEX_ERR("CTask::ProcessGo", "task:%d go_to_point(%d)=%d.", taskId, index, rc);
      RunWarn("点位运动失败", 1);
    }
  }
  if (rc == 0 && curNode->GetInt(kGoAsyn) == 0) WaitMoveFinished();
}

// ---------------------------------------------------------------------------------------------
// Continuous paths
// ---------------------------------------------------------------------------------------------

namespace {

// Queues the segment of one move or arc node. When the station refuses it, the segments this
// path queued before (queued of them) are dropped before the refusal is reported, so that no
// later start_cp_move runs a stale path.
int32_t QueueSegment(CTask& t, CNode* node, bool arc, int32_t queued) {
  IStation* station = t.GetStation();
  if (station == nullptr) {
    t.RunError("该任务不支持运动接口");
    return PEX_E_NO_MOTION;
  }
  const int32_t id = t.GetId();
  int32_t first = 0;
  if (int32_t rc = t.GetPointId(node->GetValue(0), &first); rc != 0) {
    PEX_ERR(arc ? "CTask::ProcessArc" : "CTask::ProcessLine", "task:%d parse index error.", id);
    if (queued > 0) station->stop(0);
    t.RunError(arc ? "解析中间点位索引失败" : "解析点位索引失败");
    return rc;
  }
  int32_t end = 0;
  if (arc) {
    if (int32_t rc = t.GetPointId(node->GetValue(1), &end); rc != 0) {
      PEX_ERR("CTask::ProcessArc", "task:%d parse index error.", id);
      if (queued > 0) station->stop(0);
      t.RunError("解析结束点位索引失败");
      return rc;
    }
  }
  StationPoint offsets;  // always passed, all zero when the node has none
  ReadOffsets(node, arc ? kArcOffsets : kGoOffsets, CNode::GetAxisCount(&t), &offsets);
  const int32_t rc = arc ? station->add_cp_line_point(first, end, &offsets)
                         : station->add_cp_line_point(first, &offsets);
  t.SetResult(rc);
  if (rc == 0) return 0;
  if (arc) {
    PEX_ERR("CTask::ProcessArc", "task:%d add_cp_line_point(%d,%d)=%d.", id, first, end, rc);
  } else {
    PEX_ERR("CTask::ProcessLine", "task:%d add_cp_line_point(%d)=%d.", id, first, rc);
  }
  if (queued > 0) station->stop(0);
  t.RunWarn(arc ? "添加圆弧插补队列失败" : "添加直线插补队列失败", 1);
  return rc;
}

}  // namespace

int32_t CTask::ProcessLine(CNode* node) { return QueueSegment(*this, node, false, 0); }

int32_t CTask::ProcessArc(CNode* node) { return QueueSegment(*this, node, true, 0); }

void CTask::ProcessMove() {
  if (!MotionOpening(*this, true)) return;
  // The run of speed, move and arc nodes from the current one is queued as one motion. Only
  // nodes in the normal state join it: a disabled node, a breakpoint or a node that did not
  // parse ends the run before it and is left to the dispatch.
  const int32_t cur = curIndex.load();
  const int32_t n = GetNodeCount();
  int32_t count = 0;
  int32_t queued = 0;
  int32_t asyn = 0;
  for (int32_t i = cur; i < n; ++i) {
    CNode* node = GetNode(i);
    const int32_t type = node->GetType();
    const bool joins = (i == cur || node->GetState() == PEX_STATE_NORMAL) &&
                       (type == NODE_SPEED || type == NODE_MOVE || type == NODE_ARC);
    if (!joins) {
      // A speed node just before the end was applied while queueing but is not counted, so
      // it runs again as an ordinary node after the motion.
      if (i > cur && GetNode(i - 1)->GetType() == NODE_SPEED) --count;
      break;
    }
    if (type == NODE_SPEED) {
      if (ProcessSpeed(node, queued) != 0) return;
    } else {
      const bool arc = type == NODE_ARC;
      asyn = node->GetInt(arc ? kArcAsyn : kGoAsyn);
      if (QueueSegment(*this, node, arc, queued) != 0) return;
      ++queued;
    }
    ++count;
  }
  PEX_LOG(4, "task:%d start cp move, count:%d.", taskId, count);
  const int32_t rc = station->start_cp_move();
  SetResult(rc);
  if (rc != 0) {
    PEX_ERR("CTask::ProcessMove", "task:%d start_cp_move()=%d", taskId, rc);
    if (queued > 0) station->stop(0);  // a refused start leaves the queue; never run it later
    RunWarn("启动插补运动失败", 1);
    return;
  }
  curIndex.store(cur + count - 1);  // the counted nodes are done
  if (asyn == 0) WaitMoveFinished();
}

// ---------------------------------------------------------------------------------------------
// Position check, motion wait, stop
// ---------------------------------------------------------------------------------------------

void CTask::WaitMoveNear() {
  if (!MotionOpening(*this, false)) return;
  int32_t index = 0;
  if (GetPointId(curNode->GetValue(0), &index) != 0) {
    PEX_ERR("CTask::WaitMoveNear", "task:%d parse index error.", taskId);
    RunError("解析待点位索引失败");
    return;
  }
  StationPoint offsets;
  const bool hasOffsets = ReadOffsets(curNode, kChkOffsets, CNode::GetAxisCount(this), &offsets);
  const double tolerance = curNode->GetInt(kChkTolerance) / 1000.0;
  if (station->check_pos(index, hasOffsets ? &offsets : nullptr, tolerance) != 0) {
    PEX_LOG(4, "task:%d chkpos ok.", taskId);
    SetState(TASK_READY);
    return;
  }
  const int32_t status = station->get_status();
  switch (status) {
    case STATION_APPROACH:
      Wait(kApproachMs);
      SetState(TASK_WAIT_POS);
      return;
    case STATION_UNINIT:
    case STATION_ALARM:
      SetResult(status);
      PEX_ERR("CTask::WaitMoveNear", "task:%d chkpos status:%d", taskId, status);
      RunWarn("运动状态异常", 1);
      return;
    case STATION_DONE:
    case STATION_HOMED:
      PEX_FAIL("CTask::WaitMoveNear", "task:%d 位置检测未触发.", taskId);
      SetState(TASK_READY);
      return;
    default:
      // Still moving but not towards this position: a first test ends the node, a test in
      // state 5 repeats on the next pass.
      Wait(kRecheckMs);
      return;
  }
}

void CTask::WaitMoveFinished() {
  if (!MotionOpening(*this, false)) return;
  const int32_t status = station->get_status();
  if (IsMovingStatus(status)) {
    SetState(TASK_WAIT_MOVE);
    AwaitCondition(TASK_WAIT_MOVE);
    return;
  }
  switch (status) {
    case STATION_DONE:
      ClearHomeFlags();
      SetState(TASK_READY);
      return;
    case STATION_HOMED:
      ChkHomeResult();
      return;
    case STATION_ALARM:
      SetResult(PEX_E_BUSY);
      RunWarn("工站报警", 1);
      return;
    case STATION_STOPPED:
      SetResult(PEX_E_MOTION_STOPPED);
      RunWarn("运动被异常停止", 1);
      return;
    default:  // 0, and any code a station might give instead of a status
      SetResult(PEX_E_BUSY);
      RunWarn("工站未初始化", 1);
      return;
  }
}

void CTask::ChkHomeResult() {
  if (!homing) {
    SetState(TASK_READY);
    return;
  }
  const int32_t axes = CNode::GetAxisCount(this);  // never more than the six tracked axes
  bool single = false;
  for (int i = 0; i < axes; ++i) single = single || homeFlags[i];
  if (!single) {
    // A whole-station home leaves no axis flag: it succeeded when every axis of the station
    // reports its home found.
    bool homed = axes > 0;
    for (int i = 0; i < axes && homed; ++i) homed = station->get_home_status(i) == HOME_DONE;
    if (!homed) {
      SetResult(PEX_E_HOME_FAILED);
      RunWarn("回原失败", 1);
      return;
    }
  }
  for (int i = 0; single && i < axes; ++i) {
    if (!homeFlags[i]) continue;
    const int32_t home = station->get_home_status(i);
    if (home == HOME_DONE) continue;
    SetResult(PEX_E_AXIS_NOT_HOME);
    PEX_FAIL("CTask::ChkHomeResult", "task:%d station status error:%d", taskId, home);
    RunWarn("单轴回原失败", 1);
    return;
  }
  ClearHomeFlags();
  SetState(TASK_READY);
}

void CTask::ProcessStopMove() {
  if (!MotionOpening(*this, false)) return;
  ClearHomeFlags();
  if (station->stop(0) == 0) {
    // A plain sleep: the station is given its time to come to rest; a Stop still ends it.
    while (!IsStop() && IsMovingStatus(station->get_status())) sys_Sleep(kStopPollMs);
  }
  station->clear_stop();
  engine->RemoveJogStation(station);
}

// task_state.h: the states of a task (CTask::state).
#pragma once

#include <cstdint>

// Task state; the names are the trace texts.
enum TaskState : int32_t {
  TASK_IDLE = 0,          // "就绪"
  TASK_READY = 1,         // "准备中": the next node is due
  TASK_DELAY = 2,         // "延时中"
  TASK_WAIT_APP = 3,      // "等待应用层处理"
  TASK_WAIT_IO = 4,       // "等待io信号"
  TASK_WAIT_POS = 5,      // "等待到达指定位置"
  TASK_WAIT_MSG = 6,      // "等待接收消息"
  TASK_WAIT_PROC = 7,     // "等待流程运行完成"
  TASK_WAIT_MOVE = 8,     // "等待运动完成"
  TASK_WAIT_CHECK = 9,    // "等待检测信号"
  TASK_WAIT_SIGNAL = 10,  // "等待资源信号"
  TASK_WAIT_VISION = 11,  // "等待视觉结果"
  TASK_WAIT_BREAK = 12,   // "等待断点操作"
  TASK_RUN_ERROR = 13,    // "运行错误"
};
constexpr int32_t kTaskStateCount = 14;

// task_state.cpp: the trace texts of the task states.
#include "task/task_state.h"
#include "task/task.h"

namespace {

const char* const kStateNames[kTaskStateCount] = {
    "就绪",         "准备中",           "延时中",       "等待应用层处理",
    "等待io信号",   "等待到达指定位置", "等待接收消息", "等待流程运行完成",
    "等待运动完成", "等待检测信号",     "等待资源信号", "等待视觉结果",
    "等待断点操作", "运行错误",
};

}  // namespace

const char* CTask::StateName(int32_t s) {
  return s >= 0 && s < kTaskStateCount ? kStateNames[s] : "";
}

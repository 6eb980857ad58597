// work_engine.cpp: the engine's own operations beyond the forwards to its parts.
#include "manager/work_engine.h"

#include "oskit.h"
#include "task/task.h"

TaskPtr CWorkEngine::CreateTask(int32_t id) {
  TaskPtr task = registry.GetTask(id);
  if (!task) {
    // Made outside the registry lock: the constructor talks to the machine and variables.
    task = registry.AddTask(id, std::make_shared<CTask>(id, shared_from_this()));
  }
  task->BindStation();
  return task;
}

uint32_t CWorkEngine::Now() { return sys_GetTickCount(); }

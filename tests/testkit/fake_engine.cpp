#include "fake_engine.h"

#include <cstdio>

#include "flow/flow.h"
#include "oskit.h"
#include "task/task.h"

void FakeEngine::SetFlowFolder(const std::string& path) {
  CMutexLock g(&mu);
  folder = path;
}

std::string FakeEngine::FlowFolder() {
  CMutexLock g(&mu);
  return folder;
}

FlowPtr FakeEngine::AddFlow(int32_t pid) {
  auto flow = std::make_shared<CFlow>(shared_from_this());
  flow->info.pid = pid;
  snprintf(flow->info.name, sizeof(flow->info.name), "flow%d", pid);
  return registry.AddFlow(flow) == 0 ? flow : nullptr;
}

TaskPtr FakeEngine::CreateTask(int32_t id) {
  TaskPtr task = registry.GetTask(id);
  if (!task) task = registry.AddTask(id, std::make_shared<CTask>(id, shared_from_this()));
  task->BindStation();
  return task;
}

void FakeEngine::DropTask(int32_t id) {
  if (TaskPtr task = registry.EraseTask(id)) task->Stop(0);
}

void FakeEngine::Clear() { registry.Clear(); }

void FakeEngine::NotifyProc(int32_t kind, int32_t nid) {
  CMutexLock g(&mu);
  notices.push_back(TNotice{kind, nid});
}

std::vector<FakeEngine::TNotice> FakeEngine::Notices() {
  CMutexLock g(&mu);
  return notices;
}

uint32_t FakeEngine::Now() { return sys_GetTickCount(); }

/*
 * Gives each test a work-main singleton on top of the application folder, collects its type 5
 * messages under a mutex, and lets a test force a status or add a registered flow.
 */
#include "pexmain_fixture.h"

#include <cstring>

void WorkMainTest::SetUp() {
  AppFolderTest::SetUp();
  set_message_sink(&WorkMainTest::Sink, nullptr, this);
  wm = CWorkMain::GetInstance();
}

void WorkMainTest::TearDown() {
  // The instance goes first, so the sink and this fixture outlive whatever it still sends.
  CWorkMain::ReleaseInstance();
  set_message_sink(nullptr, nullptr, nullptr);
  AppFolderTest::TearDown();
}

void WorkMainTest::Sink(void* user, int type, const char* text) {
  auto* self = static_cast<WorkMainTest*>(user);
  if (type != 5) return;
  std::lock_guard<std::mutex> g(self->mu_);
  self->messages_.push_back(text);
}

std::vector<std::string> WorkMainTest::TakeMessages() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  out.swap(messages_);
  return out;
}

// Writes both fields under the status lock, without running any transition.
void WorkMainTest::Force(int32_t s, int32_t prev) {
  CLockGuard g(wm->m_statusLock);
  wm->m_status.store(s);
  wm->m_prevStatus = prev;
}

FlowPtr WorkMainTest::AddFlow(int32_t pid, int32_t type) {
  auto flow = std::make_shared<CFlow>();
  flow->info.pid = pid;
  flow->info.type = type;
  snprintf(flow->info.name, sizeof(flow->info.name), "flow%d", pid);
  EXPECT_EQ(0, wm->AddProc(flow));
  if (type != 0) {
    EXPECT_EQ(1, wm->RegistSysProc(flow, type));
  }
  return flow;
}

/*
 * Creates the manager with the application folder and message log already in place, and releases
 * it before either goes.
 */
#include "work_main_fixture.h"

#include <cstring>

void WorkMainTest::SetUp() {
  AppFolderTest::SetUp();
  ops_.Install();
  wm = CWorkMain::GetInstance();
}

void WorkMainTest::TearDown() {
  CWorkMain::ReleaseInstance();
  ops_.Remove();
  AppFolderTest::TearDown();
}

FlowPtr WorkMainTest::AddFlow(int32_t pid, int32_t type) {
  auto flow = std::make_shared<CFlow>(wm->SharedEngine());
  flow->info.pid = pid;
  flow->info.type = type;
  snprintf(flow->info.name, sizeof(flow->info.name), "flow%d", pid);
  EXPECT_EQ(0, wm->AddProc(flow));
  // Type 0 has no special slot, so such a flow is only entered in the registry.
  if (type != 0) {
    EXPECT_EQ(1, wm->RegistSysProc(flow, type));
  }
  return flow;
}

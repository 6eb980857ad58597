// flow_sets.cpp: the operations on sets of flows: every flow, the system flows, the normal
// flows; started, reset, saved or deleted together. Each set is copied under the registry lock
// and acted on after it is released (docs/locks.md).
#include <chrono>

#include "flow/flow.h"
#include "manager/work_main.h"
#include "store/flow_file.h"

namespace {

constexpr int kFlowLeaveMs = 2000;  // a reset flow's thread leaves within one 200 ms poll

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sets of flows: copied under the registry lock, called after it is released
// ---------------------------------------------------------------------------------------------

void CWorkMain::StartAllSysProc() {
  std::vector<FlowPtr> flows;
  GetSysProc(flows);
  if (flows.empty()) return;
  PEX_LOG(4, "start all sys proc...");
  for (auto& f : flows) f->Start(0);
}

void CWorkMain::ResetAllSysProc() {
  std::vector<FlowPtr> flows;
  GetSysProc(flows);
  if (flows.empty()) return;
  PEX_LOG(4, "reset all sys proc...");
  for (auto& f : flows) f->Reset();
}

void CWorkMain::ResetAllNormalProc() {
  std::vector<FlowPtr> flows;
  GetNormalProc(flows);
  if (flows.empty()) return;
  PEX_LOG(4, "reset all normal proc...");
  for (auto& f : flows) f->Reset();
}

void CWorkMain::SaveAllProc(bool force) {
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  if (flows.empty()) return;
  PEX_LOG(4, "save all proc...");
  for (auto& f : flows) store::Save(*f, force);
}

void CWorkMain::DeleteAllProc() {
  CLockGuard e(engineLock);
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  // A flow in use (a product switch on a started service) is reset first, so its tasks stop
  // and its threads leave; the main thread's copy skips a deleted flow.
  for (auto& f : flows) {
    f->deleted.store(true);
    if (f->status.load() != PEX_FLOW_READY) f->Reset();
  }
  engine->registry.ClearFlows();
  for (auto& f : flows) DeleteTask(f->GetId());
  // Flow threads never take the engine lock, so waiting for them here cannot block them. The
  // references they hold keep their flow alive in any case; this only lets them leave first.
  // The reset has moved each run on: one wake makes a waiting thread see it. The bound is real
  // time, so that it holds whatever the engine clock does.
  for (auto& f : flows) f->Notify();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFlowLeaveMs);
  for (auto& f : flows) f->threadCount.WaitIdleUntil(until);
}

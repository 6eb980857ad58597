// work_engine.h: the engine's state, one part per lock, and the interface (IEngine) through which
// flows, tasks, nodes and the store reach it. Owned by the work manager and kept alive by every
// flow and task made on it. Each part keeps its own fields private and takes its own lock
// (docs/locks.md).
#pragma once

#include <memory>

#include "core/engine.h"
#include "core/options.h"
#include "manager/folders.h"
#include "manager/notify_registry.h"
#include "manager/registry.h"
#include "manager/station_lists.h"
#include "manager/system_status.h"
#include "plate/plate_table.h"

class CWorkEngine final : public IEngine, public std::enable_shared_from_this<CWorkEngine> {
 public:
  CWorkEngine() = default;
  CWorkEngine(const CWorkEngine&) = delete;
  CWorkEngine& operator=(const CWorkEngine&) = delete;

  CRegistry registry;             // R: the four maps, the special slots, the ids
  CSystemStatus status;           // S: status, previous, sequence, start section, start block
  CStationLists stations;         // station lock: jog and paused stations
  COptions options;               // options lock: the 18 options
  CFolders folders;               // folder lock: project, product, product root, flow folder
  CNotifyRegistry notifications;  // notify lock: registered callbacks
  CPlateTable plates;             // the 20 work plates (each with its plate lock)

  // ---- IEngine: each forwards to its part ------------------------------------------------
  FlowPtr GetFlow(int32_t pid) override { return registry.GetFlow(pid); }
  StepPtr GetStep(int32_t sid) override { return registry.GetStep(sid); }
  NodePtr GetNode(int32_t nid) override { return registry.GetNode(nid); }
  TaskPtr GetTask(int32_t id) override { return registry.GetTask(id); }
  TaskPtr CreateTask(int32_t id) override;  // the task is made on this engine
  CWork* GetWork(int32_t id) override { return plates.Get(id); }

  int32_t GetFreeNodeId(int32_t hint) override { return registry.GetFreeNodeId(hint); }
  int32_t RegisterStep(const StepPtr& step) override { return registry.RegisterStep(step); }
  void UnregisterStep(int32_t sid, const TStep* only) override {
    registry.UnregisterStep(sid, only);
  }
  int32_t RegisterNode(const NodePtr& node) override { return registry.RegisterNode(node); }
  void UnregisterNode(int32_t nid, const CNode* only) override {
    registry.UnregisterNode(nid, only);
  }

  int32_t GetStatus() const override { return status.Get(); }
  int32_t StartSection(CFlow& flow, const std::function<int32_t()>& begin,
                       uint32_t* token) override {
    return status.StartSection(flow, registry, begin, token);
  }
  bool ReportWorking(CFlow& flow, uint32_t token) override {
    return status.ReportWorking(flow, token);
  }
  void CheckRunFinish() override { status.CheckRunFinish(registry); }
  void SetStatus(int32_t s) override { status.Set(s); }

  const COptions& Options() const override { return options; }
  std::string FlowFolder() override { return folders.FlowFolder(); }
  void AddJogStation(IStation* station) override { stations.AddJog(station); }
  void RemoveJogStation(IStation* station) override { stations.RemoveJog(station); }
  void NotifyProc(int32_t kind, int32_t nid) override { notifications.Notify(kind, nid); }
  uint32_t Now() override;  // oskit's tick: the one reader of the clock in the engine
};

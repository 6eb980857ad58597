// The engine around flows, tasks and nodes without a work manager: the manager's own registry
// and station lists, the options and flow folder the test sets, a system status it forces, and
// what the engine was told. Made with std::make_shared: flows and tasks keep their engine alive,
// and the registry keeps the tasks, so a test lets go of it with Clear().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/options.h"
#include "core/thread_safety.h"
#include "manager/registry.h"
#include "manager/station_lists.h"
#include "pex.h"
#include "plate/plate_table.h"

class FakeEngine final : public IEngine, public std::enable_shared_from_this<FakeEngine> {
 public:
  COptions options;                            // all 0, as a fresh manager has them
  std::atomic<int32_t> status{PEX_SYS_READY};  // what every status read sees

  void SetFlowFolder(const std::string& folder);
  FlowPtr AddFlow(int32_t pid);  // a flow "flow<pid>" on this engine, registered
  void DropTask(int32_t id);     // gone from the registry (its nodes forget it), then Stop(0)
  void Clear();                  // the registry emptied: its flows and tasks let go of the engine

  struct TNotice {
    int32_t kind;
    int32_t nid;
    bool operator==(const TNotice&) const = default;
  };
  std::vector<TNotice> Notices();  // NotifyProc calls, in order
  std::vector<IStation*> JogStations() { return stations.JogStations(); }

  // ---- IEngine: lookups and registration go to the registry; CreateTask as the manager's; the
  // start section only runs begin(); the status reports store or read `status`.
  FlowPtr GetFlow(int32_t pid) override { return registry.GetFlow(pid); }
  StepPtr GetStep(int32_t sid) override { return registry.GetStep(sid); }
  NodePtr GetNode(int32_t nid) override { return registry.GetNode(nid); }
  TaskPtr GetTask(int32_t id) override { return registry.GetTask(id); }
  TaskPtr CreateTask(int32_t id) override;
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
  int32_t GetStatus() const override { return status.load(); }
  int32_t StartSection(CFlow&, const std::function<int32_t()>& begin, uint32_t*) override {
    return begin();
  }
  bool ReportWorking(CFlow&, uint32_t) override { return true; }
  void CheckRunFinish() override {}
  void SetStatus(int32_t s) override { status.store(s); }
  const COptions& Options() const override { return options; }
  std::string FlowFolder() override;
  void AddJogStation(IStation* station) override { stations.AddJog(station); }
  void RemoveJogStation(IStation* station) override { stations.RemoveJog(station); }
  void NotifyProc(int32_t kind, int32_t nid) override;
  uint32_t Now() override;  // oskit's tick: its manual clock works as with the manager

 private:
  CRegistry registry;
  CStationLists stations;
  CPlateTable plates;
  CMutex mu;
  std::string folder GUARDED_BY(mu);
  std::vector<TNotice> notices GUARDED_BY(mu);
};

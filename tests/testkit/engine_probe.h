// What the engine's fixtures do to a work manager behind its services' backs: set the system
// status without running a trigger, store options as the options service does, give the flows a
// folder of the test's own, drop a flow from the registry. The target enginekit brings it and
// the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/wait_poller.h"
#include "manager/work_main.h"

// The one way into the parts' private state; a friend of each part it reaches.
struct EngineProbe {
  // Status s (and previous status prev) set under the status lock, as every writer of the
  // status is, without a trigger; the start block follows (0: down, anything else: a started
  // service, in which runs may start).
  static void ForceStatus(CWorkMain* wm, int32_t s) {
    CSystemStatus& status = wm->Status();
    CLockGuard g(status.lock);
    status.status.store(s);
    status.BlockStarts(s == 0);
    wait_poller::NotePauseChange();  // a waiting task looks at the pause again
  }
  static void ForceStatus(CWorkMain* wm, int32_t s, int32_t prev) {
    ForceStatus(wm, s);
    CSystemStatus& status = wm->Status();
    CLockGuard g(status.lock);
    status.prevStatus = prev;
  }

  // The flow folder of the test's own, whatever the project says.
  static void SetFlowFolder(CWorkMain* wm, const std::string& folder) {
    CFolders& folders = wm->Folders();
    CLockGuard g(folders.lock);
    comm_strcpy(folders.flowPath, folder.c_str(), 0);
  }

  // The flow of that pid out of the registry as a whole (no service, no file); it goes once
  // the last holder lets it go, outside the registry lock.
  static void DropFlow(CWorkMain* wm, int32_t pid) {
    FlowPtr gone;
    CRegistry& registry = wm->Registry();
    CLockGuard g(registry.lock);
    auto it = registry.procs.find(pid);
    if (it == registry.procs.end()) return;
    gone = std::move(it->second);
    registry.procs.erase(it);
  }
};

// Puts the manager in status s without a trigger (EngineProbe::ForceStatus).
inline void ForceStatus(CWorkMain* wm, int32_t s) { EngineProbe::ForceStatus(wm, s); }

// The same, and the status it had before.
inline void ForceStatus(CWorkMain* wm, int32_t s, int32_t prev) {
  EngineProbe::ForceStatus(wm, s, prev);
}

// Stores one option as the options service does.
inline void SetOption(CWorkMain* wm, int32_t TPexCfg::*field, int32_t value) {
  wm->Options().Store(field, value);
}

// Every option back to 0, as a fresh manager has them (the log switch of the trace untouched).
inline void ClearOptions(CWorkMain* wm) {
  for (const COptions::TOptionKey& o : COptions::PlainKeys()) wm->Options().Store(o.field, 0);
  for (auto field : {&TPexCfg::log, &TPexCfg::bSaveTxt, &TPexCfg::bsetFlowPath}) {
    wm->Options().Store(field, 0);
  }
}

// work_engine.h: the engine's state, one part per lock, owned by the work manager. Each part keeps
// its own fields private and takes its own lock (docs/locks.md).
#pragma once

#include "core/options.h"
#include "manager/folders.h"
#include "manager/notify_registry.h"
#include "manager/registry.h"
#include "manager/station_lists.h"
#include "manager/system_status.h"
#include "plate/plate_table.h"

class CWorkEngine {
 public:
  CWorkEngine() = default;
  CWorkEngine(const CWorkEngine&) = delete;
  CWorkEngine& operator=(const CWorkEngine&) = delete;

  CRegistry registry;      // R: the four maps, the special slots, the ids
  CSystemStatus status;    // S: status, previous, sequence, start section, start block
  CStationLists stations;  // station lock: jog and paused stations
  COptions options;        // options lock: the 18 options
  CFolders folders;        // folder lock: project, product, product root, flow folder
  CNotifyRegistry notifications;  // notify lock: registered callbacks
  CPlateTable plates;      // the 20 work plates (each with its plate lock)
};

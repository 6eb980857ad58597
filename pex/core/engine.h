// engine.h: what flows, tasks, nodes and the store ask of the engine around them. The work
// manager provides it (CWorkEngine); a test may provide its own (the test kit's FakeEngine).
//
// Every operation may be called while the caller holds a flow or task lock: none takes the
// engine lock, none waits for a thread, and only those marked "sends a message" send one, so a
// caller under a flow lock posts them (CFlow::Post) or calls them after its guard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/handles.h"

class COptions;
class CWork;
class IStation;

class IEngine {
 public:
  virtual ~IEngine() = default;

  // ---- lookups (registry lock only) -------------------------------------------------------
  virtual FlowPtr GetFlow(int32_t pid) = 0;    // NULL for 0 or none
  virtual StepPtr GetStep(int32_t sid) = 0;    // NULL for 0 or none
  virtual NodePtr GetNode(int32_t nid) = 0;    // NULL for 0 or none
  virtual TaskPtr GetTask(int32_t id) = 0;     // NULL when none (0 is an id like any other)
  virtual TaskPtr CreateTask(int32_t id) = 0;  // made when missing; its station bound again
  virtual CWork* GetWork(int32_t id) = 0;      // plate 1..20, NULL otherwise

  // ---- registration of a flow's steps and nodes (registry lock only) ----------------------
  virtual int32_t GetFreeNodeId(int32_t hint) = 0;        // 0 when every id is taken
  virtual int32_t RegisterStep(const StepPtr& step) = 0;  // renumbered when taken; -1000 full
  virtual void UnregisterStep(int32_t sid, const TStep* only) = 0;  // only that object
  virtual int32_t RegisterNode(const NodePtr& node) = 0;  // renumbered when taken; -1000 full
  virtual void UnregisterNode(int32_t nid, const CNode* only) = 0;  // only that object

  // ---- the system status ------------------------------------------------------------------
  virtual int32_t GetStatus() const = 0;  // system status 0..7, no lock
  // The start section of a flow: under the status lock, the start check for the flow; when it
  // allows the start, begin() (which makes the flow running); when that succeeds, *token := the
  // status sequence. The check's refusal or begin()'s result. Sends nothing.
  virtual int32_t StartSection(CFlow& flow, const std::function<int32_t()>& begin,
                               uint32_t* token) = 0;
  // The deferred "working" report of a start: false when the status of the start no longer
  // stands (the caller reports the finish again). Sends a message.
  virtual bool ReportWorking(CFlow& flow, uint32_t token) = 0;
  virtual void CheckRunFinish() = 0;           // no flow of type 0..3 busy -> ready; sends
  virtual void SetStatus(int32_t status) = 0;  // the system status; sends a message

  // ---- options, the flow folder, the jog list, notifications, the clock -------------------
  virtual const COptions& Options() const = 0;             // read without a lock, option by option
  virtual std::string FlowFolder() = 0;                    // "" when there is none
  virtual void AddJogStation(IStation* station) = 0;       // a jog node moves it
  virtual void RemoveJogStation(IStation* station) = 0;    // its first entry
  virtual void NotifyProc(int32_t kind, int32_t nid) = 0;  // hands the event on, never waits
  virtual uint32_t Now() = 0;                              // the engine clock, ms, wraps at 32 bits
};

// system_status.h: the system status (0..7) of the work manager, its previous value, the
// sequence of its changes, the start block of a service that is down, and the start section of
// a flow of type 0..3. The status lock (S) guards them; the status itself is an atomic that is
// read without it. Messages of a change go out once S is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "oskit.h"

class CFlow;
class CRegistry;
class IPVar;

class CSystemStatus {
 public:
  CSystemStatus() = default;
  CSystemStatus(const CSystemStatus&) = delete;
  CSystemStatus& operator=(const CSystemStatus&) = delete;

  int32_t Get() const { return status.load(); }  // 0..7, no lock
  int32_t Previous() const;                      // the status before the last change
  static const char* Text(int32_t status);       // its trace text
  void Set(int32_t status);                      // the one way to change it (but Return)
  bool Return();                                 // back to the previous status; false: it was
  // A flow's start section takes a token of the status; its deferred "working" report turns
  // the system working only while that status still stands, or while the system is ready with
  // the flow still busy. false: not reported (the caller reports the finish again).
  uint32_t Token() const;
  bool ReportWorking(CFlow& flow, uint32_t token);
  void CheckRunFinish(const CRegistry& registry);  // no flow of type 0..3 busy -> ready
  // 0 allows the start of the flow; -1000 (NULL), -984, -800 (the service is down).
  int32_t CheckProcStart(CFlow* flow, const CRegistry& registry);
  // The start section of a flow: under S the start check and, when it allows the start,
  // begin() (which makes the flow running); when that succeeds *token := the status sequence.
  // The check's refusal or begin()'s result. Sends nothing.
  int32_t StartSection(CFlow& flow, const CRegistry& registry,
                       const std::function<int32_t()>& begin, uint32_t* token);
  void SetVariable(IPVar* var);  // "pex_status", which follows every change
  bool IsStartBlocked() const { return noStart.load(); }  // the service is down: no run starts
  void BlockStarts(bool on) { noStart.store(on); }        // set by Shutdown, cleared by Startup

 private:
  friend struct EngineProbe;  // tests: a status set without a trigger
  void SetLocked(int32_t s, const char** message) REQUIRES(lock);  // *message: after S
  int32_t CheckStartLocked(CFlow& flow, const CRegistry& registry) REQUIRES(lock);

  mutable CLock lock;
  std::atomic<int32_t> status{0};           // written only under S, read without it
  int32_t prevStatus GUARDED_BY(lock) = 0;  // the status before the last change
  uint32_t sequence GUARDED_BY(lock) = 0;   // bumped by every change of the status
  IPVar* statusVar GUARDED_BY(lock) = nullptr;
  std::atomic<bool> noStart{true};  // before the first Startup, and from Shutdown on
};

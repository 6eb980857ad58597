// options.h: the 18 options of the engine (TPexCfg). Engine threads read them field by field
// without a lock (an atomic load per read); every write takes the options' leaf lock, so that a
// whole copy is never torn.
#pragma once

#include <cstdint>
#include <span>

#include "oskit.h"
#include "pex.h"

class IConfig;

class COptions {
 public:
  COptions();  // all 18 zero
  COptions(const COptions&) = delete;
  COptions& operator=(const COptions&) = delete;

  int32_t Get(int32_t TPexCfg::*field) const;  // one option, atomic read, no lock
  bool IsLog() const { return Get(&TPexCfg::log) == 1; }
  bool IsAutoContinue() const { return Get(&TPexCfg::autoContinue) == 1; }
  bool IsStartPause() const { return Get(&TPexCfg::startPause) == 1; }
  bool IsStopProc() const { return Get(&TPexCfg::stopProc) == 1; }
  bool IsSaveTxt() const { return Get(&TPexCfg::bSaveTxt) == 1; }
  bool IsOffPause() const { return Get(&TPexCfg::offPause) == 1; }
  bool IsOffIOChk() const { return Get(&TPexCfg::offIOChk) == 1; }
  bool IsOffVision() const { return Get(&TPexCfg::offVision) == 1; }
  bool IsOffWarn() const { return Get(&TPexCfg::offWarn) == 1; }
  bool IsOffMoveWarn() const { return Get(&TPexCfg::offMoveWarn) == 1; }
  bool IsNodeMsgOn() const { return Get(&TPexCfg::offNodeMsg) == 0; }
  bool IsPauseNoStop() const { return Get(&TPexCfg::pauseNoStop) == 1; }
  bool IsSetFlowPath() const { return Get(&TPexCfg::bsetFlowPath) == 1; }
  bool IsOffBreak() const { return Get(&TPexCfg::offBreak) == 1; }
  bool IsOffMove() const { return Get(&TPexCfg::offMove) == 1; }
  bool IsManyReset() const { return Get(&TPexCfg::manyReset) != 0; }
  bool IsAutoReset() const { return Get(&TPexCfg::autoReset) != 0; }
  bool IsResetStop() const { return Get(&TPexCfg::resetStop) != 0; }

  void Store(int32_t TPexCfg::*field, int32_t value);  // under the lock, atomic store
  void Copy(TPexCfg* out) const;  // a consistent copy of the 18 (under the lock); NULL: nothing
  void SetLog(int32_t value);     // the log switch, which also turns the trace levels 3..5 on
  // The options of section "pex" of a loaded pex.cfg: bSaveTxt (1 when missing), the plain
  // options, bsetFlowPath. The log switch is the system configuration's, not read here.
  void Read(IConfig& config);

  // An option of section "pex" stored under its own key, in the order the options service acts
  // on them (log and the two options that move or rewrite files are handled apart).
  struct TOptionKey {
    int32_t TPexCfg::*field;
    const char* key;
  };
  static std::span<const TOptionKey> PlainKeys();
  // Whether key is one of the 17 keys of section "pex" that Read takes from pex.cfg, in any
  // letter case (as the configuration layer compares keys).
  static bool IsFileKey(const char* key);

 private:
  mutable CLock lock;  // orders the writers and makes Copy consistent
  // Read field by field with atomic loads and no lock (engine threads read an option per node),
  // written only by Store and Read, under the lock: the one guarded-for-writes field that
  // carries no GUARDED_BY.
  TPexCfg record;
};

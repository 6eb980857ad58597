// options.cpp: the options' record, read without a lock and written under its leaf lock.
#include "core/options.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "prefs.h"

namespace {

// Read and IsFileKey both walk this table, so an entry added here is loaded from the file and
// recognised as a file key at once.
constexpr COptions::TOptionKey kPlainOptions[] = {
    {&TPexCfg::autoContinue, "autoContinue"}, {&TPexCfg::pauseNoStop, "pauseNoStop"},
    {&TPexCfg::stopProc, "stopProc"},         {&TPexCfg::manyReset, "manyReset"},
    {&TPexCfg::autoReset, "autoReset"},       {&TPexCfg::offPause, "offPause"},
    {&TPexCfg::offVision, "offVision"},       {&TPexCfg::offNodeMsg, "offNodeMsg"},
    {&TPexCfg::offIOChk, "offIOChk"},         {&TPexCfg::offWarn, "offWarn"},
    {&TPexCfg::offMoveWarn, "offMoveWarn"},   {&TPexCfg::resetStop, "resetStop"},
    {&TPexCfg::startPause, "startPause"},     {&TPexCfg::offBreak, "offBreak"},
    {&TPexCfg::offMove, "offMove"},
};

// Other threads may read a field at the same moment, so shared access goes through this reference;
// a plain read or write beside it would be a data race.
inline std::atomic_ref<int32_t> OptRef(TPexCfg& cfg, int32_t TPexCfg::*field) {
  return std::atomic_ref<int32_t>(cfg.*field);
}

}  // namespace

COptions::COptions() { memset(&record, 0, sizeof(record)); }

std::span<const COptions::TOptionKey> COptions::PlainKeys() { return kPlainOptions; }

bool COptions::IsFileKey(const char* key) {
  if (!key) return false;
  for (const char* k : {"bSaveTxt", "bsetFlowPath"}) {
    if (strcasecmp(key, k) == 0) return true;
  }
  for (const TOptionKey& o : kPlainOptions) {
    if (strcasecmp(key, o.key) == 0) return true;
  }
  return false;
}

// The cast only satisfies atomic_ref, nothing is written. Relaxed order covers one field: two Gets
// in a row may straddle a Read and mix old and new options.
int32_t COptions::Get(int32_t TPexCfg::*field) const {
  return OptRef(const_cast<TPexCfg&>(record), field).load(std::memory_order_relaxed);
}

void COptions::Store(int32_t TPexCfg::*field, int32_t value) {
  CLockGuard g(lock);
  OptRef(record, field).store(value);
}

// Both stores sit under one lock, so concurrent calls cannot leave record and switch disagreeing.
// Only 1 turns tracing on: 2 is recorded, but the switch goes off.
void COptions::SetLog(int32_t value) {
  CLockGuard g(lock);
  OptRef(record, &TPexCfg::log).store(value);
  g_logOn.store(value == 1);
}

void COptions::Copy(TPexCfg* out) const {
  if (!out) return;
  CLockGuard g(lock);  // writers hold it too: the copy is never torn
  TPexCfg copy;
  int32_t* dst = reinterpret_cast<int32_t*>(&copy);
  // Treats the record as an array of int32_t, which holds only while every field of TPexCfg has
  // that type.
  for (size_t i = 0; i < sizeof(TPexCfg) / sizeof(int32_t); ++i) {
    dst[i] = std::atomic_ref<int32_t>(reinterpret_cast<int32_t*>(const_cast<TPexCfg*>(&record))[i])
                 .load();
  }
  *out = copy;
}

void COptions::Read(IConfig& config) {
  CLockGuard g(lock);
  const char* txt = config.get_string("pex", "bSaveTxt");
  // Fetched as text to tell a missing key from a zero: NULL gives 1, "0" gives 0.
  OptRef(record, &TPexCfg::bSaveTxt).store(txt ? atoi(txt) : 1);
  for (const TOptionKey& o : kPlainOptions) {
    OptRef(record, o.field).store(config.get_int("pex", o.key));
  }
  OptRef(record, &TPexCfg::bsetFlowPath).store(config.get_int("pex", "bsetFlowPath"));
}

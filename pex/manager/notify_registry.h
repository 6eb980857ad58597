// notify_registry.h: the registrations of flow notifications, under their leaf lock.
#pragma once

#include <cstdint>
#include <vector>

#include "oskit.h"
#include "pex.h"

// One registered flow-notification callback.
struct TProcRecall {
  ProcNotifyFn fn;  // the callback; the key of the registration
  void* user;       // passed back on every call
};

class CNotifyRegistry {
 public:
  CNotifyRegistry() = default;
  CNotifyRegistry(const CNotifyRegistry&) = delete;
  CNotifyRegistry& operator=(const CNotifyRegistry&) = delete;

  void Notify(int32_t kind, int32_t nid);  // an event of a node: traced
  void Clear();                            // every registration dropped

 private:
  mutable CLock lock;
  std::vector<TProcRecall> recalls GUARDED_BY(lock);
};

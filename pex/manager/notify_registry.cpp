// notify_registry.cpp: the flow notifications: an event is traced.
#include "manager/notify_registry.h"

#include "core/trace.h"

void CNotifyRegistry::Notify(int32_t kind, int32_t nid) {
  PEX_LOG(4, "proc notify kind:%d node:%d", kind, nid);
}

void CNotifyRegistry::Clear() {
  CLockGuard g(lock);
  recalls.clear();
}

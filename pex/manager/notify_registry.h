// notify_registry.h: the flow-notification registrations and their delivery. Every event is
// handed to the thread pool as one job per registration, so a notifying task never waits for a
// callback. The jobs handed out are counted, so that the library's end can wait, with no lock
// held, until the last of them has returned before anything a callback may reach goes away.
//
// Locks (docs/locks.md): the notify lock is a leaf; it guards the registrations and is held
// only while they are read or changed and the jobs of one event are made and counted. No
// callback runs under it: a callback may call back into the library, also to register or
// unregister.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/activity_count.h"
#include "oskit.h"
#include "pex.h"

// One registered flow-notification callback.
struct TProcRecall {
  ProcNotifyFn fn;  // the callback; the key of the registration
  void* user;       // passed back on every call
};

class CNotifyRegistry;

// One pending call, made for one registration and one event and freed by the job itself: it
// carries its own copy of the callback, so an event raised before an unregistration still
// reaches the callback after it.
struct TNotifyJob {
  int32_t kind;
  int32_t nodeId;
  ProcNotifyFn fn;
  void* user;
  CNotifyRegistry* owner;  // counts the job until it has returned
};

class CNotifyRegistry {
 public:
  CNotifyRegistry() = default;
  CNotifyRegistry(const CNotifyRegistry&) = delete;
  CNotifyRegistry& operator=(const CNotifyRegistry&) = delete;

  // Appends {fn, user}: 0; -1000 for a NULL fn; -991 when fn is registered already (with any
  // user pointer; the registration stands as it was).
  int32_t Regist(ProcNotifyFn fn, void* user);
  // Removes fn's registration: 0; -1000 when fn is not registered.
  int32_t Unregist(ProcNotifyFn fn);
  // Removes fn's registration only when it was made with this user pointer: 0; -1000 when fn
  // is not registered or was registered with another user pointer (left as it is).
  int32_t UnregistOf(ProcNotifyFn fn, const void* user);
  // UnregistOf without a trace: whether the registration went.
  bool RemoveOf(ProcNotifyFn fn, const void* user);
  // Hands one pool job per registration, in registration order; waits for none.
  void Notify(int32_t kind, int32_t nid);
  // Frees every registration (the jobs already handed out still run).
  void Clear();
  // Waits, with no lock held, until every job handed out has returned, tracing at level 1
  // each second it waits. Inside a job, that job itself is not waited for.
  void WaitJobs(const char* fn);

  size_t Count() const;  // registrations
  int32_t JobsInFlight() const { return jobs.Count(); }

  // The pool's routine for one job: calls job->fn(kind, nodeId, user), frees the job; 0.
  static int32_t NotifyThread(TNotifyJob* job);

 private:
  mutable CLock lock;  // the notify lock (leaf)
  std::vector<TProcRecall> recalls GUARDED_BY(lock);
  // Jobs handed out and not yet returned: raised under the notify lock together with the
  // making of the jobs (so a WaitJobs after Clear sees every job of an earlier event).
  CActivityCount jobs;
};

// notify_registry.cpp: registrations of flow-notification callbacks, one pool job per
// registration and event, and the wait for the jobs handed out.
#include "manager/notify_registry.h"

#include <algorithm>

#include "core/engine_thread.h"
#include "core/trace.h"

namespace {

// Set on a pool thread while it runs a job: a wait for the jobs made there does not wait for
// the job it is called from.
thread_local bool t_inJob = false;

void RunJob(void* arg) { CNotifyRegistry::NotifyThread(static_cast<TNotifyJob*>(arg)); }

}  // namespace

int32_t CNotifyRegistry::Regist(ProcNotifyFn fn, void* user) {
  if (fn == nullptr) {
    PEX_ERR("CWorkMain::RegistProc", "no callback");
    return PEX_RET("CWorkMain::RegistProc", PEX_E_INVALID);
  }
  CLockGuard g(lock);
  auto same = [fn](const TProcRecall& r) { return r.fn == fn; };
  if (std::any_of(recalls.begin(), recalls.end(), same)) {
    return PEX_RET("CWorkMain::RegistProc", PEX_E_REGISTERED);
  }
  recalls.push_back(TProcRecall{fn, user});
  return 0;
}

int32_t CNotifyRegistry::Unregist(ProcNotifyFn fn) {
  CLockGuard g(lock);
  auto it = std::find_if(recalls.begin(), recalls.end(),
                         [fn](const TProcRecall& r) { return r.fn == fn; });
  if (it == recalls.end()) return PEX_RET("CWorkMain::UnregistProc", PEX_E_INVALID);
  recalls.erase(it);
  return 0;
}

int32_t CNotifyRegistry::UnregistOf(ProcNotifyFn fn, const void* user) {
  if (RemoveOf(fn, user)) return 0;
  PEX_ERR("CWorkMain::UnregistProc", "no registration of the callback by this caller");
  return PEX_RET("CWorkMain::UnregistProc", PEX_E_INVALID);
}

bool CNotifyRegistry::RemoveOf(ProcNotifyFn fn, const void* user) {
  CLockGuard g(lock);
  auto it = std::find_if(recalls.begin(), recalls.end(),
                         [fn, user](const TProcRecall& r) { return r.fn == fn && r.user == user; });
  if (it == recalls.end()) return false;
  recalls.erase(it);
  return true;
}

void CNotifyRegistry::Notify(int32_t kind, int32_t nid) {
  PEX_LOG(4, "proc notify kind:%d node:%d", kind, nid);
  std::vector<TNotifyJob*> made;
  {
    CLockGuard g(lock);
    made.reserve(recalls.size());
    for (const TProcRecall& r : recalls) {
      made.push_back(new TNotifyJob{kind, nid, r.fn, r.user, this});
      jobs.Enter();
    }
  }
  // Handed over outside the lock: the pool's own lock is never taken under the notify lock.
  for (TNotifyJob* job : made) {
    if (pool_thread(RunJob, job) != 0) {
      delete job;
      jobs.Leave();
    }
  }
}

void CNotifyRegistry::Clear() {
  CLockGuard g(lock);
  recalls.clear();
}

void CNotifyRegistry::WaitJobs(const char* fn) {
  jobs.WaitIdle(fn, "notification callbacks to return", t_inJob ? 1 : 0);
}

size_t CNotifyRegistry::Count() const {
  CLockGuard g(lock);
  return recalls.size();
}

int32_t CNotifyRegistry::NotifyThread(TNotifyJob* job) {
  CNotifyRegistry* owner = job->owner;
  {
    CEngineThreadScope scope(THREAD_POOL, nullptr, nullptr);
    t_inJob = true;
    TraceExceptions("CWorkMain::NotifyThread",
                    [job] { job->fn(job->kind, job->nodeId, job->user); });
    t_inJob = false;
  }
  delete job;
  owner->jobs.Leave();  // the last touch of the registry: it may go once the count is 0
  return 0;
}

// engine_thread.h: which engine thread the caller is. Set by the flow thread, the task thread,
// the main thread and pool jobs for their whole life (CEngineThreadScope); callers' threads keep
// THREAD_CALLER. Used to refuse waiting for oneself and to bound the engine lock on engine
// threads.
#pragma once

#include <cstdint>

class CFlow;
class CTask;

enum EngineThreadKind : int32_t {
  THREAD_CALLER = 0,  // a host or remote caller's thread
  THREAD_MAIN = 1,    // the work manager's main thread
  THREAD_FLOW = 2,    // a flow thread (flow = its flow)
  THREAD_TASK = 3,    // a task thread (task = its task, flow = its run flow)
  THREAD_POOL = 4,    // a pool job of the engine (notifications)
};

struct TEngineThread {
  int32_t kind = THREAD_CALLER;  // what this thread is
  const CFlow* flow = nullptr;   // the flow it runs for (flow and task threads)
  const CTask* task = nullptr;   // the task it runs (task threads)
};

inline thread_local TEngineThread t_engineThread;  // one per thread
inline TEngineThread& CurrentEngineThread() { return t_engineThread; }
inline bool OnEngineThread() { return t_engineThread.kind != THREAD_CALLER; }

// Marks the current thread for the lifetime of the scope, restoring what it was before.
class CEngineThreadScope {
 public:
  CEngineThreadScope(int32_t kind, const CFlow* flow, const CTask* task) : saved_(t_engineThread) {
    t_engineThread = TEngineThread{kind, flow, task};
  }
  ~CEngineThreadScope() { t_engineThread = saved_; }
  CEngineThreadScope(const CEngineThreadScope&) = delete;
  CEngineThreadScope& operator=(const CEngineThreadScope&) = delete;

 private:
  TEngineThread saved_;
};

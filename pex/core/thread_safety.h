// thread_safety.h: the engine's lock primitives with their annotations for clang's thread-safety
// analysis. The re-entrant CLock, its guards and the annotation macros are the platform's
// (oskit.h); this adds a plain mutex for state that nothing enters twice, and a condition
// variable on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "oskit.h"

class CAPABILITY("mutex") CMutex {
 public:
  void Lock() ACQUIRE() { mu.lock(); }
  void Unlock() RELEASE() { mu.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu.try_lock(); }

 private:
  friend class CCondVar;
  std::mutex mu;
};

// Holds a CMutex for the lifetime of the object.
class SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutex* mu) ACQUIRE(mu) : mu(mu) { mu->Lock(); }
  ~CMutexLock() RELEASE() { mu->Unlock(); }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutex* const mu;
};

// Waits for a condition of state that its mutex guards; the caller holds that mutex. (Clang
// cannot tie this object's mutex to the caller's, so the waits carry no annotation.)
class CCondVar {
 public:
  explicit CCondVar(CMutex* mu) : mu(mu) {}
  CCondVar(const CCondVar&) = delete;
  CCondVar& operator=(const CCondVar&) = delete;

  void Wait() {
    std::unique_lock<std::mutex> held(mu->mu, std::adopt_lock);
    cv.wait(held);
    held.release();  // the caller still holds the mutex
  }
  // False when the time ran out (real time) before a signal came.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> held(mu->mu, std::adopt_lock);
    const bool signalled = cv.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return signalled;
  }
  bool WaitFor(uint32_t ms) {
    return WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  }
  void SignalAll() { cv.notify_all(); }

 private:
  std::condition_variable cv;
  CMutex* const mu;
};

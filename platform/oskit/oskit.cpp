// Locks, events, threads, the pool, the clock and local time.
#include "oskit.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

// ---------------------------------------------------------------------------------------------
// Locks

namespace {

using LockImpl = std::recursive_timed_mutex;
LockImpl& Impl(void* impl) { return *static_cast<LockImpl*>(impl); }

}  // namespace

CLock::CLock() : impl_(new LockImpl) {}
CLock::~CLock() { delete static_cast<LockImpl*>(impl_); }
void CLock::enter() { Impl(impl_).lock(); }
void CLock::leave() { Impl(impl_).unlock(); }
bool CLock::try_enter() { return Impl(impl_).try_lock(); }

bool CLock::try_enter_for(uint32_t ms) {
#if defined(__SANITIZE_THREAD__)
  // This toolchain's ThreadSanitizer does not see a lock taken by pthread_mutex_clocklock (the
  // steady-clock wait): under it the wait runs against the system clock.
  return Impl(impl_).try_lock_until(std::chrono::system_clock::now() +
                                    std::chrono::milliseconds(ms));
#else
  return Impl(impl_).try_lock_for(std::chrono::milliseconds(ms));
#endif
}

// ---------------------------------------------------------------------------------------------
// Events

struct SysEvent {
  std::mutex mu;
  std::condition_variable cv;
  bool manual = false;
  bool set = false;
  std::atomic<int> setting{0};  // sys_SetEvent calls under way; the close waits for them
};

HEVENT sys_CreateEvent(bool manual, bool initial) {
  SysEvent* ev = new SysEvent;
  ev->manual = manual;
  ev->set = initial;
  return ev;
}

bool sys_SetEvent(HEVENT ev) {
  if (ev == nullptr) return false;
  ev->setting.fetch_add(1, std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> hold(ev->mu);
    ev->set = true;
  }
  // Woken after the mutex is released: a waiter woken under it would block on it at once. The
  // waiter may see the event set and return before this notify; the event outlives it, as
  // sys_CloseEvent waits for the setters.
  if (ev->manual) {
    ev->cv.notify_all();
  } else {
    ev->cv.notify_one();
  }
  ev->setting.fetch_sub(1, std::memory_order_release);
  return true;
}

bool sys_ResetEvent(HEVENT ev) {
  if (ev == nullptr) return false;
  std::lock_guard<std::mutex> hold(ev->mu);
  ev->set = false;
  return true;
}

// The predicate is tested before sleeping and after each wake-up, so an earlier set is not missed
// and a spurious wake-up is not taken for a signal. With ms 0 it only polls.
bool sys_WaitEvent(HEVENT ev, uint32_t ms) {
  if (ev == nullptr) return false;
  std::unique_lock<std::mutex> hold(ev->mu);
  auto is_set = [ev] { return ev->set; };
  if (ms == SYS_INFINITE) {
    ev->cv.wait(hold, is_set);
  } else if (!ev->cv.wait_for(hold, std::chrono::milliseconds(ms), is_set)) {
    return false;
  }
  if (!ev->manual) ev->set = false;
  return true;
}

void sys_CloseEvent(HEVENT ev) {
  if (ev == nullptr) return;
  // A setter that has set the flag may still be notifying: a moment, never a wait for a thread.
  while (ev->setting.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  delete ev;
}

// ---------------------------------------------------------------------------------------------
// Dedicated threads

struct SysThread {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

HTHREAD sys_CreateThread(SysThreadFn fn, void* arg, int flags) {
  if (fn == nullptr || flags != 0) return nullptr;
  SysThread* th = new SysThread;
  try {
    // The new thread works on th itself, so th has to outlive it. A failed start throws before
    // anybody else has th, and the catch can free it.
    th->thread = std::thread([th, fn, arg] {
      fn(arg);
      std::lock_guard<std::mutex> hold(th->mu);
      th->done = true;
      th->cv.notify_all();
    });
  } catch (const std::system_error&) {
    delete th;
    return nullptr;
  }
  return th;
}

// Waits on the done flag because std::thread has no timed join. The thread is not joined here, so
// the wait can be repeated and sys_CloseHandle still has to follow.
bool sys_WaitForSingleObject(HTHREAD th, uint32_t ms) {
  if (th == nullptr) return false;
  std::unique_lock<std::mutex> hold(th->mu);
  auto ended = [th] { return th->done; };
  if (ms == SYS_INFINITE) {
    th->cv.wait(hold, ended);
    return true;
  }
  return th->cv.wait_for(hold, std::chrono::milliseconds(ms), ended);
}

void sys_CloseHandle(HTHREAD th) {
  if (th == nullptr) return;
  if (th->thread.joinable()) {
    // A thread closing its own handle cannot wait for itself: it is let go instead.
    if (th->thread.get_id() == std::this_thread::get_id()) {
      th->thread.detach();
    } else {
      // Joining before the delete matters: the thread still uses mu and cv when it reports its
      // end.
      th->thread.join();
    }
  }
  delete th;
}

void sys_Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---------------------------------------------------------------------------------------------
// The pool

namespace {

struct Job {
  SysThreadFn fn;
  void* arg;
};

// Workers that found nothing to do for this long end, down to a small reserve.
constexpr auto kIdleRetire = std::chrono::seconds(30);
constexpr int kReserve = 2;

struct Pool {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable idle_cv;
  std::deque<Job> queue;
  int workers = 0;
  // Workers inside the wait on work_cv, including those notified that have not yet taken the lock
  // back.
  int idle = 0;
  int running = 0;

  void worker() {
    std::unique_lock<std::mutex> hold(mu);
    for (;;) {
      while (queue.empty()) {
        ++idle;
        // False only when the time is up and the queue is still empty, seen under mu, so a worker
        // that ends here leaves no job behind. Of five idle workers three may end; the other two
        // wait again.
        bool woke = work_cv.wait_for(hold, kIdleRetire, [this] { return !queue.empty(); });
        --idle;
        if (!woke && workers > kReserve) {
          --workers;
          return;
        }
      }
      Job job = queue.front();
      queue.pop_front();
      // Counted in the same locked stretch as the pop, so pool_wait_idle never finds a job neither
      // queued nor running.
      ++running;
      hold.unlock();
      // Runs unlocked, so a job may itself call pool_thread. It must not throw: nothing here
      // catches it, and the process would end.
      job.fn(job.arg);
      hold.lock();
      --running;
      if (queue.empty() && running == 0) idle_cv.notify_all();
    }
  }
};

Pool& pool() {
  // Never destroyed: detached workers may still be running while the process exits.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

int pool_thread(SysThreadFn fn, void* arg) {
  if (fn == nullptr) return SYS_E_ARG;
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> hold(p.mu);
    p.queue.push_back(Job{fn, arg});
    // Every queued job needs an idle worker of its own, or a new one: a job that blocks must
    // never keep a later job waiting.
    if (static_cast<int>(p.queue.size()) > p.idle) {
      try {
        std::thread([&p] { p.worker(); }).detach();
        ++p.workers;
      } catch (const std::system_error&) {
        if (p.workers == 0) {
          p.queue.pop_back();
          return SYS_E_WRITE;
        }
      }
    }
  }
  p.work_cv.notify_one();  // after the mutex: the woken worker takes it at once
  return SYS_OK;
}

bool pool_wait_idle(uint32_t ms) {
  Pool& p = pool();
  std::unique_lock<std::mutex> hold(p.mu);
  auto idle = [&p] { return p.queue.empty() && p.running == 0; };
  if (ms == SYS_INFINITE) {
    p.idle_cv.wait(hold, idle);
    return true;
  }
  return p.idle_cv.wait_for(hold, std::chrono::milliseconds(ms), idle);
}

int pool_worker_count() {
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.mu);
  return p.workers;
}

// ---------------------------------------------------------------------------------------------
// The clock

namespace {

std::atomic<bool> g_tick_manual{false};
std::atomic<uint32_t> g_tick_value{0};

uint32_t real_tick() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // The cast keeps the low 32 bits, so the count starts again at 0 after 4294967295, about every
  // 49.7 days.
  return static_cast<uint32_t>(ms.count());
}

}  // namespace

uint32_t sys_GetTickCount() {
  if (g_tick_manual.load(std::memory_order_acquire)) {
    return g_tick_value.load(std::memory_order_acquire);
  }
  return real_tick();
}

void sys_SetTickManual(bool manual) {
  // The value goes in before the flag, so a reader that sees manual mode finds a valid tick. A
  // clock already manual keeps its value.
  if (manual && !g_tick_manual.load()) g_tick_value.store(real_tick());
  g_tick_manual.store(manual, std::memory_order_release);
}

bool sys_TickIsManual() { return g_tick_manual.load(std::memory_order_acquire); }

void sys_SetTickCount(uint32_t ms) {
  g_tick_value.store(ms, std::memory_order_release);
  g_tick_manual.store(true, std::memory_order_release);
}

void sys_AdvanceTickCount(uint32_t ms) {
  if (g_tick_manual.load(std::memory_order_acquire)) g_tick_value.fetch_add(ms);
}

// ---------------------------------------------------------------------------------------------
// Local time

namespace {

// Guards the flag and the value together, so a reader never gets half of a new fixed time.
std::mutex g_time_mu;
bool g_time_fixed = false;
SysTime g_time_value{};

}  // namespace

void sys_GetLocalTime(SysTime* t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g_time_mu);
    if (g_time_fixed) {
      *t = g_time_value;
      return;
    }
  }
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  struct tm tm_now {};
  localtime_r(&secs, &tm_now);
  t->wYear = static_cast<uint16_t>(tm_now.tm_year + 1900);
  t->wMonth = static_cast<uint16_t>(tm_now.tm_mon + 1);
  t->wDayOfWeek = static_cast<uint16_t>(tm_now.tm_wday);
  t->wDay = static_cast<uint16_t>(tm_now.tm_mday);
  t->wHour = static_cast<uint16_t>(tm_now.tm_hour);
  t->wMinute = static_cast<uint16_t>(tm_now.tm_min);
  t->wSecond = static_cast<uint16_t>(tm_now.tm_sec);
  t->wMilliseconds = static_cast<uint16_t>(ms.count());
}

void sys_SetLocalTimeFixed(const SysTime* t) {
  std::lock_guard<std::mutex> hold(g_time_mu);
  g_time_fixed = t != nullptr;
  if (t != nullptr) g_time_value = *t;
}

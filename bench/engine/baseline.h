// The floors the engine is measured against, taken in the same run as the engine's figures so
// that the machine's drift touches both: the hand-off of a turn between two threads through a
// mutex and a condition variable, and the wake-up of a thread that has waited idle for a while.
// Notifies are made after the mutex is released, so the woken thread does not block on it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace engine_bench {

// Seconds, one value per sample; the median is the figure reported.
class Samples {
 public:
  void Add(double seconds) { v_.push_back(seconds); }
  double Median() {
    if (v_.empty()) return 0;
    auto mid = v_.begin() + static_cast<std::ptrdiff_t>(v_.size() / 2);
    std::nth_element(v_.begin(), mid, v_.end());
    return *mid;
  }

 private:
  std::vector<double> v_;
};

// A partner thread that hands every turn straight back.
class HandOff {
 public:
  HandOff();
  ~HandOff();
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Seconds per hand-off over `rounds` round trips of two hand-offs each.
  double Measure(int rounds);

 private:
  void Partner();

  std::mutex mu_;
  std::condition_variable toPartner_, toCaller_;
  bool partnersTurn_ = false;
  bool quit_ = false;
  std::thread partner_;
};

// A thread that waits on a condition variable until it is woken, and notes when it ran again.
class IdleWaiter {
 public:
  IdleWaiter();
  ~IdleWaiter();
  IdleWaiter(const IdleWaiter&) = delete;
  IdleWaiter& operator=(const IdleWaiter&) = delete;

  // Lets the waiter wait for `idle`, wakes it and returns the seconds from the notify to the
  // moment it ran again.
  double WakeAfter(std::chrono::microseconds idle);

 private:
  void Wait();

  std::mutex mu_;
  std::condition_variable wake_, woken_;
  bool armed_ = false;
  bool ran_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point ranAt_;
  std::thread waiter_;
};

}  // namespace engine_bench

// The global operator new of the plate tests, with a countdown that fails one allocation. The
// replacements sit on malloc and free, which every sanitizer still watches.
#include "alloc_fail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_countdown{0};
std::atomic<bool> g_fired{false};
}  // namespace

void allocfail::FailNth(int n) {
  g_fired.store(false);
  g_countdown.store(n < 0 ? 0 : n);
}

bool allocfail::Fired() { return g_fired.load(); }

void* operator new(std::size_t size) {
  if (g_countdown.load(std::memory_order_relaxed) > 0 && g_countdown.fetch_sub(1) == 1) {
    g_fired.store(true);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// wait_poller.h: the one thread that watches the conditions engine threads wait for.
//
// A waiting task (an input, a signal, a flow, the end of a motion, a pause) or flow thread
// sleeps on its own event without a period and leaves the test of its condition to the poller,
// which tests every registered condition once per period and sets the event of each waiter
// whose condition holds. So a hundred waiting tasks cost one wake-up per period, not a hundred,
// and the period stays the bound on the time to see a change. Timed waits sleep to their
// deadline on their own; the poller tests their deadline too, so that a clock that jumps (the
// manual clock of the tests) is seen within one period.
//
// A condition runs on the poller's thread under the poller's mutex, with no engine lock held:
// it may read atomics, variables and IO (their own leaf locks), never take an engine lock, wait
// or call back into the engine. While its waiter sleeps registered, the condition may read the
// waiter's fields that only the waiter writes: the registration orders them.
#pragma once

#include <cstdint>

#include "oskit.h"

namespace wait_poller {

constexpr uint32_t kPeriodMs = 10;  // every registered condition is tested this often

// A condition: true when the waiter should look again. ctx is the waiter's own.
using Condition = bool (*)(const void* ctx);

// Sleeps on ev (auto reset) until it is set, until due(ctx) holds at one of the poller's tests
// (which sets ev), or for at most ms of real time (SYS_INFINITE: no limit). A condition that
// holds already is seen at the next test, not at once: the caller tests before it waits.
// A passive condition can only come true through a pause change or a manual clock (a timed
// wait whose own limit is its deadline, a task held by its flow's pause): it is tested once as
// it is registered, and then only in the passes after a pause change or while the clock is
// manual, so a hundred sleeping tasks cost no test at all.
void Wait(HEVENT ev, uint32_t ms, Condition due, const void* ctx, bool passive = false);

// Number of waiters registered now; for tests and benchmarks.
int Waiters();

// The pause of a flow or of the system changed somewhere: every waiter that follows the pause
// (a task freezes the remaining time of its wait, or holds while paused) takes the count before
// it reads the pause and looks again once it has moved. One count for all: a pause is rare, a
// look is cheap, and the poller's test reads one shared word instead of each waiter's flow.
void NotePauseChange();
uint32_t PauseChanges();

}  // namespace wait_poller

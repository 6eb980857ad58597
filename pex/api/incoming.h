// incoming.h: a record handed in through the interface is refused before it reaches the engine
// when it fails the check of its kind (the one the editing services and the flow-file loader
// apply).
#pragma once

#include <cstdint>

#include "store/record_check.h"

// A NULL record passes: the operation refuses it with its own trace.
template <typename Rec>
bool WellFormed(const Rec* r) {
  return !r || !RecordFault(*r);
}

// The refusal of a record that is not well formed: what is wrong with it traced, -1000.
template <typename Rec>
int32_t Malformed(const char* fn, const Rec* r) {
  return CheckRecord(fn, r);
}

// station_lists.h: the waits on a station's status (which has no event to wait on) that the
// triggers and the reset of every station make.
#pragma once

#include "oskit.h"

class IStation;

// A station wait that runs on the main thread must not outlast this: the main thread has to
// keep reacting to the emergency stop.
constexpr int kStationWaitMs = 10000;

// Waits, polling every 1 ms of real time, while busy(station) holds; false after the bound.
template <typename Busy>
bool WaitStation(IStation* station, Busy busy) {
  for (int i = 0; i < kStationWaitMs; ++i) {
    if (!busy(station)) return true;
    sys_Sleep(1);
  }
  return !busy(station);
}

bool IsMoving(IStation* s);    // moving, point to point or along a path
bool IsResuming(IStation* s);  // resuming after a pause

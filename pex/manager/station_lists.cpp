// station_lists.cpp: the lists of stations that the manager keeps apart from the tasks, and the
// status tests of the station waits.
#include "manager/station_lists.h"

#include "devhub.h"

// Two lists of plain station pointers are kept under one lock, and readers get copies they can
// walk without it. The jog list may hold a station several times, the paused list once. The
// pending flag links a pause to its continue.
bool IsMoving(IStation* s) {
  int32_t st = s->get_status();
  return st == STATION_MOVING || st == STATION_MOVING_CP;
}

bool IsResuming(IStation* s) { return s->get_status() == STATION_RESUMING; }

void CStationLists::AddJog(IStation* station) {
  CLockGuard g(lock);
  jog.push_back(station);
}

void CStationLists::RemoveJog(IStation* station) {
  CLockGuard g(lock);
  // One entry goes per call: {A, B, A} without A becomes {B, A}.
  for (auto it = jog.begin(); it != jog.end(); ++it) {
    if (*it == station) {
      jog.erase(it);
      return;
    }
  }
}

void CStationLists::ClearJog() {
  CLockGuard g(lock);
  jog.clear();
}

std::vector<IStation*> CStationLists::JogStations() const {
  CLockGuard g(lock);
  return jog;
}

void CStationLists::AddPaused(const std::vector<IStation*>& stations) {
  CLockGuard g(lock);
  for (IStation* s : stations) {
    bool known = false;
    // The scan also sees stations added earlier in this call, so {A} joined by {B, B} gives {A,
    // B}.
    for (IStation* k : paused) known = known || k == s;
    if (!known) paused.push_back(s);
  }
}

std::vector<IStation*> CStationLists::PausedStations() const {
  CLockGuard g(lock);
  return paused;
}

void CStationLists::ForgetPaused() {
  CLockGuard g(lock);
  paused.clear();
  resumePending.store(false);
}

void CStationLists::FinishResume(const std::vector<IStation*>& resumed) {
  CLockGuard g(lock);
  if (!resumePending.load()) return;
  for (IStation* s : resumed) {
    for (auto it = paused.begin(); it != paused.end(); ++it) {
      if (*it == s) {
        paused.erase(it);
        // Erasing invalidates the iterator, and no second entry can exist.
        break;
      }
    }
  }
  resumePending.store(false);
}

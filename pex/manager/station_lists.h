// station_lists.h: the lists of stations that the manager keeps apart from the tasks (those
// moved by running jog nodes, those a system pause paused), under their leaf lock; and the waits
// on a station's status (which has no event to wait on) that the triggers and the reset of every
// station make.
#pragma once

#include <atomic>
#include <vector>

#include "oskit.h"

class IStation;

class CStationLists {
 public:
  CStationLists() = default;
  CStationLists(const CStationLists&) = delete;
  CStationLists& operator=(const CStationLists&) = delete;

  void AddJog(IStation* station);     // a jog node moves it
  void RemoveJog(IStation* station);  // its first entry removed
  void ClearJog();                    // list emptied
  std::vector<IStation*> JogStations() const;
  // Stations a pause paused join the list, each once: those of an earlier pause that a
  // continue has not resumed yet stay in it.
  void AddPaused(const std::vector<IStation*>& stations);
  std::vector<IStation*> PausedStations() const;
  void ForgetPaused();  // list emptied, no resume pending
  // A resume that went through: those resumed leave the list, unless a pause came meanwhile
  // (no resume pending any more), which keeps its stations.
  void FinishResume(const std::vector<IStation*>& resumed);
  bool IsResumePending() const { return resumePending.load(); }
  void SetResumePending(bool on) { resumePending.store(on); }

 private:
  mutable CLock lock;
  std::vector<IStation*> jog GUARDED_BY(lock);     // moved by running jog nodes
  std::vector<IStation*> paused GUARDED_BY(lock);  // paused by a system pause
  std::atomic<bool> resumePending{false};          // the paused ones are to be resumed
};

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

// station_lists.cpp: the lists of stations that the manager keeps apart from the tasks: those
// moved by running jog nodes. The status tests of the station waits.
#include "manager/station_lists.h"

#include "devhub.h"
#include "manager/work_main.h"

bool IsMoving(IStation* s) {
  int32_t st = s->get_status();
  return st == STATION_MOVING || st == STATION_MOVING_CP;
}

bool IsResuming(IStation* s) { return s->get_status() == STATION_RESUMING; }

void CWorkMain::AddJogStation(IStation* station) {
  CLockGuard g(m_stationLock);
  m_jogStations.push_back(station);
}

void CWorkMain::RemoveJogStation(IStation* station) {
  CLockGuard g(m_stationLock);
  for (auto it = m_jogStations.begin(); it != m_jogStations.end(); ++it) {
    if (*it == station) {
      m_jogStations.erase(it);
      return;
    }
  }
}

void CWorkMain::ClearJogStation() {
  CLockGuard g(m_stationLock);
  m_jogStations.clear();
}


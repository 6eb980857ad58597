// What the plate tests share: a settings record from its parts, and the stored current node of
// a plate in the system configuration.
#pragma once

#include <cstdint>
#include <cstring>

#include "oskit.h"
#include "pex.h"
#include "prefs.h"

namespace platekit {

// A settings record, written as Settings{.row = "8", .col = "5*2", .enable = 1}.
struct Settings {
  const char* name = "";
  const char* row = "";
  const char* col = "";
  const char* off = "";
  uint16_t enable = 0;
  uint16_t savePos = 0;
  uint16_t sOrder = 0;
  double x = 0.0;
  double y = 0.0;
  uint16_t id = 0;
};

inline TMatrix Record(const Settings& s) {
  TMatrix m{};
  m.id = s.id;
  m.bEnable = s.enable;
  m.bSavePos = s.savePos;
  m.bRunSType = s.sOrder;
  m.startX = s.x;
  m.startY = s.y;
  comm_strcpy(m.name, s.name, 0);
  comm_strcpy(m.row, s.row, 0);
  comm_strcpy(m.col, s.col, 0);
  comm_strcpy(m.off, s.off, 0);
  return m;
}

inline bool SameBytes(const TMatrix& a, const TMatrix& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// The current node stored for plate id ("matrix_pos", "mid_<id>"); 0 when none is.
inline int StoredNode(int id) {
  char key[32];
  snprintf(key, sizeof(key), "mid_%d", id);
  return get_sys_cfg_int("matrix_pos", key);
}

inline void StoreNode(int id, int node) {
  char key[32];
  snprintf(key, sizeof(key), "mid_%d", id);
  modify_sys_cfg_int("matrix_pos", key, node);
}

}  // namespace platekit

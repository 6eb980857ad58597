// exports_plate.cpp: the exported functions of the work plates.
#include "api/serve.h"
#include "pex.h"

// ---- Work plates ------------------------------------------------------------------------------

int32_t set_matrix(int32_t mid, TMatrix* info) {
  // The id and the record pointer go to SetMatrix untouched. No WellFormed test is made here, so
  // any rule about the record's contents has to be kept by SetMatrix.
  return Status("set_matrix", [&](CWorkMain* wm) { return wm->SetMatrix(mid, info); });
}

int32_t get_matrix(int32_t mid, TMatrix* out) {
  // Unlike pex_get_cfg, a null out is not answered here; it travels on to GetMatrix with the id.
  return Status("get_matrix", [&](CWorkMain* wm) { return wm->GetMatrix(mid, out); });
}

int32_t enable_matrix_node(int32_t mid, int32_t node, int32_t enable) {
  return Status("enable_matrix_node",
                [&](CWorkMain* wm) { return wm->EnableMatrixNode(mid, node, enable); });
}

int32_t get_matrix_info(int32_t mid, TMatrixInfo* out) {
  return Status("get_matrix_info", [&](CWorkMain* wm) { return wm->GetMatrixInfo(mid, out); });
}

int32_t get_matrix_node(int32_t mid, int32_t node, TMatrixNode* out) {
  // The node is addressed by the pair of plate id and node, so the same node number under two
  // plates names two different records.
  return Status("get_matrix_node",
                [&](CWorkMain* wm) { return wm->GetMatrixNode(mid, node, out); });
}

int32_t get_matrix_cur_node(int32_t mid, TMatrixNode* out) {
  return Status("get_matrix_cur_node",
                [&](CWorkMain* wm) { return wm->GetMatrixCurNode(mid, out); });
}

int32_t set_matrix_cur_node(int32_t mid, int32_t node) {
  return Status("set_matrix_cur_node",
                [&](CWorkMain* wm) { return wm->SetMatrixCurNode(mid, node); });
}

int32_t update_matrix_pos(int32_t mid, double x1, double y1, double x2, double y2, double x3,
                          double y3) {
  // Six neighbouring doubles convert silently if swapped, so keep the order x1, y1, x2, y2, x3, y3
  // here and in UpdateMatrixPos.
  return Status("update_matrix_pos",
                [&](CWorkMain* wm) { return wm->UpdateMatrixPos(mid, x1, y1, x2, y2, x3, y3); });
}

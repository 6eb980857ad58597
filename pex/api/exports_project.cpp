// exports_project.cpp: the exported functions of the current project and product.
#include "api/serve.h"
#include "pex.h"

// ---- Project and product ----------------------------------------------------------------------

int32_t get_cur_project(char* out) {
  return Status("get_cur_project", [&](CWorkMain* wm) { return wm->GetCurProject(out); });
}

int32_t get_cur_product(char* out) {
  return Status("get_cur_product", [&](CWorkMain* wm) { return wm->GetCurProduct(out); });
}

int32_t get_product_path(char* out) {
  return Status("get_product_path", [&](CWorkMain* wm) { return wm->GetProductPath(out); });
}

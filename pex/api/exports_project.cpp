// exports_project.cpp: the exported functions of projects and products: the current ones, their
// folders, the switches, the product root and the product configuration items.
#include <cstdint>

#include "api/list_query.h"
#include "api/serve.h"
#include "pex.h"

namespace {

// The two-call convention of a name list: the counting call's byte length is remembered, and
// the filling call writes whole names within it (or the whole list when no counting call was
// made).
template <typename Fill>
int32_t NameList(const char* fn, ListFn list, char* out, Fill fill) {
  return Query(fn, [&](CWorkMain* wm) {
    const TListKey key{list, 0, 0};
    if (!out) {
      const int32_t n = fill(wm, nullptr, SIZE_MAX);
      RememberCount(key, n);
      return n;
    }
    const std::optional<int32_t> bound = CountBound(key);
    return fill(wm, out, bound ? static_cast<size_t>(std::max<int32_t>(*bound, 0)) : SIZE_MAX);
  });
}

}  // namespace

// ---- Projects ---------------------------------------------------------------------------------

int32_t create_project(const char* name) {
  return Status("create_project", [&](CWorkMain* wm) { return wm->CreateProject(name); });
}

int32_t delete_project(const char* name) {
  return Status("delete_project", [&](CWorkMain* wm) { return wm->DeleteProject(name); });
}

int32_t copy_project(const char* dst, const char* src) {
  return Status("copy_project", [&](CWorkMain* wm) { return wm->CopyProject(dst, src); });
}

int32_t load_project(const char* name) {
  return Status("load_project", [&](CWorkMain* wm) { return wm->LoadProject(name); });
}

int32_t load_projects(const char* name) {
  // The switch joins the main thread and waits for the flow threads, which may need what a call
  // of this thread further out holds (a host sink inside a call): refused there.
  if (InCallOnThisThread() && IsInited()) {
    PEX_ERR("load_projects", "called from inside a call of this library, refused");
    return PEX_RET("load_projects", PEX_E_BUSY);
  }
  return Status("load_projects", [&](CWorkMain* wm) { return wm->LoadProjects(name); });
}

int32_t get_cur_project(char* out) {
  return Status("get_cur_project", [&](CWorkMain* wm) { return wm->GetCurProject(out); });
}

int32_t get_all_project(char* buf) {
  return NameList("get_all_project", LIST_PROJECTS, buf, [](CWorkMain* wm, char* out, size_t room) {
    return wm->GetAllProject(out, room);
  });
}

// ---- Products ---------------------------------------------------------------------------------

int32_t create_product(const char* name) {
  return Status("create_product", [&](CWorkMain* wm) { return wm->CreateProduct(name); });
}

int32_t delete_product(const char* name) {
  return Status("delete_product", [&](CWorkMain* wm) { return wm->DeleteProduct(name); });
}

int32_t copy_product(const char* dst, const char* src) {
  return Status("copy_product", [&](CWorkMain* wm) { return wm->CopyProduct(dst, src); });
}

int32_t load_product(const char* name) {
  return Status("load_product", [&](CWorkMain* wm) { return wm->LoadProduct(name); });
}

int32_t get_cur_product(char* out) {
  return Status("get_cur_product", [&](CWorkMain* wm) { return wm->GetCurProduct(out); });
}

int32_t get_all_product(char* buf) {
  return NameList("get_all_product", LIST_PRODUCTS, buf, [](CWorkMain* wm, char* out, size_t room) {
    return wm->GetAllProduct(out, room);
  });
}

int32_t get_product_path(char* out) {
  return Status("get_product_path", [&](CWorkMain* wm) { return wm->GetProductPath(out); });
}

int32_t set_product_path(const char* path) {
  return Status("set_product_path", [&](CWorkMain* wm) { return wm->SetProductPath(path); });
}

// ---- Product configuration items --------------------------------------------------------------

int32_t set_product_cfg(const TCfgItem* item) {
  return Status("set_product_cfg", [&](CWorkMain* wm) { return wm->SetProductCfg(item); });
}

int32_t get_product_cfg(TCfgItem* io) {
  return Status("get_product_cfg", [&](CWorkMain* wm) { return wm->GetProductCfg(io); });
}

int32_t get_product_cfg_list(TCfgItem* arr, int32_t max) {
  return Query("get_product_cfg_list",
               [&](CWorkMain* wm) { return wm->GetProductCfgList(arr, max); });
}

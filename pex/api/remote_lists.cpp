// remote_lists.cpp: the server stubs of the list queries. A reply announces its count in the
// status item and carries exactly that many entries, so each stub takes the whole list in one
// call (one hold of the engine lock, which every editing service holds too) instead of the
// exported two-call convention, between whose calls the list may change.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/list_query.h"
#include "api/remote.h"
#include "api/serve.h"

namespace {

// The whole list, for an admitted call; empty when the call is refused (the exported queries
// answer 0 then) or the engine fails.
template <typename Rec, typename Fill>
std::vector<Rec> Snapshot(const char* fn, Fill fill) {
  return Serve<std::vector<Rec>>(fn, {}, {}, [&](CWorkMain* wm) {
    return ListAll<Rec>(wm, [&](Rec* out) { return fill(wm, out); });
  });
}

// The count as the status item, then each record as one raw item.
template <typename Rec>
int32_t ReplyRecords(RelayCall* call, const std::vector<Rec>& all) {
  int32_t n = int32_t(all.size());
  relay_push_param(call, &n, 4);
  for (const Rec& rec : all) relay_push_param(call, &rec, int(sizeof rec));
  return 0;
}

// The size of a text field's raw item: the text and its NUL (the field is terminated first).
template <size_t N>
int TextNul(char (&field)[N]) {
  field[N - 1] = '\0';
  return int(std::strlen(field)) + 1;
}

}  // namespace

int32_t srv_get_all_proc(RelayCall* call) {
  auto fill = [](CWorkMain* wm, TProcInfo* out) { return wm->GetAllProcInfo(out); };
  return ReplyRecords(call, Snapshot<TProcInfo>("get_all_proc", fill));
}

int32_t srv_get_all_step(RelayCall* call) {
  int32_t pid = 0;
  if (int rc = relay_pop_param(call, &pid, 4); rc != 0) return rc;
  auto fill = [pid](CWorkMain* wm, TStepInfo* out) { return wm->GetAllStep(pid, out); };
  std::vector<TStepInfo> all = Snapshot<TStepInfo>("get_all_step", fill);
  int32_t n = int32_t(all.size());
  relay_push_param(call, &n, 4);
  for (TStepInfo& step : all) {
    relay_push_param(call, step.desc, TextNul(step.desc), step.script, TextNul(step.script),
                     &step.sid, 4, &step.state, 4);
  }
  return 0;
}

int32_t srv_get_all_node(RelayCall* call) {
  int32_t sid = 0;
  if (int rc = relay_pop_param(call, &sid, 4); rc != 0) return rc;
  auto fill = [sid](CWorkMain* wm, TNodeInfo* out) { return wm->GetAllNode(sid, out); };
  return ReplyRecords(call, Snapshot<TNodeInfo>("get_all_node", fill));
}

int32_t srv_get_task_node(RelayCall* call) {
  int32_t sid = 0, task = 0;
  if (int rc = relay_pop_param(call, &sid, 4, &task, 4); rc != 0) return rc;
  auto fill = [sid, task](CWorkMain* wm, TNodeInfo* out) { return wm->GetAllNode(sid, task, out); };
  return ReplyRecords(call, Snapshot<TNodeInfo>("get_task_node", fill));
}

// ---- Names and product configuration items ---------------------------------------------------

namespace {

// The whole name list in one call of the engine: sized, then filled within that size (a list
// that shrank in between comes shorter, whole names with the closing NUL).
template <auto List>
std::string NameList(const char* fn) {
  return Serve<std::string>(fn, {}, {}, [](CWorkMain* wm) {
    std::string names(size_t(std::max<int32_t>((wm->*List)(nullptr, SIZE_MAX), 0)), '\0');
    if (names.empty()) return names;
    names.resize(size_t(std::max<int32_t>((wm->*List)(names.data(), names.size()), 0)));
    return names;
  });
}

// The byte length as the status item, then the list as one raw item.
int32_t ReplyNames(RelayCall* call, const std::string& names) {
  int32_t n = int32_t(names.size());
  relay_push_param(call, &n, 4);
  if (n > 0) relay_push_param(call, names.data(), n);
  return 0;
}

}  // namespace

int32_t srv_get_all_project(RelayCall* call) {
  return ReplyNames(call, NameList<&CWorkMain::GetAllProject>("get_all_project"));
}

int32_t srv_get_all_product(RelayCall* call) {
  return ReplyNames(call, NameList<&CWorkMain::GetAllProduct>("get_all_product"));
}

// The items are counted and filled from one reading of the item list.
int32_t srv_get_product_cfg_list(RelayCall* call) {
  std::vector<TCfgItem> items =
      Serve<std::vector<TCfgItem>>("get_product_cfg_list", {}, {}, [](CWorkMain* wm) {
        std::vector<TCfgItem> all(size_t(std::max<int32_t>(wm->GetProductCfgList(nullptr, 0), 0)));
        if (all.empty()) return all;
        all.resize(
            size_t(std::max<int32_t>(wm->GetProductCfgList(all.data(), int32_t(all.size())), 0)));
        return all;
      });
  int32_t n = int32_t(items.size());
  relay_push_param(call, &n, 4);
  for (const TCfgItem& item : items) {
    relay_push_string(call, item.value, item.section, item.key, item.cfgs);
  }
  return 0;
}

// remote_stubs.cpp: the server stubs of the served functions that take and give single values,
// records and work-plate settings, and the table of every stub in the order the relay registers
// them.
#include <bit>
#include <cstring>

#include "api/remote.h"
#include "core/trace.h"

// Numbers and records travel in their interface layout, little-endian.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

namespace {

constexpr size_t kScriptItem = 255;  // the script's raw item; one byte short of pex_chk_js's 256
constexpr size_t kErrSize = 256;     // pex_chk_js's error text

// Raw text items are popped into buffers one byte longer than the item (see remote.h).
template <size_t N>
struct TextItem {
  char text[N + 1] = {};
  int Pop(RelayCall* call) { return relay_pop_param(call, text, int(N)); }
};

// The status item; the stub's result.
int32_t Reply(RelayCall* call, int32_t status) {
  relay_push_param(call, &status, 4);
  return 0;
}

template <auto Fn>
int32_t NoItems(RelayCall* call) {
  return Reply(call, Fn());
}

template <auto Fn>
int32_t OneInt(RelayCall* call) {
  int32_t a = 0;
  if (int rc = relay_pop_param(call, &a, 4); rc != 0) return rc;
  return Reply(call, Fn(a));
}

template <auto Fn>
int32_t TwoInts(RelayCall* call) {
  int32_t a = 0, b = 0;
  if (int rc = relay_pop_param(call, &a, 4, &b, 4); rc != 0) return rc;
  return Reply(call, Fn(a, b));
}

// A record in, the status back.
template <typename Rec, auto Fn>
int32_t OneRecord(RelayCall* call) {
  Rec rec{};
  if (int rc = relay_pop_param(call, &rec, int(sizeof rec)); rc != 0) return rc;
  return Reply(call, Fn(&rec));
}

// A record out when the status is 0.
template <typename Rec, auto Fn>
int32_t RecordOfId(RelayCall* call) {
  int32_t id = 0;
  if (int rc = relay_pop_param(call, &id, 4); rc != 0) return rc;
  Rec rec{};
  int32_t status = Fn(id, &rec);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &rec, int(sizeof rec));
  return 0;
}

// A text out (as a string item) when the status is 0.
template <size_t N, auto Fn>
int32_t TextOut(RelayCall* call) {
  char text[N + 1] = {};  // the function writes at most N bytes: the last one stays NUL
  int32_t status = Fn(text);
  Reply(call, status);
  if (status == 0) relay_push_string(call, text);
  return 0;
}

}  // namespace

// ---- Library and service ----------------------------------------------------------------------

int32_t srv_pex_startup(RelayCall* call) { return NoItems<pex_startup>(call); }
int32_t srv_pex_shutdown(RelayCall* call) { return NoItems<pex_shutdown>(call); }
int32_t srv_pex_version(RelayCall* call) { return NoItems<pex_version>(call); }

int32_t srv_pex_chk_js(RelayCall* call) {
  TextItem<kScriptItem> script;
  if (int rc = script.Pop(call); rc != 0) return rc;
  char err[kErrSize + 1] = {};
  int32_t status = pex_chk_js(script.text, err);
  Reply(call, status);
  if (status != 0) relay_push_string(call, err);
  return 0;
}

// ---- Project and product ----------------------------------------------------------------------

namespace {

// A name in (a 32-byte raw item), the status back.
template <auto Fn>
int32_t NameIn(RelayCall* call) {
  TextItem<PEX_NAME_SIZE> name;
  if (int rc = name.Pop(call); rc != 0) return rc;
  return Reply(call, Fn(name.text));
}

// The new folder's name, then the existing one's.
template <auto Fn>
int32_t DstSrc(RelayCall* call) {
  TextItem<PEX_NAME_SIZE> dst, src;
  if (int rc = relay_pop_param(call, dst.text, PEX_NAME_SIZE, src.text, PEX_NAME_SIZE); rc != 0) {
    return rc;
  }
  return Reply(call, Fn(dst.text, src.text));
}

// Remote clients may move the product root only inside the application folder: a relative path
// without a ".." component ('\\' is a separator too).
bool StaysInAppFolder(const char* path) {
  if (path[0] == '/' || path[0] == '\\') return false;
  for (const char* part = path; *part;) {
    const size_t n = strcspn(part, "/\\");
    if (n == 2 && part[0] == '.' && part[1] == '.') return false;
    part += n;
    if (*part) ++part;
  }
  return true;
}

}  // namespace

int32_t srv_create_project(RelayCall* call) { return NameIn<create_project>(call); }
int32_t srv_delete_project(RelayCall* call) { return NameIn<delete_project>(call); }
int32_t srv_copy_project(RelayCall* call) { return DstSrc<copy_project>(call); }
int32_t srv_load_project(RelayCall* call) { return NameIn<load_project>(call); }
int32_t srv_create_product(RelayCall* call) { return NameIn<create_product>(call); }
int32_t srv_delete_product(RelayCall* call) { return NameIn<delete_product>(call); }
int32_t srv_copy_product(RelayCall* call) { return DstSrc<copy_product>(call); }
int32_t srv_load_product(RelayCall* call) { return NameIn<load_product>(call); }

int32_t srv_set_product_path(RelayCall* call) {
  TextItem<PEX_PATH_SIZE> path;
  if (int rc = path.Pop(call); rc != 0) return rc;
  if (!StaysInAppFolder(path.text)) {
    PEX_ERR("srv_set_product_path", "'%s' leaves the application folder, refused",
            trace_quote(path.text).c_str());
    return Reply(call, PEX_RET("set_product_path", PEX_E_INVALID));
  }
  return Reply(call, set_product_path(path.text));
}

// The strings go straight into the record's fields: each shorter than its field, or the pop
// fails.
int32_t srv_set_product_cfg(RelayCall* call) {
  TCfgItem item{};
  if (int rc = relay_pop_string(call, item.value, int(sizeof item.value), item.section,
                                int(sizeof item.section), item.key, int(sizeof item.key), item.cfgs,
                                int(sizeof item.cfgs));
      rc != 0) {
    return rc;
  }
  return Reply(call, set_product_cfg(&item));
}

int32_t srv_get_product_cfg(RelayCall* call) {
  TCfgItem item{};
  if (int rc = relay_pop_string(call, item.section, int(sizeof item.section), item.key,
                                int(sizeof item.key));
      rc != 0) {
    return rc;
  }
  int32_t status = get_product_cfg(&item);
  Reply(call, status);
  if (status == 0) relay_push_string(call, item.value, item.cfgs);
  return 0;
}

int32_t srv_get_cur_project(RelayCall* call) {
  return TextOut<PEX_NAME_SIZE, get_cur_project>(call);
}
int32_t srv_get_cur_product(RelayCall* call) {
  return TextOut<PEX_NAME_SIZE, get_cur_product>(call);
}
int32_t srv_get_product_path(RelayCall* call) {
  return TextOut<PEX_PATH_SIZE, get_product_path>(call);
}

// ---- Options ----------------------------------------------------------------------------------

int32_t srv_pex_set_cfg(RelayCall* call) { return OneRecord<TPexCfg, pex_set_cfg>(call); }

int32_t srv_pex_get_cfg(RelayCall* call) {
  TPexCfg cfg{};
  int32_t status = pex_get_cfg(&cfg);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &cfg, int(sizeof cfg));
  return 0;
}

// ---- Status and signals -----------------------------------------------------------------------

int32_t srv_get_pex_status(RelayCall* call) { return NoItems<get_pex_status>(call); }
int32_t srv_get_proc_ct(RelayCall* call) { return OneInt<get_proc_ct>(call); }
int32_t srv_pex_analog_signal(RelayCall* call) { return TwoInts<pex_analog_signal>(call); }

// The flow's status is its state: the step being run follows a status greater than 0.
int32_t srv_get_proc_status(RelayCall* call) {
  int32_t pid = 0;
  if (int rc = relay_pop_param(call, &pid, 4); rc != 0) return rc;
  int32_t runStep = 0;
  int32_t status = get_proc_status(pid, &runStep);
  Reply(call, status);
  if (status > 0) relay_push_param(call, &runStep, 4);
  return 0;
}

int32_t srv_get_task_status(RelayCall* call) {
  int32_t task = 0;
  if (int rc = relay_pop_param(call, &task, 4); rc != 0) return rc;
  int32_t pid = 0, sid = 0, nid = 0;
  int32_t status = get_task_status(task, &pid, &sid, &nid);
  Reply(call, status);
  if (status > 0) relay_push_param(call, &pid, 4, &sid, 4, &nid, 4);
  return 0;
}

// ---- Run control ------------------------------------------------------------------------------

int32_t srv_proc_start(RelayCall* call) { return TwoInts<proc_start>(call); }
int32_t srv_proc_pause(RelayCall* call) { return TwoInts<proc_pause>(call); }
int32_t srv_proc_stop(RelayCall* call) { return OneInt<proc_stop>(call); }
int32_t srv_proc_reset(RelayCall* call) { return OneInt<proc_reset>(call); }
int32_t srv_proc_debug(RelayCall* call) { return OneInt<proc_debug>(call); }
int32_t srv_reset_break(RelayCall* call) { return OneInt<reset_break>(call); }
int32_t srv_jump_step(RelayCall* call) { return OneInt<jump_step>(call); }
int32_t srv_jump_node(RelayCall* call) { return OneInt<jump_node>(call); }

// ---- Editing ----------------------------------------------------------------------------------

// The new id alone goes back, not the whole record.
int32_t srv_create_proc(RelayCall* call) {
  TProcInfo proc{};
  if (int rc = relay_pop_param(call, &proc, int(sizeof proc)); rc != 0) return rc;
  int32_t status = create_proc(&proc);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &proc.pid, 4);
  return 0;
}

int32_t srv_insert_step(RelayCall* call) {
  int32_t pid = 0, pos = 0;
  TStepInfo step{};
  if (int rc = relay_pop_param(call, &pid, 4, &pos, 4, &step, int(sizeof step)); rc != 0) {
    return rc;
  }
  int32_t status = insert_step(pid, pos, &step);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &step.sid, 4);
  return 0;
}

int32_t srv_insert_node(RelayCall* call) {
  int32_t sid = 0, pos = 0;
  TNodeInfo node{};
  if (int rc = relay_pop_param(call, &sid, 4, &pos, 4, &node, int(sizeof node)); rc != 0) {
    return rc;
  }
  int32_t status = insert_node(sid, pos, &node);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &node.nid, 4);
  return 0;
}

int32_t srv_insert_node_by_cmd(RelayCall* call) {
  int32_t sid = 0, pos = 0, task = 0;
  TextItem<PEX_CMD_SIZE> cmd;
  if (int rc = relay_pop_param(call, &sid, 4, &pos, 4, &task, 4, cmd.text, PEX_CMD_SIZE); rc != 0) {
    return rc;
  }
  return Reply(call, insert_node_by_cmd(sid, pos, task, cmd.text));
}

int32_t srv_update_node_by_cmd(RelayCall* call) {
  int32_t nid = 0;
  TextItem<PEX_CMD_SIZE> cmd;
  if (int rc = relay_pop_param(call, &nid, 4, cmd.text, PEX_CMD_SIZE); rc != 0) return rc;
  return Reply(call, update_node_by_cmd(nid, cmd.text));
}

int32_t srv_update_proc(RelayCall* call) { return OneRecord<TProcInfo, update_proc>(call); }
int32_t srv_update_step(RelayCall* call) { return OneRecord<TStepInfo, update_step>(call); }
int32_t srv_update_node(RelayCall* call) { return OneRecord<TNodeInfo, update_node>(call); }
int32_t srv_enable_step(RelayCall* call) { return TwoInts<enable_step>(call); }
int32_t srv_enable_node(RelayCall* call) { return TwoInts<enable_node>(call); }
int32_t srv_delete_step(RelayCall* call) { return OneInt<delete_step>(call); }
int32_t srv_delete_node(RelayCall* call) { return OneInt<delete_node>(call); }
int32_t srv_break_step(RelayCall* call) { return OneInt<break_step>(call); }
int32_t srv_break_node(RelayCall* call) { return OneInt<break_node>(call); }

// ---- Queries ----------------------------------------------------------------------------------

int32_t srv_get_proc_info(RelayCall* call) { return RecordOfId<TProcInfo, get_proc_info>(call); }
int32_t srv_get_step_info(RelayCall* call) { return RecordOfId<TStepInfo, get_step_info>(call); }
int32_t srv_get_node_info(RelayCall* call) { return RecordOfId<TNodeInfo, get_node_info>(call); }

int32_t srv_get_node_cmd(RelayCall* call) {
  int32_t nid = 0;
  if (int rc = relay_pop_param(call, &nid, 4); rc != 0) return rc;
  char cmd[PEX_CMD_SIZE + 1] = {};  // get_node_cmd cuts at 199 characters and terminates
  int32_t status = get_node_cmd(nid, cmd);
  Reply(call, status);
  if (status == 0) relay_push_string(call, cmd);
  return 0;
}

// ---- Work plates ------------------------------------------------------------------------------

// The flags travel as bSavePos, bRunSType, bEnable, and the id not at all: set_matrix writes mid
// into it. The texts are string items, each popped into its field, so each ends inside it.
int32_t srv_set_matrix(RelayCall* call) {
  int32_t mid = 0;
  TMatrix m{};
  if (int rc = relay_pop_param(call, &mid, 4, &m.bSavePos, 2, &m.bRunSType, 2, &m.bEnable, 2,
                               &m.startX, 8, &m.startY, 8);
      rc != 0) {
    return rc;
  }
  if (int rc = relay_pop_string(call, m.name, int(sizeof m.name), m.col, int(sizeof m.col), m.row,
                                int(sizeof m.row), m.off, int(sizeof m.off));
      rc != 0) {
    return rc;
  }
  return Reply(call, set_matrix(mid, &m));
}

int32_t srv_get_matrix(RelayCall* call) {
  int32_t mid = 0;
  if (int rc = relay_pop_param(call, &mid, 4); rc != 0) return rc;
  TMatrix m{};
  int32_t status = get_matrix(mid, &m);
  Reply(call, status);
  if (status == 0) {
    relay_push_param(call, &m.bSavePos, 2, &m.bRunSType, 2, &m.bEnable, 2, &m.startX, 8, &m.startY,
                     8);
    relay_push_string(call, m.name, m.col, m.row, m.off);
  }
  return 0;
}

int32_t srv_get_matrix_info(RelayCall* call) {
  return RecordOfId<TMatrixInfo, get_matrix_info>(call);
}
int32_t srv_get_matrix_cur_node(RelayCall* call) {
  return RecordOfId<TMatrixNode, get_matrix_cur_node>(call);
}

int32_t srv_get_matrix_node(RelayCall* call) {
  int32_t mid = 0, node = 0;
  if (int rc = relay_pop_param(call, &mid, 4, &node, 4); rc != 0) return rc;
  TMatrixNode out{};
  int32_t status = get_matrix_node(mid, node, &out);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &out, int(sizeof out));
  return 0;
}

// The node of the request comes back after a status 0.
int32_t srv_set_matrix_cur_node(RelayCall* call) {
  int32_t mid = 0, node = 0;
  if (int rc = relay_pop_param(call, &mid, 4, &node, 4); rc != 0) return rc;
  int32_t status = set_matrix_cur_node(mid, node);
  Reply(call, status);
  if (status == 0) relay_push_param(call, &node, 4);
  return 0;
}

// ---- The table --------------------------------------------------------------------------------

namespace {

const TRemoteStub kStubs[] = {
    {"pex_startup", srv_pex_startup},
    {"pex_shutdown", srv_pex_shutdown},
    {"create_project", srv_create_project},
    {"delete_project", srv_delete_project},
    {"copy_project", srv_copy_project},
    {"load_project", srv_load_project},
    {"get_cur_project", srv_get_cur_project},
    {"get_all_project", srv_get_all_project},
    {"create_product", srv_create_product},
    {"delete_product", srv_delete_product},
    {"copy_product", srv_copy_product},
    {"load_product", srv_load_product},
    {"get_cur_product", srv_get_cur_product},
    {"get_all_product", srv_get_all_product},
    {"get_product_path", srv_get_product_path},
    {"set_product_path", srv_set_product_path},
    {"set_product_cfg", srv_set_product_cfg},
    {"get_product_cfg", srv_get_product_cfg},
    {"get_product_cfg_list", srv_get_product_cfg_list},
    {"pex_version", srv_pex_version},
    {"pex_set_cfg", srv_pex_set_cfg},
    {"pex_get_cfg", srv_pex_get_cfg},
    {"pex_analog_signal", srv_pex_analog_signal},
    {"get_pex_status", srv_get_pex_status},
    {"get_proc_status", srv_get_proc_status},
    {"get_task_status", srv_get_task_status},
    {"get_proc_ct", srv_get_proc_ct},
    {"proc_start", srv_proc_start},
    {"proc_pause", srv_proc_pause},
    {"proc_stop", srv_proc_stop},
    {"proc_reset", srv_proc_reset},
    {"proc_debug", srv_proc_debug},
    {"reset_break", srv_reset_break},
    {"jump_step", srv_jump_step},
    {"jump_node", srv_jump_node},
    {"create_proc", srv_create_proc},
    {"update_proc", srv_update_proc},
    {"insert_step", srv_insert_step},
    {"update_step", srv_update_step},
    {"enable_step", srv_enable_step},
    {"insert_node", srv_insert_node},
    {"insert_node_by_cmd", srv_insert_node_by_cmd},
    {"update_node", srv_update_node},
    {"update_node_by_cmd", srv_update_node_by_cmd},
    {"enable_node", srv_enable_node},
    {"delete_step", srv_delete_step},
    {"delete_node", srv_delete_node},
    {"break_step", srv_break_step},
    {"break_node", srv_break_node},
    {"get_all_proc", srv_get_all_proc},
    {"get_all_step", srv_get_all_step},
    {"get_all_node", srv_get_all_node},
    {"get_task_node", srv_get_task_node},
    {"get_proc_info", srv_get_proc_info},
    {"get_step_info", srv_get_step_info},
    {"get_node_info", srv_get_node_info},
    {"get_node_cmd", srv_get_node_cmd},
    {"pex_chk_js", srv_pex_chk_js},
    {"regist_proc_notify", srv_regist_proc_notify},
    {"unregist_proc_notify", srv_unregist_proc_notify},
    {"set_matrix", srv_set_matrix},
    {"get_matrix", srv_get_matrix},
    {"get_matrix_info", srv_get_matrix_info},
    {"get_matrix_node", srv_get_matrix_node},
    {"get_matrix_cur_node", srv_get_matrix_cur_node},
    {"set_matrix_cur_node", srv_set_matrix_cur_node},
};

}  // namespace

std::span<const TRemoteStub> RemoteStubs() { return kStubs; }

void regist_relay_funs() {
  for (const TRemoteStub& stub : RemoteStubs()) proxy_regist_fun(stub.name, stub.fn);
  relay_set_peer_gone(DropPeerNotifications, nullptr);
}

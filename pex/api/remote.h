// remote.h: the remote-call service of libpex. Each served function has a server stub,
// srv_<export>, registered with the relay under the exported function's name: it pops the
// request items of the wire table (tools/pexctl/wiretable.cpp), calls the exported function,
// whose initialisation test and locking apply as for any caller, and pushes the status item and
// the outputs the table names. ProcReCall passes a flow notification on to the remote client
// that registered for it.
//
// Raw text items (names 32, path 256, command line 200, script 255 bytes) are popped into
// zero-filled buffers one byte longer, so a text without its NUL reaches the exported function
// terminated and too long, and is refused there (-1000). A pop that fails ends the stub with
// its code: nothing is called and nothing pushed, and the relay answers with an error.
#pragma once

#include <cstdint>
#include <span>

#include "pex.h"
#include "relay.h"

struct TRemoteStub {
  const char* name;  // the exported function's name
  RelayFn fn;
};

// Every stub, in the wire table's order; the served functions libpex does not export are not
// among them.
std::span<const TRemoteStub> RemoteStubs();

// Registers every stub under its name, and the relay's report of a gone peer, which drops that
// peer's notification registration. Registrations last for the process.
void regist_relay_funs();

// The callback that the stub of regist_proc_notify registers, with the calling peer as its user
// pointer: sends "ProcReCall" with the kind and the node id (two 4-byte raw items) to that peer
// while it is connected; nothing for node id 0. Waits for the peer's answer (bounded by the
// relay) and drops it.
void PEX_STDCALL ProcReCall(int32_t kind, int32_t nid, void* user);

// The relay's report of a gone peer (on a serving thread, once its last call has returned):
// drops the peer's notification registration, so that a client that vanished does not keep
// the others out.
void DropPeerNotifications(RelayPeer peer, void* user);

// A peer handle as the user pointer of a registration, and back.
void* PeerPointer(RelayPeer peer);
RelayPeer PeerOf(const void* user);

// ---- the stubs (remote_stubs.cpp, remote_lists.cpp, remote_notify.cpp) ------------------------
int32_t srv_pex_startup(RelayCall* call);
int32_t srv_pex_shutdown(RelayCall* call);
int32_t srv_create_project(RelayCall* call);
int32_t srv_delete_project(RelayCall* call);
int32_t srv_copy_project(RelayCall* call);
int32_t srv_load_project(RelayCall* call);
int32_t srv_get_cur_project(RelayCall* call);
int32_t srv_get_all_project(RelayCall* call);
int32_t srv_create_product(RelayCall* call);
int32_t srv_delete_product(RelayCall* call);
int32_t srv_copy_product(RelayCall* call);
int32_t srv_load_product(RelayCall* call);
int32_t srv_get_cur_product(RelayCall* call);
int32_t srv_get_all_product(RelayCall* call);
int32_t srv_get_product_path(RelayCall* call);
int32_t srv_set_product_path(RelayCall* call);
int32_t srv_set_product_cfg(RelayCall* call);
int32_t srv_get_product_cfg(RelayCall* call);
int32_t srv_get_product_cfg_list(RelayCall* call);
int32_t srv_pex_version(RelayCall* call);
int32_t srv_pex_set_cfg(RelayCall* call);
int32_t srv_pex_get_cfg(RelayCall* call);
int32_t srv_pex_analog_signal(RelayCall* call);
int32_t srv_get_pex_status(RelayCall* call);
int32_t srv_get_proc_status(RelayCall* call);
int32_t srv_get_task_status(RelayCall* call);
int32_t srv_get_proc_ct(RelayCall* call);
int32_t srv_proc_start(RelayCall* call);
int32_t srv_proc_pause(RelayCall* call);
int32_t srv_proc_stop(RelayCall* call);
int32_t srv_proc_reset(RelayCall* call);
int32_t srv_proc_debug(RelayCall* call);
int32_t srv_reset_break(RelayCall* call);
int32_t srv_jump_step(RelayCall* call);
int32_t srv_jump_node(RelayCall* call);
int32_t srv_create_proc(RelayCall* call);
int32_t srv_update_proc(RelayCall* call);
int32_t srv_insert_step(RelayCall* call);
int32_t srv_update_step(RelayCall* call);
int32_t srv_enable_step(RelayCall* call);
int32_t srv_insert_node(RelayCall* call);
int32_t srv_insert_node_by_cmd(RelayCall* call);
int32_t srv_update_node(RelayCall* call);
int32_t srv_update_node_by_cmd(RelayCall* call);
int32_t srv_enable_node(RelayCall* call);
int32_t srv_delete_step(RelayCall* call);
int32_t srv_delete_node(RelayCall* call);
int32_t srv_break_step(RelayCall* call);
int32_t srv_break_node(RelayCall* call);
int32_t srv_get_all_proc(RelayCall* call);
int32_t srv_get_all_step(RelayCall* call);
int32_t srv_get_all_node(RelayCall* call);
int32_t srv_get_task_node(RelayCall* call);
int32_t srv_get_proc_info(RelayCall* call);
int32_t srv_get_step_info(RelayCall* call);
int32_t srv_get_node_info(RelayCall* call);
int32_t srv_get_node_cmd(RelayCall* call);
int32_t srv_pex_chk_js(RelayCall* call);
int32_t srv_regist_proc_notify(RelayCall* call);
int32_t srv_unregist_proc_notify(RelayCall* call);
int32_t srv_set_matrix(RelayCall* call);
int32_t srv_get_matrix(RelayCall* call);
int32_t srv_get_matrix_info(RelayCall* call);
int32_t srv_get_matrix_node(RelayCall* call);
int32_t srv_get_matrix_cur_node(RelayCall* call);
int32_t srv_set_matrix_cur_node(RelayCall* call);

// remote_notify.cpp: flow notifications for remote clients. The stub of regist_proc_notify
// registers ProcReCall with the calling peer as its user pointer, so one client at a time is
// notified (a second registration is refused with -991 while the first stands). That
// registration belongs to its peer: only that peer's unregist_proc_notify removes it (another
// peer's gets -1000, so one client cannot silence another's notifications), and it goes when the
// relay reports the peer gone, so a client that vanished does not keep the others out for ever.
#include <cstdint>

#include "api/remote.h"
#include "api/serve.h"

static_assert(sizeof(void*) >= sizeof(RelayPeer), "a peer handle fits a user pointer");

void* PeerPointer(RelayPeer peer) { return reinterpret_cast<void*>(static_cast<uintptr_t>(peer)); }

RelayPeer PeerOf(const void* user) {
  return static_cast<RelayPeer>(reinterpret_cast<uintptr_t>(user));
}

void PEX_STDCALL ProcReCall(int32_t kind, int32_t nid, void* user) {
  if (nid == 0) return;
  RelayPeer peer = PeerOf(user);
  if (relay_is_connected(peer) == 0) return;
  free_relay(relay_call(peer, "ProcReCall", &kind, 4, &nid, 4));
}

void DropPeerNotifications(RelayPeer peer, void*) {
  // Once pex_deinit has begun there is nothing left to drop.
  if (Serve<bool>("DropPeerNotifications", false, false, [peer](CWorkMain* wm) {
        return wm->Notifications().RemoveOf(ProcReCall, PeerPointer(peer));
      })) {
    PEX_LOG(4, "peer %llu gone: its notification registration dropped", (unsigned long long)peer);
  }
}

int32_t srv_regist_proc_notify(RelayCall* call) {
  int32_t status = regist_proc_notify(ProcReCall, PeerPointer(get_relay(call)));
  relay_push_param(call, &status, 4);
  return 0;
}

// Only the calling peer's own registration.
int32_t srv_unregist_proc_notify(RelayCall* call) {
  const RelayPeer peer = get_relay(call);
  int32_t status = Status("unregist_proc_notify", [peer](CWorkMain* wm) {
    return wm->UnregistProc(ProcReCall, PeerPointer(peer));
  });
  relay_push_param(call, &status, 4);
  return 0;
}

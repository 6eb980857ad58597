// relay: the remote-call layer of pex, on ZeroMQ (ROUTER here, DEALER in the client library).
//
// A program registers functions under names; proxy_init starts serving them to remote clients
// on the address of the system configuration; a client's call reaches the registered function
// (a stub) with a call context, from which the stub pops the request items and onto which it
// pushes the reply items. Items are raw byte runs or strings (see relay_wire.h for the wire).
//
// Configuration (system configuration, section "relay"):
//   "listen"       the address to bind; absent: tcp://127.0.0.1:7470; empty: no serving.
//                  Port 0 binds a free port (see relay_endpoint).
//   "secret_key"   a file holding the server's Z85 secret key;
//   "client_keys"  a file of the Z85 public keys of the clients allowed in (relay_keys.h).
// Loopback (tcp:// with the literal 127.0.0.1 or [::1]) is served without keys; any other
// address only with CURVE. Once keys are named, CURVE is used on every address and only the
// listed clients get in.
//
// Threads: one socket thread owns the ROUTER; calls run on serving threads, those of one peer
// one at a time in the order sent, those of different peers in parallel (the pool grows up to
// one thread per connected peer, so a long call of one peer never holds up another's).
#pragma once

#include <cstddef>
#include <cstdint>

// The context of one served call; valid inside the stub only.
struct RelayCall;
// What a peer answered to relay_call.
struct RelayResult;
// A peer (a connected client): the server's own connection number, looked up in its table of
// peers, never a socket's routing id. Numbers count up from a random base at each start of
// serving, so none is reused and a client sees a new one after a restart. 0 is none.
using RelayPeer = uint64_t;

// A stub: 0, or the non-zero code of a failed pop. A non-zero return, or a reply that outgrew
// the bounds, is answered with an error reply without items.
using RelayFn = int32_t (*)(RelayCall* call);
// Told on a serving thread after the peer's last call has returned; see relay_set_peer_gone.
using RelayPeerGoneFn = void (*)(RelayPeer peer, void* user);

// Bounds. Beyond them a call is refused with an error reply, never memory exhausted.
constexpr int RELAY_MAX_PEERS = 64;               // connected peers
constexpr int RELAY_MAX_QUEUED = 16;              // calls of one peer, waiting or running
constexpr uint32_t RELAY_CALL_WAIT_MS = 2000;     // relay_call's longest wait
constexpr uint32_t RELAY_PEER_SILENCE_MS = 3000;  // a peer silent this long is gone

// Codes of this layer.
constexpr int RELAY_E_POP = -1000;    // a pop found no item of that kind and size
constexpr int RELAY_E_ARG = -1000;    // NULL or malformed argument
constexpr int RELAY_E_CONFIG = -984;  // serving not started: address, keys or CURVE missing
constexpr int RELAY_E_BIND = -980;    // the address could not be bound

// ---------------------------------------------------------------------------------------------
// Serving
// ---------------------------------------------------------------------------------------------

// Registers fn under name (1 to 63 bytes), replacing an earlier registration of the name; a
// NULL fn removes it. Registrations last for the process, across proxy_init and proxy_deinit.
// 0, RELAY_E_ARG.
int proxy_regist_fun(const char* name, RelayFn fn);

// The function told when a peer is gone (after RELAY_PEER_SILENCE_MS of silence, on its bye,
// or when a message to it cannot be queued), so that what is kept for it can be dropped. It
// runs on a serving thread, after every call of that peer has returned and none of its calls
// runs any more; relay_is_connected already gives 0 for it. NULL removes it.
void relay_set_peer_gone(RelayPeerGoneFn fn, void* user);

// Starts serving as the configuration says. 0 also when "listen" is empty (nothing served) or
// serving runs already; RELAY_E_CONFIG (level-1 trace) or RELAY_E_BIND when it cannot start.
int proxy_init();

// Ends serving: no new call is admitted, queued calls are answered with an error, calls in
// progress finish, callers waiting in relay_call are released, every thread is joined. Never
// waits for a peer. Call it with no lock held that a stub may need; on a serving thread it
// refuses (level-1 trace), since it would wait for itself. Nothing happens when not serving.
void proxy_deinit();

// The bound endpoint (e.g. "tcp://127.0.0.1:40123") into out[size]; "" when not serving.
// Its length, or RELAY_E_ARG.
int relay_endpoint(char* out, size_t size);

// ---------------------------------------------------------------------------------------------
// Inside a stub. Each pop takes the next items in order, each of which must match: a raw item
// exactly the given byte count, a string shorter than its buffer's capacity (it is copied with
// its NUL). On any mismatch nothing is taken or written and RELAY_E_POP is returned. Spare
// pairs are NULL and 0.
// ---------------------------------------------------------------------------------------------

int relay_pop_param(RelayCall* call, void* buf1, int size1, void* buf2 = nullptr, int size2 = 0,
                    void* buf3 = nullptr, int size3 = 0, void* buf4 = nullptr, int size4 = 0,
                    void* buf5 = nullptr, int size5 = 0, void* buf6 = nullptr, int size6 = 0);

int relay_pop_string(RelayCall* call, char* buf1, int cap1, char* buf2 = nullptr, int cap2 = 0,
                     char* buf3 = nullptr, int cap3 = 0, char* buf4 = nullptr, int cap4 = 0,
                     char* buf5 = nullptr, int cap5 = 0, char* buf6 = nullptr, int cap6 = 0);

// Appends raw items (data, byte count) to the reply. 0; RELAY_E_ARG when the reply would
// outgrow the bounds (the reply then becomes an error reply).
int relay_push_param(RelayCall* call, const void* data1, int size1, const void* data2 = nullptr,
                     int size2 = 0, const void* data3 = nullptr, int size3 = 0,
                     const void* data4 = nullptr, int size4 = 0, const void* data5 = nullptr,
                     int size5 = 0, const void* data6 = nullptr, int size6 = 0);

// Appends string items (NUL-terminated texts) to the reply; as relay_push_param.
int relay_push_string(RelayCall* call, const char* text1, const char* text2 = nullptr,
                      const char* text3 = nullptr, const char* text4 = nullptr,
                      const char* text5 = nullptr, const char* text6 = nullptr);

// The calling peer.
RelayPeer get_relay(RelayCall* call);

// ---------------------------------------------------------------------------------------------
// Calls to a peer
// ---------------------------------------------------------------------------------------------

// Non-zero while the peer is connected; 0 for a gone or unknown peer, and when not serving.
int relay_is_connected(RelayPeer peer);

// Calls name on the peer with raw items (spare pairs NULL and 0) and waits for its answer, at
// most RELAY_CALL_WAIT_MS. The result, or NULL on timeout, a gone peer, an error answer, or
// while serving ends. May be called from any thread but the socket thread.
RelayResult* relay_call(RelayPeer peer, const char* name, const void* data1 = nullptr,
                        int size1 = 0, const void* data2 = nullptr, int size2 = 0,
                        const void* data3 = nullptr, int size3 = 0, const void* data4 = nullptr,
                        int size4 = 0, const void* data5 = nullptr, int size5 = 0,
                        const void* data6 = nullptr, int size6 = 0);

// Releases a result (NULL ignored).
void free_relay(RelayResult* result);

// The items of a result: their number; item i's kind (1 raw, 2 string), bytes (valid while
// the result is, not aligned: copy numbers out with memcpy) and size. relay_result_item gives
// 0, or RELAY_E_ARG for no such item.
int relay_result_count(const RelayResult* result);
int relay_result_item(const RelayResult* result, int index, int* kind, const void** data,
                      int* size);

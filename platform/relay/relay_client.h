/*
 * relay_client.h: the client side of the relay, a C library (librelayc) that talks to a pex
 * relay server over ZeroMQ.
 *
 * A connection pings the server every second from a thread of its own (also while a call
 * waits); the server answers with its connection id. When that id changes (the server
 * restarted, or gave the connection up after a silence), whatever the client registered with
 * the server is gone, and the lost function is told. Calls may be made from several threads at
 * once; the server runs the calls of one connection one at a time, in the order sent.
 *
 * Calls from the server (for example "ProcReCall") go to the handler registered for their
 * name, on a thread other than the receiving one, one at a time; a call without a handler is
 * answered at once with an error.
 */
#ifndef RELAY_CLIENT_H
#define RELAY_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RELAYC_API __attribute__((visibility("default")))

/* Results of this library. Replies carry their own items; these say whether one came. */
#define RELAYC_OK 0
#define RELAYC_E_ARG (-1000)    /* NULL or malformed argument */
#define RELAYC_E_TIMEOUT (-997) /* no answer in time */
#define RELAYC_E_REFUSED                                                                   \
  (-1101)                              /* the server answered with an error: unknown name, \
                                          items it could not take, or one of its bounds */
#define RELAYC_E_NOT_CONNECTED (-1102) /* no connection to the server (yet, or any more) */
#define RELAYC_E_AUTH (-1103)          /* the server refused this client's key */
#define RELAYC_E_HANDSHAKE                                                        \
  (-1104)                     /* the security handshake failed: keys or mechanism \
                                 do not match the server's */
#define RELAYC_E_KEYS (-1105) /* key files missing or not keys, or no CURVE */

#define RELAYC_RAW 1
#define RELAYC_STRING 2

/* One item: a raw byte run or a string (its bytes without NUL; size is their number). The
 * bytes of a received item are not aligned: copy numbers out with memcpy. */
typedef struct relay_item {
  int kind; /* RELAYC_RAW or RELAYC_STRING */
  const void* data;
  uint32_t size;
} relay_item;

typedef struct relay_client relay_client;
typedef struct relay_reply relay_reply;

/* A server call's handler: the call's name and items (valid during the call); its result is
 * sent back as one 4-byte raw item. */
typedef int32_t (*relayc_handler)(void* user, const char* name, const relay_item* items, int count);
/* Told when the server no longer knows this client's registrations. */
typedef void (*relayc_lost_fn)(void* user);

/* Connects to address (e.g. "tcp://127.0.0.1:7470") and waits up to timeout_ms for the
 * server's first answer; timeout_ms is also the wait of every call. key_dir NULL: no keys;
 * else CURVE with key_dir/client.key, key_dir/client.pub and key_dir/server.pub. 0 and *out;
 * RELAYC_E_ARG, RELAYC_E_KEYS, RELAYC_E_AUTH, RELAYC_E_HANDSHAKE, RELAYC_E_REFUSED,
 * RELAYC_E_TIMEOUT. */
RELAYC_API int relayc_connect(const char* address, const char* key_dir, int timeout_ms,
                              relay_client** out);

/* Says goodbye to the server and frees the connection; calls still waiting return
 * RELAYC_E_NOT_CONNECTED. Not from a handler. NULL is ignored. */
RELAYC_API void relayc_disconnect(relay_client* client);

/* Calls name with count items and waits for the answer. 0 with *out the reply (free it with
 * relayc_reply_free); RELAYC_E_ARG, RELAYC_E_TIMEOUT, RELAYC_E_REFUSED,
 * RELAYC_E_NOT_CONNECTED. */
RELAYC_API int relayc_call(relay_client* client, const char* name, const relay_item* items,
                           int count, relay_reply** out);

/* The reply's items: their number; item index into *out (valid while the reply is).
 * relayc_reply_item gives 0 or RELAYC_E_ARG. */
RELAYC_API int relayc_reply_count(const relay_reply* reply);
RELAYC_API int relayc_reply_item(const relay_reply* reply, int index, relay_item* out);
/* The status item of a pex reply: its first item, a 4-byte raw item, into *status. 0 or
 * RELAYC_E_ARG when the reply has none. */
RELAYC_API int relayc_reply_status(const relay_reply* reply, int32_t* status);
/* NULL is ignored. */
RELAYC_API void relayc_reply_free(relay_reply* reply);

/* Registers the handler of server calls of that name (fn NULL removes it). 0, RELAYC_E_ARG. */
RELAYC_API int relayc_set_handler(relay_client* client, const char* name, relayc_handler fn,
                                  void* user);
/* Registers the lost function (NULL removes it); it runs on the handlers' thread. */
RELAYC_API void relayc_set_lost(relay_client* client, relayc_lost_fn fn, void* user);

/* The server's id of this connection (0 before its first answer). */
RELAYC_API uint64_t relayc_connection_id(relay_client* client);

/* A CURVE key pair as Z85 texts (40 characters and a NUL each). 0 or RELAYC_E_KEYS. */
RELAYC_API int relayc_keygen(char public_z85[41], char secret_z85[41]);

/* The English text of a code of this library; "" for any other code. */
RELAYC_API const char* relayc_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif /* RELAY_CLIENT_H */

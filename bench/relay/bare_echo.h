// The yardstick of the relay's round trips: a bare ZeroMQ DEALER/ROUTER echo of the same three
// frames as a call of get_pex_status, each benchmark thread on a connection of its own; and the
// same round trips as calls of get_pex_status through the relay's client.
#pragma once

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <string>
#include <thread>

#include "relay_client.h"
#include "relay_wire.h"

// A ROUTER on its own thread that sends back whatever reaches it; lives for the process.
struct EchoServer {
  void* ctx = zmq_ctx_new();
  void* router = zmq_socket(ctx, ZMQ_ROUTER);
  std::string endpoint;
  EchoServer() {
    int zero = 0;
    zmq_setsockopt(router, ZMQ_LINGER, &zero, sizeof zero);
    zmq_bind(router, "tcp://127.0.0.1:*");
    char ep[128];
    size_t n = sizeof ep;
    zmq_getsockopt(router, ZMQ_LAST_ENDPOINT, ep, &n);
    endpoint = ep;
    std::thread([this] {
      for (;;) {
        int more = 1;
        while (more) {
          zmq_msg_t m;
          zmq_msg_init(&m);
          if (zmq_msg_recv(&m, router, 0) < 0) return;
          more = zmq_msg_more(&m);
          zmq_msg_send(&m, router, more ? ZMQ_SNDMORE : 0);
        }
      }
    }).detach();
  }
};

inline void BareEchoRoundTrips(benchmark::State& state) {
  static EchoServer* server = new EchoServer;
  void* ctx = zmq_ctx_new();
  void* dealer = zmq_socket(ctx, ZMQ_DEALER);
  int zero = 0;
  zmq_setsockopt(dealer, ZMQ_LINGER, &zero, sizeof zero);
  zmq_connect(dealer, server->endpoint.c_str());
  uint8_t header[relay_wire::kHeaderSize];
  relay_wire::PutHeader(header, relay_wire::MsgType::Call, 1);
  char buf[64];
  for (auto _ : state) {
    zmq_send(dealer, header, sizeof header, ZMQ_SNDMORE);
    zmq_send(dealer, "get_pex_status", 14, ZMQ_SNDMORE);
    zmq_send(dealer, "", 0, 0);
    for (int i = 0; i < 3; ++i) zmq_recv(dealer, buf, sizeof buf, 0);
  }
  state.SetItemsProcessed(state.iterations());
  zmq_close(dealer);
  zmq_ctx_term(ctx);
}

// Calls of get_pex_status at endpoint through the relay's client, one connection per benchmark
// thread; an empty endpoint is no connection.
inline void GetPexStatusCalls(benchmark::State& state, const std::string& endpoint) {
  relay_client* client = nullptr;
  if (endpoint.empty() || relayc_connect(endpoint.c_str(), nullptr, 5000, &client) != RELAYC_OK) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    relay_reply* reply = nullptr;
    if (relayc_call(client, "get_pex_status", nullptr, 0, &reply) != RELAYC_OK) {
      state.SkipWithError("call failed");
      break;
    }
    relayc_reply_free(reply);
  }
  state.SetItemsProcessed(state.iterations());
  relayc_disconnect(client);
}

// Round trip of a trivial served call over loopback (the status of get_pex_status), one client
// and eight at once, beside a bare ZeroMQ DEALER/ROUTER echo of the same three frames in the
// same run. Every thread has a connection of its own. The relay's goal: at most 1.5 times the
// bare echo.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "oskit.h"
#include "prefs.h"
#include "relay.h"
#include "relay_client.h"
#include "relay_wire.h"

namespace {

// A ROUTER on its own thread that sends back whatever reaches it.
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

int32_t GetPexStatus(RelayCall* call) {
  int32_t status = 3;
  relay_push_param(call, &status, 4);
  return 0;
}

// The relay, serving in a folder of its own.
std::string RelayEndpoint() {
  static std::string endpoint = [] {
    char home[] = "/tmp/pex_relay_bench_XXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    setenv("PEX_HOME", home, 1);
    modify_sys_cfg("relay", "listen", "tcp://127.0.0.1:0");
    proxy_regist_fun("get_pex_status", GetPexStatus);
    if (proxy_init() != 0) std::abort();
    char ep[128];
    relay_endpoint(ep, sizeof ep);
    return std::string(ep);
  }();
  return endpoint;
}

void BM_BareEcho(benchmark::State& state) {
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
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(8)->UseRealTime();

void BM_RelayCall(benchmark::State& state) {
  std::string endpoint = RelayEndpoint();
  relay_client* client = nullptr;
  if (relayc_connect(endpoint.c_str(), nullptr, 5000, &client) != RELAYC_OK) {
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
BENCHMARK(BM_RelayCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  proxy_deinit();
  return 0;
}

// Round trip of a trivial served call over loopback (the status of get_pex_status), one client
// and eight at once, beside a bare ZeroMQ DEALER/ROUTER echo of the same three frames in the
// same run. Every thread has a connection of its own. The relay's goal: at most 1.5 times the
// bare echo.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <cstdlib>
#include <string>

#include "bare_echo.h"
#include "oskit.h"
#include "prefs.h"
#include "relay.h"
#include "relay_client.h"

namespace {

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

void BM_BareEcho(benchmark::State& state) { BareEchoRoundTrips(state); }
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(8)->UseRealTime();

void BM_RelayCall(benchmark::State& state) { GetPexStatusCalls(state, RelayEndpoint()); }
BENCHMARK(BM_RelayCall)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  proxy_deinit();
  return 0;
}

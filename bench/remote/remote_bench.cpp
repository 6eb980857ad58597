// Round trip of get_pex_status served by libpex over loopback, one client and eight at once,
// beside a bare ZeroMQ DEALER/ROUTER echo of the same three frames in the same run. Every
// thread has a connection of its own. The goal: at most 1.5 times the bare echo.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bare_echo.h"
#include "pex.h"
#include "prefs.h"
#include "relay.h"
#include "relay_client.h"

namespace {

// libpex initialised in a folder of its own and served on a free loopback port.
std::string PexEndpoint() {
  static std::string endpoint = [] {
    char home[] = "/tmp/pex_remote_bench_XXXXXX";
    if (mkdtemp(home) == nullptr) std::abort();
    setenv("PEX_HOME", home, 1);
    modify_sys_cfg("relay", "listen", "tcp://127.0.0.1:0");
    pex_init();
    char ep[128] = "";
    relay_endpoint(ep, sizeof ep);
    return std::string(ep);
  }();
  return endpoint;
}

void BM_BareEcho(benchmark::State& state) { BareEchoRoundTrips(state); }
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetPexStatus(benchmark::State& state) { GetPexStatusCalls(state, PexEndpoint()); }
BENCHMARK(BM_GetPexStatus)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pex_deinit();
  return 0;
}

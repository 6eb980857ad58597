// How long the system status and the motion take to react to the hardware emergency-stop
// input, on the simulated machine in real time, through the library's own interface and its
// main thread. The machine follows oskit's clock, which is real unless a test sets it by hand;
// PEX_SIM_SPEED must be unset or 1.
//
// One iteration is one trial: the system is ready; a flow moves the gantry's x axis a long way;
// with a slow call, another flow is inside a send to a card that answers after 2 s. At a random
// moment of the main thread's 50 ms cycle the input goes on, and the time until get_pex_status
// reads 1 and until the station no longer moves is taken (polled every few tens of
// microseconds). The card then answers, the input goes off, and a reset makes the system ready
// for the next trial. The iteration time is the motion's reaction; the counters give the
// median, p99 and max of both reactions in ms. 1000 trials per series; --trials=N changes it.
// A run given a --benchmark_min_time below a second (a quick check that the program still
// runs) makes one trial per series unless --trials says otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devhub_sim.h"
#include "oskit.h"
#include "pex.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kGantry = 1;
constexpr int32_t kCard = 21;
constexpr int32_t kMoving = 1010;   // moves the gantry
constexpr int32_t kSending = 1011;  // sends to the slow card
constexpr int kCardAnswerMs = 2000;
constexpr int kGiveUpMs = 10000;  // a reaction not seen by then counts as this long
constexpr int kCycleUs = 50000;   // the main thread's cycle: the input goes on at any phase

std::atomic<int> g_estopMessages{0};  // "触发急停...": the trigger has reset the flows

void Sink(void*, int, const char* text) {
  if (text != nullptr && std::strcmp(text, "触发急停...") == 0) ++g_estopMessages;
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

bool GantryMoving() {
  SimStationState st{};
  return sim_get_station(kGantry, &st) == 0 && st.status >= STATION_MOVING;
}

// The card's send_msg: it answers after 2 s, or as soon as the trial has taken its figures.
class SlowCard {
 public:
  static int32_t Respond(void* user, int32_t, int32_t, const char*, char* reply) {
    auto* self = static_cast<SlowCard*>(user);
    std::unique_lock<std::mutex> g(self->mu_);
    self->inside_ = true;
    self->cv_.notify_all();
    self->cv_.wait_for(g, std::chrono::milliseconds(kCardAnswerMs),
                       [self] { return self->answer_; });
    std::snprintf(reply, DEVHUB_TEXT_SIZE, "OK");
    return 0;
  }
  void Rearm() {
    std::lock_guard<std::mutex> g(mu_);
    inside_ = answer_ = false;
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(5), [this] { return inside_; });
  }
  void Answer() {
    std::lock_guard<std::mutex> g(mu_);
    answer_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool inside_ = false;
  bool answer_ = false;
};

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A flow file of one step with one node; the command line is stored without its keyword,
// which the node type gives.
std::string FlowFile(int32_t pid, int32_t task, int32_t type, const char* cmd) {
  const int32_t sid = 20001 + (pid - 1000) * 10;
  const int32_t nid = 1000001 + (pid - 1000) * 100;
  return "version = 2021\n[proc]\npid = " + std::to_string(pid) + "\ntype = 0\nname = flow" +
         std::to_string(pid) +
         "\nstart = \npause = \nstep_count = 1\n[step]\nsid = " + std::to_string(sid) +
         "\nstate = 0\ndesc = step\nscript:\n\nscript_end\n" +
         "node_count = 1\n[node]\nnid = " + std::to_string(nid) +
         "\ntask = " + std::to_string(task) + "\ntype = " + std::to_string(type) +
         "\nstate = 0\ndesc = node\ncmd = " + cmd + "\n";
}

void WriteProject(const std::filesystem::path& home) {
  const std::filesystem::path project = home / "project" / "default";
  WriteFile(home / "pex_sys.ini", "[relay]\nlisten = \n");  // no remote calls served
  WriteFile(project / "machine.ini",
            "[station 1]\nname = gantry\naxes = 2\nspeed = 500\n[card 21]\nname = plc\n");
  // 5000 units at 500 per second: the axis is still moving whenever the input goes on.
  WriteFile(project / "flow" / "1010.proc", FlowFile(kMoving, kGantry, 7, "p0 +x(5000)"));
  WriteFile(project / "flow" / "1011.proc", FlowFile(kSending, kSending, 22, "21 \"slow\""));
}

bool Ready() {
  if (!WaitUntil([] { return get_pex_status() == PEX_SYS_WAIT_RESET; }, 5000)) return false;
  if (pex_analog_signal(2, 1) != 0) return false;
  return WaitUntil([] { return get_pex_status() == PEX_SYS_READY; }, 5000);
}

struct Reaction {
  double status_ms = kGiveUpMs;
  double motion_ms = kGiveUpMs;
};

// One trial from a ready system back to a ready system; false when the system did not follow.
bool RunTrial(bool slowCall, SlowCard& card, std::mt19937& rng, Reaction* out) {
  if (slowCall) {
    card.Rearm();
    if (proc_start(kSending, 0) != 0 || !card.WaitInside()) return false;
  }
  if (proc_start(kMoving, 0) != 0 || !WaitUntil(GantryMoving, 5000)) return false;
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % kCycleUs));
  const int before = g_estopMessages.load();
  const Clock::time_point t0 = Clock::now();
  sim_set_sysio(3, 1);
  bool status = false, motion = false;
  while (!(status && motion) && MsSince(t0) < kGiveUpMs) {
    if (!status && get_pex_status() == PEX_SYS_ESTOP) {
      out->status_ms = MsSince(t0);
      status = true;
    }
    if (!motion && !GantryMoving()) {
      out->motion_ms = MsSince(t0);
      motion = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  card.Answer();
  if (!WaitUntil([&] { return g_estopMessages.load() > before; }, kGiveUpMs)) return false;
  sim_set_sysio(3, 0);
  return Ready();
}

struct Spread {
  double median, p99, max;
};

Spread SpreadOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  return {median, ms[(size_t)std::ceil(0.99 * n) - 1], ms.back()};
}

void Count(benchmark::State& state, const char* what, const std::vector<double>& ms) {
  if (ms.empty()) return;
  const Spread s = SpreadOf(ms);
  const std::string name(what);
  state.counters[name + "_median_ms"] = s.median;
  state.counters[name + "_p99_ms"] = s.p99;
  state.counters[name + "_max_ms"] = s.max;
}

SlowCard g_card;
std::mt19937 g_rng(2021);

void BM_EStopReaction(benchmark::State& state) {
  const bool slowCall = state.range(0) != 0;
  std::vector<double> status, motion;
  for (auto _ : state) {
    Reaction r;
    if (!RunTrial(slowCall, g_card, g_rng, &r)) {
      state.SkipWithError("the system did not follow the trial");
      break;
    }
    state.SetIterationTime(r.motion_ms / 1000.0);
    status.push_back(r.status_ms);
    motion.push_back(r.motion_ms);
  }
  Count(state, "status", status);
  Count(state, "motion", motion);
}

// Started once for every series: a ready system with the slow card's answer in place.
bool StartEngine(const char* home) {
  setenv("PEX_HOME", home, 1);
  WriteProject(home);
  set_message_sink(&Sink, nullptr, nullptr);
  if (pex_init() != 0 || pex_startup() != 0 || !Ready()) return false;
  if (sim_set_responder(SIM_CARD, kCard, &SlowCard::Respond, &g_card) != 0) return false;
  if (sim_get_speed() != 1.0) {
    std::fprintf(stderr, "PEX_SIM_SPEED is %g: the machine would not run in real time\n",
                 sim_get_speed());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char kMinTime[] = "--benchmark_min_time=";
  int trials = 1000;
  bool trialsGiven = false, quick = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--trials=", 9) == 0) {
      trials = std::atoi(argv[i] + 9);
      trialsGiven = true;
      continue;
    }
    if (std::strncmp(argv[i], kMinTime, sizeof(kMinTime) - 1) == 0) {
      quick = std::atof(argv[i] + sizeof(kMinTime) - 1) < 1.0;
    }
    args.push_back(argv[i]);
  }
  if (quick && !trialsGiven) trials = 1;
  int n = (int)args.size();
  benchmark::Initialize(&n, args.data());
  if (trials <= 0 || benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  char home[] = "/tmp/pex_estop_XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  int rc = 1;
  if (StartEngine(home)) {
    benchmark::RegisterBenchmark("EStopReaction/without_slow_call", BM_EStopReaction)
        ->Arg(0)
        ->Iterations(trials)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EStopReaction/with_2s_send_in_another_flow", BM_EStopReaction)
        ->Arg(1)
        ->Iterations(trials)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    rc = 0;
  } else {
    std::fprintf(stderr, "the engine did not start (status %d)\n", get_pex_status());
  }
  benchmark::Shutdown();
  pex_deinit();
  set_message_sink(nullptr, nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

// Parsing speed: command lines per second for a mix of all 28 node types, each line set on a
// node of the task it needs, as an edit by command line would (SetCmdLine).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "node_env.h"

using namespace nodetest;

namespace {

struct Line {
  int32_t task;
  const char* text;
};

// One line of each node type, the two keyword-less types included.
const Line kMix[] = {
    {kFlowTask, "callapp"},
    {kFlowTask, "sleep 50"},
    {kStation3, "speed 50 60.5 vReal"},
    {kStation3, "home 2 asyn"},
    {kStation3, "jog 1 n"},
    {kStation3, "pos 2 -12.5"},
    {kStation3, "p3 = p1 +x(2.5) :z(vInt)"},
    {kStation3, "go p1 +x(5) +z(-2) asyn"},
    {kStation3, "move p(start) +y( 5 )"},
    {kStation3, "arc p1 p2 +x(1) asyn"},
    {kFlowTask, "work 1 vx vy"},
    {kStation3, "chkpos p1 +y(1) 0.05"},
    {kStation3, "waitm"},
    {kStation3, "stopm"},
    {kFlowTask, "wio DO1 = 1"},
    {kFlowTask, "rio DI1 = 1 500 20"},
    {kFlowTask, "chks vText = 0 300"},
    {kFlowTask, "waits sig = 1"},
    {kFlowTask, "startp 1012 asyn"},
    {kFlowTask, "waitp vInt"},
    {kFlowTask, "vp 7 3"},
    {kFlowTask, "vpr 7 3 1000 r1 r2 r3"},
    {kFlowTask, "send 8 \"go \" + vInt"},
    {kFlowTask, "recv 1 \"pos\" 500 r1 r2"},
    {kFlowTask, "msgbox 2 \"done \" + vx"},
    {kFlowTask, "print vx * 2 + 1"},
    {kFlowTask, "jump 1000002"},
    {kFlowTask, "vx = vy + 1"},
};
constexpr size_t kMixSize = sizeof(kMix) / sizeof(kMix[0]);

// One node per line of the mix, each on its task.
std::deque<CNode> MixNodes() {
  std::deque<CNode> nodes;
  for (size_t i = 0; i < kMixSize; ++i) {
    InitNode(nodes.emplace_back(Engine()), kMix[i].task, 1000001 + int32_t(i));
  }
  return nodes;
}

void BM_ParseMix(benchmark::State& state) {
  StartMachine();
  std::deque<CNode> nodes = MixNodes();
  for (auto _ : state) {
    for (size_t i = 0; i < kMixSize; ++i) {
      int32_t rc = nodes[i].SetCmdLine(kMix[i].text);
      benchmark::DoNotOptimize(rc);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kMixSize));
  state.SetLabel("items/s = command lines per second");
}
BENCHMARK(BM_ParseMix);

// The keyword lines alone: the point-assignment trial of a keyword-less line is the costly part.
void BM_ParseKeywordLines(benchmark::State& state) {
  StartMachine();
  std::deque<CNode> nodes = MixNodes();
  int64_t lines = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kMixSize; ++i) {
      if (i == NODE_SETPOINT || i == NODE_SCRIPT) continue;
      int32_t rc = nodes[i].SetCmdLine(kMix[i].text);
      benchmark::DoNotOptimize(rc);
      ++lines;
    }
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ParseKeywordLines);

}  // namespace

BENCHMARK_MAIN();

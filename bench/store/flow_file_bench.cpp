// Loading a flow folder of 999 flows (every pid a file may hold) of 10 steps of 10 nodes each,
// and saving it again, in either form; and the load of one flow whose single step grows, to
// show that reading is linear in the file size. Time per node is the "per_node" counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flow/flow.h"
#include "manager/work_main.h"
#include "oskit.h"
#include "store/flow_file.h"

namespace {

constexpr int kFlows = 999;  // pids 1001..1999
constexpr int kSteps = 10;
constexpr int kNodes = 10;
constexpr const char* kFlowDir = "project/bench/flow";

CWorkMain* Setup() {
  static CWorkMain* wm = [] {
    char dir[] = "/tmp/pex_flow_file_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("PEX_HOME", dir, 1);
    // A file where the log folder would be keeps the journal from writing.
    if (FILE* f = std::fopen((std::string(dir) + "/log").c_str(), "w")) std::fclose(f);
    CWorkMain* m = CWorkMain::GetInstance();
    if (m->SetProjectName("bench") != 0) std::abort();
    m->UpdateFlowPath();
    return m;
  }();
  return wm;
}

void SetText(CWorkMain* wm, bool text) { wm->Options().Store(&TPexCfg::bSaveTxt, text ? 1 : 0); }

// The text of one flow: steps of sleep nodes on the flow's own task, each step with a script.
std::string FlowText(int32_t pid, int steps, int nodes, int32_t* nid, int32_t* sid) {
  std::string t = "version = 2021\n[proc]\npid = " + std::to_string(pid) +
                  "\ntype = 0\nname = flow" + std::to_string(pid) +
                  "\nstart = \npause = \nstep_count = " + std::to_string(steps) + "\n";
  for (int s = 0; s < steps; ++s) {
    t += "[step]\nsid = " + std::to_string((*sid)++) +
         "\nstate = 0\ndesc = step\nscript:\n"
         "a = 1\nscript_end\nnode_count = " +
         std::to_string(nodes) + "\n";
    for (int n = 0; n < nodes; ++n) {
      t += "[node]\nnid = " + std::to_string((*nid)++) + "\ntask = " + std::to_string(pid) +
           "\ntype = 1\nstate = 0\ndesc = wait\ncmd = 10\n";
    }
  }
  return t;
}

void WriteText(const std::string& name, const std::string& text) {
  std::string path = resolve_path((std::string(kFlowDir) + "/" + name).c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
}

// The folder of kFlows text files, written once.
CWorkMain* Folder() {
  CWorkMain* wm = Setup();
  static bool written = false;
  if (!written) {
    written = true;
    delete_path(kFlowDir);
    create_path(kFlowDir);
    int32_t nid = PEX_NID_MIN, sid = PEX_SID_MIN;
    for (int i = 0; i < kFlows; ++i) {
      int32_t pid = PEX_PID_FILE_MIN + i;
      WriteText(std::to_string(pid) + ".proc", FlowText(pid, kSteps, kNodes, &nid, &sid));
    }
  }
  return wm;
}

void PerNode(benchmark::State& state, int64_t nodes) {
  state.counters["per_node"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_LoadFolderText(benchmark::State& state) {
  CWorkMain* wm = Folder();
  SetText(wm, true);
  std::vector<FlowPtr> flows;
  for (auto _ : state) {
    wm->ReadWorkCfg();
  }
  wm->GetAllFlow(flows);
  if (flows.size() != kFlows) state.SkipWithError("not every flow loaded");
  PerNode(state, int64_t(kFlows) * kSteps * kNodes);
}
BENCHMARK(BM_LoadFolderText)->Unit(benchmark::kMillisecond);

// Every flow written again, in the form of the argument (1 text, 0 raw).
void BM_SaveAll(benchmark::State& state) {
  CWorkMain* wm = Folder();
  SetText(wm, true);
  wm->ReadWorkCfg();
  SetText(wm, state.range(0) == 1);
  for (auto _ : state) {
    wm->SaveAllProc(true);
  }
  SetText(wm, true);
  wm->SaveAllProc(true);  // the folder holds text again for the other runs
  PerNode(state, int64_t(kFlows) * kSteps * kNodes);
}
BENCHMARK(BM_SaveAll)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A folder of raw files, loaded.
void BM_LoadFolderRaw(benchmark::State& state) {
  CWorkMain* wm = Folder();
  SetText(wm, true);
  wm->ReadWorkCfg();
  SetText(wm, false);
  wm->SaveAllProc(true);
  for (auto _ : state) {
    wm->ReadWorkCfg();
  }
  SetText(wm, true);
  wm->SaveAllProc(true);
  PerNode(state, int64_t(kFlows) * kSteps * kNodes);
}
BENCHMARK(BM_LoadFolderRaw)->Unit(benchmark::kMillisecond);

// One flow of one step of N nodes: the time per node stays flat as N grows.
void BM_LoadOneStep(benchmark::State& state) {
  CWorkMain* wm = Setup();
  SetText(wm, true);
  wm->DeleteAllProc();  // ids of the folder's flows would make every id of this one clash
  const int nodes = static_cast<int>(state.range(0));
  int32_t nid = PEX_NID_MIN, sid = PEX_SID_MIN;
  create_path(kFlowDir);
  WriteText("one.proc", FlowText(1500, 1, nodes, &nid, &sid));
  for (auto _ : state) {
    auto flow = std::make_shared<CFlow>(wm->SharedEngine());
    if (store::Load(*flow, "one.proc") != 0) state.SkipWithError("load failed");
  }
  std::remove(resolve_path((std::string(kFlowDir) + "/one.proc").c_str()).c_str());
  state.SetComplexityN(nodes);
  PerNode(state, nodes);
}
BENCHMARK(BM_LoadOneStep)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

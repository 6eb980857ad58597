#include "engine_app.h"

#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "oskit.h"
#include "tagdb.h"

namespace engine_bench {

namespace {

void WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) std::abort();  // a benchmark without its folder measures nothing
}

constexpr const char* kFlowFolder = "project/default/flow";

}  // namespace

std::string FlowText(const FlowFile& flow, int32_t* sid, int32_t* nid,
                     const std::string& stepScript) {
  size_t nodes = 0;
  for (const auto& step : flow.steps) nodes += step.size();
  std::string t;
  t.reserve(128 + flow.steps.size() * (96 + stepScript.size()) + nodes * 96);
  t += "version = 2021\n[proc]\npid = " + std::to_string(flow.pid) +
       "\ntype = 0\nname = " + flow.name +
       "\nstart = \npause = \nstep_count = " + std::to_string(flow.steps.size()) + "\n";
  for (const auto& step : flow.steps) {
    t += "[step]\nsid = " + std::to_string((*sid)++) + "\nstate = 0\ndesc = step\nscript:\n" +
         stepScript + "\nscript_end\nnode_count = " + std::to_string(step.size()) + "\n";
    for (const NodeLine& n : step) {
      t += "[node]\nnid = ";
      t += std::to_string((*nid)++);
      t += "\ntask = ";
      t += std::to_string(n.task);
      t += "\ntype = ";
      t += std::to_string(n.type);
      t += "\nstate = 0\ndesc = node\ncmd = ";
      t += n.cmd;
      t += "\n";
    }
  }
  return t;
}

AppFolder::AppFolder() {
  char tmpl[] = "/tmp/pex_engine_bench_XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  path_ = tmpl;
  const std::filesystem::path root(path_);
  WriteWhole(root / "project/default/machine.ini",
             std::string("[io]\n101 = ") + kOutput + ", out, 0\n102 = " + kInput + ", in, 0\n");
  WriteWhole(root / "project/default/pex.cfg", "[pex]\nbSaveTxt = 1\n");
  WriteWhole(root / "pex_sys.ini", "[relay]\nlisten = \n");  // no remote calls served
  std::filesystem::create_directories(root / kFlowFolder);
}

AppFolder::~AppFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void AppFolder::Write(const FlowFile& flow, const std::string& stepScript) {
  WriteFlowFile(std::to_string(flow.pid) + ".proc", FlowText(flow, &sid_, &nid_, stepScript));
}

void AppFolder::WriteFlowFile(const std::string& name, const std::string& text) {
  WriteWhole(std::filesystem::path(path_) / kFlowFolder / name, text);
}

Service::Service(const AppFolder& folder) {
  setenv("PEX_HOME", folder.path().c_str(), 1);
  if (pex_init() != 0) {
    error_ = "pex_init failed";
    return;
  }
  if (int32_t rc = pex_startup(); rc != 0) {
    error_ = "pex_startup: " + std::to_string(rc);
    return;
  }
  const auto limit = std::chrono::seconds(10);
  if (!PollUntil([] { return get_pex_status() == PEX_SYS_WAIT_RESET; }, limit)) {
    error_ = "the service does not wait for reset";
    return;
  }
  // The reset signal; with no reset flow the system is ready at once. The main thread fires a
  // signal on its change to on and keeps the last value it read across service starts, so
  // the first request after a service that ended before its main thread read the previous
  // request's end is taken without effect: the request is made again until one is seen.
  auto ready = [] { return get_pex_status() == PEX_SYS_READY; };
  for (int i = 0; i < 50 && !ready(); ++i) {
    pex_analog_signal(2, 1);
    PollUntil(ready, std::chrono::milliseconds(200));
  }
  if (!ready()) {
    error_ = "the system did not become ready: status " + std::to_string(get_pex_status());
  }
}

Service::~Service() { pex_deinit(); }

namespace host {
namespace {

// The engine's message when no main, normal, reset or stop flow runs any more.
constexpr const char* kReadyText = "系统就绪.";

std::mutex g_mu;
std::condition_variable g_cv;
uint64_t g_ready = 0;

void Sink(void*, int type, const char* text) {
  if (type != SYS_MSG_OPERATOR || !text || std::strcmp(text, kReadyText) != 0) return;
  {
    std::lock_guard<std::mutex> g(g_mu);
    ++g_ready;
  }
  g_cv.notify_all();
}

// A message box is answered at once (none of the benchmark flows shows one).
int BoxSink(void*, int, const char*) { return 0; }

}  // namespace

void Install() { set_message_sink(&Sink, &BoxSink, nullptr); }

uint64_t ReadyCount() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_ready;
}

bool WaitRunEnd(uint64_t seen, int32_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool told;
    {
      std::unique_lock<std::mutex> g(g_mu);
      // The message is the wake-up; the flow's own status decides, so a run whose report was
      // made in another order is still seen to end (checked every 20 ms at worst).
      const auto slice =
          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      told = g_cv.wait_until(g, slice, [seen] { return g_ready > seen; });
    }
    if (get_proc_status(pid, nullptr) == PEX_FLOW_READY) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (told) std::this_thread::yield();  // reported, the flow status follows in a moment
  }
}

}  // namespace host

Usage ProcessUsage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {sec(u.ru_utime) + sec(u.ru_stime), double(u.ru_nvcsw) + double(u.ru_nivcsw)};
}

int32_t VarInt(const char* name) {
  IPVar* v = get_ipvars(name);
  return v ? v->get_int() : 0;
}

}  // namespace engine_bench

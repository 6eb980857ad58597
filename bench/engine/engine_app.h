// The host side of the engine benchmarks: an application folder written for the measure, the
// library brought up through its exported functions only (include/pex.h), and the operator
// messages taken in, so that the end of a run is a wake-up rather than a poll.
#pragma once

#include <pex.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace engine_bench {

// Seconds over which the idle cost is measured (main sets it from the command line).
extern double g_idleWindow;

// Node types as the flow files number them.
enum : int32_t { kSleep = 1, kWio = 14, kRio = 15, kWaits = 17, kScript = 27 };

// The IO points of the benchmark machine: an output and an input that nothing drives.
inline constexpr const char* kOutput = "DO_OUT";
inline constexpr const char* kInput = "DI_IDLE";

// One node of a flow file: the task that runs it, its type and its arguments.
struct NodeLine {
  int32_t task;
  int32_t type;
  std::string cmd;
};

// A flow file: header and steps, each step a list of nodes.
struct FlowFile {
  int32_t pid;
  std::string name;
  std::vector<std::vector<NodeLine>> steps;
};

// The text form of a flow file. Step and node ids are taken from *sid and *nid and advanced,
// so that the flows of one folder never share an id. A non-empty step script is written on
// every step.
std::string FlowText(const FlowFile& flow, int32_t* sid, int32_t* nid,
                     const std::string& stepScript = "");

// A fresh application folder under /tmp with a machine of two IO points and options that keep
// flows in text form; removed with the object.
class AppFolder {
 public:
  AppFolder();
  ~AppFolder();
  AppFolder(const AppFolder&) = delete;
  AppFolder& operator=(const AppFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes the flow's file into the default project's flow folder.
  void Write(const FlowFile& flow, const std::string& stepScript = "");
  // Writes a file of this name and text into the flow folder.
  void WriteFlowFile(const std::string& name, const std::string& text);

 private:
  std::string path_;
  int32_t sid_ = PEX_SID_MIN;
  int32_t nid_ = PEX_NID_MIN;
};

// The library initialised on a folder (PEX_HOME), its service started and reset, so that flows
// of every type may start. pex_deinit on destruction.
class Service {
 public:
  explicit Service(const AppFolder& folder);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Empty when the service came up; else what failed.
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// The operator messages of the library: installed once for the process, it counts the messages
// that report the system ready, which the engine sends when its last running flow has finished.
namespace host {
void Install();
// The number of "system ready" messages so far.
uint64_t ReadyCount();
// Waits until more than `seen` ready messages have come and flow pid reports ready; false
// when that has not happened within the limit.
bool WaitRunEnd(uint64_t seen, int32_t pid, std::chrono::milliseconds limit);
}  // namespace host

// Polls every 100 us of real time until pred holds; false when it still does not after limit.
template <class Pred>
bool PollUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// What every thread of the process has used so far (getrusage): CPU seconds, user and system,
// and context switches, voluntary and involuntary. A thread that wakes and waits again
// switches once, so the switches of a span count its wake-ups.
struct Usage {
  double cpu;
  double switches;
};
Usage ProcessUsage();

// The value of a variable of the variable library (the system's general-purpose "a" to "k").
int32_t VarInt(const char* name);

}  // namespace engine_bench

// pexhost: a small host program of libpex. It drives the library through its public header
// only, prints the operator messages it receives, and either runs a project's flow on the
// machine, serves the started library to remote clients, or lists the project's flows.
//
//   pexhost run   [--home DIR] [--pid N] [--seconds S]
//   pexhost serve [--home DIR] [--seconds S]
//   pexhost list  [--home DIR]
//
// run: pex_init, pex_startup, the reset signal, wait for ready, start the main flow (or flow
// N), print every change of the system and flow status, end when the flow is back at ready or
// after S seconds (default 30), then pex_shutdown and pex_deinit. Ctrl-C ends it the same way.
// serve: the same up to ready, then the library is left to its remote clients (pexctl) and
// every change of the system status is printed, until Ctrl-C or S seconds.
#include <pex.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oskit.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

struct Options {
  std::string command;
  std::string home;
  int pid = 0;
  int seconds = 30;
};

const char* const kSysStatus[] = {"not started", "emergency stop", "waiting for reset",
                                  "ready",       "resetting",      "stopping",
                                  "paused",      "working"};
const char* const kFlowStatus[] = {"ready", "running", "paused", "stopped", "error", "break"};
const char* const kProcType[] = {"normal", "main", "reset", "stop", "pause", "continue", "system"};

template <size_t N>
const char* Name(const char* const (&table)[N], int value) {
  return value >= 0 && value < (int)N ? table[value] : "?";
}

uint32_t g_t0 = 0;

// Every line is stamped with the milliseconds since the host started.
void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* fmt, ...) {
  std::printf("[%6u ms] ", (unsigned)sys_TickDiff(sys_GetTickCount(), g_t0));
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::printf("\n");
  std::fflush(stdout);
}

// Operator messages arrive on whatever thread of the library sends them.
void OnMessage(void*, int type, const char* text) { Say("message(%d): %s", type, text); }

int OnMessageBox(void*, int type, const char* text) {
  Say("message box(%d): %s -> 1", type, text);
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: pexhost run   [--home DIR] [--pid N] [--seconds S]\n"
               "       pexhost serve [--home DIR] [--seconds S]\n"
               "       pexhost list  [--home DIR]\n");
  return 2;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->command = argv[1];
  if (o->command != "run" && o->command != "serve" && o->command != "list") return false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--home") o->home = v;
    else if (a == "--pid" && o->command == "run") o->pid = std::atoi(v);
    else if (a == "--seconds" && o->command != "list") o->seconds = std::atoi(v);
    else return false;
  }
  return o->seconds > 0;
}

std::vector<TProcInfo> AllFlows() {
  std::vector<TProcInfo> flows(get_all_proc(nullptr));
  flows.resize(flows.empty() ? 0 : get_all_proc(flows.data()));
  return flows;
}

int List() {
  char project[PEX_NAME_SIZE] = {};
  char product[PEX_NAME_SIZE] = {};
  get_cur_project(project);
  get_cur_product(product);
  std::printf("project %s, product %s\n", project, product);
  for (const TProcInfo& p : AllFlows()) {
    std::printf("flow %d \"%s\" (%s)\n", p.pid, p.name, Name(kProcType, p.type));
    std::vector<TStepInfo> steps(get_all_step(p.pid, nullptr));
    steps.resize(steps.empty() ? 0 : get_all_step(p.pid, steps.data()));
    for (const TStepInfo& s : steps) {
      std::printf("  step %d \"%s\"%s\n", s.sid, s.desc,
                  s.state == PEX_STATE_DISABLED ? " (disabled)" : "");
      if (s.script[0]) std::printf("    script: %s\n", s.script);
      std::vector<TNodeInfo> nodes(get_all_node(s.sid, nullptr));
      nodes.resize(nodes.empty() ? 0 : get_all_node(s.sid, nodes.data()));
      for (const TNodeInfo& n : nodes) {
        char cmd[PEX_CMD_SIZE] = {};
        get_node_cmd(n.nid, cmd);
        std::printf("    node %d task %d: %s\n", n.nid, n.task, cmd);
      }
    }
  }
  return 0;
}

// Polls until pred holds, printing status changes; false on Ctrl-C or the deadline.
template <typename Pred>
bool WaitFor(uint32_t deadline, int pid, Pred pred) {
  static int lastSys = -1, lastFlow = -1, lastStep = -1;
  while (!g_interrupted && (int32_t)(deadline - sys_GetTickCount()) > 0) {
    int sys = get_pex_status();
    int step = 0;
    int flow = pid ? get_proc_status(pid, &step) : -1;
    if (sys != lastSys) Say("system: %s", Name(kSysStatus, sys));
    if (pid && (flow != lastFlow || step != lastStep)) {
      Say("flow %d: %s%s", pid, Name(kFlowStatus, flow),
          step ? (" at step " + std::to_string(step)).c_str() : "");
    }
    lastSys = sys;
    lastFlow = flow;
    lastStep = step;
    if (pred(sys, flow)) return true;
    os_sleep(10);
  }
  return false;
}

int MainFlow() {
  for (const TProcInfo& p : AllFlows()) {
    if (p.type == PEX_PROC_MAIN) return p.pid;
  }
  return 0;
}

// The service started and reset; false (said) when it does not become ready before deadline.
bool StartReady(uint32_t deadline) {
  int rc = pex_startup();
  if (rc != 0) {
    Say("pex_startup failed: %d", rc);
    return false;
  }
  pex_analog_signal(2, 1);  // the reset signal, as the reset button gives it
  if (!WaitFor(deadline, 0, [](int sys, int) { return sys == PEX_SYS_READY; })) {
    Say("the system did not become ready");
    return false;
  }
  return true;
}

int Serve(const Options& o) {
  uint32_t deadline = sys_GetTickCount() + (uint32_t)o.seconds * 1000u;
  if (!StartReady(deadline)) return 1;
  Say("serving remote clients");
  WaitFor(deadline, 0, [](int, int) { return false; });
  Say(g_interrupted ? "interrupted" : "served for %d s", o.seconds);
  return 0;
}

int Run(const Options& o) {
  uint32_t deadline = sys_GetTickCount() + (uint32_t)o.seconds * 1000u;
  if (!StartReady(deadline)) return 1;
  int rc;
  int pid = o.pid ? o.pid : MainFlow();
  if (pid == 0) {
    Say("no main flow in this project");
    return 1;
  }
  rc = proc_start(pid, 0);
  if (rc != 0) {
    Say("proc_start(%d) failed: %d", pid, rc);
    return 1;
  }
  bool ran = false;
  int end = -1;
  WaitFor(deadline, pid, [&](int, int flow) {
    if (flow != PEX_FLOW_READY) ran = true;
    if (ran && flow != PEX_FLOW_RUNNING && flow != PEX_FLOW_PAUSED && flow != PEX_FLOW_BREAK) {
      end = flow;
      return true;
    }
    return false;
  });
  if (g_interrupted) Say("interrupted");
  else if (end < 0) Say("flow %d still running after %d s", pid, o.seconds);
  else Say("flow %d ended %s after %d ms", pid, Name(kFlowStatus, end), get_proc_ct(pid));
  return end == PEX_FLOW_READY ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) return Usage();
  if (!o.home.empty()) setenv("PEX_HOME", o.home.c_str(), 1);
  g_t0 = sys_GetTickCount();
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  set_message_sink(OnMessage, OnMessageBox, nullptr);
  Say("pex version %d, application folder %s", pex_version(), get_cur_path());
  pex_init();
  int rc = o.command == "list" ? List() : o.command == "serve" ? Serve(o) : Run(o);
  if (o.command != "list") {
    int down = pex_shutdown();
    if (down != 0 && down != PEX_E_BUSY) Say("pex_shutdown: %d", down);
  }
  pex_deinit();
  set_message_sink(nullptr, nullptr, nullptr);
  Say("done (%d)", rc);
  return rc;
}

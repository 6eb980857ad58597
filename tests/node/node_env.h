// A small machine for the node tests, the parser benchmark and the parser fuzz target:
// station 1 with three axes, station 2 with six, vision 7, card 8, a few IO points, the
// variables the command lines name, and the tasks of both stations and of flow 1012.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devhub.h"
#include "fake_engine.h"
#include "node/node.h"
#include "oskit.h"
#include "tagdb.h"
#include "task/task.h"

namespace nodetest {

constexpr int32_t kStation3 = 1;  // three axes
constexpr int32_t kStation6 = 2;  // six axes
constexpr int32_t kFlowTask = 1012;
constexpr int32_t kVision = 7;
constexpr int32_t kCard = 8;

inline const char* kMachineIni =
    "[station 1]\naxes = 3\n"
    "[station 2]\naxes = 6\n"
    "[vision 7]\n"
    "[card 8]\n"
    "[io]\n"
    "501 = DO1, out\n"
    "502 = DI1, in\n"
    "512 = DO512, out\n"
    "100 = DO100, out\n"
    "503 = DI503, in\n";  // named by a variable "503" in one case only: variables outlive cases

// Variables named by the lines: integers, a real, texts that name an IO, result variables.
inline void MakeVariables() {
  create_var_simple("vInt", "test", "5");
  create_var_simple("vReal", "test", "2.5");
  create_var_simple("vText", "test", "DO1");
  create_var_simple("vNum512", "test", "512");
  create_var_simple("sig", "test", "1");
  create_var_simple("vx", "test", "0");
  create_var_simple("vy", "test", "0");
  for (int i = 1; i <= 17; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "r%d", i);
    create_var_simple(name, "test", "0");
  }
}

// The engine of the process's nodes and tasks. Never destroyed: its tasks keep it, and the
// leak check must still find them at exit.
inline FakeEngine& Engine() {
  static const std::shared_ptr<FakeEngine>* const engine =
      new std::shared_ptr<FakeEngine>(std::make_shared<FakeEngine>());
  return **engine;
}

// Once per process: the application folder, the machine, the variables and the tasks.
// writeLog false: a plain file where the log folder would be keeps the journal from writing
// (for the fuzz target, whose millions of refused lines would each leave two trace lines).
inline void StartMachine(bool writeLog = true) {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/pex_node_XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  setenv("PEX_HOME", dir, 1);
  if (!writeLog) {
    if (FILE* f = std::fopen((std::string(dir) + "/log").c_str(), "w")) std::fclose(f);
  }
  const std::string ini = std::string(dir) + "/machine.ini";
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fputs(kMachineIni, f);
    std::fclose(f);
  }
  devhub_init();
  control_load(dir);
  MakeVariables();
  Engine().CreateTask(kStation3);
  Engine().CreateTask(kStation6);
  Engine().CreateTask(kFlowTask);
}

// A node of that task (the task is bound by the node's own lookup on its first parse).
inline void InitNode(CNode& node, int32_t task, int32_t nid = 1000001) {
  node.info.nid = nid;
  node.info.task = task;
}

}  // namespace nodetest

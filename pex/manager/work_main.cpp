// work_main.cpp: the work manager's core: the singleton, its life, the lookups by id, the wait
// for the notifications handed out and the engine lock. Locks as in docs/locks.md: lookups take
// only the registry lock.
#include "manager/work_main.h"

#include <cstring>
#include <mutex>

#include "devhub.h"
#include "flow/flow.h"
#include "node/node.h"
#include "plate/work.h"
#include "prefs.h"
#include "relay.h"
#include "tagdb.h"
#include "task/task.h"

namespace {

std::mutex g_instanceMutex;  // serialises creation and release
std::atomic<CWorkMain*> g_instance{nullptr};

constexpr int kEngineTryMs = 1000;  // bound of the engine lock on engine threads

}  // namespace

// ---------------------------------------------------------------------------------------------
// The singleton
// ---------------------------------------------------------------------------------------------

CWorkMain* CWorkMain::GetInstance() {
  CWorkMain* p = g_instance.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> g(g_instanceMutex);
  p = g_instance.load(std::memory_order_acquire);
  if (!p) {
    p = new CWorkMain();
    g_instance.store(p, std::memory_order_release);
  }
  return p;
}

CWorkMain* CWorkMain::Instance() { return g_instance.load(std::memory_order_acquire); }

void CWorkMain::ReleaseInstance() {
  std::lock_guard<std::mutex> g(g_instanceMutex);
  CWorkMain* p = g_instance.load(std::memory_order_acquire);
  if (!p) return;
  // The pointer stays published while the destructor runs: what its Deinit calls (the host's
  // sinks of its messages among them) may still look for the manager.
  delete p;
  g_instance.store(nullptr, std::memory_order_release);
}

namespace {

IConfig* NewConfig() {
  IConfig* config = nullptr;
  create_iconfig(&config);
  return config;
}

}  // namespace

CWorkMain::CWorkMain()
    : engine(std::make_shared<CWorkEngine>()), config(NewConfig()), productConfig(*config) {
  g_logOn.store(false);
}

CWorkMain::~CWorkMain() {
  Deinit();
  // Deinit freed the registrations; a callback still running may reach this manager.
  engine->notifications.WaitJobs("CWorkMain::~CWorkMain");
  // A flow thread that outlived the bounded wait of DeleteAllProc (a long step script), or a
  // task thread just leaving its stopped run, may still be running: wait for them with no lock
  // held. Never on an engine thread itself. A step script or script line still under way ends
  // by itself (its run was reset, and its step limit bounds it in any case); a task whose
  // message box is showing leaves once the operator has answered, and then halts its station,
  // which must still exist.
  if (!OnEngineThread()) {
    CFlow::Threads().WaitIdle("CWorkMain::~CWorkMain", "flow threads");
    CTask::Threads().WaitIdle("CWorkMain::~CWorkMain", "task threads");
  }
  // Calls admitted before pex_deinit cleared the flag have returned; those still arriving
  // are refused by the flag until serving ends here.
  proxy_deinit();
  if (config) release_iconfig(config);
  config = nullptr;
  // The tasks of a service that was never started are still registered, and each keeps the
  // engine alive: the registry lets go of everything now. Flows and tasks that others still
  // hold keep an emptied engine until they go.
  engine->registry.Clear();
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------

void CWorkMain::DropNotifications() {
  engine->notifications.Clear();
  engine->notifications.WaitJobs("CWorkMain::DropNotifications");
}

// ---------------------------------------------------------------------------------------------
// The engine lock
// ---------------------------------------------------------------------------------------------

bool CWorkMain::EnterEngine() {
  if (!OnEngineThread()) {
    engineLock.enter();
    return true;
  }
  // An engine thread may be what the holder of the engine lock waits for: never wait for ever.
  if (engineLock.try_enter_for(kEngineTryMs)) return true;
  PEX_ERR("CWorkMain::EnterEngine", "engine busy, call refused on engine thread");
  return false;
}

// ---------------------------------------------------------------------------------------------
// The folder texts, copied for the calling thread
// ---------------------------------------------------------------------------------------------

namespace {

template <size_t N>
const char* CopyOut(const std::string& text, char (&copy)[N]) {
  comm_strcpy(copy, text.c_str(), 0);
  return copy;
}

}  // namespace

const char* CWorkMain::GetFlowPath() {
  thread_local char copy[PEX_PATH_SIZE];
  return CopyOut(engine->folders.FlowFolder(), copy);
}

const char* CWorkMain::GetProductRoot() {
  thread_local char copy[PEX_PATH_SIZE];
  return CopyOut(engine->folders.ProductRoot(), copy);
}

const char* CWorkMain::GetProjectName() {
  thread_local char copy[PEX_NAME_SIZE];
  return CopyOut(engine->folders.ProjectName(), copy);
}

const char* CWorkMain::GetProductName() {
  thread_local char copy[PEX_NAME_SIZE];
  return CopyOut(engine->folders.ProductName(), copy);
}

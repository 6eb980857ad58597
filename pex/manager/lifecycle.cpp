// lifecycle.cpp: the life of the engine between pex_init and pex_deinit: the one-time
// initialisation, the loading of the current project, the start and end of the service, the
// switch to another project, and the final clean-up.
//
// Locks (docs/locks.md): none is held across the steps; each step takes what it needs. Startup,
// Shutdown and the project switch are serialised among themselves (the service section), and
// neither Shutdown nor the switch runs on an engine thread: they join the main thread and wait
// for flow and task threads. The switch takes the engine lock only once the main thread is gone.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/path.h"
#include "devhub.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "prefs.h"
#include "relay.h"
#include "store/change_log.h"
#include "store/flow_file.h"

namespace {

// Startup and Shutdown change the service as a whole; two of them never interleave.
std::mutex g_serviceMutex;
// Set while this thread holds g_serviceMutex: a host sink reached from the messages sent
// meanwhile (on this very thread) must not lock it again.
thread_local bool t_inService = false;

// Holds g_serviceMutex and marks this thread as its holder for the time it is held.
class CServiceSection {
 public:
  // wait: block for the mutex; else only try (an engine thread never waits for a shutdown
  // that may be waiting for it).
  explicit CServiceSection(bool wait) : lock_(g_serviceMutex, std::defer_lock) {
    if (t_inService) return;
    if (wait) lock_.lock();
    else if (!lock_.try_lock()) return;
    t_inService = true;
  }
  ~CServiceSection() {
    if (lock_.owns_lock()) t_inService = false;
  }
  CServiceSection(const CServiceSection&) = delete;
  CServiceSection& operator=(const CServiceSection&) = delete;
  bool held() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The project named in the system configuration: next_project once (consumed here), else
// project, else "default". A name that is no safe folder name is passed over with a trace: an
// invalid next_project leaves the stored project as it is, an invalid project gives "default".
void ChooseProject(CWorkMain* wm) {
  char name[32];
  const char* next = get_sys_cfg("pex", "next_project");
  if (next && next[0]) {
    comm_strcpy(name, next, 0);  // cut to 31 bytes
    bool valid = wm->SetProjectName(name) == 0;
    if (valid) modify_sys_cfg("pex", "project", name);
    else PEX_ERR("CWorkMain::Init", "next project name '%s' invalid, ignored", name);
    // The choice of the next project is used once.
    modify_sys_cfg("pex", "next_project", "");
    if (valid) return;
  }
  comm_strcpy(name, "default", 0);
  if (const char* stored = get_sys_cfg("pex", "project")) comm_strcpy(name, stored, 0);
  if (wm->SetProjectName(name) != 0) {
    PEX_ERR("CWorkMain::Init", "project name '%s' invalid, using default", name);
    comm_strcpy(name, "default", 0);
    wm->SetProjectName(name);
  }
}

// "\" in a stored path is a separator: compare paths in one form.
std::string SlashForm(const char* path) {
  std::string s = path ? path : "";
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// The temporary files that saves cut short by a kill left behind, in every folder the engine
// saves into: the system configuration's, the change logs', the project's (pex.cfg), the
// product's (config.dat, matrix.dat) and both forms of the flow folder (a move between them may
// have been cut short). Only names of the safe save's own pattern go.
void RemoveLeftoverTemps(CWorkMain* wm) {
  const std::string project = wm->ProjectFolder();
  const std::string product = wm->ProductFolder();
  const std::string folders[] = {
      ".", "log", project, product, JoinPath(project, "flow"), JoinPath(product, "flow")};
  for (const std::string& folder : folders) {
    if (int n = remove_temp_files(folder.c_str()); n > 0) {
      PEX_ERR("CWorkMain::Init", "%d temporary files of unfinished saves removed from '%s'", n,
              trace_quote(folder).c_str());
    }
  }
}

}  // namespace

int32_t CWorkMain::Init() {
  SetLog(get_sys_cfg_int("log", "pex"));
  PEX_LOG(4, "pex init...");
  ChooseProject(this);
  Load();
  RemoveLeftoverTemps(this);
  // Remote clients are served from here on; until pex_init has set the initialised flag they
  // are refused like any caller.
  proxy_init();
  store::InitChangeLogs();
  return 0;
}

void CWorkMain::Load() {
  std::string folder = ProjectFolder();
  const char* loaded = get_sys_cfg("control", "path");
  // The machine-control library keeps the machine it loaded last; load only another one.
  if (!loaded || SlashForm(loaded) != SlashForm(folder.c_str())) control_load(folder.c_str());
  LoadContent();
}

void CWorkMain::LoadContent() {
  ReadConfig();
  const std::string product = ProductFolder();
  load_points(product.c_str());
  productConfig.Load(JoinPath(product, "config.dat"));
  CLockGuard e(engineLock);
  CreateAllTask();
  CreateSysVars();
  ReadMatrix();
  ReadWorkCfg();
}

int32_t CWorkMain::Startup() {
  // Refused inside another Startup or Shutdown of this thread (a sink of its messages).
  CServiceSection service(!OnEngineThread());
  if (!service.held()) return PEX_RET("CWorkMain::Startup", PEX_E_BUSY);
  return StartService();
}

int32_t CWorkMain::StartService() {
  if (GetStatus() != PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::Startup", PEX_E_BUSY);
  int32_t rc = control_startup();
  if (rc != 0) {
    send_message(PEX_MSG_OPERATOR, "系统服务启动失败.");
    return PEX_RET("CWorkMain::Startup", rc);
  }
  BlockStarts(false);
  CreateAllTask();
  CreateSysVars();
  StartAllSysProc();
  // The status is 2 before the main thread's first cycle: a signal read there (an emergency
  // stop held at start-up, a start or reset edge) acts on the started service, and no later
  // step of the start-up overwrites what it did.
  send_message(PEX_MSG_OPERATOR, "系统服务已启动.");
  SetStatus(PEX_SYS_WAIT_RESET);
  StartThread();
  return 0;
}

int32_t CWorkMain::Shutdown() {
  // Shutting down joins the main thread and waits for every flow and task thread: never from
  // one of them (a script, a host sink or a callback running there).
  if (OnEngineThread()) {
    PEX_ERR("CWorkMain::Shutdown", "called on an engine thread, refused");
    return PEX_RET("CWorkMain::Shutdown", PEX_E_BUSY);
  }
  CServiceSection service(true);
  if (!service.held()) {
    PEX_ERR("CWorkMain::Shutdown", "called inside a start or shutdown of the service, refused");
    return PEX_RET("CWorkMain::Shutdown", PEX_E_BUSY);
  }
  return StopService();
}

int32_t CWorkMain::StopService() {
  if (GetStatus() == PEX_SYS_NOT_INIT) return PEX_RET("CWorkMain::Shutdown", PEX_E_BUSY);
  // From here on no run starts by any path; the resets below still work.
  BlockStarts(true);
  CloseThread();
  ResetAllSysProc();
  ResetAllNormalProc();
  ResetAllTask(false);
  ForgetPausedStations();  // halted with their tasks; none is resumed after the next start
  DeleteAllTask();
  control_shutdown();
  send_message(PEX_MSG_OPERATOR, "系统服务已停止.");
  SetStatus(PEX_SYS_NOT_INIT);
  return 0;
}

void CWorkMain::Deinit() {
  Shutdown();  // -984 when the service was not started: nothing to end
  Unload();
  {
    CLockGuard e(engineLock);
    engine->notifications.Clear();
  }
  PEX_LOG(4, "pex deinit...");
}

void CWorkMain::Unload() {
  SaveAllProc(false);
  DeleteAllProc();
  if (config) config->save(0);
  SaveMatrixIfDirty(false);
}

bool CWorkMain::SaveModifiedFlows(const char* fn) {
  std::vector<FlowPtr> flows;
  GetAllProc(flows);
  bool saved = true;
  for (auto& f : flows) {
    if (store::Save(*f, false) == 0) continue;
    PEX_ERR(fn, "proc %d not saved to '%s', nothing switched", f->GetId(),
            trace_quote(GetFlowPath()).c_str());
    saved = false;
  }
  return saved;
}

int32_t CWorkMain::SwitchProject(const char* name) {
  constexpr const char* fn = "CWorkMain::LoadProjects";
  // The switch joins the main thread and waits for the flow, task and notification threads of
  // the old project: never on one of them.
  if (OnEngineThread()) {
    PEX_ERR(fn, "called on an engine thread, refused");
    return PEX_RET(fn, PEX_E_BUSY);
  }
  // Held from before the shutdown until after the restart: no other start or shutdown of the
  // service comes in between.
  CServiceSection service(true);
  if (!service.held()) {
    PEX_ERR(fn, "called inside a start or shutdown of the service, refused");
    return PEX_RET(fn, PEX_E_BUSY);
  }
  // The old project's changes reach its files, or nothing is switched.
  if (!SaveModifiedFlows(fn)) return PEX_RET(fn, PEX_E_FILE_WRITE);
  const bool wasRunning = GetStatus() != PEX_SYS_NOT_INIT;
  // The main thread takes the engine lock in its cycle: it is joined before the lock is taken.
  if (wasRunning) StopService();
  // The registrations go with the old project; a callback still running may call the engine,
  // so it is waited for before the engine lock is taken.
  engine->notifications.Clear();
  engine->notifications.WaitJobs(fn);
  {
    CLockGuard e(engineLock);
    Unload();
    DeleteAllTask();  // the old machine's station tasks go with it
    SetProjectName(name);
    modify_sys_cfg("pex", "project", name);
    control_load(ProjectFolder().c_str());
    LoadContent();
  }
  if (!wasRunning) return 0;
  // A restart the machine refuses leaves the new project loaded and the service down.
  const int32_t rc = StartService();
  return rc == 0 ? 0 : PEX_RET(fn, rc);
}

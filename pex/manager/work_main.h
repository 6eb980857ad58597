// work_main.h: the work manager CWorkMain, the one object that holds the engine together. It
// owns the engine's parts, one per lock (CWorkEngine: the registry, the system status, the
// station lists, the options, the folders, the notifications, the work plates), holds the
// engine lock E for structural work, runs the main thread, and keeps every operation of the
// Parts callable by its name: where the work is a part's, the member forwards to it.
//
// Locks (docs/locks.md): E engineLock; the parts' own locks (R, S and the leaf locks) are
// private to them. Lookups return shared pointers that stay valid after the lock is released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/codes.h"
#include "core/engine_thread.h"
#include "core/handles.h"
#include "core/ids.h"
#include "core/text_check.h"
#include "core/thread_safety.h"
#include "core/trace.h"
#include "manager/product_config.h"
#include "manager/registry.h"
#include "manager/work_engine.h"
#include "oskit.h"
#include "pex.h"

class IConfig;
class IPVar;
class IStation;

class CWorkMain {
 public:
  // ---- work_main.cpp: the singleton, the parts, the engine lock -----------------------------
  static CWorkMain* GetInstance();  // the singleton, created by the first call (thread-safe)
  static CWorkMain* Instance();     // the singleton or NULL; never creates (engine code)
  static void ReleaseInstance();    // deletes the singleton once; NULL afterwards
  CWorkMain();                      // the parts (empty, status 0), configuration object
  virtual ~CWorkMain();             // Deinit, callbacks, flow and task threads waited for,
                                    // serving ended, registry emptied
  CWorkMain(const CWorkMain&) = delete;
  CWorkMain& operator=(const CWorkMain&) = delete;

  // The engine: the interface that flows, tasks and nodes are made on, and its parts, one per
  // lock.
  CWorkEngine& Engine() { return *engine; }
  EnginePtr SharedEngine() { return engine; }
  CRegistry& Registry() { return engine->registry; }
  CSystemStatus& Status() { return engine->status; }
  CStationLists& Stations() { return engine->stations; }
  COptions& Options() { return engine->options; }
  CFolders& Folders() { return engine->folders; }
  CNotifyRegistry& Notifications() { return engine->notifications; }

  // ---- registry (registry.cpp): lookups ------------------------------------------------------
  FlowPtr GetFlow(int32_t pid) { return engine->registry.GetFlow(pid); }
  FlowPtr GetFlowByName(const char* name) { return engine->registry.GetFlowByName(name); }
  StepPtr GetStep(int32_t sid) { return engine->registry.GetStep(sid); }
  NodePtr GetNode(int32_t nid) { return engine->registry.GetNode(nid); }
  TaskPtr GetTask(int32_t id) { return engine->registry.GetTask(id); }
  FlowPtr FindFlowHandle(const IFlow* handle) { return engine->registry.FindFlowHandle(handle); }

  // Enters the engine lock for a structural service: on a caller's thread it waits; on an engine
  // thread (a script or a host sink called there) it tries for at most 1 s of real time, and
  // false means "refuse with -984". The caller hands the entry to a guard:
  //   if (!EnterEngine()) return PEX_RET(fn, PEX_E_BUSY);
  //   CLockGuard e(EngineLock(), kAdoptLock);
  bool EnterEngine() TRY_ACQUIRE(true, engineLock);
  CLock& EngineLock() RETURN_CAPABILITY(engineLock) { return engineLock; }  // E

  // ---- lifecycle.cpp: start-up and shut-down -------------------------------------------------
  int32_t Init();      // log switch, project choice, Load, leftover temporaries, serving,
                       // change logs
  void Load();         // machine configuration, options, points, product, tasks, flows
  int32_t Startup();   // start the service: 0, -984, or the machine-control code
  int32_t Shutdown();  // end the service: 0, or -984 (not started, or on an engine thread)
  void Deinit();       // shut down, save and delete flows, save options and plates

  // ---- projects.cpp: projects and products on disk ---------------------------------------------
  // A name is a folder name of 1..31 bytes (the one folder-name check); every operation refuses
  // any other with -1000 before it touches the disk. Projects are the folders of "project",
  // products those of the product root.
  int32_t CreateProject(const char* name);  // 0; -1000; -985 exists; -980 not made
  int32_t DeleteProject(const char* name);  // 0; -1000; -986 missing; -984 in use; -980
  int32_t CopyProject(const char* dst, const char* src);  // into dst; 0; -1000; -986; -985; -980
  int32_t LoadProject(const char* name);   // chosen for the next start; 0; -1000; -980
  int32_t LoadProjects(const char* name);  // switched now; 0; -1000; -984; -980; machine code
  int32_t GetAllProject(char* out, size_t capacity = SIZE_MAX);  // name list, its bytes
  int32_t CreateProduct(const char* name);                       // as CreateProject
  int32_t DeleteProduct(const char* name);                       // as DeleteProject
  int32_t CopyProduct(const char* dst, const char* src);         // as CopyProject
  int32_t LoadProduct(const char* name);  // switched now; 0; -1000; -984; -980
  int32_t GetAllProduct(char* out, size_t capacity = SIZE_MAX);  // name list, its bytes
  int32_t SetProductPath(const char* path);  // root moved, products copied; 0; -1000; -984; -980
  // The product configuration items (product_config.cpp).
  int32_t SetProductCfg(const TCfgItem* item) { return productConfig.SetProductCfg(item); }
  int32_t GetProductCfg(TCfgItem* io) { return productConfig.GetProductCfg(io); }
  int32_t GetProductCfgList(TCfgItem* items, int32_t max) {
    return productConfig.GetProductCfgList(items, max);
  }

  // ---- system status (system_status.cpp) ------------------------------------------------------
  int32_t GetStatus() const { return engine->status.Get(); }      // system status 0..7, no lock
  void SetStatus(int32_t status) { engine->status.Set(status); }  // the one way (but Return)
  // Back to the previous status; then the finish asked again (a reset or stop flow may have
  // ended during the pause, and its report found the system paused).
  void ReturnStatus() {
    if (engine->status.Return()) CheckRunFinish();
  }
  void CheckRunFinish() { engine->status.CheckRunFinish(engine->registry); }  // busy -> ready
  uint32_t StatusToken() const { return engine->status.Token(); }
  bool ReportWorking(CFlow* flow, uint32_t token) {
    return engine->status.ReportWorking(*flow, token);
  }
  // 0 allows the start; -1000, -984, -800 (shutting down).
  int32_t CheckProcStart(CFlow* flow) {
    return engine->status.CheckProcStart(flow, engine->registry);
  }
  int32_t StartSection(CFlow& flow, const std::function<int32_t()>& begin, uint32_t* token) {
    return engine->status.StartSection(flow, engine->registry, begin, token);
  }
  bool IsStartBlocked() const { return engine->status.IsStartBlocked(); }
  void BlockStarts(bool on) { engine->status.BlockStarts(on); }
  int32_t GetPrevStatus() const { return engine->status.Previous(); }
  static const char* StatusText(int32_t status) { return CSystemStatus::Text(status); }

  // ---- triggers.cpp: the triggers of the system inputs --------------------------------------
  void TriggerStart();               // start trigger
  void TriggerStop();                // stop trigger
  void TriggerReset();               // reset trigger
  void TriggerEStop(int32_t level);  // emergency stop by level, every cycle
  void TriggerPause();               // pause trigger
  void TriggerContinue();            // continue trigger
  void PauseStations();              // station side of a system pause
  void ResumeStations();             // each main-thread cycle: resume after a continue
  void ForgetPausedStations();       // a pause that ends in an e-stop or shutdown: list emptied
  bool IsResumePending() const { return engine->stations.IsResumePending(); }

  // ---- main_thread.cpp: system signals and the main thread ------------------------------------
  void CreateSysVars();  // the sixteen variables, six kept
  IPVar* CreateSysVar(const char* name, const char* group, bool system);  // made and set to 0
  int32_t AnalogSignal(int32_t index, int32_t value);  // soft signal 1..5; -800 before start
  // The soft signal of system input index (1 start, 2 reset, 3 emergency stop, 4 pause, 5 stop),
  // NULL before the variables are made or outside 1..5.
  IPVar* SoftSignal(int32_t index) const {
    return index >= 1 && index <= 5 ? softSignals[index - 1].load() : nullptr;
  }
  void CheckSignals();                // main thread: inputs OR soft signals -> triggers
  bool GetPauseSignal();              // pause input OR soft pause
  int32_t EStopLevel();               // emergency-stop input OR "pex_estop"
  void AutoSave();                    // every 5 s: options object and changed matrix.dat
  void AutoReset();                   // the one automatic reset
  void CheckProcSignals();            // each flow's own signal check and auto-save
  void StartThread();                 // start the main thread
  int32_t CloseThread();              // end and wait for it; -984 on the main thread itself
  static void MainThread(void* arg);  // the main thread's routine (arg: CWorkMain*)

  // ---- tasks.cpp: tasks ------------------------------------------------------------------------
  void CreateAllTask();  // station and flow tasks, nodes bound, errors re-parsed
  // The task of that id, made when missing, station bound.
  TaskPtr CreateTask(int32_t id) { return engine->CreateTask(id); }
  void DeleteTask(int32_t id);  // stop and drop the task; its nodes forget it
  void DeleteAllTask();         // every task
  void GetAllTask(std::vector<TaskPtr>& out) { engine->registry.AllTasks(out); }
  void ResetAllTask(bool emergency);  // stop every station and wait (bounded) for it
  int32_t GetTaskStatus(int32_t id, int32_t* pid, int32_t* sid, int32_t* nid);  // task state

  // ---- stations moved by running jog nodes (station_lists.cpp) --------------------------------
  void AddJogStation(IStation* station) { engine->stations.AddJog(station); }
  void RemoveJogStation(IStation* station) { engine->stations.RemoveJog(station); }
  void ClearJogStation() { engine->stations.ClearJog(); }

  // ---- run_services.cpp: run-control services ---------------------------------------------------
  int32_t BeginProc(int32_t pid, int32_t sid);       // start a flow; -800, -796
  int32_t StopProc(int32_t pid);                     // stop a flow; -800, -796
  int32_t ResetProc(int32_t pid);                    // reset a flow; -800, -796
  int32_t PauseProc(int32_t pid, int32_t pause);     // pause or continue; 0 whatever the flow says
  int32_t Debug(int32_t id);                         // debug a step or node; -800, -794, -988
  int32_t ClearBreak(int32_t id);                    // clear a step or node breakpoint
  int32_t JumpStep(int32_t sid);                     // jump the step's flow to it; -794
  int32_t JumpNode(int32_t nid);                     // continue the node's task at it; -793, -795
  int32_t GetProcStatus(int32_t pid, int32_t* sid);  // flow status, its run step; 0 for none
  int32_t GetProcCT(int32_t pid);                    // cycle time in ms; 0 for none

  // ---- flow_sets.cpp: sets of flows ---------------------------------------------------------
  void GetAllProc(std::vector<FlowPtr>& out) { engine->registry.AllFlows(out); }
  void GetSysProc(std::vector<FlowPtr>& out) { engine->registry.SysFlows(out); }        // type 6
  void GetNormalProc(std::vector<FlowPtr>& out) { engine->registry.NormalFlows(out); }  // 0..5
  void StartAllSysProc();        // Start(0) on each system flow
  void ResetAllSysProc();        // Reset on each system flow
  void ResetAllNormalProc();     // Reset on each normal flow
  void SaveAllProc(bool force);  // Save(force) on each flow
  void DeleteAllProc();          // reset, unregister and drop every flow

  // ---- notifications (notify_registry.cpp) --------------------------------------------------
  // 0; -1000 fn NULL; -991 fn registered already.
  int32_t RegistProc(ProcNotifyFn fn, void* user) { return engine->notifications.Regist(fn, user); }
  // 0; -1000 fn not registered.
  int32_t UnregistProc(ProcNotifyFn fn) { return engine->notifications.Unregist(fn); }
  // Only the registration made with this user pointer: 0; -1000.
  int32_t UnregistProc(ProcNotifyFn fn, const void* user) {
    return engine->notifications.UnregistOf(fn, user);
  }
  // One pool job per registration; waits for none.
  void NotifyProc(int32_t kind, int32_t nid) { engine->notifications.Notify(kind, nid); }
  static int32_t NotifyThread(TNotifyJob* job) { return CNotifyRegistry::NotifyThread(job); }
  // Frees every registration, then waits with no lock held until every notification job
  // handed out has returned; never under the engine lock (a callback may need it).
  void DropNotifications();

  // ---- registry (registry.cpp): ids and registration ---------------------------------------
  int32_t GetFreeProcId(int32_t hint) { return engine->registry.GetFreeProcId(hint); }
  int32_t GetFreeStepId(int32_t hint) { return engine->registry.GetFreeStepId(hint); }
  int32_t GetFreeNodeId(int32_t hint) { return engine->registry.GetFreeNodeId(hint); }
  int32_t RegisterStep(const StepPtr& step) { return engine->registry.RegisterStep(step); }
  void UnregisterStep(int32_t sid, const TStep* only = nullptr) {
    engine->registry.UnregisterStep(sid, only);
  }
  int32_t RegisterNode(const NodePtr& node) { return engine->registry.RegisterNode(node); }
  void UnregisterNode(int32_t nid, const CNode* only = nullptr) {
    engine->registry.UnregisterNode(nid, only);
  }
  int32_t RegistSysProc(const FlowPtr& flow, int32_t type) {
    return engine->registry.RegistSysProc(flow, type);
  }
  int32_t UnregistSysProc(const CFlow* flow) { return engine->registry.UnregistSysProc(flow); }
  int32_t GetAllFlow(std::vector<FlowPtr>& out) { return engine->registry.AllFlows(out); }
  FlowPtr GetSysProcSlot(int32_t type) { return engine->registry.GetSysProcSlot(type); }
  int32_t AddProc(const FlowPtr& flow) { return engine->registry.AddFlow(flow); }

  // ---- flow_folder.cpp: loading the flow folder ---------------------------------------------
  int32_t ReadWorkCfg();  // replace all flows by the .proc files of the folder

  // ---- options (core/options.cpp; pex.cfg and a changed set: options_apply.cpp) -----------
  void ReadConfig();                      // options, product root and name, folders made
  int32_t SetConfig(const TPexCfg* cfg);  // changed fields acted on; 0 or -1000
  void GetConfig(TPexCfg* out) const { engine->options.Copy(out); }  // consistent copy
  int32_t Opt(int32_t TPexCfg::*field) const { return engine->options.Get(field); }
  bool IsLog() const { return engine->options.IsLog(); }
  bool IsAutoContinue() const { return engine->options.IsAutoContinue(); }
  bool IsStartPause() const { return engine->options.IsStartPause(); }
  bool IsStopProc() const { return engine->options.IsStopProc(); }
  bool IsSaveTxt() const { return engine->options.IsSaveTxt(); }
  bool IsOffPause() const { return engine->options.IsOffPause(); }
  bool IsOffIOChk() const { return engine->options.IsOffIOChk(); }
  bool IsOffVision() const { return engine->options.IsOffVision(); }
  bool IsOffWarn() const { return engine->options.IsOffWarn(); }
  bool IsOffMoveWarn() const { return engine->options.IsOffMoveWarn(); }
  bool IsNodeMsgOn() const { return engine->options.IsNodeMsgOn(); }
  bool IsPauseNoStop() const { return engine->options.IsPauseNoStop(); }
  bool IsSetFlowPath() const { return engine->options.IsSetFlowPath(); }
  bool IsOffBreak() const { return engine->options.IsOffBreak(); }
  bool IsOffMove() const { return engine->options.IsOffMove(); }
  bool IsManyReset() const { return engine->options.IsManyReset(); }
  bool IsAutoReset() const { return engine->options.IsAutoReset(); }
  bool IsResetStop() const { return engine->options.IsResetStop(); }
  void SetLog(int32_t value) { engine->options.SetLog(value); }  // the log switch (Init)
  IConfig* GetIConfig() { return config; }  // the configuration object of pex.cfg

  // ---- project and product as far as start-up needs them; the flow folder (folders.cpp) ------
  int32_t SetProjectName(const char* name) { return engine->folders.SetProjectName(name); }
  int32_t SetProductName(const char* name) { return engine->folders.SetProductName(name); }
  void SetProductRoot(const char* root) { engine->folders.SetProductRoot(root); }
  int32_t GetCurProject(char* out) { return engine->folders.GetCurProject(out); }
  int32_t GetCurProduct(char* out) { return engine->folders.GetCurProduct(out); }
  int32_t GetProductPath(char* out) { return engine->folders.GetProductPath(out); }
  std::string ProjectFolder() { return engine->folders.ProjectFolder(); }  // "project/<project>"
  std::string ProductFolder() { return engine->folders.ProductFolder(); }  // "<root>/<product>"
  void UpdateFlowPath() { engine->folders.UpdateFlowPath(Opt(&TPexCfg::bsetFlowPath) != 0); }
  // Copies in this thread's buffer, valid until its next call of the same getter.
  const char* GetFlowPath();     // the flow folder
  const char* GetProductRoot();  // the product root
  const char* GetProjectName();  // the current project name
  const char* GetProductName();  // the current product name

  // ---- work plates, ids 1..20, -1000 for any other (plate/plate_table.cpp; the services that
  // take the engine lock or the product's matrix.dat: plate_services.cpp) --------------------
  CWork* GetWork(int32_t id) { return engine->plates.Get(id); }  // NULL outside 1..20; no lock
  // Every plate back to its stored current node. The reset trigger runs it on the main thread,
  // which never waits for the engine lock: the restore takes only the plate locks.
  void ResetAllWork() { engine->plates.ResetAll(); }
  void ReadMatrix();                   // plates := the current product's matrix.dat (E)
  void SaveMatrixIfDirty(bool force);  // matrix.dat when behind the plates, or forced (E)
  // Before a product switch changes the product: the plates' changes written to this product's
  // matrix.dat, so that they never land in the next product's (E). The ReadMatrix of the
  // switch then takes the new product's plates.
  void SaveMatrixBeforeSwitch();
  void SetMatrixDirty() { engine->plates.SetDirty(); }  // a plate's record changed
  int32_t SetMatrix(int32_t id, TMatrix* m);            // E; name unique, id written; -985, -986
  int32_t UpdateMatrixPos(int32_t id, double x1, double y1, double x2, double y2, double x3,
                          double y3);  // E; three-point mapping; -984 while in work
  int32_t EnableMatrixNode(int32_t id, int32_t node, int32_t enable);  // E; -990
  int32_t GetMatrix(int32_t id, TMatrix* out) { return engine->plates.GetMatrix(id, out); }
  int32_t GetMatrixInfo(int32_t id, TMatrixInfo* out) { return engine->plates.GetInfo(id, out); }
  // -1000 when none is current, or none follows.
  int32_t GetMatrixCurNode(int32_t id, TMatrixNode* out) {
    return engine->plates.GetCurNode(id, out);
  }
  int32_t GetMatrixNextNode(int32_t id, TMatrixNode* out) {
    return engine->plates.GetNextNode(id, out);
  }
  int32_t GetMatrixNode(int32_t id, int32_t node, TMatrixNode* out) {
    return engine->plates.GetNode(id, node, out);
  }
  // -984 on a disabled plate.
  int32_t SetMatrixCurNode(int32_t id, int32_t node) { return engine->plates.SetCurNode(id, node); }

  // ---- edit_services.cpp: editing and query services (engine lock held across each) -------------
  int32_t CreateProc(TProcInfo* io);  // new flow; pid written back; -1000, -798
  int32_t InsertStep(int32_t pid, int32_t index, TStepInfo* record);  // record gets the sid
  int32_t InsertNode(int32_t sid, int32_t pos, TNodeInfo* record);    // record gets the nid
  int32_t InsertNode(int32_t sid, int32_t pos, int32_t task, const char* cmd);  // the new nid
  int32_t UpdateProc(const TProcInfo* record);       // header of the record's pid
  int32_t UpdateStep(TStepInfo* record);             // step of the record's sid
  int32_t UpdateNode(TNodeInfo* record);             // node of the record's nid
  int32_t UpdateNode(int32_t nid, const char* cmd);  // node's command line
  int32_t EnableStep(int32_t sid, int32_t enable);
  int32_t EnableNode(int32_t nid, int32_t enable);
  int32_t BreakStep(int32_t sid);
  int32_t BreakNode(int32_t nid);
  int32_t DeleteStep(int32_t sid);
  int32_t DeleteNode(int32_t nid);
  int32_t GetAllProcInfo(TProcInfo* out);           // count; sorted by pid when filled
  int32_t GetAllStep(int32_t pid, TStepInfo* out);  // count; 0 for no flow
  int32_t GetAllNode(int32_t sid, TNodeInfo* out);  // count; 0 for no step
  int32_t GetAllNode(int32_t sid, int32_t task, TNodeInfo* out);  // one task's nodes
  int32_t GetProcInfo(int32_t pid, TProcInfo* out);               // 0; -1000; -988
  int32_t GetStepInfo(int32_t sid, TStepInfo* out);               // 0; -988
  int32_t GetNodeInfo(int32_t nid, TNodeInfo* out);               // 0; -988
  int32_t GetNodeCmd(int32_t nid, char* out);                     // 200 bytes; 0; -988; -1000

 private:
  void ResetSpecial(int32_t type);  // Reset of special flow `type` when present
  void ReleaseEStop();              // the emergency stop's level fell: machine reset, or stands
  std::vector<TaskPtr> StopAllStations(bool emergency);    // each task's station told to stop,
                                                           // jog list emptied; nothing waited for
  void SettleStations(const std::vector<TaskPtr>& tasks);  // wait (bounded) while each moves,
                                                           // then clear an abnormal stop
  void StartSpecial(int32_t type);     // Start(0) of special flow `type` when present
  void MoveFlowFolder(int32_t value);  // bsetFlowPath changed: flows saved to the new folder
  // lifecycle.cpp: the parts of start-up, shut-down and a project switch.
  int32_t StartService();                   // Startup's work; the service section held
  int32_t StopService();                    // Shutdown's work; the service section held
  void LoadContent();                       // Load without the machine: options to flows
  void Unload();                            // flows saved and deleted, options and plates saved
  int32_t SwitchProject(const char* name);  // LoadProjects of a checked name
  bool SaveModifiedFlows(const char* fn);   // every modified flow saved; false when one was not
  int32_t StepIndexOf(const StepPtr& step, FlowPtr* flow);  // its flow and index, or -1

  // ---- fields ----------------------------------------------------------------------------
  std::shared_ptr<CWorkEngine> engine;  // the parts; made by the constructor, never NULL
  CLock engineLock;                     // E: the sequence of structural work (guards no field)
  IConfig* config = nullptr;            // pex.cfg and the product keys; never NULL
  CProductConfig productConfig;         // the product configuration items (values in config)
  // "pex_start" .. "pex_stop" by system input (index input - 1): stored under E, read by the
  // main thread without it.
  std::atomic<IPVar*> softSignals[5] = {};
  // StartThread and CloseThread change the thread handle; never both at once. CloseThread waits
  // for the main thread under it, which is safe: the main thread never takes it.
  CMutex threadMutex;
  HTHREAD thread GUARDED_BY(threadMutex) = nullptr;  // the main thread; NULL when none
  std::atomic<bool> threadRunning{false};            // the main thread is to keep cycling
};

// core/pexdef.h: the engine's shared vocabulary: status codes, enumerations, the trace macros, the
// shared-ownership handles and the forward declarations that every engine header uses.
// Implemented by: nothing but work_main.cpp, which defines the log switch and the code texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "jrnl.h"

// ---------------------------------------------------------------------------------------------
// Status codes. 0 is success; a positive result is a value (a count, a state, a new id).
// ---------------------------------------------------------------------------------------------
namespace pexrc {
constexpr int32_t kOk = 0;
constexpr int32_t kInvalidArg = -1000;      // invalid argument, malformed record, general failure
constexpr int32_t kFileVersion = -998;      // a flow file of another version
constexpr int32_t kTimeout = -997;          // an IO level, vision result or reply came too late
constexpr int32_t kNotInited = -996;        // the library is not initialised
constexpr int32_t kRegistered = -991;       // the notification callback is registered already
constexpr int32_t kTextTooLong = -990;      // a text (or path) would not fit its field
constexpr int32_t kNotFound = -988;         // no flow, step or node of that id
constexpr int32_t kMissing = -986;          // the named project or product folder does not exist
constexpr int32_t kExists = -985;           // a project, product or plate of that name exists
constexpr int32_t kBusy = -984;             // busy, or the wrong state for the request
constexpr int32_t kFileOpen = -981;         // a flow file cannot be opened
constexpr int32_t kFileWrite = -980;        // writing a flow file failed
constexpr int32_t kFileContent = -979;      // a flow file's content is invalid
constexpr int32_t kScript = -950;           // a script or command line does not compile or parse
constexpr int32_t kNoMotion = -900;         // a motion node on a task without a motion station
constexpr int32_t kHomeFailed = -896;       // homing failed
constexpr int32_t kAxisNotHome = -890;      // an axis is not at home after homing
constexpr int32_t kNotStarted = -800;       // the service is not started ("pex服务未运行.")
constexpr int32_t kNoCommand = -799;        // a command line without a command token
constexpr int32_t kProcType = -798;         // a flow type that the request does not allow
constexpr int32_t kNodeType = -797;         // a motion node bound to a task without a station
constexpr int32_t kNoProc = -796;           // no flow with that id
constexpr int32_t kNoTask = -795;           // no task with that id
constexpr int32_t kNoStep = -794;           // no step with that id
constexpr int32_t kNoNode = -793;           // no node with that id
constexpr int32_t kNoWork = -792;           // registered text only; nothing returns it
constexpr int32_t kMoveAborted = -791;      // a station stopped abnormally during a motion wait
constexpr int32_t kStepScript = -790;       // a step whose script did not compile is run
}  // namespace pexrc

// The registered texts of -800 .. -790, entry i for the code i - 800 (defined in work_main.cpp).
extern const char* const kPexErrTexts[11];

// ---------------------------------------------------------------------------------------------
// Enumerations (plain enums: the values cross records, files and the C interface as i32).
// ---------------------------------------------------------------------------------------------

// Proc type, field `type` of TProcInfo.
enum ProcType : int32_t {
  PROC_NORMAL = 0,    // normal flow
  PROC_MAIN = 1,      // started by the system start trigger
  PROC_RESET = 2,     // reset flow
  PROC_STOP = 3,      // stop flow
  PROC_PAUSE = 4,     // pause flow
  PROC_CONTINUE = 5,  // continue flow
  PROC_SYSTEM = 6,    // system flow, started with the service
};
constexpr int32_t kProcTypeCount = 7;

// Flow status as stored (0, 1, 3, 4, 5) and reported (2 is reported only).
enum FlowStatus : int32_t {
  FLOW_READY = 0,    // "就绪"
  FLOW_RUNNING = 1,  // "运行中"
  FLOW_PAUSED = 2,   // "暂停", reported over a stored 1, 3, 4 or 5
  FLOW_STOPPED = 3,  // "异常停止"
  FLOW_ERROR = 4,    // "状态异常"
  FLOW_BREAK = 5,    // held at a step breakpoint (no text)
};

// Step state and node state share their values.
enum ItemState : int32_t {
  STATE_NORMAL = 0,    // "正常"
  STATE_DISABLED = 1,  // "禁用"
  STATE_ERROR = 2,     // "解析异常": script or command line did not compile or parse
  STATE_BREAK = 3,     // "断点"
};

// Node type (TNodeType) and its keyword table belong to node.h.

// Notification kind: first argument of the flow-notification callback.
enum NotifyKind : int32_t {
  NOTIFY_CALLAPP = 0,  // a callapp node is reached (task state 3)
  NOTIFY_ERROR = 1,    // a node run error (task state 13)
  NOTIFY_WARN = 2,     // a node run alarm that no option passes over (task state 13)
};

// System status of the work manager; the names are the trace texts.
enum SysStatus : int32_t {
  SYS_UNINIT = 0,     // "未初始化": service not started
  SYS_ESTOP = 1,      // "急停"
  SYS_WAIT_RESET = 2, // "等待复位"
  SYS_READY = 3,      // "就绪"
  SYS_RESETTING = 4,  // "复位中"
  SYS_STOPPING = 5,   // "停止中"
  SYS_PAUSED = 6,     // "暂停"
  SYS_WORKING = 7,    // "工作中"
};

// Identifier ranges.
constexpr int32_t kPidFileMin = 1001;     // lowest pid accepted from a flow file
constexpr int32_t kPidMin = 1010;         // lowest pid given to a created flow
constexpr int32_t kPidMax = 1999;
constexpr int32_t kSidMin = 20001;
constexpr int32_t kSidMax = 29999;
constexpr int32_t kNidMin = 1000001;
constexpr int32_t kNidMax = 99999999;
constexpr int32_t kFlowTaskMin = 1001;    // task ids from here on are flow lanes
constexpr int32_t kWorkCount = 20;        // work plates, ids 1..20
constexpr int32_t kFileVersionValue = 2021;  // first value of every record file
inline bool IsStepId(int32_t id) { return id >= kSidMin && id <= kSidMax; }
// A flow's id, and so the id of its own task (which never has a station).
inline bool IsFlowId(int32_t id) { return id >= kPidFileMin && id <= kPidMax; }

// What the renumbering of duplicate ids at registration has learnt (registry lock): for an id
// it passed, the first id it then found free above it. Between two renumberings ids are only
// taken, never given back, so every id from a marked one up to its mark is still taken and a
// later search that lands in that run jumps past it. Loading a folder of many files that share
// their ids is so linear instead of quadratic. Any id given back drops every mark.
struct FreeIdMarks {
  std::unordered_map<int32_t, int32_t> next;  // passed id -> first id found free above it
  size_t mapSize = 0;  // size of the registry map after the last change the marks know of
};

// ---------------------------------------------------------------------------------------------
// Trace. Levels 1 (error detail) and 2 (failed returns) are always written and carry the source
// file, line and "Class::Method"; levels 3 (trigger notices), 4 (run-time information) and 5
// (thread and state changes) carry neither and are written only while the log switch is on.
// ---------------------------------------------------------------------------------------------

// The log switch (option `log` == 1); written only by the work manager, read everywhere.
extern std::atomic<bool> g_pexLog;
inline bool PexLogOn() { return g_pexLog.load(std::memory_order_relaxed); }

#if defined(__FILE_NAME__)
#define PEX_SRC __FILE_NAME__
#else
#define PEX_SRC __FILE__
#endif

// Level 1: detail of a refusal. fn is the literal "Class::Method".
#define PEX_ERR(fn, ...) trace(1, PEX_SRC, __LINE__, fn, __VA_ARGS__)
// Level 2: a failure that has no "return:%d" form (e.g. "read proc '%s' error.").
#define PEX_FAIL(fn, ...) trace(2, PEX_SRC, __LINE__, fn, __VA_ARGS__)
// Levels 3..5, only while the log switch is on.
#define PEX_LOG(level, ...)                                   \
  do {                                                        \
    if (PexLogOn()) trace((level), nullptr, 0, nullptr, __VA_ARGS__); \
  } while (0)

// The one "return:%d" helper: traces the code at level 2 and gives it back.
inline int32_t PexReturn(const char* file, int line, const char* fn, int32_t code) {
  trace(2, file, line, fn, "return:%d", code);
  return code;
}
// Usage: return PEX_RET("CFlow::Start", -988);
#define PEX_RET(fn, code) PexReturn(PEX_SRC, __LINE__, fn, (code))

// ---------------------------------------------------------------------------------------------
// Forward declarations and shared-ownership handles. Flows, steps, nodes, tasks and task runs
// are held by shared_ptr: a pointer looked up under a lock stays valid after the lock is
// released, and a running thread keeps alive what it runs (docs/locks.md).
// ---------------------------------------------------------------------------------------------
struct IFlow;
class CFlow;
struct TStep;
struct TaskRun;
class CTask;
class CNode;
class CWork;
class CWorkMain;

using FlowPtr = std::shared_ptr<CFlow>;
using StepPtr = std::shared_ptr<TStep>;
using NodePtr = std::shared_ptr<CNode>;
using TaskPtr = std::shared_ptr<CTask>;
using TaskRunPtr = std::shared_ptr<TaskRun>;

// ---------------------------------------------------------------------------------------------
// Which engine thread the caller is. Set by the flow thread, the task thread, the main thread
// and pool jobs for their whole life (EngineThreadScope); callers' threads keep THREAD_CALLER.
// Used to refuse waiting for oneself and to bound the engine lock on engine threads.
// ---------------------------------------------------------------------------------------------
enum EngineThreadKind : int32_t {
  THREAD_CALLER = 0,  // a host or remote caller's thread
  THREAD_MAIN = 1,    // the work manager's main thread
  THREAD_FLOW = 2,    // a flow thread (flow = its flow)
  THREAD_TASK = 3,    // a task thread (task = its task, flow = its run flow)
  THREAD_POOL = 4,    // a pool job of the engine (notifications)
};

struct EngineThread {
  int32_t kind = THREAD_CALLER;  // what this thread is
  const CFlow* flow = nullptr;   // the flow it runs for (flow and task threads)
  const CTask* task = nullptr;   // the task it runs (task threads)
};

inline thread_local EngineThread t_engineThread;  // one per thread
inline EngineThread& CurrentEngineThread() { return t_engineThread; }
inline bool OnEngineThread() { return t_engineThread.kind != THREAD_CALLER; }

// Marks the current thread for the lifetime of the scope, restoring what it was before.
class EngineThreadScope {
 public:
  EngineThreadScope(int32_t kind, const CFlow* flow, const CTask* task)
      : saved_(t_engineThread) {
    t_engineThread = EngineThread{kind, flow, task};
  }
  ~EngineThreadScope() { t_engineThread = saved_; }
  EngineThreadScope(const EngineThreadScope&) = delete;
  EngineThreadScope& operator=(const EngineThreadScope&) = delete;

 private:
  EngineThread saved_;
};

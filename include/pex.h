/*
 * pex.h: the public C interface of libpex, the flow engine of the controller.
 *
 * This is the only header a host includes. It compiles as C11 and as C++. Records cross the
 * interface by pointer, raw and whole: little-endian fixed-width integers, IEEE doubles and
 * zero-terminated character arrays, never pointers. Texts are UTF-8; user texts pass through
 * byte for byte.
 */
#ifndef PEX_H
#define PEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PEX_STDCALL
#define PEX_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define PEX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PEX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ============================================================================================
 * Shared constants
 * ========================================================================================== */

/* Status codes: 0 success, negative failure. */
#define PEX_OK 0
#define PEX_E_INVALID (-1000)       /* invalid argument; general failure */
#define PEX_E_VERSION (-998)        /* a record file of another version */
#define PEX_E_TIMEOUT (-997)        /* an IO level, vision result or reply did not come */
#define PEX_E_NOT_INIT (-996)       /* the library is not initialised */
#define PEX_E_REGISTERED (-991)     /* the notification callback is registered already */
#define PEX_E_TOO_LONG (-990)       /* a work plate's disabled-node text would be too long */
#define PEX_E_NOT_FOUND (-988)      /* no flow, step or node of that id */
#define PEX_E_MISSING (-986)        /* project or product folder missing; plate name a number */
#define PEX_E_EXISTS (-985)         /* exists already */
#define PEX_E_BUSY (-984)           /* busy, or the wrong state for the request */
#define PEX_E_FILE_OPEN (-981)      /* a flow file cannot be opened */
#define PEX_E_FILE_WRITE (-980)     /* writing a flow file failed */
#define PEX_E_FILE_CONTENT (-979)   /* a flow file's content is invalid */
#define PEX_E_SCRIPT (-950)         /* a script or command line does not compile or parse */
#define PEX_E_NO_MOTION (-900)      /* a motion node on a task without a motion station */
#define PEX_E_HOME_FAILED (-896)    /* homing failed */
#define PEX_E_AXIS_NOT_HOME (-890)  /* an axis is not at home after homing */
#define PEX_E_NOT_STARTED (-800)    /* the service is not started */
#define PEX_E_NODE_CMD (-799)       /* a node command line without a command token */
#define PEX_E_PROC_TYPE (-798)      /* a flow type the request does not allow */
#define PEX_E_NODE_TYPE (-797)      /* a motion node bound to a task without a station */
#define PEX_E_PROC_ID (-796)        /* no flow with that id */
#define PEX_E_TASK_ID (-795)        /* no task with that id */
#define PEX_E_STEP_ID (-794)        /* no step with that id */
#define PEX_E_NODE_ID (-793)        /* no node with that id */
#define PEX_E_NO_PLATE (-792)       /* no work plate needs work (text only) */
#define PEX_E_MOTION_STOPPED (-791) /* a station stopped abnormally during a wait for motion */
#define PEX_E_STEP_SCRIPT (-790)    /* a step whose script did not compile was run */

#define PEX_VERSION 2109      /* pex_version */
#define PEX_FILE_VERSION 2021 /* first value of .proc and matrix.dat */

/* Identifier ranges. */
#define PEX_PID_FILE_MIN 1001
#define PEX_PID_MIN 1010
#define PEX_PID_MAX 1999
#define PEX_SID_MIN 20001
#define PEX_SID_MAX 29999
#define PEX_NID_MIN 1000001
#define PEX_NID_MAX 99999999
#define PEX_MATRIX_COUNT 20 /* work plates, ids 1..20 */

/* Proc types. */
#define PEX_PROC_NORMAL 0
#define PEX_PROC_MAIN 1
#define PEX_PROC_RESET 2
#define PEX_PROC_STOP 3
#define PEX_PROC_PAUSE 4
#define PEX_PROC_CONTINUE 5
#define PEX_PROC_SYSTEM 6

/* Flow status. */
#define PEX_FLOW_READY 0
#define PEX_FLOW_RUNNING 1
#define PEX_FLOW_PAUSED 2
#define PEX_FLOW_STOPPED 3
#define PEX_FLOW_ERROR 4
#define PEX_FLOW_BREAK 5

/* Step and node state. */
#define PEX_STATE_NORMAL 0
#define PEX_STATE_DISABLED 1
#define PEX_STATE_ERROR 2
#define PEX_STATE_BREAK 3

/* System status. */
#define PEX_SYS_NOT_INIT 0
#define PEX_SYS_ESTOP 1
#define PEX_SYS_WAIT_RESET 2
#define PEX_SYS_READY 3
#define PEX_SYS_RESETTING 4
#define PEX_SYS_STOPPING 5
#define PEX_SYS_PAUSED 6
#define PEX_SYS_WORKING 7

/* Notification kinds (first argument of ProcNotifyFn). */
#define PEX_NOTIFY_CALLAPP 0
#define PEX_NOTIFY_ERROR 1
#define PEX_NOTIFY_ALARM 2

/* Host message types. */
#define PEX_MSG_OPERATOR 5
#define PEX_MSG_NEXT_PROJECT 7

/* Field sizes. */
#define PEX_NAME_SIZE 32
#define PEX_PATH_SIZE 256
#define PEX_CMD_SIZE 200
#define PEX_SCRIPT_SIZE 1024

/* ============================================================================================
 * Records of the exported interface
 * ========================================================================================== */

/* Flow header record, 104 bytes. */
typedef struct TProcInfo {
  char name[32];  /* the flow's name */
  char start[32]; /* start signal: an IO point's name, else a variable's; "" = none */
  char pause[32]; /* pause signal, likewise */
  int32_t pid;    /* flow id */
  int32_t type;   /* proc type 0..6 */
} TProcInfo;

/* Step record, 1064 bytes. */
typedef struct TStepInfo {
  char desc[32];     /* description */
  char script[1024]; /* step script; "" = none */
  int32_t sid;       /* step id */
  int32_t state;     /* step state 0..3 */
} TStepInfo;

/* Node record, 248 bytes. */
typedef struct TNodeInfo {
  char desc[32]; /* description */
  char cmd[200]; /* the arguments after the keyword, or the whole line without keyword */
  int32_t nid;   /* node id */
  int32_t task;  /* task id: a station id, or the flow id for the flow's own task */
  int32_t type;  /* node type 0..27 */
  int32_t state; /* node state 0..3 */
} TNodeInfo;

/* Options record, 72 bytes: 18 32-bit integers. */
typedef struct TPexCfg {
  int32_t log;
  int32_t manyReset;
  int32_t autoReset;
  int32_t autoContinue;
  int32_t resetStop;
  int32_t startPause;
  int32_t stopProc;
  int32_t bSaveTxt;
  int32_t offPause;
  int32_t offIOChk;
  int32_t offVision;
  int32_t offWarn;
  int32_t offMoveWarn;
  int32_t offNodeMsg;
  int32_t pauseNoStop;
  int32_t bsetFlowPath;
  int32_t offBreak;
  int32_t offMove;
} TPexCfg;

/* Product configuration item, 544 bytes. */
typedef struct TCfgItem {
  char section[128];
  char key[128];
  char value[32]; /* kept in the project's options file */
  char cfgs[256]; /* descriptor, kept in the product configuration */
} TCfgItem;

/* Work-plate settings, 824 bytes. */
typedef struct TMatrix {
  uint16_t id;        /* plate id 1..20; 0 in a plate never set */
  uint16_t bEnable;   /* enabled when not 0 */
  uint16_t bSavePos;  /* current node kept in the system configuration when not 0 */
  uint16_t bRunSType; /* S order when not 0 */
  double startX;      /* x of column 1 */
  double startY;      /* y of row 1 */
  char name[32];      /* plate name; never a number */
  char col[256];      /* column pitch list */
  char row[256];      /* row pitch list */
  char off[256];      /* disabled-node list */
} TMatrix;

/* Work-plate summary, 16 bytes. */
typedef struct TMatrixInfo {
  int32_t cols;
  int32_t rows;
  int32_t enabledCount;
  int32_t nodeCount;
} TMatrixInfo;

/* One work-plate node, 32 bytes. */
typedef struct TMatrixNode {
  int32_t index; /* visiting number */
  int32_t col;
  int32_t row;
  int32_t off; /* 1 disabled */
  double x;
  double y;
} TMatrixNode;

/* Flow-notification callback: kind (PEX_NOTIFY_*), the node id, the user pointer. */
typedef void(PEX_STDCALL* ProcNotifyFn)(int32_t kind, int32_t nid, void* user);

PEX_STATIC_ASSERT(sizeof(TProcInfo) == 104, "TProcInfo size");
PEX_STATIC_ASSERT(offsetof(TProcInfo, start) == 32, "TProcInfo.start");
PEX_STATIC_ASSERT(offsetof(TProcInfo, pause) == 64, "TProcInfo.pause");
PEX_STATIC_ASSERT(offsetof(TProcInfo, pid) == 96, "TProcInfo.pid");
PEX_STATIC_ASSERT(offsetof(TProcInfo, type) == 100, "TProcInfo.type");

PEX_STATIC_ASSERT(sizeof(TStepInfo) == 1064, "TStepInfo size");
PEX_STATIC_ASSERT(offsetof(TStepInfo, script) == 32, "TStepInfo.script");
PEX_STATIC_ASSERT(offsetof(TStepInfo, sid) == 1056, "TStepInfo.sid");
PEX_STATIC_ASSERT(offsetof(TStepInfo, state) == 1060, "TStepInfo.state");

PEX_STATIC_ASSERT(sizeof(TNodeInfo) == 248, "TNodeInfo size");
PEX_STATIC_ASSERT(offsetof(TNodeInfo, cmd) == 32, "TNodeInfo.cmd");
PEX_STATIC_ASSERT(offsetof(TNodeInfo, nid) == 232, "TNodeInfo.nid");
PEX_STATIC_ASSERT(offsetof(TNodeInfo, task) == 236, "TNodeInfo.task");
PEX_STATIC_ASSERT(offsetof(TNodeInfo, type) == 240, "TNodeInfo.type");
PEX_STATIC_ASSERT(offsetof(TNodeInfo, state) == 244, "TNodeInfo.state");

PEX_STATIC_ASSERT(sizeof(TPexCfg) == 72, "TPexCfg size");
PEX_STATIC_ASSERT(offsetof(TPexCfg, manyReset) == 4, "TPexCfg.manyReset");
PEX_STATIC_ASSERT(offsetof(TPexCfg, autoReset) == 8, "TPexCfg.autoReset");
PEX_STATIC_ASSERT(offsetof(TPexCfg, autoContinue) == 12, "TPexCfg.autoContinue");
PEX_STATIC_ASSERT(offsetof(TPexCfg, resetStop) == 16, "TPexCfg.resetStop");
PEX_STATIC_ASSERT(offsetof(TPexCfg, startPause) == 20, "TPexCfg.startPause");
PEX_STATIC_ASSERT(offsetof(TPexCfg, stopProc) == 24, "TPexCfg.stopProc");
PEX_STATIC_ASSERT(offsetof(TPexCfg, bSaveTxt) == 28, "TPexCfg.bSaveTxt");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offPause) == 32, "TPexCfg.offPause");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offIOChk) == 36, "TPexCfg.offIOChk");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offVision) == 40, "TPexCfg.offVision");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offWarn) == 44, "TPexCfg.offWarn");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offMoveWarn) == 48, "TPexCfg.offMoveWarn");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offNodeMsg) == 52, "TPexCfg.offNodeMsg");
PEX_STATIC_ASSERT(offsetof(TPexCfg, pauseNoStop) == 56, "TPexCfg.pauseNoStop");
PEX_STATIC_ASSERT(offsetof(TPexCfg, bsetFlowPath) == 60, "TPexCfg.bsetFlowPath");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offBreak) == 64, "TPexCfg.offBreak");
PEX_STATIC_ASSERT(offsetof(TPexCfg, offMove) == 68, "TPexCfg.offMove");

PEX_STATIC_ASSERT(sizeof(TCfgItem) == 544, "TCfgItem size");
PEX_STATIC_ASSERT(offsetof(TCfgItem, key) == 128, "TCfgItem.key");
PEX_STATIC_ASSERT(offsetof(TCfgItem, value) == 256, "TCfgItem.value");
PEX_STATIC_ASSERT(offsetof(TCfgItem, cfgs) == 288, "TCfgItem.cfgs");

PEX_STATIC_ASSERT(sizeof(TMatrix) == 824, "TMatrix size");
PEX_STATIC_ASSERT(offsetof(TMatrix, bEnable) == 2, "TMatrix.bEnable");
PEX_STATIC_ASSERT(offsetof(TMatrix, bSavePos) == 4, "TMatrix.bSavePos");
PEX_STATIC_ASSERT(offsetof(TMatrix, bRunSType) == 6, "TMatrix.bRunSType");
PEX_STATIC_ASSERT(offsetof(TMatrix, startX) == 8, "TMatrix.startX");
PEX_STATIC_ASSERT(offsetof(TMatrix, startY) == 16, "TMatrix.startY");
PEX_STATIC_ASSERT(offsetof(TMatrix, name) == 24, "TMatrix.name");
PEX_STATIC_ASSERT(offsetof(TMatrix, col) == 56, "TMatrix.col");
PEX_STATIC_ASSERT(offsetof(TMatrix, row) == 312, "TMatrix.row");
PEX_STATIC_ASSERT(offsetof(TMatrix, off) == 568, "TMatrix.off");

PEX_STATIC_ASSERT(sizeof(TMatrixInfo) == 16, "TMatrixInfo size");
PEX_STATIC_ASSERT(offsetof(TMatrixInfo, rows) == 4, "TMatrixInfo.rows");
PEX_STATIC_ASSERT(offsetof(TMatrixInfo, enabledCount) == 8, "TMatrixInfo.enabledCount");
PEX_STATIC_ASSERT(offsetof(TMatrixInfo, nodeCount) == 12, "TMatrixInfo.nodeCount");

PEX_STATIC_ASSERT(sizeof(TMatrixNode) == 32, "TMatrixNode size");
PEX_STATIC_ASSERT(offsetof(TMatrixNode, col) == 4, "TMatrixNode.col");
PEX_STATIC_ASSERT(offsetof(TMatrixNode, row) == 8, "TMatrixNode.row");
PEX_STATIC_ASSERT(offsetof(TMatrixNode, off) == 12, "TMatrixNode.off");
PEX_STATIC_ASSERT(offsetof(TMatrixNode, x) == 16, "TMatrixNode.x");
PEX_STATIC_ASSERT(offsetof(TMatrixNode, y) == 24, "TMatrixNode.y");

/* ============================================================================================
 * Exported functions
 * ========================================================================================== */

/*
 * Every function returns a signed 32-bit status (0 success, a negative PEX_E_* code on
 * failure) unless it says it returns a value. Functions other than pex_init, pex_version,
 * pex_chk_js and the IFlow_ family refuse before pex_init and after pex_deinit: with
 * PEX_E_NOT_INIT, or with 0 / NULL where "0 when refused" is said. No function writes past a
 * record or text field of the sizes given here; an incoming record whose text field has no
 * terminating NUL is refused with PEX_E_INVALID.
 *
 * List queries take no capacity: call once with a NULL buffer for the count, then with a buffer
 * of that many records. The filling call writes at most the count this thread's counting call
 * of the same list returned (else any thread's), and returns the number it wrote.
 */

/* Opaque handle of a flow, from get_iflow / get_iflows; valid while its flow exists. */
typedef struct IFlow IFlow;

/* ---- Library and service ---------------------------------------------------------------- */

/* Brings the library up once (loads the current project). 0; PEX_E_INVALID when bringing it up
 * failed (traced); again while up: nothing. */
PEX_API int32_t PEX_STDCALL pex_init(void);
/* Ends the service, saves and frees everything; returns once every notification callback has
 * returned. 0; PEX_E_NOT_INIT; PEX_E_BUSY when called from inside another call of this library
 * or on one of its threads (a notification callback's among them); PEX_E_INVALID when the
 * engine failed (traced). */
PEX_API int32_t PEX_STDCALL pex_deinit(void);
/* The library's version, PEX_VERSION; works without initialisation. */
PEX_API int32_t PEX_STDCALL pex_version(void);
/* Starts the service (status waiting for reset). 0; PEX_E_BUSY when started; else the
 * machine-control library's start-up code. */
PEX_API int32_t PEX_STDCALL pex_startup(void);
/* Ends the service. 0; PEX_E_BUSY when not started or called on one of the library's threads. */
PEX_API int32_t PEX_STDCALL pex_shutdown(void);
/* Whether a script compiles: 0, or PEX_E_SCRIPT with the message in err (256 bytes, may be
 * NULL). A NULL script is PEX_E_SCRIPT. Works without initialisation. PEX_E_INVALID when the
 * engine failed (traced). */
PEX_API int32_t PEX_STDCALL pex_chk_js(const char* script, char* err);

/* ---- Project and product --------------------------------------------------------------- */

/*
 * Projects are the folders of "project" in the application folder, products the folders of the
 * product root. A name is a folder name of 1 to 31 bytes: "", ".", "..", names with '/', '\',
 * ':' or a control character, and longer ones are PEX_E_INVALID, with nothing changed on disk.
 * Names compare as the file system does (case-sensitive), except where "any letter case" is
 * said. A copy or deletion never follows a symbolic link out of the tree, and nothing is copied
 * into itself.
 *
 * Name lists (get_all_project, get_all_product): each sub-folder's name with its NUL, in folder
 * order, then one more NUL; files and names of 32 bytes or more are not listed. With NULL the
 * byte length (0 when there is none); with a buffer at most the length this thread's last
 * counting call of the same list returned (else any thread's), whole names only, and the bytes
 * written (0 when not even one name fits: the buffer stays untouched).
 */

/* Creates project name. 0; PEX_E_EXISTS when anything has that name; PEX_E_FILE_WRITE. */
PEX_API int32_t PEX_STDCALL create_project(const char* name);
/* Deletes project name with its content. 0; PEX_E_MISSING; PEX_E_BUSY for the current project
 * (exact name) or a folder the engine works in; PEX_E_FILE_WRITE. */
PEX_API int32_t PEX_STDCALL delete_project(const char* name);
/* Copies project src into project dst (made when missing, else written into; a file of dst's
 * name is PEX_E_EXISTS). 0; PEX_E_MISSING (src); PEX_E_INVALID also for the same folder or a
 * link; PEX_E_FILE_WRITE. */
PEX_API int32_t PEX_STDCALL copy_project(const char* dst, const char* src);
/* Chooses project name for the next pex_init and sends the host message PEX_MSG_NEXT_PROJECT
 * (no text); the current project in any letter case withdraws the choice, sending nothing. 0. */
PEX_API int32_t PEX_STDCALL load_project(const char* name);
/* Switches to project name at once: the old project's modified flows saved (PEX_E_FILE_WRITE,
 * nothing switched, when one cannot be), the service ended, everything of the old project
 * saved and freed, the new project's machine, options, product and flows loaded, and the
 * service started again when it ran. Notification registrations are gone afterwards, and flow
 * handles taken before answer PEX_E_NOT_FOUND. PEX_E_BUSY on the library's threads or inside
 * another call of this library (a host sink); the machine's code when the restart fails. */
PEX_API int32_t PEX_STDCALL load_projects(const char* name);
/* The current project's name into out (32 bytes). 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_cur_project(char* out);
/* The name list of the projects into buf (see above); 0 when refused. */
PEX_API int32_t PEX_STDCALL get_all_project(char* buf);

/* As the project functions, in the product root. */
PEX_API int32_t PEX_STDCALL create_product(const char* name);
PEX_API int32_t PEX_STDCALL delete_product(const char* name);
PEX_API int32_t PEX_STDCALL copy_product(const char* dst, const char* src);
/* Switches to product name (also the current one again; a missing folder is not refused): the
 * work plates and, when flows live per product (bsetFlowPath non-zero), the modified flows are
 * saved first (PEX_E_FILE_WRITE, nothing switched, when a flow cannot be); then the points, the
 * product configuration, the work plates and the per-product flows of the new product are
 * read. 0; PEX_E_INVALID also when a file holds the name; PEX_E_BUSY on the library's
 * threads. */
PEX_API int32_t PEX_STDCALL load_product(const char* name);
/* The current product's name into out (32 bytes). 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_cur_product(char* out);
/* The name list of the products into buf (see above); 0 when refused. */
PEX_API int32_t PEX_STDCALL get_all_product(char* buf);
/* The product root folder into out (256 bytes). 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_product_path(char* out);
/* Moves the product root to path (a path inside the application folder is kept relative):
 * the old root's content is copied into the new one and the old one stays. The current root
 * in any letter case, or written another way: 0, nothing copied. PEX_E_INVALID for "", a path
 * of more than 212 bytes, or a root inside the current one (one that holds it is allowed);
 * PEX_E_FILE_WRITE. Remote clients may name only relative roots without "..". */
PEX_API int32_t PEX_STDCALL set_product_path(const char* path);

/*
 * Product configuration items: the descriptor (cfgs) is kept in the product's config.dat, the
 * value in the project's pex.cfg under the same section and key. Section and key must not be
 * empty; sections and keys compare in any letter case.
 */
/* Stores item's descriptor and value. 0; PEX_E_INVALID for NULL, a field without its NUL, or a
 * key the engine keeps itself (the options of section "pex", "path" and "name" of section
 * "product"); else the configuration layer's code. */
PEX_API int32_t PEX_STDCALL set_product_cfg(const TCfgItem* item);
/* The value and descriptor of io's section and key into io (a value of 32 bytes or more reads
 * as ""). 0; PEX_E_INVALID for NULL or a name without its NUL. */
PEX_API int32_t PEX_STDCALL get_product_cfg(TCfgItem* io);
/* NULL arr: the number of items of config.dat. Else at most max items (a negative max counts
 * as 0), in file order, filled as get_product_cfg fills one; the number filled. 0 when refused. */
PEX_API int32_t PEX_STDCALL get_product_cfg_list(TCfgItem* arr, int32_t max);

/* ---- Options ----------------------------------------------------------------------------- */

/* Applies the 18 options (changed fields take effect and are stored). 0; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL pex_set_cfg(const TPexCfg* cfg);
/* A consistent copy of the 18 options. 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL pex_get_cfg(TPexCfg* out);

/* ---- Status and signals ------------------------------------------------------------------ */

/* The system status PEX_SYS_*; 0 when refused. */
PEX_API int32_t PEX_STDCALL get_pex_status(void);
/* The flow status PEX_FLOW_*, *run_step (may be NULL) the step being run; 0 when refused, when
 * the service is not started or for no such flow. */
PEX_API int32_t PEX_STDCALL get_proc_status(int32_t pid, int32_t* run_step);
/* The task state; *pid, *sid, *nid (each may be NULL) its current node; 0 as above. */
PEX_API int32_t PEX_STDCALL get_task_status(int32_t task, int32_t* pid, int32_t* sid, int32_t* nid);
/* The flow's last cycle time in ms; 0 when refused or none. */
PEX_API int32_t PEX_STDCALL get_proc_ct(int32_t pid);
/* Sets soft signal index (1 start, 2 reset, 3 emergency stop, 4 pause, 5 stop) to value; other
 * indexes change nothing. 0; PEX_E_NOT_STARTED. */
PEX_API int32_t PEX_STDCALL pex_analog_signal(int32_t index, int32_t value);

/* ---- Run control (each: PEX_E_NOT_STARTED before pex_startup) ---------------------------- */

/* Starts flow pid at step step_id (0 = the first). 0; PEX_E_PROC_ID; the flow's refusal. */
PEX_API int32_t PEX_STDCALL proc_start(int32_t pid, int32_t step_id);
/* Stops the flow (status stopped). 0; PEX_E_PROC_ID; the flow's refusal. */
PEX_API int32_t PEX_STDCALL proc_stop(int32_t pid);
/* Resets the flow (status ready). 0; PEX_E_PROC_ID; the flow's refusal. */
PEX_API int32_t PEX_STDCALL proc_reset(int32_t pid);
/* Pauses (pause != 0) or continues the flow. 0, also when the flow refuses; PEX_E_PROC_ID. */
PEX_API int32_t PEX_STDCALL proc_pause(int32_t pid, int32_t pause);
/* Runs one step (a step id) or one node (any other id) alone. 0; PEX_E_STEP_ID; PEX_E_NOT_FOUND. */
PEX_API int32_t PEX_STDCALL proc_debug(int32_t id);
/* Releases the run held at a step or node breakpoint. 0; PEX_E_STEP_ID; PEX_E_TASK_ID. */
PEX_API int32_t PEX_STDCALL reset_break(int32_t id);
/* Makes the step's flow go on at that step. 0; PEX_E_STEP_ID; the flow's refusal. */
PEX_API int32_t PEX_STDCALL jump_step(int32_t sid);
/* Makes the node's task go on at that node. 0; PEX_E_NODE_ID; PEX_E_TASK_ID. */
PEX_API int32_t PEX_STDCALL jump_node(int32_t nid);

/* ---- Notifications ----------------------------------------------------------------------- */

/* Registers fn: when a task reaches a callapp node (PEX_NOTIFY_CALLAPP), or a node fails
 * (PEX_NOTIFY_ERROR) or raises an alarm (PEX_NOTIFY_ALARM), fn(kind, the node's id, user) runs
 * on a thread of the library's pool; calls may come at once and in any order, and fn may call
 * the library (pex_deinit excepted: PEX_E_BUSY). 0; PEX_E_REGISTERED when fn is registered
 * already (with any user pointer); PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL regist_proc_notify(ProcNotifyFn fn, void* user);
/* Removes fn's registration; an event raised before may still reach fn. 0; PEX_E_INVALID when
 * fn is not registered. */
PEX_API int32_t PEX_STDCALL unregist_proc_notify(ProcNotifyFn fn);

/* ---- Editing ----------------------------------------------------------------------------- */

/* New flow from io (name, signals, type); its pid written into io. 0; PEX_E_PROC_TYPE;
 * PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL create_proc(TProcInfo* io);
/* New header of flow info->pid. 0; PEX_E_PROC_TYPE; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL update_proc(const TProcInfo* info);
/* New step at pos of flow pid; its sid written into io. 0; PEX_E_NOT_FOUND; PEX_E_BUSY;
 * PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL insert_step(int32_t pid, int32_t pos, TStepInfo* io);
/* New description, script and state of step info->sid. 0; PEX_E_STEP_ID; PEX_E_BUSY;
 * PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL update_step(const TStepInfo* info);
/* Enables (enable != 0) or disables a step. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL enable_step(int32_t sid, int32_t enable);
/* Sets a breakpoint on a step. 0; PEX_E_NOT_FOUND; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL break_step(int32_t sid);
/* Deletes a step and its nodes. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL delete_step(int32_t sid);
/* New node at pos of step sid; its nid written into io. 0; PEX_E_NOT_FOUND; PEX_E_BUSY;
 * PEX_E_SCRIPT; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL insert_node(int32_t sid, int32_t pos, TNodeInfo* io);
/* New node from a command line (200 bytes) on task: its nid (> 0); or the codes of
 * insert_node. */
PEX_API int32_t PEX_STDCALL insert_node_by_cmd(int32_t sid, int32_t pos, int32_t task,
                                               const char* cmd);
/* New content of node info->nid. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID; a parse code. */
PEX_API int32_t PEX_STDCALL update_node(const TNodeInfo* info);
/* New command line of node nid. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID; a parse code. */
PEX_API int32_t PEX_STDCALL update_node_by_cmd(int32_t nid, const char* cmd);
/* Enables (enable != 0) or disables a node. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL enable_node(int32_t nid, int32_t enable);
/* Sets a breakpoint on a node. 0; PEX_E_NOT_FOUND; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL break_node(int32_t nid);
/* Deletes a node. 0; PEX_E_NOT_FOUND; PEX_E_BUSY; PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL delete_node(int32_t nid);

/* ---- Queries ----------------------------------------------------------------------------- */

/* Every flow's header, ascending pid: the count (NULL arr) or the number written; 0 refused. */
PEX_API int32_t PEX_STDCALL get_all_proc(TProcInfo* arr);
/* The steps of flow pid: count or number written; 0 when refused or for no such flow. */
PEX_API int32_t PEX_STDCALL get_all_step(int32_t pid, TStepInfo* arr);
/* The nodes of step sid: count or number written; 0 when refused or for no such step. */
PEX_API int32_t PEX_STDCALL get_all_node(int32_t sid, TNodeInfo* arr);
/* The nodes of step sid bound to task: count or number written; 0 as get_all_node. */
PEX_API int32_t PEX_STDCALL get_task_node(int32_t sid, int32_t task, TNodeInfo* arr);
/* Flow pid's header into out (NULL: nothing copied). 0; PEX_E_NOT_FOUND; PEX_E_INVALID (pid 0). */
PEX_API int32_t PEX_STDCALL get_proc_info(int32_t pid, TProcInfo* out);
/* Step sid's record into out (NULL: nothing copied). 0; PEX_E_NOT_FOUND. */
PEX_API int32_t PEX_STDCALL get_step_info(int32_t sid, TStepInfo* out);
/* Node nid's record into out (NULL: nothing copied). 0; PEX_E_NOT_FOUND. */
PEX_API int32_t PEX_STDCALL get_node_info(int32_t nid, TNodeInfo* out);
/* Node nid's command line, keyword and arguments, into out (200 bytes). 0; PEX_E_NOT_FOUND;
 * PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_node_cmd(int32_t nid, char* out);

/* ---- Flows as handles ---------------------------------------------------------------------- */

/* The handle of flow pid; NULL when refused or for no such flow. */
PEX_API IFlow* PEX_STDCALL get_iflow(int32_t pid);
/* The handle of a flow of exactly that name; NULL when refused, for NULL or when none. */
PEX_API IFlow* PEX_STDCALL get_iflows(const char* name);
/* The IFlow_ functions act on the handle's flow: PEX_E_INVALID for a NULL handle,
 * PEX_E_NOT_FOUND for a handle whose flow no longer exists; else the flow's result. */
PEX_API int32_t PEX_STDCALL IFlow_Start(IFlow* flow, int32_t step_id); /* 0 = first step */
PEX_API int32_t PEX_STDCALL IFlow_Debug(IFlow* flow, int32_t id);      /* step or node id */
PEX_API int32_t PEX_STDCALL IFlow_Pause(IFlow* flow);
PEX_API int32_t PEX_STDCALL IFlow_Continue(IFlow* flow);
PEX_API int32_t PEX_STDCALL IFlow_Stop(IFlow* flow);
PEX_API int32_t PEX_STDCALL IFlow_Reset(IFlow* flow);
PEX_API int32_t PEX_STDCALL IFlow_GetStatus(IFlow* flow);  /* the flow status PEX_FLOW_* */
PEX_API int32_t PEX_STDCALL IFlow_GetRunCT(IFlow* flow);   /* last cycle time, ms */
PEX_API int32_t PEX_STDCALL IFlow_GetRunStep(IFlow* flow); /* step being run, 0 when none */

/* ---- Work plates (mid 1..PEX_MATRIX_COUNT; PEX_E_INVALID for any other) --------------------
 * A plate is a grid of nodes numbered in visiting order. Its lists: col and row of pitches,
 * items "p" or "p*count" joined by ","; off of disabled nodes, ascending items "n" or "a-b". */

/* Applies settings to plate mid, info->id := mid. 0; PEX_E_EXISTS (the name of another plate,
 * ASCII letters in either case alike); PEX_E_MISSING (a name that is a number); PEX_E_INVALID
 * (NULL, a list that does not parse, more than 1,000,000 nodes). A refusal changes nothing. */
PEX_API int32_t PEX_STDCALL set_matrix(int32_t mid, TMatrix* info);
/* Plate mid's settings as last applied into out. 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_matrix(int32_t mid, TMatrix* out);
/* Switches one node: enable 1 a disabled node on, 0 an enabled node off; the plate's off list
 * follows. 0; PEX_E_TOO_LONG (the list would not fit: nothing switched); PEX_E_INVALID. */
PEX_API int32_t PEX_STDCALL enable_matrix_node(int32_t mid, int32_t node, int32_t enable);
/* Columns, rows, enabled and total node counts into out. 0; PEX_E_INVALID for NULL. */
PEX_API int32_t PEX_STDCALL get_matrix_info(int32_t mid, TMatrixInfo* out);
/* Node `node` (1..nodeCount) into out. 0; PEX_E_INVALID (out zeroed when not NULL). */
PEX_API int32_t PEX_STDCALL get_matrix_node(int32_t mid, int32_t node, TMatrixNode* out);
/* The current node (the one handed out last) into out. 0; PEX_E_INVALID, also when none is
 * current (out zeroed when not NULL). */
PEX_API int32_t PEX_STDCALL get_matrix_cur_node(int32_t mid, TMatrixNode* out);
/* Makes node current (0: none; a disabled node above 1 moves on to the next enabled one).
 * 0; PEX_E_BUSY on a disabled plate; PEX_E_INVALID outside 0..nodeCount. */
PEX_API int32_t PEX_STDCALL set_matrix_cur_node(int32_t mid, int32_t node);
/* Three-point mapping: P1 taught at column 1 of row 1, P2 at the last column of row 1, P3 at
 * column 1 of the last row; the positions hold until the next set_matrix. 0; PEX_E_BUSY while a
 * node is current. */
PEX_API int32_t PEX_STDCALL update_matrix_pos(int32_t mid, double x1, double y1, double x2,
                                              double y2, double x3, double y3);

#ifdef __cplusplus
}
#endif

#endif /* PEX_H */

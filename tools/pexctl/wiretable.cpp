#include "wiretable.h"

#include <bit>
#include <cstddef>

#include "pex.h"

// Records travel byte for byte in their interface layout, numbers little-endian.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

namespace pexwire {

namespace {

#define I32_FIELD(rec, f) \
  FieldSpec { #f, Field::I32, offsetof(rec, f), 4 }
#define F64_FIELD(rec, f) \
  FieldSpec { #f, Field::F64, offsetof(rec, f), 8 }
#define TEXT_FIELD(rec, f) \
  FieldSpec { #f, Field::Text, offsetof(rec, f), sizeof(rec::f) }

constexpr FieldSpec kProcInfoFields[] = {TEXT_FIELD(TProcInfo, name), TEXT_FIELD(TProcInfo, start),
                                         TEXT_FIELD(TProcInfo, pause), I32_FIELD(TProcInfo, pid),
                                         I32_FIELD(TProcInfo, type)};
constexpr FieldSpec kStepInfoFields[] = {TEXT_FIELD(TStepInfo, desc), TEXT_FIELD(TStepInfo, script),
                                         I32_FIELD(TStepInfo, sid), I32_FIELD(TStepInfo, state)};
constexpr FieldSpec kNodeInfoFields[] = {TEXT_FIELD(TNodeInfo, desc), TEXT_FIELD(TNodeInfo, cmd),
                                         I32_FIELD(TNodeInfo, nid),   I32_FIELD(TNodeInfo, task),
                                         I32_FIELD(TNodeInfo, type),  I32_FIELD(TNodeInfo, state)};
constexpr FieldSpec kPexCfgFields[] = {
    I32_FIELD(TPexCfg, log),         I32_FIELD(TPexCfg, manyReset),
    I32_FIELD(TPexCfg, autoReset),   I32_FIELD(TPexCfg, autoContinue),
    I32_FIELD(TPexCfg, resetStop),   I32_FIELD(TPexCfg, startPause),
    I32_FIELD(TPexCfg, stopProc),    I32_FIELD(TPexCfg, bSaveTxt),
    I32_FIELD(TPexCfg, offPause),    I32_FIELD(TPexCfg, offIOChk),
    I32_FIELD(TPexCfg, offVision),   I32_FIELD(TPexCfg, offWarn),
    I32_FIELD(TPexCfg, offMoveWarn), I32_FIELD(TPexCfg, offNodeMsg),
    I32_FIELD(TPexCfg, pauseNoStop), I32_FIELD(TPexCfg, bsetFlowPath),
    I32_FIELD(TPexCfg, offBreak),    I32_FIELD(TPexCfg, offMove)};
constexpr FieldSpec kMatrixInfoFields[] = {
    I32_FIELD(TMatrixInfo, cols), I32_FIELD(TMatrixInfo, rows),
    I32_FIELD(TMatrixInfo, enabledCount), I32_FIELD(TMatrixInfo, nodeCount)};
constexpr FieldSpec kMatrixNodeFields[] = {
    I32_FIELD(TMatrixNode, index), I32_FIELD(TMatrixNode, col), I32_FIELD(TMatrixNode, row),
    I32_FIELD(TMatrixNode, off),   F64_FIELD(TMatrixNode, x),   F64_FIELD(TMatrixNode, y)};

}  // namespace

const RecordSpec kProcInfo{"TProcInfo", sizeof(TProcInfo), kProcInfoFields};
const RecordSpec kStepInfo{"TStepInfo", sizeof(TStepInfo), kStepInfoFields};
const RecordSpec kNodeInfo{"TNodeInfo", sizeof(TNodeInfo), kNodeInfoFields};
const RecordSpec kPexCfg{"TPexCfg", sizeof(TPexCfg), kPexCfgFields};
const RecordSpec kMatrixInfo{"TMatrixInfo", sizeof(TMatrixInfo), kMatrixInfoFields};
const RecordSpec kMatrixNode{"TMatrixNode", sizeof(TMatrixNode), kMatrixNodeFields};

namespace {

constexpr ItemSpec I32(const char* name) { return {name, Kind::I32, 4}; }
constexpr ItemSpec U16(const char* name) { return {name, Kind::U16, 2}; }
constexpr ItemSpec F64(const char* name) { return {name, Kind::F64, 8}; }
constexpr ItemSpec Text(const char* name, uint16_t size) { return {name, Kind::Text, size}; }
constexpr ItemSpec Str(const char* name, uint16_t cap = 0) { return {name, Kind::String, cap}; }
ItemSpec Rec(const char* name, const RecordSpec& r) { return {name, Kind::Record, r.size, &r}; }

// Request and reply lists shared by several functions.
const std::span<const ItemSpec> kEmpty;
const ItemSpec kName[] = {Text("name", PEX_NAME_SIZE)};
const ItemSpec kDstSrc[] = {Text("dst", PEX_NAME_SIZE), Text("src", PEX_NAME_SIZE)};
const ItemSpec kNameString[] = {Str("name")};
const ItemSpec kNameList[] = {{"names", Kind::NameList, 0}};
const ItemSpec kPathString[] = {Str("path")};
const ItemSpec kPathText[] = {Text("path", PEX_PATH_SIZE)};
const ItemSpec kPid[] = {I32("pid")};
const ItemSpec kSid[] = {I32("sid")};
const ItemSpec kNid[] = {I32("nid")};
const ItemSpec kId[] = {I32("id")};
const ItemSpec kMid[] = {I32("mid")};
const ItemSpec kMidNode[] = {I32("mid"), I32("node")};
const ItemSpec kProcRec[] = {Rec("proc", kProcInfo)};
const ItemSpec kStepRec[] = {Rec("step", kStepInfo)};
const ItemSpec kNodeRec[] = {Rec("node", kNodeInfo)};
const ItemSpec kCfgRec[] = {Rec("cfg", kPexCfg)};
const ItemSpec kMatrixNodeRec[] = {Rec("node", kMatrixNode)};

const ItemSpec kSetProductCfg[] = {Str("value", 32), Str("section", 128), Str("key", 128),
                                   Str("cfgs", 256)};
const ItemSpec kGetProductCfg[] = {Str("section", 128), Str("key", 128)};
const ItemSpec kValueCfgs[] = {Str("value"), Str("cfgs")};
const ItemSpec kCfgEntry[] = {Str("value"), Str("section"), Str("key"), Str("cfgs")};
const ItemSpec kAnalog[] = {I32("index"), I32("value")};
const ItemSpec kTask[] = {I32("task")};
const ItemSpec kRunStep[] = {I32("run_step")};
const ItemSpec kTaskPos[] = {I32("pid"), I32("sid"), I32("nid")};
const ItemSpec kProcStart[] = {I32("pid"), I32("step_id")};
const ItemSpec kProcPause[] = {I32("pid"), I32("pause")};
const ItemSpec kInsertStep[] = {I32("pid"), I32("pos"), Rec("step", kStepInfo)};
const ItemSpec kSidEnable[] = {I32("sid"), I32("enable")};
const ItemSpec kInsertNode[] = {I32("sid"), I32("pos"), Rec("node", kNodeInfo)};
const ItemSpec kInsertNodeByCmd[] = {I32("sid"), I32("pos"), I32("task"),
                                     Text("cmd", PEX_CMD_SIZE)};
const ItemSpec kNidCmd[] = {I32("nid"), Text("cmd", PEX_CMD_SIZE)};
const ItemSpec kNidEnable[] = {I32("nid"), I32("enable")};
const ItemSpec kSidTask[] = {I32("sid"), I32("task")};
const ItemSpec kStepEntry[] = {
    {"desc", Kind::TextNul, 0}, {"script", Kind::TextNul, 0}, I32("sid"), I32("state")};
const ItemSpec kCmdString[] = {Str("cmd")};
const ItemSpec kScript[] = {Text("script", 255)};
const ItemSpec kErrString[] = {Str("err")};
const ItemSpec kSetMatrix[] = {I32("mid"),      U16("bSavePos"), U16("bRunSType"), U16("bEnable"),
                               F64("startX"),   F64("startY"),   Str("name", 32),  Str("col", 256),
                               Str("row", 256), Str("off", 256)};
const ItemSpec kGetMatrix[] = {U16("bSavePos"), U16("bRunSType"), U16("bEnable"),
                               F64("startX"),   F64("startY"),    Str("name"),
                               Str("col"),      Str("row"),       Str("off")};
const ItemSpec kMatrixInfoRec[] = {Rec("info", kMatrixInfo)};
const ItemSpec kNode[] = {I32("node")};

constexpr When N = When::Never, Z = When::StatusZero, P = When::StatusPositive,
               NZ = When::StatusNonZero;
constexpr Repeat O = Repeat::Once, E = Repeat::PerEntry;

const FunctionSpec kFunctions[] = {
    {"pex_startup", kEmpty, N, O, kEmpty},
    {"pex_shutdown", kEmpty, N, O, kEmpty},
    {"create_project", kName, N, O, kEmpty},
    {"delete_project", kName, N, O, kEmpty},
    {"copy_project", kDstSrc, N, O, kEmpty},
    {"load_project", kName, N, O, kEmpty},
    {"get_cur_project", kEmpty, Z, O, kNameString},
    {"get_all_project", kEmpty, P, O, kNameList},
    {"create_product", kName, N, O, kEmpty},
    {"delete_product", kName, N, O, kEmpty},
    {"copy_product", kDstSrc, N, O, kEmpty},
    {"load_product", kName, N, O, kEmpty},
    {"get_cur_product", kEmpty, Z, O, kNameString},
    {"get_all_product", kEmpty, P, O, kNameList},
    {"get_product_path", kEmpty, Z, O, kPathString},
    {"set_product_path", kPathText, N, O, kEmpty},
    {"set_product_cfg", kSetProductCfg, N, O, kEmpty},
    {"get_product_cfg", kGetProductCfg, Z, O, kValueCfgs},
    {"get_product_cfg_list", kEmpty, P, E, kCfgEntry},
    {"pex_version", kEmpty, N, O, kEmpty},
    {"pex_set_cfg", kCfgRec, N, O, kEmpty},
    {"pex_get_cfg", kEmpty, Z, O, kCfgRec},
    {"pex_analog_signal", kAnalog, N, O, kEmpty},
    {"get_pex_status", kEmpty, N, O, kEmpty},
    {"get_proc_status", kPid, P, O, kRunStep},
    {"get_task_status", kTask, P, O, kTaskPos},
    {"get_proc_ct", kPid, N, O, kEmpty},
    {"proc_start", kProcStart, N, O, kEmpty},
    {"proc_pause", kProcPause, N, O, kEmpty},
    {"proc_stop", kPid, N, O, kEmpty},
    {"proc_reset", kPid, N, O, kEmpty},
    {"proc_debug", kId, N, O, kEmpty},
    {"reset_break", kId, N, O, kEmpty},
    {"jump_step", kSid, N, O, kEmpty},
    {"jump_node", kNid, N, O, kEmpty},
    {"create_proc", kProcRec, Z, O, kPid},
    {"update_proc", kProcRec, N, O, kEmpty},
    {"insert_step", kInsertStep, Z, O, kSid},
    {"update_step", kStepRec, N, O, kEmpty},
    {"enable_step", kSidEnable, N, O, kEmpty},
    {"insert_node", kInsertNode, Z, O, kNid},
    {"insert_node_by_cmd", kInsertNodeByCmd, N, O, kEmpty},
    {"update_node", kNodeRec, N, O, kEmpty},
    {"update_node_by_cmd", kNidCmd, N, O, kEmpty},
    {"enable_node", kNidEnable, N, O, kEmpty},
    {"delete_step", kSid, N, O, kEmpty},
    {"delete_node", kNid, N, O, kEmpty},
    {"break_step", kSid, N, O, kEmpty},
    {"break_node", kNid, N, O, kEmpty},
    {"get_all_proc", kEmpty, P, E, kProcRec},
    {"get_all_step", kPid, P, E, kStepEntry},
    {"get_all_node", kSid, P, E, kNodeRec},
    {"get_task_node", kSidTask, P, E, kNodeRec},
    {"get_proc_info", kPid, Z, O, kProcRec},
    {"get_step_info", kSid, Z, O, kStepRec},
    {"get_node_info", kNid, Z, O, kNodeRec},
    {"get_node_cmd", kNid, Z, O, kCmdString},
    {"pex_chk_js", kScript, NZ, O, kErrString},
    {"regist_proc_notify", kEmpty, N, O, kEmpty},
    {"unregist_proc_notify", kEmpty, N, O, kEmpty},
    {"set_matrix", kSetMatrix, N, O, kEmpty},
    {"get_matrix", kMid, Z, O, kGetMatrix},
    {"get_matrix_info", kMid, Z, O, kMatrixInfoRec},
    {"get_matrix_node", kMidNode, Z, O, kMatrixNodeRec},
    {"get_matrix_cur_node", kMid, Z, O, kMatrixNodeRec},
    {"set_matrix_cur_node", kMidNode, Z, O, kNode},
};

}  // namespace

std::span<const FunctionSpec> Functions() { return kFunctions; }

const FunctionSpec* Find(std::string_view name) {
  for (const FunctionSpec& f : kFunctions) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

size_t FixedSize(const ItemSpec& item) {
  switch (item.kind) {
    case Kind::I32:
      return 4;
    case Kind::U16:
      return 2;
    case Kind::F64:
      return 8;
    case Kind::Text:
    case Kind::Record:
      return item.size;
    case Kind::String:
    case Kind::NameList:
    case Kind::TextNul:
      return 0;
  }
  return 0;
}

}  // namespace pexwire

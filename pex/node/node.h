// Nodes: one command line of a flow step, its parsed arguments and the task that runs it.
//
// A node is parsed once, when it is loaded, inserted, changed or enabled; the task thread only
// reads the argument slots afterwards. Parsing is serialised by the callers (editing holds the
// engine and flow locks, service start the engine lock), so CNode and TNodeValue carry no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "node/node_types.h"
#include "node/node_value.h"
#include "pex.h"  // TNodeInfo

class IPVar;
class IIO;
class IStation;
class IVision;
class ICard;
class CTask;
class CFlow;
class IEngine;

// One argument slot; which member is live is fixed by the node type (its row's slot masks).
union TNodeArg {
  int32_t num;
  TNodeValue* value;  // owned
  void* script;       // owned compiled-script handle
};

class CNode {
 public:
  static constexpr int ARG_COUNT = 18;
  static_assert(sizeof(TNodeInfo::cmd) == PEX_CMD_SIZE);
  static constexpr size_t MAX_LINE = PEX_CMD_SIZE - 1;  // keyword, blank and arguments
  static constexpr size_t WORK_SIZE = 256;              // parser work buffer

  explicit CNode(IEngine& engine);  // every field zero; its task looked up on that engine
  ~CNode();
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  // Sets type and cmd from a whole command line and parses it.
  // -1000 NULL, blank or too long; -799 no command token; else parse()'s result.
  int32_t SetCmd(const char* line);
  // Binds the task and parses cmd by type into the slots; on failure state := 2.
  // 0, -795 no task, -797 motion type without station, -1000 the arguments do not parse.
  int32_t parse();
  // Binds the task: 0, -795 or -797.
  int32_t CheckTask();
  // Frees the parsed arguments and forgets the target objects; may run any number of times.
  void Clear();
  // Replaces the whole record and parses; the old node is restored on failure.
  int32_t Update(const TNodeInfo* record);
  // For a record set by editing, before parse(): trims cmd; -1000 when keyword, blank and
  // arguments would not fit a command field whole (a loaded record is not held to this).
  int32_t CheckEditedLine();
  // SetCmd with the same restore on failure.
  int32_t SetCmdLine(const char* line);
  // "keyword cmd" (or cmd alone for the types without keyword), cut to fit size bytes.
  int32_t GetCmdLine(char* out, size_t size = PEX_CMD_SIZE) const;
  // Whether a line without keyword parses as a point assignment on this node's task.
  bool IsSetPointLine(const char* line);

  // Blank tokenizer that keeps parenthesised groups together; NULL for unbalanced ones.
  // text NULL continues at *rest; *rest is NULL after the last token. delim is not consulted.
  static char* NextToken(char* text, const char* delim, char** rest);

  // Message operations on the node's target (station, else vision, else card); -1 without.
  int32_t SendMsg(const char* text, char* reply);
  int32_t RecvMsg(const char* key, char* buffer, int32_t n);

  // Slot readers for the node runners (slot layout by type as parsed below).
  TNodeValue* GetValue(int slot) const { return InRange(slot) ? args[slot].value : nullptr; }
  int32_t GetInt(int slot) const { return InRange(slot) ? args[slot].num : 0; }
  void* GetScript(int slot) const { return InRange(slot) ? args[slot].script : nullptr; }
  TNodeIO GetNodeIO() const { return TNodeIO{args[0].value, args[1].num}; }

  int32_t GetId() const { return info.nid; }
  int32_t GetType() const { return info.type; }
  // The state is the one field a task reads while editing may write it: a breakpoint may be
  // set on a node of a running flow. Every reader on the run path and every writer go
  // through these two; the record keeps its plain field, so it still copies whole.
  int32_t GetState() const { return StateRef().load(std::memory_order_acquire); }
  void SetState(int32_t s) { StateRef().store(s, std::memory_order_release); }
  int32_t GetTaskId() const { return info.task; }
  CTask* GetTask() const { return task; }

  // Axis count of the task's station, 0 without station.
  static int32_t GetAxisCount(CTask* t);

  TNodeInfo info;         // leads the object so the record can be copied in and out whole
  IEngine* const engine;  // where its task is looked up; outlives the node's parses
  int32_t stepIndex;      // place of its step in the flow
  int32_t pos;            // place in its step's node list
  int32_t sid;            // its step's id
  int32_t pid;            // its flow's id
  CFlow* flow;            // not owned
  CTask* task;            // not owned; bound on the first parse
  ICard* card;            // target of vp, vpr, send, recv; not owned
  IVision* vision;
  IStation* station;
  TNodeArg args[ARG_COUNT];

  // Line parsers of the node types (the parse of their rows in kNodeTypes): the argument
  // text, cut up in place, into the slots of the type; 0 or -1000.
  int32_t parseNull(char* text);
  int32_t parseIntArg(char* text);
  int32_t parseScript(char* text);
  int32_t parseWork(char* text);
  int32_t parseWriteIO(char* text);
  int32_t parseReadIO(char* text);
  int32_t parseChkReturn(char* text);
  int32_t parseWaitSignal(char* text);
  int32_t parseStartProc(char* text);
  int32_t parseVision(char* text);
  int32_t parseVisionRes(char* text);
  int32_t parseSendMsg(char* text);
  int32_t parseRecvMsg(char* text);
  int32_t parseShowMsg(char* text);
  int32_t parseSpeed(char* text);
  int32_t parseHome(char* text);
  int32_t parseJog(char* text);
  int32_t parsePos(char* text);
  int32_t parseGo(char* text);
  int32_t parseArc(char* text);
  int32_t parseCheckPos(char* text);
  int32_t parseSetPoint(char* text);

 private:
  std::atomic_ref<int32_t> StateRef() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(info.state));
  }
  static_assert(std::atomic_ref<int32_t>::required_alignment <= alignof(int32_t));

  // The type the slots were filled for: they are freed by it, even after info.type changed.
  int32_t argsType;

  static bool InRange(int slot) { return slot >= 0 && slot < ARG_COUNT; }
  void FreeArgs();
  int32_t Restore(const TNodeInfo& saved, int32_t result);

  // Value parsers: an owned value of an accepted kind, or NULL after a trace.
  TNodeValue* parseVar(const char* text);
  TNodeValue* parseInt(const char* text);
  TNodeValue* parseDouble(const char* text);
  TNodeValue* parseIO(const char* text);
  TNodeValue* parseKind(const char* text, unsigned kinds, const char* fn, const char* message);
  void ParseTarget(const char* idText);

  // Parts of the line parsers.
  int32_t parseIOPair(char* text, bool needVar, char** rest);
  int32_t parseResultVars(char* rest, int first, int count);

  // Point and axis arguments.
  bool parseIndex(char* token, TNodeArg* out, bool palletAllowed);
  TNodeValue* parseIndex(char* token);
  bool parseCx(char* token, TNodeArg* slots);
  TNodeValue* parseCx(char* token);
  bool parseOft(char* token, TNodeArg* offsets);
  int32_t MatchAxis(const char* token, bool absoluteAllowed, bool* absolute);
  int32_t parseOffsets(char* rest, int offsetSlot, int asynSlot);
};

// node_types.h: the 28 node types, each described once: its keyword and name, whether it needs
// a motion station, which argument slots it owns, how its line is parsed and how a task runs
// it. Adding a node type is one row of kNodeTypes (node_types.cpp), with its parser and
// handler; the parse, the freeing of the slots and the dispatch look the row up.
#pragma once

#include <cstdint>

class CNode;
class CTask;

// Node type: the index of its row in kNodeTypes (TNodeInfo::type).
enum TNodeType : int32_t {
  NODE_CALLAPP = 0,
  NODE_SLEEP = 1,
  NODE_SPEED = 2,
  NODE_HOME = 3,
  NODE_JOG = 4,
  NODE_POS = 5,
  NODE_SETPOINT = 6,  // no keyword: "p3 = p1 +x(2.5)"
  NODE_GO = 7,
  NODE_MOVE = 8,
  NODE_ARC = 9,
  NODE_WORK = 10,
  NODE_CHKPOS = 11,
  NODE_WAITM = 12,
  NODE_STOPM = 13,
  NODE_WIO = 14,
  NODE_RIO = 15,
  NODE_CHKS = 16,
  NODE_WAITS = 17,
  NODE_STARTP = 18,
  NODE_WAITP = 19,
  NODE_VP = 20,
  NODE_VPR = 21,
  NODE_SEND = 22,
  NODE_RECV = 23,
  NODE_MSGBOX = 24,
  NODE_PRINT = 25,
  NODE_JUMP = 26,
  NODE_SCRIPT = 27,  // no keyword: the whole line is a script
  NODE_TYPE_COUNT = 28
};

struct TNodeTypeDesc {
  int32_t type;         // its own index in kNodeTypes
  const char* keyword;  // matched ignoring case; "" for the point assignment and the script line
  const char* name;     // the type's text in traces and the change log
  bool motion = false;  // needs a task with a motion station (-797 otherwise)
  uint32_t valueSlots = 0;              // bit i: slot i holds an owned TNodeValue
  uint32_t scriptSlots = 0;             // bit i: slot i holds an owned compiled script
  int32_t (CNode::*parse)(char* args);  // fills the slots from the argument text: 0 or -1000
  bool clearsWait = true;               // the dispatch clears the task's wait fields first
  bool (CTask::*prepare)(CNode* node) = nullptr;  // before the handler's first call; false:
                                                  // the handler is not called
  void (CTask::*handle)();  // runs the task's current node (and, for a waiting type, the
                            // later passes of its wait)
};

extern const TNodeTypeDesc kNodeTypes[NODE_TYPE_COUNT];

// The row of a type, NULL outside 0..27.
const TNodeTypeDesc* FindNodeType(int32_t type);
// The first row whose keyword is token (ignoring case), NULL when none is.
const TNodeTypeDesc* FindKeyword(const char* token);
// Keyword of a type ("" for the two types without one and for types outside 0..27).
const char* NodeKeyword(int32_t type);
// Name of a type for traces and the change log ("" outside 0..27).
const char* NodeTypeName(int32_t type);
// Motion types need a task with a motion station.
bool IsMotionType(int32_t type);

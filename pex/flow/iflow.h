// iflow.h: the abstract flow that hosts hold (the IFlow_ exports).
#pragma once

#include <cstdint>

// The abstract flow handed to hosts (IFlow_ exports; a struct, as the public C header declares
// it). Nine operations in this slot order and no destructor slot: a flow is destroyed only
// through CFlow.
struct IFlow {
 public:
  virtual int32_t Start(int32_t sid) = 0;  // slot 0: run from step sid (0 = the first step)
  virtual int32_t Debug(int32_t id) = 0;   // slot 1: a step id runs that step, else a node id
  virtual int32_t Pause() = 0;             // slot 2: request a pause
  virtual int32_t Continue() = 0;          // slot 3: withdraw the pause request
  virtual int32_t Stop() = 0;              // slot 4: end the run, status 3
  virtual int32_t Reset() = 0;             // slot 5: end the run, status 0
  virtual int32_t GetStatus() = 0;         // slot 6: flow status 0..5 as reported
  virtual int32_t GetRunCT() = 0;          // slot 7: cycle time of the last finished run, ms
  virtual int32_t GetRunStep() = 0;        // slot 8: id of the step being run, 0 when none

 protected:
  ~IFlow() = default;  // not a slot: never delete through IFlow
};

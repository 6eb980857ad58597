// export_call.h: the library boundary's own state, shared by the exported functions (serve.h)
// and the initialisation (lib_init.cpp): the initialised flag and the count of exported calls in
// progress, so that pex_deinit never frees the work manager under a call that is still running.
#pragma once

#include <cstdint>

class CActivityCount;
class CWorkMain;

// Admits one exported call for the lifetime of the object. The call is counted first and the
// initialised flag tested after, so either pex_deinit sees the call and waits for it, or the
// call sees the cleared flag and is refused (pex_deinit clears the flag, then waits for the
// count to reach 0).
class CExportCall {
 public:
  CExportCall();
  ~CExportCall();
  CExportCall(const CExportCall&) = delete;
  CExportCall& operator=(const CExportCall&) = delete;
  // The work manager, or NULL when the library is not initialised (the call is refused).
  CWorkMain* wm() const { return wm_; }

 private:
  CWorkMain* wm_;
  bool counted_;
};

// Whether the library is initialised now (a plain test; a call that acts uses CExportCall).
bool IsInited();

// For pex_init and pex_deinit: the flag is set once the system is up and cleared first on the
// way down; the calls admitted before it was cleared are counted here, on every thread.
void SetInited(bool on);
CActivityCount& Calls();
// An admitted call of this thread is under way (pex_init or pex_deinit called from a host sink).
bool InCallOnThisThread();

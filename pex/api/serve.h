// serve.h: how every exported function runs: admitted as a call (CExportCall: counted, and
// refused when the library is not initialised), one operation of the work manager called with
// its arguments, and the result returned. No exception crosses the interface: one that escapes
// an operation is traced and the call fails.
#pragma once

#include <cstdint>

#include "api/export_call.h"
#include "core/trace.h"
#include "flow/flow.h"
#include "manager/work_main.h"
#include "pex.h"

// The result of op, or `failed` when an exception escaped it (traced). No admission: for the
// functions that run without it (pex_init, pex_deinit, pex_chk_js).
template <typename R, typename Op>
R Convert(const char* fn, R failed, Op&& op) noexcept {
  R result = failed;
  if (!TraceExceptions(fn, [&] { result = op(); })) return failed;
  return result;
}

// Runs op(wm) for an admitted call: refused when the library is not initialised, failed when
// an exception escapes the engine.
template <typename R, typename Op>
R Serve(const char* fn, R refused, R failed, Op op) {
  CExportCall call;
  if (!call.wm()) return refused;
  return Convert<R>(fn, failed, [&] { return op(call.wm()); });
}

// A status function: -996 when refused, -1000 when the engine threw.
template <typename Op>
int32_t Status(const char* fn, Op op) {
  return Serve<int32_t>(fn, PEX_E_NOT_INIT, PEX_E_INVALID, op);
}

// A query that answers 0 when refused.
template <typename Op>
int32_t Query(const char* fn, Op op) {
  return Serve<int32_t>(fn, 0, 0, op);
}

// A flow handle's operation. The handle is looked up among the live flows, so a stale or
// foreign pointer is refused instead of being called; the flow stays alive for the call.
template <typename Op>
int32_t OnFlow(const char* fn, IFlow* handle, Op op) {
  if (!handle) return PEX_RET(fn, PEX_E_INVALID);
  return Serve<int32_t>(fn, PEX_E_NOT_FOUND, PEX_E_INVALID, [&](CWorkMain* wm) {
    FlowPtr flow = wm->FindFlowHandle(handle);
    if (!flow) return PEX_RET(fn, PEX_E_NOT_FOUND);
    return op(static_cast<IFlow&>(*flow));
  });
}

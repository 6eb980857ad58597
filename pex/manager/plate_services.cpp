// plate_services.cpp: the work manager's plate services that take the engine lock or reach the
// current product's matrix.dat; the plate table does the work. The others forward to it in
// work_main.h.
#include <string>

#include "core/engine_thread.h"
#include "core/trace.h"
#include "manager/work_main.h"
#include "store/record_lines.h"

namespace {

// The current product's matrix.dat.
std::string MatrixPath(CWorkMain* wm) { return wm->ProductFolder() + "/matrix.dat"; }

}  // namespace

void CWorkMain::ReadMatrix() {
  CLockGuard e(engineLock);
  engine->plates.Read(MatrixPath(this).c_str(), FormOf(engine->options));
}

void CWorkMain::SaveMatrixIfDirty(bool force) {
  // An engine thread (the main thread's auto-save, a host sink that sets the options) only
  // tries the engine lock, without waiting: its holder may be waiting for that thread. The
  // plates then stay ahead of the file, and the next save writes them.
  if (OnEngineThread()) {
    if (!engineLock.try_enter()) {
      if (force) SetMatrixDirty();
      return;
    }
  } else {
    engineLock.enter();
  }
  CLockGuard e(engineLock, kAdoptLock);
  engine->plates.SaveIfDirty(force, MatrixPath(this).c_str(), FormOf(engine->options));
}

void CWorkMain::SaveMatrixBeforeSwitch() {
  CLockGuard e(engineLock);
  if (!engine->plates.IsDirty()) return;
  const std::string path = MatrixPath(this);
  if (!engine->plates.SaveIfDirty(false, path.c_str(), FormOf(engine->options))) {
    PEX_ERR("CWorkMain::SaveMatrixBeforeSwitch",
            "work plates not saved to '%s' before the product switch; their changes are lost.",
            path.c_str());
  }
}

int32_t CWorkMain::SetMatrix(int32_t id, TMatrix* m) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::SetMatrix", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  return engine->plates.SetMatrix(id, m);
}

int32_t CWorkMain::UpdateMatrixPos(int32_t id, double x1, double y1, double x2, double y2,
                                   double x3, double y3) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::UpdateMatrixPos", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  return engine->plates.MapPos(id, x1, y1, x2, y2, x3, y3);
}

int32_t CWorkMain::EnableMatrixNode(int32_t id, int32_t node, int32_t enable) {
  if (!EnterEngine()) return PEX_RET("CWorkMain::EnableMatrixNode", PEX_E_BUSY);
  CLockGuard e(engineLock, kAdoptLock);
  return engine->plates.EnableNode(id, node, enable);
}

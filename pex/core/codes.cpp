// codes.cpp: the texts of the engine's own codes, and the proof that the codes the layers return
// are pex.h's.
#include "core/codes.h"

#include "devhub.h"
#include "expr.h"
#include "oskit.h"
#include "pex.h"

static_assert(SYS_E_ARG == PEX_E_INVALID && SYS_E_TOO_LONG == PEX_E_TOO_LONG &&
              SYS_E_NOT_FOUND == PEX_E_NOT_FOUND && SYS_E_OPEN == PEX_E_FILE_OPEN &&
              SYS_E_WRITE == PEX_E_FILE_WRITE);
static_assert(SCRIPT_E_ARG == PEX_E_INVALID && SCRIPT_E_SCRIPT == PEX_E_SCRIPT);
static_assert(DEVHUB_E_ARG == PEX_E_INVALID && DEVHUB_E_TIMEOUT == PEX_E_TIMEOUT &&
              DEVHUB_E_NOTFOUND == PEX_E_NOT_FOUND && DEVHUB_E_STATE == PEX_E_BUSY);
// The operating-system layer's message sink takes pex.h's message types.
static_assert(SYS_MSG_OPERATOR == PEX_MSG_OPERATOR && SYS_MSG_NEXT_PROJECT == PEX_MSG_NEXT_PROJECT);

const char* const kCodeTexts[11] = {
    "pex服务未运行.",      "节点命令行无效.", "流程类型错误.",    "节点类型错误.",
    "无效的流程ID.",       "无效的任务ID.",   "无效的步骤ID.",    "无效的节点ID.",
    "没有需要工作的料盘.", "运动被异常停止",  "步骤脚本解析失败",
};

void RegisterCodeTexts() {
  for (int32_t i = 0; i < 11; ++i) set_err_desc(i - 800, kCodeTexts[i]);
}

/* The public header from C: it compiles as C11 and its functions are callable from C. */
#include <pex.h>

#include <string.h>

#define CHECK(cond)               \
  do {                            \
    if (!(cond)) return __LINE__; \
  } while (0)

/* 0 when every check passes, else the line of the first that fails. Runs before pex_init. */
int pex_c_header_check(void) {
  TProcInfo proc;
  TPexCfg cfg;
  char err[256];
  IFlow* flow;
  CHECK(pex_version() == PEX_VERSION);
  CHECK(get_pex_status() == 0);
  CHECK(get_all_proc(NULL) == 0);
  memset(&proc, 0, sizeof(proc));
  CHECK(create_proc(&proc) == PEX_E_NOT_INIT);
  CHECK(pex_get_cfg(&cfg) == PEX_E_NOT_INIT);
  flow = get_iflow(PEX_PID_MIN);
  CHECK(flow == NULL);
  CHECK(IFlow_Start(NULL, 0) == PEX_E_INVALID);
  CHECK(pex_chk_js("a = 1", NULL) == 0);
  CHECK(pex_chk_js("a = (", err) == PEX_E_SCRIPT);
  CHECK(pex_init() == 0);
  CHECK(get_pex_status() == PEX_SYS_NOT_INIT);
  CHECK(pex_deinit() == 0);
  CHECK(pex_deinit() == PEX_E_NOT_INIT);
  return 0;
}

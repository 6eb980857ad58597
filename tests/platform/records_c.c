/* Compiled as C11: the public header must be plain C, with the same record layout. */
#include "pex.h"

size_t pex_c_record_size(int which) {
  switch (which) {
    case 0:
      return sizeof(TProcInfo);
    case 1:
      return sizeof(TStepInfo);
    case 2:
      return sizeof(TNodeInfo);
    case 3:
      return sizeof(TPexCfg);
    case 4:
      return sizeof(TCfgItem);
    case 5:
      return sizeof(TMatrix);
    case 6:
      return sizeof(TMatrixInfo);
    case 7:
      return sizeof(TMatrixNode);
    case 8:
      return offsetof(TMatrix, off);
    default:
      return 0;
  }
}

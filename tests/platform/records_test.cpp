// The public header compiles as C and C++ and gives both the same record layout.
#include <gtest/gtest.h>

#include "pex.h"

extern "C" size_t pex_c_record_size(int which);

namespace {

TEST(Records, CAndCxxAgreeOnEveryRecordSize) {
  const size_t cxx[] = {sizeof(TProcInfo),   sizeof(TStepInfo),   sizeof(TNodeInfo),
                        sizeof(TPexCfg),     sizeof(TCfgItem),    sizeof(TMatrix),
                        sizeof(TMatrixInfo), sizeof(TMatrixNode), offsetof(TMatrix, off)};
  const size_t expected[] = {104, 1064, 248, 72, 544, 824, 16, 32, 568};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(pex_c_record_size(i), cxx[i]) << i;
    EXPECT_EQ(cxx[i], expected[i]) << i;
  }
}

}  // namespace

// work on enabled plates: a flow walks a plate position by position with the gantry, and two
// flows that step one plate at once are handed each node once.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exec_fixture.h"

using namespace exectest;

namespace {

class WorkNodeTest : public ExecTest {
 protected:
  void SetPlate(int32_t id, const char* row, const char* col, const char* off, uint16_t sOrder,
                double x, double y) {
    TMatrix m{};
    m.bEnable = 1;
    m.bRunSType = sOrder;
    m.startX = x;
    m.startY = y;
    comm_strcpy(m.row, row, 0);
    comm_strcpy(m.col, col, 0);
    comm_strcpy(m.off, off, 0);
    ASSERT_EQ(0, wm->SetMatrix(id, &m));
  }
};

}  // namespace

TEST_F(WorkNodeTest, WorkNodeWalksAnEnabledPlateWithTheGantry) {
  // 3 columns by 2 rows in S order from (5, 7), node 2 disabled: 1 (5, 7), 3 (25, 7),
  // 4 (25, 27), 5 (15, 27), 6 (5, 27).
  SetPlate(1, "20", "10*2", "2", 1, 5.0, 7.0);
  FlowPtr f = MakeFlow(kMain, {{{kMain, "work 1 vx vy"}},
                               {{kGantry, "pos 1 vx"}, {kGantry, "pos 2 vy"}, {kGantry, "waitm"}}});
  struct Pass {
    int32_t node;
    double x, y;  // where the gantry stands afterwards
  } passes[] = {{1, 5, 7},   {3, 25, 7}, {4, 25, 27},
                {5, 15, 27}, {6, 5, 27}, {0, 5, 27},  // the end: the variables keep their values
                {1, 5, 7}};
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.node);
    const Outcome out = RunFlow(f, kMain);
    EXPECT_EQ(0, out.state);
    EXPECT_EQ(p.node, out.result);
    EXPECT_EQ(p.node, wm->GetWork(1)->GetCurIndex());
    const SimStationState st = Station(kGantry);
    EXPECT_NEAR(p.x, st.position[0], 1e-6);
    EXPECT_NEAR(p.y, st.position[1], 1e-6);
  }
  EXPECT_FALSE(HasMessagePart("运行错误"));
}

TEST_F(WorkNodeTest, TwoFlowsSteppingOnePlateGetEachNodeOnce) {
  // 500 columns by 2 rows: node n lies at x = column - 1 and y = 0 or 1000, one place per node.
  constexpr int kCols = 500;
  SetPlate(1, "1000", ("1*" + std::to_string(kCols - 1)).c_str(), "", 0, 0.0, 0.0);
  constexpr int kNodesPerFlow = kCols;
  std::vector<std::pair<IPVar*, IPVar*>> vars;
  auto steps = [&](const char* prefix, int32_t task) {
    Step step;
    for (int i = 0; i < kNodesPerFlow; ++i) {
      const std::string x = prefix + std::string("x") + std::to_string(i);
      const std::string y = prefix + std::string("y") + std::to_string(i);
      vars.emplace_back(create_var_simple(x.c_str(), "test", "-1"),
                        create_var_simple(y.c_str(), "test", "-1"));
      step.push_back({task, "work 1 " + x + " " + y});
    }
    return std::vector<Step>{step};
  };
  FlowPtr a = MakeFlow(kMain, steps("a", kMain));
  FlowPtr b = MakeFlow(kSub, steps("b", kSub));
  ASSERT_EQ(0, a->Start(0));
  ASSERT_EQ(0, b->Start(0));
  ASSERT_TRUE(
      Drive([&] { return a->GetStatus() == PEX_FLOW_READY && b->GetStatus() == PEX_FLOW_READY; }));
  std::set<std::pair<double, double>> places;
  for (const auto& [x, y] : vars) places.emplace(x->get_double(), y->get_double());
  std::set<std::pair<double, double>> all;
  for (int col = 0; col < kCols; ++col) {
    all.emplace(col, 0.0);
    all.emplace(col, 1000.0);
  }
  // As many work nodes as places: each handed out once.
  EXPECT_EQ(all.size(), places.size());
  EXPECT_TRUE(places == all);
  EXPECT_EQ(2 * kCols, wm->GetWork(1)->GetCurIndex());
}

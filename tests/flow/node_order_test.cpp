// The placement of a new node within a step: task groups together, in ascending key order.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "fake_engine.h"
#include "flow/flow.h"
#include "node/node.h"

namespace {

NodePtr NodeOf(int32_t task) {
  static const auto engine = std::make_shared<FakeEngine>();  // the placement needs no task
  auto node = std::make_shared<CNode>(*engine);
  node->info.task = task;
  return node;
}

std::vector<NodePtr> ListOf(std::initializer_list<int32_t> tasks) {
  std::vector<NodePtr> list;
  for (int32_t t : tasks) {
    list.push_back(NodeOf(t));
    list.back()->pos = static_cast<int32_t>(list.size()) - 1;
  }
  return list;
}

std::vector<int32_t> TasksOf(const std::vector<NodePtr>& list) {
  std::vector<int32_t> tasks;
  for (auto& n : list) tasks.push_back(n->info.task);
  return tasks;
}

void ExpectPlaces(const std::vector<NodePtr>& list) {
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ((int32_t)i, list[i]->pos);
}

constexpr int32_t kAny = -99;  // the request has no place inside a group to compare

}  // namespace

TEST(NodeOrder, PlacementInAStepOfTasks1001_1001_2_2_5) {
  struct Case {
    int32_t task;
    int32_t requested;
    int32_t place;    // where InsertNodeByTask puts it
    int32_t inGroup;  // GetTaskNodeIndex for the same request
  };
  const Case cases[] = {
      {2, 0, 2, 0},    {2, 3, 3, 1},        {2, 4, 4, 2},     {2, 5, 4, 2},    {2, -1, 4, kAny},
      {3, 0, 4, 0},    {3, 5, 4, 0},        {3, -1, 4, kAny}, {7, 0, 5, 0},    {1002, 0, 2, 0},
      {1002, 5, 2, 0}, {1001, -1, 2, kAny}, {1001, 0, 0, 0},  {1001, 2, 2, 2}, {5, 5, 5, 1},
      {5, 4, 4, 0},    {5, 0, 4, 0},        {0, 0, 5, 0},     {0, 3, 5, 0},    {1, 4, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "task " << c.task << " at " << c.requested);
    std::vector<NodePtr> list = ListOf({1001, 1001, 2, 2, 5});
    NodePtr node = NodeOf(c.task);
    if (c.inGroup != kAny) {
      EXPECT_EQ(c.inGroup, CFlow::GetTaskNodeIndex(list, node.get(), c.requested));
    }
    EXPECT_EQ(c.place, CFlow::InsertNodeByTask(list, node, c.requested));
    ASSERT_EQ(6u, list.size());
    EXPECT_EQ(node, list[c.place]);
    ExpectPlaces(list);
  }
}

TEST(NodeOrder, EmptyStepAndLoadingOrder) {
  for (int32_t task : {0, 3, 1001}) {
    for (int32_t requested : {-1, 0}) {
      std::vector<NodePtr> list;
      NodePtr node = NodeOf(task);
      EXPECT_EQ(0, CFlow::GetTaskNodeIndex(list, node.get(), 0));
      EXPECT_EQ(0, CFlow::InsertNodeByTask(list, node, requested));
      EXPECT_EQ(0, node->pos);
    }
  }
  // The loader passes no preference: groups come out in key order, each in arrival order.
  std::vector<NodePtr> list;
  std::vector<NodePtr> arrived;
  for (int32_t task : {5, 3, 5, 1003, 3, 1001, 1003}) {
    arrived.push_back(NodeOf(task));
    CFlow::InsertNodeByTask(list, arrived.back(), -1);
  }
  EXPECT_EQ((std::vector<int32_t>{1003, 1003, 1001, 3, 3, 5, 5}), TasksOf(list));
  EXPECT_EQ(arrived[0], list[5]);  // the first 5 stays before the second
  EXPECT_EQ(arrived[2], list[6]);
  ExpectPlaces(list);
}

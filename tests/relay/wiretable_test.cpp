// The wire table itself: what the server stubs and pexctl both rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pex.h"
#include "wiretable.h"

namespace {

using pexwire::Kind;

// The count, the first and the last name pin the table's extent, and the set catches a name
// entered twice, since insert then reports false. The names in the second loop must not be found
// at all.
TEST(WireTable, HoldsTheSixtySixServedNamesOnceInRegistrationOrder) {
  auto fns = pexwire::Functions();
  ASSERT_EQ(fns.size(), 66u);
  EXPECT_STREQ(fns.front().name, "pex_startup");
  EXPECT_STREQ(fns.back().name, "set_matrix_cur_node");
  std::set<std::string> names;
  for (const auto& fn : fns) EXPECT_TRUE(names.insert(fn.name).second) << fn.name;
  for (const char* notServed : {"pex_init", "pex_deinit", "load_projects", "enable_matrix_node",
                                "update_matrix_pos", "get_iflow", "get_iflows", "IFlow_Start"}) {
    EXPECT_EQ(pexwire::Find(notServed), nullptr) << notServed;
  }
}

// A request is read item by item, so the size of each must be known beforehand: a string carries
// its bound in size, and the other kinds get theirs from FixedSize. NameList and TextNul are thus
// ruled out for requests.
TEST(WireTable, EveryRequestItemHasAFixedSizeAndAName_ItsOwnWithinItsFunction) {
  for (const auto& fn : pexwire::Functions()) {
    std::set<std::string> keys;  // pexctl's name=value keys: items and record fields
    for (const auto& item : fn.request) {
      EXPECT_TRUE(item.kind != Kind::NameList && item.kind != Kind::TextNul) << fn.name;
      EXPECT_TRUE(item.kind == Kind::String ? item.size > 0 : pexwire::FixedSize(item) > 0)
          << fn.name << " " << item.name;
      if (item.kind != Kind::Record) {
        EXPECT_TRUE(keys.insert(item.name).second) << fn.name << " " << item.name;
        // A record adds the names of its fields instead of its own, so a field that shares its
        // name with a plain item of the same function is caught as well.
        continue;
      }
      for (const auto& f : item.record->fields) {
        EXPECT_TRUE(keys.insert(f.name).second) << fn.name << " " << f.name;
      }
    }
  }
}

// Compares each record with the C struct it stands for. The field sizes must add up to the whole
// struct, so padding would need a field of its own or the sum would fall short.
TEST(WireTable, RecordsTravelWholeInTheirInterfaceLayout) {
  struct Case {
    const pexwire::RecordSpec* record;
    size_t size;
  } cases[] = {
      {&pexwire::kProcInfo, sizeof(TProcInfo)},     {&pexwire::kStepInfo, sizeof(TStepInfo)},
      {&pexwire::kNodeInfo, sizeof(TNodeInfo)},     {&pexwire::kPexCfg, sizeof(TPexCfg)},
      {&pexwire::kMatrixInfo, sizeof(TMatrixInfo)}, {&pexwire::kMatrixNode, sizeof(TMatrixNode)}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.record->size, c.size) << c.record->name;
    size_t covered = 0;
    for (const auto& f : c.record->fields) covered += f.size;
    EXPECT_EQ(covered, c.size) << c.record->name << ": every byte belongs to one field";
  }
}

TEST(WireTable, SpotChecksOfTheWireForm) {
  const auto* insertNode = pexwire::Find("insert_node");
  ASSERT_NE(insertNode, nullptr);
  // The sizes are asserted before indexing, as a shorter list would otherwise be read past its
  // end.
  ASSERT_EQ(insertNode->request.size(), 3u);
  EXPECT_EQ(insertNode->request[2].size, sizeof(TNodeInfo));
  EXPECT_EQ(insertNode->when, pexwire::When::StatusZero);
  ASSERT_EQ(insertNode->reply.size(), 1u);
  EXPECT_STREQ(insertNode->reply[0].name, "nid");

  const auto* copyProject = pexwire::Find("copy_project");
  ASSERT_EQ(copyProject->request.size(), 2u);
  EXPECT_STREQ(copyProject->request[0].name, "dst");  // the new project first

  const auto* chk = pexwire::Find("pex_chk_js");
  EXPECT_EQ(chk->request[0].size, 255u);
  // The opposite condition to insert_node, whose entry has StatusZero.
  EXPECT_EQ(chk->when, pexwire::When::StatusNonZero);

  const auto* steps = pexwire::Find("get_all_step");
  // The four reply items describe one entry and repeat for each.
  EXPECT_EQ(steps->repeat, pexwire::Repeat::PerEntry);
  EXPECT_EQ(steps->reply.size(), 4u);
  EXPECT_EQ(steps->reply[0].kind, Kind::TextNul);

  const auto* setMatrix = pexwire::Find("set_matrix");
  ASSERT_EQ(setMatrix->request.size(), 10u);
  EXPECT_STREQ(setMatrix->request[1].name, "bSavePos");  // not the record's field order
  EXPECT_EQ(setMatrix->request[6].kind, Kind::String);
  EXPECT_EQ(setMatrix->request[6].size, 32u);
}

}  // namespace

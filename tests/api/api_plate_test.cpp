// The work plates through the exported functions: ids, unique names, what reaches matrix.dat and
// when, the stored current nodes at a reset, the mapping, and the file's form following the
// option.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "oskit.h"
#include "prefs.h"

namespace {

const char* const kMatrixFile = "project/default/QuarnApp/default/matrix.dat";

TMatrix Plate(const char* name, const char* col, uint16_t enable = 1, uint16_t savePos = 0) {
  TMatrix m{};
  m.bEnable = enable;
  m.bSavePos = savePos;
  std::strncpy(m.name, name, sizeof(m.name) - 1);
  std::strncpy(m.col, col, sizeof(m.col) - 1);
  return m;
}

int32_t Set(int32_t mid, TMatrix m) { return set_matrix(mid, &m); }

std::string NameOf(int32_t mid) {
  TMatrix m;
  EXPECT_EQ(0, get_matrix(mid, &m));
  return m.name;
}

int32_t CurNode(int32_t mid) {
  TMatrixNode n;
  return get_matrix_cur_node(mid, &n) == 0 ? n.index : 0;
}

class PlateTest : public ApiTest {};

}  // namespace

TEST_F(PlateTest, EveryPlateFunctionRefusesIdsOutsideOneToTwenty) {
  ASSERT_EQ(0, pex_init());
  TMatrix m = Plate("a", "1");
  TMatrixInfo info;
  TMatrixNode node;
  const std::vector<std::pair<const char*, std::function<int32_t(int32_t)>>> calls = {
      {"set_matrix", [&](int32_t id) { return set_matrix(id, &m); }},
      {"get_matrix", [&](int32_t id) { return get_matrix(id, &m); }},
      {"enable_matrix_node", [](int32_t id) { return enable_matrix_node(id, 1, 0); }},
      {"get_matrix_info", [&](int32_t id) { return get_matrix_info(id, &info); }},
      {"get_matrix_node", [&](int32_t id) { return get_matrix_node(id, 1, &node); }},
      {"get_matrix_cur_node", [&](int32_t id) { return get_matrix_cur_node(id, &node); }},
      {"set_matrix_cur_node", [](int32_t id) { return set_matrix_cur_node(id, 0); }},
      {"update_matrix_pos", [](int32_t id) { return update_matrix_pos(id, 0, 0, 1, 0, 0, 1); }},
  };
  for (const auto& [name, call] : calls) {
    for (int32_t id : {0, 21, -1}) EXPECT_EQ(PEX_E_INVALID, call(id)) << name << " " << id;
  }
  EXPECT_EQ(PEX_E_INVALID, set_matrix(1, nullptr));
  EXPECT_EQ(PEX_E_INVALID, get_matrix_info(20, nullptr));
}

TEST_F(PlateTest, NamesAreUniqueAcrossPlatesIgnoringTheCaseOfAsciiLettersOnly) {
  ASSERT_EQ(0, pex_init());
  struct Step {
    int32_t mid;
    const char* name;
    int32_t rc;
  } steps[] = {
      {7, "Tray", 0},
      {3, "tRAY", PEX_E_EXISTS},
      {7, "TRAY", 0},  // the plate's own name, in other letters
      {3, "", 0},      // empty names never clash
      {4, "", 0},
      {5,
       "\xC3\x84"
       "B",
       0},  // "ÄB"
      {6,
       "\xC3\x84"
       "b",
       PEX_E_EXISTS},  // "Äb": the ASCII letter folds
      {6,
       "\xC3\xA4"
       "B",
       0},  // "äB": other bytes compare exactly
      {9, "123", PEX_E_MISSING},
      {9, "-2.5", PEX_E_MISSING},
      {9, "1e3", PEX_E_MISSING},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.mid) + " '" + s.name + "'");
    TMatrix before;
    ASSERT_EQ(0, get_matrix(s.mid, &before));
    TMatrix m = Plate(s.name, "2*3");
    EXPECT_EQ(s.rc, set_matrix(s.mid, &m));
    TMatrix after;
    ASSERT_EQ(0, get_matrix(s.mid, &after));
    if (s.rc == 0) {
      EXPECT_EQ(s.mid, m.id);  // the id is written into the caller's record
      EXPECT_EQ(0, memcmp(&m, &after, sizeof(m)));
    } else {
      EXPECT_EQ(0, memcmp(&before, &after, sizeof(before)));
    }
  }
}

// Only a change of the settings puts the plates ahead of matrix.dat; moves, mappings and queries
// do not. The library writes the file when it ends, and reads it when it begins again.
TEST_F(PlateTest, ChangedSettingsReachTheFileAndComeBack) {
  ASSERT_EQ(0, pex_init());
  TMatrixNode node;
  EXPECT_EQ(PEX_E_BUSY, set_matrix_cur_node(1, 0));  // every plate is disabled at first
  EXPECT_EQ(0, update_matrix_pos(1, 0, 0, 1, 0, 0, 1));
  EXPECT_EQ(PEX_E_INVALID, get_matrix_cur_node(1, &node));
  ASSERT_EQ(0, pex_deinit());
  EXPECT_FALSE(is_file_exist(at(kMatrixFile).c_str()));

  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, Set(2, Plate("feeder", "10*4")));
  ASSERT_EQ(0, enable_matrix_node(2, 5, 0));
  ASSERT_EQ(0, pex_deinit());
  EXPECT_NE(std::string::npos, read_file(at(kMatrixFile)).find("name = feeder\n"));

  ASSERT_EQ(0, pex_init());
  EXPECT_EQ("feeder", NameOf(2));
  TMatrix m;
  ASSERT_EQ(0, get_matrix(2, &m));
  EXPECT_STREQ("5", m.off);
  TMatrixInfo info;
  ASSERT_EQ(0, get_matrix_info(2, &info));
  EXPECT_EQ(5, info.cols);
  EXPECT_EQ(4, info.enabledCount);
}

TEST_F(PlateTest, ResetBringsEachPlateBackToItsStoredNode) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, Set(5, Plate("keeps", "1*5", 1, 1)));
  ASSERT_EQ(0, Set(6, Plate("forgets", "1*5", 1, 0)));
  ASSERT_EQ(0, set_matrix_cur_node(5, 3));
  ASSERT_EQ(0, set_matrix_cur_node(6, 2));
  EXPECT_EQ(3, get_sys_cfg_int("matrix_pos", "mid_5"));
  EXPECT_EQ(0, get_sys_cfg_int("matrix_pos", "mid_6"));
  ASSERT_EQ(0, set_matrix_cur_node(5, 4));
  ASSERT_EQ(0, modify_sys_cfg_int("matrix_pos", "mid_5", 2));  // as a run before this one left it
  StartReady();                                                // the reset
  EXPECT_EQ(2, CurNode(5));
  EXPECT_EQ(0, CurNode(6));
  // A disabled plate refuses a node.
  ASSERT_EQ(0, Set(7, Plate("off", "1*5", 0, 1)));
  EXPECT_EQ(PEX_E_BUSY, set_matrix_cur_node(7, 1));
}

TEST_F(PlateTest, MappingWaitsUntilThePlateHasNoCurrentNode) {
  ASSERT_EQ(0, pex_init());
  TMatrix m = Plate("map", "1*2");
  std::strncpy(m.row, "8", sizeof(m.row) - 1);
  ASSERT_EQ(0, set_matrix(1, &m));
  ASSERT_EQ(0, set_matrix_cur_node(1, 6));
  EXPECT_EQ(PEX_E_BUSY, update_matrix_pos(1, 0, 0, 10, 1, 0.5, 8));
  ASSERT_EQ(0, set_matrix_cur_node(1, 0));  // as at the end of the plate
  ASSERT_EQ(0, update_matrix_pos(1, 0, 0, 10, 1, 0.5, 8));
  TMatrixNode node;
  ASSERT_EQ(0, get_matrix_node(1, 5, &node));
  EXPECT_DOUBLE_EQ(5.5, node.x);
  EXPECT_DOUBLE_EQ(8.5, node.y);
  TMatrix after;
  ASSERT_EQ(0, get_matrix(1, &after));
  EXPECT_EQ(0, memcmp(&m, &after, sizeof(m)));  // the mapping is no setting
}

// A change of the record form rewrites matrix.dat at once in the new form.
TEST_F(PlateTest, FileFollowsAChangeOfFormAtOnce) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, Set(1, Plate("a", "1")));
  TPexCfg cfg;
  ASSERT_EQ(0, pex_get_cfg(&cfg));
  for (int32_t txt : {0, 1, 0}) {
    cfg.bSaveTxt = txt;
    ASSERT_EQ(0, pex_set_cfg(&cfg));
    const std::string file = read_file(at(kMatrixFile));
    EXPECT_EQ(txt == 0, file.size() == 16484u && file.compare(0, 4, "\xE5\x07\x00\x00", 4) == 0)
        << txt;
    EXPECT_EQ(txt == 1, file.rfind("version = 2021\n", 0) == 0) << txt;
  }
}

TEST_F(PlateTest, ChangedPlatesAreSavedByTheMainThreadAboutEveryFiveSeconds) {
  ASSERT_EQ(0, pex_init());
  ASSERT_EQ(0, pex_startup());
  ASSERT_TRUE(WaitMainCycle());  // its first save check took the stamp
  sys_SetTickManual(true);       // until the library is down
  const std::string file = at(kMatrixFile);
  auto saved = [&](const char* name) {
    return [&file, name] {
      return read_file(file).find(std::string("name = ") + name + "\n") != std::string::npos;
    };
  };
  // A first save takes the stamp at a known tick.
  ASSERT_EQ(0, Set(3, Plate("first", "1")));
  sys_AdvanceTickCount(5001);
  ASSERT_TRUE(WaitUntil(saved("first"), 3000));
  ASSERT_EQ(0, Set(3, Plate("second", "1")));
  sys_AdvanceTickCount(4900);
  ASSERT_TRUE(WaitMainCycle());
  EXPECT_FALSE(saved("second")()) << "saved 4.9 s after the last save";
  sys_AdvanceTickCount(200);
  EXPECT_TRUE(WaitUntil(saved("second"), 3000));
}

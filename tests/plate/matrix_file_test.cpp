// matrix.dat: its two forms line by line and byte by byte, what a save followed by a load gives
// back, what a damaged or foreign file loads, and what a save that fails leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "oskit.h"
#include "plate/plate_table.h"
#include "plate_kit.h"
#include "store/matrix_file.h"
#include "testkit.h"

using namespace platekit;

namespace {

class MatrixFileTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    std::filesystem::create_directories(at("product"));
    path = at("product/matrix.dat");
  }

  // Applies settings to plate id of the table as a host does (the name test, the id written).
  static void Set(CPlateTable& t, int32_t id, const Settings& s) {
    TMatrix m = Record(s);
    ASSERT_EQ(t.SetMatrix(id, &m), 0) << id;
  }
  // The applied record of every plate.
  static std::vector<TMatrix> Records(CPlateTable& t) {
    std::vector<TMatrix> all(PEX_MATRIX_COUNT);
    for (int32_t id = 1; id <= PEX_MATRIX_COUNT; ++id)
      EXPECT_EQ(t.Get(id)->GetMatrix(&all[id - 1]), 0);
    return all;
  }
  // A table whose plates all have settings of their own: plate n is named "p<n>" and has n + 1
  // columns; the disabled ones are the even plates.
  static void SetAll(CPlateTable& t) {
    for (int32_t id = 1; id <= PEX_MATRIX_COUNT; ++id) {
      const std::string name = "p" + std::to_string(id);
      const std::string col = "2.5*" + std::to_string(id);
      Set(t, id,
          {.name = name.c_str(),
           .row = "3",
           .col = col.c_str(),
           .off = "1",
           .enable = static_cast<uint16_t>(id % 2),
           .x = 0.5 * id,
           .y = -1.25});
    }
  }
  // Which plates hold settings (a name) after a load: their ids.
  static std::vector<int32_t> Named(CPlateTable& t) {
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= PEX_MATRIX_COUNT; ++id) {
      TMatrix m;
      t.Get(id)->GetMatrix(&m);
      if (m.name[0] != '\0') ids.push_back(id);
    }
    return ids;
  }
  bool Save(CPlateTable& t, RecForm form, bool force = true) {
    return t.SaveIfDirty(force, path.c_str(), form);
  }

  std::string path;
};

std::vector<int32_t> Ids(int32_t first, int32_t last, int32_t skip = 0) {
  std::vector<int32_t> ids;
  for (int32_t id = first; id <= last; ++id) {
    if (id != skip) ids.push_back(id);
  }
  return ids;
}

// The 12 lines of a plate record in the text form.
std::string TextRecord(int n, const std::string& name, const std::string& row,
                       const std::string& col, const std::string& off, int savePos, int sOrder,
                       int enable, const std::string& x, const std::string& y) {
  return "[matrix_" + std::to_string(n) + "]\nname = " + name + "\nrow = " + row +
         "\ncol = " + col + "\noff = " + off +
         "\naxisX = 0\naxisY = 0\nbSavePos = " + std::to_string(savePos) +
         "\nbRunSType = " + std::to_string(sOrder) + "\nbEnable = " + std::to_string(enable) +
         "\nstartX = " + x + "\nstartY = " + y + "\n";
}

}  // namespace

// ---- the two forms ----------------------------------------------------------------------------

TEST_F(MatrixFileTest, TextFormIsTheVersionLineAndTwelveLinesPerPlate) {
  CPlateTable t;
  Set(t, 2,
      {.name = "tray A",
       .row = "8*2",
       .col = "5,6",
       .off = "2-3",
       .enable = 1,
       .savePos = 1,
       .sOrder = 1,
       .x = 1.23456,
       .y = -1e20});
  Set(t, 20, {.name = "last", .x = 0.00005, .y = -0.5});
  ASSERT_TRUE(Save(t, RecForm::kText));
  std::string expected = "version = 2021\n";
  for (int n = 1; n <= PEX_MATRIX_COUNT; ++n) {
    if (n == 2) {
      // row before col; the start point with four decimals, as long as it needs to be.
      expected += TextRecord(2, "tray A", "8*2", "5,6", "2-3", 1, 1, 1, "1.2346",
                             "-100000000000000000000.0000");
    } else if (n == 20) {
      expected += TextRecord(20, "last", "", "", "", 0, 0, 0, "0.0001", "-0.5000");
    } else {
      expected += TextRecord(n, "", "", "", "", 0, 0, 0, "0.0000", "0.0000");
    }
  }
  const std::string text = read_file(path);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 241);
}

TEST_F(MatrixFileTest, RawFormIsTheVersionWordAndTheRecordsAsTheyAre) {
  CPlateTable t;
  SetAll(t);
  ASSERT_TRUE(Save(t, RecForm::kRaw));
  const std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 16484u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xE5\x07\x00\x00", 4));
  const std::vector<TMatrix> records = Records(t);
  for (int n = 1; n <= PEX_MATRIX_COUNT; ++n) {
    EXPECT_EQ(0, memcmp(bytes.data() + 4 + 824 * (n - 1), &records[n - 1], 824)) << n;
  }
}

TEST_F(MatrixFileTest, SaveAndLoadGiveTheRecordsBack) {
  for (RecForm form : {RecForm::kText, RecForm::kRaw}) {
    const bool text = form == RecForm::kText;
    SCOPED_TRACE(text ? "text" : "raw");
    CPlateTable t;
    SetAll(t);
    Set(t, 3,
        {.name = "edge",
         .row = "0.1*2",
         .col = "-1.5, 2 *3",
         .off = "4-6,9",
         .enable = 1,
         .sOrder = 7,
         .x = 0.1 + 0.2,
         .y = -2.71828});
    ASSERT_TRUE(Save(t, form));
    CPlateTable again;
    again.Read(path.c_str(), form);
    EXPECT_FALSE(again.IsDirty());
    const std::vector<TMatrix> saved = Records(t);
    const std::vector<TMatrix> loaded = Records(again);
    for (int n = 1; n <= PEX_MATRIX_COUNT; ++n) {
      SCOPED_TRACE(n);
      TMatrix want = saved[n - 1];
      if (text) {  // the text form keeps the start point to four decimals
        for (double* v : {&want.startX, &want.startY}) {
          char four[400];
          snprintf(four, sizeof(four), "%.4f", *v);
          *v = std::strtod(four, nullptr);
        }
      }
      EXPECT_TRUE(SameBytes(loaded[n - 1], want));
      EXPECT_EQ(loaded[n - 1].id, n);
    }
  }
}

// Each line is written at the length it needs and read back whole: a start point of any
// magnitude comes back from the text form with its four decimals.
TEST_F(MatrixFileTest, StartPointOfAnyMagnitudeComesBackFromTheTextForm) {
  const double cases[] = {1.7976931348623157e308,
                          -1.7976931348623157e308,
                          1e300,
                          -123456789012.98765,
                          4.9e-324,
                          1e-5,
                          0.00005};
  for (double v : cases) {
    SCOPED_TRACE(v);
    CPlateTable t;
    Set(t, 9, {.x = v, .y = -v});
    ASSERT_TRUE(Save(t, RecForm::kText));
    CPlateTable again;
    again.Read(path.c_str(), RecForm::kText);
    TMatrix m;
    ASSERT_EQ(again.Get(9)->GetMatrix(&m), 0);
    char four[400];
    snprintf(four, sizeof(four), "%.4f", v);
    EXPECT_EQ(m.startX, std::strtod(four, nullptr));
    snprintf(four, sizeof(four), "%.4f", -v);
    EXPECT_EQ(m.startY, std::strtod(four, nullptr));
  }
}

TEST_F(MatrixFileTest, EachEnabledPlateRestoresTheNodeStoredUnderItsOwnId) {
  for (RecForm form : {RecForm::kText, RecForm::kRaw}) {
    CPlateTable t;
    Set(t, 4, {.col = "1*9", .enable = 1, .savePos = 1});
    Set(t, 11, {.col = "1*9", .enable = 1, .savePos = 1});
    ASSERT_TRUE(Save(t, form));
    StoreNode(4, 6);
    StoreNode(11, 2);
    CPlateTable again;
    again.Read(path.c_str(), form);
    EXPECT_EQ(again.Get(4)->GetCurIndex(), 6);
    EXPECT_EQ(again.Get(11)->GetCurIndex(), 2);
  }
}

// ---- damaged and foreign files ----------------------------------------------------------------

TEST_F(MatrixFileTest, DamagedFilesLoadTheRecordsBeforeTheDamage) {
  CPlateTable source;
  SetAll(source);
  ASSERT_TRUE(Save(source, RecForm::kText));
  const std::string text = read_file(path);
  ASSERT_TRUE(Save(source, RecForm::kRaw));
  const std::string raw = read_file(path);
  auto record = [&](int n) { return text.find("[matrix_" + std::to_string(n) + "]"); };
  auto line = [&](int n, const char* key) {
    return text.find(std::string("\n") + key, record(n)) + 1;
  };
  auto replaceLine = [&](int n, const char* key, const std::string& with) {
    std::string t = text;
    const size_t at = line(n, key);
    return t.replace(at, t.find('\n', at) - at, with);
  };
  auto rawWith = [&](int n, size_t offset, const std::string& bytes) {
    std::string r = raw;
    return r.replace(4 + 824 * (n - 1) + offset, bytes.size(), bytes);
  };
  struct Case {
    const char* name;
    std::function<std::string()> file;  // nullptr content: no file
    bool missing;
    std::vector<int32_t> named;  // the plates that hold settings afterwards
    int level;
    std::string trace;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no file", [] { return std::string(); }, true, {}, 2, "open file error: "},
      {"an empty file", [] { return std::string(); }, false, {}, 2, "version error."},
      {"another version, text", [&] { return "version = 2020" + text.substr(14); }, false, {}, 2,
       "version error."},
      {"another version, raw", [&] { return std::string("\xE4\x07\x00\x00", 4) + raw.substr(4); },
       false, {}, 2, "version error."},
      {"record 5 with its col line before its row line",
       [&] {
         const size_t rowAt = line(5, "row");
         const size_t colAt = line(5, "col");
         const size_t colEnd = text.find('\n', colAt) + 1;
         std::string t = text;
         return t.replace(rowAt, colEnd - rowAt,
                          text.substr(colAt, colEnd - colAt) + text.substr(rowAt, colAt - rowAt));
       },
       false, Ids(1, 4), 1, "can't read matrix info. pls check."},
      {"record 6 missing", [&] { return text.substr(0, record(6)) + text.substr(record(7)); },
       false, Ids(1, 5), 1, "can't read matrix info. pls check."},
      {"a blank line inside record 9",
       [&] { std::string t = text; return t.insert(line(9, "off"), "\n"); }, false, Ids(1, 8), 1,
       "can't read matrix info. pls check."},
      {"a line longer than a record line can be",
       [&] { return replaceLine(8, "name", "name = " + std::string(600, 'n')); }, false,
       Ids(1, 7), 1, "can't read matrix info. pls check."},
      {"a raw file cut inside record 7", [&] { return raw.substr(0, 4 + 824 * 6 + 100); }, false,
       Ids(1, 6), 1, "can't read matrix info. pls check."},
      {"a text file cut inside record 20", [&] { return text.substr(0, line(20, "bEnable")); },
       false, Ids(1, 19), 1, "can't read matrix info. pls check."},
      {"record 3 named with a number", [&] { return replaceLine(3, "name", "name = 123"); },
       false, Ids(1, 20, 3), 2, "matrix:3 SetData error. pls check."},
      {"record 12 with a row list that does not parse",
       [&] { return replaceLine(12, "row", "row = 3*x"); }, false, Ids(1, 20, 12), 2,
       "matrix:12 SetData error. pls check."},
      {"raw record 2 whose name has no terminator",
       [&] { return rawWith(2, 24, std::string(32, 'n')); }, false, Ids(1, 20, 2), 2,
       "matrix:2 SetData error. pls check."},
      {"raw record 14 whose disabled list has no terminator",
       [&] { return rawWith(14, 568, std::string(256, ' ')); }, false, Ids(1, 20, 14), 2,
       "matrix:14 SetData error. pls check."},
      {"raw record 4 whose name holds a line break",
       [&] { return rawWith(4, 24, std::string("a\nb", 4)); }, false, Ids(1, 20, 4), 2,
       "matrix:4 SetData error. pls check."},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    const std::string content = c.file();
    if (!c.missing) write_file(path, content);
    // Read with the option naming the form the file is in.
    const bool raw = content.compare(0, 4, "\xE5\x07\x00\x00", 4) == 0;
    CPlateTable t;
    SetAll(t);  // what a load replaces
    trace_capture(true);
    t.Read(path.c_str(), raw ? RecForm::kRaw : RecForm::kText);
    EXPECT_TRUE(trace_captured(c.level, c.trace.c_str()));
    trace_capture(false);
    EXPECT_EQ(Named(t), c.named);
    for (int32_t id = 1; id <= PEX_MATRIX_COUNT; ++id) {
      const bool named = std::find(c.named.begin(), c.named.end(), id) != c.named.end();
      if (!named) {  // cleared: disabled, 1 x 1, zero record
        TMatrix m;
        t.Get(id)->GetMatrix(&m);
        EXPECT_TRUE(SameBytes(m, TMatrix{})) << id;
        EXPECT_EQ(t.Get(id)->GetNodeCount(), 1) << id;
      }
    }
    EXPECT_FALSE(t.IsDirty());  // the file is kept as it is until the plates change
  }
}

// A change of form writes every file again; a kill before matrix.dat was rewritten leaves it in
// the old form while the option names the new one. It loads all the same, and the next save
// writes the option's form.
TEST_F(MatrixFileTest, FileInTheOtherFormLoadsWholeAndIsRewrittenInTheOptionsForm) {
  for (RecForm written : {RecForm::kText, RecForm::kRaw}) {
    const RecForm option = written == RecForm::kText ? RecForm::kRaw : RecForm::kText;
    CPlateTable source;
    SetAll(source);
    ASSERT_TRUE(Save(source, written));
    CPlateTable t;
    t.Read(path.c_str(), option);
    EXPECT_EQ(Named(t), Ids(1, 20));
    EXPECT_TRUE(t.IsDirty());
    ASSERT_TRUE(Save(t, option, false));
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.compare(0, 4, "\xE5\x07\x00\x00", 4) == 0, option == RecForm::kRaw);
    CPlateTable again;
    again.Read(path.c_str(), option);
    EXPECT_FALSE(again.IsDirty());
    EXPECT_EQ(Named(again), Ids(1, 20));
  }
}

// ---- saving -----------------------------------------------------------------------------------

TEST_F(MatrixFileTest, SavedOnlyWhenBehindThePlatesOrForced) {
  CPlateTable t;
  EXPECT_FALSE(Save(t, RecForm::kText, false));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(Save(t, RecForm::kText, true));  // a complete file of 20 empty plates
  const std::string empty = read_file(path);
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 241);
  Set(t, 1, {.name = "a"});
  EXPECT_TRUE(t.IsDirty());
  EXPECT_TRUE(Save(t, RecForm::kText, false));
  EXPECT_FALSE(t.IsDirty());
  EXPECT_NE(read_file(path).find("name = a\n"), std::string::npos);
  // Moves and mappings are no settings: the file is not behind them.
  Set(t, 2, {.col = "1*3", .enable = 1});
  ASSERT_TRUE(Save(t, RecForm::kText, false));
  t.Get(2)->ToNext();
  t.Get(2)->SetCurNode(0);
  t.Get(2)->MapPos(0, 0, 1, 1, 2, 2);
  EXPECT_FALSE(t.IsDirty());
  EXPECT_EQ(t.EnableNode(2, 3, 0), 0);
  EXPECT_TRUE(t.IsDirty());
}

// The save replaces the file only with a whole new one: whichever write fails, the old file
// stays as it was, no temporary file is left, and the plates stay behind the file so that a
// later save writes them. A run of failures is traced once at level 1.
TEST_F(MatrixFileTest, FailedWriteAtAnyPointKeepsTheOldFile) {
  for (RecForm form : {RecForm::kText, RecForm::kRaw}) {
    SCOPED_TRACE(form == RecForm::kText ? "text" : "raw");
    CPlateTable t;
    SetAll(t);
    ASSERT_TRUE(Save(t, form));
    const std::string old = read_file(path);
    Set(t, 7, {.name = "changed"});
    trace_capture(true);
    constexpr int kWrites = 1 + PEX_MATRIX_COUNT;  // the version, then one per record
    for (int n = 1; n <= kWrites; ++n) {
      SCOPED_TRACE(n);
      sys_FailNthWrite(n);
      EXPECT_FALSE(Save(t, form, false));
      sys_FailNthWrite(0);
      EXPECT_EQ(read_file(path), old);
      EXPECT_TRUE(t.IsDirty());
      size_t entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(at("product"))) {
        (void)e;
        ++entries;
      }
      EXPECT_EQ(entries, 1u);  // matrix.dat alone
    }
    const std::vector<TraceRecord> traces = trace_take();
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const TraceRecord& r) { return r.level == 1; }),
              1);
    EXPECT_TRUE(Save(t, form, false));
    EXPECT_FALSE(t.IsDirty());
    EXPECT_NE(read_file(path), old);
    // After a save that worked, the next failure begins a new run and is traced again.
    Set(t, 7, {.name = "again"});
    sys_FailNthWrite(1);
    EXPECT_FALSE(Save(t, form, false));
    sys_FailNthWrite(0);
    EXPECT_TRUE(trace_captured(1, "version error."));
    trace_capture(false);
  }
}

TEST_F(MatrixFileTest, SaveMakesAMissingFolderButFailsWhereNoneCanBe) {
  CPlateTable t;
  Set(t, 1, {.name = "a"});
  EXPECT_TRUE(t.SaveIfDirty(false, at("new/product/matrix.dat").c_str(), RecForm::kText));
  EXPECT_NE(read_file(at("new/product/matrix.dat")).find("name = a\n"), std::string::npos);
  write_file(at("file"), "a file, not a folder");
  Set(t, 1, {.name = "b"});
  trace_capture(true);
  EXPECT_FALSE(t.SaveIfDirty(false, at("file/matrix.dat").c_str(), RecForm::kText));
  EXPECT_TRUE(trace_captured(1, "open file error: "));
  const std::string tooLong = at(std::string(300, 'x') + "/matrix.dat");
  EXPECT_FALSE(t.SaveIfDirty(false, tooLong.c_str(), RecForm::kText));
  trace_capture(false);
  EXPECT_TRUE(t.IsDirty());
}

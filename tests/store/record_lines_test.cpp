// The "key = value" line parsers and the version and integer lines in both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/options.h"
#include "flow_file_fixture.h"
#include "store/record_lines.h"

namespace {

struct ValueCase {
  const char* line;
  const char* key;
  const char* alt;
  int32_t size;
  bool ok;
  const char* value;
};

TEST(RecLines, ParseKeyValue) {
  const std::string full(31, 'v');
  const std::string fullLine = "name = " + full;
  const ValueCase cases[] = {
      {"name = conveyor A ", "name", nullptr, 32, true, "conveyor A"},
      {"name=conveyor", "name", nullptr, 32, true, "conveyor"},
      {"name conveyor", "name", nullptr, 32, false, ""},
      {"state = 1", "bDisable", "state", 32, true, "1"},
      {"state = 1", "bDisable", nullptr, 32, false, ""},
      {"bDisable = 1", "bDisable", "state", 32, true, "1"},
      {" name = x", "name", nullptr, 32, false, ""},           // no blank skipped before the key
      {"namex = x", "name", nullptr, 32, true, "x"},           // a prefix test only
      {"cmd = p1 = p2", "cmd", nullptr, 32, true, "p1 = p2"},  // the first "=" splits
      {"desc = a\t", "desc", nullptr, 32, true, "a\t"},        // only blanks are trimmed
      {"name = abcdef", "name", nullptr, 4, true, "abc"},      // cut to fit
      {"name =    ab    cd  ", "name", nullptr, 5, true, "ab"},
      // A value that fills its field reads back whole: the writer's blank is not counted.
      {fullLine.c_str(), "name", nullptr, 32, true, full.c_str()},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.line);
    char out[64];
    memset(out, 'z', sizeof(out));
    ASSERT_EQ(c.ok, parse_key_value(c.line, c.key, out, c.size, c.alt));
    if (c.ok) {
      EXPECT_STREQ(c.value, out);
    }
  }
}

TEST(RecLines, ParseNumbers) {
  int32_t i = -7;
  EXPECT_TRUE(parse_key_int("pid = abc", "pid", &i));
  EXPECT_EQ(0, i);
  EXPECT_TRUE(parse_key_int("pid =  -12x", "pid", &i));
  EXPECT_EQ(-12, i);
  EXPECT_TRUE(parse_key_int("pid = 99999999999", "pid", &i));  // clamped, not undefined
  EXPECT_EQ(INT32_MAX, i);
  i = 5;
  EXPECT_FALSE(parse_key_int("pid 12", "pid", &i));
  EXPECT_EQ(5, i);  // untouched on failure
  uint16_t s = 0;
  EXPECT_TRUE(parse_key_short("n = 65537", "n", &s));
  EXPECT_EQ(1, s);
  double d = 0;
  EXPECT_TRUE(parse_key_double("x = 2.5e1mm", "x", &d));
  EXPECT_DOUBLE_EQ(25.0, d);
}

class RecFileTest : public FlowFileTest {
 protected:
  // Runs fn on a file object opened on path, then releases it.
  template <typename Fn>
  void WithFile(const std::string& path, Fn fn, bool readOnly = false) {
    IFiles* f = CreateFiles();
    ASSERT_EQ(0, readOnly ? f->open_read(path.c_str()) : f->open(path.c_str(), 0));
    fn(f);
    ReleaseFiles(f);
  }
};

TEST_F(RecFileTest, IntegerAndVersionLinesInBothForms) {
  const std::string path = at("lines.dat");
  struct Case {
    RecForm form;
    std::string bytes;
  };
  const Case cases[] = {
      {RecForm::kText, "version = 2021\nstep_count = 3\n"},
      {RecForm::kRaw, std::string("\xE5\x07\x00\x00\x03\x00\x00\x00", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form == RecForm::kText ? "text" : "raw");
    std::remove(path.c_str());
    WithFile(path, [&](IFiles* f) {
      EXPECT_TRUE(write_version(2021, f, c.form));
      EXPECT_TRUE(write_key_int("step_count", 3, f, c.form));
    });
    EXPECT_EQ(c.bytes, read_file(path));
    WithFile(
        path,
        [&](IFiles* f) {
          int32_t v = 0;
          EXPECT_TRUE(read_version(2021, f, c.form));
          // The raw form does not store the key: any key reads the value.
          EXPECT_TRUE(
              read_key_int(c.form == RecForm::kRaw ? "other" : "step_count", &v, f, c.form));
          EXPECT_EQ(3, v);
          EXPECT_FALSE(read_key_int("step_count", &v, f, c.form));  // at the end
        },
        true);
  }
}

TEST_F(RecFileTest, VersionTests) {
  const std::string path = at("v.dat");
  struct Case {
    const char* what;
    std::string bytes;
    RecForm form;
    bool ok;
  };
  const Case cases[] = {
      {"text without blanks", "version=2021\n", RecForm::kText, true},
      {"raw", std::string("\xE5\x07\x00\x00", 4), RecForm::kRaw, true},
      {"other version", "version = 2020\n", RecForm::kText, false},
      {"empty text", "", RecForm::kText, false},
      {"short raw", std::string("\xE5\x07", 2), RecForm::kRaw, false},
      {"raw read as text", std::string("\xE5\x07\x00\x00", 4), RecForm::kText, false},
      {"text read as raw", "version = 2021\n", RecForm::kRaw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.bytes);
    WithFile(
        path, [&](IFiles* f) { EXPECT_EQ(c.ok, read_version(2021, f, c.form)); }, true);
  }
}

// The form of a whole file follows the option bSaveTxt as it is when the form is taken: 1 text
// lines, any other value raw records.
TEST_F(RecFileTest, FormFollowsTheOption) {
  const std::string path = at("o.dat");
  const std::string raw("\x03\x00\x00\x00", 4);
  struct Case {
    int32_t saveTxt;
    RecForm form;
    std::string bytes;
  } cases[] = {{0, RecForm::kRaw, raw}, {1, RecForm::kText, "n = 3\n"}, {2, RecForm::kRaw, raw}};
  COptions options;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saveTxt);
    options.Store(&TPexCfg::bSaveTxt, c.saveTxt);
    EXPECT_EQ(c.form, FormOf(options));
    std::remove(path.c_str());
    WithFile(path, [&](IFiles* f) { EXPECT_TRUE(write_key_int("n", 3, f, FormOf(options))); });
    EXPECT_EQ(c.bytes, read_file(path));
  }
}

}  // namespace

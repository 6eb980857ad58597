// String helpers, host messages and code texts.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "oskit.h"
#include "testkit.h"

namespace {

// Runs the text helpers and message functions on literal inputs, mostly through tables whose rows
// pair an input with its expected result. tokens() drives sys_strtok to the end over a writable
// copy of its text and returns strings of their own, so the results outlive that copy. The message
// tests cover both routes: with Received installed as the sink, and with no sink, where the trace
// and the message file are checked instead.
std::vector<std::string> tokens(const char* text, const char* delims) {
  std::vector<char> buf(text, text + std::strlen(text) + 1);
  std::vector<std::string> out;
  char* rest = nullptr;
  // Only the first call passes the buffer; later calls pass null and carry on from rest.
  for (char* t = sys_strtok(buf.data(), delims, &rest); t != nullptr;
       t = sys_strtok(nullptr, delims, &rest)) {
    out.push_back(t);
  }
  return out;
}

// The delimiters form a set, not a sequence: in ", ,x" all three leading characters are skipped
// and only "x" remains.
TEST(StrTok, RunsOfDelimitersCountAsOne) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> want;
  } cases[] = {
      {"go p1  p2", " ", {"go", "p1", "p2"}},
      {"   lead and trail   ", " ", {"lead", "and", "trail"}},
      {"a,,b,", ",", {"a", "b"}},
      {", ,x", ", ", {"x"}},
      {"", " ", {}},
      {"    ", " ", {}},
      {"one", " ", {"one"}},
      {"a\tb c", " \t", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.delims), c.want) << c.text;
}

TEST(StrTok, RestPointsBehindTheDelimiterOrAtTheEnd) {
  char text[] = "1.5*3,2";
  char* rest = nullptr;
  char* value = sys_strtok(text, "*", &rest);
  EXPECT_STREQ(value, "1.5");
  EXPECT_STREQ(rest, "3,2");  // the count part, continued from by the caller
  char last[] = "end";
  EXPECT_STREQ(sys_strtok(last, " ", &rest), "end");
  // After the last token rest points at the terminator rather than being null, so the next call
  // finds nothing and returns null.
  EXPECT_EQ(*rest, '\0');
  EXPECT_EQ(sys_strtok(nullptr, " ", &rest), nullptr);
  EXPECT_EQ(sys_strtok(nullptr, " ", nullptr), nullptr);
}

TEST(TrimChar, RemovesTheGivenSetAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* set;
    const char* want;
  } cases[] = {
      {"  a b  ", " ", "a b"}, {"\r\n script \r\n", "\r\n ", "script"},
      {"xxaxx", "x", "a"},     {"    ", " ", ""},
      {"", " ", ""},           {"\tkeep\t", " ", "\tkeep\t"},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    EXPECT_STREQ(trim_char(buf.data(), c.set), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(trim_char(nullptr, " "), nullptr);
}

// Returns 1 for an integer that fits an int, 2 for any other decimal number and 0 for text. So
// 2147483647 gives 1, while 2147483648 gives 2. Surrounding blanks and an unfinished exponent such
// as "1e" make it text.
TEST(GetStrType, ClassifiesIntegersRealsAndText) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"", 0},           {"12", 1},          {"-3", 1},         {"+7", 1},
      {"1.5", 2},        {"1e3", 2},         {"-2.5E-2", 2},    {".5", 2},
      {"5.", 2},         {"x", 0},           {" 12", 0},        {"12 ", 0},
      {"1.2.3", 0},      {"-", 0},           {".", 0},          {"1e", 0},
      {"inf", 0},        {"nan", 0},         {"0x10", 0},       {"12abc", 0},
      {"2147483647", 1}, {"-2147483648", 1}, {"2147483648", 2}, {"99999999999999999999", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(get_str_type(c.text, 0), c.want) << '"' << c.text << '"';
  EXPECT_EQ(get_str_type(nullptr, 0), 0);
}

TEST(DoubleToInt, RoundsHalfAwayAndClamps) {
  struct Case {
    double v;
    int want;
  } cases[] = {
      {0.4, 0},       {0.5, 1},        {-0.5, -1},       {2.499, 2},
      {1500.0, 1500}, {1e12, INT_MAX}, {-1e12, INT_MIN}, {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(double_to_int(c.v), c.want) << c.v;
}

TEST(BoundedCopy, AlwaysTerminatesAndCutsAtTheField) {
  char small[4];
  // Filled with non-zero bytes so that a missing terminator would show in the comparison below.
  std::memset(small, 'z', sizeof small);
  // Four bytes hold three characters and the terminator; the result counts the characters copied,
  // not the source length.
  EXPECT_EQ(comm_strncpy(small, "abcdef", sizeof small, 0), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(comm_strcpy(small, "ab", 0), 2);
  EXPECT_STREQ(small, "ab");
  // A null source empties the field and counts as zero characters, whereas a null destination or
  // zero size is an error.
  EXPECT_EQ(comm_strcpy(small, nullptr, 0), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(comm_strncpy(nullptr, "a", 4, 0), SYS_E_ARG);
  EXPECT_EQ(comm_strncpy(small, "a", 0, 0), SYS_E_ARG);
}

TEST(ErrDesc, KeepsTheLatestTextAndOldPointersStayValid) {
  EXPECT_STREQ(get_err_desc(-790), "");
  set_err_desc(-790, "步骤脚本解析失败");
  // Held across the next set_err_desc: replacing a text must neither free nor overwrite the
  // earlier one.
  const char* first = get_err_desc(-790);
  EXPECT_STREQ(first, "步骤脚本解析失败");
  set_err_desc(-790, "other");
  EXPECT_STREQ(get_err_desc(-790), "other");
  EXPECT_STREQ(first, "步骤脚本解析失败");
}

// Collects messages from both callbacks in one list, in order of arrival. The callbacks are
// static, so the object travels through the user pointer.
struct Received {
  std::vector<std::pair<int, std::string>> messages;
  static void on_message(void* user, int type, const char* text) {
    static_cast<Received*>(user)->messages.emplace_back(type, text);
  }
  static int on_box(void* user, int type, const char* text) {
    static_cast<Received*>(user)->messages.emplace_back(type, text);
    // Differs from the 0 returned without a sink, which shows that send_messages passes on the
    // callback's own result.
    return 42;
  }
};

TEST(Messages, GoToTheInstalledSinkWithTheTextUnformatted) {
  Received got;
  set_message_sink(&Received::on_message, &Received::on_box, &got);
  send_message(5, "50% done %s");
  send_messagef(5, "任务:%d 节点:%d", 1, 1000001);
  EXPECT_EQ(send_messages(7, nullptr), 42);
  // Removed before the assertions because got is local and a failing ASSERT leaves the test at
  // once; the sink would then point at a dead object.
  set_message_sink(nullptr, nullptr, nullptr);
  ASSERT_EQ(got.messages.size(), 3u);
  EXPECT_EQ(got.messages[0], std::make_pair(5, std::string("50% done %s")));
  EXPECT_EQ(got.messages[1], std::make_pair(5, std::string("任务:1 节点:1000001")));
  EXPECT_EQ(got.messages[2], std::make_pair(7, std::string("")));
}

class DefaultMessages : public AppFolderTest {};

TEST_F(DefaultMessages, AreTracedAndAppendedToTheMessageFile) {
  setenv("PEX_MESSAGE_FILE", "messages.txt", 1);  // relative: inside the application folder
  trace_capture(true);
  send_message(5, "系统服务已启动.");
  EXPECT_EQ(send_messages(24, "ok?"), 0);
  EXPECT_TRUE(trace_captured(4, "系统服务已启动."));
  // Both functions append to the same file, one line per message: type, tab, text.
  EXPECT_EQ(read_file(at("messages.txt")), "5\t系统服务已启动.\n24\tok?\n");
  unsetenv("PEX_MESSAGE_FILE");
}

}  // namespace

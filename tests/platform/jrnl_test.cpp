// The trace log.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jrnl.h"
#include "testkit.h"

namespace {

// Whether line begins with a stamp "YYYY-MM-DD HH:MM:SS.mmm ".
bool stamped(const std::string& line) {
  // A 'd' stands for a digit, and the other characters must match exactly.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  // Keeps line[i] below within the line.
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

class Trace : public AppFolderTest {
 protected:
  // The log has one file per local day. tm_year counts from 1900 and tm_mon from 0, so both are
  // shifted to give the name its calendar numbers.
  std::string log_path() const {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char name[64];
    std::snprintf(name, sizeof name, "log/pex_%04d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday);
    return at(name);
  }
  std::vector<std::string> log_lines() const {
    std::istringstream in(read_file(log_path()));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(Trace, WritesStampedLinesWithOrWithoutTheSourcePlace) {
  // Only the last part of the source path is expected in the line. With a null file and function,
  // as in the next call, the text follows the level directly.
  trace(2, "/src/pex/flow.cpp", 120, "CFlow::Start", "return:%d", -984);
  trace(4, nullptr, 0, nullptr, "save proc: %s", "project\\a\\flow\\1010.proc");
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(stamped(lines[0])) << lines[0];
  EXPECT_NE(lines[0].find("[2] flow.cpp:120 CFlow::Start: return:-984"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[4] save proc: project\\a\\flow\\1010.proc"), std::string::npos)
      << lines[1];
}

// A log file that is no regular file (a FIFO without a reader) is not written, and no trace
// waits on it.
TEST_F(Trace, LogThatIsNoRegularFileNeverHoldsUpATrace) {
  std::filesystem::create_directories(at("log"));
  // The FIFO takes the very name the log would use today. A blocking open for writing would wait
  // there for a reader that never comes, hence the Watchdog around the call.
  ASSERT_EQ(mkfifo(log_path().c_str(), 0644), 0);
  trace_capture(true);
  Watchdog("tracing into a FIFO", [] { trace(1, nullptr, 0, nullptr, "still traced"); });
  // As nothing can be read back from the log, the capture shows that the trace was still taken.
  EXPECT_TRUE(trace_captured(1, "still traced"));
  // The capture is switched by a free function, not held by the fixture, so the test ends it
  // itself.
  trace_capture(false);
}

TEST_F(Trace, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> writers;
  std::string filler(300, 'x');  // longer than one small format buffer
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; filler can be a reference because it
    // outlives the threads, which are joined below.
    writers.emplace_back([t, &filler] {
      for (int i = 0; i < kLines; ++i)
        trace(5, nullptr, 0, nullptr, "t%d i%d %s end", t, i, filler.c_str());
    });
  }
  for (auto& w : writers) w.join();
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> per_thread(kThreads, 0);
  for (const std::string& l : lines) {
    ASSERT_TRUE(stamped(l)) << l;
    int t = -1, i = -1;
    // The stamp takes 24 characters, its closing blank included, so the body starts at the level.
    std::string body = l.substr(24);
    ASSERT_EQ(std::sscanf(body.c_str(), "[5] t%d i%d", &t, &i), 2) << l;
    // The unbroken filler, with " end" closing the line, shows that no other thread's text got in
    // between.
    ASSERT_NE(l.find(" " + filler + " end"), std::string::npos) << l;
    ASSERT_EQ(l.substr(l.size() - 4), " end") << l;
    // Must come before t is used as an index.
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    ++per_thread[static_cast<size_t>(t)];
  }
  // With the total of 1600 checked above, this rules out one thread's lost line being hidden by
  // another's doubled one.
  for (int n : per_thread) EXPECT_EQ(n, kLines);
}

// A quote of outside text is bounded: at most 200 bytes, then "...", never cut inside a UTF-8
// sequence.
TEST(TraceQuote, BoundsTheQuotedText) {
  const std::string chinese = "语法错误";  // four 3-byte sequences
  struct Case {
    const char* what;
    std::string text;
    std::string quoted;
  };
  // In the last two cases the 200-byte bound meets 3-byte sequences. After 199 letters one byte is
  // left, so the sequence is dropped whole and 199 bytes remain. After 197 letters the first
  // sequence ends exactly at 200 and is kept.
  const Case cases[] = {
      {"short", "conveyor A", "conveyor A"},
      {"exactly the bound", std::string(200, 'a'), std::string(200, 'a')},
      {"one byte over", std::string(201, 'a'), std::string(200, 'a') + "..."},
      {"a 10 MB line", std::string(10 << 20, 'x'), std::string(200, 'x') + "..."},
      {"cut before a sequence", std::string(199, 'a') + chinese, std::string(199, 'a') + "..."},
      {"cut after a whole sequence", std::string(197, 'a') + chinese,
       std::string(197, 'a') + chinese.substr(0, 3) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.quoted, trace_quote(c.text));
    // The C string form must give the same quote as the string form.
    EXPECT_EQ(c.quoted, trace_quote(c.text.c_str()));
  }
  EXPECT_EQ("", trace_quote(nullptr));
  // The second argument takes the place of the bound of 200; the dots are not counted in it.
  EXPECT_EQ("ab...", trace_quote("abcdef", 2));
}

TEST_F(Trace, CaptureKeepsRecordsForTests) {
  trace(1, nullptr, 0, nullptr, "before capture");
  trace_capture(true);
  trace(1, "a.cpp", 7, "F", "Node(%d) '%s' 语法错误.", 1000001, "go");
  EXPECT_TRUE(trace_captured(1, "语法错误"));
  // The level has to match as well as the text, of which a part is enough.
  EXPECT_FALSE(trace_captured(2, "语法错误"));
  EXPECT_FALSE(trace_captured(-1, "before capture"));
  std::vector<TraceRecord> got = trace_take();
  // Just the one record: the trace made before the capture began is not among them.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].file, "a.cpp");
  EXPECT_EQ(got[0].line, 7);
  EXPECT_EQ(got[0].text, "Node(1000001) 'go' 语法错误.");
  // Taking the records also empties the store.
  EXPECT_TRUE(trace_take().empty());
  trace_capture(false);
}

}  // namespace

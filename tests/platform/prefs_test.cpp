// System configuration, configuration objects, product configuration and log files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "oskit.h"
#include "prefs.h"
#include "testkit.h"

namespace {

// Checks that settings and log lines reach the disk in the expected form and come back from it,
// with each test working in the application folder of AppFolderTest. Tests change a value and then
// read it through restart(), a second IConfig or another cfg_load, so that the answer comes from
// the file and not from memory. Injected write failures and file step hooks act outside the
// fixture object, so they have to be switched off again.
class Prefs : public AppFolderTest {
 protected:
  void TearDown() override {
    // Clears a failure still pending when a test stopped early, before the base class does its own
    // teardown.
    sys_FailNthWrite(0);
    AppFolderTest::TearDown();
  }
  // Makes the next call read pex_sys.ini from disk again, as the next run of the program does.
  void restart() {
    setenv("PEX_HOME", "/nonexistent-pex-home", 1);
    // This read under another home is what drops the loaded values. Changing the variable and
    // putting it back without a call in between would go unnoticed.
    get_sys_cfg("x", "y");
    setenv("PEX_HOME", home().c_str(), 1);
  }
};

TEST_F(Prefs, SystemConfigurationLastsAcrossRuns) {
  // A missing text reads as null and a missing number as 0, so get_sys_cfg_int alone can't tell a
  // missing key from a stored 0.
  EXPECT_EQ(get_sys_cfg("pex", "project"), nullptr);
  EXPECT_EQ(get_sys_cfg_int("log", "pex"), 0);
  EXPECT_EQ(modify_sys_cfg("pex", "project", "机台A"), 0);
  EXPECT_EQ(modify_sys_cfg("pex", "next_project", ""), 0);
  EXPECT_EQ(modify_sys_cfg_int("matrix_pos", "mid_3", 17), 0);
  restart();
  EXPECT_STREQ(get_sys_cfg("pex", "project"), "机台A");
  EXPECT_STREQ(get_sys_cfg("PEX", "Project"), "机台A");  // names ignore case
  EXPECT_STREQ(get_sys_cfg("pex", "next_project"), "");  // empty, not missing
  EXPECT_EQ(get_sys_cfg_int("matrix_pos", "mid_3"), 17);
  EXPECT_EQ(read_file(at("pex_sys.ini")),
            "[pex]\nproject = 机台A\nnext_project = \n\n[matrix_pos]\nmid_3 = 17\n");
}

TEST_F(Prefs, AFailedWriteLeavesTheOldFileAndValue) {
  ASSERT_EQ(modify_sys_cfg("pex", "project", "old"), 0);
  std::string before = read_file(at("pex_sys.ini"));
  sys_FailNthWrite(1);
  EXPECT_EQ(modify_sys_cfg("pex", "project", "new"), SYS_E_WRITE);
  EXPECT_EQ(read_file(at("pex_sys.ini")), before);
  // The value in memory must stay in step with the file: a new value counts only once it has been
  // written.
  EXPECT_STREQ(get_sys_cfg("pex", "project"), "old");
  EXPECT_EQ(is_file_exist("pex_sys.ini.tmp"), 0);
}

// Each refused character has a meaning in the file: a line break in the value would add a
// [control] section, '=' would end the key early, ']' would end the section name and ';' would
// begin a comment.
TEST_F(Prefs, RefusesTextsThatWouldChangeTheFilesLines) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"pex", "project", "a\n[control]\npath = x"},
      {"pex", "pro=ject", "a"},
      {"pe]x", "project", "a"},
      {"pex", "", "a"},
      {"pex", ";c", "a"},
      {nullptr, "k", "a"},
      {"pex", "k", nullptr},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(modify_sys_cfg(c.section, c.key, c.value), SYS_E_ARG) << c.key;
  }
  EXPECT_EQ(get_sys_cfg("control", "path"), nullptr);
}

TEST_F(Prefs, ConfigObjectRoundTripAndSkipsUnreadableLines) {
  // Mixes good entries with a line without '=', a line with an empty key and a line of 1 MiB.
  // Loading still succeeds; the bad lines are traced and skipped.
  write_file(at("project/a/pex.cfg"),
             "; options\n[pex]\nbSaveTxt = 1\ngarbage line\nmanyReset=2\n[product]\n"
             "name =  default \n=no key\n" +
                 std::string(1 << 20, 'g') + "\n");
  trace_capture(true);
  IConfig* cfg = nullptr;
  ASSERT_EQ(create_iconfig(&cfg), 0);
  // Backslashes work as separators here; the file was written with forward slashes.
  EXPECT_EQ(cfg->load("project\\a\\pex.cfg"), 0);
  EXPECT_TRUE(trace_captured(1, "garbage line"));
  EXPECT_TRUE(trace_captured(1, "=no key"));
  // A huge unreadable line is quoted bounded.
  EXPECT_TRUE(trace_captured(1, (std::string(200, 'g') + "...").c_str()));
  // The home folder's length is added because a trace text may quote the full path.
  for (const TraceRecord& r : trace_take()) EXPECT_LT(r.text.size(), 300u + home().size());
  EXPECT_STREQ(cfg->get_string("pex", "bSaveTxt"), "1");
  EXPECT_EQ(cfg->get_int("pex", "manyReset"), 2);
  EXPECT_EQ(cfg->get_int("pex", "offMove"), 0);  // missing
  EXPECT_EQ(cfg->get_string("pex", "offMove"), nullptr);
  EXPECT_STREQ(cfg->get_string("product", "name"), "default");
  char buf[256];
  // A missing key also empties the buffer, so the caller never reads uninitialised bytes.
  EXPECT_EQ(cfg->get_string_buf("product", "path", buf), SYS_E_NOT_FOUND);
  EXPECT_STREQ(buf, "");

  EXPECT_EQ(cfg->set_int("pex", "autoContinue", 1), 0);
  EXPECT_EQ(cfg->set_string("product", "path", "D:/parts"), 0);
  EXPECT_EQ(cfg->save(0), 0);
  IConfig* again = nullptr;
  create_iconfig(&again);
  EXPECT_EQ(again->load("project/a/pex.cfg"), 0);
  EXPECT_EQ(again->get_int("pex", "autoContinue"), 1);
  // Never set by this test, only loaded, so it shows that save keeps entries it didn't change.
  EXPECT_EQ(again->get_int("pex", "manyReset"), 2);
  EXPECT_EQ(again->get_string_buf("product", "path", buf), 0);
  EXPECT_STREQ(buf, "D:/parts");
  release_iconfig(again);
  release_iconfig(cfg);
}

TEST_F(Prefs, ConfigSaveWritesOnlyChangesUnlessForcedAndKeepsTheOldFileOnFailure) {
  IConfig* cfg = nullptr;
  create_iconfig(&cfg);
  EXPECT_EQ(cfg->save(0), SYS_E_ARG);  // no file yet
  // The load fails but the object remembers the path, which lets the later saves create the file.
  EXPECT_EQ(cfg->load("project/b/pex.cfg"), SYS_E_NOT_FOUND);
  EXPECT_EQ(cfg->save(0), 0);
  EXPECT_EQ(is_file_exist("project/b/pex.cfg"), 0);  // nothing changed, nothing written
  cfg->set_int("pex", "offMove", 1);
  EXPECT_EQ(cfg->save(0), 0);
  std::string saved = read_file(at("project/b/pex.cfg"));
  EXPECT_EQ(saved, "[pex]\noffMove = 1\n");
  cfg->set_int("pex", "offMove", 0);
  // Fails one write only, so the second save below goes through without resetting anything.
  sys_FailNthWrite(1);
  EXPECT_EQ(cfg->save(0), SYS_E_WRITE);
  EXPECT_EQ(read_file(at("project/b/pex.cfg")), saved);
  EXPECT_EQ(cfg->save(0), 0);  // still changed: the next save writes it
  EXPECT_EQ(read_file(at("project/b/pex.cfg")), "[pex]\noffMove = 0\n");
  release_iconfig(cfg);
}

TEST_F(Prefs, ProductConfigurationItemsAreKeptInTheirFile) {
  EXPECT_EQ(modify_cfg("axis", "speed", "int,0,100"), SYS_E_ARG);  // nothing loaded yet
  // The file doesn't exist yet; the call still names it as the target for modify_cfg, and the list
  // starts empty.
  cfg_load("project/a/QuarnApp/default/config.dat");
  EXPECT_EQ(get_cfg_list(nullptr, 0), 0);
  // Written to the file at once; there is no separate save step.
  EXPECT_EQ(modify_cfg("axis", "speed", "int,0,100"), 0);
  EXPECT_EQ(modify_cfg("vision", "exposure", "double"), 0);
  EXPECT_EQ(read_file(at("project/a/QuarnApp/default/config.dat")),
            "[axis]\nspeed = int,0,100\n\n[vision]\nexposure = double\n");
  cfg_load("project/a/QuarnApp/default/config.dat");
  char out[256];
  EXPECT_STREQ(get_cfgs("axis", "speed", out), "int,0,100");
  EXPECT_STREQ(get_cfgs("axis", "none", out), "");
  // Without an array the call returns the number of items; with one, it returns how many it filled
  // in, so room for 1 of 2 gives 1.
  ASSERT_EQ(get_cfg_list(nullptr, 0), 2);
  CfgListEntry entries[2];
  EXPECT_EQ(get_cfg_list(entries, 1), 1);
  EXPECT_STREQ(entries[0].section, "axis");
  EXPECT_STREQ(entries[0].key, "speed");
  EXPECT_EQ(get_cfg_list(entries, 2), 2);
  EXPECT_STREQ(entries[1].key, "exposure");
}

// The names in the watched folder at the moment of the hook.
std::string g_watched;
// Global because the hook takes no argument through which a test could pass its own list.
std::vector<std::string> g_seen;
void LookAtFolder() {
  for (const auto& e : std::filesystem::directory_iterator(g_watched)) {
    g_seen.push_back(e.path().filename().string());
  }
}

// pex_sys.ini, pex.cfg, config.dat and the log headers are each written through the safe save:
// while the new content is written, it goes to a temporary file of its own beside the file
// (made exclusively, never through a link), and none is left afterwards.
TEST_F(Prefs, EveryRewriteGoesThroughTheSafeSave) {
  IConfig* cfg = nullptr;
  create_iconfig(&cfg);
  cfg->load("project/a/pex.cfg");
  cfg_load("project/a/QuarnApp/default/config.dat");
  struct Case {
    const char* file;
    std::function<int()> save;
  };
  // The pex.cfg row forces its save with 1: nothing has changed there, so save(0) would write
  // nothing and no temporary file would appear.
  const Case cases[] = {
      {"pex_sys.ini", [] { return modify_sys_cfg("pex", "project", "a"); }},
      {"project/a/pex.cfg", [&] { return cfg->save(1); }},
      {"project/a/QuarnApp/default/config.dat",
       [] { return modify_cfg("axis", "speed", "int,0,100"); }},
      {"log/node_log.csv", [] { return files_writes("node_log.csv", "header\n", -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // This first save also spares the hook a missing folder, on which directory_iterator would
    // throw.
    ASSERT_EQ(c.save(), 0);  // the folder exists from here on
    const std::string path = at(c.file);
    g_watched = path.substr(0, path.rfind('/'));
    g_seen.clear();
    sys_OnNthFileStep(2, LookAtFolder);  // the first write, just after the temporary file is made
    ASSERT_EQ(c.save(), 0);
    sys_OnNthFileStep(0, nullptr);
    const std::string name = path.substr(path.rfind('/') + 1);
    bool temp = false;
    for (const std::string& seen : g_seen) {
      // The temporary name adds 15 characters to the file's own: ".pex-" (5), six that vary and
      // ".tmp" (4). For pex.cfg that makes 7 + 15 = 22.
      temp = temp || (seen.rfind(name + ".pex-", 0) == 0 && seen.size() == name.size() + 15 &&
                      seen.compare(seen.size() - 4, 4, ".tmp") == 0);
    }
    EXPECT_TRUE(temp) << testing::PrintToString(g_seen);
    EXPECT_EQ(remove_temp_files(g_watched.c_str()), 0);
  }
  release_iconfig(cfg);
}

TEST_F(Prefs, LogFilesHeaderOnceAndWholeLinesFromManyThreads) {
  EXPECT_EQ(files_read("node_log.csv", nullptr, -1), 0);
  const char* header = "日期,操作类型,ID,名称,任务ID,模式,状态,命令行\n";
  EXPECT_EQ(files_writes("node_log.csv", header, -1), 0);
  // With no buffer the result is the file's size in bytes, not characters, which matters for this
  // multibyte header.
  EXPECT_EQ(files_read("node_log.csv", nullptr, -1), static_cast<int>(std::strlen(header)));
  // Log names must be plain file names; a name with a folder part is refused, whether it leads up
  // or down.
  EXPECT_EQ(files_write("../escape.csv", "x\n"), SYS_E_ARG);
  EXPECT_EQ(files_write("sub/x.csv", "x\n"), SYS_E_ARG);

  constexpr int kThreads = 8, kLines = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // The thread's number goes in twice, as description and as task, so that a line mixed from
        // two threads shows up as a mismatch.
        files_write("node_log.csv", "2024-01-01 00:00:00,新建,%d,desc %d,%d,延时,正常,%s\n",
                    1000001 + i, t, t, "sleep 100");
      }
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream in(read_file(at("log/node_log.csv")));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line + "\n", header);
  int count = 0;
  while (std::getline(in, line)) {
    int nid = 0, t = 0, task = 0;
    char tail[64] = {};
    // %63s stops at the blank, so tail ends with "sleep" and the "100" stays unread; the check on
    // the last 10 characters covers it.
    ASSERT_EQ(std::sscanf(line.c_str(), "2024-01-01 00:00:00,新建,%d,desc %d,%d,%63s", &nid, &t,
                          &task, tail),
              4)
        << line;
    ASSERT_EQ(task, t) << line;
    ASSERT_STREQ(tail, "延时,正常,sleep") << line;
    ASSERT_EQ(line.substr(line.size() - 10), ",sleep 100") << line;
    ++count;
  }
  // 8 threads with 100 lines each must leave exactly 800 lines after the header, none lost or
  // split.
  EXPECT_EQ(count, kThreads * kLines);
  char buf[8];
  // A short buffer gets a cut result: 8 bytes give 7, with one kept back for the terminator.
  EXPECT_EQ(files_read("node_log.csv", buf, sizeof buf), 7);
}

}  // namespace

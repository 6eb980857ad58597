// Options: the two ways they are tested, pex.cfg read at start-up and written by SetConfig,
// and the product root's forms.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "prefs.h"
#include "work_main_fixture.h"

namespace {

struct Accessor {
  const char* name;
  int32_t TPexCfg::*field;
  bool (CWorkMain::*test)() const;
  bool onAt1;
  bool onAt2;  // any value but 0 counts for some options, only 1 for the others
};

const Accessor kAccessors[] = {
    {"log", &TPexCfg::log, &CWorkMain::IsLog, true, false},
    {"manyReset", &TPexCfg::manyReset, &CWorkMain::IsManyReset, true, true},
    {"autoReset", &TPexCfg::autoReset, &CWorkMain::IsAutoReset, true, true},
    {"autoContinue", &TPexCfg::autoContinue, &CWorkMain::IsAutoContinue, true, false},
    {"resetStop", &TPexCfg::resetStop, &CWorkMain::IsResetStop, true, true},
    {"startPause", &TPexCfg::startPause, &CWorkMain::IsStartPause, true, false},
    {"stopProc", &TPexCfg::stopProc, &CWorkMain::IsStopProc, true, false},
    {"bSaveTxt", &TPexCfg::bSaveTxt, &CWorkMain::IsSaveTxt, true, false},
    {"offPause", &TPexCfg::offPause, &CWorkMain::IsOffPause, true, false},
    {"offIOChk", &TPexCfg::offIOChk, &CWorkMain::IsOffIOChk, true, false},
    {"offVision", &TPexCfg::offVision, &CWorkMain::IsOffVision, true, false},
    {"offWarn", &TPexCfg::offWarn, &CWorkMain::IsOffWarn, true, false},
    {"offMoveWarn", &TPexCfg::offMoveWarn, &CWorkMain::IsOffMoveWarn, true, false},
    {"offNodeMsg (on means notify)", &TPexCfg::offNodeMsg, &CWorkMain::IsNodeMsgOn, false, false},
    {"pauseNoStop", &TPexCfg::pauseNoStop, &CWorkMain::IsPauseNoStop, true, false},
    {"bsetFlowPath", &TPexCfg::bsetFlowPath, &CWorkMain::IsSetFlowPath, true, false},
    {"offBreak", &TPexCfg::offBreak, &CWorkMain::IsOffBreak, true, false},
    {"offMove", &TPexCfg::offMove, &CWorkMain::IsOffMove, true, false},
};

std::string Str(const char* s) { return s ? s : "(null)"; }

}  // namespace

TEST_F(WorkMainTest, OptionsAreTestedTheirOwnWay) {
  for (const Accessor& a : kAccessors) {
    SCOPED_TRACE(a.name);
    for (int32_t v : {0, 1, 2}) {
      wm->Options().Store(a.field, v);
      bool expected = v == 0 ? (a.field == &TPexCfg::offNodeMsg) : (v == 1 ? a.onAt1 : a.onAt2);
      EXPECT_EQ(expected, (wm->*a.test)()) << "value " << v;
    }
    wm->Options().Store(a.field, 0);
  }
}

TEST_F(WorkMainTest, SetConfigWritesOnlyChangedOptions) {
  ASSERT_EQ(0, wm->SetProjectName("default"));
  wm->ReadConfig();
  IConfig* cfg = wm->GetIConfig();
  cfg->set_int("pex", "manyReset", 7);  // a value the change below must leave alone
  TPexCfg c;
  wm->GetConfig(&c);
  c.autoContinue = 1;
  c.offWarn = 2;
  EXPECT_EQ(0, wm->SetConfig(&c));
  EXPECT_EQ(1, cfg->get_int("pex", "autoContinue"));
  EXPECT_EQ(2, cfg->get_int("pex", "offWarn"));
  EXPECT_EQ(7, cfg->get_int("pex", "manyReset"));
  EXPECT_TRUE(wm->IsAutoContinue());
  EXPECT_EQ(-1000, wm->SetConfig(nullptr));

  c.log = 1;
  EXPECT_EQ(0, wm->SetConfig(&c));
  EXPECT_TRUE(LogOn());
  EXPECT_EQ(1, get_sys_cfg_int("log", "pex"));
}

TEST_F(WorkMainTest, SaveTxtIsStoredWhereTheNextStartReadsIt) {
  ASSERT_EQ(0, wm->SetProjectName("default"));
  wm->ReadConfig();
  EXPECT_TRUE(wm->IsSaveTxt());  // absent from pex.cfg: text records
  TPexCfg c;
  wm->GetConfig(&c);
  c.bSaveTxt = 0;
  ASSERT_EQ(0, wm->SetConfig(&c));
  CWorkMain::ReleaseInstance();

  wm = CWorkMain::GetInstance();
  ASSERT_EQ(0, wm->SetProjectName("default"));
  wm->ReadConfig();
  EXPECT_EQ(0, wm->Opt(&TPexCfg::bSaveTxt));
  EXPECT_FALSE(wm->IsSaveTxt());
}

TEST_F(WorkMainTest, SaveTxtTextForms) {
  struct Case {
    const char* stored;  // NULL: key absent
    int32_t value;
  };
  const Case cases[] = {{nullptr, 1}, {"0", 0}, {"1", 1}, {"2x", 2}, {"abc", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Str(c.stored));
    CWorkMain::ReleaseInstance();
    write_file(at("project/default/pex.cfg"),
               c.stored ? std::string("[pex]\nbSaveTxt = ") + c.stored + "\n" : std::string());
    wm = CWorkMain::GetInstance();
    ASSERT_EQ(0, wm->SetProjectName("default"));
    wm->ReadConfig();
    EXPECT_EQ(c.value, wm->Opt(&TPexCfg::bSaveTxt));
  }
}

TEST_F(WorkMainTest, ProductRootForms) {
  std::string app = get_cur_path();
  struct Case {
    std::string stored;  // "" means absent
    std::string root;
    std::string folder;
  };
  const Case cases[] = {
      {"", "project/default/QuarnApp", "project/default/QuarnApp/default"},
      {app + "/prod", "prod", "prod/default"},
      {app + "\\prod", "prod", "prod/default"},
      {app + "/", ".", "./default"},  // the application folder itself, never "/"
      {"/elsewhere/prod", "/elsewhere/prod", "/elsewhere/prod/default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    CWorkMain::ReleaseInstance();
    write_file(at("project/default/pex.cfg"),
               c.stored.empty() ? std::string() : "[product]\npath = " + c.stored + "\n");
    wm = CWorkMain::GetInstance();
    ASSERT_EQ(0, wm->SetProjectName("default"));
    wm->ReadConfig();
    char root[256];
    ASSERT_EQ(0, wm->GetProductPath(root));
    EXPECT_EQ(c.root, root);
    EXPECT_EQ(c.folder, wm->ProductFolder());
  }
}

// bsetFlowPath: the flows are written into the new folder before anything leaves the old one;
// the old folder loses only the files of the flows moved, and goes itself only when nothing else
// is left in it. Folders are compared by identity: one folder written in another way, or reached
// through a link, is never emptied, and a folder that holds the new one is never deleted.
TEST_F(WorkMainTest, FlowFolderMovesWithBsetFlowPath) {
  struct Case {
    const char* what;
    const char* productRoot;         // NULL: the default under the project
    std::vector<std::string> extra;  // files of the old folder that are no loaded flow's
    bool moved;                      // the old folder loses the flow's file
    bool oldKept;                    // the old folder stays
    const char* kept;                // a level-1 trace names what was kept; NULL for none
  };
  const Case cases[] = {
      {"per product", nullptr, {}, true, false, nullptr},
      {"same folder", "project", {}, false, true, nullptr},
      {"same folder, written with ./", "./project", {}, false, true, nullptr},
      {"same folder, written with a closing /", "project/", {}, false, true, nullptr},
      {"same folder, written with ..", "project/default/..", {}, false, true, nullptr},
      {"same folder, through a link", "alias", {}, false, true, nullptr},
      {"new folder inside the old", "project/default/flow", {}, true, true, "default"},
      {"files never loaded stay",
       nullptr,
       {"damaged.proc", "notes.txt"},
       true,
       true,
       "damaged.proc, notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CWorkMain::ReleaseInstance();
    ASSERT_EQ(0, delete_path("project"));
    write_file(at("project/default/pex.cfg"),
               c.productRoot ? std::string("[product]\npath = ") + c.productRoot + "\n" : "");
    std::filesystem::remove(at("alias"));
    std::filesystem::create_directory_symlink(at("project"), at("alias"));
    wm = CWorkMain::GetInstance();
    ASSERT_EQ(0, wm->SetProjectName("default"));
    wm->ReadConfig();
    TProcInfo r;
    memset(&r, 0, sizeof(r));
    strcpy(r.name, "moved");
    ASSERT_EQ(0, wm->CreateProc(&r));
    const std::string oldFolder = wm->GetFlowPath();
    const std::string file = "/" + std::to_string(r.pid) + ".proc";
    ASSERT_EQ(0, store::Save(*wm->GetFlow(r.pid), true));
    const std::string content = read_file(resolve_path((oldFolder + file).c_str()));
    for (const std::string& name : c.extra) {
      write_file(resolve_path((oldFolder + "/" + name).c_str()), "x");
    }
    trace_capture(true);
    TPexCfg cfg;
    wm->GetConfig(&cfg);
    cfg.bsetFlowPath = 1;
    ASSERT_EQ(0, wm->SetConfig(&cfg));
    const std::string newFolder = wm->GetFlowPath();
    EXPECT_EQ(content, read_file(resolve_path((newFolder + file).c_str())));
    EXPECT_EQ(c.oldKept, is_file_exist(oldFolder.c_str()) != 0);
    EXPECT_EQ(!c.moved, is_file_exist((oldFolder + file).c_str()) != 0);
    for (const std::string& name : c.extra) {
      EXPECT_EQ("x", read_file(resolve_path((oldFolder + "/" + name).c_str()))) << name;
    }
    EXPECT_EQ(c.kept != nullptr, trace_captured(1, "old flow folder"));
    if (c.kept) {
      EXPECT_TRUE(trace_captured(1, c.kept)) << c.kept;
    }
    trace_capture(false);
    EXPECT_EQ(1, wm->GetIConfig()->get_int("pex", "bsetFlowPath"));  // read at the next start
  }
}

// A flow that cannot be written into the new folder: the option keeps its old value, in memory
// and in pex.cfg, nothing is deleted, and every flow is saved again where it was.
TEST_F(WorkMainTest, FlowFolderMoveThatCannotSaveEveryFlowKeepsTheOldFolder) {
  ASSERT_EQ(0, wm->SetProjectName("default"));
  wm->ReadConfig();
  TProcInfo r;
  memset(&r, 0, sizeof(r));
  strcpy(r.name, "stays");
  ASSERT_EQ(0, wm->CreateProc(&r));
  const std::string oldFolder = wm->GetFlowPath();
  const std::string file = oldFolder + "/" + std::to_string(r.pid) + ".proc";
  ASSERT_EQ(0, store::Save(*wm->GetFlow(r.pid), true));
  const std::string content = read_file(resolve_path(file.c_str()));
  // A plain file where the new folder would be made.
  write_file(at("project/default/QuarnApp/default/flow"), "in the way");
  trace_capture(true);
  TPexCfg cfg;
  wm->GetConfig(&cfg);
  cfg.bsetFlowPath = 1;
  ASSERT_EQ(0, wm->SetConfig(&cfg));
  EXPECT_TRUE(trace_captured(1, "flows not all saved"));
  trace_capture(false);
  EXPECT_EQ(0, wm->Opt(&TPexCfg::bsetFlowPath));
  EXPECT_EQ(oldFolder, wm->GetFlowPath());
  EXPECT_EQ(0, wm->GetIConfig()->get_int("pex", "bsetFlowPath"));
  EXPECT_EQ(content, read_file(resolve_path(file.c_str())));
  EXPECT_TRUE(wm->GetFlow(r.pid)->IsModified());
}

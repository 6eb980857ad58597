// The manager's plate services around a product switch and on the main thread: the plates of one
// product never reach another product's matrix.dat, and the main thread never waits for the
// engine lock to save or reset the plates.
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "oskit.h"
#include "work_main_fixture.h"

namespace {

class PlatesTest : public WorkMainTest {
 protected:
  void SetUp() override {
    WorkMainTest::SetUp();
    SetOption(wm, &TPexCfg::bSaveTxt, 1);
    wm->SetProductRoot(at("products").c_str());
    Switch("a");
  }

  // The product switch as the projects service makes it: the plates saved to the old
  // product's file, then the new product and its plates.
  void Switch(const char* product) {
    wm->SaveMatrixBeforeSwitch();
    ASSERT_EQ(0, wm->SetProductName(product));
    wm->ReadMatrix();
  }

  void Name(int32_t id, const char* name) {
    TMatrix m{};
    comm_strcpy(m.name, name, 0);
    ASSERT_EQ(0, wm->SetMatrix(id, &m));
  }

  std::string FileOf(const char* product) {
    return read_file(at(std::string("products/") + product + "/matrix.dat"));
  }
};

bool HasName(const std::string& file, const char* name) {
  return file.find(std::string("name = ") + name + "\n") != std::string::npos;
}

}  // namespace

TEST_F(PlatesTest, ProductSwitchWritesThePlatesToTheOldProductsFileOnly) {
  Name(1, "of a");
  Switch("b");
  EXPECT_TRUE(HasName(FileOf("a"), "of a"));
  TMatrix m;
  ASSERT_EQ(0, wm->GetMatrix(1, &m));
  EXPECT_STREQ("", m.name);  // b has no file: its plates are cleared
  wm->SaveMatrixIfDirty(false);
  EXPECT_EQ("", FileOf("b"));  // nothing changed since b was read
  Name(2, "of b");
  wm->SaveMatrixIfDirty(false);
  EXPECT_TRUE(HasName(FileOf("b"), "of b"));
  EXPECT_FALSE(HasName(FileOf("b"), "of a"));
  Switch("a");
  ASSERT_EQ(0, wm->GetMatrix(1, &m));
  EXPECT_STREQ("of a", m.name);
}

TEST_F(PlatesTest, ProductSwitchGoesOnWhenTheOldFileCannotBeWritten) {
  Name(1, "lost");
  write_file(at("products/a/matrix.dat/x"), "");  // matrix.dat is a folder: no file can be it
  trace_capture(true);
  Switch("b");
  EXPECT_TRUE(
      trace_captured(1, (at("products/a/matrix.dat") + "' before the product switch").c_str()));
  trace_capture(false);
  TMatrix m;
  ASSERT_EQ(0, wm->GetMatrix(1, &m));
  EXPECT_STREQ("", m.name);
  wm->SaveMatrixIfDirty(false);
  EXPECT_EQ("", FileOf("b"));  // a's changes never reach b's file
}

// A holder of the engine lock may wait for the main thread (a project switch ends it), so the
// main thread's auto-save only tries the lock and the reset trigger's restore needs none. The
// plates stay ahead of the file and the next save writes them.
TEST_F(PlatesTest, MainThreadNeverWaitsForTheEngineLockOverThePlates) {
  Name(1, "saved later");
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    CLockGuard e(wm->EngineLock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  Watchdog("plate work on the main thread", [&] {
    CEngineThreadScope mainThread(THREAD_MAIN, nullptr, nullptr);
    wm->SaveMatrixIfDirty(false);
    wm->SaveMatrixIfDirty(true);
    wm->ResetAllWork();
  });
  release.set_value();
  holder.join();
  EXPECT_EQ("", FileOf("a"));
  {
    CEngineThreadScope mainThread(THREAD_MAIN, nullptr, nullptr);
    wm->SaveMatrixIfDirty(false);
  }
  EXPECT_TRUE(HasName(FileOf("a"), "saved later"));
}

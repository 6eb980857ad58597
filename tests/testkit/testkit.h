// Helpers every test area shares: a fresh application folder per case, whole-file reads and
// writes, a bounded wait for something another thread does, and a watchdog over a call that may
// deadlock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Points PEX_HOME at a new empty folder for the test and removes it afterwards.
class AppFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The application folder of this test.
  const std::string& home() const { return home_; }
  // Absolute path of a name inside the application folder.
  std::string at(const std::string& rel) const { return home_ + "/" + rel; }

 private:
  std::string home_;
};

// A system configuration (pex_sys.ini) under which the library serves no remote calls: the
// relay's "listen" is empty. Fixtures whose library runs its initialisation write it into their
// application folder first, so that tests running at once never contend for the relay's default
// port; a test that writes a pex_sys.ini of its own begins it with this text.
inline constexpr char kNoRelayConfig[] = "[relay]\nlisten = \n";

// The whole content of a file ("" when missing).
std::string read_file(const std::string& path);
// Writes text as the whole content of a file, creating its folders.
void write_file(const std::string& path, const std::string& text);

// Every entry under folder, one a line in name order: its path relative to folder, and a
// file's content or a link's target (links are not followed). For "nothing changed on disk".
std::string tree_listing(const std::string& folder);

// Polls pred every pollMs of real time until it holds; false when it still does not after ms.
// The bound is generous on purpose: sanitizer builds run the engine's threads many times slower.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000, int pollMs = 1);

// Runs fn on a thread of its own; when it has not returned within ms the test fails and the
// process ends, since a deadlocked thread cannot be joined.
void Watchdog(const char* what, const std::function<void()>& fn, int ms = 10000);

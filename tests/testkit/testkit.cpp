/*
 * Gives tests a temporary home folder, file access and bounded waits. WaitFor polls on the
 * caller's thread, while Watchdog runs the call on a detached thread and watches a future.
 */
#include "testkit.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

void AppFolderTest::SetUp() {
  char tmpl[] = "/tmp/pex_test_XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl must be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  home_ = tmpl;
  setenv("PEX_HOME", home_.c_str(), 1);
}

void AppFolderTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool WaitFor(const std::function<bool()>& pred, int ms, int pollMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    // One last check, so a condition met just before the deadline still counts.
    if (std::chrono::steady_clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

void Watchdog(const char* what, const std::function<void()>& fn, int ms) {
  // Shared with the thread, which may still be inside set_value when Watchdog returns.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([fn, done] {
    fn();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": no progress within " << ms << " ms (deadlock)";
    std::fflush(stdout);
    // Skips destructors and exit handlers, which could block on the stuck thread; stdout is
    // therefore flushed first.
    std::_Exit(1);
  }
}

#include "testkit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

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

std::string tree_listing(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string line = fs::relative(p, folder).generic_string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(p).generic_string();
    } else if (it->is_regular_file()) {
      line += " = " + read_file(p.string());
    } else {
      line += "/";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

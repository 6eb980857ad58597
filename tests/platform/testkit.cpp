/*
 * Gives each fixture test a temporary folder of its own, announced through PEX_HOME, and reads and
 * writes whole files as unchanged bytes.
 */
#include "testkit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void AppFolderTest::SetUp() {
  char tmpl[] = "/tmp/pex_test_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  home_ = tmpl;
  setenv("PEX_HOME", home_.c_str(), 1);
}

void AppFolderTest::TearDown() {
  // With an error code passed, remove_all reports file system errors there instead of throwing.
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

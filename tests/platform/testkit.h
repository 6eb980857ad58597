// Test helpers shared by the platform tests: a fresh application folder per test.
#pragma once

#include <gtest/gtest.h>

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

// The whole content of a file ("" when missing).
std::string read_file(const std::string& path);
// Writes text as the whole content of a file, creating its folders.
void write_file(const std::string& path, const std::string& text);

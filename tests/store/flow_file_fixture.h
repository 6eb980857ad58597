// A work manager in a fresh application folder, project "demo" with its flow folder, station 1
// of a small simulated machine, and flows built in memory (not registered) to save and compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/flow.h"
#include "manager/work_main.h"
#include "node/node.h"
#include "store/flow_file.h"
#include "testkit.h"

namespace fftest {

constexpr int32_t kStation = 1;  // station 1 of the machine: its task id

// Replaces every occurrence of from in text by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace fftest

class FlowFileTest : public AppFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The option bSaveTxt: text lines (1) or raw records (0).
  void SetText(bool text);
  // The flow folder of project demo, relative and absolute.
  static constexpr const char* kFlowDir = "project/demo/flow";
  std::string FlowFile(const std::string& name) const { return at(kFlowDir) + "/" + name; }
  void WriteFlowFile(const std::string& name, const std::string& content) const;
  std::string ReadFlowFile(const std::string& name) const { return read_file(FlowFile(name)); }
  // The entries of the flow folder, sorted.
  std::vector<std::string> FolderEntries() const;

  // A new flow loaded from the file of that name in the flow folder.
  int32_t LoadFile(const char* name, FlowPtr* out = nullptr);

  // A flow built in memory, not registered: pid, type, header texts, file "<pid>.proc".
  FlowPtr NewFlow(int32_t pid, const char* name = "conveyor", int32_t type = PEX_PROC_NORMAL,
                  const char* start = "DI_START", const char* pause = "");
  StepPtr AddStep(const FlowPtr& flow, int32_t sid, int32_t state, const char* desc,
                  const char* script);
  NodePtr AddNode(const StepPtr& step, int32_t nid, int32_t task, int32_t type, int32_t state,
                  const char* desc, const char* cmd);
  // A flow of two steps and three nodes with full-width texts, disabled and breakpoint items,
  // a script of several lines and a value that holds "=".
  FlowPtr SampleFlow(int32_t pid = 1010);

  // The records of both flows are equal, step by step and node by node.
  static void ExpectSameFlow(const CFlow& want, const CFlow& got);

  CWorkMain* wm = nullptr;
};

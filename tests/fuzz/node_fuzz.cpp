// Fuzz target of the node command-line parser: whatever a person types, or a damaged flow file
// holds, is parsed, read back and freed without a crash, a leak or an out-of-bounds access.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "node_env.h"

using namespace nodetest;

namespace {

void ReadBack(const CNode& node) {
  char out[PEX_CMD_SIZE];
  node.GetCmdLine(out);
  char tiny[8];
  node.GetCmdLine(tiny, sizeof(tiny));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartMachine(false);
  // As a typed line (cut at the first NUL, as a C caller would hand it over), on a station's
  // task and on a flow's own task.
  const std::string line(reinterpret_cast<const char*>(data), size);
  for (int32_t task : {kStation3, kStation6, kFlowTask}) {
    CNode node(Engine());
    InitNode(node, task);
    node.SetCmdLine(line.c_str());
    ReadBack(node);
    node.SetCmdLine("sleep 5");  // a re-parse over whatever the first one left
    ReadBack(node);
  }
  // As a raw record of a flow file: the first byte picks the type (a few beyond 0..27), the
  // rest fills the command field, unterminated when it is long enough.
  if (size > 0) {
    CNode node(Engine());
    InitNode(node, data[0] & 1 ? kStation3 : kFlowTask);
    node.info.type = int32_t(data[0] >> 1) % (NODE_TYPE_COUNT + 4);
    std::memcpy(node.info.cmd, data + 1, std::min(size - 1, sizeof(node.info.cmd)));
    node.parse();
    ReadBack(node);
    TNodeInfo rec = node.info;
    node.Update(&rec);
    ReadBack(node);
  }
  return 0;
}

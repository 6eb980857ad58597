// Fuzz target of the relay server's message reader: whatever frames a peer sends are read
// without a crash or an out-of-bounds access; a message that is read holds items that cover its
// body exactly and write back to the same bytes; its items pop only as what they are.
//
// Input: one byte, the number of frames (its low three bits), then each frame as a u16
// little-endian length and its bytes (cut short where the input ends).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relay.h"
#include "relay_call.h"
#include "relay_wire.h"

namespace {

std::vector<std::string_view> Frames(const uint8_t* data, size_t size) {
  std::vector<std::string_view> frames;
  if (size == 0) return frames;
  size_t count = data[0] & 7;
  size_t at = 1;
  while (frames.size() < count) {
    size_t len = 0;
    if (at + 2 <= size) len = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at = at + 2 <= size ? at + 2 : size;
    if (len > size - at) len = size - at;
    frames.emplace_back(reinterpret_cast<const char*>(data + at), len);
    at += len;
  }
  return frames;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Pops every item as what it is, after trying it as what it is not.
void PopAll(const relay_wire::Message& msg) {
  RelayCall call;
  Check(call.SetRequest(std::string(msg.body)) == relay_wire::ReadError::Ok);
  Check(call.items.size() == msg.items.size());
  std::string buf;
  for (const relay_wire::ItemRef& item : msg.items) {
    buf.assign(item.size + 2, '\0');
    if (item.kind == relay_wire::kRaw) {
      Check(relay_pop_string(&call, buf.data(), int(buf.size())) == RELAY_E_POP);
      Check(relay_pop_param(&call, buf.data(), int(item.size) + 1) == RELAY_E_POP);
      if (item.size > 0)
        Check(relay_pop_param(&call, buf.data(), int(item.size) - 1) == RELAY_E_POP);
      Check(relay_pop_param(&call, buf.data(), int(item.size)) == 0);
      Check(std::string_view(buf.data(), item.size) == relay_wire::ItemBytes(msg.body, item));
    } else {
      Check(relay_pop_param(&call, buf.data(), int(item.size)) == RELAY_E_POP);
      Check(relay_pop_string(&call, buf.data(), int(item.size)) == RELAY_E_POP);  // no room for NUL
      Check(relay_pop_string(&call, buf.data(), int(item.size) + 1) == 0);
      Check(std::string_view(buf.c_str()) == relay_wire::ItemBytes(msg.body, item));
    }
  }
  Check(call.next == call.items.size());
  char spare[1];
  Check(relay_pop_param(&call, spare, 0) == RELAY_E_POP);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> frames = Frames(data, size);
  relay_wire::Message msg;
  if (relay_wire::ReadMessage(frames.data(), frames.size(), &msg) != relay_wire::ReadError::Ok) {
    return 0;
  }
  Check(frames.size() == 3);
  Check(msg.items.size() <= relay_wire::kMaxItems);
  std::string again;
  for (const relay_wire::ItemRef& item : msg.items) {
    relay_wire::AppendItem(&again, item.kind, msg.body.data() + item.offset, item.size);
  }
  Check(again == msg.body);
  PopAll(msg);
  return 0;
}

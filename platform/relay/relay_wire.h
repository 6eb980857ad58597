// relay_wire: the message format that the relay server and its client library share.
//
// Every message is exactly three ZeroMQ frames (behind the routing id a ROUTER adds):
//   1. header, 8 bytes: u8 version (1), u8 type (MsgType), u16 0, u32 little-endian sequence
//      number. A result, error or pong carries the sequence number of the message it answers.
//   2. name: the called name (1 to kMaxName bytes, no NUL) of a call, echoed by its result or
//      error; empty in pings, pongs and byes.
//   3. body: a run of items, each u8 kind (1 raw, 2 string), u32 little-endian length, then the
//      bytes. A string holds no NUL. A pong's body is one 8-byte raw item, the connection id.
// The reader takes views of the frames and never copies; it refuses any other shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay_wire {

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kItemHead = 5;          // kind + length
constexpr size_t kMaxName = 63;          // bytes of a called name
constexpr size_t kMaxItems = 65536;      // items of one message, request or reply
constexpr int64_t kMaxFrame = 64 << 20;  // ZMQ_MAXMSGSIZE of every relay socket

enum class MsgType : uint8_t { Call = 1, Result = 2, Error = 3, Ping = 4, Pong = 5, Bye = 6 };
enum ItemKind : uint8_t { kRaw = 1, kString = 2 };

// One item of a body, as offset and size into the body it was read from, so that it stays
// valid when the body's owner moves.
struct ItemRef {
  uint8_t kind;
  uint32_t offset;
  uint32_t size;
};

// Why a message was refused; Ok when it was read.
enum class ReadError : uint8_t {
  Ok,
  FrameCount,    // not exactly three frames
  HeaderSize,    // header frame not 8 bytes
  Version,       // version not 1
  Type,          // unknown message type
  Reserved,      // the u16 after the type not 0
  Name,          // a call without a name, a name too long or holding a NUL
  ItemHead,      // body ends inside an item's kind and length
  ItemKind,      // kind neither raw nor string
  ItemLength,    // item runs past the end of the body
  StringNul,     // a string item holding a NUL
  TooManyItems,  // more than kMaxItems items
};

// A short English text of the reason ("message of 2 frames" style texts are the caller's).
const char* ReadErrorText(ReadError e);

struct Header {
  MsgType type = MsgType::Call;
  uint32_t seq = 0;
};

// The message read from its frames: views into the frames, which must outlive it.
struct Message {
  Header header;
  std::string_view name;
  std::string_view body;
  std::vector<ItemRef> items;
};

// Reads the header frame alone (what an error reply needs even when the rest is wrong).
ReadError ReadHeader(std::string_view frame, Header* out);

// Reads the items of a body, appending them to *out (cleared first). On failure *out holds the
// items read before the fault.
ReadError ReadItems(std::string_view body, std::vector<ItemRef>* out);

// The server's and the client's message reader: the frames behind the routing id, in order;
// count is the number of frames the message had (the caller may keep only the first three).
ReadError ReadMessage(const std::string_view* frames, size_t count, Message* out);

// The item's bytes within its body.
inline std::string_view ItemBytes(std::string_view body, const ItemRef& item) {
  return body.substr(item.offset, item.size);
}

// Writers.
void PutHeader(uint8_t out[kHeaderSize], MsgType type, uint32_t seq);
void AppendItem(std::string* body, uint8_t kind, const void* data, size_t size);
inline void AppendRaw(std::string* body, const void* data, size_t size) {
  AppendItem(body, kRaw, data, size);
}
inline void AppendString(std::string* body, std::string_view text) {
  AppendItem(body, kString, text.data(), text.size());
}

// Little-endian helpers.
inline uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutU32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint64_t GetU64(const unsigned char* p);
void PutU64(unsigned char* p, uint64_t v);

}  // namespace relay_wire

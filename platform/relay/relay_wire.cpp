/*
 * Turns received frames into a checked Message and builds the header and body bytes to send.
 * ReadMessage drives the reading: the frame count first, then ReadHeader, the name and ReadItems,
 * stopping at the first fault. The functions keep no state between calls, so results land in the
 * caller's objects.
 */
#include "relay_wire.h"

#include <cstring>

namespace relay_wire {

const char* ReadErrorText(ReadError e) {
  switch (e) {
    case ReadError::Ok:
      return "ok";
    case ReadError::FrameCount:
      return "not three frames";
    case ReadError::HeaderSize:
      return "header not 8 bytes";
    case ReadError::Version:
      return "unknown version";
    case ReadError::Type:
      return "unknown message type";
    case ReadError::Reserved:
      return "reserved header bytes not 0";
    case ReadError::Name:
      return "bad name";
    case ReadError::ItemHead:
      return "body ends inside an item head";
    case ReadError::ItemKind:
      return "unknown item kind";
    case ReadError::ItemLength:
      return "item runs past the body";
    case ReadError::StringNul:
      return "string item holds a NUL";
    case ReadError::TooManyItems:
      return "too many items";
  }
  return "?";
}

// Writes *out only after every check has passed, so a refused header leaves it as it was.
ReadError ReadHeader(std::string_view frame, Header* out) {
  if (frame.size() != kHeaderSize) return ReadError::HeaderSize;
  const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
  if (p[0] != kVersion) return ReadError::Version;
  if (p[1] < uint8_t(MsgType::Call) || p[1] > uint8_t(MsgType::Bye)) return ReadError::Type;
  if (p[2] != 0 || p[3] != 0) return ReadError::Reserved;
  out->type = MsgType(p[1]);
  out->seq = GetU32(p + 4);
  return ReadError::Ok;
}

ReadError ReadItems(std::string_view body, std::vector<ItemRef>* out) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(body.data());
  size_t at = 0;
  while (at < body.size()) {
    // Tested only while bytes remain, so a body of exactly kMaxItems items still passes.
    if (out->size() == kMaxItems) return ReadError::TooManyItems;
    if (body.size() - at < kItemHead) return ReadError::ItemHead;
    uint8_t kind = p[at];
    if (kind != kRaw && kind != kString) return ReadError::ItemKind;
    uint32_t size = GetU32(p + at + 1);
    at += kItemHead;
    // The subtraction cannot wrap, since at is at most body.size() here, whereas at + size could
    // overflow a 32-bit size_t. In a 10-byte body whose first item claims 6 bytes, at is 5, and 6
    // > 5 refuses it.
    if (size > body.size() - at) return ReadError::ItemLength;
    if (kind == kString && std::memchr(p + at, 0, size) != nullptr) return ReadError::StringNul;
    out->push_back(ItemRef{kind, uint32_t(at), size});
    at += size;
  }
  return ReadError::Ok;
}

ReadError ReadMessage(const std::string_view* frames, size_t count, Message* out) {
  out->items.clear();
  if (count != 3) return ReadError::FrameCount;
  // Read before the name, so a caller that gets ReadError::Name still finds the type and sequence
  // number in out->header.
  if (ReadError e = ReadHeader(frames[0], &out->header); e != ReadError::Ok) return e;
  std::string_view name = frames[1];
  bool isCall = out->header.type == MsgType::Call;
  if ((isCall && name.empty()) || name.size() > kMaxName ||
      name.find('\0') != std::string_view::npos) {
    return ReadError::Name;
  }
  out->name = name;
  out->body = frames[2];
  return ReadItems(out->body, &out->items);
}

void PutHeader(uint8_t out[kHeaderSize], MsgType type, uint32_t seq) {
  out[0] = kVersion;
  out[1] = uint8_t(type);
  out[2] = 0;
  out[3] = 0;
  PutU32(out + 4, seq);
}

void AppendItem(std::string* body, uint8_t kind, const void* data, size_t size) {
  unsigned char head[kItemHead];
  head[0] = kind;
  PutU32(head + 1, uint32_t(size));
  body->append(reinterpret_cast<const char*>(head), kItemHead);
  // An empty item is its head alone, and data may then be null.
  if (size > 0) body->append(static_cast<const char*>(data), size);
}

// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t GetU64(const unsigned char* p) {
  return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32;
}

void PutU64(unsigned char* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}

}  // namespace relay_wire

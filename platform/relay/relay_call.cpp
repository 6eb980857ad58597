// Pops and pushes of a served call, and the in-process test call context.
#include <cstring>

#include "relay_call.h"
#include "relay_test.h"

using relay_wire::ItemRef;

relay_wire::ReadError RelayCall::SetRequest(std::string body) {
  request = std::move(body);
  next = 0;
  return relay_wire::ReadItems(request, &items);
}

namespace {

struct Slot {
  void* buf;
  int size;
};

// The pairs up to the first spare one.
template <size_t N>
size_t Used(const Slot (&slots)[N]) {
  size_t n = 0;
  while (n < N && slots[n].buf != nullptr) ++n;
  return n;
}

std::string_view Bytes(const RelayCall& call, const ItemRef& item) {
  return relay_wire::ItemBytes(call.request, item);
}

// Appends one item unless the reply would outgrow the bounds of a message.
int Push(RelayCall* call, uint8_t kind, const void* data, size_t size) {
  if (call->replyTooLarge) return RELAY_E_ARG;
  if (call->replyItems == relay_wire::kMaxItems ||
      call->reply.size() + relay_wire::kItemHead + size > size_t(relay_wire::kMaxFrame)) {
    call->replyTooLarge = true;
    return RELAY_E_ARG;
  }
  relay_wire::AppendItem(&call->reply, kind, data, size);
  ++call->replyItems;
  return 0;
}

}  // namespace

int relay_pop_param(RelayCall* call, void* buf1, int size1, void* buf2, int size2, void* buf3,
                    int size3, void* buf4, int size4, void* buf5, int size5, void* buf6,
                    int size6) {
  const Slot slots[] = {{buf1, size1}, {buf2, size2}, {buf3, size3},
                        {buf4, size4}, {buf5, size5}, {buf6, size6}};
  size_t n = Used(slots);
  if (call == nullptr || n == 0) return RELAY_E_ARG;
  if (call->items.size() - call->next < n) return RELAY_E_POP;
  for (size_t i = 0; i < n; ++i) {
    const ItemRef& item = call->items[call->next + i];
    if (slots[i].size < 0 || item.kind != relay_wire::kRaw ||
        item.size != uint32_t(slots[i].size)) {
      return RELAY_E_POP;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    std::string_view bytes = Bytes(*call, call->items[call->next + i]);
    if (!bytes.empty()) std::memcpy(slots[i].buf, bytes.data(), bytes.size());
  }
  call->next += n;
  return 0;
}

int relay_pop_string(RelayCall* call, char* buf1, int cap1, char* buf2, int cap2, char* buf3,
                     int cap3, char* buf4, int cap4, char* buf5, int cap5, char* buf6, int cap6) {
  const Slot slots[] = {{buf1, cap1}, {buf2, cap2}, {buf3, cap3},
                        {buf4, cap4}, {buf5, cap5}, {buf6, cap6}};
  size_t n = Used(slots);
  if (call == nullptr || n == 0) return RELAY_E_ARG;
  if (call->items.size() - call->next < n) return RELAY_E_POP;
  // A string that does not fit, or holds a NUL, is refused, never cut: a cut name could
  // address another object.
  for (size_t i = 0; i < n; ++i) {
    const ItemRef& item = call->items[call->next + i];
    if (item.kind != relay_wire::kString || slots[i].size <= 0 ||
        item.size >= uint32_t(slots[i].size) ||
        Bytes(*call, item).find('\0') != std::string_view::npos) {
      return RELAY_E_POP;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    std::string_view text = Bytes(*call, call->items[call->next + i]);
    char* out = static_cast<char*>(slots[i].buf);
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  call->next += n;
  return 0;
}

int relay_push_param(RelayCall* call, const void* data1, int size1, const void* data2, int size2,
                     const void* data3, int size3, const void* data4, int size4, const void* data5,
                     int size5, const void* data6, int size6) {
  const struct {
    const void* data;
    int size;
  } items[] = {{data1, size1}, {data2, size2}, {data3, size3},
               {data4, size4}, {data5, size5}, {data6, size6}};
  if (call == nullptr || data1 == nullptr) return RELAY_E_ARG;
  for (const auto& item : items) {
    if (item.data == nullptr) break;
    if (item.size < 0) {
      call->replyTooLarge = true;  // a reply that lost an item must not go out as whole
      return RELAY_E_ARG;
    }
    if (int rc = Push(call, relay_wire::kRaw, item.data, size_t(item.size)); rc != 0) return rc;
  }
  return 0;
}

int relay_push_string(RelayCall* call, const char* text1, const char* text2, const char* text3,
                      const char* text4, const char* text5, const char* text6) {
  const char* texts[] = {text1, text2, text3, text4, text5, text6};
  if (call == nullptr || text1 == nullptr) return RELAY_E_ARG;
  for (const char* text : texts) {
    if (text == nullptr) break;
    if (int rc = Push(call, relay_wire::kString, text, std::strlen(text)); rc != 0) return rc;
  }
  return 0;
}

RelayPeer get_relay(RelayCall* call) { return call == nullptr ? 0 : call->peer; }

// ---------------------------------------------------------------------------------------------
// The test call context
// ---------------------------------------------------------------------------------------------

RelayTestCall::RelayTestCall(RelayPeer peer) : call_(new RelayCall) { call_->peer = peer; }

RelayTestCall::~RelayTestCall() { delete call_; }

RelayTestCall& RelayTestCall::Raw(const void* data, size_t size) {
  call_->items.push_back(ItemRef{
      relay_wire::kRaw, uint32_t(call_->request.size() + relay_wire::kItemHead), uint32_t(size)});
  relay_wire::AppendRaw(&call_->request, data, size);
  return *this;
}

RelayTestCall& RelayTestCall::String(std::string_view text) {
  call_->items.push_back(ItemRef{relay_wire::kString,
                                 uint32_t(call_->request.size() + relay_wire::kItemHead),
                                 uint32_t(text.size())});
  relay_wire::AppendString(&call_->request, text);
  return *this;
}

RelayCall* RelayTestCall::call() { return call_; }

std::vector<RelayTestCall::Item> RelayTestCall::Reply() const {
  std::vector<ItemRef> refs;
  relay_wire::ReadItems(call_->reply, &refs);
  std::vector<Item> out;
  for (const ItemRef& ref : refs) {
    out.push_back(Item{ref.kind, std::string(relay_wire::ItemBytes(call_->reply, ref))});
  }
  return out;
}

bool RelayTestCall::ReplyTooLarge() const { return call_->replyTooLarge; }

size_t RelayTestCall::Unpopped() const { return call_->items.size() - call_->next; }

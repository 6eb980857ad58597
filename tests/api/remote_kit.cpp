/*
 * Carries requests to the served library and judges what comes back. Client turns Items into the
 * relay's C structs and copies the reply into Items of its own, while ServerCalls records calls
 * going the other way under a mutex, so that a test thread can wait for them. The fault functions
 * compare items with a pexwire::FunctionSpec and return the first mismatch as text, empty when
 * there is none. Serve must run before a Client is built, since it yields the endpoint to connect
 * to.
 */
#include "remote_kit.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace remote {

void PrintTo(const Item& item, std::ostream* os) {
  if (item.kind == RELAYC_STRING) {
    *os << "string \"" << item.bytes << "\"";
    return;
  }
  *os << "raw " << item.bytes.size();
  if (item.bytes.size() == 4) *os << " (" << I32Of(item) << ")";
}

// A failed connection does not throw: its code stays in rc, which the caller has to check.
Client::Client(const std::string& endpoint, const char* keyDir, int timeoutMs) {
  rc = relayc_connect(endpoint.c_str(), keyDir, timeoutMs, &c);
}

Client::~Client() { relayc_disconnect(c); }

Client::Reply Client::Call(const char* name, const Items& request) {
  std::vector<relay_item> items;
  for (const Item& i : request) {
    // Only pointers into request are stored here, so its strings must stay unchanged until
    // relayc_call returns.
    items.push_back(relay_item{i.kind, i.bytes.data(), uint32_t(i.bytes.size())});
  }
  Reply out;
  relay_reply* reply = nullptr;
  out.rc = relayc_call(c, name, items.data(), int(items.size()), &reply);
  for (int i = 0; out.rc == RELAYC_OK && i < relayc_reply_count(reply); ++i) {
    relay_item it{};
    relayc_reply_item(reply, i, &it);
    // The bytes are copied because the reply that holds them is freed below.
    out.items.push_back(Item{it.kind, std::string(static_cast<const char*>(it.data), it.size)});
  }
  relayc_reply_free(reply);
  return out;
}

int32_t Client::Status(const char* name, const Items& request) {
  Reply r = Call(name, request);
  if (r.rc != RELAYC_OK) return r.rc;
  // A first item that is not 4 bytes long reads as 0 through I32Of, just like a real status 0; use
  // WireFormFault to tell them apart.
  return r.items.empty() ? RELAYC_E_ARG : I32Of(r.items[0]);
}

void ServerCalls::Attach(Client& client, const char* name) {
  relayc_set_handler(client.c, name, Handle, this);
}

int32_t ServerCalls::Handle(void* user, const char* name, const relay_item* items, int count) {
  auto* self = static_cast<ServerCalls*>(user);
  Items got{Str(name)};
  for (int i = 0; i < count; ++i) {
    got.push_back(
        Item{items[i].kind, std::string(static_cast<const char*>(items[i].data), items[i].size)});
  }
  std::lock_guard<std::mutex> g(self->mu_);
  self->calls_.push_back(got);
  self->cv_.notify_all();
  return 0;
}

bool ServerCalls::Wait(size_t count, int ms) {
  std::unique_lock<std::mutex> lk(mu_);
  // The predicate is tested before sleeping, so calls recorded before Wait count too; false means
  // the time ran out.
  return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return calls_.size() >= count; });
}

std::vector<Items> ServerCalls::Calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

Items WellFormedRequest(const pexwire::FunctionSpec& fn) {
  Items out;
  for (const pexwire::ItemSpec& spec : fn.request) {
    if (spec.kind == pexwire::Kind::String) {
      out.push_back(Str("x"));
    } else {
      out.push_back(Item{RELAYC_RAW, std::string(pexwire::FixedSize(spec), '\0')});
    }
  }
  return out;
}

namespace {

std::string ItemFault(const pexwire::ItemSpec& spec, const Item& item, int32_t status) {
  using pexwire::Kind;
  if (spec.kind == Kind::String) return item.kind == RELAYC_STRING ? "" : "not a string item";
  if (item.kind != RELAYC_RAW) return "not a raw item";
  const std::string& b = item.bytes;
  switch (spec.kind) {
    case Kind::NameList:
      // The status is the list's byte count: "default\0p2\0" with its closing zero byte needs
      // status 12.
      return b.size() == size_t(status) ? "" : "a name list not of the status's length";
    case Kind::TextNul:
      // The first NUL must also be the last byte: "first\0" passes with 6 bytes, "a\0\0" fails.
      return !b.empty() && b.find('\0') == b.size() - 1 ? "" : "not a text closed by its NUL";
    default:
      return b.size() == pexwire::FixedSize(spec) ? ""
                                                  : std::to_string(b.size()) + " bytes, not " +
                                                        std::to_string(pexwire::FixedSize(spec));
  }
}

bool Holds(pexwire::When when, int32_t status) {
  switch (when) {
    case pexwire::When::Never:
      return false;
    case pexwire::When::StatusZero:
      return status == 0;
    case pexwire::When::StatusPositive:
      return status > 0;
    case pexwire::When::StatusNonZero:
      return status != 0;
  }
  return false;
}

}  // namespace

std::string RequestFault(const pexwire::FunctionSpec& fn, const Items& request) {
  // Equal counts make the indexing of fn.request below valid.
  if (request.size() != fn.request.size()) {
    return std::to_string(request.size()) + " items, not " + std::to_string(fn.request.size());
  }
  for (size_t i = 0; i < request.size(); ++i) {
    const pexwire::ItemSpec& spec = fn.request[i];
    const Item& item = request[i];
    // A string must be strictly shorter than spec.size, which leaves room for its NUL.
    bool ok = spec.kind == pexwire::Kind::String
                  ? item.kind == RELAYC_STRING && item.bytes.size() < spec.size
                  : item.kind == RELAYC_RAW && item.bytes.size() == pexwire::FixedSize(spec);
    if (!ok) return std::string("item ") + spec.name + " is not of its kind and size";
  }
  return "";
}

std::string WireFormFault(const pexwire::FunctionSpec& fn, const Items& reply) {
  if (reply.empty()) return "no status item";
  // Checked before I32Of, which would turn an item of another size into status 0.
  if (reply[0].kind != RELAYC_RAW || reply[0].bytes.size() != 4) return "no 4-byte status item";
  const int32_t status = I32Of(reply[0]);
  size_t expected = 0;
  if (Holds(fn.when, status)) {
    // With Repeat::Once the status does not scale the count; otherwise status 2 and four reply
    // specs call for 8 items.
    expected =
        fn.repeat == pexwire::Repeat::Once ? fn.reply.size() : size_t(status) * fn.reply.size();
  }
  if (reply.size() != 1 + expected) {
    return std::to_string(reply.size() - 1) + " items after status " + std::to_string(status) +
           ", not " + std::to_string(expected);
  }
  for (size_t i = 1; i < reply.size(); ++i) {
    // Skips the status item and starts the specs again for each entry: with four specs, item 5 is
    // held against spec 0. An empty fn.reply gives expected 0, so the loop never reaches this
    // modulo.
    const pexwire::ItemSpec& spec = fn.reply[(i - 1) % fn.reply.size()];
    if (std::string fault = ItemFault(spec, reply[i], status); !fault.empty()) {
      return "item " + std::to_string(i) + " (" + spec.name + "): " + fault;
    }
  }
  return "";
}

std::string RemoteTest::Serve(const std::vector<std::pair<std::string, std::string>>& keys) {
  bool listenGiven = false;
  for (const auto& [key, value] : keys) {
    modify_sys_cfg("relay", key.c_str(), value.c_str());
    listenGiven = listenGiven || key == "listen";
  }
  // Port 0 lets the system pick a free port, which is why the endpoint is read back after
  // pex_init.
  if (!listenGiven) modify_sys_cfg("relay", "listen", "tcp://127.0.0.1:0");
  pex_init();
  char ep[256] = "";
  relay_endpoint(ep, sizeof ep);
  endpoint = ep;
  return endpoint;
}

}  // namespace remote

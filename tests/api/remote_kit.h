// What the tests of the remote-call service share: items and replies as bytes, a client over
// the relay's client library, the check of a reply against the wire table, the served names that
// libpex does not export, and a library serving on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "prefs.h"
#include "relay.h"
#include "relay_client.h"
#include "wiretable.h"

namespace remote {

struct Item {
  int kind;  // RELAYC_RAW or RELAYC_STRING
  std::string bytes;
  bool operator==(const Item&) const = default;
};
using Items = std::vector<Item>;

void PrintTo(const Item& item, std::ostream* os);

inline Item Raw(const void* data, size_t size) {
  return Item{RELAYC_RAW, std::string(static_cast<const char*>(data), size)};
}
template <typename T>
Item Raw(const T& value) {
  return Raw(&value, sizeof value);
}
inline Item I32(int32_t v) { return Raw(v); }
// A raw text item of exactly size bytes: the text and zero bytes after it.
inline Item Text(const std::string& text, size_t size) {
  std::string bytes = text;
  bytes.resize(size, '\0');
  return Item{RELAYC_RAW, bytes};
}
inline Item Str(const std::string& text) { return Item{RELAYC_STRING, text}; }

template <typename Rec>
Rec RecordOf(const Item& item) {
  Rec rec{};
  if (item.bytes.size() == sizeof rec) std::memcpy(&rec, item.bytes.data(), sizeof rec);
  return rec;
}
inline int32_t I32Of(const Item& item) { return RecordOf<int32_t>(item); }

// One connection to the served library.
class Client {
 public:
  explicit Client(const std::string& endpoint, const char* keyDir = nullptr, int timeoutMs = 10000);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The reply's items; rc is the client library's result (RELAYC_OK when a reply came).
  struct Reply {
    int rc = RELAYC_E_NOT_CONNECTED;
    Items items;
  };
  Reply Call(const char* name, const Items& request = {});
  // The status item of a reply that came, else the client library's code.
  int32_t Status(const char* name, const Items& request = {});

  relay_client* c = nullptr;
  int rc;  // of the connection
};

// The calls from the server that reach a client's handler, each as its name (a string item)
// followed by its items. Declared before its client, it outlives the connection.
class ServerCalls {
 public:
  void Attach(Client& client, const char* name = "ProcReCall");
  bool Wait(size_t count, int ms = 10000);  // until that many calls came
  std::vector<Items> Calls();

 private:
  static int32_t Handle(void* user, const char* name, const relay_item* items, int count);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Items> calls_;
};

// The request of a function with every item present and of its size: numbers 0, texts empty,
// records zero, strings "x".
Items WellFormedRequest(const pexwire::FunctionSpec& fn);

// Why a request is not the function's wire form ("" when it is): its items in order, raw items
// of their sizes, strings shorter than their capacity.
std::string RequestFault(const pexwire::FunctionSpec& fn, const Items& request);

// Why a reply is not the function's wire form ("" when it is): the status item, then the items
// the table names when its condition holds (once, or once per counted entry), of their kinds
// and sizes.
std::string WireFormFault(const pexwire::FunctionSpec& fn, const Items& reply);

// The library of the test process, served on a free loopback port.
class RemoteTest : public ApiTest {
 protected:
  // pex_init with "relay" keys (listen: a free loopback port unless given); the endpoint, ""
  // when serving did not start.
  std::string Serve(const std::vector<std::pair<std::string, std::string>>& keys = {});
  std::string endpoint;
};

}  // namespace remote

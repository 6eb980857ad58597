// relay_test: a call context without a connection, so that stubs can be called in-process:
//   RelayTestCall c(7);                    // the calling peer is 7
//   c.Raw(int32_t{1010}).String("main");   // the request items
//   EXPECT_EQ(srv_x(c.call()), 0);
//   EXPECT_EQ(c.Reply().size(), 2u);       // the items the stub pushed
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relay.h"

class RelayTestCall {
 public:
  struct Item {
    int kind;  // 1 raw, 2 string
    std::string bytes;
  };

  explicit RelayTestCall(RelayPeer peer = 1);
  ~RelayTestCall();
  RelayTestCall(const RelayTestCall&) = delete;
  RelayTestCall& operator=(const RelayTestCall&) = delete;

  // Appends a request item (any bytes, also a string holding a NUL, which a real request
  // cannot carry).
  RelayTestCall& Raw(const void* data, size_t size);
  template <typename T>
  RelayTestCall& Raw(const T& value) {
    return Raw(&value, sizeof value);
  }
  RelayTestCall& String(std::string_view text);

  // The context to hand to the stub; the request is fixed from the first call on.
  RelayCall* call();

  // The reply items pushed so far; whether a push outgrew the bounds; request items not taken.
  std::vector<Item> Reply() const;
  bool ReplyTooLarge() const;
  size_t Unpopped() const;

 private:
  RelayCall* call_;
};

// The call context behind RelayCall: the request's body with its items, how far the stub has
// popped, and the reply as it is pushed (already in wire form).
#pragma once

#include <string>
#include <vector>

#include "relay.h"
#include "relay_wire.h"

struct RelayCall {
  RelayPeer peer = 0;
  std::string request;                     // the body, owned
  std::vector<relay_wire::ItemRef> items;  // its items
  size_t next = 0;                         // the first item not popped
  std::string reply;                       // the reply body
  size_t replyItems = 0;
  bool replyTooLarge = false;  // a push outgrew the bounds

  // Reads body into the call; false (with the reason) when it is no valid run of items.
  relay_wire::ReadError SetRequest(std::string body);
};

// The relay server's inside, for relay_server.cpp and the tests that reach behind relay.h.
#pragma once

#include <string>
#include <vector>

namespace relay_server {

constexpr const char* kDefaultListen = "tcp://127.0.0.1:7470";

// What section "relay" of the system configuration asks for.
struct ServeConfig {
  std::string listen;  // "" = no serving
  bool curve = false;
  std::string secretKey;                // Z85; wiped once the socket has it
  std::vector<std::string> clientKeys;  // Z85 public keys let in
};

// Reads the configuration: 0 (listen "" when nothing is to be served), or RELAY_E_CONFIG
// after a level-1 trace of why serving cannot start. Never traces a secret key.
int ReadServeConfig(ServeConfig* out);

}  // namespace relay_server

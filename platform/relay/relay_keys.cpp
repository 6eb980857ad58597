/*
 * Handles CURVE keys as 40-character Z85 text and recognises loopback endpoints from their
 * spelling alone, with no name lookup. Words read from a file pass the same check that guards the
 * derivation of a public key. No state is kept between calls, so they need no order.
 */
#include "relay_keys.h"

#include <zmq.h>

#include <cstring>
#include <fstream>

namespace relay_keys {

bool IsZ85Key(std::string_view text) {
  // The length test comes first because it bounds the decoding: 40 characters give exactly the 32
  // bytes of raw.
  if (text.size() != kZ85Key) return false;
  char z85[kZ85Key + 1];
  std::memcpy(z85, text.data(), kZ85Key);
  // The decoder expects a terminated string, which a string_view does not promise.
  z85[kZ85Key] = '\0';
  uint8_t raw[32];
  bool ok = zmq_z85_decode(raw, z85) != nullptr;
  std::memset(raw, 0, sizeof raw);
  std::memset(z85, 0, sizeof z85);
  return ok;
}

bool ReadKeyFile(const std::string& path, std::vector<std::string>* keys,
                 std::vector<int>* badLines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // '\r' counts as a blank, so files with CRLF line ends read the same.
    size_t from = line.find_first_not_of(" \t\r");
    if (from == std::string::npos || line[from] == '#') continue;
    size_t to = line.find_first_of(" \t\r", from);
    std::string word = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (IsZ85Key(word)) {
      keys->push_back(word);
    } else {
      badLines->push_back(number);
    }
    Wipe(&word);
  }
  Wipe(&line);
  return true;
}

std::string ReadOneKey(const std::string& path) {
  std::vector<std::string> keys;
  std::vector<int> bad;
  // Bad lines are tolerated: a malformed first line followed by a valid key yields that key.
  if (!ReadKeyFile(path, &keys, &bad) || keys.empty()) return "";
  for (size_t i = 1; i < keys.size(); ++i) Wipe(&keys[i]);
  return keys[0];
}

bool NewKeyPair(std::string* publicKey, std::string* secretKey) {
  char pub[kZ85Key + 1];
  char sec[kZ85Key + 1];
  if (zmq_curve_keypair(pub, sec) != 0) return false;
  publicKey->assign(pub, kZ85Key);
  secretKey->assign(sec, kZ85Key);
  std::memset(sec, 0, sizeof sec);
  return true;
}

std::string PublicOf(const std::string& secretKey) {
  if (!IsZ85Key(secretKey)) return "";
  char pub[kZ85Key + 1];
  if (zmq_curve_public(pub, secretKey.c_str()) != 0) return "";
  return std::string(pub, kZ85Key);
}

bool IsLoopback(std::string_view endpoint) {
  constexpr std::string_view kTcp = "tcp://";
  if (endpoint.substr(0, kTcp.size()) != kTcp) return false;
  std::string_view rest = endpoint.substr(kTcp.size());
  for (std::string_view host : {std::string_view("127.0.0.1:"), std::string_view("[::1]:")}) {
    if (rest.substr(0, host.size()) != host) continue;
    std::string_view port = rest.substr(host.size());
    if (port == "*") return true;
    return !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

void Wipe(std::string* secret) {
  if (!secret->empty()) {
    // Writing through volatile keeps the compiler from dropping stores that nothing reads
    // afterwards.
    volatile char* p = secret->data();
    for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  }
  secret->clear();
}

}  // namespace relay_keys

// relay_keys: CURVE key files and the loopback rule, shared by the relay server and its client.
//
// A key file holds Z85 texts of 32-byte CURVE keys (40 characters), one a line: each line's
// first word is read, blanks around it are ignored, empty lines and lines that begin with '#'
// are skipped. ('#' is a Z85 character, so a comment cannot follow a key on its line.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace relay_keys {

constexpr size_t kZ85Key = 40;

// Whether text is the Z85 form of a 32-byte key.
bool IsZ85Key(std::string_view text);

// Reads the keys of a file into *keys; words that are no key give their 1-based line number in
// *badLines. false when the file cannot be read.
bool ReadKeyFile(const std::string& path, std::vector<std::string>* keys,
                 std::vector<int>* badLines);

// The first key of a file, "" when it has none or cannot be read.
std::string ReadOneKey(const std::string& path);

// A new key pair, Z85. false when the socket library has no CURVE.
bool NewKeyPair(std::string* publicKey, std::string* secretKey);

// The public key of a Z85 secret key, "" when it is none.
std::string PublicOf(const std::string& secretKey);

// Loopback: tcp:// with the literal address 127.0.0.1 or [::1] and a port (digits or '*').
bool IsLoopback(std::string_view endpoint);

// Overwrites a secret in memory before it is freed.
void Wipe(std::string* secret);

}  // namespace relay_keys

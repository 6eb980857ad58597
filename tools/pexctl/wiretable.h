// wiretable: the remote form of the 66 functions libpex serves, as data: for each name, its
// request items and the reply items that follow the status item. pexctl types its arguments
// and prints replies from it; the tests of the server stubs check them against it.
//
// Every reply begins with the status item (a 4-byte raw item, the function's result); the
// items of the table follow only when the function's condition holds, once or once per counted
// entry (the status is then the count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pexwire {

// Field types of the records that travel whole.
enum class Field : uint8_t { I32, F64, Text };

struct FieldSpec {
  const char* name;
  Field type;
  uint16_t offset;
  uint16_t size;  // bytes (4 for I32, 8 for F64, the array's size for Text)
};

struct RecordSpec {
  const char* name;  // "TProcInfo"
  uint16_t size;
  std::span<const FieldSpec> fields;
};

enum class Kind : uint8_t {
  I32,       // raw, 4 bytes little-endian
  U16,       // raw, 2 bytes
  F64,       // raw, 8 bytes
  Text,      // raw of exactly size bytes holding a NUL-terminated text (requests)
  String,    // string item; size: the capacity it is popped into (0 in replies: any length)
  Record,    // raw of the record's size, byte for byte
  NameList,  // raw of exactly status bytes: names each closed by a NUL, and one more NUL
  TextNul,   // raw of a text's length + 1: the text and its NUL (get_all_step entries)
};

struct ItemSpec {
  const char* name;
  Kind kind;
  uint16_t size;  // Text, String: see Kind; Record: the record's size
  const RecordSpec* record = nullptr;
};

// When the reply's items follow the status item.
enum class When : uint8_t { Never, StatusZero, StatusPositive, StatusNonZero };
// Once, or once for each of the status's count of entries.
enum class Repeat : uint8_t { Once, PerEntry };

struct FunctionSpec {
  const char* name;
  std::span<const ItemSpec> request;
  When when;
  Repeat repeat;
  std::span<const ItemSpec> reply;
};

// The 66 served functions, in the order they are registered.
std::span<const FunctionSpec> Functions();
// The function of that name, or nullptr.
const FunctionSpec* Find(std::string_view name);

// The records that travel whole.
extern const RecordSpec kProcInfo, kStepInfo, kNodeInfo, kPexCfg, kMatrixInfo, kMatrixNode;

// The byte count of a request item with a fixed size (every request item has one).
size_t FixedSize(const ItemSpec& item);

}  // namespace pexwire

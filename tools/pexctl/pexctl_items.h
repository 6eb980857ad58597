// pexctl's typing of arguments into request items and its printing of replies, both driven by
// the wire table.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wiretable.h"

namespace pexctl {

struct Item {
  int kind;  // 1 raw, 2 string
  std::string bytes;
};

// Types the arguments of a call (rules in pexctl.h); false with the reason in *error.
bool EncodeRequest(const pexwire::FunctionSpec& fn, const std::vector<std::string>& args,
                   std::vector<Item>* out, std::string* error);

// "NAME ARG..." as a usage line: items by name, records as {field,...}.
std::string Usage(const pexwire::FunctionSpec& fn);

// Prints the reply's items after its status item: records as "field: value" lines, entries as
// a table. false with the reason in *error when the items do not have the table's form.
bool PrintReply(const pexwire::FunctionSpec& fn, int32_t status, std::span<const Item> items,
                std::ostream& out, std::string* error);

// A text as it may go to a terminal: control bytes as \xNN, everything else as it is.
std::string Printable(std::string_view text);

}  // namespace pexctl

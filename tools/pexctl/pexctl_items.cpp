#include "pexctl_items.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <ostream>

namespace pexctl {

using pexwire::Field;
using pexwire::FunctionSpec;
using pexwire::ItemSpec;
using pexwire::Kind;
using pexwire::RecordSpec;

namespace {

constexpr int kRaw = 1;
constexpr int kString = 2;

bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  bool neg = p != end && *p == '-';
  if (neg) ++p;
  int base = 10;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t v = 0;
  auto r = std::from_chars(p, end, v, base);
  if (p == end || r.ec != std::errc() || r.ptr != end) return false;
  if (v > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  int64_t s = neg ? -int64_t(v) : int64_t(v);
  if (s < lo || s > hi) return false;
  *out = s;
  return true;
}

bool ParseDouble(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

void PutLE(std::string* bytes, size_t at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) (*bytes)[at + i] = char(uint8_t(v >> (8 * i)));
}

uint64_t GetLE(std::string_view bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
  return v;
}

// Writes one typed value at offset `at` of bytes; false with *error.
bool PutValue(Kind kind, Field field, size_t size, const std::string& name, const std::string& text,
              std::string* bytes, size_t at, std::string* error) {
  int64_t v;
  double d;
  bool isI32 = kind == Kind::I32 || (kind == Kind::Record && field == Field::I32);
  bool isF64 = kind == Kind::F64 || (kind == Kind::Record && field == Field::F64);
  if (isI32) {
    if (!ParseInt(text, INT32_MIN, INT32_MAX, &v)) {
      *error = name + ": '" + text + "' is no 32-bit integer";
      return false;
    }
    PutLE(bytes, at, uint64_t(v), 4);
  } else if (kind == Kind::U16) {
    if (!ParseInt(text, 0, 65535, &v)) {
      *error = name + ": '" + text + "' is no number from 0 to 65535";
      return false;
    }
    PutLE(bytes, at, uint64_t(v), 2);
  } else if (isF64) {
    if (!ParseDouble(text, &d)) {
      *error = name + ": '" + text + "' is no number";
      return false;
    }
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    PutLE(bytes, at, bits, 8);
  } else {  // a text in a fixed field: it and its NUL must fit
    if (text.size() >= size) {
      *error = name + ": text longer than " + std::to_string(size - 1) + " bytes";
      return false;
    }
    bytes->replace(at, text.size(), text);
  }
  return true;
}

struct Target {
  int item = -1;   // index into the request
  int field = -1;  // index into its record's fields, or -1
};

Target FindKey(const FunctionSpec& fn, std::string_view key) {
  for (size_t i = 0; i < fn.request.size(); ++i) {
    const ItemSpec& item = fn.request[i];
    if (item.kind != Kind::Record) {
      if (key == item.name) return {int(i), -1};
      continue;
    }
    for (size_t f = 0; f < item.record->fields.size(); ++f) {
      if (key == item.record->fields[f].name) return {int(i), int(f)};
    }
  }
  return {};
}

}  // namespace

bool EncodeRequest(const FunctionSpec& fn, const std::vector<std::string>& args,
                   std::vector<Item>* out, std::string* error) {
  std::vector<Item> items;
  std::vector<bool> given(fn.request.size(), false);
  for (const ItemSpec& spec : fn.request) {
    bool raw = spec.kind != Kind::String;
    items.push_back(
        Item{raw ? kRaw : kString, std::string(raw ? pexwire::FixedSize(spec) : 0, '\0')});
  }
  size_t nextPositional = 0;
  for (const std::string& arg : args) {
    size_t eq = arg.find('=');
    Target t =
        eq == std::string::npos ? Target{} : FindKey(fn, std::string_view(arg).substr(0, eq));
    std::string value = t.item >= 0 ? arg.substr(eq + 1) : arg;
    if (t.item < 0) {
      while (nextPositional < fn.request.size() &&
             (given[nextPositional] || fn.request[nextPositional].kind == Kind::Record)) {
        ++nextPositional;
      }
      if (nextPositional == fn.request.size()) {
        *error = "'" + arg + "': no argument left to fill";
        return false;
      }
      t.item = int(nextPositional);
    }
    const ItemSpec& spec = fn.request[size_t(t.item)];
    Item& item = items[size_t(t.item)];
    given[size_t(t.item)] = true;
    if (spec.kind == Kind::String) {
      if (value.size() >= spec.size) {
        *error = std::string(spec.name) + ": text longer than " + std::to_string(spec.size - 1) +
                 " bytes";
        return false;
      }
      item.bytes = value;
      continue;
    }
    if (t.field >= 0) {
      const pexwire::FieldSpec& f = spec.record->fields[size_t(t.field)];
      if (!PutValue(Kind::Record, f.type, f.size, f.name, value, &item.bytes, f.offset, error)) {
        return false;
      }
      continue;
    }
    if (!PutValue(spec.kind, Field::I32, spec.size, spec.name, value, &item.bytes, 0, error)) {
      return false;
    }
  }
  for (size_t i = 0; i < fn.request.size(); ++i) {
    if (!given[i] && fn.request[i].kind != Kind::Record) {
      *error = std::string("missing ") + fn.request[i].name;
      return false;
    }
  }
  *out = std::move(items);
  return true;
}

std::string Usage(const FunctionSpec& fn) {
  std::string line = fn.name;
  for (const ItemSpec& item : fn.request) {
    line += ' ';
    if (item.kind != Kind::Record) {
      line += item.name;
      continue;
    }
    line += '{';
    for (size_t f = 0; f < item.record->fields.size(); ++f) {
      if (f > 0) line += ',';
      line += item.record->fields[f].name;
    }
    line += "}=...";
  }
  return line;
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

namespace {

std::string DoubleText(double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string TextUpToNul(std::string_view bytes) {
  return Printable(bytes.substr(0, std::min(bytes.find('\0'), bytes.size())));
}

// The columns one item gives: its name, or its record's field names.
void AddColumns(const ItemSpec& spec, std::vector<std::string>* names) {
  if (spec.kind != Kind::Record) {
    names->push_back(spec.name);
    return;
  }
  for (const auto& f : spec.record->fields) names->push_back(f.name);
}

// The values of one reply item in the same columns; false when it has another form.
bool Values(const ItemSpec& spec, int32_t status, const Item& item,
            std::vector<std::string>* values) {
  bool raw = item.kind == kRaw;
  std::string_view b = item.bytes;
  switch (spec.kind) {
    case Kind::I32:
      if (!raw || b.size() != 4) return false;
      values->push_back(std::to_string(int32_t(GetLE(b, 0, 4))));
      return true;
    case Kind::U16:
      if (!raw || b.size() != 2) return false;
      values->push_back(std::to_string(GetLE(b, 0, 2)));
      return true;
    case Kind::F64: {
      if (!raw || b.size() != 8) return false;
      uint64_t bits = GetLE(b, 0, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      values->push_back(DoubleText(d));
      return true;
    }
    case Kind::String:
      if (item.kind != kString) return false;
      values->push_back(Printable(b));
      return true;
    case Kind::Text:
      if (!raw || b.size() != spec.size) return false;
      values->push_back(TextUpToNul(b));
      return true;
    case Kind::TextNul:
      if (!raw || b.empty() || b.back() != '\0' || b.find('\0') != b.size() - 1) return false;
      values->push_back(Printable(b.substr(0, b.size() - 1)));
      return true;
    case Kind::NameList: {
      // names each closed by a NUL, then one more NUL: status bytes in all
      if (!raw || b.size() != size_t(status) || b.size() < 1 || b.back() != '\0') return false;
      for (size_t at = 0; at + 1 < b.size();) {
        size_t nul = b.find('\0', at);
        values->push_back(Printable(b.substr(at, nul - at)));
        at = nul + 1;
      }
      return true;
    }
    case Kind::Record:
      if (!raw || b.size() != spec.record->size) return false;
      for (const auto& f : spec.record->fields) {
        if (f.type == Field::I32) {
          values->push_back(std::to_string(int32_t(GetLE(b, f.offset, 4))));
        } else if (f.type == Field::F64) {
          uint64_t bits = GetLE(b, f.offset, 8);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          values->push_back(DoubleText(d));
        } else {
          values->push_back(TextUpToNul(b.substr(f.offset, f.size)));
        }
      }
      return true;
  }
  return false;
}

void PrintTable(const std::vector<std::string>& head,
                const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  std::vector<size_t> width(head.size());
  for (size_t c = 0; c < head.size(); ++c) {
    width[c] = head[c].size();
    for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < cells.size(); ++c) {
      text += cells[c];
      if (c + 1 < cells.size()) text += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    out << text << '\n';
  };
  line(head);
  for (const auto& row : rows) line(row);
}

}  // namespace

bool PrintReply(const FunctionSpec& fn, int32_t status, std::span<const Item> items,
                std::ostream& out, std::string* error) {
  bool follow = fn.when == pexwire::When::StatusZero       ? status == 0
                : fn.when == pexwire::When::StatusPositive ? status > 0
                : fn.when == pexwire::When::StatusNonZero  ? status != 0
                                                           : false;
  size_t groups = !follow ? 0 : fn.repeat == pexwire::Repeat::PerEntry ? size_t(status) : 1;
  if (items.size() != groups * fn.reply.size()) {
    *error = "reply of " + std::to_string(items.size() + 1) + " items, not " +
             std::to_string(groups * fn.reply.size() + 1);
    return false;
  }
  std::vector<std::string> head;
  for (const ItemSpec& spec : fn.reply) AddColumns(spec, &head);
  std::vector<std::vector<std::string>> rows;
  for (size_t g = 0; g < groups; ++g) {
    std::vector<std::string> row;
    for (size_t i = 0; i < fn.reply.size(); ++i) {
      const ItemSpec& spec = fn.reply[i];
      if (!Values(spec, status, items[g * fn.reply.size() + i], &row)) {
        *error = std::string("reply item ") + spec.name + " is not of its table's form";
        return false;
      }
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return true;
  if (fn.reply.size() == 1 && fn.reply[0].kind == Kind::NameList) {
    for (const std::string& name : rows[0]) out << name << '\n';
  } else if (fn.repeat == pexwire::Repeat::PerEntry) {
    PrintTable(head, rows, out);
  } else {
    for (size_t c = 0; c < head.size(); ++c) out << head[c] << ": " << rows[0][c] << '\n';
  }
  return true;
}

}  // namespace pexctl

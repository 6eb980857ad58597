// node_value.cpp: node values: one argument token, classified once at parse time and read at
// run time.
#include "node/node_value.h"

#include <cstdlib>
#include <cstring>

#include "core/trace.h"
#include "devhub.h"
#include "node/node_text.h"
#include "oskit.h"
#include "pex.h"
#include "tagdb.h"

namespace {

char* CopyText(const char* s) {
  size_t n = std::strlen(s);
  char* p = new char[n + 1];
  std::memcpy(p, s, n + 1);
  return p;
}

}  // namespace

TNodeValue::TNodeValue() : text(nullptr) { Reset(); }

TNodeValue::~TNodeValue() { FreeText(); }

void TNodeValue::FreeText() {
  delete[] text;
  text = nullptr;
}

// A value may be classified again (a re-parse reuses nothing, but Parse on a used value must
// not leak its earlier buffer), so Reset frees what the value held.
void TNodeValue::Reset() {
  FreeText();
  value.var = nullptr;
  value.i = 0;
  kind = KIND_INT;
}

TNodeValue* TNodeValue::Parse(const char* token) {
  Reset();
  if (token == nullptr) token = "";
  // A variable name wins over every other reading, even when it looks like a number.
  if (int id = get_var_id(token); id != 0) {
    kind = KIND_VAR;
    value.var = get_ipvar(id);
    text = new char[VAR_TEXT_SIZE]();
    return this;
  }
  switch (get_str_type(token, 0)) {
    case 1:
      // An integer that numbers an existing IO point is that IO.
      if (IIO* io = get_iio(std::atoi(token))) {
        kind = KIND_IO;
        value.io = io;
      } else {
        value.i = std::atoi(token);
      }
      return this;
    case 2:
      kind = KIND_DOUBLE;
      value.d = nodeutil::ParseReal(token);
      return this;
    default:
      break;
  }
  if (IIO* io = get_iio(get_id_by_name(token))) {
    kind = KIND_IO;
    value.io = io;
    return this;
  }
  kind = KIND_TEXT;
  text = CopyText(token);
  return this;
}

void TNodeValue::SetString(const char* s) {
  Reset();
  kind = KIND_TEXT;
  text = CopyText(s ? s : "");
}

int32_t TNodeValue::ToInt() const {
  switch (kind) {
    case KIND_INT:
      return value.i;
    case KIND_DOUBLE:
      return double_to_int(value.d);
    case KIND_VAR:
      return value.var ? value.var->get_int() : 0;
    case KIND_IO:
      return value.io ? value.io->read() : 0;
    default:
      return 0;
  }
}

double TNodeValue::ToDouble() const {
  switch (kind) {
    case KIND_INT:
      return value.i;
    case KIND_DOUBLE:
      return value.d;
    case KIND_VAR:
      return value.var ? value.var->get_double() : 0.0;
    default:
      return 0.0;
  }
}

const char* TNodeValue::GetString() {
  if (kind == KIND_TEXT) return text ? text : "";
  if (kind == KIND_VAR && value.var && text) {
    value.var->copy_text(text);
    text[VAR_TEXT_SIZE - 1] = '\0';
    return text;
  }
  return "";
}

int32_t TNodeValue::SetInt(int32_t v) {
  if (kind != KIND_VAR || value.var == nullptr) return PEX_E_INVALID;
  return value.var->acquire(v);
}

int32_t TNodeIO::Write() const {
  if (value == nullptr) return PEX_E_INVALID;
  const uint16_t v = static_cast<uint16_t>(number);
  if (IIO* io = value->GetIO()) return io->write(number);
  if (IPVar* var = value->GetVar()) {
    // The variable names the output, by number or by name.
    if (var->get_type() == VAR_INT) return write_out(var->get_int(), v);
    return write_by_name(var->get_text(), v);
  }
  return PEX_E_INVALID;
}

int32_t TNodeIO::Read() const {
  if (value == nullptr) return PEX_E_INVALID;
  int32_t r;
  if (IIO* io = value->GetIO()) {
    r = io->read();
  } else if (IPVar* var = value->GetVar()) {
    switch (var->get_type()) {
      case VAR_DOUBLE:
        return PEX_E_INVALID;  // a real number names no IO
      case VAR_INT:
        r = read_io(var->get_int());
        break;
      default:
        r = read_by_name(var->get_text());
        break;
    }
  } else {
    return PEX_E_INVALID;
  }
  // A failed read (negative) is unequal, also to a negative expected value.
  return r >= 0 && r == number ? 1 : 0;
}

int32_t TNodeIO::SetVar() const {
  if (value == nullptr) return PEX_E_INVALID;
  return value->SetInt(number);
}

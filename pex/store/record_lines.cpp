// record_lines.cpp: the "key = value" line parsers and the version and integer lines of the
// record files, in text or raw form.
#include "store/record_lines.h"

#include <locale.h>
#include <bit>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/options.h"
#include "oskit.h"

static_assert(std::endian::native == std::endian::little,
              "raw records are written as the host holds them: little-endian");

namespace {

constexpr size_t kLineSize = 256;  // a version or integer line
constexpr int32_t kNumSize = 32;   // the value text of a number
// The value text of a real number: any double written with four decimals ("%.4lf", up to 315
// characters), so that no start point of a work plate comes back cut.
constexpr int32_t kRealSize = 320;

// atoi without its undefined overflow: the leading number, clamped to 32 bits.
int32_t ToInt(const char* text) {
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// atof in the "C" locale, whatever locale the host has set.
double ToDouble(const char* text) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, nullptr, c);
}

}  // namespace

bool read_text_line(IFiles* file, char* line, size_t size) {
  memset(line, 0, size);
  return file->read_line(line, static_cast<int>(size)) >= 0;
}

RecForm FormOf(const COptions& options) {
  return options.IsSaveTxt() ? RecForm::kText : RecForm::kRaw;
}

bool parse_key_value(const char* line, const char* key, char* out, int32_t size, const char* alt) {
  if (!line || !key || !out || size <= 0) return false;
  const char* eq = strchr(line, '=');
  if (!eq) return false;
  if (strncmp(line, key, strlen(key)) != 0 && !(alt && strncmp(line, alt, strlen(alt)) == 0)) {
    return false;
  }
  // The blank after "=" is the writer's: skip it before cutting, so that a value that fills
  // its field reads back whole.
  const char* value = eq + 1;
  while (*value == ' ') ++value;
  comm_strncpy(out, value, static_cast<size_t>(size), 0);
  trim_char(out, " ");
  return true;
}

bool parse_key_int(const char* line, const char* key, int32_t* out, const char* alt) {
  char text[kNumSize];
  if (!out || !parse_key_value(line, key, text, sizeof(text), alt)) return false;
  *out = ToInt(text);
  return true;
}

bool parse_key_short(const char* line, const char* key, uint16_t* out) {
  char text[kNumSize];
  if (!out || !parse_key_value(line, key, text, sizeof(text))) return false;
  *out = static_cast<uint16_t>(static_cast<uint32_t>(ToInt(text)) & 0xFFFFu);
  return true;
}

bool parse_key_double(const char* line, const char* key, double* out) {
  char text[kRealSize];
  if (!out || !parse_key_value(line, key, text, sizeof(text))) return false;
  *out = ToDouble(text);
  return true;
}

bool read_record(void* buf, int32_t n, IFiles* file) {
  return file && buf && n >= 0 && file->read(buf, n) == n;
}

bool write_record(const void* buf, int32_t n, IFiles* file) {
  return file && buf && n >= 0 && file->write(buf, n) == 0;
}

bool read_version(int32_t expected, IFiles* file, RecForm form) {
  int32_t value = 0;
  if (!read_key_int("version", &value, file, form)) return false;
  return value == expected;
}

bool read_file_version(int32_t expected, IFiles* file, RecForm* form) {
  if (!file || !form) return false;
  int32_t word = 0;
  if (read_record(&word, sizeof(word), file) && word == expected) {
    *form = RecForm::kRaw;
    return true;
  }
  *form = RecForm::kText;
  return file->rewind() == 0 && read_version(expected, file, RecForm::kText);
}

bool write_version(int32_t version, IFiles* file, RecForm form) {
  return write_key_int("version", version, file, form);
}

bool read_key_int(const char* key, int32_t* out, IFiles* file, RecForm form) {
  if (!file || !out) return false;
  if (form == RecForm::kRaw) return read_record(out, sizeof(*out), file);
  char line[kLineSize];
  if (!read_text_line(file, line, sizeof(line))) return false;
  return parse_key_int(line, key, out);
}

bool write_key_int(const char* key, int32_t value, IFiles* file, RecForm form) {
  if (!file) return false;
  if (form == RecForm::kRaw) return write_record(&value, sizeof(value), file);
  char line[kLineSize];
  snprintf(line, sizeof(line), "%s = %d\n", key ? key : "", value);
  return file->write_string(line) == 0;
}

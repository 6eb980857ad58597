// matrix_file.cpp: matrix.dat read and written in its two forms.
#include "store/matrix_file.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/trace.h"
#include "oskit.h"

namespace {

constexpr const char* kReadFn = "CWorkMain::ReadMatrix";
// A record line holds a key and a text of up to 255 bytes, or a start coordinate with four
// decimals (at most 315 characters for the largest double): this always holds it.
constexpr int kLineSize = 512;
// The file's path has a 256-byte field: a longer one is refused as a file that does not open.
constexpr size_t kPathSize = 256;

using FilePtr = std::unique_ptr<IFiles, decltype(&ReleaseFiles)>;

// A text field up to its terminator (or its end, for a field that has none).
template <size_t N>
std::string_view Field(const char (&text)[N]) {
  return std::string_view(text, strnlen(text, N));
}

void AddLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key).append(" = ").append(value).append("\n");
}

// "%.4lf" whatever the locale: a coordinate is written with a '.' and four decimals, at the
// length it needs.
std::string Fixed4(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 4);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0000");
}

// The 12 lines of plate n, each in its place; the first that does not match ends the read.
bool ReadTextRecord(int32_t n, TMatrix* out, IFiles* file) {
  char section[32];
  snprintf(section, sizeof(section), "[matrix_%d]", n);
  char line[kLineSize];
  int32_t axis = 0;  // axisX and axisY are written for the file's readers and not kept
  auto next = [&] { return read_text_line(file, line, sizeof(line)); };
  const bool ok = next() && strcmp(line, section) == 0 && next() &&
                  parse_key_value(line, "name", out->name, sizeof(out->name)) && next() &&
                  parse_key_value(line, "row", out->row, sizeof(out->row)) && next() &&
                  parse_key_value(line, "col", out->col, sizeof(out->col)) && next() &&
                  parse_key_value(line, "off", out->off, sizeof(out->off)) && next() &&
                  parse_key_int(line, "axisX", &axis) && next() &&
                  parse_key_int(line, "axisY", &axis) && next() &&
                  parse_key_short(line, "bSavePos", &out->bSavePos) && next() &&
                  parse_key_short(line, "bRunSType", &out->bRunSType) && next() &&
                  parse_key_short(line, "bEnable", &out->bEnable) && next() &&
                  parse_key_double(line, "startX", &out->startX) && next() &&
                  parse_key_double(line, "startY", &out->startY);
  if (ok) out->id = static_cast<uint16_t>(n);
  return ok;
}

}  // namespace

bool ReadMatrixRecord(int32_t n, TMatrix* out, IFiles* file, RecForm form) {
  if (!out || !file) return false;
  *out = TMatrix{};
  if (form == RecForm::kRaw) return read_record(out, sizeof(*out), file);
  return ReadTextRecord(n, out, file);
}

bool WriteMatrixRecord(int32_t n, const TMatrix& m, IFiles* file, RecForm form) {
  if (!file) return false;
  if (form == RecForm::kRaw) return write_record(&m, sizeof(m), file);
  std::string text = "[matrix_" + std::to_string(n) + "]\n";
  AddLine(text, "name", Field(m.name));
  AddLine(text, "row", Field(m.row));
  AddLine(text, "col", Field(m.col));
  AddLine(text, "off", Field(m.off));
  AddLine(text, "axisX", "0");
  AddLine(text, "axisY", "0");
  AddLine(text, "bSavePos", std::to_string(m.bSavePos));
  AddLine(text, "bRunSType", std::to_string(m.bRunSType));
  AddLine(text, "bEnable", std::to_string(m.bEnable));
  AddLine(text, "startX", Fixed4(m.startX));
  AddLine(text, "startY", Fixed4(m.startY));
  return file->write_string(text.c_str()) == 0;
}

int32_t ReadMatrixFile(const char* path, RecForm* form,
                       const std::function<void(int32_t n, const TMatrix& record)>& apply) {
  FilePtr file(CreateFiles(), &ReleaseFiles);
  if (!path || !form || !file || strlen(path) >= kPathSize || file->open_read(path) != 0) {
    PEX_FAIL(kReadFn, "open file error: %s", path ? path : "");
    return -1;
  }
  if (!read_file_version(PEX_FILE_VERSION, file.get(), form)) {
    PEX_FAIL(kReadFn, "file '%s' version error.", path);
    return -1;
  }
  for (int32_t n = 1; n <= PEX_MATRIX_COUNT; ++n) {
    TMatrix record;
    if (!ReadMatrixRecord(n, &record, file.get(), *form)) {
      PEX_ERR(kReadFn, "can't read matrix info. pls check.");
      return n - 1;
    }
    apply(n, record);
  }
  return PEX_MATRIX_COUNT;
}

bool WriteMatrixFile(const char* path, RecForm form, const MatrixRecords& records,
                     std::string* fault) {
  enum { kNone, kVersion, kRecord } failed = kNone;
  const bool fits = path && strlen(path) < kPathSize;
  if (fits) {
    // The product's folder is made when missing, as for the flows it holds.
    const char* slash = strrchr(path, '/');
    if (slash && slash != path) create_path(std::string(path, slash).c_str());
  }
  const int rc = !fits ? SYS_E_ARG : save_file(path, [&](IFiles* f) {
    if (!write_version(PEX_FILE_VERSION, f, form)) {
      failed = kVersion;
      return SYS_E_WRITE;
    }
    for (int32_t n = 1; n <= PEX_MATRIX_COUNT; ++n) {
      if (!WriteMatrixRecord(n, records[n - 1], f, form)) {
        failed = kRecord;
        return SYS_E_WRITE;
      }
    }
    return SYS_OK;
  });
  if (rc == SYS_OK) return true;
  if (!fault) return false;
  const std::string file = path ? path : "";
  if (failed == kVersion) {
    *fault = "save file '" + file + "' version error.";
  } else if (failed == kRecord) {
    *fault = "can't save matrix info. pls check.";
  } else if (rc == SYS_E_OPEN || rc == SYS_E_ARG) {
    *fault = "open file error: " + file;
  } else {
    *fault = "save file error: " + file;
  }
  return false;
}

// record_lines.h: the line functions shared by the two record files (.proc and matrix.dat). The
// parsers read one "key = value" text line; the file functions write and read either the text
// form or the raw form. No state, no lock.
//
// One file is read or written in one form from its first line to its last: a writer of a whole
// file takes the form once (FormOf the engine's options), a reader takes the form its file
// begins with (read_file_version), and each hands it to every call.
#pragma once

#include <cstddef>
#include <cstdint>

class COptions;
class IFiles;

// The two forms of a record file: text lines "key = value", or raw fixed-size records with
// 32-bit little-endian integers.
enum class RecForm { kText, kRaw };

// The form the option bSaveTxt selects now: 1 text, any other value raw.
RecForm FormOf(const COptions& options);

// One text line into line[size], the rest of the buffer zeroed (the file layer's read_line: a
// line too long for it fails the file). False at the end of the file or on a read error.
bool read_text_line(IFiles* file, char* line, size_t size);

// The line contains "=" and begins with key (or with alt when given); out := the text after the
// first "=" with the spaces at both ends trimmed, cut to size bytes with its terminator.
bool parse_key_value(const char* line, const char* key, char* out, int32_t size,
                     const char* alt = nullptr);
// parse_key_value into 32 bytes, then atoi; out untouched on failure.
bool parse_key_int(const char* line, const char* key, int32_t* out, const char* alt = nullptr);
// As parse_key_int; out := the low 16 bits.
bool parse_key_short(const char* line, const char* key, uint16_t* out);
// As parse_key_int with atof ("C" locale).
bool parse_key_double(const char* line, const char* key, double* out);

// The version that begins a record file, in whichever form the file is: raw when its first 4
// bytes are the expected version, else a text line. *form := the form found. False when neither
// holds the expected version. Lets a reader take every file whatever the option says now (a
// change of form cut short leaves files of both).
bool read_file_version(int32_t expected, IFiles* file, RecForm* form);

// Text: one line "version = %d"; raw: 4 bytes. True when the value equals expected.
bool read_version(int32_t expected, IFiles* file, RecForm form);
// Text: "version = %d\n"; raw: the 4 bytes. True when written.
bool write_version(int32_t version, IFiles* file, RecForm form);
// Text: one "key = %d" line; raw: 4 bytes (key not used).
bool read_key_int(const char* key, int32_t* out, IFiles* file, RecForm form);
// Text: "%s = %d\n"; raw: the 4 bytes of the value.
bool write_key_int(const char* key, int32_t value, IFiles* file, RecForm form);

// Raw form: reads exactly n bytes into buf; false when fewer came.
bool read_record(void* buf, int32_t n, IFiles* file);
// Raw form: writes the n bytes of buf; false when the write failed.
bool write_record(const void* buf, int32_t n, IFiles* file);

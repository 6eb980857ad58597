// recfile.h: the line functions shared by the two record files (.proc and matrix.dat). The
// parsers read one "key = value" text line; the file functions switch between the text form and
// the raw form by the option bSaveTxt at each call. No state, no lock.
// Implemented by: recfile.cpp.
#pragma once

#include <cstdint>

class IFiles;

// The line contains "=" and begins with key (or with alt when given); out := the text after the
// first "=", cut to size bytes, spaces trimmed at both ends.
bool parse_key_value(const char* line, const char* key, char* out, int32_t size,
                     const char* alt = nullptr);
// parse_key_value into 32 bytes, then atoi; out untouched on failure.
bool parse_key_int(const char* line, const char* key, int32_t* out, const char* alt = nullptr);
// As parse_key_int; out := the low 16 bits.
bool parse_key_short(const char* line, const char* key, uint16_t* out);
// As parse_key_int with atof ("C" locale).
bool parse_key_double(const char* line, const char* key, double* out);

// Text: one line "version = %d"; raw: 4 bytes. True when the value equals expected.
bool read_version(int32_t expected, IFiles* file);
// Text: "version = %d\n"; raw: the 4 bytes. True when written.
bool write_version(int32_t version, IFiles* file);
// Text: one "key = %d" line; raw: 4 bytes (key not used).
bool read_key_int(const char* key, int32_t* out, IFiles* file);
// Text: "%s = %d\n"; raw: the 4 bytes of the value.
bool write_key_int(const char* key, int32_t value, IFiles* file);

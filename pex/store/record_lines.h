// record_lines.h: the line functions shared by the two record files (.proc and matrix.dat). The
// parsers read one "key = value" text line; the file functions write and read either the text
// form or the raw form. No state, no lock.
//
// One file is read or written in one form from its first line to its last: a writer of a whole
// file takes the form once (CurrentRecForm), a reader takes the form its file begins with
// (read_file_version), and each hands it to every call. The overloads without a form read the
// option at each call, for callers that read or write a single value.
// Implemented by: record_lines.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pex.h"

class IFiles;

// The two forms of a record file: text lines "key = value", or raw fixed-size records with
// 32-bit little-endian integers.
enum class RecForm { kText, kRaw };

// The form the option bSaveTxt selects now: 1 text, any other value raw. Text while no work
// manager exists (the option's default).
RecForm CurrentRecForm();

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

// The one check of each record kind: NULL when the record can be stored in a flow file and read
// back the same, else what is wrong with it. The loader refuses a block that fails it; the
// editing services and the boundary refuse such a record with -1000 before anything changes, so
// that nothing the loader would refuse gets in through an edit. Ids are not looked at: they are
// the registry's (an edit's id is given or kept by it, a loaded one is range-tested on loading).
const char* RecordFault(const TProcInfo& r);  // texts, proc type 0..6
const char* RecordFault(const TStepInfo& r);  // desc, script without an end line, state 0..3
const char* RecordFault(const TNodeInfo& r);  // desc, cmd, node type 0..27, state 0..3

// A record handed in by a caller: 0 when it passes, else -1000 after the level-1 trace of what
// is wrong and the level-2 "return:%d" (fn: the refusing member). NULL is refused too.
int32_t CheckRecord(const char* fn, const TProcInfo* r);
int32_t CheckRecord(const char* fn, const TStepInfo* r);
int32_t CheckRecord(const char* fn, const TNodeInfo* r);

// Whether a line of a step script (len bytes) reads as the line that ends the script in the text
// form: "script_end", once its text is cut at a NUL and the carriage returns ending it dropped,
// as the file layer reads every line.
bool IsScriptEndLine(const char* line, size_t len);

// The version that begins a record file, in whichever form the file is: raw when its first 4
// bytes are the expected version, else a text line. *form := the form found. False when neither
// holds the expected version. Lets a reader take every file whatever the option says now (a
// change of form cut short leaves files of both).
bool read_file_version(int32_t expected, IFiles* file, RecForm* form);

// Text: one line "version = %d"; raw: 4 bytes. True when the value equals expected.
bool read_version(int32_t expected, IFiles* file, RecForm form);
bool read_version(int32_t expected, IFiles* file);
// Text: "version = %d\n"; raw: the 4 bytes. True when written.
bool write_version(int32_t version, IFiles* file, RecForm form);
bool write_version(int32_t version, IFiles* file);
// Text: one "key = %d" line; raw: 4 bytes (key not used).
bool read_key_int(const char* key, int32_t* out, IFiles* file, RecForm form);
bool read_key_int(const char* key, int32_t* out, IFiles* file);
// Text: "%s = %d\n"; raw: the 4 bytes of the value.
bool write_key_int(const char* key, int32_t value, IFiles* file, RecForm form);
bool write_key_int(const char* key, int32_t value, IFiles* file);

// Raw form: reads exactly n bytes into buf; false when fewer came.
bool read_record(void* buf, int32_t n, IFiles* file);
// Raw form: writes the n bytes of buf; false when the write failed.
bool write_record(const void* buf, int32_t n, IFiles* file);

// jrnl: the logging layer, and the application folder every layer resolves paths against.
//
// Layering (no cycles): jrnl is the bottom layer and depends on nothing but the standard
// library. oskit sits on jrnl (its default message sink traces), prefs and tagdb sit on oskit.
// The application-folder rule and the one path-join helper live here, because the log file
// itself is found through them; oskit.h includes this header, so callers of oskit see them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Application folder and paths
// ---------------------------------------------------------------------------------------------

// The application folder: $PEX_HOME when set and not empty, else the working directory;
// absolute, '/' separated, without a closing '/'. Valid until the next call on this thread.
const char* get_cur_path();

// Resolves path into out[size]: '\' is read as '/', a relative path is taken relative to the
// application folder, an absolute one is kept. 0, -1000 for NULL arguments, -990 when it does
// not fit (out then holds ""). The one place where paths of the system are joined.
int resolve_path(const char* path, char* out, size_t size);

// As resolve_path, into a std::string ("" for NULL).
std::string resolve_path(const char* path);

// ---------------------------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------------------------

// Writes one whole line "YYYY-MM-DD HH:MM:SS.mmm [level] file:line func: text" (the file,
// line and func part only when file is not NULL) to <app folder>/log/pex_YYYYMMDD.log, and to
// stderr when PEX_TRACE_STDERR=1. Thread-safe; which levels to write is the caller's choice.
void trace(int level, const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// The most bytes of a file's or a caller's text that one trace line quotes.
constexpr size_t kTraceQuoteMax = 200;

// A file's or a caller's text as a trace line quotes it: whole when it has at most max bytes,
// else its first max bytes (cut before a UTF-8 sequence, never inside one) followed by "...".
// "" for NULL. Every trace that quotes such a text passes it through here, so that a damaged
// file or a hostile caller cannot make one trace line as long as its input.
std::string trace_quote(const char* text, size_t max = kTraceQuoteMax);
std::string trace_quote(const std::string& text, size_t max = kTraceQuoteMax);

// One captured trace call, for tests of the callers.
struct TraceRecord {
  int level = 0;
  std::string file;  // "" when the call gave none
  int line = 0;
  std::string func;  // "" when the call gave none
  std::string text;  // the formatted text, without stamp or line end
};

// Test hook: while on, every trace call is also kept in memory (the log is still written).
// Switching it on empties what was kept before.
void trace_capture(bool on);

// Test hook: hands over (and forgets) every record kept since the capture began or the last take.
std::vector<TraceRecord> trace_take();

// Test hook: whether a kept record (not yet taken) has this level (any level when level < 0)
// and contains the text piece.
bool trace_captured(int level, const char* piece);

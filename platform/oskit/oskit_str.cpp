// String helpers, host messages and the texts of status codes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "oskit.h"

// ---------------------------------------------------------------------------------------------
// Strings

char* sys_strtok(char* s, const char* delims, char** rest) {
  // rest holds the whole state of the scan, so calls for different strings can be interleaved as
  // long as each has its own.
  if (rest == nullptr) return nullptr;
  if (s == nullptr) s = *rest;
  if (s == nullptr) return nullptr;
  if (delims == nullptr) delims = "";
  // Skipping leading delimiters means an empty field is never returned: "a,,b" with "," gives "a",
  // then "b", then NULL.
  s += std::strspn(s, delims);
  // Here rest is left on the terminator, so further calls with a NULL s keep returning NULL.
  if (*s == '\0') {
    *rest = s;
    return nullptr;
  }
  // The token is cut in place by overwriting the delimiter after it, so s must be writable memory.
  char* end = s + std::strcspn(s, delims);
  if (*end != '\0') {
    *end = '\0';
    *rest = end + 1;
  } else {
    *rest = end;
  }
  return s;
}

// Trims in place and returns s itself, not a pointer into its middle, so a caller can still free
// what it passed. With " " as set, " ab " gives begin 1 and end 3, and two bytes move to the
// front.
char* trim_char(char* s, const char* set) {
  if (s == nullptr) return nullptr;
  if (set == nullptr || *set == '\0') return s;
  size_t len = std::strlen(s);
  size_t begin = 0;
  while (begin < len && std::strchr(set, s[begin]) != nullptr) ++begin;
  size_t end = len;
  while (end > begin && std::strchr(set, s[end - 1]) != nullptr) --end;
  // The two ranges may overlap, which memcpy does not allow. When everything is trimmed, end
  // equals begin and the result is "".
  std::memmove(s, s + begin, end - begin);
  s[end - begin] = '\0';
  return s;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of digits at p.
size_t digits(const char* p) {
  size_t n = 0;
  while (is_digit(p[n])) ++n;
  return n;
}

}  // namespace

// Returns 0 for text that is not a number, 1 for an integer and 2 for a real number. The whole
// text must match: "-12" gives 1, "1e5" gives 2, and "12 " gives 0.
int get_str_type(const char* s, int flags) {
  (void)flags;
  if (s == nullptr) return 0;
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  size_t whole = digits(p);
  p += whole;
  bool real = false;
  size_t frac = 0;
  if (*p == '.') {
    real = true;
    ++p;
    frac = digits(p);
    p += frac;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
  if (whole + frac == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    size_t exp = digits(e);
    if (exp == 0) return 0;
    real = true;
    p = e + exp;
  }
  if (*p != '\0') return 0;
  if (real) return 2;
  // An integer the 32-bit conversions cannot hold is offered as a real number instead.
  errno = 0;
  // strtoll reports values beyond its own range through errno, and the comparison catches the
  // rest: "2147483647" gives 1, "2147483648" gives 2.
  long long v = std::strtoll(s, nullptr, 10);
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return 2;
  return 1;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Values outside the int range are
// clamped and NaN gives 0.
int double_to_int(double v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before rounding, so what reaches the cast fits: 2147483646.7 rounds to
  // INT_MAX itself and no further.
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lround(v));
}

// Returns the number of bytes copied, not the source length: "hello" into size 4 stores "hel" and
// returns 3.
int comm_strncpy(char* dst, const char* src, size_t size, int flags) {
  (void)flags;
  if (dst == nullptr || size == 0) return SYS_E_ARG;
  if (src == nullptr) {
    dst[0] = '\0';
    return 0;
  }
  // Looks at no more than size - 1 bytes, so a longer src needs no terminator within reach.
  size_t n = strnlen(src, size - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Host messages

namespace {

// fn serves send_message and fns serves send_messages. Each may be NULL on its own, and that
// function then falls back to default_message.
struct Sink {
  MessageFn fn = nullptr;
  MessagesFn fns = nullptr;
  void* user = nullptr;
};

std::mutex g_sink_mu;
Sink g_sink;
std::mutex g_msgfile_mu;

Sink current_sink() {
  std::lock_guard<std::mutex> hold(g_sink_mu);
  return g_sink;
}

// The default for a host that installed no sink: the trace log, and the message file.
void default_message(int type, const char* text) {
  trace(4, nullptr, 0, nullptr, "message %d: %s", type, trace_quote(text).c_str());
  const char* file = std::getenv("PEX_MESSAGE_FILE");
  if (file == nullptr || file[0] == '\0') return;
  std::string line = std::to_string(type) + "\t" + text + "\n";
  std::string path = resolve_path(file);
  std::lock_guard<std::mutex> hold(g_msgfile_mu);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace

// Does not wait for calls in progress: they work on a copy of the old sink, so the old user object
// must outlive them.
void set_message_sink(MessageFn fn, MessagesFn fns, void* user) {
  std::lock_guard<std::mutex> hold(g_sink_mu);
  g_sink = Sink{fn, fns, user};
}

void send_message(int type, const char* text) {
  if (text == nullptr) text = "";
  // The sink is called without our lock held, so that it may send or reinstall in turn.
  Sink sink = current_sink();
  if (sink.fn != nullptr) {
    sink.fn(sink.user, type, text);
  } else {
    default_message(type, text);
  }
}

void send_messagef(int type, const char* fmt, ...) {
  if (fmt == nullptr) {
    send_message(type, "");
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  // The first pass only measures, and uses up the argument list it is given, hence the copy. "id
  // %d" with 42 measures 5, so the buffer gets 6 bytes to hold the terminator.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size(), fmt, ap);
  va_end(ap);
  send_message(type, text.c_str());
}

// Unlike send_message it hands back the sink's answer, or 0 when the default handled the message.
int send_messages(int type, const char* text) {
  if (text == nullptr) text = "";
  Sink sink = current_sink();
  if (sink.fns != nullptr) return sink.fns(sink.user, type, text);
  default_message(type, text);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Texts of status codes

namespace {

std::mutex g_err_mu;

std::map<int, const char*>& err_texts() {
  // Allocated and never deleted, so the map still works while static objects are destroyed at
  // exit.
  static auto* texts = new std::map<int, const char*>;
  return *texts;
}

// Every text ever set, replaced ones included: a text handed out stays valid for the process.
std::deque<std::string>& kept_texts() {
  // A deque does not move its elements when it grows at the end, which keeps the stored c_str()
  // pointers valid. A vector would move them.
  static auto* kept = new std::deque<std::string>;
  return *kept;
}

}  // namespace

void set_err_desc(int code, const char* text) {
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> hold(g_err_mu);
  kept_texts().emplace_back(text);
  err_texts()[code] = kept_texts().back().c_str();
}

// A code without a text gives "", never NULL, so the result can be printed directly.
const char* get_err_desc(int code) {
  std::lock_guard<std::mutex> hold(g_err_mu);
  auto it = err_texts().find(code);
  return it == err_texts().end() ? "" : it->second;
}

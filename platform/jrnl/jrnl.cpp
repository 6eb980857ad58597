/*
 * Resolves paths against the application folder and writes trace lines to a log file per day in
 * its "log" subfolder. A trace is formatted first without a lock; then, under the journal's mutex,
 * it goes to the file, to stderr if the environment asks for it, and to a list in memory while
 * capturing is on. The log's path is worked out anew for each trace, so a new day or a changed
 * application folder switches files without a restart. The capture functions share that mutex and
 * list with the tracing threads.
 */
#include "jrnl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

void to_slashes(std::string& s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
}

// A lone "/" is kept, since it is the root: "/srv//" becomes "/srv", but "//" becomes "/".
void drop_closing_slashes(std::string& s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
}

std::string working_dir() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// The environment is read at each call. With PEX_HOME set to "app\data\" and the working directory
// /srv, the result is "/srv/app/data"; unset or empty, it is the working directory itself.
std::string app_folder() {
  const char* home = std::getenv("PEX_HOME");
  std::string dir;
  if (home != nullptr && home[0] != '\0') {
    dir = home;
    to_slashes(dir);
    if (dir[0] != '/') dir = working_dir() + "/" + dir;
  } else {
    dir = working_dir();
  }
  drop_closing_slashes(dir);
  return dir;
}

}  // namespace

const char* get_cur_path() {
  // The pointer holds until the same thread calls this function again; other threads have their
  // own string.
  thread_local std::string cur;
  cur = app_folder();
  return cur.c_str();
}

// Null gives an empty string, while an empty path gives the application folder. "." and ".." are
// left in place.
std::string resolve_path(const char* path) {
  if (path == nullptr) return "";
  std::string p = path;
  to_slashes(p);
  if (!p.empty() && p[0] == '/') return p;
  std::string base = app_folder();
  if (p.empty()) return base;
  // The root already ends in a slash, and joining with another would give "//log".
  if (base == "/") return "/" + p;
  return base + "/" + p;
}

// Returns 0, -1000 for unusable arguments, or -990 when the path and its terminator do not fit;
// out is then empty and never holds a cut path. "/srv/log" needs a size of 9.
int resolve_path(const char* path, char* out, size_t size) {
  if (path == nullptr || out == nullptr || size == 0) return -1000;
  std::string full = resolve_path(path);
  if (full.size() + 1 > size) {
    out[0] = '\0';
    return -990;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// mu guards all the other fields. An fd of -1 means that no log is open, even when open_path is
// set.
struct Journal {
  std::mutex mu;
  std::string open_path;  // the log file fd belongs to
  int fd = -1;
  bool capturing = false;
  std::vector<TraceRecord> kept;
};

Journal& journal() {
  // Never destroyed: threads may still trace while the process exits.
  static Journal* j = new Journal;
  return *j;
}

// Opens the log file of today in the current application folder, when it is not the open one.
void open_log(Journal& j, const struct tm& now) {
  char name[64];
  std::snprintf(name, sizeof name, "pex_%04d%02d%02d.log", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday);
  std::string dir = resolve_path("log");
  std::string path = dir + "/" + name;
  // The path alone is not enough: a failed open also stores it, and the test of fd makes the next
  // trace try again.
  if (path == j.open_path && j.fd >= 0) return;
  if (j.fd >= 0) ::close(j.fd);
  std::error_code ec;
  // The overload with ec does not throw; if the folder cannot be made, the open below fails and fd
  // stays negative.
  std::filesystem::create_directories(dir, ec);
  // Without waiting on what is no regular file: a FIFO under today's name would otherwise hold
  // up every trace of the process. Such a log is not written.
  j.fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  struct stat st {};
  if (j.fd >= 0 && (::fstat(j.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(j.fd);
    j.fd = -1;
  }
  // Non-blocking mode was wanted for the open alone and is taken off again for the writes.
  if (j.fd >= 0) ::fcntl(j.fd, F_SETFL, ::fcntl(j.fd, F_GETFL) & ~O_NONBLOCK);
  j.open_path = path;
}

// A write may take only part of the data, so it goes on from done. An interrupted call is
// repeated; after another error the rest of the line is dropped.
void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string format_text(const char* fmt, va_list ap) {
  if (fmt == nullptr) return "";
  char small[512];
  va_list copy;
  // vsnprintf uses up the list it is given. The first pass works on a copy so that ap is still
  // fresh for the second one.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return "";
  // n does not count the terminator: 511 characters still fit in small, 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

void trace(int level, const char* file, int line, const char* func, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_text(fmt, ap);
  va_end(ap);

  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm tm_now {};
  localtime_r(&secs, &tm_now);

  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ",
                tm_now.tm_year + 1900, tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour,
                tm_now.tm_min, tm_now.tm_sec, ms, level);
  std::string out = stamp;
  if (file != nullptr) {
    const char* base = std::strrchr(file, '/');
    out += base != nullptr ? base + 1 : file;
    out += ":" + std::to_string(line) + " ";
    if (func != nullptr) out += func;
    out += ": ";
  }
  out += text;
  out += '\n';

  Journal& j = journal();
  std::lock_guard<std::mutex> hold(j.mu);
  open_log(j, tm_now);
  if (j.fd >= 0) write_all(j.fd, out);
  const char* to_stderr = std::getenv("PEX_TRACE_STDERR");
  // Independent of the log file: the line reaches stderr even when no log could be opened.
  if (to_stderr != nullptr && std::strcmp(to_stderr, "1") == 0) write_all(2, out);
  if (j.capturing) {
    // Keeps the bare message without its stamp, as trace_captured searches it.
    j.kept.push_back(TraceRecord{level, file ? file : "", line, func ? func : "", text});
  }
}

std::string trace_quote(const char* text, size_t max) {
  if (text == nullptr) return "";
  // One byte beyond max is enough for the other overload to see that the text is too long, without
  // reading all of a long string.
  return trace_quote(std::string(text, strnlen(text, max + 1)), max);
}

std::string trace_quote(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t cut = max;
  // Back to the first byte of a UTF-8 sequence (continuation bytes are 10xxxxxx; a sequence
  // has at most three of them).
  auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // With max 3, "ab" followed by the bytes C3 A9 would be cut between those two; cut moves back to
  // 2 and the result is "ab...". The dots are added beyond max.
  for (int back = 0; back < 3 && cut > 0 && continuation(cut); ++back) --cut;
  return text.substr(0, cut) + "...";
}

void trace_capture(bool on) {
  Journal& j = journal();
  std::lock_guard<std::mutex> hold(j.mu);
  // Switching on starts with an empty list; switching off keeps the records, which can still be
  // taken or searched.
  if (on) j.kept.clear();
  j.capturing = on;
}

std::vector<TraceRecord> trace_take() {
  Journal& j = journal();
  std::lock_guard<std::mutex> hold(j.mu);
  std::vector<TraceRecord> out;
  // The swap empties the list and leaves capturing as it was.
  out.swap(j.kept);
  return out;
}

// A negative level matches every level and a null piece every text. The records stay in the list.
bool trace_captured(int level, const char* piece) {
  Journal& j = journal();
  std::lock_guard<std::mutex> hold(j.mu);
  for (const TraceRecord& r : j.kept) {
    if (level >= 0 && r.level != level) continue;
    if (piece == nullptr || r.text.find(piece) != std::string::npos) return true;
  }
  return false;
}

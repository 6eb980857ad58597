// Files, folders and the folder search.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oskit.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Test hooks: a write that fails, a function run before a step that changes the disk

namespace {

std::atomic<int> g_fail_countdown{0};
std::atomic<int> g_step_countdown{0};
std::atomic<void (*)()> g_step_fn{nullptr};

// Counts n down to 0; true for the call that takes it from 1.
bool count_down(std::atomic<int>& n) {
  int v = n.load();
  while (v > 0) {
    if (n.compare_exchange_weak(v, v - 1)) return v == 1;
  }
  return false;
}

// True when this write is the one the test hook makes fail.
bool write_fails() { return count_down(g_fail_countdown); }

// Called just before every step that changes what is on disk.
void file_step() {
  if (!count_down(g_step_countdown)) return;
  if (void (*fn)() = g_step_fn.load()) fn();
}

}  // namespace

void sys_FailNthWrite(int n) { g_fail_countdown.store(n > 0 ? n : 0); }

void sys_OnNthFileStep(int n, void (*fn)()) {
  g_step_fn.store(fn);
  g_step_countdown.store(n > 0 && fn != nullptr ? n : 0);
}

// ---------------------------------------------------------------------------------------------
// Folder search

namespace {

// One search: the complete, sorted list taken at the start, so later changes in the folder do not
// show. next is the index of the entry to hand out next.
struct FindState {
  std::vector<SysFindData> entries;
  size_t next = 0;
};

SysFindData make_entry(const std::string& name, bool folder) {
  SysFindData d{};
  d.dwFileAttributes = folder ? SYS_FILE_ATTRIBUTE_DIRECTORY : 0;
  comm_strncpy(d.cFileName, name.c_str(), sizeof d.cFileName, 0);
  return d;
}

}  // namespace

HFIND sys_FindFirstFile(const char* pattern, SysFindData* data) {
  if (pattern == nullptr || data == nullptr) return SYS_INVALID_FIND;
  fs::path full = resolve_path(pattern);
  fs::path dir = full.parent_path();
  std::string mask = full.filename().string();
  if (mask == "*.*") mask.erase(1);  // "*": every name, with or without a dot

  std::vector<SysFindData> found;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return SYS_INVALID_FIND;
  // directory_iterator leaves out "." and "..", so they are matched by hand.
  for (const char* dot : {".", ".."}) {
    if (fnmatch(mask.c_str(), dot, FNM_CASEFOLD) == 0) found.push_back(make_entry(dot, true));
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A name of 256 bytes or more would be cut by make_entry and then name no real entry, so it is
    // left out.
    if (name.size() >= sizeof(SysFindData::cFileName)) continue;
    if (fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    std::error_code type_ec;
    found.push_back(make_entry(name, it->is_directory(type_ec)));
  }
  if (found.empty()) return SYS_INVALID_FIND;
  std::sort(found.begin(), found.end(), [](const SysFindData& a, const SysFindData& b) {
    return std::strcmp(a.cFileName, b.cFileName) < 0;
  });
  // Starts at 1 because entry 0 goes out with this call. The caller owns the state through the
  // handle until sys_FindClose.
  auto* state = new FindState{std::move(found), 1};
  *data = state->entries[0];
  return reinterpret_cast<HFIND>(state);
}

bool sys_FindNextFile(HFIND h, SysFindData* data) {
  if (h == SYS_INVALID_FIND || h == 0 || data == nullptr) return false;
  auto* state = reinterpret_cast<FindState*>(h);
  if (state->next >= state->entries.size()) return false;
  *data = state->entries[state->next++];
  return true;
}

void sys_FindClose(HFIND h) {
  if (h == SYS_INVALID_FIND || h == 0) return;
  delete reinterpret_cast<FindState*>(h);
}

// ---------------------------------------------------------------------------------------------
// Folders

int is_file_exist(const char* path) {
  if (path == nullptr) return 0;
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(resolve_path(path).c_str(), &st) == 0 ? 1 : 0;
}

int64_t get_file_size(const char* path) {
  if (path == nullptr) return -1;
  struct stat st {};
  if (::stat(resolve_path(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int create_path(const char* path) {
  if (path == nullptr) return SYS_E_ARG;
  std::error_code ec;
  std::string full = resolve_path(path);
  if (!fs::is_directory(full, ec)) file_step();
  fs::create_directories(full, ec);
  return fs::is_directory(full, ec) ? SYS_OK : SYS_E_WRITE;
}

int delete_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return SYS_E_ARG;
  std::string full = fs::path(resolve_path(path)).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  // A stray empty or root-like name must never wipe the machine or the application itself.
  if (full == "/" || full == get_cur_path()) return SYS_E_ARG;
  std::error_code ec;
  file_step();
  fs::remove_all(full, ec);
  return ec ? SYS_E_WRITE : SYS_OK;
}

int delete_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return SYS_E_ARG;
  std::string full = resolve_path(path);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return errno == ENOENT ? SYS_OK : SYS_E_WRITE;
  if (S_ISDIR(st.st_mode)) return SYS_E_WRITE;
  file_step();
  return ::unlink(full.c_str()) == 0 || errno == ENOENT ? SYS_OK : SYS_E_WRITE;
}

int remove_empty_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return SYS_E_ARG;
  std::string full = resolve_path(path);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return errno == ENOENT ? SYS_OK : SYS_E_WRITE;
  if (!S_ISDIR(st.st_mode)) return SYS_E_WRITE;
  file_step();
  return ::rmdir(full.c_str()) == 0 ? SYS_OK : SYS_E_WRITE;
}

namespace {

// The canonical form of a path that may not exist: links of its existing part resolved, "." and
// ".." taken away, no closing separator.
bool canonical_form(const std::string& path, fs::path* out) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec).lexically_normal();
  if (ec) return false;
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  *out = p;
  return true;
}

}  // namespace

int is_same_path(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  std::string fa = resolve_path(a);
  std::string fb = resolve_path(b);
  struct stat sa {
  }, sb{};
  if (::stat(fa.c_str(), &sa) == 0 && ::stat(fb.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
  }
  fs::path ca, cb;
  if (!canonical_form(fa, &ca) || !canonical_form(fb, &cb)) return 0;
  return ca == cb ? 1 : 0;
}

int is_inside_path(const char* path, const char* folder) {
  if (path == nullptr || folder == nullptr) return 0;
  fs::path p, f;
  if (!canonical_form(resolve_path(path), &p) || !canonical_form(resolve_path(folder), &f)) {
    return 0;
  }
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return 0;
  }
  return pi != p.end() ? 1 : 0;
}

int get_path_kind(const char* path) {
  if (path == nullptr) return SYS_PATH_NONE;
  struct stat st {};
  if (::lstat(resolve_path(path).c_str(), &st) != 0) return SYS_PATH_NONE;
  if (S_ISLNK(st.st_mode)) return SYS_PATH_LINK;
  return S_ISDIR(st.st_mode) ? SYS_PATH_FOLDER : SYS_PATH_FILE;
}

namespace {

// Copies the entries of src into dst. The entries are listed before any is copied, and dst
// itself is skipped, so copying a folder into a folder inside it ends. A link already standing
// where an entry goes is removed first: a file or folder is never written through it.
bool copy_tree(const fs::path& src, const fs::path& dst, const fs::path& skip) {
  std::error_code ec;
  fs::create_directories(dst, ec);
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return false;
  bool ok = true;
  for (const fs::directory_entry& e : entries) {
    fs::path target = dst / e.path().filename();
    std::error_code eq;
    if (fs::equivalent(e.path(), skip, eq)) continue;
    if (fs::is_symlink(fs::symlink_status(target, eq))) fs::remove(target, eq);
    if (e.is_symlink(eq)) {
      fs::remove(target, eq);
      fs::copy_symlink(e.path(), target, eq);
      ok = ok && !eq;
    } else if (e.is_directory(eq)) {
      ok = copy_tree(e.path(), target, skip) && ok;
    } else {
      fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, eq);
      ok = ok && !eq;
    }
  }
  return ok;
}

}  // namespace

int copy_path(const char* src, const char* dst, int flags, int flags2) {
  (void)flags;
  (void)flags2;
  if (src == nullptr || dst == nullptr) return SYS_E_ARG;
  fs::path from = resolve_path(src);
  fs::path to = resolve_path(dst);
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return SYS_E_NOT_FOUND;
  if (fs::equivalent(from, to, ec)) return SYS_OK;
  fs::create_directories(to, ec);
  return copy_tree(from, to, to) ? SYS_OK : SYS_E_WRITE;
}

int sys_ReplaceFile(const char* src, const char* dst) {
  if (src == nullptr || dst == nullptr) return SYS_E_ARG;
  file_step();
  return ::rename(resolve_path(src).c_str(), resolve_path(dst).c_str()) == 0 ? SYS_OK : SYS_E_WRITE;
}

// ---------------------------------------------------------------------------------------------
// The file object

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class Files final : public IFiles {
 public:
  ~Files() { close(); }

  int open(const char* path, int flags) override {
    if (path == nullptr || flags != 0) return SYS_E_ARG;
    file_step();
    return open_as(resolve_path(path), O_RDWR | O_CREAT | O_APPEND, 0644);
  }

  int open_read(const char* path) override {
    if (path == nullptr) return SYS_E_ARG;
    int rc = open_as(resolve_path(path), O_RDONLY, 0);
    return rc != SYS_OK && errno == ENOENT ? SYS_E_NOT_FOUND : rc;
  }

  // Makes a new file that did not exist (never through a link), open for writing only.
  int create_new(const std::string& full) {
    file_step();
    return open_as(full, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  }

  int close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    restart();
    return SYS_OK;
  }

  int clear() override {
    if (fd_ < 0) return SYS_E_WRITE;
    file_step();
    if (::ftruncate(fd_, 0) != 0) return SYS_E_WRITE;
    restart();
    return SYS_OK;
  }

  int rewind() override {
    if (fd_ < 0) return SYS_E_OPEN;
    restart();
    return SYS_OK;
  }

  int read_line(char* buf, int size) override {
    if (fd_ < 0 || failed_ || buf == nullptr || size <= 0) return -1;
    const size_t limit = static_cast<size_t>(size) - 1;
    size_t kept = 0;
    size_t text = SIZE_MAX;  // where the line's text ends: its first NUL
    bool any = false;
    int c;
    while ((c = next_char()) >= 0) {
      any = true;
      if (c == '\n') break;
      if (kept == limit) {
        // A line longer than its bound: the file is damaged or no text file at all, and
        // reading on to its end could take for ever.
        buf[0] = '\0';
        failed_ = true;
        return SYS_E_TOO_LONG;
      }
      if (c == '\0' && text == SIZE_MAX) text = kept;
      buf[kept++] = static_cast<char>(c);
    }
    if (!any) {
      buf[0] = '\0';
      return -1;
    }
    if (text < kept) kept = text;
    while (kept > 0 && buf[kept - 1] == '\r') --kept;
    buf[kept] = '\0';
    return static_cast<int>(kept);
  }

  int read(void* buf, int n) override {
    if (fd_ < 0 || failed_ || buf == nullptr || n < 0) return -1;
    auto* out = static_cast<unsigned char*>(buf);
    int got = 0;
    while (got < n) {
      int c = next_char();
      if (c < 0) break;
      out[got++] = static_cast<unsigned char>(c);
    }
    return got;
  }

  int write_string(const char* text) override {
    if (text == nullptr) return SYS_E_ARG;
    return write(text, static_cast<int>(std::strlen(text)));
  }

  int write(const void* buf, int n) override {
    if (fd_ < 0 || buf == nullptr || n < 0 || read_only_) return SYS_E_WRITE;
    file_step();
    if (write_fails()) return SYS_E_WRITE;
    return write_all(fd_, static_cast<const char*>(buf), static_cast<size_t>(n)) ? SYS_OK
                                                                                 : SYS_E_WRITE;
  }

  int sync() override {
    if (fd_ < 0) return SYS_E_WRITE;
    file_step();
    return ::fsync(fd_) == 0 ? SYS_OK : SYS_E_WRITE;
  }

 private:
  // Opens without waiting on what is not a regular file (a FIFO without a writer would block
  // an ordinary open for ever), then keeps only a regular file.
  int open_as(const std::string& full, int mode, mode_t perm) {
    close();
    fd_ = ::open(full.c_str(), mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, perm);
    if (fd_ < 0) return SYS_E_OPEN;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return SYS_E_OPEN;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    read_only_ = (mode & O_ACCMODE) == O_RDONLY;
    return SYS_OK;
  }

  void restart() {
    file_pos_ = 0;
    buf_pos_ = 0;
    buf_len_ = 0;
    failed_ = false;
  }

  // The next byte of the file from the reading position; -1 at the end or on error.
  int next_char() {
    // pread takes the position from file_pos_ and leaves the descriptor's own offset alone, so
    // appends between reads do not move the reading position. At the end nothing is left buffered,
    // so a later call sees bytes appended since.
    if (buf_pos_ == buf_len_) {
      ssize_t n;
      do {
        n = ::pread(fd_, buf_, sizeof buf_, file_pos_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      file_pos_ += n;
      buf_pos_ = 0;
      buf_len_ = static_cast<size_t>(n);
    }
    // The unsigned cast keeps byte 0xFF as 255, apart from the -1 that means the end.
    return static_cast<unsigned char>(buf_[buf_pos_++]);
  }

  int fd_ = -1;
  bool read_only_ = false;
  bool failed_ = false;  // a line did not fit: the file reads no further
  off_t file_pos_ = 0;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  char buf_[4096];
};

}  // namespace

IFiles* CreateFiles() { return new Files; }

// The destructor of IFiles is protected and not virtual, so the delete must go through Files, the
// type CreateFiles makes.
void ReleaseFiles(IFiles* f) { delete static_cast<Files*>(f); }

// ---------------------------------------------------------------------------------------------
// Safe save

namespace {

constexpr const char* kTempMark = ".pex-";  // "<name>.pex-XXXXXX.tmp"
constexpr const char* kTempEnd = ".tmp";
constexpr size_t kTempRandom = 6;
constexpr const char kTempChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Six characters that no other save of this process (or, with the pid mixed in, of another
// one) is likely to pick at the same moment; the exclusive create settles any clash.
std::string temp_random() {
  static std::atomic<uint64_t> counter{
      (static_cast<uint64_t>(::getpid()) << 32) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  uint64_t x = counter.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string out;
  for (size_t i = 0; i < kTempRandom; ++i) {
    out += kTempChars[x % (sizeof kTempChars - 1)];
    x /= sizeof kTempChars - 1;
  }
  return out;
}

bool is_temp_name(const std::string& name) {
  const size_t mark = std::strlen(kTempMark);
  const size_t end = std::strlen(kTempEnd);
  const size_t tail = mark + kTempRandom + end;
  if (name.size() <= tail) return false;
  const size_t at = name.size() - tail;
  if (name.compare(at, mark, kTempMark) != 0) return false;
  if (name.compare(name.size() - end, end, kTempEnd) != 0) return false;
  for (size_t i = at + mark; i < at + mark + kTempRandom; ++i) {
    if (std::strchr(kTempChars, name[i]) == nullptr || name[i] == '\0') return false;
  }
  return true;
}

// Forces the folder's entries (the rename) to disk.
void sync_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  file_step();
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int save_file(const char* path, SysSaveFn write, void* user) {
  if (path == nullptr || path[0] == '\0' || write == nullptr) return SYS_E_ARG;
  const std::string full = resolve_path(path);
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos || slash + 1 == full.size()) return SYS_E_ARG;
  const std::string dir = slash == 0 ? "/" : full.substr(0, slash);
  Files file;
  std::string temp;
  int rc = SYS_E_OPEN;
  for (int attempt = 0; attempt < 16 && rc != SYS_OK; ++attempt) {
    temp = full + kTempMark + temp_random() + kTempEnd;
    rc = file.create_new(temp);
    if (rc != SYS_OK && errno != EEXIST) break;
  }
  if (rc != SYS_OK) return SYS_E_OPEN;
  rc = write(&file, user) == SYS_OK ? file.sync() : SYS_E_WRITE;
  file.close();
  if (rc == SYS_OK) {
    file_step();
    if (::rename(temp.c_str(), full.c_str()) != 0) rc = SYS_E_WRITE;
  }
  if (rc != SYS_OK) {
    ::unlink(temp.c_str());
    return SYS_E_WRITE;
  }
  sync_folder(dir);
  return SYS_OK;
}

int remove_temp_files(const char* folder) {
  if (folder == nullptr) return 0;
  const fs::path dir = resolve_path(folder);
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name)) continue;
    struct stat st {};
    const std::string full = it->path().string();
    if (::lstat(full.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    file_step();
    if (::unlink(full.c_str()) == 0) ++removed;
  }
  return removed;
}

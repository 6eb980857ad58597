// Files, folders and the folder search.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oskit.h"

namespace fs = std::filesystem;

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

int create_path(const char* path) {
  if (path == nullptr) return SYS_E_ARG;
  std::error_code ec;
  std::string full = resolve_path(path);
  fs::create_directories(full, ec);
  return fs::is_directory(full, ec) ? SYS_OK : SYS_E_WRITE;
}

int delete_path(const char* path) {
  if (path == nullptr || path[0] == '\0') return SYS_E_ARG;
  // Normalising comes before the check below: with application folder "/a", "log/.." resolves to
  // "/a/log/..", then "/a/", then "/a", and is refused.
  std::string full = fs::path(resolve_path(path)).lexically_normal().string();
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  // A stray empty or root-like name must never wipe the machine or the application itself.
  if (full == "/" || full == get_cur_path()) return SYS_E_ARG;
  std::error_code ec;
  fs::remove_all(full, ec);
  return ec ? SYS_E_WRITE : SYS_OK;
}

namespace {

// Copies the entries of src into dst. The entries are listed before any is copied, and dst
// itself is skipped, so copying a folder into a folder inside it ends.
bool copy_tree(const fs::path& src, const fs::path& dst, const fs::path& skip) {
  std::error_code ec;
  // dst is made before src is listed. Copying "/a" to "/a/b" therefore lists b as well, and the
  // skip test drops it.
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
    // Asked before is_directory, which follows links: a link to a folder is copied as a link, not
    // walked. The old target goes first because a link cannot be created over an existing name.
    if (e.is_symlink(eq)) {
      fs::remove(target, eq);
      fs::copy_symlink(e.path(), target, eq);
      ok = ok && !eq;
    } else if (e.is_directory(eq)) {
      // The call stands left of && so that an earlier failure does not stop this sub-folder from
      // being copied.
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
  // rename works only within one file system, so src has to be on the same one as dst.
  return ::rename(resolve_path(src).c_str(), resolve_path(dst).c_str()) == 0 ? SYS_OK
                                                                            : SYS_E_WRITE;
}

// ---------------------------------------------------------------------------------------------
// The file object

namespace {

std::atomic<int> g_fail_countdown{0};

// True when this write is the one the test hook makes fail.
bool write_fails() {
  int n = g_fail_countdown.load();
  while (n > 0) {
    // A failed exchange reloads n, so concurrent writes each take their own step. From 3 the calls
    // see 3, 2 and 1, and the one that takes it from 1 to 0 fails.
    if (g_fail_countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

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
    return open_as(path, O_RDWR | O_CREAT | O_APPEND);
  }

  int open_read(const char* path) override {
    if (path == nullptr) return SYS_E_ARG;
    int rc = open_as(path, O_RDONLY);
    // errno still comes from open_as, which sets EISDIR when it turns down a folder, so an older
    // ENOENT is not taken for a missing file.
    return rc != SYS_OK && errno == ENOENT ? SYS_E_NOT_FOUND : rc;
  }

  int close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rewind();
    return SYS_OK;
  }

  int clear() override {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return SYS_E_WRITE;
    // Drops the buffered bytes too, or reads would go on with content that is gone.
    rewind();
    return SYS_OK;
  }

  int read_line(char* buf, int size) override {
    if (fd_ < 0 || buf == nullptr || size <= 0) return -1;
    size_t kept = 0;
    size_t limit = static_cast<size_t>(size) - 1;
    bool any = false;
    bool cut = false;
    int c;
    while ((c = next_char()) >= 0) {
      any = true;
      if (c == '\n') break;
      // The limit leaves room for the terminator. With size 4, "abcdef" gives "abc" and 3, and the
      // reading still runs on to the line end, so the next call starts on the next line.
      if (kept < limit) {
        buf[kept++] = static_cast<char>(c);
      } else {
        cut = true;  // the rest of an over-long line is dropped
      }
    }
    // Nothing at all was read. A last line without a line end has any set and is returned like the
    // others.
    if (!any) {
      buf[0] = '\0';
      return -1;
    }
    // After a cut the last kept byte is from the middle of the line, so a '\r' there is content.
    if (!cut && kept > 0 && buf[kept - 1] == '\r') --kept;
    buf[kept] = '\0';
    return static_cast<int>(kept);
  }

  int read(void* buf, int n) override {
    if (fd_ < 0 || buf == nullptr || n < 0) return -1;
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
    // Calls refused here return before write_fails, so they do not use up a step of the test
    // hook's count.
    if (fd_ < 0 || buf == nullptr || n < 0 || read_only_) return SYS_E_WRITE;
    if (write_fails()) return SYS_E_WRITE;
    return write_all(fd_, static_cast<const char*>(buf), static_cast<size_t>(n)) ? SYS_OK
                                                                                : SYS_E_WRITE;
  }

  int sync() override {
    if (fd_ < 0) return SYS_E_WRITE;
    return ::fsync(fd_) == 0 ? SYS_OK : SYS_E_WRITE;
  }

 private:
  int open_as(const char* path, int mode) {
    close();
    std::string full = resolve_path(path);
    fd_ = ::open(full.c_str(), mode | O_CLOEXEC, 0644);
    if (fd_ < 0) return SYS_E_OPEN;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = EISDIR;
      return SYS_E_OPEN;
    }
    read_only_ = (mode & O_ACCMODE) == O_RDONLY;
    return SYS_OK;
  }

  void rewind() {
    file_pos_ = 0;
    buf_pos_ = 0;
    buf_len_ = 0;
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

void sys_FailNthWrite(int n) { g_fail_countdown.store(n > 0 ? n : 0); }

#include "prefs.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "oskit.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Texts handed out to callers live as long as the process, so a caller may keep the pointer.

const char* intern(const std::string& s) {
  static std::mutex mu;
  // Elements of an unordered_set stay where they are when it rehashes, so the pointers remain
  // valid. Equal texts share one copy, so memory grows only with the number of different texts.
  static auto* pool = new std::unordered_set<std::string>;
  std::lock_guard<std::mutex> hold(mu);
  return pool->insert(s).first->c_str();
}

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Strips '\r' as well, so files with CRLF line ends parse like those with plain LF.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool has_line_break(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

// A section or key name must read back as the same name, and a value as one value: whatever
// could start another line or section is refused rather than written.
bool valid_names(const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return false;
  // An empty section name is allowed; it stands for the keys ahead of any header.
  if (has_line_break(section) || std::strpbrk(section, "[]") != nullptr) return false;
  std::string k = trimmed(key);
  // The key is tested in trimmed form because that is how set stores it: " ;x" would be written as
  // ";x = ..." and read back as a comment.
  if (k.empty() || k[0] == ';' || k[0] == '#' || k[0] == '[') return false;
  // The parser splits at the first '=', so a key "a=b" with value "c" would come back as key "a"
  // with value "b = c".
  return !has_line_break(key) && std::strchr(key, '=') == nullptr;
}

// Reads as far as the digits go: "12px" gives 12 and "abc" gives 0. Numbers too large or too small
// for int are clamped to its limits.
int leading_int(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// ---------------------------------------------------------------------------------------------
// INI content: sections and keys in file order.

class IniStore {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  void parse(const std::string& text, const std::string& origin) {
    sections_.clear();
    Section* cur = nullptr;
    size_t pos = 0;
    int number = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = trimmed(text.substr(pos, end - pos));
      pos = end + 1;
      ++number;
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line.front() == '[' && line.back() == ']') {
        cur = &section(trimmed(line.substr(1, line.size() - 2)));
        continue;
      }
      size_t eq = line.find('=');
      std::string key = eq == std::string::npos ? "" : trimmed(line.substr(0, eq));
      if (key.empty()) {
        trace(1, __FILE__, __LINE__, "IniStore::parse", "skipped line %d of '%s': %s", number,
              trace_quote(origin).c_str(), trace_quote(line).c_str());
        continue;
      }
      if (cur == nullptr) cur = &section("");
      set_in(*cur, key, trimmed(line.substr(eq + 1)));
    }
  }

  std::string text() const {
    std::string out;
    for (const Section& s : sections_) {
      // A section without entries is not written and so does not survive a reload.
      if (s.entries.empty()) continue;
      if (!out.empty()) out += "\n";
      // The unnamed section needs no header at the very front, where parse assigns keys to it
      // anyway. Anywhere else it is written as "[]", since its keys would otherwise join the
      // section above.
      if (!s.name.empty() || &s != &sections_.front()) out += "[" + s.name + "]\n";
      for (const Entry& e : s.entries) out += e.key + " = " + e.value + "\n";
    }
    return out;
  }

  // The pointer refers into the store and is good only until the next change, so callers copy or
  // intern the text before they release the lock.
  const std::string* get(const char* section, const char* key) const {
    if (section == nullptr || key == nullptr) return nullptr;
    for (const Section& s : sections_) {
      if (!same_name(s.name, section)) continue;
      for (const Entry& e : s.entries) {
        if (same_name(e.key, key)) return &e.value;
      }
    }
    return nullptr;
  }

  // Trims everything as parse does, so memory holds the same texts that a reload would give. It
  // does not check the names: callers run valid_names first.
  void set(const char* section_name, const char* key, const char* value) {
    set_in(section(trimmed(section_name)), trimmed(key), trimmed(value == nullptr ? "" : value));
  }

  const std::vector<Section>& sections() const { return sections_; }
  void clear() { sections_.clear(); }

 private:
  // Finds the section or appends a new one. The reference holds only until another section is
  // added.
  Section& section(const std::string& name) {
    for (Section& s : sections_) {
      if (same_name(s.name, name.c_str())) return s;
    }
    sections_.push_back(Section{name, {}});
    return sections_.back();
  }

  // An existing entry keeps its position and the spelling of its key; only the value is replaced.
  // For a key repeated in a file, the last value therefore wins.
  static void set_in(Section& s, const std::string& key, const std::string& value) {
    for (Entry& e : s.entries) {
      if (same_name(e.key, key.c_str())) {
        e.value = value;
        return;
      }
    }
    s.entries.push_back(Entry{key, value});
  }

  std::vector<Section> sections_;
};

// ---------------------------------------------------------------------------------------------
// Files

// Reads a whole file; false when it does not exist or cannot be read.
bool read_whole(const std::string& path, std::string& out) {
  IFiles* f = CreateFiles();
  bool ok = f->open_read(path.c_str()) == SYS_OK;
  // Cleared even when the open failed, so no old content is left in out.
  out.clear();
  char buf[4096];
  int n;
  while (ok && (n = f->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ReleaseFiles(f);
  return ok;
}

// Writes text as the new content of path through the one safe save of the system, so that a
// failure or a kill at any point leaves the old file whole.
int write_whole(const std::string& path, const std::string& text) {
  std::string full = resolve_path(path.c_str());
  size_t slash = full.rfind('/');
  if (slash != std::string::npos && slash > 0) create_path(full.substr(0, slash).c_str());
  int rc = save_file(full.c_str(), [&](IFiles* f) {
    return f->write(text.data(), static_cast<int>(text.size()));
  });
  return rc == SYS_OK ? SYS_OK : SYS_E_WRITE;
}

// A store kept in one file: loaded on first use, rewritten whole on every change.
struct FileStore {
  // Taken by the callers; load and change expect it to be held already.
  std::mutex mu;
  std::string path;
  bool loaded = false;
  IniStore ini;

  void load(const std::string& p) {
    path = resolve_path(p.c_str());
    // Set even when the file is missing: the store then counts as empty, and the first change
    // creates the file.
    loaded = true;
    std::string text;
    if (read_whole(path, text)) {
      ini.parse(text, path);
    } else {
      ini.clear();
    }
  }

  // Applies one change and writes the file; on a failed write nothing changes.
  int change(const char* section, const char* key, const char* value) {
    // A full copy, because a change may add a section, add an entry or replace a value, and
    // assigning the copy back undoes any of these.
    IniStore before = ini;
    ini.set(section, key, value);
    int rc = write_whole(path, ini.text());
    if (rc != SYS_OK) ini = before;
    return rc;
  }
};

// ---------------------------------------------------------------------------------------------
// System configuration

FileStore& sys_store() {
  static FileStore* s = new FileStore;
  return *s;
}

// The system configuration of the current application folder, loaded when first asked for.
FileStore& sys_loaded() {
  FileStore& s = sys_store();
  std::string path = resolve_path("pex_sys.ini");
  // Compares the path on every call, so the store switches files when the application folder
  // changes. Nothing is lost by that, since each change has already been written. The caller must
  // hold the store's mutex.
  if (!s.loaded || s.path != path) s.load(path);
  return s;
}

}  // namespace

const char* get_sys_cfg(const char* section, const char* key) {
  // Locks through sys_store, not sys_loaded, because the latter may reload the store and needs the
  // lock held before that.
  std::lock_guard<std::mutex> hold(sys_store().mu);
  const std::string* v = sys_loaded().ini.get(section, key);
  // The store's own string may be replaced as soon as the lock is released, so the caller gets the
  // interned copy.
  return v == nullptr ? nullptr : intern(*v);
}

int get_sys_cfg_int(const char* section, const char* key) {
  // Takes no lock here: the mutex is not recursive and get_sys_cfg locks it. The interned text
  // remains readable afterwards.
  return leading_int(get_sys_cfg(section, key));
}

int modify_sys_cfg(const char* section, const char* key, const char* text) {
  if (!valid_names(section, key) || text == nullptr || has_line_break(text)) return SYS_E_ARG;
  std::lock_guard<std::mutex> hold(sys_store().mu);
  return sys_loaded().change(section, key, text);
}

int modify_sys_cfg_int(const char* section, const char* key, int value) {
  return modify_sys_cfg(section, key, std::to_string(value).c_str());
}

// ---------------------------------------------------------------------------------------------
// Configuration objects

namespace {

// An INI file held in memory with explicit load and save. Public methods lock mu_, directly or
// through set_string, and the mutex is not recursive, so they must not call one another while
// holding it.
class Config final : public IConfig {
 public:
  int load(const char* path) override {
    if (path == nullptr) return SYS_E_ARG;
    std::lock_guard<std::mutex> hold(mu_);
    // Remembered before reading, so after a load that found no file, set_string and save can still
    // create it.
    path_ = path;
    full_ = resolve_path(path);  // saved where it was loaded from, whatever happens later
    return read();
  }

  int reload() override {
    std::lock_guard<std::mutex> hold(mu_);
    if (path_.empty()) return SYS_E_ARG;
    return read();
  }

  int save(int flags) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (path_.empty()) return SYS_E_ARG;
    // Nonzero flags write even an unchanged object, which for example recreates a file deleted
    // meanwhile.
    if (flags == 0 && !dirty_) return SYS_OK;
    int rc = write_whole(full_, ini_.text());
    // After a failed write the object stays dirty, so a later save with flags 0 tries again.
    if (rc == SYS_OK) dirty_ = false;
    return rc;
  }

  int set_string(const char* section, const char* key, const char* text) override {
    if (!valid_names(section, key) || text == nullptr || has_line_break(text)) return SYS_E_ARG;
    std::lock_guard<std::mutex> hold(mu_);
    const std::string* old = ini_.get(section, key);
    // The store holds trimmed text, so the new one is trimmed for the comparison. An equal value
    // does not mark the object dirty and causes no rewrite.
    if (old != nullptr && *old == trimmed(text)) return SYS_OK;
    ini_.set(section, key, text);
    dirty_ = true;
    return SYS_OK;
  }

  const char* get_string(const char* section, const char* key) override {
    std::lock_guard<std::mutex> hold(mu_);
    const std::string* v = ini_.get(section, key);
    return v == nullptr ? nullptr : intern(*v);
  }

  int get_string_buf(const char* section, const char* key, char* buf, int size) override {
    if (buf == nullptr || size <= 0) return SYS_E_ARG;
    std::lock_guard<std::mutex> hold(mu_);
    const std::string* v = ini_.get(section, key);
    // The buffer is filled in either case, with "" for a missing key; only the return value tells
    // a missing key from an empty text.
    comm_strncpy(buf, v == nullptr ? "" : v->c_str(), static_cast<size_t>(size), 0);
    return v == nullptr ? SYS_E_NOT_FOUND : SYS_OK;
  }

  int set_int(const char* section, const char* key, int value) override {
    return set_string(section, key, std::to_string(value).c_str());
  }

  int get_int(const char* section, const char* key) override {
    std::lock_guard<std::mutex> hold(mu_);
    const std::string* v = ini_.get(section, key);
    return v == nullptr ? 0 : leading_int(v->c_str());
  }

  const char* get_path() override {
    std::lock_guard<std::mutex> hold(mu_);
    return intern(path_);
  }

 private:
  // Shared by load and reload, with mu_ held. Unsaved changes are dropped even when the file is
  // missing, because dirty_ and the content are both reset.
  int read() {
    dirty_ = false;
    std::string text;
    if (!read_whole(full_, text)) {
      ini_.clear();
      return SYS_E_NOT_FOUND;
    }
    ini_.parse(text, full_);
    return SYS_OK;
  }

  std::mutex mu_;
  // The path as the caller gave it, for get_path; empty means that no load has named a file yet.
  std::string path_;
  // The resolved form of path_, used for all reading and writing.
  std::string full_;
  IniStore ini_;
  bool dirty_ = false;
};

}  // namespace

int create_iconfig(IConfig** out) {
  if (out == nullptr) return SYS_E_ARG;
  *out = new Config;
  return SYS_OK;
}

// The cast is needed because the destructor of IConfig is protected and not virtual. Only pointers
// from create_iconfig may be passed.
void release_iconfig(IConfig* cfg) { delete static_cast<Config*>(cfg); }

// ---------------------------------------------------------------------------------------------
// Product configuration

namespace {

FileStore& product_store() {
  static FileStore* s = new FileStore;
  return *s;
}

}  // namespace

void cfg_load(const char* path) {
  if (path == nullptr) return;
  FileStore& s = product_store();
  std::lock_guard<std::mutex> hold(s.mu);
  s.load(path);
}

void save_cfg_file() {
  FileStore& s = product_store();
  std::lock_guard<std::mutex> hold(s.mu);
  // Writes even when nothing changed, as modify_cfg has already saved its own changes.
  if (s.loaded) write_whole(s.path, s.ini.text());
}

int modify_cfg(const char* section, const char* key, const char* descriptor) {
  if (!valid_names(section, key) || descriptor == nullptr || has_line_break(descriptor)) {
    return SYS_E_ARG;
  }
  FileStore& s = product_store();
  std::lock_guard<std::mutex> hold(s.mu);
  // Without a cfg_load there is no path to write to, so the change is refused rather than kept in
  // memory only.
  if (!s.loaded) return SYS_E_ARG;
  return s.change(section, key, descriptor);
}

const char* get_cfgs(const char* section, const char* key, char* out, int size) {
  if (out == nullptr || size <= 0) return nullptr;
  FileStore& s = product_store();
  std::lock_guard<std::mutex> hold(s.mu);
  // Before any cfg_load the store is simply empty, so every lookup gives "".
  const std::string* v = s.ini.get(section, key);
  comm_strncpy(out, v == nullptr ? "" : v->c_str(), static_cast<size_t>(size), 0);
  return out;
}

// Counting and filling are separate calls with separate locks, so the number may change in
// between; use the result of the filling call. With three items and a count of 2, it fills two and
// returns 2.
int get_cfg_list(CfgListEntry* entries, int count) {
  FileStore& s = product_store();
  std::lock_guard<std::mutex> hold(s.mu);
  int n = 0;
  for (const IniStore::Section& sec : s.ini.sections()) {
    for (const IniStore::Entry& e : sec.entries) {
      if (entries != nullptr) {
        if (n >= count) return n;
        comm_strcpy(entries[n].section, sec.name.c_str(), 0);
        comm_strcpy(entries[n].key, e.key.c_str(), 0);
      }
      ++n;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Log files

namespace {

// The path of a bare file name in the log folder; "" for a name that is not bare.
std::string log_file(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strpbrk(name, "/\\") != nullptr) return "";
  // These two contain no slash but name folders, so the test above does not catch them.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return "";
  return resolve_path("log") + "/" + name;
}

// Held by files_write and files_writes alike. Otherwise a line could be appended to the old file
// just as its replacement is renamed over it, and be lost.
std::mutex g_append_mu;

}  // namespace

int files_read(const char* name, char* buf, int size) {
  std::string path = log_file(name);
  if (path.empty()) return SYS_E_ARG;
  if (buf == nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Sizes beyond the int range are reported as INT_MAX.
    return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
  }
  if (size < 1) return SYS_E_ARG;
  IFiles* f = CreateFiles();
  int n = 0;
  // One byte is kept back for the terminator, so a size of 1 yields "" and 0.
  if (f->open_read(path.c_str()) == SYS_OK) n = f->read(buf, size - 1);
  ReleaseFiles(f);
  // A failed read must become 0 before n is used as an index below.
  if (n < 0) n = 0;
  buf[n] = '\0';
  return n;
}

int files_writes(const char* name, const char* text, int len) {
  std::string path = log_file(name);
  if (path.empty() || text == nullptr) return SYS_E_ARG;
  // A terminator before len ends the text early: "abc" with len 10 writes 3 bytes, "abcdef" with
  // len 3 writes "abc".
  size_t n = len < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(len));
  std::lock_guard<std::mutex> hold(g_append_mu);
  return write_whole(path, std::string(text, n));
}

int files_write(const char* name, const char* fmt, ...) {
  std::string path = log_file(name);
  if (path.empty() || fmt == nullptr) return SYS_E_ARG;
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // vsnprintf also writes a terminator, so the buffer is one byte larger than the text; the resize
  // below takes that byte off again.
  std::string line(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size(), fmt, ap);
  va_end(ap);
  line.resize(n > 0 ? static_cast<size_t>(n) : 0);

  // The folder may not exist before the first log line, and the open below needs it.
  create_path("log");
  // One write of the whole line to a file opened for appending: lines of different threads
  // (and of other file objects) never mix.
  std::lock_guard<std::mutex> hold(g_append_mu);
  IFiles* f = CreateFiles();
  int rc = f->open(path.c_str(), 0);
  if (rc == SYS_OK) rc = f->write_string(line.c_str());
  ReleaseFiles(f);
  return rc == SYS_OK ? SYS_OK : SYS_E_WRITE;
}

// oskit: the operating-system layer of pex: locks, events, threads and the pool, the clock,
// local time, files and folders, string helpers, host messages and the texts of status codes.
//
// Sits on jrnl (included: get_cur_path, resolve_path, trace). Every path argument below is
// resolved with resolve_path: '\' reads as '/', relative paths are relative to the
// application folder, whatever the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "jrnl.h"

// ---------------------------------------------------------------------------------------------
// Clang thread-safety annotations (empty on other compilers)
// ---------------------------------------------------------------------------------------------
#if defined(__clang__)
#define PEX_TSA(x) __attribute__((x))
#else
#define PEX_TSA(x)
#endif
#ifndef CAPABILITY
#define CAPABILITY(x) PEX_TSA(capability(x))
#define SCOPED_CAPABILITY PEX_TSA(scoped_lockable)
#define GUARDED_BY(x) PEX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PEX_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PEX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PEX_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PEX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PEX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PEX_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PEX_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) PEX_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) PEX_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PEX_TSA(no_thread_safety_analysis)
#endif

// Status codes of this layer (the same values the engine uses for the same meanings).
constexpr int SYS_OK = 0;
constexpr int SYS_E_ARG = -1000;       // NULL or malformed argument
constexpr int SYS_E_TOO_LONG = -990;   // a text or path does not fit its buffer
constexpr int SYS_E_NOT_FOUND = -988;  // no such file, folder, key or entry
constexpr int SYS_E_OPEN = -981;       // a file does not open
constexpr int SYS_E_WRITE = -980;      // a write failed (nothing half-written is kept)

// ---------------------------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------------------------

// A re-entrant lock: the thread that holds it may enter it again (and leaves as often).
class CAPABILITY("mutex") CLock {
 public:
  CLock();
  ~CLock();
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;
  void enter() ACQUIRE();              // waits until this thread holds the lock
  void leave() RELEASE();              // gives one entry back
  bool try_enter() TRY_ACQUIRE(true);  // takes the lock when free or already ours; never waits
  // Waits at most ms of real time for the lock; true when this thread holds it then (at once
  // when it is free or already ours).
  bool try_enter_for(uint32_t ms) TRY_ACQUIRE(true);

 private:
  void* impl_;
};

// Tag of a guard that takes over an entry its caller has already made (try_enter, try_enter_for).
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

// Holds a CLock for the lifetime of the guard.
class SCOPED_CAPABILITY CLockGuard {
 public:
  explicit CLockGuard(CLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.enter(); }
  CLockGuard(CLock& lock, AdoptLock) REQUIRES(lock) : lock_(lock) {}  // the entry made before
  ~CLockGuard() RELEASE() { lock_.leave(); }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;

 private:
  CLock& lock_;
};

// Gives one entry of a held CLock back for the lifetime of the object and enters it again at its
// end (a wait that must not hold the lock, inside a section that does).
class SCOPED_CAPABILITY CLockRelease {
 public:
  explicit CLockRelease(CLock& lock) RELEASE(lock) : lock_(lock) { lock_.leave(); }
  ~CLockRelease() RELEASE() { lock_.enter(); }  // for a scoped release, clang re-acquires here
  CLockRelease(const CLockRelease&) = delete;
  CLockRelease& operator=(const CLockRelease&) = delete;

 private:
  CLock& lock_;
};

// The critical-section names some callers use; a critical section is a CLock.
using SysCriticalSection = CLock;
inline void sys_InitializeCriticalSection(CLock*) {}  // a CLock is ready once constructed
inline void sys_DeleteCriticalSection(CLock*) {}      // freed by its destructor
inline void sys_EnterCriticalSection(CLock* cs) ACQUIRE(cs) { cs->enter(); }  // CLock::enter
inline void sys_LeaveCriticalSection(CLock* cs) RELEASE(cs) { cs->leave(); }  // CLock::leave

// ---------------------------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------------------------

constexpr uint32_t SYS_INFINITE = 0xFFFFFFFFu;  // wait without limit

struct SysEvent;
using HEVENT = SysEvent*;

// New event: manual-reset (stays set until reset) or auto-reset (one wait consumes it).
HEVENT sys_CreateEvent(bool manual, bool initial);
// Sets the event: wakes every waiter (manual) or exactly one (auto). false for NULL.
bool sys_SetEvent(HEVENT ev);
// Clears the event. false for NULL.
bool sys_ResetEvent(HEVENT ev);
// Waits up to ms (real time; SYS_INFINITE = no limit); true when signalled, false on timeout
// or NULL. An auto-reset event is cleared by the wait that takes it.
bool sys_WaitEvent(HEVENT ev, uint32_t ms);
// Frees the event; no thread may still wait on it. NULL is ignored.
void sys_CloseEvent(HEVENT ev);

// ---------------------------------------------------------------------------------------------
// Threads and the pool
// ---------------------------------------------------------------------------------------------

using SysThreadFn = void (*)(void* arg);
struct SysThread;
using HTHREAD = SysThread*;

// Starts fn(arg) on a dedicated thread; flags must be 0. NULL when it cannot start.
HTHREAD sys_CreateThread(SysThreadFn fn, void* arg, int flags);
// Waits up to ms for the thread to end; true when it has ended. Never call it from the thread.
bool sys_WaitForSingleObject(HTHREAD th, uint32_t ms);
// Frees the handle; a thread still running is waited for first (without limit). NULL ignored.
void sys_CloseHandle(HTHREAD th);
// Sleeps ms milliseconds of real time (the test clock does not shorten it).
void sys_Sleep(uint32_t ms);
// sys_Sleep under its other name.
inline void os_sleep(uint32_t ms) { sys_Sleep(ms); }

// Runs fn(arg) on a pool worker, never on the caller's thread; the pool grows when every worker
// is busy, so a job that blocks never holds up another. No handle: a job is never joined.
// 0, or -1000 for a NULL fn.
int pool_thread(SysThreadFn fn, void* arg);
// Test hook: waits up to ms (real time) until no pool job is queued or running; true when so.
bool pool_wait_idle(uint32_t ms);
// Number of pool worker threads now alive (busy or idle); for tests and benchmarks.
int pool_worker_count();

// ---------------------------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------------------------

// Milliseconds of one monotonic clock, unsigned 32-bit; wraps, so take differences modulo 2^32.
uint32_t sys_GetTickCount();
// Wrap-safe elapsed time: now - since, modulo 2^32.
inline uint32_t sys_TickDiff(uint32_t now, uint32_t since) { return now - since; }

// Test hook: true switches the clock to manual (it stands at its current value until set or
// advanced); false returns it to real time (continuing from the real clock).
void sys_SetTickManual(bool manual);
// Whether the clock is manual (a test hook set it so).
bool sys_TickIsManual();
// Test hook: switches to manual and sets the tick.
void sys_SetTickCount(uint32_t ms);
// Test hook: advances a manual clock by ms (wrapping). Nobody is woken: code that polls sees
// the new time at its next poll. Ignored while the clock is real.
void sys_AdvanceTickCount(uint32_t ms);

// ---------------------------------------------------------------------------------------------
// Local time
// ---------------------------------------------------------------------------------------------

struct SysTime {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;        // 1..31
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SysTime) == 16, "SysTime is 8 16-bit fields");

// Fills *t with the local time (or the fixed time of the test hook). NULL ignored.
void sys_GetLocalTime(SysTime* t);
// Test hook: every later sys_GetLocalTime gives *t; NULL returns to the real local time.
void sys_SetLocalTimeFixed(const SysTime* t);

// ---------------------------------------------------------------------------------------------
// Folder search
// ---------------------------------------------------------------------------------------------

constexpr uint32_t SYS_FILE_ATTRIBUTE_DIRECTORY = 0x10;

struct SysFindData {
  uint32_t dwFileAttributes;  // SYS_FILE_ATTRIBUTE_DIRECTORY for a folder
  char cFileName[256];        // the entry's bare name
};

using HFIND = intptr_t;
constexpr HFIND SYS_INVALID_FIND = -1;

// Starts a search for pattern "<folder>/<name pattern>" ('*' and '?'; letters match in either
// case; "*.*" matches every name). Entries come in ascending byte order of their names, "." and
// ".." included when the pattern matches them. Fills *data with the first; SYS_INVALID_FIND when
// nothing matches, the folder is missing or an argument is NULL.
HFIND sys_FindFirstFile(const char* pattern, SysFindData* data);
// Fills *data with the next entry; false when none is left.
bool sys_FindNextFile(HFIND h, SysFindData* data);
// Ends the search. SYS_INVALID_FIND is ignored.
void sys_FindClose(HFIND h);

// ---------------------------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------------------------

// Non-zero when a file or folder of that path exists.
int is_file_exist(const char* path);
// The size in bytes of the regular file at path (a link is followed); -1 when there is none.
int64_t get_file_size(const char* path);
// Creates the folder and every missing parent. 0 (also when it exists), -1000, or -980.
int create_path(const char* path);
// Deletes the folder (or file) with all its content; symbolic links are removed, not followed.
// 0 (also when missing), -1000 for NULL, "", "/" or the application folder itself, -980.
int delete_path(const char* path);
// Copies the content of folder src into folder dst (created when missing), sub-folders
// included, overwriting files of the same name; flags must be 0. The links inside src are
// copied as links, never followed, and a link inside dst where the copy puts an entry is
// replaced, never written through (src and dst themselves are taken as the folders they name).
// 0, -1000, -988 (src missing), -980.
int copy_path(const char* src, const char* dst, int flags, int flags2);
// Replaces file dst by file src in one step (rename); dst keeps either its old or its new
// content, never a half. 0, -1000, -980.
int sys_ReplaceFile(const char* src, const char* dst);
// Removes one file or symbolic link (never what a link points to, never a folder). 0 (also
// when missing), -1000, -980.
int delete_file(const char* path);
// Removes a folder only when it is empty. 0 (also when missing), -1000, -980 (not empty, or
// not a folder).
int remove_empty_path(const char* path);
// Non-zero when both paths name the same existing file or folder (device and inode, so links
// and differently written names of one folder are one); when either is missing, when their
// canonical forms are equal.
int is_same_path(const char* a, const char* b);
// Non-zero when path lies inside folder at any depth (not when it is folder itself), comparing
// canonical forms: links of existing parts resolved, "." and ".." taken away.
int is_inside_path(const char* path, const char* folder);

// What a path names, without following a link at its end (SYS_PATH_NONE also for NULL).
enum SysPathKind : int {
  SYS_PATH_NONE = 0,  // nothing of that name
  SYS_PATH_FILE = 1,  // a regular file, or anything that is neither a folder nor a link
  SYS_PATH_FOLDER = 2,
  SYS_PATH_LINK = 3,  // a symbolic link, whatever it points to
};
int get_path_kind(const char* path);

// A file object. Reads start at the beginning of the file; writes append at its end. Only
// regular files open: a folder, a FIFO, a device or a socket (also behind a link) is refused
// without waiting on it.
class IFiles {
 public:
  // Opens path for reading and writing, creating a missing file; flags must be 0. 0 or -981.
  virtual int open(const char* path, int flags) = 0;
  // Empties the file; later reads start again at the beginning. 0 or -980.
  virtual int clear() = 0;
  // Reads the next text line into buf, always terminated: the line's text ends at "\n" or at a
  // NUL before it, and the run of "\r" that ends the text is dropped. Its length, 0 for an
  // empty line, -1 at the end or on error. A line that does not fit buf is an error for the
  // whole file: -990, and every later read of this file fails until it is opened again.
  virtual int read_line(char* buf, int size) = 0;
  // Appends text whole. 0, or -980 (also for the write the test hook fails).
  virtual int write_string(const char* text) = 0;
  // Reads up to n bytes: the number read (0 at the end), -1 on error.
  virtual int read(void* buf, int n) = 0;
  // Appends n bytes whole. 0, or -980 (also for the write the test hook fails).
  virtual int write(const void* buf, int n) = 0;
  // Opens an existing path for reading only; never creates it. 0, -988 when missing, -981.
  virtual int open_read(const char* path) = 0;
  // Closes the file (also done by ReleaseFiles and by a later open). 0.
  virtual int close() = 0;
  // Forces what was written to the disk (before a rename makes it the real file). 0 or -980.
  virtual int sync() = 0;
  // Later reads start again at the beginning of the file. 0, or -981 when it is not open.
  virtual int rewind() = 0;

 protected:
  ~IFiles() = default;
};

// A new file object, not yet open.
IFiles* CreateFiles();
// Closes and frees a file object. NULL ignored.
void ReleaseFiles(IFiles* f);

// Test hook: the n-th write from now on (IFiles::write/write_string of any file object in the
// process, 1 = the next) fails with -980 and writes nothing; 0 switches it off.
void sys_FailNthWrite(int n);
// Test hook: fn runs just before the n-th step from now on that changes what is on disk (a
// write, a sync, the making of a temporary file, a rename, a removal; 1 = the next), in the
// thread that takes it; n 0 or fn NULL switches it off. A test that kills the process there
// sees what a kill at that moment leaves behind.
void sys_OnNthFileStep(int n, void (*fn)());

// ---------------------------------------------------------------------------------------------
// Safe save: the one way every file of the system is rewritten whole
// ---------------------------------------------------------------------------------------------

// Writes the new content of a file through write(file, user) (0 when all was written) into a
// temporary file beside it, made exclusively under a name of its own and never through a link
// ("<name>.pex-XXXXXX.tmp"), forces it to disk, renames it over path and forces the folder, so
// that path keeps its old content until the new one is whole on disk. Any failure removes the
// temporary file. The folder must exist. 0, -1000, -981 (the temporary file cannot be made),
// -980 (a write, the sync or the rename failed).
using SysSaveFn = int (*)(IFiles* file, void* user);
int save_file(const char* path, SysSaveFn write, void* user);
// save_file with any callable int(IFiles*).
template <class Write>
int save_file(const char* path, Write&& write) {
  using Fn = std::remove_reference_t<Write>;
  return save_file(
      path, [](IFiles* f, void* w) { return static_cast<int>((*static_cast<Fn*>(w))(f)); },
      const_cast<void*>(static_cast<const void*>(&write)));
}
// Removes the temporary files of saves cut short (names of the form above, files and links
// only, links not followed) from one folder. The number removed (0 for a missing folder).
int remove_temp_files(const char* folder);

// ---------------------------------------------------------------------------------------------
// String helpers
// ---------------------------------------------------------------------------------------------

// Re-entrant tokenizer (strtok_r): s or NULL to continue from *rest; runs of delimiters count
// as one, leading ones are skipped. Returns the token (cut off with a NUL) or NULL when none is
// left; *rest then points just behind the token's delimiter, or at the end of the text.
char* sys_strtok(char* s, const char* delims, char** rest);
// Removes every character of set from both ends of s, in place; returns s (NULL for NULL).
char* trim_char(char* s, const char* set);
// Classifies a whole text in the "C" locale: 1 an integer that fits 32 bits (optional sign,
// digits), 2 a real number (digits with '.' and/or an exponent, or an integer too large for 32
// bits), 0 anything else: "", blanks, words, "inf", hex. flags must be 0.
int get_str_type(const char* s, int flags);
// Rounds to the nearest integer (halves away from zero), clamped to the 32-bit range; NaN = 0.
int double_to_int(double v);
// The bounded copy: copies src into dst[size], cut to fit and always terminated (also for a
// NULL src: ""); flags must be 0. Returns the number of bytes copied, -1000 for NULL dst or
// size 0.
int comm_strncpy(char* dst, const char* src, size_t size, int flags);
// comm_strncpy into a character array, its size taken from the array.
template <size_t N>
inline int comm_strcpy(char (&dst)[N], const char* src, int flags) {
  return comm_strncpy(dst, src, N, flags);
}

// ---------------------------------------------------------------------------------------------
// Host messages
// ---------------------------------------------------------------------------------------------

constexpr int SYS_MSG_OPERATOR = 5;      // an operator text
constexpr int SYS_MSG_NEXT_PROJECT = 7;  // a project was chosen for the next start

using MessageFn = void (*)(void* user, int type, const char* text);
using MessagesFn = int (*)(void* user, int type, const char* text);

// Installs the host's sink (either function may be NULL: that kind then takes the default);
// all NULL restores the default: trace at level 4 and, when $PEX_MESSAGE_FILE names a file,
// one appended line "<type>\t<text>".
void set_message_sink(MessageFn fn, MessagesFn fns, void* user);
// Passes a message to the host; text is shown as it is, never used as a format (NULL = "").
void send_message(int type, const char* text);
// send_message of a printf-formatted text.
void send_messagef(int type, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Passes a message that wants an answer (a message box): the host's answer; 0 by default.
int send_messages(int type, const char* text);

// ---------------------------------------------------------------------------------------------
// Texts of status codes
// ---------------------------------------------------------------------------------------------

// Keeps text as the description of code for the process's lifetime (replacing an older one).
void set_err_desc(int code, const char* text);
// The description of code; "" when none was set. The pointer stays valid for the process.
const char* get_err_desc(int code);

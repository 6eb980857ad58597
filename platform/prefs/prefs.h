// prefs: the configuration layer of pex: the system configuration (lasting across runs),
// configuration objects over INI files, the product configuration and the CSV log files.
//
// Sits on oskit and jrnl. INI files hold "[section]" lines and "key = value" lines; section and
// key names compare without regard to ASCII case and keep the case they were first written in;
// unreadable lines are skipped with a level-1 trace. Every file that is rewritten goes through
// oskit's save_file (a temporary file of its own, renamed into place), so a failed write or a
// kill leaves the old file whole.
// Texts that these functions return stay valid for the process (they are never freed).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// System configuration: <application folder>/pex_sys.ini
// ---------------------------------------------------------------------------------------------

// The text of the key, or NULL when the key is missing (or an argument is NULL).
const char* get_sys_cfg(const char* section, const char* key);
// The key as a leading decimal integer; 0 when missing or without digits.
int get_sys_cfg_int(const char* section, const char* key);
// Stores the text and rewrites the file. 0, -1000 (NULL, or a name or text with a line break
// or a name with '[', ']' or '='), -980 (the file keeps its old content; memory too).
int modify_sys_cfg(const char* section, const char* key, const char* text);
// modify_sys_cfg of the decimal text of value.
int modify_sys_cfg_int(const char* section, const char* key, int value);

// ---------------------------------------------------------------------------------------------
// Configuration objects
// ---------------------------------------------------------------------------------------------

class IConfig {
 public:
  // Slot 0: empties the object and reads path into it; remembers path for save. 0, -988 when the
  // file is missing (the object stays empty), -1000 for NULL.
  virtual int load(const char* path) = 0;
  // Slot 1: reads the remembered file again, dropping unsaved changes. 0, -988, -1000 (no path).
  virtual int reload() = 0;
  // Slot 2: writes the object to the remembered path: flags 0 only when changed since the last
  // load or save, 1 always. 0, -1000 (no path), -980 (the old file stays whole).
  virtual int save(int flags) = 0;
  // Slot 3: stores a text. 0, -1000 (as modify_sys_cfg).
  virtual int set_string(const char* section, const char* key, const char* text) = 0;
  // Slot 4: the text of the key, NULL when missing.
  virtual const char* get_string(const char* section, const char* key) = 0;
  // Slot 5: copies the text into buf[size] (cut to fit, terminated; "" when missing).
  // 0, -988 when missing, -1000 for NULL.
  virtual int get_string_buf(const char* section, const char* key, char* buf, int size = 256) = 0;
  // Slot 6: stores the decimal text of value. 0 or -1000.
  virtual int set_int(const char* section, const char* key, int value) = 0;
  // Slot 7: the key as a leading decimal integer; 0 when missing or without digits.
  virtual int get_int(const char* section, const char* key) = 0;
  // The remembered path as given to load ("" before).
  virtual const char* get_path() = 0;

 protected:
  ~IConfig() = default;
};

// Makes a new, empty configuration object in *out. 0, or -1000 for NULL.
int create_iconfig(IConfig** out);
// Frees an object made by create_iconfig (unsaved changes are dropped). NULL ignored.
void release_iconfig(IConfig* cfg);

// ---------------------------------------------------------------------------------------------
// Product configuration (the product's config.dat: section, key = descriptor text)
// ---------------------------------------------------------------------------------------------

// One entry of the item list: 256 bytes.
struct CfgListEntry {
  char section[128];
  char key[128];
};
static_assert(sizeof(CfgListEntry) == 256, "CfgListEntry is 256 bytes");

// Replaces the loaded product configuration by the file at path (empty when it is missing).
void cfg_load(const char* path);
// Writes the loaded product configuration back to its file (nothing before a cfg_load).
void save_cfg_file();
// Sets the descriptor of an item and writes the file at once, so a descriptor is never lost.
// 0, -1000 (as modify_sys_cfg; also before any cfg_load), -980.
int modify_cfg(const char* section, const char* key, const char* descriptor);
// Copies the descriptor of the item into out[size] ("" when missing); returns out (NULL for
// a NULL out).
const char* get_cfgs(const char* section, const char* key, char* out, int size = 256);
// With (NULL, 0): the number of items. Else fills at most count entries in file order (texts
// cut to fit) and returns how many it filled.
int get_cfg_list(CfgListEntry* entries, int count);

// ---------------------------------------------------------------------------------------------
// CSV and other log files: bare names in <application folder>/log/
// ---------------------------------------------------------------------------------------------

// With buf NULL (size is then not read): the file's size in bytes, 0 when it is missing or
// empty. Else copies at most size - 1 bytes into buf, terminated, and returns the number
// copied (-1000 for size < 1). -1000 for a NULL name or one with a folder part ('/', '\').
int files_read(const char* name, char* buf, int size);
// Makes the file hold exactly text (its first len bytes; len -1 = the whole text), replacing
// it in one step. 0, -1000, -980.
int files_writes(const char* name, const char* text, int len);
// Appends one printf-formatted line whole, even while other threads append. 0, -1000, -980.
int files_write(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// tagdb: the variable layer of pex: named variables holding a text, an integer or a real
// number, shared by flows, tasks, scripts and the host.
//
// Sits on oskit and jrnl. Variables live for the whole process (a pointer from get_ipvar stays
// valid); ids count from 1, 0 means none. Every IPVar operation is thread-safe. Numbers are read
// without a lock, so readers of one variable on many threads do not hold each other up; a text
// is read under the variable's lock, which a writer holds for at most a copy of one value (no
// tearing of texts).
#pragma once

#include <cstddef>
#include <cstdint>

// The record handed to create_var: 328 bytes, every byte not named zero.
struct VarDef {
  char name[32];    // the variable's name, zero-terminated; not empty
  char group[32];   // a descriptive text, zero-terminated
  char value[264];  // the initial value as text, zero-terminated
};
static_assert(sizeof(VarDef) == 328, "VarDef is 328 bytes");
static_assert(offsetof(VarDef, name) == 0, "VarDef::name at 0");
static_assert(offsetof(VarDef, group) == 32, "VarDef::group at 32");
static_assert(offsetof(VarDef, value) == 64, "VarDef::value at 64");

constexpr int VAR_TEXT = 0;        // get_type: the variable holds a text
constexpr int VAR_INT = 1;         // get_type: an integer
constexpr int VAR_DOUBLE = 2;      // get_type: a real number
constexpr int VAR_TEXT_MAX = 255;  // bytes of text a variable keeps (longer texts are cut)

// One consistent reading of a variable: its type and, for a number, its value.
struct VarNumber {
  int type;  // VAR_TEXT, VAR_INT or VAR_DOUBLE
  int i;     // the integer, when type is VAR_INT
  double d;  // the real number, when type is VAR_DOUBLE
};

// A variable. Its type is that of the last value stored (the initial value's: an integer text
// makes an integer, a real-number text a real, anything else a text). Reading converts:
// a text reads as its leading number ("C" locale), a real as its rounded integer, a number as
// its decimal text.
class IPVar {
 public:
  // 0 text, 1 integer, 2 real number.
  virtual int get_type() = 0;
  // Marks the variable as a system variable.
  virtual void set_system() = 0;
  // Whether set_system was called.
  virtual bool is_system() = 0;
  // The variable's name (fixed for its lifetime).
  virtual const char* get_name() = 0;
  // Stores an integer.
  virtual void set_int(int v) = 0;
  // Stores a real number.
  virtual void set_double(double v) = 0;
  // Stores a text (NULL = ""), cut at 255 bytes.
  virtual void set_text(const char* text) = 0;
  // Atomically: when the value (as integer) equals v, answers 0, and for v != 0 also takes the
  // variable (stores 0, keeping its type), so of competing callers exactly one gets it;
  // otherwise answers 1 and changes nothing.
  virtual int acquire(int v) = 0;
  // The value as an integer.
  virtual int get_int() = 0;
  // The value as a real number.
  virtual double get_double() = 0;
  // The value as a text, in a buffer of this thread's (valid for the next 8 get_text calls of
  // the thread, whatever variable they read).
  virtual const char* get_text() = 0;
  // Copies the value as a text into buf (the caller gives at least 256 bytes); terminated.
  virtual void copy_text(char* buf) = 0;
  // The type and, for a number, the value, read together without a lock (a text variable gives
  // only its type: read the text with copy_text).
  virtual VarNumber get_number() = 0;

 protected:
  ~IPVar() = default;
};

// Creates the variable of def (name, group, initial value). Its id (> 0); an existing name
// leaves that variable as it is and gives its id. -1000 for NULL or an empty name.
int create_var(const VarDef* def);
// The id of the variable of that name; 0 when none (or NULL).
int get_var_id(const char* name);
// The variable of that id; NULL for 0 or an unknown id.
IPVar* get_ipvar(int id);
// The variable of that name; NULL when none (or NULL).
IPVar* get_ipvars(const char* name);
// Convenience for callers: create_var with these texts (cut to their fields) and then
// get_ipvars of the name; NULL for a NULL or empty name.
IPVar* create_var_simple(const char* name, const char* group, const char* value);

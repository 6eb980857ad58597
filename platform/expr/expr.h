// expr: the script engine of pex. Step scripts, script-line nodes and the expressions of the
// print, msgbox and send nodes are compiled once and run many times by the flow and task threads.
//
// The language is small and JavaScript-flavoured:
//   values      integer (32-bit, two's-complement wrap), real (double), text (bytes)
//   literals    12  0x1F  1.5  2e3  "text"  'text' (escapes \n \t \r \\ \" \'), true, false
//   comments    // to the line end, /* ... */
//   operators   C precedence: unary - + ! ~;  * / %;  + -;  << >>;  < <= > >=;  == !=;  &;  ^;
//               |;  && ||;  ?:;  = += -= *= /= %=
//   statements  separated by ';' or a line end: expressions, var name = expr, if/else, while,
//               for (init; cond; step), break, continue, { blocks }
// A name is a local of the execution (declared with var anywhere in the script) or else the
// variable of that name in tagdb, read and written at every use; name(args) calls a built-in
// registered with script_reg_fun before the script was compiled.
//
// Arithmetic: integer op integer stays integer (division truncates; integer division or remainder
// by zero fails the run); a real on either side gives a real; '+' with a text on either side
// concatenates (integers as "%d", reals as "%g"). Other operators read a text as its leading
// number (tagdb's rule: "12abc" is 12, "abc" is 0). Comparisons, '!', '&&' and '||' give 1 or 0;
// two texts compare by their bytes. A real meets a bitwise operator rounded to an integer.
// Storing into a tagdb variable keeps the variable's type (a real stored into an integer
// variable is rounded, halves away from zero).
//
// Limits, so that no operator's script can take the controller down: nesting depth 200 (when
// compiling and when running, also across scripts run from inside a built-in), 10,000,000
// evaluation steps per execution, texts of at most 64 KiB. Nesting is what the stack must hold:
// parentheses, calls, blocks and statements inside statements, unary operators, ?: and
// assignments nested on their right; a run of binary operators such as a long sum is folded from
// the left in a loop and is no nesting at any length. The language reaches no file, process or
// network.
//
// Threads: a compiled handle is immutable; any number of threads may run their own handles at
// once without a shared lock. Built-ins are registered at start-up; registering takes a lock
// that only compiling shares.
//
// Errors: every function that takes an error buffer writes at most SCRIPT_ERR_SIZE bytes
// (terminated) into it, or nothing when it is NULL. The engine's own messages are ASCII,
// "line:col: message"; a failing built-in's message is passed on as the built-in wrote it.
#pragma once

#include <cstdint>

#ifndef EXPR_API
#define EXPR_API __attribute__((visibility("default")))
#endif

// Value types reported by IScriptValue::get_type.
constexpr int32_t SCRIPT_INT = 1;
constexpr int32_t SCRIPT_DOUBLE = 2;
constexpr int32_t SCRIPT_TEXT = 3;

// Result codes.
constexpr int32_t SCRIPT_OK = 0;
constexpr int32_t SCRIPT_E_ARG = -1000;    // NULL or foreign handle, misuse of script_calculate3
constexpr int32_t SCRIPT_E_SCRIPT = -950;  // the script does not compile or fails while running

constexpr int SCRIPT_ERR_SIZE = 256;            // bytes of an error buffer
constexpr int SCRIPT_MAX_DEPTH = 200;           // nesting of statements and expressions
constexpr int32_t SCRIPT_MAX_STEPS = 10000000;  // evaluation steps of one execution
constexpr int32_t SCRIPT_MAX_TEXT = 65536;      // bytes of one text value

// A value of the engine: an argument evaluated for a built-in, the result a built-in stores,
// or the result of script_calculate. The slot order is fixed: callers built against it call
// by position.
class IScriptValue {
 public:
  // Frees a value returned by script_calculate; does nothing for the engine's own value
  // objects handed to built-ins.
  virtual void release() = 0;
  // SCRIPT_INT, SCRIPT_DOUBLE or SCRIPT_TEXT.
  virtual int32_t get_type() = 0;
  // As an integer: a real rounded, a text as its leading number.
  virtual int32_t get_int() = 0;
  // As a real number: a text as its leading number.
  virtual double get_double() = 0;
  // As a text (integers "%d", reals "%g"); valid until release or the next set_ call.
  virtual const char* get_string() = 0;
  // Stores a text (NULL = "", cut at SCRIPT_MAX_TEXT bytes). Not used by pex itself.
  virtual void set_string(const char* text) = 0;
  // Stores a real number.
  virtual void set_double(double v) = 0;
  // Stores an integer.
  virtual void set_int(int32_t v) = 0;

 protected:
  ~IScriptValue() = default;
};

// A built-in: args is the cursor over the call's argument expressions (NULL for a call without
// arguments); each script_calculate3(&args, value, error) evaluates the next one into value and
// advances args, which is NULL after the last. On success the built-in leaves its result in
// value and returns 0. check != 0: the script is being compiled; evaluate and test the
// arguments, act on nothing, return 0 or the usage error. The engine runs every call whose
// arguments are all constants once in check mode when the script is compiled.
using ScriptFun = int32_t (*)(void* args, IScriptValue* value, char* error, int32_t check);

extern "C" {

// Compiles text. A handle for script_execute, script_calculate and script_free, or NULL with the
// message in error. Calls of built-ins with constant arguments are checked here (see ScriptFun).
EXPR_API void* script_compile(const char* text, char* error);

// Frees a compiled handle; NULL is ignored.
EXPR_API void script_free(void* handle);

// Runs the whole script. 0 when it ran to its end; otherwise SCRIPT_E_SCRIPT for an error of the
// engine, the code a failing built-in returned, or SCRIPT_E_ARG for a NULL or foreign handle,
// with the message in error.
EXPR_API int32_t script_execute(void* handle, char* error);

// Runs the whole script and gives the value of the last expression statement it evaluated (the
// empty text when none), as a new value the caller frees with release; NULL with the message in
// error when it fails as script_execute would.
EXPR_API IScriptValue* script_calculate(void* handle, char* error);

// Only inside a built-in: evaluates the argument *args into value and advances *args to the next
// (NULL after the last); the cursor advances also when the evaluation fails. 0, or the code of
// the failure with its message in error: SCRIPT_E_SCRIPT (also for no argument left), the code of
// a nested built-in, or SCRIPT_E_ARG for a cursor that is not the running call's.
EXPR_API int32_t script_calculate3(void** args, IScriptValue* value, char* error);

// Makes fn callable by name in every script compiled later (a name registered again takes the
// new function; handles compiled before keep the old one). 0, or SCRIPT_E_ARG for a NULL fn or
// a name that is not an identifier or is a keyword of the language.
EXPR_API int32_t script_reg_fun(const char* name, ScriptFun fn);

}  // extern "C"

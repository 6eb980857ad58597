/*
 * Keeps named variables in one process-wide table and converts their values between text, integer
 * and real as they are read. A creation or lookup holds the registry lock just long enough to turn
 * a name or id into a result; reads and writes of a value then lock that one variable. The table
 * only grows and ids are positions in it, so an id or pointer once given keeps naming the same
 * variable.
 */
#include "tagdb.h"

#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "oskit.h"

namespace {

// Numbers in texts are read in the "C" locale, whatever locale the host has set.
double parse_leading_number(const char* text) {
  // strtod_l stops at the first character that does not fit, so "12.5mm" gives 12.5 and a text
  // without a leading number gives 0.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text, nullptr, c_locale);
}

// A variable. One small lock guards its value: a writer holds it for at most a copy of 256
// bytes, so a reader is never held up for long and never sees half of a text.
class Var final : public IPVar {
 public:
  Var(std::string name, const char* initial) : name_(std::move(name)) {
    // No lock is taken here, since no other thread can reach the variable until create_var has put
    // it into the registry.
    switch (get_str_type(initial, 0)) {
      case 1:
        store_int(std::atoi(initial));
        break;
      case 2:
        store_double(parse_leading_number(initial));
        break;
      default:
        store_text(initial);
    }
  }

  int get_type() override {
    std::lock_guard<std::mutex> hold(mu_);
    return type_;
  }
  void set_system() override { system_.store(true); }
  bool is_system() override { return system_.load(); }
  const char* get_name() override { return name_.c_str(); }

  void set_int(int v) override {
    std::lock_guard<std::mutex> hold(mu_);
    store_int(v);
  }
  void set_double(double v) override {
    std::lock_guard<std::mutex> hold(mu_);
    store_double(v);
  }
  void set_text(const char* text) override {
    std::lock_guard<std::mutex> hold(mu_);
    store_text(text);
  }

  // Comparison and clearing share one hold of mu_. With the value 1 and two callers of acquire(1),
  // the first gets 0 and leaves 0 behind; the second compares 0 with 1 and gets 1. acquire(0) is a
  // pure test.
  int acquire(int v) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (as_int() != v) return 1;
    if (v != 0) store_zero();
    return 0;
  }

  int get_int() override {
    std::lock_guard<std::mutex> hold(mu_);
    return as_int();
  }
  double get_double() override {
    std::lock_guard<std::mutex> hold(mu_);
    return as_double();
  }
  const char* get_text() override {
    thread_local char ring[8][VAR_TEXT_MAX + 1];
    thread_local unsigned next = 0;
    char* buf = ring[next++ % 8];
    // copy_text locks mu_ itself, and std::mutex is not recursive, so get_text must not hold it
    // here.
    copy_text(buf);
    return buf;
  }
  void copy_text(char* buf) override {
    if (buf == nullptr) return;
    std::lock_guard<std::mutex> hold(mu_);
    switch (type_) {
      case VAR_INT: {
        auto r = std::to_chars(buf, buf + VAR_TEXT_MAX, int_);
        *r.ptr = '\0';
        break;
      }
      case VAR_DOUBLE: {
        // to_chars writes the shortest digits that read back as the same double, so 3.0 becomes
        // "3". It adds no terminator; the limit of 255 leaves room for one.
        auto r = std::to_chars(buf, buf + VAR_TEXT_MAX, double_);
        *r.ptr = '\0';
        break;
      }
      default:
        std::memcpy(buf, text_, std::strlen(text_) + 1);
    }
  }

 private:
  // The store and as helpers take no lock: their callers hold mu_, apart from the constructor.
  // Only the field that type_ selects is current; the others may keep old contents.
  void store_int(int v) {
    type_ = VAR_INT;
    int_ = v;
  }
  void store_double(double v) {
    type_ = VAR_DOUBLE;
    double_ = v;
  }
  void store_text(const char* text) {
    type_ = VAR_TEXT;
    comm_strcpy(text_, text, 0);
  }
  void store_zero() {
    if (type_ == VAR_INT) store_int(0);
    else if (type_ == VAR_DOUBLE) store_double(0.0);
    else store_text("0");
  }
  int as_int() const {
    if (type_ == VAR_INT) return int_;
    if (type_ == VAR_DOUBLE) return double_to_int(double_);
    return double_to_int(parse_leading_number(text_));
  }
  double as_double() const {
    if (type_ == VAR_INT) return int_;
    if (type_ == VAR_DOUBLE) return double_;
    return parse_leading_number(text_);
  }

  const std::string name_;
  std::atomic<bool> system_{false};
  std::mutex mu_;
  int type_ = VAR_TEXT;
  int int_ = 0;
  double double_ = 0.0;
  char text_[VAR_TEXT_MAX + 1] = {};
};

struct Registry {
  std::shared_mutex mu;
  std::unordered_map<std::string, int> ids;
  std::vector<Var*> vars;  // id n at n - 1; never freed, so handed-out pointers stay valid
};

Registry& registry() {
  // The registry is never destroyed, so destructors of static objects can still use variables
  // while the process exits.
  static Registry* r = new Registry;
  return *r;
}

// The text of a fixed field up to its first NUL, at most size - 1 bytes.
std::string field(const char* p, size_t size) { return std::string(p, strnlen(p, size - 1)); }

}  // namespace

int create_var(const VarDef* def) {
  if (def == nullptr) return SYS_E_ARG;
  std::string name = field(def->name, sizeof def->name);
  if (name.empty()) return SYS_E_ARG;
  std::string initial = field(def->value, sizeof def->value);
  Registry& r = registry();
  // Search and insertion share one exclusive hold, so two threads creating the same name get the
  // same id.
  std::unique_lock<std::shared_mutex> hold(r.mu);
  auto it = r.ids.find(name);
  if (it != r.ids.end()) return it->second;
  r.vars.push_back(new Var(name, initial.c_str()));
  int id = static_cast<int>(r.vars.size());
  r.ids.emplace(std::move(name), id);
  return id;
}

int get_var_id(const char* name) {
  if (name == nullptr) return 0;
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> hold(r.mu);
  auto it = r.ids.find(name);
  return it == r.ids.end() ? 0 : it->second;
}

IPVar* get_ipvar(int id) {
  Registry& r = registry();
  std::shared_lock<std::shared_mutex> hold(r.mu);
  // The sign is tested before the cast, because a negative id would turn into a huge size_t.
  if (id <= 0 || static_cast<size_t>(id) > r.vars.size()) return nullptr;
  return r.vars[static_cast<size_t>(id) - 1];
}

IPVar* get_ipvars(const char* name) { return get_ipvar(get_var_id(name)); }

IPVar* create_var_simple(const char* name, const char* group, const char* value) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  VarDef def{};
  comm_strcpy(def.name, name, 0);
  comm_strcpy(def.group, group, 0);
  comm_strcpy(def.value, value, 0);
  if (create_var(&def) <= 0) return nullptr;
  // Names are stored with at most 31 bytes, so the lookup takes the cut form in def.name; a longer
  // original would not be found.
  return get_ipvars(def.name);
}

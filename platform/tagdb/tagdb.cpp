#include "tagdb.h"

#include <locale.h>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <type_traits>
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

// A variable: its type and number words, atomics, and its text.
//
// Writers take turns through seq_: a writer makes it odd with a compare-and-swap, changes the
// words and makes it even again. So a reader that finds seq_ even and unchanged around its loads
// has read one consistent value, without a lock and without writing anything that other readers
// share (a sequence lock over atomics; over plain words it would be a data race). The text is
// guarded by mu_ besides: a text writer holds mu_ through its turn and a text reader holds mu_,
// so nobody sees half of a text. A turn lasts a few stores or one copy of 256 bytes, so a writer
// or reader that meets one waits only that long.
class Var final : public IPVar {
 public:
  Var(std::string name, const char* initial) : name_(std::move(name)) {
    switch (get_str_type(initial, 0)) {
      case 1:
        set_int(std::atoi(initial));
        break;
      case 2:
        set_double(parse_leading_number(initial));
        break;
      default:
        set_text(initial);
    }
  }

  int get_type() override { return type_.load(std::memory_order_acquire); }
  void set_system() override { system_.store(true); }
  bool is_system() override { return system_.load(); }
  const char* get_name() override { return name_.c_str(); }

  void set_int(int v) override {
    Turn turn(*this);
    store_int(v);
  }
  void set_double(double v) override {
    Turn turn(*this);
    store_double(v);
  }
  void set_text(const char* text) override {
    std::lock_guard<std::mutex> hold(mu_);
    Turn turn(*this);
    store_text(text);
  }

  int acquire(int v) override {
    std::lock_guard<std::mutex> hold(mu_);
    Turn turn(*this);
    if (as_int(own_words(), text_) != v) return 1;
    if (v != 0) store_zero();
    return 0;
  }

  int get_int() override {
    return read([](const VarNumber& n, const char* text) { return as_int(n, text); });
  }
  double get_double() override {
    return read([](const VarNumber& n, const char* text) { return as_double(n, text); });
  }
  VarNumber get_number() override { return words(); }
  const char* get_text() override {
    thread_local char ring[8][VAR_TEXT_MAX + 1];
    thread_local unsigned next = 0;
    char* buf = ring[next++ % 8];
    copy_text(buf);
    return buf;
  }
  void copy_text(char* buf) override {
    if (buf == nullptr) return;
    read([buf](const VarNumber& n, const char* text) { format(n, text, buf); });
  }

 private:
  // One writer's turn: seq_ is odd from its start to its end.
  class Turn {
   public:
    explicit Turn(Var& var) : var_(var) {
      uint32_t seq = var_.seq_.load(std::memory_order_relaxed);
      for (int tries = 0;; wait_a_little(tries)) {
        if ((seq & 1u) == 0 &&
            var_.seq_.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
          break;
        }
        seq = var_.seq_.load(std::memory_order_relaxed);
      }
      end_ = seq + 2;
    }
    ~Turn() { var_.seq_.store(end_, std::memory_order_release); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Var& var_;
    uint32_t end_;
  };

  // A writer's turn is a few instructions long: spin a little, then give the processor away in
  // case its owner was preempted.
  static void wait_a_little(int& tries) {
    if (tries < kSpins) ++tries;
    else std::this_thread::yield();
  }

  // The type and number words, one consistent value, read without writing anything. A word is
  // stored with release and loaded with acquire: a reader that loads a word of a writer's turn
  // also sees that turn's odd seq_, and its last load of seq_ cannot come before the words.
  VarNumber words() const {
    for (int tries = 0;; wait_a_little(tries)) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        const VarNumber n{type_.load(std::memory_order_acquire),
                          int_.load(std::memory_order_acquire),
                          double_.load(std::memory_order_acquire)};
        if (seq_.load(std::memory_order_relaxed) == before) return n;
      }
    }
  }
  // The words in the caller's own turn.
  VarNumber own_words() const {
    return {type_.load(std::memory_order_relaxed), int_.load(std::memory_order_relaxed),
            double_.load(std::memory_order_relaxed)};
  }
  // Calls fn(number, text) with one consistent value: a number without a lock (the text then
  // empty), a text under mu_.
  template <typename Fn>
  std::invoke_result_t<Fn&, const VarNumber&, const char*> read(Fn&& fn) {
    const VarNumber n = words();
    if (n.type != VAR_TEXT) return fn(n, "");
    std::lock_guard<std::mutex> hold(mu_);
    return fn(words(), text_);
  }

  // A value as an integer, a real or a text: a text reads as its leading number, a number is
  // written in the "C" form. text is the value's text when it is one.
  static int as_int(const VarNumber& n, const char* text) {
    if (n.type == VAR_INT) return n.i;
    if (n.type == VAR_DOUBLE) return double_to_int(n.d);
    return double_to_int(parse_leading_number(text));
  }
  static double as_double(const VarNumber& n, const char* text) {
    if (n.type == VAR_INT) return n.i;
    if (n.type == VAR_DOUBLE) return n.d;
    return parse_leading_number(text);
  }
  static void format(const VarNumber& n, const char* text, char* buf) {
    if (n.type == VAR_TEXT) {
      std::memcpy(buf, text, std::strlen(text) + 1);
      return;
    }
    auto r = n.type == VAR_INT ? std::to_chars(buf, buf + VAR_TEXT_MAX, n.i)
                               : std::to_chars(buf, buf + VAR_TEXT_MAX, n.d);
    *r.ptr = '\0';
  }

  // In a writer's turn (a text also under mu_).
  void store_int(int v) {
    type_.store(VAR_INT, std::memory_order_release);
    int_.store(v, std::memory_order_release);
  }
  void store_double(double v) {
    type_.store(VAR_DOUBLE, std::memory_order_release);
    double_.store(v, std::memory_order_release);
  }
  void store_text(const char* text) {
    type_.store(VAR_TEXT, std::memory_order_release);
    comm_strcpy(text_, text, 0);
  }
  void store_zero() {
    const int type = type_.load(std::memory_order_relaxed);
    if (type == VAR_INT) store_int(0);
    else if (type == VAR_DOUBLE) store_double(0.0);
    else store_text("0");
  }

  static constexpr int kSpins = 100;

  const std::string name_;
  std::atomic<bool> system_{false};
  std::mutex mu_;                 // held by writers and readers of the text
  std::atomic<uint32_t> seq_{0};  // odd during a writer's turn
  std::atomic<int> type_{VAR_TEXT};
  std::atomic<int> int_{0};
  std::atomic<double> double_{0.0};
  char text_[VAR_TEXT_MAX + 1] = {};  // under mu_, written in a turn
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

// The machine: its clock, its object registry, and reading machine.ini and points.ini.
#include "machine.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "oskit.h"

namespace devhub {

// Supplies the machine's clock and object registry, and fills the registry from two INI files. Now
// turns system ticks into scaled machine time, and the lookups hand out only objects marked
// present. LoadMachine first drops the old machine, then sends each section through ReadIni to a
// Loader method, keeping link sections back until the IO names exist. LoadPoints rebuilds the
// point tables in the same way, independently of which stations exist. A malformed line or section
// is traced and skipped, so a load reports failure only when its file does not open.
CMachine& CMachine::Get() {
  // Never destroyed: engine threads may still call a station while the process exits.
  static CMachine* machine = new CMachine;
  return *machine;
}

// Adds the ticks since the previous call, times the speed factor, to a running total. At speed 10,
// a step of 5 ticks adds 50 machine milliseconds. The total never goes down, because a backward
// step counts as zero.
double CMachine::Now() {
  const uint32_t tick = sys_GetTickCount();
  // The first call only sets the reference tick, so machine time starts at 0 whatever the system
  // tick count is.
  if (!clock_set_) {
    last_tick_ = tick;
    clock_set_ = true;
  }
  uint32_t d = sys_TickDiff(tick, last_tick_);
  // Stored before the backward check, so after a clock is set back, counting resumes from the new
  // tick.
  last_tick_ = tick;
  // A test that sets its manual clock back reads as a jump of nearly 2^32 ms: count no time.
  if (d > 0x80000000u) d = 0;
  now_ += d * speed_;
  return now_;
}

// Accepts a complete, positive, finite number and otherwise leaves the factor at 1.0. from_chars
// ignores the locale and takes neither leading blanks nor a plus sign, so "+2" is refused here.
void CMachine::ReadSpeedFromEnv() {
  const char* text = getenv("PEX_SIM_SPEED");
  speed_ = 1.0;
  if (text == nullptr || text[0] == '\0') return;
  double v = 0;
  auto [end, ec] = std::from_chars(text, text + strlen(text), v);
  // Written as !(v > 0) so that NaN, which from_chars can parse, is refused too. The *end test
  // refuses trailing text such as "2x".
  if (ec != std::errc() || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
    trace(1, __FILE__, __LINE__, "CMachine::ReadSpeedFromEnv", "PEX_SIM_SPEED '%s' ignored",
          trace_quote(text).c_str());
    return;
  }
  speed_ = v;
}

// ---- Registry -------------------------------------------------------------------------------

CSimStation* CMachine::Station(int32_t id) {
  auto it = stations.find(id);
  return it != stations.end() && it->second->present ? it->second.get() : nullptr;
}

CSimIO* CMachine::Io(int32_t number) {
  auto it = ios.find(number);
  return it != ios.end() && it->second->present ? it->second.get() : nullptr;
}

CSimIO* CMachine::IoByName(const char* name) {
  // The map's key is a std::string, and building one from a null pointer is undefined.
  if (name == nullptr) return nullptr;
  auto it = io_names.find(name);
  return it != io_names.end() ? Io(it->second) : nullptr;
}

CSimVision* CMachine::Vision(int32_t id) {
  auto it = visions.find(id);
  return it != visions.end() && it->second->present ? it->second.get() : nullptr;
}

CSimCard* CMachine::Card(int32_t id) {
  auto it = cards.find(id);
  return it != cards.end() && it->second->present ? it->second.get() : nullptr;
}

// The result points into the station, vision or card object itself. IO points have no port, so
// their kind, like an unknown one, gives null.
MsgPort* CMachine::Port(int32_t kind, int32_t id) {
  if (kind == SIM_STATION) {
    CSimStation* s = Station(id);
    return s ? &s->port : nullptr;
  }
  if (kind == SIM_VISION) {
    CSimVision* v = Vision(id);
    return v ? &v->port : nullptr;
  }
  if (kind == SIM_CARD) {
    CSimCard* c = Card(id);
    return c ? &c->port : nullptr;
  }
  return nullptr;
}

template <class T>
static T* Make(std::map<int32_t, std::unique_ptr<T>>& map, CMachine& m, int32_t id) {
  auto& slot = map[id];
  if (!slot) slot = std::make_unique<T>(m, id);
  return slot.get();
}

CSimStation* CMachine::MakeStation(int32_t id) { return Make(stations, *this, id); }
CSimIO* CMachine::MakeIo(int32_t number) { return Make(ios, *this, number); }
CSimVision* CMachine::MakeVision(int32_t id) { return Make(visions, *this, id); }
CSimCard* CMachine::MakeCard(int32_t id) { return Make(cards, *this, id); }

// Only the first matching rule counts. With skip 2, two matching calls return 0 and the third
// returns the code and removes the rule. A later rule for the same call waits until then.
int32_t CMachine::TakeFail(const char* object, const char* op) {
  for (auto it = fail_rules.begin(); it != fail_rules.end(); ++it) {
    if (it->object != object || it->op != op) continue;
    if (it->skip > 0) {
      --it->skip;
      return 0;
    }
    const int32_t code = it->code;
    // The code was copied out first because erase destroys the rule.
    fail_rules.erase(it);
    return code;
  }
  return 0;
}

// Marks objects absent instead of erasing them, because pointers to them may still be held. Point
// tables, fail rules and the values set for vision scenes are left alone.
void CMachine::DropAll() {
  for (auto& [id, s] : stations) {
    s->Halt(0);
    s->present = false;
    s->port.queue.clear();
  }
  for (auto& [n, io] : ios) io->present = false;
  for (auto& [id, v] : visions) {
    v->present = false;
    v->pending.clear();
    v->port.queue.clear();
  }
  for (auto& [id, c] : cards) {
    c->present = false;
    c->port.queue.clear();
  }
  // IO names must go, or names from the previous load would count as duplicates in the next one.
  // Clearing link_due discards delayed writes still waiting from the old machine.
  io_names.clear();
  links.clear();
  link_due.clear();
}

// ---- INI reading ----------------------------------------------------------------------------

namespace {

// raw keeps the trimmed line with its trailing remark, so a trace shows what the user wrote.
struct IniEntry {
  int line;
  std::string key, value, raw;
};

struct IniSection {
  int line;
  std::string kind;  // first word, lower case: "station", "io", ...
  std::string rest;  // what follows it: the id text
  std::vector<IniEntry> entries;
};

// The casts matter because isspace is undefined for negative char values, which bytes of non-ASCII
// text can be. Text of blanks alone gives an empty string.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

void BadLine(const std::string& path, int line, const char* why, const std::string& raw) {
  trace(1, __FILE__, __LINE__, "CMachine::Load", "%s:%d: %s, line skipped: %s",
        trace_quote(path).c_str(), line, why, trace_quote(raw).c_str());
}

// The whole file, read through oskit's file object: it opens only a regular file, so a FIFO or
// a device under the name never holds up the machine's load. false when it does not open.
bool ReadWhole(const std::string& path, std::string* content) {
  IFiles* f = CreateFiles();
  const bool open = f->open_read(path.c_str()) == SYS_OK;
  char buf[4096];
  int n = 0;
  while (open && (n = f->read(buf, sizeof buf)) > 0) content->append(buf, static_cast<size_t>(n));
  ReleaseFiles(f);
  return open;
}

// Sections in file order; lines before the first section and lines that are neither a
// section nor "key = value" are traced and skipped. false when the file does not open.
bool ReadIni(const std::string& path, std::vector<IniSection>* out) {
  std::string content;
  if (!ReadWhole(path, &content)) return false;
  std::istringstream in(content);
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    // getline leaves the carriage return of a CRLF line ending in place.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::string raw = Trim(text);
    // A ';' or '#' starts a remark anywhere in the line, so neither can be part of a name or
    // value.
    const size_t cut = raw.find_first_of(";#");
    const std::string s = Trim(raw.substr(0, cut));
    if (s.empty()) continue;
    if (s.front() == '[') {
      if (s.back() != ']') {
        BadLine(path, line, "unclosed section", raw);
        continue;
      }
      // Splits at the first blank: "[Station 1]" gives kind "station" and rest "1", while "[io]"
      // gives an empty rest. Only the kind is lowered. A lone "[" was refused above, so the size
      // is at least 2.
      const std::string name = Trim(s.substr(1, s.size() - 2));
      const size_t sp = name.find_first_of(" \t");
      out->push_back({line,
                      Lower(name.substr(0, sp)),
                      sp == std::string::npos ? "" : Trim(name.substr(sp)),
                      {}});
      continue;
    }
    const size_t eq = s.find('=');
    if (eq == std::string::npos) {
      BadLine(path, line, "no '='", raw);
    } else if (out->empty()) {
      BadLine(path, line, "outside any section", raw);
    } else {
      // Only the first '=' separates, so a value may contain more of them. Case is kept, since
      // values hold names.
      out->back().entries.push_back({line, Trim(s.substr(0, eq)), Trim(s.substr(eq + 1)), raw});
    }
  }
  return true;
}

// Requires the whole text to be a number that fits in 32 bits. from_chars takes no plus sign, so
// one is stepped over. On "12x" it stores 12 and still returns false, so callers must not use *out
// after a failure.
bool ParseInt(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  const char* b = s.data() + (s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(b, s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Works as ParseInt does, and also refuses "inf" and "nan", which from_chars would accept.
bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  const char* b = s.data() + (s[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(b, s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*out);
}

// Keeps empty fields: "a,,b" gives three and "a," gives two. Even empty text gives one empty
// field, so f[0] exists for every caller.
std::vector<std::string> SplitFields(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    out.push_back(
        Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool ValidName(const std::string& name) { return !name.empty() && name.size() < DEVHUB_NAME_SIZE; }

}  // namespace

// ---- machine.ini ----------------------------------------------------------------------------

namespace {

struct Loader {
  CMachine& m;
  std::string path;

  void Station(const IniSection& sec, int32_t id);
  void Vision(const IniSection& sec, int32_t id);
  void Card(const IniSection& sec, int32_t id);
  void Io(const IniSection& sec);
  void Links(const IniSection& sec);
};

// Gathers the settings in locals and applies them in one Configure call, so keys left out get the
// defaults below and not an earlier load's values.
void Loader::Station(const IniSection& sec, int32_t id) {
  std::string name;
  int32_t axes = 4, home_ms = 200, resume_ms = 20;
  double speed = 1000;
  for (const IniEntry& e : sec.entries) {
    const std::string key = Lower(e.key);
    int32_t n = 0;
    double v = 0;
    // Each test joins the key with its value check, so a known key with a bad value falls through
    // to the trace and the previous setting stays.
    if (key == "name" && e.value.size() < DEVHUB_NAME_SIZE) {
      name = e.value;
    } else if (key == "axes" && ParseInt(e.value, &n) && n >= 1 && n <= DEVHUB_MAX_AXES) {
      axes = n;
    } else if (key == "speed" && ParseDouble(e.value, &v) && v > 0) {
      speed = v;
    } else if (key == "home_ms" && ParseInt(e.value, &n) && n >= 0) {
      home_ms = n;
    } else if (key == "resume_ms" && ParseInt(e.value, &n) && n >= 0) {
      resume_ms = n;
    } else {
      BadLine(path, e.line, "unknown key or bad value", e.raw);
    }
  }
  m.MakeStation(id)->Configure(name, axes, speed, home_ms, resume_ms);
}

void Loader::Vision(const IniSection& sec, int32_t id) {
  CSimVision* v = m.MakeVision(id);
  // The object may come from an earlier load, so its settings go back to the defaults before the
  // entries are read.
  v->name.clear();
  v->result_ms = 20;
  for (const IniEntry& e : sec.entries) {
    const std::string key = Lower(e.key);
    int32_t n = 0;
    if (key == "name" && e.value.size() < DEVHUB_NAME_SIZE) {
      v->name = e.value;
    } else if (key == "result_ms" && ParseInt(e.value, &n) && n >= 0) {
      v->result_ms = n;
    } else {
      BadLine(path, e.line, "unknown key or bad value", e.raw);
    }
  }
  v->present = true;
}

void Loader::Card(const IniSection& sec, int32_t id) {
  CSimCard* c = m.MakeCard(id);
  c->name.clear();
  for (const IniEntry& e : sec.entries) {
    if (Lower(e.key) == "name" && e.value.size() < DEVHUB_NAME_SIZE) {
      c->name = e.value;
    } else {
      BadLine(path, e.line, "unknown key or bad value", e.raw);
    }
  }
  c->present = true;
}

// number = name, in|out[, initial value]
void Loader::Io(const IniSection& sec) {
  for (const IniEntry& e : sec.entries) {
    int32_t number = 0, initial = 0;
    const std::vector<std::string> f = SplitFields(e.value);
    const std::string dir = f.size() >= 2 ? Lower(f[1]) : "";
    if (!ParseInt(e.key, &number) || number < 0) {
      BadLine(path, e.line, "IO number must be an integer from 0", e.raw);
    } else if (f.size() < 2 || f.size() > 3 || !ValidName(f[0]) || (dir != "in" && dir != "out")) {
      BadLine(path, e.line, "expected: number = name, in|out[, value]", e.raw);
    } else if (f.size() == 3 && (!ParseInt(f[2], &initial) || initial < 0 || initial > 0xFFFF)) {
      // The lookup sees only present objects, so a number used in an earlier load is free again.
      // Of two entries in this load, the first wins.
      BadLine(path, e.line, "initial value must be 0..65535", e.raw);
    } else if (m.Io(number) != nullptr || m.io_names.count(f[0]) != 0) {
      BadLine(path, e.line, "IO number or name given twice", e.raw);
    } else {
      CSimIO* io = m.MakeIo(number);
      io->present = true;
      io->name = f[0];
      io->output = dir == "out";
      // Assigned directly and not through SetIo, so an initial value fires no links.
      io->value = initial;
      io->write_fault = 0;
      m.io_names[f[0]] = number;
    }
  }
}

// OUTPUT = INPUT[, delay ms]: resolved once every [io] section is read.
void Loader::Links(const IniSection& sec) {
  for (const IniEntry& e : sec.entries) {
    const std::vector<std::string> f = SplitFields(e.value);
    int32_t delay = 0;
    // Names are matched with their case. Either one missing from the IO sections refuses the
    // entry.
    CSimIO* from = m.IoByName(e.key.c_str());
    CSimIO* to = f.empty() ? nullptr : m.IoByName(f[0].c_str());
    if (from == nullptr || to == nullptr || f.size() > 2) {
      BadLine(path, e.line, "expected: IO name = IO name[, delay ms], both in [io]", e.raw);
    } else if (f.size() == 2 && (!ParseInt(f[1], &delay) || delay < 0)) {
      BadLine(path, e.line, "delay must be an integer from 0", e.raw);
    } else {
      // Appends, so one source can drive several targets. Without a second field the delay is 0.
      m.links[from->number].push_back(Link{to->number, delay});
    }
  }
}

}  // namespace

int32_t CMachine::LoadMachine(const std::string& path) {
  // Done before reading, so a missing file leaves an empty machine and not the previous one.
  DropAll();
  std::vector<IniSection> secs;
  if (!ReadIni(path, &secs)) return DEVHUB_E_NOTFOUND;  // no file: a machine without parts
  Loader load{*this, path};
  // These point into secs, which must not grow or be reordered until the links are read.
  std::vector<const IniSection*> link_secs;
  std::map<std::string, bool> seen;
  for (const IniSection& sec : secs) {
    int32_t id = 0;
    const bool has_id = ParseInt(sec.rest, &id) && id >= 1;
    const bool once = seen.emplace(sec.kind + " " + sec.rest, true).second;
    // Tested before the repeat check, so several [io] or [link] sections are allowed and all are
    // read.
    if (sec.kind == "io" && sec.rest.empty()) {
      load.Io(sec);
    } else if (sec.kind == "link" && sec.rest.empty()) {
      link_secs.push_back(&sec);
    } else if (!has_id || !once ||
               (sec.kind != "station" && sec.kind != "vision" && sec.kind != "card")) {
      BadLine(path, sec.line, "unknown or repeated section, its lines skipped",
              "[" + sec.kind + " " + sec.rest + "]");
    } else if (sec.kind == "station") {
      load.Station(sec, id);
    } else if (sec.kind == "vision") {
      load.Vision(sec, id);
    } else {
      load.Card(sec, id);
    }
  }
  // Runs last so that a [link] section may stand above the [io] section it refers to.
  for (const IniSection* sec : link_secs) load.Links(*sec);
  return DEVHUB_OK;
}

// ---- points.ini -----------------------------------------------------------------------------

namespace {

// number = name, x, y, z, u, v, w (missing coordinates are 0)
bool ParsePoint(const IniEntry& e, int32_t* number, StationPointRec* rec) {
  const std::vector<std::string> f = SplitFields(e.value);
  if (!ParseInt(e.key, number) || f.size() > 1 + DEVHUB_MAX_AXES) return false;
  if (f[0].size() >= DEVHUB_NAME_SIZE) return false;
  rec->name = f[0];
  for (size_t i = 1; i < f.size(); ++i) {
    if (!ParseDouble(f[i], &rec->axis[i - 1])) return false;
  }
  return true;
}

// pallet N = origin, last of the first row, last of the first column, columns, rows
bool ParsePallet(const IniEntry& e, int32_t* number, Pallet* p) {
  const std::string key = Lower(e.key);
  if (key.rfind("pallet", 0) != 0 || !ParseInt(Trim(key.substr(6)), number)) return false;
  const std::vector<std::string> f = SplitFields(e.value);
  return f.size() == 5 && ParseInt(f[0], &p->origin) && ParseInt(f[1], &p->col_end) &&
         ParseInt(f[2], &p->row_end) && ParseInt(f[3], &p->cols) && ParseInt(f[4], &p->rows) &&
         p->cols >= 1 && p->rows >= 1;
}

// A key starting with a letter is read as a pallet, any other as a point. Each entry is parsed
// into fresh locals, so a half-parsed one never reaches the table.
void LoadTable(const std::string& path, const IniSection& sec, PointTable* table) {
  for (const IniEntry& e : sec.entries) {
    int32_t number = 0;
    StationPointRec rec;
    Pallet pallet;
    if (isalpha(static_cast<unsigned char>(e.key[0]))) {
      if (!ParsePallet(e, &number, &pallet)) {
        BadLine(path, e.line, "expected: pallet N = origin, col end, row end, cols, rows", e.raw);
      } else if (!table->pallets.emplace(number, pallet).second) {
        BadLine(path, e.line, "pallet given twice", e.raw);
      }
      continue;
    }
    if (!ParsePoint(e, &number, &rec)) {
      BadLine(path, e.line, "expected: number = name, x, y, z, u, v, w", e.raw);
      continue;
    }
    bool taken = table->points.count(number) != 0;
    // Names must be unique within a station's table, but any number of points may have none.
    for (const auto& [n, other] : table->points)
      taken = taken || (!rec.name.empty() && other.name == rec.name);
    if (taken) {
      BadLine(path, e.line, "point number or name given twice", e.raw);
    } else {
      table->points.emplace(number, rec);
    }
  }
}

}  // namespace

int32_t CMachine::LoadPoints(const std::string& path) {
  points.clear();
  std::vector<IniSection> secs;
  if (!ReadIni(path, &secs)) return DEVHUB_E_NOTFOUND;
  std::map<int32_t, bool> seen;
  for (const IniSection& sec : secs) {
    int32_t id = 0;
    // Repeats are detected by the parsed number, so "[station 1]" and "[station 01]" count as the
    // same section and the first wins.
    if (sec.kind != "station" || !ParseInt(sec.rest, &id) || !seen.emplace(id, true).second) {
      BadLine(path, sec.line, "unknown or repeated section, its lines skipped",
              "[" + sec.kind + " " + sec.rest + "]");
      continue;
    }
    LoadTable(path, sec, &points[id]);
  }
  return DEVHUB_OK;
}

}  // namespace devhub

#include "pexctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include "pex.h"
#include "pexctl_items.h"
#include "relay_client.h"
#include "wiretable.h"

namespace {

using pexctl::Item;

constexpr const char* kDefaultAddress = "tcp://127.0.0.1:7470";
constexpr int kDefaultTimeoutMs = 5000;

const char* kUsage =
    "usage: pexctl [--connect ADDR] [--keys DIR] [--timeout MS] call NAME [ARG...]\n"
    "       pexctl [--connect ADDR] [--keys DIR] [--timeout MS] status\n"
    "       pexctl [--connect ADDR] [--keys DIR] [--timeout MS] watch\n"
    "       pexctl keygen DIR [NAME]\n"
    "ARG: a value for the next argument, or NAME=VALUE for an argument or a record field.\n"
    "'pexctl call' alone lists the functions and their arguments.\n";

struct Options {
  std::string address = kDefaultAddress;
  std::string keys;
  int timeoutMs = kDefaultTimeoutMs;
};

// One connection for the command's life.
class Session {
 public:
  Session(std::ostream& err) : err_(err) {}
  ~Session() { relayc_disconnect(client_); }
  bool Open(const Options& o) {
    int rc = relayc_connect(o.address.c_str(), o.keys.empty() ? nullptr : o.keys.c_str(),
                            o.timeoutMs, &client_);
    if (rc != RELAYC_OK) {
      err_ << "pexctl: cannot connect to " << o.address << ": " << relayc_strerror(rc) << " (" << rc
           << ")\n";
      return false;
    }
    return true;
  }
  relay_client* client() { return client_; }

  // Calls a function: true with its status and the items after it.
  bool Call(const char* name, const std::vector<Item>& request, int32_t* status,
            std::vector<Item>* rest) {
    std::vector<relay_item> items;
    for (const Item& i : request) {
      items.push_back(relay_item{i.kind, i.bytes.data(), uint32_t(i.bytes.size())});
    }
    relay_reply* reply = nullptr;
    int rc = relayc_call(client_, name, items.data(), int(items.size()), &reply);
    if (rc != RELAYC_OK) {
      err_ << "pexctl: " << name << ": " << relayc_strerror(rc) << " (" << rc << ")\n";
      return false;
    }
    bool ok = relayc_reply_status(reply, status) == RELAYC_OK;
    rest->clear();
    for (int i = 1; ok && i < relayc_reply_count(reply); ++i) {
      relay_item it;
      relayc_reply_item(reply, i, &it);
      rest->push_back(Item{it.kind, std::string(static_cast<const char*>(it.data), it.size)});
    }
    relayc_reply_free(reply);
    if (!ok) err_ << "pexctl: " << name << ": the reply has no status item\n";
    return ok;
  }

 private:
  std::ostream& err_;
  relay_client* client_ = nullptr;
};

int32_t I32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
  return int32_t(v);
}

// The engine's code texts live in the engine; the code alone is printed.
int Failed(std::ostream& err, const char* name, int32_t status) {
  err << "pexctl: " << name << " returned " << status << '\n';
  return kPexctlFailed;
}

int ListFunctions(std::ostream& out) {
  for (const pexwire::FunctionSpec& fn : pexwire::Functions()) out << pexctl::Usage(fn) << '\n';
  return kPexctlUsage;
}

int Call(const Options& o, const std::vector<std::string>& args, std::ostream& out,
         std::ostream& err) {
  if (args.empty()) return ListFunctions(err);
  const pexwire::FunctionSpec* fn = pexwire::Find(args[0]);
  if (fn == nullptr) {
    err << "pexctl: no function '" << pexctl::Printable(args[0]) << "' is served\n";
    return kPexctlUsage;
  }
  std::vector<Item> request;
  std::string error;
  if (!pexctl::EncodeRequest(*fn, {args.begin() + 1, args.end()}, &request, &error)) {
    err << "pexctl: " << fn->name << ": " << error << "\nusage: pexctl call " << pexctl::Usage(*fn)
        << '\n';
    return kPexctlUsage;
  }
  Session s(err);
  if (!s.Open(o)) return kPexctlRelay;
  int32_t status;
  std::vector<Item> rest;
  if (!s.Call(fn->name, request, &status, &rest)) return kPexctlRelay;
  out << "status: " << status << '\n';
  if (!pexctl::PrintReply(*fn, status, rest, out, &error)) {
    err << "pexctl: " << fn->name << ": " << error << '\n';
    return kPexctlRelay;
  }
  return status < 0 ? Failed(err, fn->name, status) : kPexctlOk;
}

const char* SystemStatusName(int32_t s) {
  static const char* names[] = {"not initialised", "emergency stop", "waiting for reset",
                                "ready",           "resetting",      "stopping",
                                "paused",          "working"};
  return s >= 0 && s < 8 ? names[s] : "?";
}

const char* FlowStatusName(int32_t s) {
  static const char* names[] = {"ready", "running", "paused", "stopped", "error", "break"};
  return s >= 0 && s < 6 ? names[s] : "?";
}

int Status(const Options& o, std::ostream& out, std::ostream& err) {
  Session s(err);
  if (!s.Open(o)) return kPexctlRelay;
  int32_t status;
  std::vector<Item> rest;
  if (!s.Call("get_pex_status", {}, &status, &rest)) return kPexctlRelay;
  out << "system: " << status << " (" << SystemStatusName(status) << ")\n";
  int32_t count;
  std::vector<Item> procs;
  if (!s.Call("get_all_proc", {}, &count, &procs)) return kPexctlRelay;
  if (count < 0) return Failed(err, "get_all_proc", count);
  out << "pid   status         step   type  name\n";
  for (const Item& proc : procs) {
    if (proc.bytes.size() != sizeof(TProcInfo)) {
      err << "pexctl: get_all_proc: an entry is not a TProcInfo\n";
      return kPexctlRelay;
    }
    TProcInfo info;
    std::memcpy(&info, proc.bytes.data(), sizeof info);
    info.name[sizeof info.name - 1] = '\0';
    std::string pid(4, '\0');
    std::memcpy(pid.data(), &info.pid, 4);
    int32_t flow;
    std::vector<Item> step;
    if (!s.Call("get_proc_status", {Item{1, pid}}, &flow, &step)) return kPexctlRelay;
    int32_t runStep = step.size() == 1 && step[0].bytes.size() == 4 ? I32At(step[0].bytes, 0) : 0;
    char line[96];
    std::snprintf(line, sizeof line, "%-5d %-14s %-6d %-5d ", info.pid,
                  (std::to_string(flow) + " " + FlowStatusName(flow)).c_str(), runStep, info.type);
    out << line << pexctl::Printable(info.name) << '\n';
  }
  return kPexctlOk;
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case PEX_NOTIFY_CALLAPP:
      return "callapp";
    case PEX_NOTIFY_ERROR:
      return "error";
    case PEX_NOTIFY_ALARM:
      return "alarm";
  }
  return "?";
}

struct Watch {
  std::ostream* out;
  std::mutex outMu;
  std::atomic<bool> lost{false};
};

int32_t OnProcReCall(void* user, const char*, const relay_item* items, int count) {
  auto* w = static_cast<Watch*>(user);
  if (count != 2 || items[0].size != 4 || items[1].size != 4) return PEX_E_INVALID;
  int32_t kind, nid;
  std::memcpy(&kind, items[0].data, 4);
  std::memcpy(&nid, items[1].data, 4);
  std::lock_guard<std::mutex> g(w->outMu);
  *w->out << "ProcReCall kind=" << kind << " (" << KindName(kind) << ") nid=" << nid << std::endl;
  return 0;
}

void OnLost(void* user) { static_cast<Watch*>(user)->lost = true; }

int WatchEvents(const Options& o, std::ostream& out, std::ostream& err,
                const std::atomic<bool>& stop) {
  Session s(err);
  if (!s.Open(o)) return kPexctlRelay;
  Watch w;
  w.out = &out;
  relayc_set_handler(s.client(), "ProcReCall", OnProcReCall, &w);
  relayc_set_lost(s.client(), OnLost, &w);
  {
    // Before the registration: the first event may come at once after it.
    std::lock_guard<std::mutex> g(w.outMu);
    out << "watching; Ctrl-C ends" << std::endl;
  }
  int32_t status;
  std::vector<Item> rest;
  if (!s.Call("regist_proc_notify", {}, &status, &rest)) return kPexctlRelay;
  if (status < 0) return Failed(err, "regist_proc_notify", status);
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polls the stop flag
    if (w.lost.exchange(false)) {
      // The server no longer knows the registration (it restarted or gave us up).
      bool ok = s.Call("regist_proc_notify", {}, &status, &rest);
      std::lock_guard<std::mutex> g(w.outMu);
      out << "registration lost; registered again: " << (ok ? std::to_string(status) : "failed")
          << std::endl;
    }
  }
  s.Call("unregist_proc_notify", {}, &status, &rest);
  relayc_set_handler(s.client(), "ProcReCall", nullptr, nullptr);
  relayc_set_lost(s.client(), nullptr, nullptr);
  return kPexctlOk;
}

// Writes text as a new file of that mode; false when it exists or cannot be written.
bool WriteNew(const std::string& path, const std::string& text, mode_t mode, std::ostream& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    err << "pexctl: cannot create " << path << ": " << std::strerror(errno) << '\n';
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) err << "pexctl: cannot write " << path << '\n';
  return ok;
}

int Keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) {
    err << kUsage;
    return kPexctlUsage;
  }
  const std::string& dir = args[0];
  std::string name = args.size() > 1 ? args[1] : "client";
  if (name.empty() || name.find('/') != std::string::npos) {
    err << "pexctl: keygen: NAME must be a bare file name\n";
    return kPexctlUsage;
  }
  ::mkdir(dir.c_str(), 0700);
  char pub[41], sec[41];
  if (int rc = relayc_keygen(pub, sec); rc != RELAYC_OK) {
    err << "pexctl: keygen: " << relayc_strerror(rc) << '\n';
    return kPexctlRelay;
  }
  std::string secret = std::string(sec) + "\n";
  std::memset(sec, 0, sizeof sec);
  bool ok = WriteNew(dir + "/" + name + ".key", secret, 0600, err);
  std::fill(secret.begin(), secret.end(), '\0');
  if (!ok) return kPexctlUsage;
  if (!WriteNew(dir + "/" + name + ".pub", std::string(pub) + "\n", 0644, err)) {
    return kPexctlUsage;
  }
  out << pub << '\n';
  return kPexctlOk;
}

}  // namespace

int RunPexctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const std::atomic<bool>& stop) {
  Options o;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    if (i + 1 >= args.size()) {
      err << kUsage;
      return kPexctlUsage;
    }
    const std::string& value = args[i + 1];
    if (args[i] == "--connect") {
      o.address = value;
    } else if (args[i] == "--keys") {
      o.keys = value;
    } else if (args[i] == "--timeout") {
      o.timeoutMs = std::atoi(value.c_str());
      if (o.timeoutMs <= 0) {
        err << "pexctl: --timeout takes milliseconds\n";
        return kPexctlUsage;
      }
    } else {
      err << "pexctl: unknown option " << args[i] << '\n' << kUsage;
      return kPexctlUsage;
    }
  }
  if (i == args.size()) {
    err << kUsage;
    return kPexctlUsage;
  }
  const std::string& command = args[i];
  std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
  if (command == "call") return Call(o, rest, out, err);
  if (command == "status" && rest.empty()) return Status(o, out, err);
  if (command == "watch" && rest.empty()) return WatchEvents(o, out, err, stop);
  if (command == "keygen") return Keygen(rest, out, err);
  err << kUsage;
  return kPexctlUsage;
}

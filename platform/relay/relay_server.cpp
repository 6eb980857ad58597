// The relay server: configuration, the socket thread that alone touches the ROUTER, the ZAP
// handler, the serving threads, peers and the calls made to them.
//
// Locking: one mutex (Server::mu_) guards the peers, their queues, the serving threads'
// bookkeeping, the outbox and the calls waiting for a peer's answer. It is held only for
// bookkeeping, never across a stub, a socket send or a wait for another thread (waits on a
// condition release it). The socket thread keeps the connections by routing id (links_) to
// itself, so that a message from a known peer takes no lock. The registrations and the
// peer-gone function have a leaf mutex of their own.
//
// Latency: handing a call to a serving thread and its answer back are the costs the relay adds
// to a bare round trip. While calls run, the socket thread and one idle serving thread wait a
// short, bounded while (kSpin) without sleeping, so that a short call and the next one cost no
// wake-up of a sleeping thread.
#include "relay_server.h"

#include <zmq.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "oskit.h"
#include "prefs.h"
#include "relay.h"
#include "relay_call.h"
#include "relay_keys.h"
#include "relay_wire.h"
#include "relay_zmq.h"

#if defined(__FILE_NAME__)
#define RELAY_SRC __FILE_NAME__
#else
#define RELAY_SRC __FILE__
#endif
// Level 1: why something was refused; level 4: serving starts and ends, peers come and go.
#define RELAY_ERR(fn, ...) trace(1, RELAY_SRC, __LINE__, fn, __VA_ARGS__)
#define RELAY_INFO(...) trace(4, nullptr, 0, nullptr, __VA_ARGS__)

using relay_wire::ItemRef;
using relay_wire::Message;
using relay_wire::MsgType;
using relay_wire::ReadError;

struct RelayResult {
  std::string body;
  std::vector<ItemRef> items;
};

namespace relay_server {

int ReadServeConfig(ServeConfig* out) {
  *out = ServeConfig{};
  const char* listen = get_sys_cfg("relay", "listen");
  out->listen = listen != nullptr ? listen : kDefaultListen;
  if (out->listen.empty()) return 0;
  const char* secretFile = get_sys_cfg("relay", "secret_key");
  const char* keysFile = get_sys_cfg("relay", "client_keys");
  bool named = (secretFile != nullptr && *secretFile) || (keysFile != nullptr && *keysFile);
  auto refuse = [out] {
    relay_keys::Wipe(&out->secretKey);
    out->listen.clear();
    return RELAY_E_CONFIG;
  };
  if (!named) {
    if (relay_keys::IsLoopback(out->listen)) return 0;
    RELAY_ERR("relay::ReadServeConfig",
              "'%s' is no loopback address and no keys are named: not serving",
              out->listen.c_str());
    return refuse();
  }
  if (!zmq_has("curve")) {
    RELAY_ERR("relay::ReadServeConfig", "keys are named but CURVE is missing: not serving");
    return refuse();
  }
  if (secretFile == nullptr || !*secretFile || keysFile == nullptr || !*keysFile) {
    RELAY_ERR("relay::ReadServeConfig",
              "CURVE needs both \"secret_key\" and \"client_keys\": not serving");
    return refuse();
  }
  std::string secretPath = resolve_path(secretFile);
  out->secretKey = relay_keys::ReadOneKey(secretPath);
  if (out->secretKey.empty()) {
    RELAY_ERR("relay::ReadServeConfig", "no secret key in '%s': not serving", secretPath.c_str());
    return refuse();
  }
  std::string keysPath = resolve_path(keysFile);
  std::vector<int> bad;
  if (!relay_keys::ReadKeyFile(keysPath, &out->clientKeys, &bad)) {
    RELAY_ERR("relay::ReadServeConfig", "cannot read '%s': not serving", keysPath.c_str());
    return refuse();
  }
  for (int line : bad) {
    RELAY_ERR("relay::ReadServeConfig", "line %d of '%s' is no key: skipped", line,
              keysPath.c_str());
  }
  if (out->clientKeys.empty()) {
    RELAY_ERR("relay::ReadServeConfig", "no client key in '%s': not serving", keysPath.c_str());
    return refuse();
  }
  out->curve = true;
  return 0;
}

}  // namespace relay_server

namespace {

using relay_server::ServeConfig;

constexpr int kTickMs = 100;  // the socket thread's longest sleep: timers run this often
// After handing out a call the socket thread polls without sleeping for this long while calls
// run, so that a short call's answer leaves without a wake-up of the socket thread (which costs
// more than the call itself).
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr auto kSpinStep = std::chrono::microseconds(20);  // polls the sockets this often then
constexpr int kReceiveBurst = 256;   // messages read before the outbox is served again
constexpr int kRcvHwm = 64;          // messages buffered per connection before TCP holds back
constexpr int kFinalLingerMs = 500;  // how long the last answers may take to leave at the end
constexpr const char* kZapEndpoint = "inproc://zeromq.zap.01";

// A message whose CURVE key is not the one its connection authenticated with: dropped unanswered.
constexpr const char* kOtherKey = "not the key of its connection";

thread_local bool tl_socketThread = false;
thread_local bool tl_servingThread = false;

// ---- registrations -----------------------------------------------------------------------------

struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, RelayFn> funs;
  RelayPeerGoneFn goneFn = nullptr;
  void* goneUser = nullptr;
};

Registry& Reg() {
  static Registry* r = new Registry;  // lives for the process: stubs may be looked up at its end
  return *r;
}

RelayFn FindFun(std::string_view name) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  auto it = r.funs.find(std::string(name));
  return it == r.funs.end() ? nullptr : it->second;
}

// ---- zmq helpers -------------------------------------------------------------------------------

using relay_zmq::Frame;
using relay_zmq::SetInt;

// The options every relay socket carries: no lingering, bounded frames, ZMTP heartbeats.
void SetCommonOptions(void* sock) {
  SetInt(sock, ZMQ_LINGER, 0);
  int64_t maxFrame = relay_wire::kMaxFrame;
  zmq_setsockopt(sock, ZMQ_MAXMSGSIZE, &maxFrame, sizeof maxFrame);
  SetInt(sock, ZMQ_RCVHWM, kRcvHwm);
  SetInt(sock, ZMQ_HEARTBEAT_IVL, 1000);
  SetInt(sock, ZMQ_HEARTBEAT_TIMEOUT, int(RELAY_PEER_SILENCE_MS));
}

// ---- the server --------------------------------------------------------------------------------

struct Job {
  bool gone = false;  // the peer-gone report, the last job of a peer
  uint32_t seq = 0;
  std::string name;
  RelayFn fn = nullptr;
  std::string body;
  std::vector<ItemRef> items;
};

// A connection as the socket thread knows it.
struct Link {
  RelayPeer id = 0;
  std::string userId;     // the CURVE key it authenticated with; "" without CURVE
  uint32_t lastSeen = 0;  // tick of its last message
};

struct Peer {
  RelayPeer id = 0;
  std::string routing;
  bool connected = true;
  bool busy = false;   // a serving thread runs one of its jobs
  bool ready = false;  // waits in the ready queue
  int calls = 0;       // calls waiting or running
  std::deque<Job> jobs;
};

// A message for the socket thread to send.
struct Outgoing {
  RelayPeer peer = 0;
  std::string routing;
  uint8_t header[relay_wire::kHeaderSize];
  std::string name;
  std::string body;
};

// A call to a peer waiting for its answer.
struct Pending {
  RelayPeer peer = 0;
  uint32_t since = 0;
  bool done = false;
  std::unique_ptr<RelayResult> result;
  std::condition_variable cv;
};

Outgoing MakeOutgoing(RelayPeer peer, std::string routing, MsgType type, uint32_t seq,
                      std::string_view name, std::string body = {}) {
  Outgoing out;
  out.peer = peer;
  out.routing = std::move(routing);
  relay_wire::PutHeader(out.header, type, seq);
  out.name = std::string(name);
  out.body = std::move(body);
  return out;
}

class Server {
 public:
  ~Server();
  // Binds and starts the threads; 0, RELAY_E_BIND.
  int Start(ServeConfig& cfg);
  void Stop();

  const std::string& endpoint() const { return endpoint_; }
  bool IsConnected(RelayPeer peer);
  RelayResult* Call(RelayPeer peer, const char* name, std::string body);

 private:
  void SocketLoop();
  void ServeLoop();
  void ZapLoop();

  bool ReceiveOne();
  void Handle(const std::string& routing, Frame* frames, size_t count);
  RelayPeer AttachPeer(const std::string& routing, const std::string& user, const char** refusal);
  void Admit(RelayPeer id, const std::string& routing, const Message& msg);
  void Answer(RelayPeer id, const Message& msg);
  void ServeOutbox();
  void RunTimers();
  bool SendTo(const Outgoing& out);
  void SendDirect(const Outgoing& out);
  void PeerGone(RelayPeer id, const char* why);
  void PeerGoneLocked(RelayPeer id, const char* why);
  void MakeReadyLocked(Peer& p);
  void WakeLocked();
  Outgoing RunCall(RelayPeer id, const std::string& routing, Job& job);

  void* ctx_ = nullptr;
  void* router_ = nullptr;    // the socket thread's
  void* wakePull_ = nullptr;  // the socket thread's
  void* zap_ = nullptr;       // the ZAP thread's
  std::string endpoint_;
  std::set<std::string> clientKeys_;  // read by the ZAP thread only
  std::thread socketThread_;
  std::thread zapThread_;

  std::mutex mu_;
  std::condition_variable workCv_;  // a peer became ready, or serving ends
  bool stopping_ = false;
  std::atomic<bool> ending_{false};  // stopping_, read by the socket thread without mu_
  std::atomic<int> callsOut_{0};     // calls admitted whose answer is not queued yet
  void* wakePush_ = nullptr;         // used under mu_ by any thread
  bool wakePending_ = false;
  std::atomic<bool> answerQueued_{false};      // wakePending_, for the spinning socket thread
  RelayPeer lastPeer_ = 0;                     // socket thread only, once serving
  std::unordered_map<RelayPeer, Peer> peers_;  // connected ones and gone ones whose
                                               // report has not run yet
  std::deque<RelayPeer> ready_;
  std::atomic<int> readyCount_{0};  // ready_.size(), for the spinning serving thread
  bool spinner_ = false;            // an idle serving thread waits without sleeping
  std::vector<std::thread> serving_;
  int idle_ = 0;     // serving threads not running a job
  int running_ = 0;  // jobs running
  std::vector<Outgoing> outbox_;
  uint32_t callSeq_ = 0;
  std::unordered_map<uint32_t, std::shared_ptr<Pending>> pending_;
  // The socket thread's own, without a lock: the connected peers by routing id.
  std::unordered_map<std::string, Link> links_;
  uint32_t lastTimers_ = 0;                          // socket thread only
  std::chrono::steady_clock::time_point spinUntil_;  // socket thread only
};

Server::~Server() {
  if (ctx_ != nullptr) zmq_ctx_term(ctx_);
}

int Server::Start(ServeConfig& cfg) {
  ctx_ = zmq_ctx_new();
  if (cfg.curve) {
    // The ZAP handler must be bound before the ROUTER: a CURVE socket without one lets every
    // client in.
    clientKeys_.insert(cfg.clientKeys.begin(), cfg.clientKeys.end());
    zap_ = zmq_socket(ctx_, ZMQ_REP);
    SetInt(zap_, ZMQ_LINGER, 0);
    if (zmq_bind(zap_, kZapEndpoint) != 0) {
      RELAY_ERR("relay::Start", "ZAP handler: %s", zmq_strerror(errno));
      zmq_close(zap_);
      return RELAY_E_BIND;
    }
    zapThread_ = std::thread([this] { ZapLoop(); });
  }
  router_ = zmq_socket(ctx_, ZMQ_ROUTER);
  SetCommonOptions(router_);
  SetInt(router_, ZMQ_ROUTER_MANDATORY, 1);
  if (cfg.listen.find('[') != std::string::npos) SetInt(router_, ZMQ_IPV6, 1);
  std::string publicKey;
  if (cfg.curve) {
    publicKey = relay_keys::PublicOf(cfg.secretKey);
    SetInt(router_, ZMQ_CURVE_SERVER, 1);
    zmq_setsockopt(router_, ZMQ_CURVE_SECRETKEY, cfg.secretKey.data(), cfg.secretKey.size());
    zmq_setsockopt(router_, ZMQ_ZAP_DOMAIN, "pex", 3);
  }
  relay_keys::Wipe(&cfg.secretKey);
  int rc = zmq_bind(router_, cfg.listen.c_str());
  if (rc != 0) {
    RELAY_ERR("relay::Start", "cannot bind '%s': %s", cfg.listen.c_str(), zmq_strerror(errno));
    zmq_close(router_);
    router_ = nullptr;
    if (zap_ != nullptr) {
      zmq_ctx_shutdown(ctx_);
      zapThread_.join();
    }
    return RELAY_E_BIND;
  }
  char last[256] = "";
  size_t lastSize = sizeof last;
  zmq_getsockopt(router_, ZMQ_LAST_ENDPOINT, last, &lastSize);
  endpoint_ = last;

  std::string wake = "inproc://relay-wake";
  wakePull_ = zmq_socket(ctx_, ZMQ_PULL);
  SetInt(wakePull_, ZMQ_LINGER, 0);
  zmq_bind(wakePull_, wake.c_str());
  wakePush_ = zmq_socket(ctx_, ZMQ_PUSH);
  SetInt(wakePush_, ZMQ_LINGER, 0);
  zmq_connect(wakePush_, wake.c_str());

  // Connection ids count up from a random base, so that a client that reconnects to a new
  // server (also after a restart of the process) sees its id change and knows that its
  // registrations are gone.
  std::random_device rd;
  lastPeer_ = (uint64_t(rd()) << 32 | rd()) & ~uint64_t(0xFFFFFFFF);
  lastTimers_ = sys_GetTickCount();
  socketThread_ = std::thread([this] { SocketLoop(); });
  if (cfg.curve) {
    RELAY_INFO("relay: serving %s with CURVE, server key %s, %zu client keys", endpoint_.c_str(),
               publicKey.c_str(), clientKeys_.size());
  } else {
    RELAY_INFO("relay: serving %s", endpoint_.c_str());
  }
  return 0;
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
    ending_ = true;
    // Calls not yet started are answered at once; gone reports are dropped with them.
    for (auto& [id, p] : peers_) {
      for (Job& job : p.jobs) {
        if (!job.gone) {
          outbox_.push_back(MakeOutgoing(id, p.routing, MsgType::Error, job.seq, job.name));
          --callsOut_;
        }
      }
      p.jobs.clear();
      p.ready = false;
    }
    ready_.clear();
    readyCount_ = 0;
    for (auto& [seq, pend] : pending_) {
      pend->done = true;
      pend->cv.notify_all();
    }
    pending_.clear();
    WakeLocked();
    workCv_.notify_all();
  }
  socketThread_.join();
  for (std::thread& t : serving_) t.join();
  serving_.clear();
  zmq_close(wakePush_);
  wakePush_ = nullptr;
  if (zap_ != nullptr) {
    zmq_ctx_shutdown(ctx_);  // ends the ZAP thread's wait, once the ROUTER is closed
    zapThread_.join();
  }
  RELAY_INFO("relay: serving %s ended", endpoint_.c_str());
}

void Server::WakeLocked() {
  if (wakePending_ || wakePush_ == nullptr) return;
  wakePending_ = true;
  answerQueued_.store(true, std::memory_order_release);
  zmq_send(wakePush_, "", 0, ZMQ_DONTWAIT);
}

// ---- the socket thread
// ---------------------------------------------------------------------------

void Server::SocketLoop() {
  tl_socketThread = true;
  zmq_pollitem_t items[] = {{router_, 0, ZMQ_POLLIN, 0}, {wakePull_, 0, ZMQ_POLLIN, 0}};
  bool spin = false;
  for (;;) {
    if (spin) {
      // Between polls of the sockets, wait on the flag alone: a poll costs system calls.
      auto until = std::chrono::steady_clock::now() + kSpinStep;
      while (!answerQueued_.load(std::memory_order_acquire) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
    }
    zmq_poll(items, 2, spin ? 0 : kTickMs);
    for (int i = 0; i < kReceiveBurst && ReceiveOne(); ++i) {}
    if ((items[1].revents & ZMQ_POLLIN) != 0) ServeOutbox();
    RunTimers();
    if (ending_) {
      std::lock_guard<std::mutex> g(mu_);
      if (running_ == 0 && outbox_.empty() && !wakePending_) break;
    }
    spin = callsOut_ > 0 && std::chrono::steady_clock::now() < spinUntil_;
  }
  ServeOutbox();
  SetInt(router_, ZMQ_LINGER, kFinalLingerMs);
  zmq_close(router_);
  zmq_close(wakePull_);
}

bool Server::ReceiveOne() {
  Frame routing;
  if (zmq_msg_recv(&routing.msg, router_, ZMQ_DONTWAIT) < 0) return false;
  // The first three frames are kept; the rest of a message of another shape is only counted.
  Frame frames[3];
  size_t count = 0;
  bool more = zmq_msg_more(&routing.msg) != 0;
  while (more) {
    Frame part;
    if (zmq_msg_recv(&part.msg, router_, 0) < 0) break;
    more = zmq_msg_more(&part.msg) != 0;
    if (count < 3) zmq_msg_move(&frames[count].msg, &part.msg);
    ++count;
  }
  Handle(std::string(routing.view()), frames, count);
  return true;
}

void Server::Handle(const std::string& routing, Frame* frames, size_t count) {
  const char* userId = count > 0 ? zmq_msg_gets(&frames[0].msg, "User-Id") : nullptr;
  std::string user = userId != nullptr ? userId : "";
  std::string_view views[3];
  for (size_t i = 0; i < count && i < 3; ++i) views[i] = frames[i].view();
  Message msg;
  ReadError err = relay_wire::ReadMessage(views, count, &msg);
  relay_wire::Header header;
  bool headerOk = count > 0 && relay_wire::ReadHeader(views[0], &header) == ReadError::Ok;
  std::string_view name = count > 1 && views[1].size() <= relay_wire::kMaxName &&
                                  views[1].find('\0') == std::string_view::npos
                              ? views[1]
                              : std::string_view();
  const char* refusal = "";
  RelayPeer id = AttachPeer(routing, user, &refusal);
  if (id == 0) {
    RELAY_ERR("relay::Handle", "message refused: %s", refusal);
    if (refusal != kOtherKey) {
      SendDirect(MakeOutgoing(0, routing, MsgType::Error, headerOk ? header.seq : 0, name));
    }
    return;
  }
  if (err != ReadError::Ok) {
    // Answers are never answered, so two ends can never bounce errors back and forth.
    bool answer = headerOk && (header.type == MsgType::Result || header.type == MsgType::Error ||
                               header.type == MsgType::Pong);
    RELAY_ERR("relay::Handle", "peer %llu: message of %zu frames refused: %s",
              (unsigned long long)id, count, relay_wire::ReadErrorText(err));
    if (!answer) {
      SendDirect(MakeOutgoing(id, routing, MsgType::Error, headerOk ? header.seq : 0, name));
    }
    return;
  }
  switch (msg.header.type) {
    case MsgType::Ping: {
      unsigned char idBytes[8];
      relay_wire::PutU64(idBytes, id);
      std::string body;
      relay_wire::AppendRaw(&body, idBytes, sizeof idBytes);
      SendDirect(MakeOutgoing(id, routing, MsgType::Pong, msg.header.seq, "", std::move(body)));
      break;
    }
    case MsgType::Bye:
      PeerGone(id, "bye");
      break;
    case MsgType::Call:
      Admit(id, routing, msg);
      break;
    case MsgType::Result:
    case MsgType::Error:
      Answer(id, msg);
      break;
    case MsgType::Pong:
      break;
  }
}

// The peer a message comes from, a new one for a new connection; 0 with the reason when the
// message is refused.
RelayPeer Server::AttachPeer(const std::string& routing, const std::string& user,
                             const char** refusal) {
  auto it = links_.find(routing);
  if (it != links_.end()) {
    if (it->second.userId != user) {
      *refusal = kOtherKey;
      return 0;
    }
    it->second.lastSeen = sys_GetTickCount();
    return it->second.id;
  }
  if (ending_) {
    *refusal = "serving ends";
    return 0;
  }
  if (links_.size() >= size_t(RELAY_MAX_PEERS)) {
    *refusal = "too many peers connected";
    return 0;
  }
  RelayPeer id = ++lastPeer_;
  {
    std::lock_guard<std::mutex> g(mu_);
    Peer& p = peers_[id];
    p.id = id;
    p.routing = routing;
  }
  links_[routing] = Link{id, user, sys_GetTickCount()};
  return id;
}

void Server::Admit(RelayPeer id, const std::string& routing, const Message& msg) {
  RelayFn fn = FindFun(msg.name);
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    Peer& p = peers_[id];
    if (fn == nullptr) {
      refusal = "unknown name";
    } else if (stopping_) {
      refusal = "serving ends";
    } else if (p.calls >= RELAY_MAX_QUEUED) {
      refusal = "too many calls queued";
    } else {
      Job job;
      job.seq = msg.header.seq;
      job.name = std::string(msg.name);
      job.fn = fn;
      job.body = std::string(msg.body);
      job.items = msg.items;
      p.jobs.push_back(std::move(job));
      ++p.calls;
      ++callsOut_;
      MakeReadyLocked(p);
      spinUntil_ = std::chrono::steady_clock::now() + kSpin;
    }
  }
  if (refusal != nullptr) {
    RELAY_ERR("relay::Admit", "peer %llu: call of '%.*s' refused: %s", (unsigned long long)id,
              int(msg.name.size()), msg.name.data(), refusal);
    SendDirect(MakeOutgoing(id, routing, MsgType::Error, msg.header.seq, msg.name));
  }
}

void Server::MakeReadyLocked(Peer& p) {
  if (p.busy || p.ready || p.jobs.empty()) return;
  p.ready = true;
  ready_.push_back(p.id);
  readyCount_ = int(ready_.size());
  if (ready_.size() > size_t(idle_) && serving_.size() < size_t(RELAY_MAX_PEERS)) {
    ++idle_;
    serving_.emplace_back([this] { ServeLoop(); });
  }
  if (!spinner_ || ready_.size() > 1) workCv_.notify_one();  // a spinning thread takes one
}

void Server::Answer(RelayPeer id, const Message& msg) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = pending_.find(msg.header.seq);
  if (it == pending_.end() || it->second->peer != id) return;  // late, or not that peer's
  Pending& pend = *it->second;
  if (msg.header.type == MsgType::Result) {
    pend.result = std::make_unique<RelayResult>();
    pend.result->body = std::string(msg.body);
    pend.result->items = msg.items;
  }
  pend.done = true;
  pend.cv.notify_all();
  pending_.erase(it);
}

void Server::ServeOutbox() {
  {
    // Drain the wake-ups before the flag is cleared, so that none given after the swap is lost.
    Frame wake;
    while (zmq_msg_recv(&wake.msg, wakePull_, ZMQ_DONTWAIT) >= 0) {}
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> g(mu_);
    wakePending_ = false;
    answerQueued_.store(false, std::memory_order_relaxed);
    out.swap(outbox_);
  }
  for (const Outgoing& o : out) {
    if (!SendTo(o) && o.peer != 0) PeerGone(o.peer, "cannot take messages");
  }
}

void Server::SendDirect(const Outgoing& out) {
  if (!SendTo(out) && out.peer != 0) PeerGone(out.peer, "cannot take messages");
}

bool Server::SendTo(const Outgoing& out) {
  // ROUTER_MANDATORY: an unknown peer fails at the first frame (EHOSTUNREACH), as does one
  // whose queue is full (EAGAIN); once the first frame is taken, the rest are.
  if (zmq_send(router_, out.routing.data(), out.routing.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0) {
    return false;
  }
  zmq_send(router_, out.header, sizeof out.header, ZMQ_SNDMORE | ZMQ_DONTWAIT);
  zmq_send(router_, out.name.data(), out.name.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT);
  zmq_send(router_, out.body.data(), out.body.size(), ZMQ_DONTWAIT);
  return true;
}

void Server::RunTimers() {
  uint32_t now = sys_GetTickCount();
  if (sys_TickDiff(now, lastTimers_) < uint32_t(kTickMs) / 2) return;
  lastTimers_ = now;
  std::vector<RelayPeer> silent;
  for (const auto& [routing, link] : links_) {
    if (sys_TickDiff(now, link.lastSeen) > RELAY_PEER_SILENCE_MS) silent.push_back(link.id);
  }
  std::lock_guard<std::mutex> g(mu_);
  for (RelayPeer id : silent) PeerGoneLocked(id, "silent");
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (sys_TickDiff(now, it->second->since) >= RELAY_CALL_WAIT_MS) {
      it->second->done = true;
      it->second->cv.notify_all();
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::PeerGone(RelayPeer id, const char* why) {
  std::lock_guard<std::mutex> g(mu_);
  PeerGoneLocked(id, why);
}

void Server::PeerGoneLocked(RelayPeer id, const char* why) {
  auto it = peers_.find(id);
  if (it == peers_.end() || !it->second.connected) return;
  Peer& p = it->second;
  p.connected = false;
  links_.erase(p.routing);  // on the socket thread, which alone calls this
  RELAY_INFO("relay: peer %llu gone (%s)", (unsigned long long)id, why);
  // Its calls not yet started have no one to answer to.
  p.calls -= int(p.jobs.size());
  callsOut_ -= int(p.jobs.size());
  p.jobs.clear();
  for (auto pit = pending_.begin(); pit != pending_.end();) {
    if (pit->second->peer == id) {
      pit->second->done = true;
      pit->second->cv.notify_all();
      pit = pending_.erase(pit);
    } else {
      ++pit;
    }
  }
  if (stopping_) return;
  Job report;
  report.gone = true;
  p.jobs.push_back(std::move(report));
  MakeReadyLocked(p);
}

// ---- serving threads
// -----------------------------------------------------------------------------

void Server::ServeLoop() {
  tl_servingThread = true;
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    if (ready_.empty() && !stopping_ && !spinner_) {
      // One idle thread waits for the next call without sleeping for a while, so that calls
      // coming one after another are taken without a wake-up each.
      spinner_ = true;
      lk.unlock();
      auto until = std::chrono::steady_clock::now() + kSpin;
      while (readyCount_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lk.lock();
      spinner_ = false;
    }
    workCv_.wait(lk, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) break;  // serving ends
    RelayPeer id = ready_.front();
    ready_.pop_front();
    readyCount_ = int(ready_.size());
    Peer& p = peers_[id];
    p.ready = false;
    p.busy = true;
    Job job = std::move(p.jobs.front());
    p.jobs.pop_front();
    std::string routing = p.routing;
    --idle_;
    ++running_;
    lk.unlock();

    Outgoing out;
    if (job.gone) {
      RelayPeerGoneFn fn;
      void* user;
      {
        std::lock_guard<std::mutex> g(Reg().mu);
        fn = Reg().goneFn;
        user = Reg().goneUser;
      }
      if (fn != nullptr) fn(id, user);
    } else {
      out = RunCall(id, routing, job);
    }

    lk.lock();
    ++idle_;
    --running_;
    if (job.gone) {
      peers_.erase(id);
    } else {
      Peer& q = peers_[id];
      --q.calls;
      --callsOut_;
      q.busy = false;
      MakeReadyLocked(q);
      outbox_.push_back(std::move(out));
    }
    WakeLocked();
  }
}

Outgoing Server::RunCall(RelayPeer id, const std::string& routing, Job& job) {
  RelayCall call;
  call.peer = id;
  call.request = std::move(job.body);
  call.items = std::move(job.items);
  int32_t rc;
  try {
    rc = job.fn(&call);
  } catch (...) {
    rc = RELAY_E_ARG;
  }
  if (rc != 0 || call.replyTooLarge) {
    RELAY_ERR("relay::RunCall", "peer %llu: '%s' answered with an error (%d%s)",
              (unsigned long long)id, job.name.c_str(), rc,
              call.replyTooLarge ? ", reply too large" : "");
    return MakeOutgoing(id, routing, MsgType::Error, job.seq, job.name);
  }
  return MakeOutgoing(id, routing, MsgType::Result, job.seq, job.name, std::move(call.reply));
}

// ---- calls to peers
// ------------------------------------------------------------------------------

bool Server::IsConnected(RelayPeer peer) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = peers_.find(peer);
  return it != peers_.end() && it->second.connected && !stopping_;
}

RelayResult* Server::Call(RelayPeer peer, const char* name, std::string body) {
  if (tl_socketThread) return nullptr;
  auto pend = std::make_shared<Pending>();
  std::unique_lock<std::mutex> lk(mu_);
  auto it = peers_.find(peer);
  if (stopping_ || it == peers_.end() || !it->second.connected) return nullptr;
  uint32_t seq = ++callSeq_;
  pend->peer = peer;
  pend->since = sys_GetTickCount();
  pending_[seq] = pend;
  outbox_.push_back(
      MakeOutgoing(peer, it->second.routing, MsgType::Call, seq, name, std::move(body)));
  WakeLocked();
  // Bounded in real time here and on the (injectable) tick clock by the socket thread.
  pend->cv.wait_for(lk, std::chrono::milliseconds(RELAY_CALL_WAIT_MS), [&] { return pend->done; });
  pending_.erase(seq);
  return pend->result.release();
}

// ---- ZAP ---------------------------------------------------------------------------------------

void Server::ZapLoop() {
  for (;;) {
    std::vector<std::string> req;
    bool more = true;
    while (more) {
      Frame part;
      if (zmq_msg_recv(&part.msg, zap_, 0) < 0) {
        zmq_close(zap_);
        return;  // the context is shut down
      }
      req.emplace_back(part.view());
      more = zmq_msg_more(&part.msg) != 0;
    }
    // version, request id, domain, address, identity, mechanism, credentials
    std::string requestId = req.size() > 1 ? req[1] : "";
    std::string userId;
    bool allowed = false;
    if (req.size() >= 7 && req[0] == "1.0" && req[5] == "CURVE" && req[6].size() == 32) {
      char z85[relay_keys::kZ85Key + 1];
      zmq_z85_encode(z85, reinterpret_cast<const uint8_t*>(req[6].data()), 32);
      userId = z85;
      allowed = clientKeys_.count(userId) != 0;
      if (!allowed) {
        RELAY_ERR("relay::ZapLoop", "client key %s from %s refused", userId.c_str(),
                  req[3].c_str());
      }
    }
    const std::string reply[] = {"1.0",
                                 requestId,
                                 allowed ? "200" : "400",
                                 allowed ? "OK" : "unknown key",
                                 allowed ? userId : "",
                                 ""};
    for (size_t i = 0; i < 6; ++i) {
      zmq_send(zap_, reply[i].data(), reply[i].size(), i < 5 ? ZMQ_SNDMORE : 0);
    }
  }
}

// ---- the one server ----------------------------------------------------------------------------

std::mutex g_lifeMu;    // proxy_init and proxy_deinit, one at a time
std::mutex g_serverMu;  // the pointer alone, so that a caller never waits for a whole deinit

// Never destroyed: a program that ends without proxy_deinit must not wait at its exit for
// threads that still serve.
std::shared_ptr<Server>& ServerSlot() {
  static auto* slot = new std::shared_ptr<Server>;
  return *slot;
}

std::shared_ptr<Server> CurrentServer() {
  std::lock_guard<std::mutex> g(g_serverMu);
  return ServerSlot();
}

}  // namespace

int proxy_regist_fun(const char* name, RelayFn fn) {
  if (name == nullptr || *name == '\0' || std::strlen(name) > relay_wire::kMaxName) {
    return RELAY_E_ARG;
  }
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  if (fn == nullptr) {
    r.funs.erase(name);
  } else {
    r.funs[name] = fn;
  }
  return 0;
}

void relay_set_peer_gone(RelayPeerGoneFn fn, void* user) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> g(r.mu);
  r.goneFn = fn;
  r.goneUser = user;
}

int proxy_init() {
  std::lock_guard<std::mutex> life(g_lifeMu);
  if (CurrentServer() != nullptr) return 0;
  ServeConfig cfg;
  if (int rc = relay_server::ReadServeConfig(&cfg); rc != 0) return rc;
  if (cfg.listen.empty()) {
    RELAY_INFO("relay: \"listen\" is empty: not serving");
    return 0;
  }
  auto server = std::make_shared<Server>();
  int rc = server->Start(cfg);
  relay_keys::Wipe(&cfg.secretKey);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> g(g_serverMu);
  ServerSlot() = std::move(server);
  return 0;
}

void proxy_deinit() {
  if (tl_servingThread || tl_socketThread) {
    RELAY_ERR("proxy_deinit", "called on a relay thread, which it would wait for: refused");
    return;
  }
  std::lock_guard<std::mutex> life(g_lifeMu);
  std::shared_ptr<Server> server = CurrentServer();
  if (server == nullptr) return;
  server->Stop();
  std::lock_guard<std::mutex> g(g_serverMu);
  ServerSlot().reset();
}

int relay_endpoint(char* out, size_t size) {
  if (out == nullptr || size == 0) return RELAY_E_ARG;
  std::shared_ptr<Server> server = CurrentServer();
  std::string ep = server != nullptr ? server->endpoint() : "";
  if (ep.size() >= size) return RELAY_E_ARG;
  std::memcpy(out, ep.c_str(), ep.size() + 1);
  return int(ep.size());
}

int relay_is_connected(RelayPeer peer) {
  std::shared_ptr<Server> server = CurrentServer();
  return server != nullptr && server->IsConnected(peer) ? 1 : 0;
}

RelayResult* relay_call(RelayPeer peer, const char* name, const void* data1, int size1,
                        const void* data2, int size2, const void* data3, int size3,
                        const void* data4, int size4, const void* data5, int size5,
                        const void* data6, int size6) {
  if (name == nullptr || *name == '\0' || std::strlen(name) > relay_wire::kMaxName) return nullptr;
  const struct {
    const void* data;
    int size;
  } items[] = {{data1, size1}, {data2, size2}, {data3, size3},
               {data4, size4}, {data5, size5}, {data6, size6}};
  std::string body;
  for (const auto& item : items) {
    if (item.data == nullptr) break;
    if (item.size < 0) return nullptr;
    relay_wire::AppendRaw(&body, item.data, size_t(item.size));
  }
  std::shared_ptr<Server> server = CurrentServer();
  return server != nullptr ? server->Call(peer, name, std::move(body)) : nullptr;
}

void free_relay(RelayResult* result) { delete result; }

int relay_result_count(const RelayResult* result) {
  return result == nullptr ? 0 : int(result->items.size());
}

int relay_result_item(const RelayResult* result, int index, int* kind, const void** data,
                      int* size) {
  if (result == nullptr || index < 0 || size_t(index) >= result->items.size()) return RELAY_E_ARG;
  const ItemRef& item = result->items[size_t(index)];
  if (kind != nullptr) *kind = item.kind;
  if (data != nullptr) *data = result->body.data() + item.offset;
  if (size != nullptr) *size = int(item.size);
  return 0;
}

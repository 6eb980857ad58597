// The relay client: one DEALER owned by the connection's socket thread, a handlers' thread for
// the server's calls, and callers' threads that queue their calls and wait for the answers.
//
// Locking: relay_client::mu guards everything the threads share (outbox, waiters, handlers,
// the handlers' queue, the connection state); it is never held across a socket call other than
// the wake-up send, nor across a handler.
#include "relay_client.h"

#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "relay_keys.h"
#include "relay_wire.h"

using relay_wire::ItemRef;
using relay_wire::Message;
using relay_wire::MsgType;
using relay_wire::ReadError;
using Clock = std::chrono::steady_clock;

struct relay_reply {
  std::string body;
  std::vector<ItemRef> items;
};

namespace {

constexpr int kPingMs = 1000;
constexpr int kFirstPingMs = 50;       // ping period until the server first answered
constexpr int kMaxServerCalls = 64;    // server calls waiting for the handlers' thread
constexpr int kFinalLingerMs = 100;    // how long the bye may take to leave
constexpr int kMonitorEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED |
                               ZMQ_EVENT_HANDSHAKE_FAILED_AUTH |
                               ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                               ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL;

thread_local void* tl_handlerOf = nullptr;  // the client whose handlers run on this thread

struct Frame {
  zmq_msg_t msg;
  Frame() { zmq_msg_init(&msg); }
  ~Frame() { zmq_msg_close(&msg); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  std::string_view view() {
    return {static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg)};
  }
};

void SetInt(void* sock, int option, int value) { zmq_setsockopt(sock, option, &value, sizeof value); }

struct Waiter {
  bool done = false;
  int rc = RELAYC_OK;
  std::unique_ptr<relay_reply> reply;
  std::condition_variable cv;
};

struct Outgoing {
  uint8_t header[relay_wire::kHeaderSize];
  std::string name;
  std::string body;
  bool isCall = false;
  uint32_t seq = 0;
};

// A job of the handlers' thread: a server call, or the news that registrations were lost.
struct HandlerJob {
  bool lost = false;
  uint32_t seq = 0;
  std::string name;
  std::string body;
  std::vector<ItemRef> items;
};

struct Handler {
  relayc_handler fn;
  void* user;
};

Outgoing MakeOutgoing(MsgType type, uint32_t seq, std::string_view name, std::string body = {}) {
  Outgoing out;
  relay_wire::PutHeader(out.header, type, seq);
  out.name = std::string(name);
  out.body = std::move(body);
  out.seq = seq;
  out.isCall = type == MsgType::Call;
  return out;
}

std::vector<relay_item> ItemsOf(std::string_view body, const std::vector<ItemRef>& refs) {
  std::vector<relay_item> items;
  for (const ItemRef& ref : refs) {
    items.push_back(relay_item{ref.kind, body.data() + ref.offset, ref.size});
  }
  return items;
}

}  // namespace

struct relay_client {
  void* ctx = nullptr;
  void* dealer = nullptr;     // the socket thread's
  void* wakePull = nullptr;   // the socket thread's
  void* monitor = nullptr;    // the socket thread's
  int timeoutMs = 0;
  std::thread socketThread;
  std::thread handlerThread;

  std::mutex mu;
  void* wakePush = nullptr;   // used under mu by any thread
  bool wakePending = false;
  bool stopping = false;
  std::vector<Outgoing> outbox;
  uint32_t seq = 0;
  std::unordered_map<uint32_t, std::shared_ptr<Waiter>> waiters;
  uint64_t connId = 0;
  bool up = false;            // a connection with a finished handshake stands
  int connectRc = 1;          // 1 while the first answer is awaited
  std::condition_variable connectCv;
  std::unordered_map<std::string, Handler> handlers;
  relayc_lost_fn lostFn = nullptr;
  void* lostUser = nullptr;
  std::deque<HandlerJob> handlerJobs;
  std::condition_variable handlerCv;
  int callers = 0;            // threads inside relayc_call
  std::condition_variable callersCv;

  int Open(const char* address, const char* keyDir);
  void Close();
  void SocketLoop();
  void HandlerLoop();
  void ReceiveOne(bool* any);
  void Handle(Frame* frames, size_t count);
  void ReadMonitor(bool* pingNow);
  void ConnectionLost();
  void ServeOutbox();
  bool Send(const Outgoing& out);
  uint32_t NextSeqLocked() {
    if (++seq == 0) ++seq;
    return seq;
  }
  void QueueLocked(Outgoing out) {
    outbox.push_back(std::move(out));
    if (!wakePending && wakePush != nullptr) {
      wakePending = true;
      zmq_send(wakePush, "", 0, ZMQ_DONTWAIT);
    }
  }
};

int relay_client::Open(const char* address, const char* keyDir) {
  ctx = zmq_ctx_new();
  dealer = zmq_socket(ctx, ZMQ_DEALER);
  SetInt(dealer, ZMQ_LINGER, 0);
  int64_t maxFrame = relay_wire::kMaxFrame;
  zmq_setsockopt(dealer, ZMQ_MAXMSGSIZE, &maxFrame, sizeof maxFrame);
  SetInt(dealer, ZMQ_HEARTBEAT_IVL, 1000);
  SetInt(dealer, ZMQ_HEARTBEAT_TIMEOUT, 3000);
  // Not ZMQ_IMMEDIATE: it drops the answers that arrived just before the server closed the
  // connection. A call made while no connection stands fails at once instead (see up).
  if (std::strchr(address, '[') != nullptr) SetInt(dealer, ZMQ_IPV6, 1);
  if (keyDir != nullptr) {
    std::string dir = keyDir;
    std::string secret = relay_keys::ReadOneKey(dir + "/client.key");
    std::string pub = relay_keys::ReadOneKey(dir + "/client.pub");
    std::string server = relay_keys::ReadOneKey(dir + "/server.pub");
    bool ok = zmq_has("curve") && !secret.empty() && !server.empty() &&
              relay_keys::PublicOf(secret) == pub;
    if (ok) {
      zmq_setsockopt(dealer, ZMQ_CURVE_SERVERKEY, server.data(), server.size());
      zmq_setsockopt(dealer, ZMQ_CURVE_PUBLICKEY, pub.data(), pub.size());
      zmq_setsockopt(dealer, ZMQ_CURVE_SECRETKEY, secret.data(), secret.size());
    }
    relay_keys::Wipe(&secret);
    if (!ok) return RELAYC_E_KEYS;
  }
  char name[64];
  std::snprintf(name, sizeof name, "inproc://relayc-monitor-%p", static_cast<void*>(this));
  zmq_socket_monitor(dealer, name, kMonitorEvents);
  monitor = zmq_socket(ctx, ZMQ_PAIR);
  SetInt(monitor, ZMQ_LINGER, 0);
  zmq_connect(monitor, name);
  if (zmq_connect(dealer, address) != 0) return RELAYC_E_ARG;

  wakePull = zmq_socket(ctx, ZMQ_PULL);
  SetInt(wakePull, ZMQ_LINGER, 0);
  zmq_bind(wakePull, "inproc://relayc-wake");
  wakePush = zmq_socket(ctx, ZMQ_PUSH);
  SetInt(wakePush, ZMQ_LINGER, 0);
  zmq_connect(wakePush, "inproc://relayc-wake");

  socketThread = std::thread([this] { SocketLoop(); });
  handlerThread = std::thread([this] { HandlerLoop(); });
  std::unique_lock<std::mutex> lk(mu);
  if (!connectCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [this] { return connectRc != 1; })) {
    return RELAYC_E_TIMEOUT;
  }
  return connectRc;
}

void relay_client::Close() {
  {
    std::lock_guard<std::mutex> g(mu);
    stopping = true;
    if (wakePush != nullptr) zmq_send(wakePush, "", 0, ZMQ_DONTWAIT);
    for (auto& [s, w] : waiters) {
      w->done = true;
      w->rc = RELAYC_E_NOT_CONNECTED;
      w->cv.notify_all();
    }
    waiters.clear();
    handlerCv.notify_all();
  }
  {
    // The callers just woken still need the connection to leave relayc_call.
    std::unique_lock<std::mutex> lk(mu);
    callersCv.wait(lk, [this] { return callers == 0; });
  }
  if (socketThread.joinable()) socketThread.join();
  if (handlerThread.joinable()) handlerThread.join();
  // The socket thread closes its own sockets when it ran; these are left when it did not.
  for (void** sock : {&dealer, &monitor, &wakePull, &wakePush}) {
    if (*sock != nullptr) zmq_close(*sock);
    *sock = nullptr;
  }
  if (ctx != nullptr) zmq_ctx_term(ctx);
  ctx = nullptr;
}

void relay_client::SocketLoop() {
  zmq_pollitem_t items[] = {{dealer, 0, ZMQ_POLLIN, 0},
                            {wakePull, 0, ZMQ_POLLIN, 0},
                            {monitor, 0, ZMQ_POLLIN, 0}};
  auto nextPing = Clock::now();
  for (;;) {
    auto now = Clock::now();
    bool pingNow = now >= nextPing;
    if (items[2].revents != 0) ReadMonitor(&pingNow);
    if (pingNow) {
      std::lock_guard<std::mutex> g(mu);
      if (up) QueueLocked(MakeOutgoing(MsgType::Ping, NextSeqLocked(), ""));
      nextPing = now + std::chrono::milliseconds(connId == 0 ? kFirstPingMs : kPingMs);
    }
    bool any = true;
    for (int i = 0; i < 256 && any; ++i) ReceiveOne(&any);
    ServeOutbox();
    {
      std::lock_guard<std::mutex> g(mu);
      if (stopping) break;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now());
    zmq_poll(items, 3, std::max<long>(0, long(wait.count())));
  }
  Outgoing bye = MakeOutgoing(MsgType::Bye, 0, "");
  Send(bye);
  SetInt(dealer, ZMQ_LINGER, kFinalLingerMs);
  zmq_socket_monitor(dealer, nullptr, 0);
  for (void** sock : {&dealer, &monitor, &wakePull}) {
    zmq_close(*sock);
    *sock = nullptr;
  }
}

void relay_client::ReadMonitor(bool* pingNow) {
  for (;;) {
    Frame event;
    if (zmq_msg_recv(&event.msg, monitor, ZMQ_DONTWAIT) < 0) return;
    Frame endpoint;
    if (zmq_msg_more(&event.msg)) zmq_msg_recv(&endpoint.msg, monitor, 0);
    if (zmq_msg_size(&event.msg) < 6) continue;
    uint16_t id;
    std::memcpy(&id, zmq_msg_data(&event.msg), sizeof id);
    if (id == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
      std::lock_guard<std::mutex> g(mu);
      up = true;
      *pingNow = true;  // the connection is there: ask for its id without waiting a period
      continue;
    }
    if (id == ZMQ_EVENT_DISCONNECTED) {
      ConnectionLost();
      continue;
    }
    std::lock_guard<std::mutex> g(mu);
    if (connectRc == 1) {
      connectRc = id == ZMQ_EVENT_HANDSHAKE_FAILED_AUTH ? RELAYC_E_AUTH : RELAYC_E_HANDSHAKE;
      connectCv.notify_all();
    }
  }
}

// The server can no longer answer what it was asked on the lost connection. What arrived
// before the loss is read first, so that no answer that came is thrown away.
void relay_client::ConnectionLost() {
  bool any = true;
  while (any) ReceiveOne(&any);
  std::lock_guard<std::mutex> g(mu);
  up = false;
  for (auto& [s, w] : waiters) {
    w->done = true;
    w->rc = RELAYC_E_NOT_CONNECTED;
    w->cv.notify_all();
  }
  waiters.clear();
}

void relay_client::ReceiveOne(bool* any) {
  Frame first;
  if (zmq_msg_recv(&first.msg, dealer, ZMQ_DONTWAIT) < 0) {
    *any = false;
    return;
  }
  Frame frames[3];
  size_t count = 1;
  bool more = zmq_msg_more(&first.msg) != 0;
  zmq_msg_move(&frames[0].msg, &first.msg);
  while (more) {
    Frame part;
    if (zmq_msg_recv(&part.msg, dealer, 0) < 0) break;
    more = zmq_msg_more(&part.msg) != 0;
    if (count < 3) zmq_msg_move(&frames[count].msg, &part.msg);
    ++count;
  }
  Handle(frames, count);
}

void relay_client::Handle(Frame* frames, size_t count) {
  std::string_view views[3];
  for (size_t i = 0; i < count && i < 3; ++i) views[i] = frames[i].view();
  Message msg;
  if (relay_wire::ReadMessage(views, count, &msg) != ReadError::Ok) {
    relay_wire::Header header;
    if (relay_wire::ReadHeader(views[0], &header) == ReadError::Ok &&
        header.type == MsgType::Call) {
      std::lock_guard<std::mutex> g(mu);
      QueueLocked(MakeOutgoing(MsgType::Error, header.seq, ""));
    }
    return;
  }
  std::lock_guard<std::mutex> g(mu);
  switch (msg.header.type) {
    case MsgType::Pong: {
      if (msg.items.size() != 1 || msg.items[0].size != 8) return;
      uint64_t id = relay_wire::GetU64(
          reinterpret_cast<const unsigned char*>(msg.body.data() + msg.items[0].offset));
      if (connId != 0 && id != connId) {
        HandlerJob job;
        job.lost = true;
        handlerJobs.push_back(std::move(job));
        handlerCv.notify_all();
      }
      connId = id;
      if (connectRc == 1) {
        connectRc = RELAYC_OK;
        connectCv.notify_all();
      }
      return;
    }
    case MsgType::Result:
    case MsgType::Error: {
      auto it = waiters.find(msg.header.seq);
      if (it == waiters.end()) {
        // The error answer to a ping: the server refuses this connection (one of its bounds).
        if (msg.header.type == MsgType::Error && connectRc == 1) {
          connectRc = RELAYC_E_REFUSED;
          connectCv.notify_all();
        }
        return;
      }
      Waiter& w = *it->second;
      if (msg.header.type == MsgType::Result) {
        w.reply = std::make_unique<relay_reply>();
        w.reply->body = std::string(msg.body);
        w.reply->items = msg.items;
      } else {
        w.rc = RELAYC_E_REFUSED;
      }
      w.done = true;
      w.cv.notify_all();
      waiters.erase(it);
      return;
    }
    case MsgType::Call: {
      if (handlers.count(std::string(msg.name)) == 0 || handlerJobs.size() >= kMaxServerCalls) {
        QueueLocked(MakeOutgoing(MsgType::Error, msg.header.seq, msg.name));
        return;
      }
      HandlerJob job;
      job.seq = msg.header.seq;
      job.name = std::string(msg.name);
      job.body = std::string(msg.body);
      job.items = msg.items;
      handlerJobs.push_back(std::move(job));
      handlerCv.notify_all();
      return;
    }
    case MsgType::Ping:
    case MsgType::Bye: return;
  }
}

void relay_client::ServeOutbox() {
  {
    Frame wake;
    while (zmq_msg_recv(&wake.msg, wakePull, ZMQ_DONTWAIT) >= 0) {
    }
  }
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> g(mu);
    wakePending = false;
    out.swap(outbox);
  }
  for (const Outgoing& o : out) {
    if (Send(o) || !o.isCall) continue;
    std::lock_guard<std::mutex> g(mu);
    auto it = waiters.find(o.seq);
    if (it == waiters.end()) continue;
    it->second->done = true;
    it->second->rc = RELAYC_E_NOT_CONNECTED;
    it->second->cv.notify_all();
    waiters.erase(it);
  }
}

bool relay_client::Send(const Outgoing& out) {
  if (zmq_send(dealer, out.header, sizeof out.header, ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0) {
    return false;
  }
  zmq_send(dealer, out.name.data(), out.name.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT);
  zmq_send(dealer, out.body.data(), out.body.size(), ZMQ_DONTWAIT);
  return true;
}

void relay_client::HandlerLoop() {
  tl_handlerOf = this;
  std::unique_lock<std::mutex> lk(mu);
  for (;;) {
    handlerCv.wait(lk, [this] { return stopping || !handlerJobs.empty(); });
    if (stopping) return;
    HandlerJob job = std::move(handlerJobs.front());
    handlerJobs.pop_front();
    if (job.lost) {
      relayc_lost_fn fn = lostFn;
      void* user = lostUser;
      lk.unlock();
      if (fn != nullptr) fn(user);
      lk.lock();
      continue;
    }
    auto it = handlers.find(job.name);
    if (it == handlers.end()) {
      QueueLocked(MakeOutgoing(MsgType::Error, job.seq, job.name));
      continue;
    }
    Handler h = it->second;
    lk.unlock();
    std::vector<relay_item> items = ItemsOf(job.body, job.items);
    int32_t rc = h.fn(h.user, job.name.c_str(), items.data(), int(items.size()));
    unsigned char status[4];
    relay_wire::PutU32(status, uint32_t(rc));
    std::string body;
    relay_wire::AppendRaw(&body, status, sizeof status);
    lk.lock();
    QueueLocked(MakeOutgoing(MsgType::Result, job.seq, job.name, std::move(body)));
  }
}

// ---- the C interface ---------------------------------------------------------------------------

extern "C" {

int relayc_connect(const char* address, const char* key_dir, int timeout_ms, relay_client** out) {
  if (address == nullptr || out == nullptr || timeout_ms <= 0) return RELAYC_E_ARG;
  *out = nullptr;
  auto* c = new relay_client;
  c->timeoutMs = timeout_ms;
  int rc = c->Open(address, key_dir);
  if (rc != RELAYC_OK) {
    c->Close();
    delete c;
    return rc;
  }
  *out = c;
  return RELAYC_OK;
}

void relayc_disconnect(relay_client* client) {
  if (client == nullptr || tl_handlerOf == client) return;
  client->Close();
  delete client;
}

int relayc_call(relay_client* client, const char* name, const relay_item* items, int count,
                relay_reply** out) {
  if (client == nullptr || name == nullptr || out == nullptr || count < 0 ||
      (count > 0 && items == nullptr)) {
    return RELAYC_E_ARG;
  }
  size_t nameLen = std::strlen(name);
  if (nameLen == 0 || nameLen > relay_wire::kMaxName || size_t(count) > relay_wire::kMaxItems) {
    return RELAYC_E_ARG;
  }
  *out = nullptr;
  std::string body;
  for (int i = 0; i < count; ++i) {
    const relay_item& item = items[i];
    if ((item.kind != RELAYC_RAW && item.kind != RELAYC_STRING) ||
        (item.size > 0 && item.data == nullptr)) {
      return RELAYC_E_ARG;
    }
    if (item.kind == RELAYC_STRING && item.size > 0 &&
        std::memchr(item.data, 0, item.size) != nullptr) {
      return RELAYC_E_ARG;
    }
    relay_wire::AppendItem(&body, uint8_t(item.kind), item.data, item.size);
  }
  if (body.size() > size_t(relay_wire::kMaxFrame)) return RELAYC_E_ARG;
  auto w = std::make_shared<Waiter>();
  std::unique_lock<std::mutex> lk(client->mu);
  if (client->stopping || !client->up) return RELAYC_E_NOT_CONNECTED;
  ++client->callers;
  uint32_t seq = client->NextSeqLocked();
  client->waiters[seq] = w;
  client->QueueLocked(MakeOutgoing(MsgType::Call, seq, name, std::move(body)));
  int rc = RELAYC_E_TIMEOUT;
  if (w->cv.wait_for(lk, std::chrono::milliseconds(client->timeoutMs), [&] { return w->done; })) {
    rc = w->rc;
    if (rc == RELAYC_OK) *out = w->reply.release();
  } else {
    client->waiters.erase(seq);
  }
  if (--client->callers == 0) client->callersCv.notify_all();
  return rc;
}

int relayc_reply_count(const relay_reply* reply) {
  return reply == nullptr ? 0 : int(reply->items.size());
}

int relayc_reply_item(const relay_reply* reply, int index, relay_item* out) {
  if (reply == nullptr || out == nullptr || index < 0 || size_t(index) >= reply->items.size()) {
    return RELAYC_E_ARG;
  }
  const ItemRef& ref = reply->items[size_t(index)];
  *out = relay_item{ref.kind, reply->body.data() + ref.offset, ref.size};
  return RELAYC_OK;
}

int relayc_reply_status(const relay_reply* reply, int32_t* status) {
  relay_item first;
  if (status == nullptr || relayc_reply_item(reply, 0, &first) != RELAYC_OK ||
      first.kind != RELAYC_RAW || first.size != 4) {
    return RELAYC_E_ARG;
  }
  *status = int32_t(relay_wire::GetU32(static_cast<const unsigned char*>(first.data)));
  return RELAYC_OK;
}

void relayc_reply_free(relay_reply* reply) { delete reply; }

int relayc_set_handler(relay_client* client, const char* name, relayc_handler fn, void* user) {
  if (client == nullptr || name == nullptr || *name == '\0') return RELAYC_E_ARG;
  std::lock_guard<std::mutex> g(client->mu);
  if (fn == nullptr) {
    client->handlers.erase(name);
  } else {
    client->handlers[name] = Handler{fn, user};
  }
  return RELAYC_OK;
}

void relayc_set_lost(relay_client* client, relayc_lost_fn fn, void* user) {
  if (client == nullptr) return;
  std::lock_guard<std::mutex> g(client->mu);
  client->lostFn = fn;
  client->lostUser = user;
}

uint64_t relayc_connection_id(relay_client* client) {
  if (client == nullptr) return 0;
  std::lock_guard<std::mutex> g(client->mu);
  return client->connId;
}

int relayc_keygen(char public_z85[41], char secret_z85[41]) {
  if (public_z85 == nullptr || secret_z85 == nullptr) return RELAYC_E_ARG;
  std::string pub, sec;
  if (!relay_keys::NewKeyPair(&pub, &sec)) return RELAYC_E_KEYS;
  std::memcpy(public_z85, pub.c_str(), pub.size() + 1);
  std::memcpy(secret_z85, sec.c_str(), sec.size() + 1);
  relay_keys::Wipe(&sec);
  return RELAYC_OK;
}

const char* relayc_strerror(int code) {
  switch (code) {
    case RELAYC_OK: return "ok";
    case RELAYC_E_ARG: return "invalid argument";
    case RELAYC_E_TIMEOUT: return "no answer in time";
    case RELAYC_E_REFUSED: return "the server refused the call";
    case RELAYC_E_NOT_CONNECTED: return "not connected to the server";
    case RELAYC_E_AUTH: return "the server refused this client's key";
    case RELAYC_E_HANDSHAKE: return "the security handshake failed";
    case RELAYC_E_KEYS: return "key files missing or invalid, or no CURVE";
  }
  return "";
}

}  // extern "C"

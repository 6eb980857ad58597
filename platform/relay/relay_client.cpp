// The relay client: one DEALER, used by whichever thread holds the socket mutex; a background
// thread that pings, watches the connection and reads what arrives while no caller waits; a
// handlers' thread for the server's calls. A caller sends its call itself and, while it waits,
// is the one reader of the socket (the background thread steps back from it), so that a call
// costs no hand-over to another thread on its way out or back.
//
// Locking: sockMu guards the DEALER and the monitor socket; mu guards what the threads share
// (waiters, the reader, handlers, the handlers' queue, the connection state). Order: sockMu
// before mu; neither is held across a handler. Whoever used the DEALER reads what has arrived
// before releasing sockMu (DrainLocked): its ZMQ_FD signals only new arrivals, so input left
// unread would wait for the next one.
#include "relay_client.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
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
#include "relay_zmq.h"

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
constexpr int kFirstPingMs = 50;     // ping period until the server first answered
constexpr int kMaxServerCalls = 64;  // server calls waiting for the handlers' thread
constexpr int kFinalLingerMs = 100;  // how long the bye may take to leave
constexpr int kMonitorEvents =
    ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_HANDSHAKE_FAILED_AUTH |
    ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL | ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL;

thread_local void* tl_handlerOf = nullptr;  // the client whose handlers run on this thread

using relay_zmq::Frame;
using relay_zmq::SetInt;

int FdOf(void* sock) {
  int fd = -1;
  size_t size = sizeof fd;
  zmq_getsockopt(sock, ZMQ_FD, &fd, &size);
  return fd;
}

bool Readable(void* sock) {
  int events = 0;
  size_t size = sizeof events;
  zmq_getsockopt(sock, ZMQ_EVENTS, &events, &size);
  return (events & ZMQ_POLLIN) != 0;
}

struct Waiter {
  bool done = false;
  int rc = RELAYC_OK;
  std::unique_ptr<relay_reply> reply;
};

void Signal(int fd) {
  uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
    // the counter is full: its reader is awake anyway
  }
}

void Clear(int fd) {
  uint64_t n;
  if (::read(fd, &n, sizeof n) < 0) {
    // nothing was pending
  }
}

struct Outgoing {
  uint8_t header[relay_wire::kHeaderSize];
  std::string name;
  std::string body;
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
  int timeoutMs = 0;
  int wakeFd = -1;    // wakes the background thread (at the end)
  int readerFd = -1;  // wakes the reading caller
  int epollFd = -1;   // what the background thread waits for
  std::thread background;
  std::thread handlerThread;

  std::mutex sockMu;
  void* dealer = nullptr;
  void* monitor = nullptr;
  int dealerFd = -1;
  int monitorFd = -1;

  std::mutex mu;
  bool stopping = false;
  uint32_t seq = 0;
  std::unordered_map<uint32_t, std::shared_ptr<Waiter>> waiters;
  std::condition_variable callCv;  // a waiter is done, or the reader left
  bool readerActive = false;       // a caller reads the socket; the background thread does not
  std::thread::id reader;
  bool dealerWatched = true;  // the DEALER's fd is in the background thread's epoll set
  uint64_t connId = 0;
  bool up = false;       // a connection with a finished handshake stands
  bool pingNow = false;  // ask for the connection id at once
  int connectRc = 1;     // 1 while the first answer is awaited
  std::condition_variable connectCv;
  std::unordered_map<std::string, Handler> handlers;
  relayc_lost_fn lostFn = nullptr;
  void* lostUser = nullptr;
  std::deque<HandlerJob> handlerJobs;
  std::condition_variable handlerCv;
  int callers = 0;  // threads inside relayc_call
  std::condition_variable callersCv;

  int Open(const char* address, const char* keyDir);
  void Close();
  void BackgroundLoop();
  void HandlerLoop();
  // With sockMu held:
  bool SendLocked(const Outgoing& out);
  void DrainLocked();
  void ReadMonitorLocked();
  void ConnectionLostLocked();
  void Handle(Frame* frames, size_t count);
  void FailWaiters(int rc);
  void DoneLocked(Waiter& w);
  int WaitAsReader(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Waiter>& w,
                   Clock::time_point deadline);
  void WatchDealerLocked(bool on);

  uint32_t NextSeqLocked() {
    if (++seq == 0) ++seq;
    return seq;
  }
  void Wake() { Signal(wakeFd); }
};

int relay_client::Open(const char* address, const char* keyDir) {
  ctx = zmq_ctx_new();
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  readerFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epollFd = epoll_create1(EPOLL_CLOEXEC);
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
  dealerFd = FdOf(dealer);
  monitorFd = FdOf(monitor);
  for (int fd : {dealerFd, monitorFd, wakeFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
  }

  background = std::thread([this] { BackgroundLoop(); });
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
    std::unique_lock<std::mutex> lk(mu);
    stopping = true;
    FailWaiters(RELAYC_E_NOT_CONNECTED);
    handlerCv.notify_all();
    // The callers just woken still need the connection to leave relayc_call.
    callersCv.wait(lk, [this] { return callers == 0; });
  }
  Wake();
  if (background.joinable()) background.join();
  if (handlerThread.joinable()) handlerThread.join();
  if (dealer != nullptr) {
    Outgoing bye = MakeOutgoing(MsgType::Bye, 0, "");
    SendLocked(bye);  // no thread is left to compete for the socket
    SetInt(dealer, ZMQ_LINGER, kFinalLingerMs);
    zmq_socket_monitor(dealer, nullptr, 0);
    zmq_close(dealer);
  }
  if (monitor != nullptr) zmq_close(monitor);
  dealer = monitor = nullptr;
  if (ctx != nullptr) zmq_ctx_term(ctx);
  ctx = nullptr;
  for (int* fd : {&wakeFd, &readerFd, &epollFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void relay_client::DoneLocked(Waiter& w) {
  w.done = true;
  callCv.notify_all();
  if (readerActive && reader != std::this_thread::get_id()) Signal(readerFd);
}

void relay_client::FailWaiters(int rc) {
  for (auto& [s, w] : waiters) {
    w->rc = rc;
    DoneLocked(*w);
  }
  waiters.clear();
}

void relay_client::BackgroundLoop() {
  auto nextPing = Clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> sock(sockMu);
      ReadMonitorLocked();
      uint32_t ping = 0;  // the ping's sequence number, 0 for none
      {
        std::lock_guard<std::mutex> g(mu);
        if (stopping) return;
        bool due = Clock::now() >= nextPing;
        if (up && (pingNow || due)) {
          pingNow = false;
          ping = NextSeqLocked();
        }
        if (ping != 0 || due) {
          nextPing = Clock::now() + std::chrono::milliseconds(connId == 0 ? kFirstPingMs : kPingMs);
        }
      }
      if (ping != 0) SendLocked(MakeOutgoing(MsgType::Ping, ping, ""));
      DrainLocked();
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now());
    epoll_event events[3];
    int n = epoll_wait(epollFd, events, 3, int(std::clamp<long>(wait.count(), 0, kPingMs)));
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wakeFd) Clear(wakeFd);
    }
  }
}

void relay_client::ReadMonitorLocked() {
  for (;;) {
    Frame event;
    if (zmq_msg_recv(&event.msg, monitor, ZMQ_DONTWAIT) < 0) return;
    Frame endpoint;
    if (zmq_msg_more(&event.msg)) zmq_msg_recv(&endpoint.msg, monitor, 0);
    if (zmq_msg_size(&event.msg) < 6) continue;
    uint16_t id;
    std::memcpy(&id, zmq_msg_data(&event.msg), sizeof id);
    if (id == ZMQ_EVENT_DISCONNECTED) {
      ConnectionLostLocked();
      continue;
    }
    std::lock_guard<std::mutex> g(mu);
    if (id == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) {
      up = true;
      pingNow = true;  // the connection is there: ask for its id without waiting a period
    } else if (connectRc == 1) {
      connectRc = id == ZMQ_EVENT_HANDSHAKE_FAILED_AUTH ? RELAYC_E_AUTH : RELAYC_E_HANDSHAKE;
      connectCv.notify_all();
    }
  }
}

// The server can no longer answer what it was asked on the lost connection. What arrived
// before the loss is read first, so that no answer that came is thrown away.
void relay_client::ConnectionLostLocked() {
  DrainLocked();
  std::lock_guard<std::mutex> g(mu);
  up = false;
  FailWaiters(RELAYC_E_NOT_CONNECTED);
}

void relay_client::DrainLocked() {
  do {
    for (;;) {
      Frame first;
      if (zmq_msg_recv(&first.msg, dealer, ZMQ_DONTWAIT) < 0) break;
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
  } while (Readable(dealer));
}

void relay_client::Handle(Frame* frames, size_t count) {
  std::string_view views[3];
  for (size_t i = 0; i < count && i < 3; ++i) views[i] = frames[i].view();
  Message msg;
  if (relay_wire::ReadMessage(views, count, &msg) != ReadError::Ok) {
    relay_wire::Header header;
    if (relay_wire::ReadHeader(views[0], &header) == ReadError::Ok &&
        header.type == MsgType::Call) {
      SendLocked(MakeOutgoing(MsgType::Error, header.seq, ""));
    }
    return;
  }
  std::unique_lock<std::mutex> lk(mu);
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
      DoneLocked(w);
      waiters.erase(it);
      return;
    }
    case MsgType::Call: {
      if (handlers.count(std::string(msg.name)) == 0 || handlerJobs.size() >= kMaxServerCalls) {
        lk.unlock();
        SendLocked(MakeOutgoing(MsgType::Error, msg.header.seq, msg.name));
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
    case MsgType::Bye:
      return;
  }
}

bool relay_client::SendLocked(const Outgoing& out) {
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
    Outgoing answer = MakeOutgoing(MsgType::Error, job.seq, job.name);
    if (it != handlers.end()) {
      Handler h = it->second;
      lk.unlock();
      std::vector<relay_item> items = ItemsOf(job.body, job.items);
      int32_t rc = h.fn(h.user, job.name.c_str(), items.data(), int(items.size()));
      unsigned char status[4];
      relay_wire::PutU32(status, uint32_t(rc));
      std::string body;
      relay_wire::AppendRaw(&body, status, sizeof status);
      answer = MakeOutgoing(MsgType::Result, job.seq, job.name, std::move(body));
    } else {
      lk.unlock();
    }
    {
      std::lock_guard<std::mutex> sock(sockMu);
      SendLocked(answer);
      DrainLocked();
    }
    lk.lock();
  }
}

void relay_client::WatchDealerLocked(bool on) {
  if (on == dealerWatched) return;
  dealerWatched = on;
  if (!on) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, dealerFd, nullptr);
    return;
  }
  // Level-triggered: what came while nobody watched wakes the background thread at once.
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = dealerFd;
  epoll_ctl(epollFd, EPOLL_CTL_ADD, dealerFd, &ev);
}

// Waits for w's answer, reading the socket itself while no other caller does. Its rc, or
// RELAYC_E_TIMEOUT.
int relay_client::WaitAsReader(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Waiter>& w,
                               Clock::time_point deadline) {
  while (!w->done && Clock::now() < deadline) {
    if (readerActive) {
      callCv.wait_until(lk, deadline, [&] { return w->done || !readerActive; });
      continue;
    }
    readerActive = true;
    reader = std::this_thread::get_id();
    WatchDealerLocked(false);
    while (!w->done && Clock::now() < deadline) {
      lk.unlock();
      {
        std::lock_guard<std::mutex> sock(sockMu);
        DrainLocked();
      }
      lk.lock();
      if (w->done) break;
      lk.unlock();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fds[] = {{dealerFd, POLLIN, 0}, {readerFd, POLLIN, 0}};
      ::poll(fds, 2, int(std::max<long>(1, long(left.count()) + 1)));
      if (fds[1].revents != 0) Clear(readerFd);
      lk.lock();
    }
    readerActive = false;
  }
  // Hand the reading over: to another waiting caller, else back to the background thread.
  if (!readerActive) {
    bool othersWait = false;
    for (const auto& [s, other] : waiters) othersWait = othersWait || other != w;
    if (othersWait) {
      callCv.notify_all();
    } else {
      WatchDealerLocked(true);
    }
  }
  return w->done ? w->rc : RELAYC_E_TIMEOUT;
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
  uint32_t seq;
  {
    std::lock_guard<std::mutex> g(client->mu);
    if (client->stopping || !client->up) return RELAYC_E_NOT_CONNECTED;
    ++client->callers;
    seq = client->NextSeqLocked();
    client->waiters[seq] = w;
  }
  Outgoing call = MakeOutgoing(MsgType::Call, seq, name, std::move(body));
  bool sent;
  {
    std::lock_guard<std::mutex> sock(client->sockMu);
    sent = client->SendLocked(call);
    client->DrainLocked();
  }
  std::unique_lock<std::mutex> lk(client->mu);
  int rc = RELAYC_E_NOT_CONNECTED;
  if (!sent) {
    client->waiters.erase(seq);
  } else {
    rc = client->WaitAsReader(lk, w, Clock::now() + std::chrono::milliseconds(client->timeoutMs));
    if (rc == RELAYC_E_TIMEOUT) client->waiters.erase(seq);
    if (rc == RELAYC_OK) *out = w->reply.release();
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
    case RELAYC_OK:
      return "ok";
    case RELAYC_E_ARG:
      return "invalid argument";
    case RELAYC_E_TIMEOUT:
      return "no answer in time";
    case RELAYC_E_REFUSED:
      return "the server refused the call";
    case RELAYC_E_NOT_CONNECTED:
      return "not connected to the server";
    case RELAYC_E_AUTH:
      return "the server refused this client's key";
    case RELAYC_E_HANDSHAKE:
      return "the security handshake failed";
    case RELAYC_E_KEYS:
      return "key files missing or invalid, or no CURVE";
  }
  return "";
}

}  // extern "C"

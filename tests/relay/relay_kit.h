// What the relay tests share: a server serving on a free loopback port in a fresh application
// folder, a raw DEALER that sends frames of any shape, and a latch for stubs that must wait.
#pragma once

#include <gtest/gtest.h>
#include <zmq.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "oskit.h"
#include "prefs.h"
#include "relay.h"
#include "relay_wire.h"
#include "testkit.h"

// A one-shot gate: Wait blocks (at most ms) until Open.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> g(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline std::string I32Bytes(int32_t v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}

inline int32_t BytesI32(const std::string& b) {
  int32_t v = 0;
  if (b.size() == 4) std::memcpy(&v, b.data(), 4);
  return v;
}

// A body of items: kind and bytes each.
inline std::string Body(const std::vector<std::pair<uint8_t, std::string>>& items) {
  std::string body;
  for (const auto& [kind, bytes] : items)
    relay_wire::AppendItem(&body, kind, bytes.data(), bytes.size());
  return body;
}

inline std::string Header(relay_wire::MsgType type, uint32_t seq) {
  uint8_t h[relay_wire::kHeaderSize];
  relay_wire::PutHeader(h, type, seq);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

// A DEALER speaking to the server frame by frame.
class RawPeer {
 public:
  RawPeer(void* ctx, const std::string& endpoint) {
    sock_ = zmq_socket(ctx, ZMQ_DEALER);
    int zero = 0;
    zmq_setsockopt(sock_, ZMQ_LINGER, &zero, sizeof zero);
    zmq_connect(sock_, endpoint.c_str());
  }
  ~RawPeer() { zmq_close(sock_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void Send(const std::vector<std::string>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
      zmq_send(sock_, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
    }
  }
  void Call(uint32_t seq, const std::string& name, const std::string& body) {
    Send({Header(relay_wire::MsgType::Call, seq), name, body});
  }
  // The frames of the next message; empty when none came within ms.
  std::vector<std::string> Receive(int ms = 10000) {
    zmq_pollitem_t item{sock_, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, ms) <= 0) return {};
    std::vector<std::string> frames;
    int more = 1;
    while (more) {
      zmq_msg_t m;
      zmq_msg_init(&m);
      zmq_msg_recv(&m, sock_, 0);
      frames.emplace_back(static_cast<const char*>(zmq_msg_data(&m)), zmq_msg_size(&m));
      more = zmq_msg_more(&m);
      zmq_msg_close(&m);
    }
    return frames;
  }
  // Pings and waits for the pong: the server's id of this connection (0 when none came).
  uint64_t Ping(uint32_t seq = 0xFFFF0000u) {
    Send({Header(relay_wire::MsgType::Ping, seq), "", ""});
    std::vector<std::string> pong = Receive();
    if (pong.size() != 3 || pong[2].size() != relay_wire::kItemHead + 8) return 0;
    return relay_wire::GetU64(reinterpret_cast<const unsigned char*>(pong[2].data()) +
                              relay_wire::kItemHead);
  }

 private:
  void* sock_;
};

// The parts of an answer the tests look at.
struct Answer {
  bool got = false;
  relay_wire::MsgType type{};
  uint32_t seq = 0;
  std::string name;
  std::vector<std::string> items;  // the bytes of each item
};

inline Answer ReadAnswer(const std::vector<std::string>& frames) {
  Answer a;
  if (frames.size() != 3) return a;
  std::string_view views[3] = {frames[0], frames[1], frames[2]};
  relay_wire::Message msg;
  if (relay_wire::ReadMessage(views, 3, &msg) != relay_wire::ReadError::Ok) return a;
  a.got = true;
  a.type = msg.header.type;
  a.seq = msg.header.seq;
  a.name = std::string(msg.name);
  for (const auto& item : msg.items) a.items.emplace_back(relay_wire::ItemBytes(msg.body, item));
  return a;
}

// Serves on a free loopback port for the test; stops serving and the manual clock at its end.
class RelayServerTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    trace_capture(true);
    ctx_ = zmq_ctx_new();
  }
  void TearDown() override {
    proxy_deinit();
    relay_set_peer_gone(nullptr, nullptr);
    sys_SetTickManual(false);
    zmq_ctx_term(ctx_);
    trace_capture(false);
    AppFolderTest::TearDown();
  }
  // Serves with the given "relay" keys (plus "listen" on a free port unless given); the
  // endpoint, "" when serving did not start.
  std::string Serve(const std::vector<std::pair<std::string, std::string>>& keys = {}) {
    bool listenGiven = false;
    for (const auto& [key, value] : keys) {
      modify_sys_cfg("relay", key.c_str(), value.c_str());
      listenGiven = listenGiven || key == "listen";
    }
    if (!listenGiven) modify_sys_cfg("relay", "listen", "tcp://127.0.0.1:0");
    rc_ = proxy_init();
    char ep[256];
    relay_endpoint(ep, sizeof ep);
    return ep;
  }
  int initResult() const { return rc_; }
  void* ctx() { return ctx_; }

 private:
  void* ctx_ = nullptr;
  int rc_ = 0;
};

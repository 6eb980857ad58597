// relay_zmq.h: what the relay's server and client both need of ZeroMQ: a received frame that
// closes itself, and integer socket options.
#pragma once

#include <zmq.h>

#include <string_view>

namespace relay_zmq {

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

inline void SetInt(void* sock, int option, int value) {
  zmq_setsockopt(sock, option, &value, sizeof value);
}

}  // namespace relay_zmq

// IO points, vision and card objects, and the message channel every device shares.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "machine.h"
#include "oskit.h"

namespace devhub {

// Serves simulated IO points, vision objects and cards, each a thin object that works on machine
// state under the one machine mutex. SendMsg answers a message through the port's responder, while
// RecvMsg takes text from the port's queue. An IO write first applies overdue link values, then
// goes through WriteOutput to SetIo, which sets linked points at once or files them in link_due by
// time. A vision scene is started by vision_process and collected once by get_result, when the
// machine clock has reached its ready time.
void CopyText(char* buf, const std::string& text) {
  comm_strncpy(buf, text.c_str(), DEVHUB_TEXT_SIZE, 0);
}

// ---- Messages -------------------------------------------------------------------------------

int32_t CMachine::SendMsg(const char* obj, MsgPort& port, const bool& present, const char* text,
                          char* reply) {
  CallScope call(obj, "send_msg", "%.100s", text ? text : "null");
  SimResponder fn = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> hold(mu);
    Now();
    // An injected fault is taken before the argument and presence checks, so even a call with null
    // text uses up its rule. These early returns leave reply untouched.
    if (int32_t fail = TakeFail(obj, "send_msg")) return call.Return(fail);
    if (text == nullptr) return call.Return(DEVHUB_E_ARG);
    if (!present) return call.Return(DEVHUB_E_STATE);
    fn = port.responder;
    user = port.user;
  }
  // The responder is the test's or the demo's code: it runs without the machine lock, so it
  // may push messages or set IO itself.
  char answer[DEVHUB_TEXT_SIZE] = {};
  int32_t rc = DEVHUB_OK;
  if (fn != nullptr) {
    rc = fn(user, port.kind, port.id, text, answer);
    answer[DEVHUB_TEXT_SIZE - 1] = '\0';
  } else {
    snprintf(answer, sizeof answer, "OK");
  }
  if (rc == -1) rc = DEVHUB_E_FAULT;  // -1 would read as "no such object" to the engine
  // Copies the full DEVHUB_TEXT_SIZE bytes, so reply must be that large. It is filled even when rc
  // is an error.
  if (reply != nullptr) memcpy(reply, answer, sizeof answer);
  return call.Return(rc);
}

// Takes the first queued message that starts with key and leaves the others in order: with A1, B1,
// A2 queued, key B hands out B1 and keeps A1 and A2. A null or empty key matches whatever is
// first. present is a reference, so an object dropped during the wait is noticed.
int32_t CMachine::RecvMsg(const char* obj, MsgPort& port, const bool& present, const char* key,
                          char* buffer, int32_t wait_ms) {
  CallScope call(obj, "recv_msg", "%.80s,%d", key ? key : "null", wait_ms);
  std::unique_lock<std::mutex> lk(mu);
  Now();
  if (int32_t fail = TakeFail(obj, "recv_msg")) return call.Return(fail);
  if (buffer == nullptr) return call.Return(DEVHUB_E_ARG);
  const std::string k = key != nullptr ? key : "";
  std::string got;
  // Even with nothing to hand out the call waits its full time: the engine polls again at once.
  const bool ok = WaitUntil(lk, wait_ms, [&](double) {
    if (!present) return false;
    for (auto it = port.queue.begin(); it != port.queue.end(); ++it) {
      if (it->compare(0, k.size(), k) != 0) continue;
      got = std::move(*it);
      port.queue.erase(it);
      return true;
    }
    return false;
  });
  if (!ok) return call.Return(present ? DEVHUB_E_TIMEOUT : DEVHUB_E_STATE);
  // Clears all DEVHUB_TEXT_SIZE bytes, so buffer must be that large. On a timeout or refusal it is
  // not touched.
  memset(buffer, 0, DEVHUB_TEXT_SIZE);
  CopyText(buffer, got);
  return call.Return(DEVHUB_OK);
}

// ---- IO -------------------------------------------------------------------------------------

CSimIO::CSimIO(CMachine& machine, int32_t n) : m(machine), number(n) {
  snprintf(obj, sizeof obj, "io %d", n);
}

void CMachine::SetIo(CSimIO* io, int32_t value, double now) {
  io->value = value;
  auto it = links.find(io->number);
  if (it == links.end()) return;
  for (const Link& link : it->second) {
    if (link.delay_ms > 0) {
      // A write at machine time 1000 with a 50 ms delay is due at 1050. Entries are added, not
      // replaced, so two quick writes both reach the target in turn.
      link_due.emplace(now + link.delay_ms, std::make_pair(link.to, value));
    } else if (CSimIO* to = Io(link.to)) {
      to->value = value;  // a linked value does not fire links of its own: no loops
    }
  }
}

// Runs due entries oldest first. It sets value directly rather than through SetIo, so a delayed
// link does not chain either. A target that is not present is passed over.
void CMachine::ApplyLinks(double now) {
  while (!link_due.empty() && link_due.begin()->first <= now) {
    const auto [number, value] = link_due.begin()->second;
    link_due.erase(link_due.begin());
    if (CSimIO* to = Io(number)) to->value = value;
  }
}

int32_t CMachine::WriteOutput(CSimIO* io, int32_t value, double now) {
  if (io == nullptr) return DEVHUB_E_NOTFOUND;
  // Cleared before returning, so one write fails and the next is judged normally. It comes ahead
  // of the direction check, so a write to an input uses it up too.
  if (io->write_fault != 0) {
    const int32_t rc = io->write_fault;
    io->write_fault = 0;
    return rc;
  }
  if (!io->output) return DEVHUB_E_STATE;
  if (value < 0 || value > 0xFFFF) return DEVHUB_E_ARG;
  SetIo(io, value, now);
  return DEVHUB_OK;
}

int32_t CSimIO::read() {
  CallScope call(obj, "read", "%s", "");
  std::lock_guard<std::mutex> hold(m.mu);
  // Nothing runs between calls, so a delayed link value that has come due must be applied here
  // before value is read.
  m.ApplyLinks(m.Now());
  return call.Return(present ? value : DEVHUB_E_NOTFOUND);
}

int32_t CSimIO::write(int32_t v) {
  CallScope call(obj, "write", "%d", v);
  std::lock_guard<std::mutex> hold(m.mu);
  const double now = m.Now();
  // Overdue link values must land before this write; applied later, an older value would replace
  // the newer one.
  m.ApplyLinks(now);
  if (int32_t fail = m.TakeFail(obj, "write")) return call.Return(fail);
  return call.Return(m.WriteOutput(present ? this : nullptr, v, now));
}

// ---- Vision ---------------------------------------------------------------------------------

CSimVision::CSimVision(CMachine& machine, int32_t vision_id) : m(machine), id(vision_id) {
  snprintf(obj, sizeof obj, "vision %d", vision_id);
  port.kind = SIM_VISION;
  port.id = vision_id;
}

int32_t CSimVision::get_status() {
  CallScope call(obj, "get_status", "%s", "");
  std::lock_guard<std::mutex> hold(m.mu);
  return call.Return(present ? STATION_DONE : STATION_UNINIT);
}

int32_t CSimVision::send_msg(const char* text, char* reply) {
  return m.SendMsg(obj, port, present, text, reply);
}

int32_t CSimVision::recv_msg(const char* key, char* buffer, int32_t wait_ms) {
  return m.RecvMsg(obj, port, present, key, buffer, wait_ms);
}

int32_t CSimVision::vision_process(int32_t scene) {
  CallScope call(obj, "vision_process", "%d", scene);
  std::lock_guard<std::mutex> hold(m.mu);
  const double now = m.Now();
  if (int32_t fail = m.TakeFail(obj, "vision_process")) return call.Return(fail);
  if (!present) return call.Return(DEVHUB_E_STATE);
  auto values = scene_values.find(scene);
  pending[scene] = Pending{now + result_ms,
                           values != scene_values.end() ? values->second : std::vector<double>{}};
  return call.Return(DEVHUB_OK);
}

int32_t CSimVision::get_result(int32_t scene, VisionResult* result, int32_t wait_ms) {
  CallScope call(obj, "get_result", "%d,%d", scene, wait_ms);
  std::unique_lock<std::mutex> lk(m.mu);
  m.Now();
  if (int32_t fail = m.TakeFail(obj, "get_result")) return call.Return(fail);
  if (result == nullptr) return call.Return(DEVHUB_E_ARG);
  // ready_at is machine time, while wait_ms is real time: at speed 2 a result_ms of 20 needs about
  // 10 ms of waiting.
  const bool ready = m.WaitUntil(lk, wait_ms, [&](double now) {
    auto it = pending.find(scene);
    return present && it != pending.end() && it->second.ready_at <= now;
  });
  if (!ready) return call.Return(present ? DEVHUB_E_TIMEOUT : DEVHUB_E_STATE);
  auto it = pending.find(scene);
  memset(result, 0, sizeof *result);
  result->scene = scene;
  const size_t n = std::min<size_t>(it->second.values.size(), DEVHUB_VISION_VALUES);
  result->count = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) result->value[i] = it->second.values[i];
  pending.erase(it);  // a result is handed out once
  return call.Return(DEVHUB_OK);
}

// ---- Card -----------------------------------------------------------------------------------

CSimCard::CSimCard(CMachine& machine, int32_t card_id) : m(machine), id(card_id) {
  snprintf(obj, sizeof obj, "card %d", card_id);
  port.kind = SIM_CARD;
  port.id = card_id;
}

int32_t CSimCard::get_status() {
  CallScope call(obj, "get_status", "%s", "");
  std::lock_guard<std::mutex> hold(m.mu);
  return call.Return(present ? STATION_DONE : STATION_UNINIT);
}

int32_t CSimCard::send_msg(const char* text, char* reply) {
  return m.SendMsg(obj, port, present, text, reply);
}

int32_t CSimCard::recv_msg(const char* key, char* buffer, int32_t wait_ms) {
  return m.RecvMsg(obj, port, present, key, buffer, wait_ms);
}

}  // namespace devhub

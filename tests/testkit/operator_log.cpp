/*
 * Collects what the library hands to its message sink, so that a test can inspect it from another
 * thread. The static sink functions get the log back through the user pointer and record under
 * mu_, which guards all the fields they share with the test. A held box blocks its sending thread
 * on cv_ until Hold(false).
 */
#include "operator_log.h"

#include <chrono>

#include "oskit.h"

void OperatorLog::Install(bool keepBoxes) {
  {
    std::lock_guard<std::mutex> g(mu_);
    messages_.clear();
    onMessage_ = nullptr;
    boxes_.clear();
    hold_ = false;
    answer_ = 0;
  }
  // Registered after the reset, so the reset cannot wipe a message that comes through this
  // registration.
  set_message_sink(&OperatorLog::MessageSink, keepBoxes ? &OperatorLog::BoxSink : nullptr, this);
}

void OperatorLog::Remove() { set_message_sink(nullptr, nullptr, nullptr); }

void OperatorLog::MessageSink(void* user, int type, const char* text) {
  auto* self = static_cast<OperatorLog*>(user);
  if (type != SYS_MSG_OPERATOR) return;
  const std::string message = text ? text : "";
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard<std::mutex> g(self->mu_);
    self->messages_.push_back(message);
    // Copied under the lock but called after it, so the callback may use this log without
    // deadlocking on mu_.
    fn = self->onMessage_;
  }
  if (fn) fn(message);
}

int OperatorLog::BoxSink(void* user, int type, const char* text) {
  auto* self = static_cast<OperatorLog*>(user);
  std::unique_lock<std::mutex> g(self->mu_);
  self->boxes_.emplace_back(type, text ? text : "");
  self->cv_.notify_all();
  // Waiting releases mu_, so SetAnswer can still change the reply: SetAnswer(2) and then
  // Hold(false) makes a held box return 2.
  self->cv_.wait(g, [self] { return !self->hold_; });
  return self->answer_;
}

std::vector<std::string> OperatorLog::Messages() {
  std::lock_guard<std::mutex> g(mu_);
  return messages_;
}

std::vector<std::string> OperatorLog::Take() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  out.swap(messages_);
  return out;
}

size_t OperatorLog::Count() {
  std::lock_guard<std::mutex> g(mu_);
  return messages_.size();
}

bool OperatorLog::Has(const std::string& text) {
  for (const std::string& m : Messages()) {
    if (m == text) return true;
  }
  return false;
}

bool OperatorLog::HasPart(const std::string& piece) {
  for (const std::string& m : Messages()) {
    if (m.find(piece) != std::string::npos) return true;
  }
  return false;
}

void OperatorLog::OnMessage(std::function<void(const std::string&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  onMessage_ = std::move(fn);
}

void OperatorLog::Hold(bool hold) {
  std::lock_guard<std::mutex> g(mu_);
  hold_ = hold;
  cv_.notify_all();
}

void OperatorLog::SetAnswer(int answer) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = answer;
}

bool OperatorLog::WaitBoxShown(int ms) {
  std::unique_lock<std::mutex> g(mu_);
  // Boxes stay until the next Install, so an earlier box satisfies this at once.
  return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !boxes_.empty(); });
}

std::vector<std::pair<int, std::string>> OperatorLog::Boxes() {
  std::lock_guard<std::mutex> g(mu_);
  return boxes_;
}

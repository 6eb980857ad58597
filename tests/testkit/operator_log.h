// The host's side of the message sink, for a test: every operator message the engine sends, in
// order, and every message box with the answer the test chose. Install makes it the sink of the
// process; Remove gives the default back and must come before the log goes away.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class OperatorLog {
 public:
  // Starts empty. keepBoxes false leaves the message boxes to the default sink (answer 0).
  void Install(bool keepBoxes = false);
  void Remove();

  // ---- operator messages (type SYS_MSG_OPERATOR); other types are not kept ------------------
  std::vector<std::string> Messages();  // those not yet taken, in order
  std::vector<std::string> Take();      // the same, and forgets them
  size_t Count();
  bool Has(const std::string& text);       // exactly this message was sent
  bool HasPart(const std::string& piece);  // some message contains piece
  // Runs on the sending thread for every later message, outside the log's lock (it may call the
  // engine, which sends messages of its own); empty: nothing.
  void OnMessage(std::function<void(const std::string&)> fn);

  // ---- message boxes -------------------------------------------------------------------------
  // Each box is kept and answered with the current answer (0 at first): at once, or, while the
  // boxes are held, once Hold(false) releases them.
  void Hold(bool hold);
  void SetAnswer(int answer);
  bool WaitBoxShown(int ms);  // some box has been shown
  std::vector<std::pair<int, std::string>> Boxes();

 private:
  static void MessageSink(void* user, int type, const char* text);
  static int BoxSink(void* user, int type, const char* text);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::function<void(const std::string&)> onMessage_;
  std::vector<std::pair<int, std::string>> boxes_;
  bool hold_ = false;
  int answer_ = 0;
};

// The relay server over a real socket: message shapes, peers, ordering, bounds, calls to a peer,
// configuration and the end of serving.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "relay.h"
#include "relay_client.h"
#include "relay_keys.h"
#include "relay_kit.h"
#include "relay_server.h"

namespace {

using relay_wire::kRaw;
using relay_wire::kString;
using relay_wire::MsgType;

// ---- stubs ------------------------------------------------------------------------------------

int32_t Add(RelayCall* call) {
  // relay_pop_param takes the items in the order they were sent, each with the size expected of
  // it. A non-zero code returned from a stub becomes an Error reply, which is how the short and
  // the missing item in the table of wrong shapes are answered. On success the status is item 0
  // and the sum is item 1, so 20 and 22 give items[1] = 42.
  int32_t a, b;
  if (int rc = relay_pop_param(call, &a, 4, &b, 4); rc != 0) return rc;
  int32_t status = 0, sum = a + b;
  relay_push_param(call, &status, 4, &sum, 4);
  return 0;
}

// The buffer holds seven characters and the closing NUL. "pex" fits and comes back as "hello pex",
// while the eight characters of "12345678" make relay_pop_string fail, and its code is returned
// before anything has been pushed.
int32_t Greet(RelayCall* call) {
  char name[8] = {};
  if (int rc = relay_pop_string(call, name, sizeof name); rc != 0) return rc;
  int32_t status = 0;
  relay_push_param(call, &status, 4);
  relay_push_string(call, (std::string("hello ") + name).c_str());
  return 0;
}

// Pushes one item before returning a failure code. The Error reply is expected to have no items,
// so whatever a failing stub has pushed must not reach the peer.
int32_t PushThenFail(RelayCall* call) {
  int32_t status = 0;
  relay_push_param(call, &status, 4);
  return RELAY_E_POP;
}

// The loop runs to kMaxItems inclusive and so pushes one item too many. The stub ignores the push
// results and returns 0, which leaves the size of the reply as the sole reason for the Error.
int32_t TooLarge(RelayCall* call) {
  int32_t v = 0;
  for (size_t i = 0; i <= relay_wire::kMaxItems; ++i) relay_push_param(call, &v, 4);
  return 0;
}

// Stubs are plain functions that get just the call, so the latches of the running test reach Block
// through these pointers. SetUp points them at the fixture's members.
Latch* g_blockEntered;
Latch* g_blockRelease;
// Set by Block after its wait and just before it returns. OnGone and the deinit test read it from
// other threads to learn whether the call had finished.
std::atomic<bool> g_blockReturned{false};

// Opening the first latch tells the test that the call is now running and not merely queued. The
// result of the wait is ignored: if nobody opens the second latch, the stub still answers with
// status 0 after 30 seconds.
int32_t Block(RelayCall* call) {
  g_blockEntered->Open();
  g_blockRelease->Wait(30000);
  int32_t status = 0;
  relay_push_param(call, &status, 4);
  g_blockReturned = true;
  return 0;
}

// Guards the two maps and the counter below, because calls of different peers can run Record at
// the same time.
std::mutex g_recordMu;
std::map<RelayPeer, std::vector<int32_t>> g_recorded;
std::map<RelayPeer, int> g_inside;
int g_overlapOfOnePeer = 0;

// Records the popped value per peer, and whether two calls of one peer ever ran at once.
int32_t Record(RelayCall* call) {
  // The value doubles as the reply: it is recorded under the peer's id and then pushed back as the
  // one item.
  int32_t v;
  if (int rc = relay_pop_param(call, &v, 4); rc != 0) return rc;
  RelayPeer peer = get_relay(call);
  {
    std::lock_guard<std::mutex> g(g_recordMu);
    // The count of calls inside Record for this peer goes up here and down in the second block. A
    // second call entering in between would raise it from 1 to 2 and be counted as an overlap.
    if (++g_inside[peer] > 1) ++g_overlapOfOnePeer;
    g_recorded[peer].push_back(v);
  }
  // The lock is dropped between the two blocks and the thread yields. Holding it throughout would
  // make calls wait for each other here and hide the overlap this stub looks for.
  std::this_thread::yield();
  {
    std::lock_guard<std::mutex> g(g_recordMu);
    --g_inside[peer];
  }
  relay_push_param(call, &v, 4);
  return 0;
}

// Adds the stubs and the two latches to the serving fixture. A test still has to call Serve
// itself, so it can register more functions or set keys first.
class RelayServer : public RelayServerTest {
 protected:
  void SetUp() override {
    RelayServerTest::SetUp();
    g_blockEntered = &entered_;
    g_blockRelease = &release_;
    g_blockReturned = false;
    const std::pair<const char*, RelayFn> stubs[] = {{"add", Add},
                                                     {"greet", Greet},
                                                     {"push_then_fail", PushThenFail},
                                                     {"too_large", TooLarge},
                                                     {"block", Block},
                                                     {"record", Record}};
    for (const auto& [name, fn] : stubs) proxy_regist_fun(name, fn);
  }
  void TearDown() override {
    // Opened before the base class ends serving, so that a call still inside Block can return
    // instead of sitting out its 30 seconds. The latches are members of the fixture, and the stub
    // must be done with them before they go.
    release_.Open();
    RelayServerTest::TearDown();
  }
  Latch entered_, release_;
};

std::string AddBody(int32_t a, int32_t b) {
  return Body({{kRaw, I32Bytes(a)}, {kRaw, I32Bytes(b)}});
}

// ---- messages -----------------------------------------------------------------------------------

TEST_F(RelayServer, MessagesOfWrongShapeGetAnErrorReplyAndTheConnectionStaysUsable) {
  std::string ep = Serve();
  ASSERT_FALSE(ep.empty());
  RawPeer peer(ctx(), ep);
  // The error reply has to carry the sequence number of the message it refuses, so the cases share
  // this header with number 5.
  const std::string call = Header(MsgType::Call, 5);
  std::string badVersion = call;
  // The first header byte is the version. The rest of the header stays intact, number 5 included,
  // yet the reply is expected to say 0, because nothing is taken from a header of another version.
  badVersion[0] = 2;
  struct Case {
    const char* what;
    std::vector<std::string> frames;
    uint32_t seq;  // the error reply's sequence number (0 when the header was unreadable)
  } cases[] = {
      {"one frame", {call}, 5},
      {"two frames", {call, "add"}, 5},
      {"four frames", {call, "add", AddBody(1, 2), "x"}, 5},
      {"a short header", {call.substr(0, 6), "add", AddBody(1, 2)}, 0},
      {"version 2", {badVersion, "add", AddBody(1, 2)}, 0},
      {"a cut item", {call, "add", AddBody(1, 2).substr(0, 12)}, 5},
      {"a NUL in a string item", {call, "greet", Body({{kString, std::string("a\0b", 3)}})}, 5},
      {"an unknown name", {call, "nope", ""}, 5},
      {"a short raw item", {call, "add", Body({{kRaw, I32Bytes(1)}, {kRaw, "abc"}})}, 5},
      {"a missing item", {call, "add", Body({{kRaw, I32Bytes(1)}})}, 5},
      {"a long string", {call, "greet", Body({{kString, "12345678"}})}, 5},
      {"a stub that pushed and then failed", {call, "push_then_fail", ""}, 5},
      {"a reply beyond the item bound", {call, "too_large", ""}, 5},
  };
  // Follow-up calls count from 101, well away from the 5 of the refused messages, so a late or
  // doubled error reply cannot pass for the answer to a good call.
  uint32_t good = 100;
  for (const Case& c : cases) {
    peer.Send(c.frames);
    Answer a = ReadAnswer(peer.Receive());
    ASSERT_TRUE(a.got) << c.what;
    EXPECT_EQ(a.type, MsgType::Error) << c.what;
    EXPECT_EQ(a.seq, c.seq) << c.what;
    EXPECT_TRUE(a.items.empty()) << c.what;
    // Sent on the same socket straight after the refusal. It shows that no state of the bad
    // message is left over, neither an unread frame nor an item pushed by the failed stub.
    peer.Call(++good, "add", AddBody(20, 22));
    Answer next = ReadAnswer(peer.Receive());
    ASSERT_TRUE(next.got) << "after " << c.what;
    EXPECT_EQ(next.type, MsgType::Result) << "after " << c.what;
    EXPECT_EQ(next.seq, good);
    // Must stop the test on a mismatch, since the next line indexes the second item.
    ASSERT_EQ(next.items.size(), 2u);
    EXPECT_EQ(BytesI32(next.items[1]), 42);
  }
}

TEST_F(RelayServer, AMalformedAnswerIsNotAnswered) {
  RawPeer peer(ctx(), Serve());
  // A Call with a cut item gets an Error, as the table above shows. The same damage in a Result
  // has to be met with silence.
  std::string result = Header(MsgType::Result, 9);
  peer.Send({result, "x", std::string("\x01\x05", 2)});  // a cut item head
  // Answers on one connection keep their order: an error reply would come before the pong.
  peer.Send({Header(MsgType::Ping, 10), "", ""});
  Answer a = ReadAnswer(peer.Receive());
  EXPECT_EQ(a.type, MsgType::Pong);
  EXPECT_EQ(a.seq, 10u);
}

// ---- peers -------------------------------------------------------------------------------------

struct GoneLog {
  // Filled by OnGone and read by the test's thread, so both go through the mutex and the condition
  // variable.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RelayPeer> gone;
  // Starts true and can only fall to false: OnGone ANDs g_blockReturned into it, so one callback
  // that comes too early is remembered. It tells something just in a test that calls block.
  bool blockHadReturned = true;
  bool WaitFor(RelayPeer peer) {
    std::unique_lock<std::mutex> lk(mu);
    // The predicate searches the list before the first sleep, so a callback that came before this
    // wait began is found as well.
    return cv.wait_for(lk, std::chrono::seconds(10),
                       [&] { return std::find(gone.begin(), gone.end(), peer) != gone.end(); });
  }
};

void OnGone(RelayPeer peer, void* user) {
  auto* log = static_cast<GoneLog*>(user);
  std::lock_guard<std::mutex> g(log->mu);
  log->gone.push_back(peer);
  log->blockHadReturned = log->blockHadReturned && g_blockReturned;
  log->cv.notify_all();
}

TEST_F(RelayServer, APeerIsGoneAfterThreeSecondsOfSilence) {
  GoneLog log;
  relay_set_peer_gone(OnGone, &log);
  RawPeer peer(ctx(), Serve());
  // With the tick under manual control, real time spent by the test does not count as silence. One
  // step of the limit plus 1 ms then replaces the three seconds of waiting.
  sys_SetTickManual(true);
  uint64_t id = peer.Ping();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(relay_is_connected(id), 1);
  sys_AdvanceTickCount(RELAY_PEER_SILENCE_MS + 1);
  ASSERT_TRUE(log.WaitFor(id));
  EXPECT_EQ(relay_is_connected(id), 0);
  // The same connection speaking again is a new peer.
  uint64_t again = peer.Ping();
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, id);
  EXPECT_EQ(relay_is_connected(again), 1);
}

TEST_F(RelayServer, APeerIsGoneOnByeOnceItsRunningCallHasReturned) {
  GoneLog log;
  relay_set_peer_gone(OnGone, &log);
  RawPeer peer(ctx(), Serve());
  uint64_t id = peer.Ping();
  peer.Call(1, "block", "");
  // Block must be running before the next call is sent; only then is it certain that add stands in
  // the queue when the Bye arrives.
  ASSERT_TRUE(entered_.Wait());
  peer.Call(2, "add", AddBody(1, 1));  // queued behind block: dropped with the peer
  peer.Send({Header(MsgType::Bye, 0), "", ""});
  // Leaving happens in two stages. The peer reads as not connected while block is still held, and
  // the callback follows once that call has returned, which is why release_ is opened after this
  // wait.
  ASSERT_TRUE(WaitFor([&] { return relay_is_connected(id) == 0; }, 10000));
  release_.Open();
  ASSERT_TRUE(log.WaitFor(id));
  EXPECT_TRUE(log.blockHadReturned);
  // Neither the dropped call nor the end of the running one may report the peer a second time.
  EXPECT_EQ(log.gone.size(), 1u);
}

TEST_F(RelayServer, IsConnectedIsZeroForUnknownPeersAndWhenNotServing) {
  // Asked before Serve, when there is no server to look in.
  EXPECT_EQ(relay_is_connected(12345), 0);
  RawPeer peer(ctx(), Serve());
  uint64_t id = peer.Ping();
  EXPECT_EQ(relay_is_connected(id), 1);
  EXPECT_EQ(relay_is_connected(id + 1), 0);
  EXPECT_EQ(relay_is_connected(0), 0);
  // TearDown calls proxy_deinit again, so ending a server that has already ended must do no harm.
  proxy_deinit();
  EXPECT_EQ(relay_is_connected(id), 0);
}

// ---- order and bounds --------------------------------------------------------------------------

TEST_F(RelayServer, CallsOfOnePeerRunOneAtATimeInTheOrderSent) {
  RawPeer peer(ctx(), Serve());
  // The ping yields the id under which Record files the values of this connection.
  uint64_t id = peer.Ping();
  // Sends as many calls as the queue bound allows and no more. Without waiting for answers in
  // between, a further one could be refused if the server had not yet worked off the first.
  for (int32_t i = 1; i <= RELAY_MAX_QUEUED; ++i)
    peer.Call(uint32_t(i), "record", Body({{kRaw, I32Bytes(i)}}));
  for (int32_t i = 1; i <= RELAY_MAX_QUEUED; ++i) {
    Answer a = ReadAnswer(peer.Receive());
    ASSERT_EQ(a.type, MsgType::Result);
    EXPECT_EQ(a.seq, uint32_t(i));  // answered in order too
  }
  std::lock_guard<std::mutex> g(g_recordMu);
  std::vector<int32_t> want;
  for (int32_t i = 1; i <= RELAY_MAX_QUEUED; ++i) want.push_back(i);
  EXPECT_EQ(g_recorded[id], want);
  EXPECT_EQ(g_overlapOfOnePeer, 0);
}

TEST_F(RelayServer, CallsBeyondThePeersQueueBoundAreRefused) {
  RawPeer peer(ctx(), Serve());
  peer.Call(1, "block", "");
  // Once block is running, nothing leaves the queue until release_ opens, so the number of
  // refusals is exact. The running call counts towards the bound: number 1 and numbers 2 to
  // RELAY_MAX_QUEUED fill it, and the three after that are refused.
  ASSERT_TRUE(entered_.Wait());
  const uint32_t extra = 3;
  for (uint32_t seq = 2; seq <= RELAY_MAX_QUEUED + extra; ++seq)
    peer.Call(seq, "add", AddBody(1, 2));
  // Refusals do not wait for the calls ahead of them. They arrive first, because block has not
  // answered yet, and the accepted calls follow in order after the release.
  for (uint32_t i = 0; i < extra; ++i) {
    Answer a = ReadAnswer(peer.Receive());
    EXPECT_EQ(a.type, MsgType::Error);
    EXPECT_EQ(a.seq, RELAY_MAX_QUEUED + 1 + i);
  }
  release_.Open();
  for (uint32_t seq = 1; seq <= RELAY_MAX_QUEUED; ++seq) {
    Answer a = ReadAnswer(peer.Receive());
    EXPECT_EQ(a.type, MsgType::Result);
    EXPECT_EQ(a.seq, seq);
  }
}

TEST_F(RelayServer, APeerBeyondTheBoundIsRefused) {
  std::string ep = Serve();
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < RELAY_MAX_PEERS; ++i) {
    peers.push_back(std::make_unique<RawPeer>(ctx(), ep));
    // Waiting for the pong makes sure this peer has been admitted before the next one connects.
    // zmq_connect alone returns before the server has heard anything.
    ASSERT_NE(peers.back()->Ping(), 0u) << i;
  }
  RawPeer extra(ctx(), ep);
  // Sent by hand, because Ping returns 0 for an answer of the wrong shape and would hide the type
  // and number of the refusal.
  extra.Send({Header(MsgType::Ping, 3), "", ""});
  Answer a = ReadAnswer(extra.Receive());
  EXPECT_EQ(a.type, MsgType::Error);
  EXPECT_EQ(a.seq, 3u);
  EXPECT_TRUE(trace_captured(1, "too many peers connected"));
  peers[0]->Send({Header(MsgType::Bye, 0), "", ""});
  EXPECT_TRUE(WaitFor([&] { return extra.Ping() != 0; }, 10000));  // its place is free again
}

// ---- the client library ------------------------------------------------------------------------

struct Client {
  // Starts as null so that the destructor hands relayc_disconnect a defined value even if
  // connecting failed and left the pointer alone.
  relay_client* c = nullptr;
  explicit Client(const std::string& ep, const char* keys = nullptr, int timeoutMs = 10000) {
    rc = relayc_connect(ep.c_str(), keys, timeoutMs, &c);
  }
  ~Client() { relayc_disconnect(c); }
  int rc;
  // Calls add; the sum, or the call's failure code.
  int32_t AddCall(int32_t a, int32_t b, int* callRc = nullptr) {
    // The items point into these strings, which therefore have to live until relayc_call has
    // returned.
    std::string x = I32Bytes(a), y = I32Bytes(b);
    relay_item items[] = {{RELAYC_RAW, x.data(), 4}, {RELAYC_RAW, y.data(), 4}};
    relay_reply* reply = nullptr;
    int r = relayc_call(c, "add", items, 2, &reply);
    // The return value mixes sums and failure codes. A caller that must tell a code from an equal
    // sum passes callRc.
    if (callRc != nullptr) *callRc = r;
    if (r != RELAYC_OK) return r;
    // Zeroed first, so that the size check below fails and the result is 0 if the reply has no
    // second item. Item 0 is the status that Add pushes before the sum.
    relay_item sum{};
    relayc_reply_item(reply, 1, &sum);
    int32_t v = 0;
    if (sum.size == 4) std::memcpy(&v, sum.data, 4);
    relayc_reply_free(reply);
    return v;
  }
};

TEST_F(RelayServer, ClientCallsAndReadsTheReplysItems) {
  Client client(Serve());
  ASSERT_EQ(client.rc, RELAYC_OK);
  EXPECT_NE(relayc_connection_id(client.c), 0u);
  EXPECT_EQ(client.AddCall(40, 2), 42);
  relay_item name{RELAYC_STRING, "pex", 3};
  relay_reply* reply = nullptr;
  ASSERT_EQ(relayc_call(client.c, "greet", &name, 1, &reply), RELAYC_OK);
  int32_t status = -1;
  EXPECT_EQ(relayc_reply_status(reply, &status), RELAYC_OK);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(relayc_reply_count(reply), 2);
  relay_item text;
  relayc_reply_item(reply, 1, &text);
  EXPECT_EQ(text.kind, RELAYC_STRING);
  // The string is built from pointer and size, since the size is what bounds the text of an item.
  EXPECT_EQ(std::string(static_cast<const char*>(text.data), text.size), "hello pex");
  relayc_reply_free(reply);
  EXPECT_EQ(relayc_call(client.c, "nope", nullptr, 0, &reply), RELAYC_E_REFUSED);
  // Here the name exists but the stub cannot pop its first number from a single string item. The
  // client sees the same code as for an unknown name.
  EXPECT_EQ(relayc_call(client.c, "add", &name, 1, &reply), RELAYC_E_REFUSED);
}

// C linkage lets this declaration, though inside the unnamed namespace, name a function defined in
// a C source.
extern "C" int relay_c_add(const char* endpoint, int32_t a, int32_t b, int32_t* status,
                           int32_t* sum);

TEST_F(RelayServer, TheClientHeaderIsPlainC) {
  int32_t status = -1, sum = 0;
  // The endpoint is a temporary string, which lives until the whole call expression has been
  // evaluated.
  ASSERT_EQ(relay_c_add(Serve().c_str(), 40, 2, &status, &sum), RELAYC_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sum, 42);
}

TEST_F(RelayServer, SixteenClientsCallAtOnce) {
  std::string ep = Serve();
  constexpr int kClients = 16, kCalls = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      Client client(ep);
      if (client.rc != RELAYC_OK) {
        // A client that could not connect counts as a full set of wrong answers, so the final
        // check cannot pass with clients absent.
        wrong += kCalls;
        return;
      }
      // Two threads share each connection: the server still runs its calls one at a time.
      auto calls = [&](int from) {
        // Steps by two: the thread started with 1 takes the odd numbers and the one started with 0
        // the even ones, 50 each.
        for (int i = from; i < kCalls; i += 2) {
          // Since i stays below 100, no two clients expect the same sum: client 3 with i = 42
          // expects 3042. An answer delivered to the wrong connection or call would show.
          if (client.AddCall(t * 1000, i) != t * 1000 + i) ++wrong;
          std::string v = I32Bytes(i);
          relay_item item{RELAYC_RAW, v.data(), 4};
          relay_reply* reply = nullptr;
          if (relayc_call(client.c, "record", &item, 1, &reply) != RELAYC_OK) ++wrong;
          relayc_reply_free(reply);
        }
      };
      std::thread other(calls, 1);
      calls(0);
      // Joined before the lambda ends, because the other thread still uses the client that is
      // destroyed there.
      other.join();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  std::lock_guard<std::mutex> g(g_recordMu);
  // One entry per connection, although 32 threads made the calls: the server knows a peer by its
  // connection.
  EXPECT_EQ(g_recorded.size(), size_t(kClients));
  EXPECT_EQ(g_overlapOfOnePeer, 0);
}

TEST_F(RelayServer, ALongCallOfOnePeerDoesNotHoldUpAnother) {
  std::string ep = Serve();
  Client slow(ep), quick(ep);
  // The async policy forces a thread of its own. A deferred call would not start until get, and
  // the wait for block to be entered would fail.
  auto blocked = std::async(std::launch::async, [&] {
    relay_reply* reply = nullptr;
    int rc = relayc_call(slow.c, "block", nullptr, 0, &reply);
    relayc_reply_free(reply);
    return rc;
  });
  ASSERT_TRUE(entered_.Wait());
  EXPECT_EQ(quick.AddCall(1, 2), 3);
  // Shows that block was still held when the quick client got its answer.
  EXPECT_FALSE(release_.IsOpen());
  release_.Open();
  EXPECT_EQ(blocked.get(), RELAYC_OK);
}

// ---- calls to a peer ---------------------------------------------------------------------------

struct Handled {
  // The handler has latches of its own, apart from those of Block, so a test can hold a call in
  // each direction and release them separately.
  Latch entered, release;
  std::mutex mu;
  std::vector<std::string> items;
  bool block = false;
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> g(mu);
    return items;
  }
};

// The client library runs this for a call made by the server. The items are stored before entered
// opens, and the lock is gone before the wait, so the test can read them while the handler is
// held. The returned 7 travels back as the single item of the result.
int32_t OnServerCall(void* user, const char*, const relay_item* items, int count) {
  auto* h = static_cast<Handled*>(user);
  {
    std::lock_guard<std::mutex> g(h->mu);
    for (int i = 0; i < count; ++i)
      h->items.emplace_back(static_cast<const char*>(items[i].data), items[i].size);
  }
  h->entered.Open();
  if (h->block) h->release.Wait();
  return 7;
}

TEST_F(RelayServer, ACallToAPeerReachesItsHandler) {
  Handled h;  // outlives the client's handlers' thread
  Client client(Serve());
  relayc_set_handler(client.c, "ProcReCall", OnServerCall, &h);
  RelayPeer peer = relayc_connection_id(client.c);
  int32_t kind = 1, nid = 1000002;
  // Arguments go in pairs of address and size, and each pair arrives as one item in the same
  // order: first 1, then 1000002.
  RelayResult* r = relay_call(peer, "ProcReCall", &kind, 4, &nid, 4);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(relay_result_count(r), 1);
  const void* data;
  int size, itemKind;
  ASSERT_EQ(relay_result_item(r, 0, &itemKind, &data, &size), 0);
  ASSERT_EQ(size, 4);
  EXPECT_EQ(BytesI32(std::string(static_cast<const char*>(data), 4)), 7);
  free_relay(r);
  std::vector<std::string> got = h.Items();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(BytesI32(got[0]), 1);
  EXPECT_EQ(BytesI32(got[1]), 1000002);
  // Without a handler the call is answered at once with an error.
  EXPECT_EQ(relay_call(peer, "Other", &kind, 4), nullptr);
  // An id that belongs to no connected peer gives a null result too.
  EXPECT_EQ(relay_call(peer + 1, "ProcReCall", &kind, 4), nullptr);
}

TEST_F(RelayServer, ACallToAPeerGivesUpAfterTwoSeconds) {
  Handled h;
  h.block = true;
  Client client(Serve());
  relayc_set_handler(client.c, "ProcReCall", OnServerCall, &h);
  RelayPeer peer = relayc_connection_id(client.c);
  // Switched over before the call starts, so that its deadline is reckoned on the manual clock.
  sys_SetTickManual(true);
  auto call = std::async(std::launch::async, [&] {
    int32_t kind = 0;
    return relay_call(peer, "ProcReCall", &kind, 4);
  });
  // The clock may move only once the call is under way. Advanced earlier, the call would start
  // from the later tick and go on waiting.
  ASSERT_TRUE(h.entered.Wait());
  sys_AdvanceTickCount(RELAY_CALL_WAIT_MS);
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(call.get(), nullptr);
  h.release.Open();
  EXPECT_EQ(client.AddCall(2, 3), 5);  // the late answer is dropped, the connection goes on
}

TEST_F(RelayServer, AClientIsToldWhenTheServerLostItsRegistrations) {
  std::string ep = Serve();
  Client client(ep);
  Latch lost;
  relayc_set_lost(
      client.c, [](void* l) { static_cast<Latch*>(l)->Open(); }, &lost);
  uint64_t before = relayc_connection_id(client.c);
  proxy_deinit();
  // The first Serve picked a free port and returned the real endpoint. Serving on it again lets
  // the client find the new server; asking for port 0 again could give another port.
  EXPECT_EQ(Serve({{"listen", ep}}), ep);
  ASSERT_TRUE(lost.Wait(20000));
  // The new server knows nothing of the old connection, so the client gets a new id, and anything
  // it had registered under the old one has to be registered again.
  EXPECT_NE(relayc_connection_id(client.c), before);
  EXPECT_EQ(client.AddCall(1, 1), 2);
}

// ---- the end of serving ------------------------------------------------------------------------

TEST_F(RelayServer, DeinitWhileClientsCallNeverHangs) {
  // Serving is ended with three kinds of work in progress: a server thread waiting for a peer's
  // answer, a stub that is running, and four clients that keep calling.
  std::string ep = Serve();
  Handled h;
  h.block = true;
  Client waiting(ep);
  relayc_set_handler(waiting.c, "ProcReCall", OnServerCall, &h);
  RelayPeer waitingPeer = relayc_connection_id(waiting.c);
  auto toPeer = std::async(std::launch::async, [&] {
    int32_t kind = 0;
    return relay_call(waitingPeer, "ProcReCall", &kind, 4);
  });
  ASSERT_TRUE(h.entered.Wait());

  Client blocked(ep);
  auto running = std::async(std::launch::async, [&] {
    relay_reply* reply = nullptr;
    int rc = relayc_call(blocked.c, "block", nullptr, 0, &reply);
    relayc_reply_free(reply);
    return rc;
  });
  ASSERT_TRUE(entered_.Wait());

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      // A short connect timeout, because serving may end before the connection is made. A failed
      // call does not end the loop below; only stop or a failed connect does.
      Client c(ep, nullptr, 2000);
      while (!stop && c.rc == RELAYC_OK) c.AddCall(1, 2);
    });
  }
  std::thread releaser([&] {
    // Serving has begun to end once no peer reads as connected; the call in progress then
    // finishes.
    WaitFor([&] { return relay_is_connected(waitingPeer) == 0; }, 20000);
    release_.Open();
  });
  Watchdog(
      "proxy_deinit", [] { proxy_deinit(); }, 20000);
  releaser.join();
  EXPECT_TRUE(g_blockReturned);
  EXPECT_EQ(running.get(), RELAYC_OK);  // its answer still left
  ASSERT_EQ(toPeer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(toPeer.get(), nullptr);  // the waiting caller was released
  stop = true;
  for (auto& t : callers) t.join();
  // Opened after the waiting caller has returned, so neither proxy_deinit nor that caller depended
  // on this latch.
  h.release.Open();
}

TEST_F(RelayServer, DeinitOnAServingThreadIsRefused) {
  // Calls proxy_deinit from within a stub, where ending would mean waiting for the very call that
  // asks for it. The reply's status carries what relay_is_connected says afterwards: 1 if serving
  // goes on, 0 if it ended.
  proxy_regist_fun("deinit", [](RelayCall* call) {
    proxy_deinit();
    int32_t status = relay_is_connected(get_relay(call));
    relay_push_param(call, &status, 4);
    return 0;
  });
  Client client(Serve());
  relay_reply* reply = nullptr;
  ASSERT_EQ(relayc_call(client.c, "deinit", nullptr, 0, &reply), RELAYC_OK);
  int32_t connected = 0;
  relayc_reply_status(reply, &connected);
  relayc_reply_free(reply);
  EXPECT_EQ(connected, 1);  // still serving
  EXPECT_TRUE(trace_captured(1, "refused"));
}

// ---- configuration -----------------------------------------------------------------------------

TEST(RelayConfig, LoopbackIsTcpWithALiteralLoopbackAddress) {
  struct Case {
    const char* endpoint;
    bool loopback;
  } cases[] = {
      {"tcp://127.0.0.1:7470", true},  {"tcp://127.0.0.1:0", true},
      {"tcp://127.0.0.1:*", true},     {"tcp://[::1]:7470", true},
      {"tcp://localhost:7470", false}, {"tcp://127.0.0.2:7470", false},
      {"tcp://0.0.0.0:7470", false},   {"tcp://*:7470", false},
      {"tcp://127.0.0.1", false},      {"tcp://127.0.0.1:74x", false},
      {"ipc:///tmp/pex", false},       {"tcp://127.0.0.1.evil:1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relay_keys::IsLoopback(c.endpoint), c.loopback) << c.endpoint;
}

class RelayConfigFolder : public AppFolderTest {};

TEST_F(RelayConfigFolder, ListenAbsentIsTheDefaultAndEmptyServesNothing) {
  relay_server::ServeConfig cfg;
  EXPECT_EQ(relay_server::ReadServeConfig(&cfg), 0);
  EXPECT_EQ(cfg.listen, "tcp://127.0.0.1:7470");
  EXPECT_FALSE(cfg.curve);
  modify_sys_cfg("relay", "listen", "");
  EXPECT_EQ(proxy_init(), 0);
  // Starts non-empty, so the empty string checked below must have been written by relay_endpoint.
  char ep[64] = "x";
  EXPECT_EQ(relay_endpoint(ep, sizeof ep), 0);
  EXPECT_STREQ(ep, "");
  proxy_deinit();
}

TEST_F(RelayServer, WithoutKeysOnlyLoopbackIsServed) {
  for (const char* listen : {"tcp://0.0.0.0:0", "tcp://localhost:0", "tcp://*:0"}) {
    // Takes out what was traced so far, so that the message of the previous address cannot satisfy
    // the check for this one.
    trace_take();
    EXPECT_EQ(Serve({{"listen", listen}}), "") << listen;
    EXPECT_EQ(initResult(), RELAY_E_CONFIG) << listen;
    EXPECT_TRUE(trace_captured(1, "not serving")) << listen;
  }
}

}  // namespace

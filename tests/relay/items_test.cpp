// The message reader, and pops and pushes through the test call context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "relay.h"
#include "relay_kit.h"
#include "relay_test.h"
#include "relay_wire.h"

namespace {

using relay_wire::kRaw;
using relay_wire::kString;
using relay_wire::ReadError;

// Checks how relay messages are parsed, and how a handler takes items from a call and adds items
// to its reply. The reader tests pass hand-built frames to the wire functions and compare the
// exact error. The pop and push tests need no server: they load items into a test call context,
// make the calls a handler would make, and then inspect what is left unpopped or was replied. This
// helper builds an item head alone, one kind byte followed by a four-byte size, so a case can
// announce a size that the bytes behind it do not match.
std::string ItemHead(uint8_t kind, uint32_t size) {
  std::string h(5, '\0');
  h[0] = char(kind);
  relay_wire::PutU32(reinterpret_cast<unsigned char*>(h.data()) + 1, size);
  return h;
}

TEST(RelayReader, ReadsOnlyThreeFramesOfTheRightShape) {
  const std::string call = Header(relay_wire::MsgType::Call, 7);
  std::string badVersion = call;
  // Byte 0 of the header is the version, byte 1 the message type, and byte 3 is reserved and must
  // be zero. Each copy changes just one of them, so no other rule can cause the refusal.
  badVersion[0] = 2;
  std::string badType = call;
  badType[1] = 9;
  std::string reserved = call;
  reserved[3] = 1;
  const std::string body = Body({{kRaw, "abcd"}, {kString, "main"}});
  // Each refused case starts from valid frames and breaks one rule. The item past the end
  // announces 5 bytes where 4 follow. The huge length guards the bounds check itself: added to the
  // 5 bytes of the head in 32 bits, 0xFFFFFFFF would wrap round to 4 and seem to fit.
  struct Case {
    const char* what;
    std::vector<std::string> frames;
    ReadError want;
  } cases[] = {
      {"a call", {call, "get", body}, ReadError::Ok},
      {"an empty body", {call, "get", ""}, ReadError::Ok},
      {"a ping without a name", {Header(relay_wire::MsgType::Ping, 1), "", ""}, ReadError::Ok},
      {"two frames", {call, "get"}, ReadError::FrameCount},
      {"four frames", {call, "get", body, ""}, ReadError::FrameCount},
      {"a short header", {call.substr(0, 7), "get", body}, ReadError::HeaderSize},
      {"version 2", {badVersion, "get", body}, ReadError::Version},
      {"type 9", {badType, "get", body}, ReadError::Type},
      {"reserved bytes", {reserved, "get", body}, ReadError::Reserved},
      {"a call without a name", {call, "", body}, ReadError::Name},
      {"a name of 64 bytes", {call, std::string(64, 'n'), body}, ReadError::Name},
      {"a NUL in the name", {call, std::string("ge\0t", 4), body}, ReadError::Name},
      {"a cut item head",
       {call, "get", body + ItemHead(kRaw, 0).substr(0, 3)},
       ReadError::ItemHead},
      {"item kind 3", {call, "get", ItemHead(3, 0)}, ReadError::ItemKind},
      {"an item past the end", {call, "get", ItemHead(kRaw, 5) + "abcd"}, ReadError::ItemLength},
      {"a huge length", {call, "get", ItemHead(kRaw, 0xFFFFFFFFu)}, ReadError::ItemLength},
      {"a NUL in a string",
       {call, "get", Body({{kString, std::string("a\0b", 3)}})},
       ReadError::StringNul},
  };
  for (const Case& c : cases) {
    // The views only point into the case's frames, which outlive them here.
    std::vector<std::string_view> views(c.frames.begin(), c.frames.end());
    relay_wire::Message msg;
    EXPECT_EQ(relay_wire::ReadMessage(views.data(), views.size(), &msg), c.want) << c.what;
  }
}

TEST(RelayReader, ItemsReadBackAsWritten) {
  // The explicit length is needed because the bytes begin with a NUL, which would otherwise end
  // the string at once.
  std::string body = Body({{kRaw, ""}, {kRaw, std::string("\0\1\2", 3)}, {kString, "名字"}});
  std::vector<relay_wire::ItemRef> items;
  ASSERT_EQ(relay_wire::ReadItems(body, &items), ReadError::Ok);
  ASSERT_EQ(items.size(), 3u);
  // An item is looked up in the body it was read from, so the body has to be kept for as long as
  // its items are used.
  EXPECT_EQ(relay_wire::ItemBytes(body, items[0]), "");
  EXPECT_EQ(relay_wire::ItemBytes(body, items[1]), std::string("\0\1\2", 3));
  EXPECT_EQ(items[2].kind, kString);
  EXPECT_EQ(relay_wire::ItemBytes(body, items[2]), "名字");
}

TEST(RelayReader, RefusesMoreItemsThanItsBound) {
  std::string body;
  // The loop runs to kMaxItems inclusive and so writes one item too many. The items are empty,
  // which leaves their number as the only thing to refuse.
  for (size_t i = 0; i <= relay_wire::kMaxItems; ++i) relay_wire::AppendRaw(&body, "", 0);
  std::vector<relay_wire::ItemRef> items;
  EXPECT_EQ(relay_wire::ReadItems(body, &items), ReadError::TooManyItems);
}

// ---- pops -----------------------------------------------------------------------------------

TEST(RelayPops, RawItemsMustBeExactlyThePoppedSize) {
  // Every case is popped as 4 bytes and then 2, so only the items differ.
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> items;  // kind, bytes
    int want;
  } cases[] = {
      {"exact", {{kRaw, "abcd"}, {kRaw, "xy"}}, 0},
      {"a short raw item", {{kRaw, "abc"}, {kRaw, "xy"}}, RELAY_E_POP},
      {"a long raw item", {{kRaw, "abcde"}, {kRaw, "xy"}}, RELAY_E_POP},
      {"a string where raw is taken", {{kString, "abcd"}, {kRaw, "xy"}}, RELAY_E_POP},
      {"a missing item", {{kRaw, "abcd"}}, RELAY_E_POP},
  };
  for (const Case& c : cases) {
    RelayTestCall call;
    for (const auto& [kind, bytes] : c.items) {
      kind == kRaw ? call.Raw(bytes.data(), bytes.size()) : call.String(bytes);
    }
    // Zeroed so that the check after a failed pop can tell that nothing was written.
    char a[4] = {}, b[2] = {};
    // All items must be checked before the first is copied. With the second item missing the first
    // still fits, yet it must stay in the call and its target must stay zero.
    EXPECT_EQ(relay_pop_param(call.call(), a, 4, b, 2), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(std::string(a, 4) + std::string(b, 2), "abcdxy");
      EXPECT_EQ(call.Unpopped(), 0u);
    } else {
      // A failed pop takes and writes nothing.
      EXPECT_EQ(std::string(a, 4), std::string(4, '\0')) << c.what;
      EXPECT_EQ(call.Unpopped(), c.items.size()) << c.what;
    }
  }
}

TEST(RelayPops, StringsThatDoNotFitOrHoldANulAreRefusedNotCut) {
  // The field has 8 bytes including the NUL, so 7 characters fit and 8 do not. A text with a NUL
  // inside would be read back shorter than it was sent, so it is refused as well.
  struct Case {
    const char* what;
    std::string text;
    int want;
  } cases[] = {
      {"fits", "main", 0},
      {"fills the field with its NUL", std::string(7, 'x'), 0},
      {"one byte too long", std::string(8, 'x'), RELAY_E_POP},
      {"holds a NUL", std::string("ma\0in", 5), RELAY_E_POP},
  };
  for (const Case& c : cases) {
    RelayTestCall call;
    // The first string fits in every case, so a refusal comes from the second one and must still
    // leave both unpopped.
    call.String("sec").String(c.text);
    char section[8] = {}, name[8];
    // The filler shows whether the field was touched; a zeroed field would look the same as one
    // that received an empty string.
    std::memset(name, '#', sizeof name);
    EXPECT_EQ(relay_pop_string(call.call(), section, 8, name, 8), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_STREQ(section, "sec");
      EXPECT_EQ(std::string(name), c.text) << c.what;
    } else {
      EXPECT_EQ(name[0], '#') << c.what;  // nothing written
      EXPECT_EQ(call.Unpopped(), 2u) << c.what;
    }
  }
  RelayTestCall raw;
  // The four bytes would fit, but a raw item is not accepted where a string is popped.
  raw.Raw("main", 4);
  char out[8];
  EXPECT_EQ(relay_pop_string(raw.call(), out, 8), RELAY_E_POP);
}

TEST(RelayPops, SixPairsAreTakenInOrderAndSparePairsEndTheList) {
  RelayTestCall call(42);
  // Seven items, 'a' to 'g': six for the first pop and one for the next.
  for (char c = 'a'; c < 'h'; ++c) call.Raw(&c, 1);
  char got[7] = {};
  ASSERT_EQ(relay_pop_param(call.call(), got, 1, got + 1, 1, got + 2, 1, got + 3, 1, got + 4, 1,
                            got + 5, 1),
            0);
  // The seventh byte is still zero here and ends the string. After the next pop it holds 'g', so
  // from then on only single bytes can be compared.
  EXPECT_STREQ(got, "abcdef");
  ASSERT_EQ(relay_pop_param(call.call(), got + 6, 1), 0);
  EXPECT_EQ(got[6], 'g');
  EXPECT_EQ(relay_pop_param(call.call(), got, 1), RELAY_E_POP);  // none left
  EXPECT_EQ(get_relay(call.call()), 42u);
}

TEST(RelayPushes, AppendItemsInOrderAndFlagAReplyThatOutgrowsItsBound) {
  RelayTestCall call;
  int32_t status = 0, pid = 1010;
  EXPECT_EQ(relay_push_param(call.call(), &status, 4, &pid, 4), 0);
  EXPECT_EQ(relay_push_string(call.call(), "main", ""), 0);
  auto reply = call.Reply();
  // Two raw items and two strings: the empty string counts as an item of its own and is not
  // dropped.
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(BytesI32(reply[1].bytes), 1010);
  EXPECT_EQ(reply[2].kind, kString);
  EXPECT_EQ(reply[2].bytes, "main");
  EXPECT_EQ(reply[3].bytes, "");
  EXPECT_FALSE(call.ReplyTooLarge());

  RelayTestCall many;
  for (size_t i = 0; i < relay_wire::kMaxItems; ++i)
    ASSERT_EQ(relay_push_param(many.call(), &pid, 4), 0);
  // The reply already holds kMaxItems items, so this push is refused. The context also remembers
  // it, which matters when a handler ignores the result of its pushes.
  EXPECT_EQ(relay_push_param(many.call(), &pid, 4), RELAY_E_ARG);
  EXPECT_TRUE(many.ReplyTooLarge());
}

}  // namespace

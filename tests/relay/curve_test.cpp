// CURVE: only listed client keys get in, on every address once keys are named; serving does not
// start without a whole key set; secret keys never reach the trace.
#include <gtest/gtest.h>

#include "relay.h"
#include "relay_client.h"
#include "relay_kit.h"

namespace {

// Runs a key-protected relay server in the test process and reaches it with a listed client key,
// an unlisted one or none. Setup makes three key pairs, then writes the server's key files and one
// folder for each client. Two tests start serving and call a registered function that answers 42,
// so success covers the whole path from connecting to the reply. The last test names incomplete
// key sets and expects serving not to start.
int32_t Answer42(RelayCall* call) {
  int32_t status = 42;
  relay_push_param(call, &status, 4);
  return 0;
}

struct KeyPair {
  std::string pub, sec;
};

KeyPair NewPair() {
  // A key is 40 characters of text, and the last byte holds the NUL.
  char pub[41], sec[41];
  EXPECT_EQ(relayc_keygen(pub, sec), RELAYC_OK);
  return {pub, sec};
}

class RelayCurve : public RelayServerTest {
 protected:
  void SetUp() override {
    RelayServerTest::SetUp();
    proxy_regist_fun("answer", Answer42);
    server_ = NewPair();
    known_ = NewPair();
    unknown_ = NewPair();
    write_file(at("keys/server.key"), "# the server's secret\n" + server_.sec + "\n");
    // The fourth line is deliberately no key: the listed key must still work, and the trace must
    // name that line by its number.
    write_file(at("keys/allowed"), "# line computer\n" + known_.pub + "\n\nnot-a-key\n");
    ClientDir("known", known_);
    ClientDir("unknown", unknown_);
  }
  // A client folder holds the client's own pair and the server's public key, which the client
  // needs to know before it connects.
  void ClientDir(const std::string& name, const KeyPair& pair) {
    write_file(at(name + "/client.key"), pair.sec + "\n");
    write_file(at(name + "/client.pub"), pair.pub + "\n");
    write_file(at(name + "/server.pub"), server_.pub + "\n");
  }
  // Port 0 lets the system pick a free port, so callers must use the endpoint that is returned and
  // not the one they passed.
  std::string ServeWithKeys(const std::string& listen = "tcp://127.0.0.1:0") {
    return Serve(
        {{"listen", listen}, {"secret_key", "keys/server.key"}, {"client_keys", "keys/allowed"}});
  }
  // Connects and calls "answer": the connect's result, or the call's when the connect worked.
  int Reach(const std::string& ep, const char* keys) {
    relay_client* c = nullptr;
    int rc = relayc_connect(ep.c_str(), keys, 3000, &c);
    if (rc != RELAYC_OK) return rc;
    relay_reply* reply = nullptr;
    rc = relayc_call(c, "answer", nullptr, 0, &reply);
    int32_t status = 0;
    // A wrong or unreadable status is turned into an error, so that RELAYC_OK from here also
    // vouches for the answer 42.
    if (rc == RELAYC_OK && (relayc_reply_status(reply, &status) != RELAYC_OK || status != 42)) {
      rc = RELAYC_E_ARG;
    }
    relayc_reply_free(reply);
    relayc_disconnect(c);
    return rc;
  }
  KeyPair server_, known_, unknown_;
};

TEST_F(RelayCurve, AKnownKeyIsServedAndAnUnknownOneRefused) {
  std::string ep = ServeWithKeys();
  ASSERT_FALSE(ep.empty());
  EXPECT_EQ(Reach(ep, at("known").c_str()), RELAYC_OK);
  EXPECT_EQ(Reach(ep, at("unknown").c_str()), RELAYC_E_AUTH);
  EXPECT_TRUE(trace_captured(1, unknown_.pub.c_str()));  // the refused client, by its public key
  EXPECT_NE(Reach(ep, nullptr), RELAYC_OK);              // keys are named: loopback needs them too
  EXPECT_TRUE(trace_captured(1, "line 4 of"));           // the line that is no key
  for (const TraceRecord& r : trace_take()) {
    // All three secrets are searched for, the clients' included, because server and clients share
    // this process.
    for (const std::string* secret : {&server_.sec, &known_.sec, &unknown_.sec}) {
      EXPECT_EQ(r.text.find(*secret), std::string::npos) << "a secret key in the trace: " << r.text;
    }
  }
}

TEST_F(RelayCurve, ANonLoopbackAddressIsServedWithKeys) {
  std::string ep = ServeWithKeys("tcp://0.0.0.0:0");
  ASSERT_EQ(ep.rfind("tcp://0.0.0.0:", 0), 0u) << ep;
  std::string port = ep.substr(ep.rfind(':'));
  EXPECT_EQ(Reach("tcp://127.0.0.1" + port, at("known").c_str()), RELAYC_OK);
}

TEST_F(RelayCurve, ServingDoesNotStartWithoutAWholeKeySet) {
  write_file(at("keys/empty"), "# nobody\n");
  // Ten characters are too few for a key, so this file exists but yields none.
  write_file(at("keys/nokey"), "0123456789\n");
  struct Case {
    const char* what;
    const char* secret;
    const char* clients;
  } cases[] = {
      {"only the secret key named", "keys/server.key", ""},
      {"only the client keys named", "", "keys/allowed"},
      {"no secret key file", "keys/missing", "keys/allowed"},
      {"no key in the secret key file", "keys/nokey", "keys/allowed"},
      {"no client keys file", "keys/server.key", "keys/missing"},
      {"no key in the client keys file", "keys/server.key", "keys/empty"},
  };
  for (const Case& c : cases) {
    // Discards what earlier cases traced, so that "not serving" below can only come from this
    // case.
    trace_take();
    EXPECT_EQ(Serve({{"secret_key", c.secret}, {"client_keys", c.clients}}), "") << c.what;
    EXPECT_EQ(initResult(), RELAY_E_CONFIG) << c.what;
    EXPECT_TRUE(trace_captured(1, "not serving")) << c.what;
  }
}

}  // namespace

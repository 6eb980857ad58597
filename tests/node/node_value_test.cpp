// Node values: how a token is classified, what each kind reads as, and the IO pair of the
// IO and signal nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devhub_sim.h"
#include "node_env.h"

using namespace nodetest;

namespace {

class NodeValueTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(); }
};

TEST_F(NodeValueTest, TokenIsClassifiedOnceByVariableIntegerIoNumberText) {
  struct Case {
    const char* token;
    int32_t kind;
  } cases[] = {
      {"3", TNodeValue::KIND_INT},      {"-4", TNodeValue::KIND_INT},
      {"501", TNodeValue::KIND_IO},  // IO point 501 exists: an IO, not the integer
      {"2.5", TNodeValue::KIND_DOUBLE}, {"1e3", TNodeValue::KIND_DOUBLE},
      {"vInt", TNodeValue::KIND_VAR},   {"DO1", TNodeValue::KIND_IO},
      {"hello", TNodeValue::KIND_TEXT}, {"", TNodeValue::KIND_TEXT},
      {"12abc", TNodeValue::KIND_TEXT},
  };
  for (const Case& c : cases) {
    TNodeValue v;
    EXPECT_EQ(v.Parse(c.token), &v);
    EXPECT_EQ(v.GetKind(), c.kind) << c.token;
  }
}

TEST_F(NodeValueTest, VariableNameWinsOverNumberAndIo) {
  // Point 503 is this case's own: the variable stays for every later case of the process.
  create_var_simple("503", "test", "77");
  TNodeValue v;
  v.Parse("503");
  ASSERT_EQ(v.GetKind(), TNodeValue::KIND_VAR);
  EXPECT_EQ(v.ToInt(), 77);
}

TEST_F(NodeValueTest, EachKindReadsAsIntDoubleAndText) {
  struct Case {
    const char* token;
    int32_t asInt;
    double asDouble;
    const char* asText;
  } cases[] = {
      {"7", 7, 7.0, ""},          {"2.5", 3, 2.5, ""},  // integer of a number rounds
      {"hello", 0, 0.0, "hello"}, {"vInt", 5, 5.0, "5"},
      {"vReal", 3, 2.5, "2.5"},   {"vText", 0, 0.0, "DO1"},
  };
  for (const Case& c : cases) {
    TNodeValue v;
    v.Parse(c.token);
    EXPECT_EQ(v.ToInt(), c.asInt) << c.token;
    EXPECT_DOUBLE_EQ(v.ToDouble(), c.asDouble) << c.token;
    EXPECT_STREQ(v.GetString(), c.asText) << c.token;
  }
}

TEST_F(NodeValueTest, VariableAndIoAreReadAnewEachTime) {
  TNodeValue var, io;
  var.Parse("vx");
  io.Parse("DI1");
  get_ipvars("vx")->set_int(3);
  sim_set_io(502, 1);
  EXPECT_EQ(var.ToInt(), 3);
  EXPECT_EQ(io.ToInt(), 1);
  get_ipvars("vx")->set_text("moved");
  sim_set_io(502, 0);
  EXPECT_STREQ(var.GetString(), "moved");
  EXPECT_EQ(io.ToInt(), 0);
  EXPECT_DOUBLE_EQ(io.ToDouble(), 0.0);  // an IO has no number reading
}

TEST_F(NodeValueTest, SetIntOnlyTakesAVariable) {
  TNodeValue num, sig;
  num.Parse("3");
  EXPECT_EQ(num.SetInt(3), -1000);
  EXPECT_EQ(num.ToInt(), 3);
  sig.Parse("sig");             // holds 1
  EXPECT_EQ(sig.SetInt(2), 1);  // not equal: not taken
  EXPECT_EQ(sig.SetInt(1), 0);  // taken
}

TEST_F(NodeValueTest, StringValueAndReparseKeepNoStaleText) {
  TNodeValue v;
  v.SetString("a key");
  EXPECT_EQ(v.GetKind(), TNodeValue::KIND_TEXT);
  EXPECT_STREQ(v.GetString(), "a key");
  v.Parse("vInt");  // the earlier text is freed, the variable gets its own buffer
  EXPECT_STREQ(v.GetString(), "5");
  v.Parse("8");
  EXPECT_EQ(v.ToInt(), 8);
  EXPECT_STREQ(v.GetString(), "");
}

// ---- The IO pair of wio, rio, chks and waits -------------------------------------------------

TEST_F(NodeValueTest, WriteGoesToTheIoOrToTheOutputAVariableNames) {
  struct Case {
    const char* token;
    int32_t number;
    int32_t io;  // the output that must change
  } cases[] = {
      {"DO1", 1, 501},
      {"vNum512", 1, 512},  // a variable holding 512 names output number 512
      {"vText", 0, 501},    // a variable holding "DO1" names that output
  };
  for (const Case& c : cases) {
    sim_set_io(c.io, c.number ? 0 : 1);
    TNodeValue v;
    v.Parse(c.token);
    TNodeIO pair{&v, c.number};
    EXPECT_EQ(pair.Write(), 0) << c.token;
    EXPECT_EQ(sim_get_io(c.io), c.number) << c.token;
  }
}

TEST_F(NodeValueTest, ReadComparesAndRefusesWhatNamesNoIo) {
  sim_set_io(502, 1);
  TNodeValue io, num, real, text;
  io.Parse("DI1");
  num.Parse("3");
  real.Parse("vReal");
  text.Parse("vText");
  EXPECT_EQ((TNodeIO{&io, 1}.Read()), 1);
  EXPECT_EQ((TNodeIO{&io, 0}.Read()), 0);
  EXPECT_EQ((TNodeIO{&text, 0}.Read()), 1);      // DO1 reads 0
  EXPECT_EQ((TNodeIO{&real, 0}.Read()), -1000);  // a real number names no IO
  EXPECT_EQ((TNodeIO{&num, 3}.Read()), -1000);
  EXPECT_EQ((TNodeIO{&num, 3}.Write()), -1000);
  EXPECT_EQ((TNodeIO{nullptr, 1}.SetVar()), -1000);
  EXPECT_EQ((TNodeIO{nullptr, 1}.Read()), -1000);
}

TEST_F(NodeValueTest, FailedReadIsUnequalEvenToANegativeExpectation) {
  create_var_simple("vGone", "test", "999");  // no IO 999: the read fails
  TNodeValue v;
  v.Parse("vGone");
  const int32_t failed = read_io(999);
  ASSERT_LT(failed, 0);
  EXPECT_EQ((TNodeIO{&v, failed}.Read()), 0);
}

}  // namespace

// Named variables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oskit.h"
#include "tagdb.h"

namespace {

// Exercises named variables through the calls that create, find, convert and take them, first from
// one thread and then with several threads on one variable. The single-threaded cases pin down
// return values, how a value decides the type, and when acquire takes. The threaded ones hold
// their threads back with atomic flags or let them run until told to stop, and look for readings
// that a torn write or a double grant would produce. Variables come mostly from this helper, which
// reports a null result but does not end the test, and each test uses names of its own.
IPVar* make(const char* name, const char* value) {
  IPVar* v = create_var_simple(name, "test", value);
  EXPECT_NE(v, nullptr) << name;
  return v;
}

TEST(Variables, CreateLookUpAndRecreateLeavesTheExistingOne) {
  VarDef def{};
  std::strcpy(def.name, "pex_start");
  std::strcpy(def.value, "0");
  int id = create_var(&def);
  ASSERT_GT(id, 0);
  IPVar* v = get_ipvars("pex_start");
  ASSERT_EQ(v, get_ipvar(id));
  v->set_int(1);
  v->set_system();
  EXPECT_EQ(create_var(&def), id);  // created again at the next load: same variable, same value
  EXPECT_EQ(v->get_int(), 1);
  EXPECT_TRUE(v->is_system());
  EXPECT_EQ(get_var_id("nobody"), 0);
  EXPECT_EQ(get_ipvar(0), nullptr);  // what get_var_id gives for an unknown name
  EXPECT_EQ(get_ipvar(id + 1000), nullptr);
  EXPECT_EQ(get_ipvars(nullptr), nullptr);
  VarDef empty{};
  EXPECT_EQ(create_var(&empty), SYS_E_ARG);
  EXPECT_EQ(create_var(nullptr), SYS_E_ARG);
}

TEST(Variables, TypeFollowsTheValueAndReadsConvert) {
  // The initial text decides the type, and each read converts from it. "2.5" reads as the integer
  // 3, so a real is rounded and not truncated, while "7 pieces" stays a text yet still reads as 7
  // from its leading digits.
  struct Case {
    const char* initial;
    int type;
    int as_int;
    double as_double;
    const char* as_text;
  } cases[] = {
      {"12", VAR_INT, 12, 12.0, "12"},
      {"-3", VAR_INT, -3, -3.0, "-3"},
      {"2.5", VAR_DOUBLE, 3, 2.5, "2.5"},
      {"1e3", VAR_DOUBLE, 1000, 1000.0, "1000"},
      {"", VAR_TEXT, 0, 0.0, ""},
      {"DO_12", VAR_TEXT, 0, 0.0, "DO_12"},
      {"7 pieces", VAR_TEXT, 7, 7.0, "7 pieces"},
  };
  int n = 0;
  for (const Case& c : cases) {
    IPVar* v = make(("conv" + std::to_string(n++)).c_str(), c.initial);
    EXPECT_EQ(v->get_type(), c.type) << c.initial;
    EXPECT_EQ(v->get_int(), c.as_int) << c.initial;
    EXPECT_DOUBLE_EQ(v->get_double(), c.as_double) << c.initial;
    EXPECT_STREQ(v->get_text(), c.as_text) << c.initial;
  }
  IPVar* v = make("changing", "0");
  v->set_double(0.25);
  EXPECT_EQ(v->get_type(), VAR_DOUBLE);
  v->set_text("conveyor A");
  EXPECT_EQ(v->get_type(), VAR_TEXT);
  // 400 characters exceed the 256-byte buffer, so the copy must stop at 255 and leave room for the
  // NUL.
  std::string longer(400, 'x');
  v->set_text(longer.c_str());
  char buf[256];
  v->copy_text(buf);
  EXPECT_EQ(std::strlen(buf), 255u);
}

TEST(Variables, AcquireComparesAndTakesOnlyForNonZero) {
  IPVar* v = make("sem", "1");
  // A value that differs from the one asked for gives 1 and changes nothing.
  EXPECT_EQ(v->acquire(2), 1);
  EXPECT_EQ(v->get_int(), 1);
  EXPECT_EQ(v->acquire(1), 0);
  EXPECT_EQ(v->get_int(), 0);  // taken
  EXPECT_EQ(v->acquire(1), 1);
  EXPECT_EQ(v->acquire(0), 0);  // asking for 0 only compares
  EXPECT_EQ(v->get_int(), 0);
  IPVar* t = make("sem_text", "x");
  t->set_text("3");
  EXPECT_EQ(t->acquire(3), 0);
  EXPECT_EQ(t->get_type(), VAR_TEXT);  // taking keeps the type
  EXPECT_STREQ(t->get_text(), "0");
}

TEST(Variables, AcquireHandsTheVariableToExactlyOneOfTwoCompetitors) {
  IPVar* v = make("contended", "0");
  for (int round = 0; round < 300; ++round) {
    // The winner of the previous round left the variable at 0, so it has to be offered again.
    v->set_int(1);
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    auto competitor = [&] {
      // Both threads spin until the flag is set, so that their acquire calls overlap as closely as
      // possible.
      while (!go.load()) {}
      if (v->acquire(1) == 0) ++winners;
    };
    std::thread a(competitor), b(competitor);
    go = true;
    a.join();
    b.join();
    // Comparing and taking must be one step: if they were separate, both threads could read 1
    // before either wrote 0, and the count would be 2.
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

TEST(Variables, TextsNeverTearUnderConcurrentWriters) {
  IPVar* v = make("shared_text", "");
  // Each text is a single repeated letter, so a mixture of two writes shows up as a string equal
  // to neither.
  std::string as(200, 'a'), bs(200, 'b');
  std::atomic<bool> stop{false};
  std::thread wa([&] {
    while (!stop) v->set_text(as.c_str());
  });
  std::thread wb([&] {
    while (!stop) {
      v->set_text(bs.c_str());
      v->set_int(5);
    }
  });
  char buf[256];
  for (int i = 0; i < 20000; ++i) {
    v->copy_text(buf);
    std::string got = buf;
    ASSERT_TRUE(got == as || got == bs || got == "5" || got.empty()) << got;
  }
  stop = true;
  wa.join();
  wb.join();
}

// Numbers are read without a lock. One writer moves a variable through ever larger values,
// switching between integer and real at every step (1, 1.5, 2, 2.5, ...), while readers read it;
// a reading that mixed the new type with the old value word would go backwards.
TEST(Variables, ReadersNeverSeeAHalfWrittenNumber) {
  IPVar* v = make("climbing", "0");
  constexpr int kSteps = 500000;
  constexpr int kReaders = 3;
  std::atomic<int> reading{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The climb starts only when all three readers have counted themselves in; otherwise it could
    // be over before they read anything.
    while (reading.load() < kReaders) {}
    for (int k = 1; k <= kSteps; ++k) {
      v->set_int(k);
      v->set_double(k + 0.5);
    }
    done = true;
  });
  auto reader = [&](std::string* fault) {
    double last = 0.0;
    reading.fetch_add(1);
    while (!done.load() && fault->empty()) {
      const VarNumber n = v->get_number();
      // A text type maps to -1, which is below any earlier reading and so is reported as a fault.
      const double now = n.type == VAR_INT ? n.i : n.type == VAR_DOUBLE ? n.d : -1.0;
      const double seen = v->get_double();
      // The writer may move on between the two reads, so the second may be larger, for example 2
      // and then 2.5, but never smaller.
      if (now < last || seen < now) {
        *fault = "went back from " + std::to_string(last) + " to " + std::to_string(now) +
                 " (then " + std::to_string(seen) + ")";
      }
      last = seen;
    }
  };
  std::string faults[kReaders];
  std::thread r0(reader, &faults[0]), r1(reader, &faults[1]);
  // The third reader runs on the test's own thread.
  reader(&faults[2]);
  writer.join();
  r0.join();
  r1.join();
  for (const std::string& f : faults) EXPECT_EQ(f, "");
  EXPECT_EQ(v->get_type(), VAR_DOUBLE);
  EXPECT_DOUBLE_EQ(v->get_double(), kSteps + 0.5);
}

}  // namespace

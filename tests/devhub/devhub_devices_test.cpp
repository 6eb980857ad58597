// IO points, links, vision results, messages and the system inputs.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devhub_fixture.h"

namespace {

using DevicesTest = DevhubTest;
using Clock = std::chrono::steady_clock;

// Real elapsed time in whole milliseconds. It reads the steady clock, not the manual tick count
// that Advance moves, so it can bound how long a call really blocked.
long MsSince(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST_F(DevicesTest, IoByNumberAndByName) {
  EXPECT_EQ(0, read_io(101));
  EXPECT_EQ(1, read_io(103));  // initial value from machine.ini
  EXPECT_EQ(1, read_by_name("DI_DOOR"));
  EXPECT_EQ(102, get_id_by_name("DO_LAMP"));
  IIO* lamp = get_iio(get_id_by_name("DO_LAMP"));
  ASSERT_NE(nullptr, lamp);

  EXPECT_EQ(0, write_out(102, 1));
  EXPECT_EQ(1, lamp->read());
  EXPECT_EQ(0, write_by_name("DO_LAMP", 0));
  EXPECT_EQ(0, read_io(102));
  // An output keeps the number written, not just on or off: 7 reads back as 7 by its name and from
  // the panel.
  EXPECT_EQ(0, lamp->write(7));
  EXPECT_EQ(7, read_by_name("DO_LAMP"));
  EXPECT_EQ(7, sim_get_io_by_name("DO_LAMP"));

  ASSERT_EQ(0, sim_set_io(101, 1));  // the field switches an input
  EXPECT_EQ(1, get_iio(101)->read());
}

TEST_F(DevicesTest, UnknownIoGivesTheErrorResult) {
  // An unknown or null name gives -1, and get_iio(-1) gives null, so a chained lookup of a bad
  // name ends in a null object. Reads and writes by number or name report DEVHUB_E_NOTFOUND
  // instead.
  EXPECT_EQ(-1, get_id_by_name("NOPE"));
  EXPECT_EQ(-1, get_id_by_name(nullptr));
  EXPECT_EQ(nullptr, get_iio(-1));
  EXPECT_EQ(nullptr, get_iio(999));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, read_io(999));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, read_by_name("NOPE"));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, read_by_name(nullptr));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, write_out(999, 1));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, write_by_name(nullptr, 1));
}

TEST_F(DevicesTest, InputsRefuseWrites) {
  EXPECT_EQ(DEVHUB_E_STATE, write_out(101, 1));
  EXPECT_EQ(DEVHUB_E_STATE, write_by_name("DI_START", 1));
  EXPECT_EQ(DEVHUB_E_STATE, get_iio(101)->write(1));
  // 102 is an output, so this write is refused for its value and not for its direction: 70000 does
  // not fit in 16 bits.
  EXPECT_EQ(DEVHUB_E_ARG, get_iio(102)->write(70000));
  EXPECT_EQ(0, read_io(101));
}

TEST_F(DevicesTest, LinkSetsTheInputAfterItsDelay) {
  // The delay runs on the manual clock: after 49 ms the input still reads 0, and the 50th switches
  // it. The way back to 0 takes the same 50 ms.
  ASSERT_EQ(0, write_out(102, 1));
  Advance(49);
  EXPECT_EQ(0, read_io(101));
  Advance(1);
  EXPECT_EQ(1, read_io(101));
  ASSERT_EQ(0, write_by_name("DO_LAMP", 0));
  Advance(50);
  EXPECT_EQ(0, read_by_name("DI_START"));
}

TEST_F(DevicesTest, InjectedWriteFaultFailsOneWriteOnEveryRoad) {
  struct Case {
    const char* road;
    int32_t (*write)();
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  const Case cases[] = {
      {"write_out", [] { return write_out(102, 1); }},
      {"write_by_name", [] { return write_by_name("DO_LAMP", 1); }},
      {"IIO::write", [] { return get_iio(102)->write(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    // The row before left the output at 1. Without this reset, the check that a failed write
    // changes nothing would read that old 1.
    ASSERT_EQ(0, sim_set_io(102, 0));
    // The fault is used up by one write: the first returns -931 and leaves 0, the second succeeds
    // and sets 1.
    ASSERT_EQ(0, sim_fault_io_write(102, -931));
    EXPECT_EQ(-931, c.write());
    EXPECT_EQ(0, read_io(102));
    EXPECT_EQ(0, c.write());
    EXPECT_EQ(1, read_io(102));
  }
}

TEST_F(DevicesTest, VisionResultIsReadyAfterItsDelayAndHandedOutOnce) {
  IVision* cam = get_ivision(11);
  ASSERT_NE(nullptr, cam);
  const double values[3] = {1.5, 2.5, -3.5};
  ASSERT_EQ(0, sim_set_vision_result(11, 3, values, 3));
  ASSERT_EQ(0, cam->vision_process(3));
  VisionResult r{};
  // A wait of 0 only looks and returns. The result is due 40 ms after vision_process on the manual
  // clock, so it is missing at 0 and 39 and there at 40. Asking for scene 4 in between must not
  // use up the result of scene 3.
  EXPECT_EQ(DEVHUB_E_TIMEOUT, cam->get_result(3, &r, 0));
  Advance(39);
  EXPECT_EQ(DEVHUB_E_TIMEOUT, cam->get_result(3, &r, 0));
  Advance(1);
  EXPECT_EQ(DEVHUB_E_TIMEOUT, cam->get_result(4, &r, 0));  // another scene
  ASSERT_EQ(0, cam->get_result(3, &r, 0));
  EXPECT_EQ(3, r.scene);
  EXPECT_EQ(3, r.count);
  EXPECT_DOUBLE_EQ(2.5, r.value[1]);
  EXPECT_DOUBLE_EQ(-3.5, r.value[2]);
  // Only three values were set; the entry after them reads 0.
  EXPECT_DOUBLE_EQ(0, r.value[3]);
  EXPECT_EQ(DEVHUB_E_TIMEOUT, cam->get_result(3, &r, 0));  // handed out already

  // The failure hits the next vision_process only; the call after it works again.
  ASSERT_EQ(0, sim_fail_call("vision 11", "vision_process", -941, 0));
  EXPECT_EQ(-941, cam->vision_process(3));
  EXPECT_EQ(0, cam->vision_process(3));
}

TEST_F(DevicesTest, GetResultWaitsAtMostItsTime) {
  IVision* cam = get_ivision(11);
  VisionResult r{};
  // Nothing comes: the wait ends after about 50 ms (generous bounds for a loaded machine).
  auto t0 = Clock::now();
  EXPECT_EQ(DEVHUB_E_TIMEOUT, cam->get_result(1, &r, 50));
  EXPECT_GE(MsSince(t0), 45);
  EXPECT_LT(MsSince(t0), 1500);

  // A result that becomes ready during the wait ends it early.
  ASSERT_EQ(0, cam->vision_process(1));
  // The manual clock moves only when told to, so a second thread has to make the result due while
  // this one is blocked. The 40 ms step is the whole vision delay, and the call must return long
  // before its 5000 ms are over.
  std::thread clock([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sys_AdvanceTickCount(40);
  });
  t0 = Clock::now();
  EXPECT_EQ(0, cam->get_result(1, &r, 5000));
  EXPECT_LT(MsSince(t0), 3000);
  clock.join();
}

TEST_F(DevicesTest, RecvMsgTakesTheOldestMessageWithTheKey) {
  char buf[DEVHUB_TEXT_SIZE];
  ASSERT_EQ(0, sim_push_msg(SIM_CARD, 21, "POS,1,2"));
  ASSERT_EQ(0, sim_push_msg(SIM_CARD, 21, "ACK"));
  ASSERT_EQ(0, sim_push_msg(SIM_CARD, 21, "POS,3,4"));
  ICard* plc = get_icard(21);
  ASSERT_NE(nullptr, plc);
  struct Case {
    const char* key;
    int32_t rc;
    const char* text;
  };
  // The rows share one queue and depend on their order. "ACK" is taken from between the two POS
  // messages, "POS" then takes the older one, and "NAK" finds nothing and removes nothing. The
  // empty key matches any message and takes "POS,3,4", which leaves the queue empty for the last
  // row.
  const Case cases[] = {
      {"ACK", 0, "ACK"},  {"POS", 0, "POS,1,2"},           {"NAK", DEVHUB_E_TIMEOUT, ""},
      {"", 0, "POS,3,4"}, {nullptr, DEVHUB_E_TIMEOUT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "null");
    // Wipes the text of the row before, so a call that succeeds without filling the buffer cannot
    // pass on old contents.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.rc, plc->recv_msg(c.key, buf, 5));
    if (c.rc == 0) {
      EXPECT_STREQ(c.text, buf);
    }
  }
  EXPECT_EQ(DEVHUB_E_ARG, plc->recv_msg("", nullptr, 5));

  // A message longer than the buffer is cut, not refused: the call still returns 0 and leaves room
  // for the terminator.
  std::string longer(400, 'm');
  ASSERT_EQ(0, sim_push_msg(SIM_STATION, 1, longer.c_str()));
  ASSERT_EQ(0, s1->recv_msg("", buf, 5));
  EXPECT_EQ(DEVHUB_TEXT_SIZE - 1, static_cast<int>(strlen(buf)));
}

TEST_F(DevicesTest, RecvMsgWakesForAMessageDuringTheWait) {
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim_push_msg(SIM_VISION, 11, "done");
  });
  char buf[DEVHUB_TEXT_SIZE] = {};
  auto t0 = Clock::now();
  // The key need not be the whole message: "do" finds "done". The message arrives after about 20
  // ms, so a return within 3 s shows that the wait did not run to its 5 s limit.
  EXPECT_EQ(0, get_ivision(11)->recv_msg("do", buf, 5000));
  EXPECT_LT(MsSince(t0), 3000);
  EXPECT_STREQ("done", buf);
  sender.join();
}

// Test responder. The user pointer must be the int that counts its calls, and it has to outlive
// the registration. It answers kind, id and text, queues the same text as a message from that
// device, and fails with -1 for "bad".
int32_t Echo(void* user, int32_t kind, int32_t id, const char* text, char* reply) {
  ++*static_cast<int*>(user);
  snprintf(reply, DEVHUB_TEXT_SIZE, "%d/%d:%s", kind, id, text);
  sim_push_msg(kind, id, text);  // a responder may use the panel: no lock is held
  return strcmp(text, "bad") == 0 ? -1 : 0;
}

TEST_F(DevicesTest, SendMsgAnswersThroughTheResponder) {
  char reply[DEVHUB_TEXT_SIZE] = {};
  IDevice* devices[] = {s1, get_ivision(11), get_icard(21)};
  // With no responder set, each kind of device accepts a message and answers "OK"; a null text is
  // refused.
  for (IDevice* d : devices) {
    EXPECT_EQ(0, d->send_msg("hello", reply));
    EXPECT_STREQ("OK", reply);
    EXPECT_EQ(DEVHUB_E_ARG, d->send_msg(nullptr, reply));
  }

  int calls = 0;
  ASSERT_EQ(0, sim_set_responder(SIM_CARD, 21, Echo, &calls));
  EXPECT_EQ(0, get_icard(21)->send_msg("ping", reply));
  EXPECT_STREQ("3/21:ping", reply);
  // The one pending message is the "ping" that Echo queued during the call.
  EXPECT_EQ(1, sim_pending_msgs(SIM_CARD, 21));
  EXPECT_EQ(DEVHUB_E_FAULT, get_icard(21)->send_msg("bad", reply));  // never -1
  EXPECT_EQ(2, calls);
  // Removing the responder brings back the default "OK" and ends the use of the local counter
  // before it goes out of scope.
  ASSERT_EQ(0, sim_set_responder(SIM_CARD, 21, nullptr, nullptr));
  EXPECT_EQ(0, get_icard(21)->send_msg("ping", reply));
  EXPECT_STREQ("OK", reply);
}

TEST_F(DevicesTest, ObjectsAreFoundOnlyByTheirOwnKindAndId) {
  EXPECT_NE(nullptr, get_ivision(11));
  EXPECT_NE(nullptr, get_icard(21));
  // Each lookup searches its own kind only: 1 is a station, 11 a vision and 21 a card, so a valid
  // id of another kind gives null.
  EXPECT_EQ(nullptr, get_ivision(1));
  EXPECT_EQ(nullptr, get_icard(11));
  EXPECT_EQ(nullptr, get_istation(11));
  EXPECT_EQ(nullptr, get_istation(0));
  EXPECT_EQ(STATION_DONE, get_ivision(11)->get_status());
}

TEST_F(DevicesTest, SystemInputs) {
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(0, get_sysio_value(n));
  ASSERT_EQ(0, sim_set_sysio(3, 1));
  EXPECT_NE(0, get_sysio_value(3));
  // The inputs are numbered 1 to 5. A read outside that range gives 0, the same as an input that
  // is off, while setting one is an error.
  EXPECT_EQ(0, get_sysio_value(0));
  EXPECT_EQ(0, get_sysio_value(6));
  EXPECT_EQ(DEVHUB_E_ARG, sim_set_sysio(6, 1));
}

}  // namespace

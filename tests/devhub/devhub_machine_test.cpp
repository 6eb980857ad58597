// Loading machine.ini and points.ini, the point table, the station list, the call log, and
// calls from many threads at once.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devhub_fixture.h"

namespace {

using MachineTest = DevhubTest;

TEST_F(MachineTest, StationListGivesIdsAtByte56InIdOrder) {
  // A null array asks for the count only, which tells a caller how large the array must be.
  ASSERT_EQ(2, get_all_station(nullptr));
  StationInfo info[2];
  ASSERT_EQ(2, get_all_station(info));
  // Reads the ids by raw offset, not through a member, so a change in the layout of StationInfo
  // fails here. The second id lies one whole record further on, which also ties the test to the
  // size of the record.
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(info);
  int32_t ids[2];
  memcpy(&ids[0], raw + 56, 4);
  memcpy(&ids[1], raw + sizeof(StationInfo) + 56, 4);
  EXPECT_EQ(1, ids[0]);
  EXPECT_EQ(2, ids[1]);
  EXPECT_STREQ("gantry", info[0].name);
  EXPECT_EQ(4, info[0].axis_count);
  EXPECT_EQ(2, info[1].axis_count);
  EXPECT_DOUBLE_EQ(500, info[0].speed);
  EXPECT_EQ(300, info[0].home_ms);
  EXPECT_EQ(200, info[1].home_ms);  // the default
}

TEST_F(MachineTest, BadMachineLinesAreTracedAndSkipped) {
  write_file(at("project/bad/machine.ini"), R"(stray = 1
[station 3]
axes = 9
speed = fast
name = ok
not a line
[station x]
axes = 2
[widget 1]
[io]
abc = X, in
104 = DI_X, sideways
105 = DI_GOOD, in
106 = DI_GOOD, in
107 = DO_ODD, out, 70000
[link]
DI_GOOD = NOWHERE
)");
  trace_capture(true);
  ASSERT_EQ(0, control_load(at("project/bad").c_str()));
  for (int line : {1, 3, 4, 6, 7, 9, 11, 12, 14, 15, 17}) {
    const std::string where = "machine.ini:" + std::to_string(line) + ":";
    EXPECT_TRUE(trace_captured(1, where.c_str())) << where;
  }
  EXPECT_FALSE(trace_captured(1, "machine.ini:5:"));
  EXPECT_FALSE(trace_captured(1, "machine.ini:13:"));
  trace_capture(false);

  // Bad lines do not fail the load, but it still replaces the machine from SetUp: only station 3
  // is left.
  ASSERT_EQ(1, get_all_station(nullptr));
  IStation* s3 = get_istation(3);
  ASSERT_NE(nullptr, s3);
  EXPECT_EQ(4, s3->get_axis_count());  // the bad axes line left the default
  // The first point with a name keeps it; the later 106 is dropped as a whole, not just its name.
  EXPECT_EQ(105, get_id_by_name("DI_GOOD"));
  EXPECT_EQ(nullptr, get_iio(104));
  EXPECT_EQ(nullptr, get_iio(106));
}

// A bad line is quoted in its trace only so far: a huge line makes a short trace line, at every
// start.
TEST_F(MachineTest, BadLineIsQuotedBoundedInItsTrace) {
  // The third line is 5 MiB of 'z' (5 << 20 is 5242880 characters) without an equals sign.
  write_file(at("project/long/machine.ini"),
             "[station 3]\naxes = 2\n" + std::string(5 << 20, 'z') + "\nname = ok\n");
  trace_capture(true);
  ASSERT_EQ(0, control_load(at("project/long").c_str()));
  std::vector<TraceRecord> traces = trace_take();
  trace_capture(false);
  ASSERT_EQ(1u, traces.size());
  EXPECT_NE(std::string::npos, traces[0].text.find("machine.ini:3: no '='"));
  EXPECT_NE(std::string::npos, traces[0].text.find(std::string(200, 'z') + "..."));
  // 200 quoted characters, the folder's path and 64 more for the file name, line number and
  // message are the upper limit.
  EXPECT_LT(traces[0].text.size(), 200u + at("project/long").size() + 64);
  EXPECT_NE(nullptr, get_istation(3));  // the lines after it are read
}

// machine.ini or points.ini that is no regular file (a FIFO without a writer) never holds up
// the load: it reads as a missing file.
TEST_F(MachineTest, SpecialFileIsNotWaitedOn) {
  ASSERT_EQ(0, create_path("project/fifo"));
  ASSERT_EQ(0, mkfifo(at("project/fifo/machine.ini").c_str(), 0644));
  ASSERT_EQ(0, mkfifo(at("project/fifo/points.ini").c_str(), 0644));
  // Opening a FIFO for reading normally blocks until a writer opens it, and here none ever does.
  // The watchdog is there for a load that hangs.
  Watchdog("loading a FIFO", [&] {
    EXPECT_NE(0, control_load(at("project/fifo").c_str()));
    EXPECT_NE(0, load_points(at("project/fifo").c_str()));
  });
  // The failed load has also cleared the stations that SetUp loaded.
  EXPECT_EQ(0, get_all_station(nullptr));
}

TEST_F(MachineTest, ReloadKeepsObjectsAndDropsWhatIsGone) {
  // Starts a move so that the reload meets a station in motion; afterwards it must be at rest.
  ASSERT_EQ(0, s1->go_to_point(2, nullptr));
  ASSERT_EQ(0, control_load("project/demo"));
  EXPECT_EQ(s1, get_istation(1));  // the same object, at rest
  EXPECT_EQ(STATION_DONE, s1->get_status());
  EXPECT_EQ(0, State(1).moving);

  // The error does not mean that the old machine stays. The load returns DEVHUB_E_NOTFOUND and
  // still empties it, so lookups by id give null from here on.
  EXPECT_EQ(DEVHUB_E_NOTFOUND, control_load("project/none"));  // no file: an empty machine
  EXPECT_EQ(0, get_all_station(nullptr));
  EXPECT_EQ(nullptr, get_istation(1));
  EXPECT_EQ(nullptr, get_iio(101));
  // A pointer the engine still holds answers instead of crashing.
  EXPECT_EQ(STATION_UNINIT, s1->get_status());
  EXPECT_EQ(DEVHUB_E_STATE, s1->go_to_point(2, nullptr));
  EXPECT_EQ(0, s1->get_axis_count());
  char buf[DEVHUB_TEXT_SIZE];
  EXPECT_EQ(DEVHUB_E_STATE, s1->recv_msg("", buf, 1));
}

TEST_F(MachineTest, PointTableByNumberAndName) {
  StationPoint p{};
  ASSERT_EQ(0, s1->get_point(&p, 2));
  EXPECT_EQ(2, p.index);
  EXPECT_STREQ("p2", p.name);
  EXPECT_EQ(1, p.station);
  EXPECT_DOUBLE_EQ(100, p.axis[0]);
  ASSERT_EQ(0, s1->get_point_by_name(&p, "mid"));
  EXPECT_EQ(5, p.index);
  EXPECT_DOUBLE_EQ(150, p.axis[1]);
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->get_point(&p, 99));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->get_point_by_name(&p, "nope"));
  EXPECT_EQ(DEVHUB_E_ARG, s1->get_point_by_name(&p, ""));
  EXPECT_EQ(DEVHUB_E_ARG, s1->get_point(nullptr, 2));
  ASSERT_EQ(0, s2->get_point(&p, 1));  // each station has its own table
  EXPECT_DOUBLE_EQ(10, p.axis[0]);

  // A point copied to a new number keeps the name on the original only.
  ASSERT_EQ(0, s1->get_point(&p, 2));
  // set_point goes by the index in the record. 20 is not in the table yet, so this adds a point,
  // and the name "p2" copied along with it is dropped to keep names unique.
  p.index = 20;
  p.axis[0] = 42;
  ASSERT_EQ(0, s1->set_point(&p));
  ASSERT_EQ(0, s1->get_point(&p, 20));
  EXPECT_DOUBLE_EQ(42, p.axis[0]);
  EXPECT_STREQ("", p.name);
  ASSERT_EQ(0, s1->get_point_by_name(&p, "p2"));
  EXPECT_EQ(2, p.index);
  // An update of an existing point keeps its name.
  p.axis[1] = 7;
  // The new name in the record is ignored for a point that exists: "p2" still finds it, with the
  // changed axis value.
  comm_strcpy(p.name, "renamed", 0);
  ASSERT_EQ(0, s1->set_point(&p));
  ASSERT_EQ(0, s1->get_point_by_name(&p, "p2"));
  EXPECT_DOUBLE_EQ(7, p.axis[1]);
}

TEST_F(MachineTest, PalletPointsSpanTheGrid) {
  struct Case {
    int pallet, col, row;
    int32_t rc;
    double x, y;
  };
  // Columns and rows count from 1, so 1,1 is the origin. Pallet 1 has 4 columns and 3 rows, 10
  // apart: column 4 is 3 steps, x = 30, and row 3 is 2 steps, y = 20. Column 5 and column 0 lie
  // outside the grid, and pallet 9 does not exist.
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0},
      {1, 4, 1, 0, 30, 0},
      {1, 1, 3, 0, 0, 20},
      {1, 2, 2, 0, 10, 10},
      {1, 4, 3, 0, 30, 20},
      {1, 5, 1, DEVHUB_E_ARG, 0, 0},
      {1, 0, 1, DEVHUB_E_ARG, 0, 0},
      {9, 1, 1, DEVHUB_E_NOTFOUND, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pallet << "," << c.col << "," << c.row);
    StationPoint p{};
    ASSERT_EQ(c.rc, s1->get_pallet_point(&p, c.pallet, c.col, c.row));
    // After an error there is no point to compare.
    if (c.rc != 0) continue;
    // A pallet point is computed and has no number in the point table, so its index is 0.
    EXPECT_EQ(0, p.index);
    EXPECT_DOUBLE_EQ(c.x, p.axis[0]);
    EXPECT_DOUBLE_EQ(c.y, p.axis[1]);
  }
}

TEST_F(MachineTest, BadPointLinesAreTracedAndMissingFileEmptiesTheTable) {
  write_file(at("product/bad/points.ini"), R"([station 1]
1 = a, 1, 2
x = b, 1
2 = c, 1, two
3 = a, 5
4 = d, 1, 2, 3, 4, 5, 6, 7
pallet 2 = 1, 1, 1, 0, 1
5 = , 9
)");
  trace_capture(true);
  ASSERT_EQ(0, load_points("product/bad"));
  for (int line : {3, 4, 5, 6, 7}) {
    const std::string where = "points.ini:" + std::to_string(line) + ":";
    EXPECT_TRUE(trace_captured(1, where.c_str())) << where;
  }
  trace_capture(false);
  StationPoint p{};
  EXPECT_EQ(0, s1->get_point(&p, 1));
  EXPECT_EQ(0, s1->get_point(&p, 5));  // a point without a name
  EXPECT_DOUBLE_EQ(9, p.axis[0]);
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->get_point(&p, 3));

  // A missing file is reported and also empties the table: point 1, readable a moment ago, is gone
  // for reading and for moves.
  EXPECT_EQ(DEVHUB_E_NOTFOUND, load_points("product/none"));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->get_point(&p, 1));
  EXPECT_EQ(DEVHUB_E_NOTFOUND, s1->go_to_point(1, nullptr));
}

TEST_F(MachineTest, CallLogRecordsWhatTheEngineDid) {
  IIO* lamp = get_iio(102);
  // Getting the lamp object comes before this clear, so the log below holds only the calls under
  // test.
  sim_log_clear();
  Advance(5);
  // Each entry carries the tick of its call. The clock is manual, so the value taken here is still
  // exact when the move is logged.
  const uint32_t tick = sys_GetTickCount();
  StationPoint off = Offsets(5, 0, -2);
  ASSERT_EQ(0, s1->go_to_point(2, &off));
  // A failed call is logged too, together with its error result.
  EXPECT_EQ(DEVHUB_E_NOTFOUND, read_io(999));
  lamp->write(1);
  sim_set_io(101, 1);  // the panel's own calls are not the engine's

  std::vector<SimCall> calls = sim_log_calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(tick, calls[0].tick);
  EXPECT_STREQ("station 1", calls[0].object);
  EXPECT_STREQ("go_to_point", calls[0].op);
  // The offset is written with all six axes, also those left at 0.
  EXPECT_STREQ("2,{5,0,-2,0,0,0}", calls[0].args);
  EXPECT_EQ(0, calls[0].result);
  EXPECT_STREQ("devhub", calls[1].object);
  EXPECT_STREQ("read_io", calls[1].op);
  EXPECT_EQ(DEVHUB_E_NOTFOUND, calls[1].result);
  EXPECT_STREQ("io 102", calls[2].object);
  EXPECT_EQ(1, sim_log_find("io 102", "write", "1"));
  EXPECT_EQ(0, sim_log_find("io 102", "write", "2"));
  // Null for the arguments matches any, here the long text of the move.
  EXPECT_EQ(1, sim_log_find("station 1", "go_to_point", nullptr));

  ASSERT_EQ(0, sim_log_dump(at("calls.txt").c_str()));
  EXPECT_NE(std::string::npos,
            read_file(at("calls.txt")).find("station 1 go_to_point(2,{5,0,-2,0,0,0}) = 0"));

  // While the log is off, get_status adds nothing and the three entries stay.
  sim_log_enable(0);
  s1->get_status();
  EXPECT_EQ(3, sim_log_count());
  sim_log_enable(1);
  sim_log_clear();
  EXPECT_EQ(0, sim_log_count());
}

TEST_F(MachineTest, CallLogKeepsTheNewestWhenFull) {
  const int extra = 100;
  const int capacity = 32768;
  // Makes 32868 calls for 32768 places, so the oldest 100 are dropped and counted. The arguments 0
  // and 6 name no input, yet those calls are logged as well.
  for (int i = 0; i < capacity + extra; ++i) get_sysio_value(i % 7);
  EXPECT_EQ(capacity, sim_log_count());
  EXPECT_EQ(extra, sim_log_dropped());
  SimCall last{};
  // Entries are numbered from the oldest, so capacity - 1 is the newest. It comes from i = 32867,
  // and 32867 % 7 is 2.
  ASSERT_EQ(1, sim_log_copy(&last, 1, capacity - 1));
  EXPECT_STREQ(std::to_string((capacity + extra - 1) % 7).c_str(), last.args);
}

// Task, flow and main threads call the same station at once; the log counts every call.
TEST_F(MachineTest, CallsFromManyThreadsAtOnce) {
  constexpr int kThreads = 8, kCalls = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      char buf[DEVHUB_TEXT_SIZE];
      for (int i = 0; i < kCalls; ++i) {
        // Adding t starts the threads at different calls, so they mix from the first round on. It
        // also splits the pause calls: threads with an even t reach them at odd i and pass 1, the
        // others pass 0.
        switch ((i + t) % 6) {
          case 0:
            // Results are not checked in this loop, since they depend on what the other threads
            // have just done to the station.
            s1->go_to_point(1 + i % 4, nullptr);
            break;
          case 1:
            s1->pause(i % 2);
            break;
          case 2:
            s1->get_status();
            break;
          case 3:
            s1->check_pos(3, nullptr, 0.5);
            break;
          case 4:
            s1->stop(0);
            break;
          default:
            write_out(102, static_cast<uint16_t>(i % 2));
            break;
        }
        if (i % 100 == 0) sys_AdvanceTickCount(3);
      }
      s2->recv_msg("", buf, 0);
    });
  }
  for (std::thread& th : threads) th.join();
  // Each thread logs one call per round and the recv_msg at its end: 8 * 1501 = 12008. That is
  // below the log's 32768 places, so none is dropped; the clock steps are not logged.
  EXPECT_EQ(kThreads * (kCalls + 1), sim_log_count());
  // The threads may leave the station moving or paused, depending on how they interleaved. This
  // stop, with nobody else calling, gives a known end state.
  ASSERT_EQ(0, s1->stop(0));
  EXPECT_EQ(STATION_DONE, s1->get_status());
}

}  // namespace

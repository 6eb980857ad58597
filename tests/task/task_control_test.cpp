// Task control: start and its refusals, stop (at once during a long wait, refused while a
// message box shows), application points, node jumps, breakpoints, run information, results
// and the reports to the application.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "task_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

int Count(const std::vector<std::string>& list, const std::string& text) {
  int n = 0;
  for (const auto& s : list) n += s == text;
  return n;
}

int CountTraces(const char* piece) {
  int n = 0;
  for (const TraceRecord& r : trace_take()) n += r.text.find(piece) != std::string::npos;
  return n;
}

}  // namespace

TEST_F(TaskTest, StartRefusesNullAndBusyAndRunsNothingForAnEmptyList) {
  auto run = std::make_shared<TaskRun>();
  EXPECT_EQ(-1000, flowTask->Start(nullptr, run));
  EXPECT_EQ(-1000, flowTask->Start(flow, nullptr));

  EXPECT_EQ(0, Run(flowTask, {}));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_FALSE(flowTask->threadAlive.load());
  EXPECT_TRUE(sys_WaitEvent(flowTask->idleEvent, 0));

  NodePtr app = Node("callapp");
  ASSERT_EQ(0, Run(flowTask, {app}));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(-984, Run(flowTask, {Node("callapp")}));
  EXPECT_EQ(TASK_WAIT_APP, flowTask->GetStatus());
  int32_t pid = 0, sid = 0, nid = 0;
  flowTask->GetRunInfo(&pid, &sid, &nid);
  EXPECT_EQ(kPid, pid);
  EXPECT_EQ(kSid, sid);
  EXPECT_EQ(app->GetId(), nid);
}

TEST_F(TaskTest, StopEndsALongSleepAtOnceAndHaltsTheStation) {
  for (const TaskPtr& task : {flowTask, stationTask}) {
    SCOPED_TRACE(task->GetId());
    sys_ResetEvent(flowTold);
    sim_log_clear();
    ASSERT_EQ(0, Run(task, {Node("sleep 10000", task->GetId()), Node("callapp", task->GetId())}));
    ASSERT_TRUE(WaitState(task, TASK_DELAY));
    auto begin = Clock::now();
    EXPECT_EQ(0, task->Stop(1));
    // Headroom: the sleep polls every 10 ms; a stop that waited for the delay takes 10 s.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(TASK_IDLE, task->GetStatus());
    EXPECT_TRUE(sys_WaitEvent(task->idleEvent, 0));
    EXPECT_FALSE(sys_WaitEvent(flowTold, 0)) << "a stopped run does not wake its flow";
    EXPECT_EQ(task->HasStation() ? 1 : 0, sim_log_find("station 1", "stop", nullptr));
    // An idle task stops at once, and nothing else happens.
    EXPECT_EQ(0, task->Stop(1));
    EXPECT_EQ(task->HasStation() ? 1 : 0, sim_log_find("station 1", "stop", nullptr));
  }
}

TEST_F(TaskTest, StopNeverWaitsForARunThatBeganAfterTheOneItStops) {
  // The window: the run the stop saw leaves (by itself, or as asked) and a new Start resets the
  // idle event before the stopper looks at it. It is set up by hand, without threads, so that
  // the stopper never sees the event set: a stop that waited for the event would wait for the
  // whole new run (here: for ever).
  struct Case {
    const char* what;
    int32_t state;  // when the stop comes
  } cases[] = {
      {"its thread had finished and not yet left", TASK_IDLE},
      {"it ran its last node", TASK_READY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CLockGuard g(stationTask->lock);
      stationTask->threadAlive.store(true);
      stationTask->state.store(c.state);
      sys_ResetEvent(stationTask->idleEvent);
    }
    sim_log_clear();
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      EXPECT_EQ(0, stationTask->Stop(1));
      done.store(true);
    });
    // A stop of a task not idle asks first (an idle one may come before or after: the same).
    if (c.state != TASK_IDLE) {
      EXPECT_TRUE(WaitFor([&] { return stationTask->IsStop(); }));
    }
    {
      // The old thread leaves and the next run begins: a new serial, the event reset again.
      CLockGuard g(stationTask->lock);
      stationTask->threadAlive.store(false);
      stationTask->stopRequest.store(false);
      ++stationTask->runSerial;
    }
    EXPECT_TRUE(WaitFor([&] { return done.load(); }, 2000)) << "the stop waited for the new run";
    EXPECT_EQ(c.state, stationTask->GetStatus()) << "the new run is left alone";
    EXPECT_EQ(0, sim_log_find("station 1", "stop", nullptr)) << "its station too";
    sys_SetEvent(stationTask->idleEvent);  // lets a stop that waits for the event go
    stopper.join();
    stationTask->state.store(TASK_IDLE);
  }
}

TEST_F(TaskTest, AStopOfAnotherRunLeavesTheTaskAndItsStationAlone) {
  // A flow stops the run it handed to a shared station task; by then the task may run another
  // flow's nodes, which must go on, motion included.
  auto mine = std::make_shared<TaskRun>();
  mine->task = stationTask;
  mine->nodes = {Node("callapp", kStation)};
  auto other = std::make_shared<TaskRun>();
  ASSERT_EQ(0, stationTask->Start(flow, mine));
  ASSERT_TRUE(WaitState(stationTask, TASK_WAIT_APP));
  sim_log_clear();
  EXPECT_EQ(0, stationTask->Stop(1, other.get()));
  stationTask->RequestStop(other.get());
  EXPECT_FALSE(stationTask->IsStop());
  EXPECT_EQ(TASK_WAIT_APP, stationTask->GetStatus());
  EXPECT_EQ(0, sim_log_find("station 1", "stop", nullptr));

  EXPECT_EQ(0, stationTask->Stop(1, mine.get()));
  EXPECT_EQ(TASK_IDLE, stationTask->GetStatus());
  EXPECT_EQ(1, sim_log_find("station 1", "stop", nullptr));
  // Once the run is over, a stop of it does nothing more.
  EXPECT_EQ(0, stationTask->Stop(1, mine.get()));
  EXPECT_EQ(1, sim_log_find("station 1", "stop", nullptr));
}

TEST_F(TaskTest, AStationReboundDuringARunChangesOnlyForTheNextRun) {
  ASSERT_EQ(0, Run(stationTask, {Node("callapp", kStation), Node("home 1", kStation)}));
  ASSERT_TRUE(WaitState(stationTask, TASK_WAIT_APP));
  // The machine is reloaded without station 1 and the task asked for again.
  write_file(at("machine2/machine.ini"), "[io]\n5 = DO1, out\n");
  ASSERT_EQ(0, control_load(at("machine2").c_str()));
  ASSERT_EQ(nullptr, get_istation(kStation));
  EXPECT_EQ(stationTask, engine->CreateTask(kStation));
  EXPECT_TRUE(stationTask->HasStation()) << "the running thread's station changed under it";
  EXPECT_EQ(0, stationTask->Stop(0));
  ASSERT_EQ(0, Run(stationTask, {Node("c = c + 1", kStation)}));
  ASSERT_TRUE(WaitIdle(stationTask));
  EXPECT_FALSE(stationTask->HasStation());
}

TEST_F(TaskTest, RequestedStopEndsTheRunWithoutWaiting) {
  ASSERT_EQ(0, Run(flowTask, {Node("sleep 10000")}));
  ASSERT_TRUE(WaitState(flowTask, TASK_DELAY));
  flowTask->RequestStop();
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus()) << "the thread sets state 0 itself as it leaves";
  EXPECT_EQ(0, Run(flowTask, {Node("callapp")}));
  EXPECT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
}

TEST_F(TaskTest, StopIsRefusedWhileAMessageBoxWaitsAndTheAnswerStillArrives) {
  HoldMessageBoxes();
  ASSERT_EQ(0, Run(flowTask, {Node("msgbox 1 'continue?'"), Node("callapp")}));
  ASSERT_TRUE(WaitBoxShown());
  EXPECT_EQ(-984, flowTask->Stop(1));
  EXPECT_NE(TASK_IDLE, flowTask->GetStatus());
  Answer(7);
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(7, Var("t1012"));
  EXPECT_EQ(0, flowTask->Stop(1));
}

TEST_F(TaskTest, CallappWaitsForTheApplicationAndJumpNodeContinues) {
  g_logOn.store(true);
  trace_capture(true);
  NodePtr app = Node("callapp");
  NodePtr count = Node("c = c + 1");
  ASSERT_EQ(0, Run(flowTask, {app, count}));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  std::string sent = "task:1012 node:" + std::to_string(app->GetId()) + " send msg.";

  // A nid outside the run list is refused and the task keeps waiting.
  EXPECT_EQ(-988, flowTask->JumpNode(4242));
  EXPECT_EQ(TASK_WAIT_APP, flowTask->GetStatus());
  // The callapp node itself runs again and notifies again.
  EXPECT_EQ(0, flowTask->JumpNode(app->GetId()));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(2, CountTraces(sent.c_str()));
  // Each wait told the engine: an application point (kind 0) of that node.
  const FakeEngine::TNotice point{PEX_NOTIFY_CALLAPP, app->GetId()};
  EXPECT_EQ(std::vector<FakeEngine::TNotice>(2, point), engine->Notices());
  EXPECT_EQ(0, Var("c"));

  EXPECT_EQ(0, flowTask->JumpNode(count->GetId()));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_EQ(1, Var("c"));
}

TEST_F(TaskTest, CallappHasNoEffectWhenNodeMessagesAreOff) {
  engine->options.Store(&TPexCfg::offNodeMsg, 1);
  ASSERT_EQ(0, Run(flowTask, {Node("callapp"), Node("c = c + 1")}));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(TASK_IDLE, flowTask->GetStatus());
  EXPECT_EQ(1, Var("c"));
  EXPECT_TRUE(engine->Notices().empty());
}

TEST_F(TaskTest, JumpNodeIsRefusedOutsideTheWaitingStates) {
  sys_SetTickCount(1000);  // the sleep stays in state 2 until the clock moves
  NodePtr brk = Node("callapp");
  brk->info.state = PEX_STATE_BREAK;
  struct Case {
    const char* what;
    std::vector<NodePtr> nodes;
    int32_t state;
  } cases[] = {
      {"sleeping", {Node("sleep 100")}, TASK_DELAY},
      {"at a breakpoint", {brk}, TASK_WAIT_BREAK},
  };
  EXPECT_EQ(-984, flowTask->JumpNode(brk->GetId())) << "idle";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Run(flowTask, c.nodes));
    ASSERT_TRUE(WaitState(flowTask, c.state));
    EXPECT_EQ(-984, flowTask->JumpNode(c.nodes[0]->GetId()));
    EXPECT_EQ(c.state, flowTask->GetStatus());
    EXPECT_EQ(0, flowTask->Stop(0));
  }
}

TEST_F(TaskTest, ClearBreakNodePassesTheBreakpointOnce) {
  NodePtr first = Node("c = c + 1");
  NodePtr second = Node("c = c + 10");
  NodePtr app = Node("callapp");
  first->info.state = PEX_STATE_BREAK;
  second->info.state = PEX_STATE_BREAK;
  EXPECT_EQ(-984, flowTask->ClearBreakNode(first->GetId())) << "idle";
  ASSERT_EQ(0, Run(flowTask, {first, second, app}));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_BREAK));
  EXPECT_EQ(0, Var("c"));

  EXPECT_EQ(-1000, flowTask->ClearBreakNode(second->GetId())) << "not the held node";
  EXPECT_EQ(-988, flowTask->ClearBreakNode(4242));
  EXPECT_EQ(TASK_WAIT_BREAK, flowTask->GetStatus());

  EXPECT_EQ(0, flowTask->ClearBreakNode(first->GetId()));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_BREAK));  // halted again at the second one
  EXPECT_EQ(1, Var("c"));
  int32_t nid = 0;
  flowTask->GetRunInfo(nullptr, nullptr, &nid);
  EXPECT_EQ(second->GetId(), nid);

  EXPECT_EQ(0, flowTask->ClearBreakNode(second->GetId()));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(11, Var("c"));
  EXPECT_EQ(-984, flowTask->ClearBreakNode(second->GetId())) << "not at a breakpoint";

  // Brought back to it by a jump, the first breakpoint halts again.
  EXPECT_EQ(0, flowTask->JumpNode(first->GetId()));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_BREAK));
  EXPECT_EQ(11, Var("c"));
  // A breakpoint taken away meanwhile is not cleared as one.
  first->info.state = PEX_STATE_NORMAL;
  EXPECT_EQ(-1000, flowTask->ClearBreakNode(first->GetId()));
}

TEST_F(TaskTest, BreakpointsAreExecutedWhenTheOptionSwitchesThemOff) {
  engine->options.Store(&TPexCfg::offBreak, 1);
  NodePtr node = Node("c = c + 1");
  node->info.state = PEX_STATE_BREAK;
  ASSERT_EQ(0, Run(flowTask, {node, Node("c = c + 1")}));
  ASSERT_TRUE(WaitIdle(flowTask));
  EXPECT_EQ(2, Var("c"));
}

TEST_F(TaskTest, JumpNodesRepeatEarlierNodesAndRefuseThemselves) {
  NodePtr count = Node("c = c + 1");
  NodePtr app = Node("callapp");
  NodePtr back = Node(("jump " + std::to_string(count->GetId())).c_str());
  ASSERT_EQ(0, Run(flowTask, {count, app, back}));
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(1, Var("c"));

  // Directly: the current node and an unknown nid are refused.
  EXPECT_EQ(-984, flowTask->SetNextNode(app->GetId()));
  EXPECT_EQ(-988, flowTask->SetNextNode(4242));

  // The jump node sends the task back: the counter runs again and the callapp waits again.
  EXPECT_EQ(0, flowTask->JumpNode(back->GetId()));  // state 1 until the callapp comes again
  ASSERT_TRUE(WaitState(flowTask, TASK_WAIT_APP));
  EXPECT_EQ(2, Var("c"));
  EXPECT_EQ(0, flowTask->Stop(0));

  NodePtr self = Node("jump 1000100");
  self->info.nid = 1000100;
  TakeMessages();
  ASSERT_EQ(0, Run(flowTask, {self}));
  ASSERT_TRUE(WaitState(flowTask, TASK_RUN_ERROR));
  EXPECT_EQ(1, Count(TakeMessages(), "任务:1012 节点:1000100 运行错误，跳转目标节点ID无效."));
}

TEST_F(TaskTest, GetRunInfoOfAnIdleTaskLeavesTheOutputsAlone) {
  int32_t pid = -7, sid = -7, nid = -7;
  flowTask->GetRunInfo(&pid, &sid, &nid);
  EXPECT_EQ(-7, pid);
  EXPECT_EQ(-7, sid);
  EXPECT_EQ(-7, nid);
  ASSERT_EQ(0, Run(flowTask, {Node("c = c + 1")}));
  ASSERT_TRUE(WaitIdle(flowTask));
  flowTask->GetRunInfo(&pid, &sid, &nid);
  EXPECT_EQ(-7, nid) << "a finished run tells nothing";
}

TEST_F(TaskTest, ResultVariableIsMadeOnceAndKeepsTheLastValue) {
  IPVar* mine = get_ipvars("t1012");
  ASSERT_NE(nullptr, mine);
  EXPECT_TRUE(mine->is_system());
  EXPECT_EQ(0, mine->get_int());

  // A variable of that name from before the task: the task's writes still land in it.
  create_var_simple("t77", "earlier", "5");
  auto task = std::make_shared<CTask>(77, engine);
  EXPECT_EQ(0, Var("t77"));
  task->SetResult(-997);
  EXPECT_EQ(-997, Var("t77"));
  EXPECT_TRUE(get_ipvars("t77")->is_system());
}

TEST_F(TaskTest, RunErrorsAndAlarmsParkTheTaskUnlessAnOptionPassesTheAlarm) {
  struct Case {
    int32_t motion;
    int32_t offMoveWarn;
    int32_t offWarn;
    int32_t state;  // afterwards
  } cases[] = {
      {1, 1, 0, TASK_READY}, {1, 0, 1, TASK_RUN_ERROR}, {0, 1, 0, TASK_RUN_ERROR},
      {0, 0, 1, TASK_READY}, {0, 0, 0, TASK_RUN_ERROR}, {1, 0, 0, TASK_RUN_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "motion " << c.motion << " offMoveWarn " << c.offMoveWarn
                                    << " offWarn " << c.offWarn);
    engine->options.Store(&TPexCfg::offMoveWarn, c.offMoveWarn);
    engine->options.Store(&TPexCfg::offWarn, c.offWarn);
    flowTask->SetState(TASK_IDLE);
    flowTask->RunWarn("写入IO失败", c.motion);
    EXPECT_EQ(c.state, flowTask->GetStatus());
    EXPECT_EQ(std::vector<std::string>{"任务:1012 节点:0 运行报警，写入IO失败"}, TakeMessages());
  }
  engine->options.Store(&TPexCfg::offWarn, 1);
  engine->options.Store(&TPexCfg::offMoveWarn, 1);
  flowTask->RunError("流程ID无效");
  EXPECT_EQ(TASK_RUN_ERROR, flowTask->GetStatus()) << "no option passes a run error";
  EXPECT_EQ(std::vector<std::string>{"任务:1012 节点:0 运行错误，流程ID无效"}, TakeMessages());
  flowTask->SetState(TASK_IDLE);
}

TEST_F(TaskTest, AFailedWriteIsAnAlarmThatTheOptionTurnsIntoAMessage) {
  for (int32_t offWarn : {1, 0}) {
    SCOPED_TRACE(offWarn);
    engine->options.Store(&TPexCfg::offWarn, offWarn);
    ASSERT_EQ(0, sim_fault_io_write(5, -1000));
    NodePtr wio = Node("wio DO1=1");
    ASSERT_EQ(0, Run(flowTask, {wio, Node("c = c + 1")}));
    if (offWarn) {
      ASSERT_TRUE(WaitIdle(flowTask));
      EXPECT_EQ(1, Var("c"));
    } else {
      ASSERT_TRUE(WaitState(flowTask, TASK_RUN_ERROR));
      int32_t nid = 0;
      flowTask->GetRunInfo(nullptr, nullptr, &nid);
      EXPECT_EQ(wio->GetId(), nid);
      EXPECT_EQ(0, flowTask->Stop(0));
    }
    std::string text = "任务:1012 节点:" + std::to_string(wio->GetId()) + " 运行报警，写入IO失败";
    EXPECT_EQ(1, Count(TakeMessages(), text));
  }
}

TEST_F(TaskTest, PauseStationPausesOnlyAMovingStationOfARunningTask) {
  IStation* station = stationTask->GetStation();
  EXPECT_EQ(-988, flowTask->PauseStation()) << "no station";
  EXPECT_EQ(-984, stationTask->PauseStation()) << "idle";
  ASSERT_EQ(0, Run(stationTask, {Node("sleep 10000", kStation)}));
  ASSERT_TRUE(WaitState(stationTask, TASK_DELAY));
  EXPECT_EQ(-984, stationTask->PauseStation()) << "not moving";

  ASSERT_EQ(0, station->axis_move_jog(0, 1));
  SimStationState st{};
  engine->options.Store(&TPexCfg::pauseNoStop, 1);
  EXPECT_EQ(0, stationTask->PauseStation());
  ASSERT_EQ(0, sim_get_station(kStation, &st));
  EXPECT_EQ(0, st.paused) << "the option keeps the motion going";
  engine->options.Store(&TPexCfg::pauseNoStop, 0);
  EXPECT_EQ(0, stationTask->PauseStation());
  ASSERT_EQ(0, sim_get_station(kStation, &st));
  EXPECT_EQ(1, st.paused);
  station->stop(0);
}

TEST_F(TaskTest, ATaskDeletedWhileAMessageBoxShowsLivesUntilItsThreadHasLeft) {
  HoldMessageBoxes();
  ASSERT_EQ(0, Run(flowTask, {Node("msgbox 1 'continue?'"), Node("c = c + 1")}));
  ASSERT_TRUE(WaitBoxShown());
  std::weak_ptr<CTask> gone = flowTask;
  engine->DropTask(kPid);  // its stop is refused while the box shows
  flowTask.reset();
  EXPECT_FALSE(gone.expired()) << "the thread still holds its task";
  Answer(3);
  for (int i = 0; i < kWaitMs && !gone.expired(); ++i) sys_Sleep(1);
  EXPECT_TRUE(gone.expired()) << "freed once the thread has left, events closed after it";
  EXPECT_EQ(1, Var("c"));
  EXPECT_EQ(3, Var("t1012"));
}

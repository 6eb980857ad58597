// Many threads driving the manager at once: starting, stopping and resetting flows, creating
// flows, moving the system status and polling it. A watchdog fails the test when any thread
// stops making progress (a deadlock), instead of letting the run hang.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "work_main_fixture.h"

TEST_F(WorkMainTest, NoThreadStopsMakingProgress) {
  for (int32_t pid = 1010; pid < 1016; ++pid) AddFlow(pid, PEX_PROC_NORMAL);
  AddFlow(1020, PEX_PROC_RESET);
  Force(3, 2);
  constexpr int kThreads = 6;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> progress[kThreads];
  for (auto& p : progress) p.store(0);
  auto worker = [&](int id) {
    uint32_t n = 0;
    while (!stop.load()) {
      int32_t pid = 1010 + (int32_t)(n++ % 6);
      switch (id) {
        case 0:
          wm->BeginProc(pid, 0);
          break;
        case 1:
          wm->StopProc(pid);
          break;
        case 2:
          wm->ResetProc(pid);
          break;
        case 3: {
          TProcInfo r;
          memset(&r, 0, sizeof(r));
          if (n % 50 == 0) wm->CreateProc(&r);
          wm->GetProcStatus(pid, nullptr);
          break;
        }
        case 4:
          if (n % 2) wm->TriggerPause();
          else wm->TriggerContinue();
          wm->ResumeStations();
          break;
        default:
          wm->CheckRunFinish();
          wm->SetStatus(n % 3 ? PEX_SYS_READY : PEX_SYS_WORKING);
          break;
      }
      progress[id].fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  // Watchdog: every thread must advance within each 2 s window (generous for TSan).
  bool stuck = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end && !stuck) {
    uint64_t before[kThreads];
    for (int i = 0; i < kThreads; ++i) before[i] = progress[i].load();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < kThreads; ++i) {
      if (progress[i].load() == before[i]) {
        ADD_FAILURE() << "thread " << i << " made no progress for 2 s";
        stuck = true;
      }
    }
  }
  stop.store(true);
  if (stuck) {
    for (auto& t : threads) t.detach();  // a deadlocked run cannot be joined
    std::quick_exit(1);
  }
  for (auto& t : threads) t.join();
}

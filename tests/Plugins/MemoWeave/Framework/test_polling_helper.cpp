#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Framework/ISyncWorker.h"
#include "Plugins/MemoWeave/Framework/PollingHelper.h"
#include "outside/weavehost/RecordingController.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Ticks only when the test says so; the date is whatever the test sets.
class ManualClock : public PollingClock {
 public:
  void StartTicks(std::function<void()> tick) override {
    m_tick = std::move(tick);
    ++starts;
  }
  void StopTicks() override {
    m_tick = nullptr;
    ++stops;
  }
  void LocalDate(int& y, int& m, int& d) override {
    y = year;
    m = month;
    d = day;
  }
  // Runs n ticks; false when the clock is not ticking.
  bool Advance(int n) {
    if (!m_tick) return false;
    for (int i = 0; i < n; ++i) {
      ++ticks;
      m_tick();
    }
    return true;
  }

  int year = 2026, month = 12, day = 16;
  int ticks = 0;
  int starts = 0;
  int stops = 0;

 private:
  std::function<void()> m_tick;
};

// The sync manager's side: every request with the tick it came on.
class RecordingWorker : public ISyncWorker {
 public:
  explicit RecordingWorker(const ManualClock* clock = nullptr) : m_clock(clock) {}
  void AppendSyncInstruction() override { Add("SYNC"); }
  void AppendResetFailedInstruction() override { Add("RESETFAILED"); }
  bool RegisterWebSocketCB(const std::string&, const WebSocketCB&) override { return true; }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    out.swap(m_requests);
    return out;
  }
  int Syncs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& r : m_requests)
      if (r.rfind("SYNC", 0) == 0) ++n;
    return n;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(what + "@" + std::to_string(m_clock ? m_clock->ticks : -1));
  }
  const ManualClock* m_clock;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

using Requests = std::vector<std::string>;

class NotePolling : public ::testing::Test {
 protected:
  void SetUp() override {
    info = NoteControlInfo::GetInstance();
    info->SetSyncController(nullptr);
    dayId = info->GetEveryDayEvent().Add([this] { dayTicks.push_back(clock->ticks); });
    minuteId = info->GetEveryMinuteEvent().Add([this] { minuteTicks.push_back(clock->ticks); });
  }
  void TearDown() override {
    helper.reset();
    info->GetEveryDayEvent().Remove(dayId);
    info->GetEveryMinuteEvent().Remove(minuteId);
    info->SetSyncController(nullptr);
  }
  // Builds and starts the timer with the host (or none) in the control block.
  void Start(ISyncController* host) {
    info->SetSyncController(host);
    helper = std::make_unique<PollingHelper>(&worker, clock);
    ASSERT_TRUE(helper->Init());
    ASSERT_EQ(clock->starts, 1);
  }

  NoteControlInfo* info = nullptr;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RecordingWorker worker{clock.get()};
  std::unique_ptr<PollingHelper> helper;
  std::vector<int> dayTicks, minuteTicks;
  std::int32_t dayId = -1, minuteId = -1;
};

TEST_F(NotePolling, SyncRequestsAtTheIntervalOnlyWhileSwitchedOn) {
  Start(nullptr);
  EXPECT_FALSE(helper->GetSyncNoteModuleSwitch());  // Init leaves polling off
  clock->Advance(20);
  EXPECT_TRUE(worker.Take().empty());

  helper->SetSyncNoteModuleSwitch(true);
  EXPECT_TRUE(helper->GetSyncNoteModuleSwitch());
  clock->Advance(20);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@25", "SYNC@30", "SYNC@35", "SYNC@40"}));

  helper->SetSyncNoteModuleSwitch(false);
  clock->Advance(30);
  EXPECT_TRUE(worker.Take().empty());
}

TEST_F(NotePolling, PageStatesWithoutHostUseTheTable) {
  Start(nullptr);
  helper->SetSyncNoteModuleSwitch(true);
  helper->SwitchTimer(1);  // the first state other than 0 takes no leave path
  EXPECT_TRUE(worker.Take().empty());
  clock->Advance(1800);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@1800"}));

  // Back to the note page: RESETFAILED at once, SYNC on the next tick, then every 5.
  helper->SwitchTimer(0);
  EXPECT_EQ(worker.Take(), (Requests{"RESETFAILED@1800"}));
  clock->Advance(6);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@1801", "SYNC@1806"}));

  // The suite closed: RESETFAILED and SYNC at once, a further SYNC next tick, then 28800 s.
  helper->SwitchTimer(2);
  EXPECT_EQ(worker.Take(), (Requests{"RESETFAILED@1806", "SYNC@1806"}));
  clock->Advance(28801);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@1807", "SYNC@30607"}));

  // A state without a configured meaning polls every 300 s; unknown states every 5.
  helper->SwitchTimer(3);
  helper->SetSyncNoteModuleSwitch(true);
  clock->Advance(300);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@30907"}));
  helper->SwitchTimer(9);
  helper->SetSyncNoteModuleSwitch(true);
  clock->Advance(5);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@30912"}));
}

TEST_F(NotePolling, OffStateKeepsPollingOffUntilSwitchedOn) {
  Start(nullptr);
  helper->SetSyncNoteModuleSwitch(true);
  helper->SwitchTimer(0);
  EXPECT_EQ(worker.Take(), (Requests{"RESETFAILED@0"}));
  helper->SwitchTimer(-1);
  EXPECT_FALSE(helper->GetSyncNoteModuleSwitch());
  EXPECT_TRUE(worker.Take().empty());
  helper->SwitchTimer(0);  // the enter path still asks for RESETFAILED
  EXPECT_EQ(worker.Take(), (Requests{"RESETFAILED@0"}));
  clock->Advance(50);
  EXPECT_TRUE(worker.Take().empty());
  helper->SetSyncNoteModuleSwitch(true);
  clock->Advance(5);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@55"}));
}

TEST_F(NotePolling, HostIntervalUsedAndNonPositiveAnswersFallBack) {
  weavehost::RecordingController host;
  std::vector<std::string> lines;
  host.SetPrinter([&lines](const std::string& line) { lines.push_back(line); });
  host.SetLoopTime(7);
  Start(&host);
  helper->SetSyncNoteModuleSwitch(true);
  helper->SwitchTimer(0);
  EXPECT_EQ(host.CallCount("GetRealLoopTime"), 1);
  bool asked = false;
  for (const auto& call : lines)
    if (call.find("GetRealLoopTime(0, 2)") != std::string::npos) asked = true;
  EXPECT_TRUE(asked) << "the note module id is 2";
  worker.Take();
  clock->Advance(15);
  EXPECT_EQ(worker.Take(), (Requests{"SYNC@1", "SYNC@8", "SYNC@15"}));

  // A host answering 0 or less must not make every tick a sync: the table stands in.
  for (int answer : {0, -3}) {
    host.SetLoopTime(answer);
    helper->SwitchTimer(1);  // leave: RESETFAILED, next tick SYNC, then every 1800
    EXPECT_EQ(worker.Take().size(), 1u);
    clock->Advance(1801);
    EXPECT_EQ(worker.Syncs(), 2) << "answer " << answer;
    worker.Take();
    helper->SwitchTimer(0);  // enter: interval 5
    worker.Take();
    clock->Advance(10);
    EXPECT_EQ(worker.Syncs(), 2) << "answer " << answer;
    worker.Take();
  }
}

TEST_F(NotePolling, MinuteAndDayEventsFollowTheClock) {
  Start(nullptr);  // polling stays off: the events fire all the same
  clock->Advance(200);
  EXPECT_EQ(minuteTicks, (std::vector<int>{61, 121, 181}));
  EXPECT_EQ(dayTicks, (std::vector<int>{101}));  // the first check always fires

  // Same date at the next hourly check: nothing.
  clock->Advance(3600);
  EXPECT_EQ(dayTicks, (std::vector<int>{101}));
  // A new date fires at the first hourly check after it, once.
  clock->day = 17;
  clock->Advance(7200);
  EXPECT_EQ(dayTicks, (std::vector<int>{101, 7301}));
  // The clock set back to an earlier day counts as a new date too.
  clock->day = 15;
  clock->Advance(3600);
  EXPECT_EQ(dayTicks, (std::vector<int>{101, 7301, 14501}));
  EXPECT_EQ(minuteTicks.size(), static_cast<std::size_t>((clock->ticks - 1) / 60));
}

// The quiet count the system clock sleeps by: a tick it calls quiet must do nothing, or that
// event or request would come late; and at idle nearly every tick is quiet.
TEST_F(NotePolling, QuietTicksNeverHideATickThatActs) {
  std::function<std::int64_t()> quiet;
  struct QuietClock : ManualClock {
    std::function<std::int64_t()>* quiet = nullptr;
    void SetQuietTicks(std::function<std::int64_t()> q) override { *quiet = std::move(q); }
  };
  auto quietClock = std::make_shared<QuietClock>();
  quietClock->quiet = &quiet;
  clock = quietClock;
  RecordingWorker counted(clock.get());
  weavehost::RecordingController host;
  host.SetLoopTime(7);
  info->SetSyncController(&host);
  helper = std::make_unique<PollingHelper>(&counted, clock);
  ASSERT_TRUE(helper->Init());
  ASSERT_TRUE(quiet);

  int quietTicks = 0, hidden = 0;
  std::size_t requests = 0;
  const auto run = [&](int n) {
    requests += counted.Take().size();  // what the switches asked for themselves
    for (int i = 0; i < n; ++i) {
      const std::int64_t q = quiet();
      const std::size_t before = dayTicks.size() + minuteTicks.size() + requests;
      clock->Advance(1);
      requests += counted.Take().size();
      if (q > 0) {
        ++quietTicks;
        hidden += dayTicks.size() + minuteTicks.size() + requests != before;
      }
    }
  };
  run(500);  // polling off: minute and day events only
  helper->SwitchTimer(0);
  helper->SetSyncNoteModuleSwitch(true);
  run(300);  // a sync every 7 ticks
  helper->SwitchTimer(1);  // leave: at once, then every 7
  host.SetLoopTime(1800);
  helper->SwitchTimer(1);
  quietClock->day = 17;  // the next hourly check fires again
  run(4000);
  helper->SetSyncNoteModuleSwitch(false);
  run(200);
  EXPECT_EQ(hidden, 0);
  EXPECT_GT(requests, 40u);
  EXPECT_GE(dayTicks.size(), 2u);
  EXPECT_GT(quietTicks, 4000);  // of 5000
}

TEST_F(NotePolling, StopEndsTicksAndSwitchesOff) {
  PollingHelper never(&worker, clock);
  never.SetSyncNoteModuleSwitch(true);
  never.Stop();  // without Init: only the switch
  EXPECT_FALSE(never.GetSyncNoteModuleSwitch());
  EXPECT_EQ(clock->stops, 0);

  Start(nullptr);
  helper->SetSyncNoteModuleSwitch(true);
  helper->Stop();
  EXPECT_FALSE(helper->GetSyncNoteModuleSwitch());
  EXPECT_EQ(clock->stops, 1);
  EXPECT_FALSE(clock->Advance(1));
}

TEST_F(NotePolling, SystemClockTicksAtOnceAndStops) {
  weavehost::RecordingController host;
  host.SetLoopTime(1);
  info->SetSyncController(&host);
  RecordingWorker real;
  PollingHelper polling(&real);
  ASSERT_TRUE(polling.Init());
  polling.SwitchTimer(0);
  polling.SetSyncNoteModuleSwitch(true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (real.Syncs() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(real.Syncs(), 2);
  polling.Stop();
  int after = real.Syncs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(real.Syncs(), after);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The sync loop: polling and its wait, push mode and its wake-ups, the modes, pause, a refused
// token, the first sync after an account switch and a polling interval of 0.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::EngineFixture;
using AlbumSpace::DataSync;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class DataSyncLoop : public EngineFixture {
 public:
  // The next getCfg requests answer after a delay, so a pass that asks for the settings lasts.
  void SlowSettings(int delayMs, int times) {
    standin::cloud::CloudFault slow;
    slow.transport.delayMs = delayMs;
    album.SetFault(standin::cloud::albumpaths::kGetCfg, slow, times);
  }
};

TEST_F(DataSyncLoop, PollingRunsAPassEveryIntervalAndNotifySyncEndsTheWait) {
  host.SetLoopTime(2);
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(3, 10000));
  const auto times = PassTimes();
  const auto gap = times[2] - times[1];
  EXPECT_GE(gap, milliseconds(1900));
  EXPECT_LT(gap, milliseconds(3500));

  // A wake-up in polling mode queues nothing; a NotifySync ends the wait at once.
  engine->ModifyLoopTime(60);
  ASSERT_TRUE(WaitPasses(4, 5000));  // the wait under way keeps its 2 s
  const std::size_t mark = LogMark();
  engine->AddSyncMsg(DataSync::kWakeServer);
  EXPECT_EQ(engine->WaitingWakeUps(), 0u);
  const auto t0 = Clock::now();
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(5, 3000));
  EXPECT_LT(Clock::now() - t0, milliseconds(1000));
  EXPECT_EQ(Count(LogSince(mark), "msgQueue["), 0);
}

TEST_F(DataSyncLoop, TwoWakeUpsDuringAPushPassGiveExactlyOneMorePass) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));
  engine->MqttConnectServerSuccess();
  EXPECT_TRUE(engine->pushMode.load());
  EXPECT_TRUE(engine->pushConnect.load());
  // The next pass is a first pass: its settings request lasts while two wake-ups come.
  SlowSettings(600, 1);
  engine->firstPassFlag = true;
  const std::size_t mark = LogMark();
  engine->NotifySync();  // ends the polling wait; queues the wake-up the push turn takes
  ASSERT_TRUE(WaitUntil([&] { return engine->runningFlag.load() && passes.load() == 1; }));
  engine->AddSyncMsg(DataSync::kWakeServer);
  engine->AddSyncMsg(DataSync::kWakeEdit);
  EXPECT_EQ(engine->WaitingWakeUps(), 1u);
  EXPECT_TRUE(LogHasSince(mark, " msgQueue[1] no need add type[Edit]"));
  ASSERT_TRUE(WaitPasses(3));
  // Then the loop waits for a wake-up: idle turns and no further pass.
  const int seen = turns.load();
  ASSERT_TRUE(WaitTurns(seen + 5));
  EXPECT_EQ(passes.load(), 3);
  EXPECT_EQ(engine->WaitingWakeUps(), 0u);
}

// The mode moves, straight on an engine whose loop does not run.
TEST_F(DataSyncLoop, ModeTable) {
  struct Row {
    const char* name;
    bool push, connect;  // before
    std::function<void(DataSync&)> event;
    bool expectPush, expectConnect;
    bool queueEmptied;
  };
  const std::vector<Row> rows = {
      {"polling, connect success", false, false, [](DataSync& e) { e.MqttConnectServerSuccess(); }, true, true, false},
      {"push, connect success again", true, false, [](DataSync& e) { e.MqttConnectServerSuccess(); }, true, true,
       false},
      {"push, every server failed", true, true,
       [](DataSync& e) {
         e.SetCurPushMode(false);
         e.SetPushConnect(false);
       },
       false, false, true},
      {"polling, every server failed", false, true,
       [](DataSync& e) {
         e.SetCurPushMode(false);
         e.SetPushConnect(false);
       },
       false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DataSync& e = Build();
    e.SetCurPushMode(row.push);
    e.SetPushConnect(row.connect);
    e.AddSyncMsg(DataSync::kWakeServer);
    EXPECT_EQ(e.WaitingWakeUps(), row.push ? 1u : 0u);  // polling mode drops a wake-up
    const std::size_t mark = LogMark();
    row.event(e);
    EXPECT_EQ(e.pushMode.load(), row.expectPush);
    EXPECT_EQ(e.pushConnect.load(), row.expectConnect);
    if (row.queueEmptied) {
      EXPECT_EQ(e.WaitingWakeUps(), 0u);
    }
    if (row.push && row.expectPush) {
      // Already in push mode: only the connection is set.
      EXPECT_TRUE(LogHasSince(mark, "current is push connect"));
      EXPECT_EQ(Count(LogSince(mark), "ConnectServerSuccess set push mode"), 0);
    }
  }
}

TEST_F(DataSyncLoop, APassThatSucceedsWhileConnectedTurnsToPushMode) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));
  engine->SetPushConnect(true);
  EXPECT_FALSE(engine->pushMode.load());
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_TRUE(WaitUntil([&] { return engine->pushMode.load(); }));
  // In push mode the loop waits for a wake-up; one brings one pass.
  const int seen = turns.load();
  ASSERT_TRUE(WaitTurns(seen + 3));
  EXPECT_EQ(passes.load(), 2);
  engine->AddSyncMsg(DataSync::kWakeServer);
  ASSERT_TRUE(WaitPasses(3));
}

TEST_F(DataSyncLoop, PauseEndsThePollingWaitAndTheLoopIdles) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  const std::size_t mark = LogMark();
  const auto t0 = Clock::now();
  engine->Pause();
  EXPECT_TRUE(LogHasSince(mark, "DATA_SYNC_STOPPED 2"));
  EXPECT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
  EXPECT_LT(Clock::now() - t0, milliseconds(1500));
  const int seen = turns.load();
  ASSERT_TRUE(WaitTurns(seen + 3));
  EXPECT_EQ(passes.load(), 1);
  // A resume while paused syncs again.
  engine->Resume();
  EXPECT_TRUE(WaitPasses(2));
}

TEST_F(DataSyncLoop, ARefusedTokenIdlesTheLoopWithoutRequestsUntilALogin) {
  standin::cloud::CloudFault refused;
  refused.replaceEnvelope = true;
  refused.envelopeCode = 20005;
  refused.envelopeMsg = "token expired";
  album.SetFault(standin::cloud::albumpaths::kGetCfg, refused, -1);
  ASSERT_TRUE(Make());
  // The daily step asks three times, then the loop idles on the refused token.
  ASSERT_TRUE(WaitUntil([&] { return CfgRequests() == 3u; }));
  ASSERT_TRUE(WaitTurns(turns.load() + 5));
  EXPECT_EQ(passes.load(), 0);
  EXPECT_EQ(CfgRequests(), 3u);
  EXPECT_GE(albumtest::MessagesWith(host, "\"cmd\":\"TOKEN_EXPIRE\""), 1);

  album.ClearFaults();
  stLoginInfo login;
  login.token = albumtest::kEngineToken;
  login.openId = albumtest::kEngineOpenId;
  login.storageDir = storageDir;
  login.albumSyncOn = 1;
  engine->UserLogin(login);
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(CfgRequests(), 4u);  // the login's first pass reads the settings
}

TEST_F(DataSyncLoop, TheFirstSyncAfterAnAccountSwitchPausesRunsTheTransfersAndResumes) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));  // the first pass started one
  const std::size_t mark = LogMark();
  engine->Scheduler()->switchAccountState = AlbumSpace::SyncCorrespond::kSwitchRequested;
  engine->NotifySync();
  // The turn pauses the engine and hands the work to a transfer run, which resumes it.
  ASSERT_TRUE(WaitUntil([&] { return TransferRuns() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return engine->Scheduler()->switchAccountState.load() == 0; }));
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_TRUE(LogHasSince(mark, "DATA_SYNC_PAUSING"));
  EXPECT_EQ(State(), DATA_SYNC_RESUMED);  // set by the transfer run
}

TEST_F(DataSyncLoop, WhileTheSwitchRunsTheLoopWaitsWithoutAPass) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));  // its end would clear the switch state
  const std::size_t mark = LogMark();
  engine->Scheduler()->switchAccountState = AlbumSpace::SyncCorrespond::kSwitchInProgress;
  engine->NotifySync();
  ASSERT_TRUE(WaitTurns(turns.load() + 3));
  EXPECT_EQ(passes.load(), 1);
  EXPECT_TRUE(LogHasSince(mark, "kSwitchAccountting"));
  engine->Scheduler()->switchAccountState = 0;
  engine->NotifySync();
  EXPECT_TRUE(WaitPasses(2));
}

TEST_F(DataSyncLoop, APollingIntervalOfZeroGivesAboutOnePassASecond) {
  host.SetLoopTime(0);
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  const auto t0 = Clock::now();
  const int first = passes.load();
  std::this_thread::sleep_for(milliseconds(2500));  // the rate over a span is what is measured
  const int more = passes.load() - first;
  EXPECT_GE(more, 1);
  EXPECT_LE(more, 4);
  EXPECT_GE(Clock::now() - t0, milliseconds(2500));
  // The snapshot still shows the host's value.
  AlbumSpace::stDataSyncState s;
  engine->GetDataSyncState(s);
  EXPECT_EQ(s.loopTime, 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The sync pass and the daily step: the first pass on an empty store, a later pass, the reanalyse
// and abort marks, the cloud settings failing, a tourist, and the daily hour.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::EngineFixture;
using albumtest::TestClock;
using AlbumSpace::DataSync;

class DataSyncPass : public EngineFixture {
 public:
  void FailSettings() {
    standin::cloud::CloudFault down;
    down.transport.status = 500;
    album.SetFault(standin::cloud::albumpaths::kGetCfg, down, -1);
  }
};

TEST_F(DataSyncPass, TheFirstPassOnAnEmptyStoreReadsTheSettingsReportsAndStartsTheTransfers) {
  album.SetServerTime(1767000000123LL);
  album.SetCleanCycle(30);
  const std::size_t mark = LogMark();
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(failedPasses.load(), 0);
  // The daily step (its flags set by Initialize) and the first pass each read the settings and
  // send the album-number event.
  EXPECT_EQ(CfgRequests(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 2; }));
  EXPECT_EQ(Sql("select serverTime, cleanCycle, OpenId from AlbumConfig;"), "1767000000123|30|engine-user-1\n");
  EXPECT_NE(host.Reports().front().find("\"pho_alb_num\":0"), std::string::npos);
  // Both downloads were full resyncs over the temporary tables, which are gone again.
  EXPECT_TRUE(LogHasSince(mark, "first start task"));
  EXPECT_TRUE(LogHasSince(mark, "[meta] full"));
  const std::string log = LogSince(mark);
  if (pSysLog) {
    EXPECT_LT(log.find("[folder] full"), log.find("[meta] full"));
    EXPECT_NE(log.find("ServiceTime[1767000000123] CleanCycle[30] "), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dbDir + "/AlbumTemp.db"));
  // The analysis step ran and started the transfer thread; nothing reached the host as a failure.
  EXPECT_TRUE(WaitUntil([&] { return TransferRuns() == 1; }));
  EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
  EXPECT_TRUE(host.Failures().empty());
  EXPECT_FALSE(engine->firstPassFlag.load());
  EXPECT_FALSE(engine->fullMetaSyncFlag.load());
  EXPECT_TRUE(WaitUntil([&] { return !engine->IsFullSync(); }));  // the transfer run clears it
}

TEST_F(DataSyncPass, ALaterIncrementalPassStartsNoTransfersUnlessAReanalysisIsAsked) {
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));
  engine->SetLocalVersions(40, 9);
  const std::size_t cfg = CfgRequests();
  const std::size_t mark = LogMark();
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(failedPasses.load(), 0);
  const std::string log = LogSince(mark);
  EXPECT_EQ(Count(log, "[folder] full"), 0);
  EXPECT_EQ(Count(log, "[meta] full"), 0);
  EXPECT_EQ(Count(log, "first start task"), 0);
  EXPECT_EQ(CfgRequests(), cfg);

  // The interval was changed or a retry asked: analysis and a transfer run without any change.
  engine->reanalyseFlag = true;
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(3));
  EXPECT_TRUE(WaitUntil([&] { return TransferRuns() == 2; }));
  EXPECT_FALSE(engine->reanalyseFlag.load());
  EXPECT_EQ(TransferRuns(), 2);
}

TEST_F(DataSyncPass, AnAbortedPassOnlyDoesTheFirstPassStep) {
  Build();
  engine->abortFlag = true;
  const std::size_t mark = LogMark();
  ASSERT_TRUE(engine->Initialize(&host));
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(failedPasses.load(), 0);
  EXPECT_TRUE(LogHasSince(mark, "first start task"));
  EXPECT_EQ(CfgRequests(), 2u);  // the daily step's and the first pass's
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 2; }));
  const std::string log = LogSince(mark);
  EXPECT_EQ(Count(log, "[folder] full"), 0);
  EXPECT_EQ(Count(log, "[meta] full"), 0);
  EXPECT_EQ(TransferRuns(), 0);
  EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
  EXPECT_TRUE(host.Failures().empty());
  EXPECT_TRUE(engine->firstPassFlag.load());  // the analysis step that clears it was not reached
}

TEST_F(DataSyncPass, SettingsFailingThreeTimesAreAskedAgainOnlyByTheFirstPass) {
  FailSettings();
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(CfgRequests(), 4u);  // three by the daily step, one by the first pass
  EXPECT_FALSE(engine->serverCfgFlag.load());
  EXPECT_EQ(Sql("select serverTime, cleanCycle from AlbumConfig;"), "-1|-1\n");
  // Later turns and passes leave the settings for the next day.
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(CfgRequests(), 4u);
  // The album-number event does not depend on the settings.
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 2; }));
}

TEST_F(DataSyncPass, ATouristsDailyStepLeavesTheSettingsFlagForLater) {
  user.isTourist = true;
  user.openId.clear();
  host.SetUserInfo(user, true);
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
  ASSERT_TRUE(WaitTurns(turns.load() + 3));
  EXPECT_EQ(CfgRequests(), 0u);
  EXPECT_TRUE(engine->serverCfgFlag.load());
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 1; }));  // sent whatever the login
  // A tourist's pass still does its first-pass step.
  engine->Resume();
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(CfgRequests(), 1u);
  EXPECT_TRUE(engine->serverCfgFlag.load());
}

TEST_F(DataSyncPass, TheDailyStepRunsOnANewDayFromTheDailyHour) {
  clock.Set(TestClock::At(10, 15, 20));
  ASSERT_TRUE(Make());
  EXPECT_EQ(engine->dailyDay.load(), 10);
  EXPECT_EQ(engine->dailyHour.load(), 15);
  ASSERT_TRUE(WaitPasses(1));
  // Turns go on while paused; the daily step runs on each.
  engine->Pause();
  ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
  ASSERT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 2; }));
  const std::size_t cfg = CfgRequests();
  ASSERT_EQ(cfg, 2u);

  clock.Set(TestClock::At(11, 14, 59));
  ASSERT_TRUE(WaitTurns(turns.load() + 3));
  EXPECT_EQ(CfgRequests(), cfg);
  EXPECT_EQ(AlbumNumberEvents(), 2);

  const std::size_t mark = LogMark();
  clock.Set(TestClock::At(11, 15, 0));
  ASSERT_TRUE(WaitUntil([&] { return CfgRequests() == cfg + 1; }));
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == 3; }));
  EXPECT_TRUE(LogHasSince(mark, "ran:10 15 now:1115"));
  EXPECT_EQ(engine->dailyDay.load(), 11);
  // Once a day only.
  ASSERT_TRUE(WaitTurns(turns.load() + 3));
  EXPECT_EQ(CfgRequests(), cfg + 1);
}

// A sign-in while a pass runs asks for a first pass: a pass already past its album step must not
// take that request as served, or the albums made on the computer wait for the next start.
TEST_F(DataSyncPass, AFirstPassAskedWhileAPassRunsIsTheNextPass) {
  namespace paths = standin::cloud::albumpaths;
  Json::Value cloudAlbum(Json::objectValue);
  cloudAlbum["folderName"] = "Camera";
  cloudAlbum["clientPath"] = "/DCIM/Camera";
  ASSERT_FALSE(album.SeedAlbum(albumtest::kEngineOpenId, cloudAlbum).empty());
  Json::Value item(Json::objectValue);
  item["fileName"] = "a.jpg";
  item["clientPath"] = "/DCIM/Camera";
  item["text"] = "picture";
  ASSERT_FALSE(album.SeedItem(albumtest::kEngineOpenId, item).empty());
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_TRUE(WaitTransfersIdle(1));
  Sql("insert into AlbumFolder(folderId, folderName, clientPath, clientPathMode, clientBucketId, "
      "clientBucketDisplayName, userStatus, status, version) values ('', 'Made here', '/Users/me/Made here', 3, 77, "
      "'Made here', 0, 0, 0);");
  // The request comes as the pass downloads the items, after its album step.
  album.SetRequestLog([this](const std::string& line) {
    if (line.find(std::string(paths::kChanges) + " ") != std::string::npos) engine->firstPassFlag = true;
  });
  engine->reanalyseFlag = true;
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(2));
  album.SetRequestLog(nullptr);
  EXPECT_TRUE(engine->firstPassFlag.load());
  EXPECT_EQ(album.RequestsTo(paths::kCreateFolder).size(), 0u);
  ASSERT_TRUE(WaitTransfersIdle(2));
  engine->NotifySync();
  ASSERT_TRUE(WaitPasses(3));
  EXPECT_EQ(album.RequestsTo(paths::kCreateFolder).size(), 1u);
  EXPECT_FALSE(engine->firstPassFlag.load());
  EXPECT_EQ(Sql("select count(*) from AlbumFolder where folderName='Made here' and folderId!='';"), "1\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The engine's life cycle: Initialize over the real parts and the host's record, the settings row
// it reads and writes, the state operations and teardown, and its edge cases as one table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::EngineFixture;
using AlbumSpace::DataSync;

class DataSyncLife : public EngineFixture {};

TEST_F(DataSyncLife, InitializeOpensTheStoreBindsThePartsAndRunsTheLoop) {
  host.SetLoopTime(45);
  const std::size_t mark = LogMark();
  ASSERT_TRUE(Make());
  EXPECT_EQ(engine->syncState.load(), DATA_SYNC_STARTED);
  EXPECT_EQ(engine->loopSeconds.load(), 45);
  EXPECT_TRUE(WaitUntil([&] { return engine->threadRunning.load(); }));
  const stLoginInfo login = engine->LoginInfo();
  EXPECT_EQ(login.openId, albumtest::kEngineOpenId);
  EXPECT_EQ(login.token, albumtest::kEngineToken);
  EXPECT_EQ(login.serverUrl, album.BaseUrl());
  EXPECT_FALSE(login.isTourist);
  EXPECT_EQ(login.albumSyncOn, 1);
  EXPECT_TRUE(login.storageDir.empty());
  EXPECT_EQ(engine->AlbumDir(), storageDir + "/Album");
  EXPECT_TRUE(std::filesystem::is_directory(storageDir + "/Album"));
  // The store is made and owned by the account of the record.
  EXPECT_EQ(Sql("select DbCurVersion, OpenId from AlbumConfig;"), "2|engine-user-1\n");
  EXPECT_EQ(Sql("select count(*) from sqlite_master where name in ('AlbumFront','AlbumLocal','AlbumFolder');"), "3\n");
  EXPECT_TRUE(LogHasSince(mark, "Initialize all ok!"));
  EXPECT_TRUE(LogHasSince(mark, "Openid[engine-user-1] IsTourist[0] AlbumOn[1] StorageDir[]"));
  EXPECT_TRUE(LogHasSince(mark, "db.version local[0] current[2]"));

  // Stop returns at once; the loop ends by itself and only the teardown joins it.
  EXPECT_TRUE(engine->Stop());
  EXPECT_TRUE(WaitUntil([&] { return !engine->threadRunning.load(); }));
  EXPECT_TRUE(LogHasSince(mark, "DataSync_run end"));
  engine.reset();
  EXPECT_TRUE(LogHasSince(mark, " ~DataSync() end "));
}

// The host may start the engine again while its threads still read the store: the store they
// read through stays loaded.
TEST_F(DataSyncLife, StartingAgainKeepsTheStoreOtherThreadsRead) {
  ASSERT_TRUE(Make());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      engine->Store()->GetFolderCount("1=1");
      ++reads;
    }
  });
  bool allStarted = true;
  for (int i = 0; i < 20; ++i) {
    allStarted = engine->Initialize(&host) && allStarted;
    const int seen = reads.load();
    WaitUntil([&] { return reads.load() > seen; }, 1000);
  }
  done = true;
  reader.join();
  EXPECT_TRUE(allStarted);
  EXPECT_GT(reads.load(), 20);
  EXPECT_EQ(Sql("select DbCurVersion, OpenId from AlbumConfig;"), "2|engine-user-1\n");
}

TEST_F(DataSyncLife, TheDefaultAlbumNamesComeOutAsUtf8) {
  Build();
  EXPECT_EQ(engine->DefaultAlbumName(0), "\xE7\x9B\xB8\xE6\x9C\xBA");  // 相机
  EXPECT_EQ(engine->DefaultAlbumName(1), "\xE8\xA7\x86\xE9\xA2\x91");  // 视频
  EXPECT_EQ(engine->DefaultAlbumName(2), "Camera");
}

// One row per edge case: what is set up before the engine, whether Initialize succeeds, the
// Error line it writes, and what holds afterwards.
struct LifeCase {
  const char* name;
  std::function<void(EngineFixture&)> before;  // before the engine is built
  bool build[3];                               // store, client, scheduler handed in
  bool initialize;                             // Initialize is called
  bool expectInit;
  const char* logLine;  // in the log after Initialize (nullptr: none checked)
  std::function<void(EngineFixture&)> check;
};

class LifeTable : public EngineFixture {};

TEST_F(LifeTable, EdgeCases) {
  const std::vector<LifeCase> cases = {
      {"new engine", nullptr, {true, true, true}, false, false, nullptr,
       [](EngineFixture& f) {
         AlbumSpace::stDataSyncState s;
         f.engine->GetDataSyncState(s);
         EXPECT_EQ(s.runState, "DATA_SYNC_PAUSED");
         EXPECT_EQ(s.loopTime, 0);
         EXPECT_EQ(s.albumOn, "close");
         EXPECT_EQ(s.correspondRunState, "NoRuning");
         EXPECT_EQ(s.originalRunState, "NoRuning");
         EXPECT_EQ(s.isIdle, 1);
         EXPECT_FALSE(f.engine->pushMode.load());
         EXPECT_FALSE(f.engine->pushConnect.load());
         EXPECT_TRUE(f.engine->CurUserIsTourist());
         EXPECT_FALSE(f.engine->threadRunning.load());
       }},
      {"state outside 0-4", nullptr, {true, true, true}, false, false, nullptr,
       [](EngineFixture& f) {
         f.engine->syncState.store(static_cast<SyncStatusEnum>(7));
         AlbumSpace::stDataSyncState s;
         f.engine->GetDataSyncState(s);
         EXPECT_EQ(s.runState, "");
         f.engine->syncState.store(static_cast<SyncStatusEnum>(-1));
         f.engine->GetDataSyncState(s);
         EXPECT_EQ(s.runState, "");
       }},
      {"tourist",
       [](EngineFixture& f) {
         f.user.isTourist = true;
         f.user.openId = "tourist-device-7";
         f.user.token = "tourist-SECRET-token";
         f.host.SetUserInfo(f.user, true);
       },
       {true, true, true}, true, true, "Openid[] IsTourist[1]",
       [](EngineFixture& f) {
         EXPECT_TRUE(f.engine->LoginInfo().openId.empty());
         EXPECT_TRUE(f.engine->CurUserIsTourist());
         EXPECT_TRUE(WaitUntil([&] { return f.State() == DATA_SYNC_PAUSED; }));
         // No owner is recorded for a tourist, and the loop idles: no pass, no settings request.
         EXPECT_EQ(f.Sql("select count(*) from AlbumConfig;"), "0\n");
         ASSERT_TRUE(f.WaitTurns(f.turns.load() + 3));
         EXPECT_EQ(f.passes.load(), 0);
         EXPECT_EQ(f.CfgRequests(), 0u);
         // The cloud client still carries the record's values.
         f.engine->GetServerTime();
         const auto requests = f.album.RequestsTo(standin::cloud::albumpaths::kGetCfg);
         ASSERT_EQ(requests.size(), 1u);
         EXPECT_EQ(requests[0].Header("openId"), "tourist-device-7");
         EXPECT_EQ(requests[0].Header("token"), "tourist-SECRET-token");
       }},
      {"no AlbumConfig row", nullptr, {true, true, true}, true, true, "db.version local[0] current[2]",
       [](EngineFixture& f) {
         EXPECT_EQ(f.engine->MetaLocalVersion(), 0);
         EXPECT_EQ(f.engine->FolderLocalVersion(), 0);
         // The first write inserts the row with the current schema version.
         EXPECT_EQ(f.Sql("select count(*), DbCurVersion, OpenId from AlbumConfig;"), "1|2|engine-user-1\n");
       }},
      {"negative stored versions",
       [](EngineFixture& f) {
         f.SeedStore(
             "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) values (-5, -7, 2, "
             "'engine-user-1');");
       },
       {true, true, true}, true, true, "db.version local[2] current[2]",
       [](EngineFixture& f) {
         EXPECT_EQ(f.engine->MetaLocalVersion(), 0);
         EXPECT_EQ(f.engine->FolderLocalVersion(), 0);
       }},
      {"stored versions and another owner",
       [](EngineFixture& f) {
         f.SeedStore(
             "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) values (40, 9, 2, "
             "'someone-else');");
       },
       {true, true, true}, true, true, "enter SwitchSccount...",
       [](EngineFixture& f) {
         // The store belongs to another account: the first sync after an account switch is due,
         // and once it is done the store is this account's.
         EXPECT_EQ(f.engine->MetaLocalVersion(), 0);
         EXPECT_EQ(f.engine->FolderLocalVersion(), 0);
         EXPECT_TRUE(WaitUntil([&] {
           return f.Sql("select MetaLocalVersion, FolderLocalVersion, OpenId from AlbumConfig;") ==
                  "0|0|" + std::string(albumtest::kEngineOpenId) + "\n";
         })) << f.Sql("select MetaLocalVersion, FolderLocalVersion, OpenId from AlbumConfig;");
       }},
      {"second StartThread", nullptr, {true, true, true}, true, true, nullptr,
       [](EngineFixture& f) {
         ASSERT_TRUE(WaitUntil([&] { return f.engine->threadRunning.load(); }));
         const std::size_t mark = f.LogMark();
         EXPECT_FALSE(f.engine->StartThread());
         EXPECT_TRUE(f.LogHasSince(mark, " IsRun"));
         EXPECT_TRUE(f.engine->threadRunning.load());
       }},
      {"database folder is a file",
       [](EngineFixture& f) {
         const std::string file = f.dbDir + "/not-a-folder";
         std::ofstream(file) << "x";
         f.user.databaseDir = file;
         f.host.SetUserInfo(f.user, true);
       },
       {true, true, true}, true, false, "db load faild",
       [](EngineFixture& f) { EXPECT_FALSE(f.engine->threadRunning.load()); }},
      {"no store", nullptr, {false, true, true}, true, false, "db load faild", nullptr},
      {"no cloud client", nullptr, {true, false, true}, true, false, "GetHttpReq faild",
       [](EngineFixture& f) { EXPECT_FALSE(f.engine->threadRunning.load()); }},
      {"no scheduler", nullptr, {true, true, false}, true, false, "SyncCorrespond Initialize faild!",
       [](EngineFixture& f) { EXPECT_FALSE(f.engine->threadRunning.load()); }},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    dbDir = testsupport::MakeTempDir("album-db");
    dbPath = dbDir + "/AlbumSync.db";
    user.databaseDir = dbDir;
    user.openId = albumtest::kEngineOpenId;
    user.token = albumtest::kEngineToken;
    user.isTourist = false;
    host.SetUserInfo(user, true);
    album.ClearRequests();
    turns = 0;
    passes = 0;
    if (c.before) c.before(*this);
    Build(c.build[0], c.build[1], c.build[2]);
    const std::size_t mark = LogMark();
    if (c.initialize) {
      EXPECT_EQ(engine->Initialize(&host), c.expectInit);
    }
    if (c.logLine) {
      EXPECT_TRUE(LogHasSince(mark, c.logLine)) << c.logLine;
    }
    if (c.check) c.check(*this);
    // Teardown works whether Initialize ran, failed or succeeded.
    engine.reset();
  }
}

TEST_F(DataSyncLife, TheAlbumFolderFollowsThePathAndStaysWhenItCannotBeMade) {
  Build();
  engine->UpdateUserDir(storageDir + "/");
  EXPECT_EQ(engine->AlbumDir(), storageDir + "/Album");
  // A file where the folder would go, and no folder at all: the previous one stays.
  const std::string blocked = testsupport::MakeTempDir("album-blocked");
  std::ofstream(blocked + "/Album") << "x";
  engine->UpdateUserDir(blocked);
  EXPECT_EQ(engine->AlbumDir(), storageDir + "/Album");
  engine->UpdateUserDir("");
  EXPECT_EQ(engine->AlbumDir(), storageDir + "/Album");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "Album"));
}

TEST_F(DataSyncLife, QuerySyncProcessSendsNothingWhileTheTransferThreadIsIdle) {
  Build();
  host.Clear();
  engine->QuerySyncProcess();
  EXPECT_EQ(host.MessageCount(), 0u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// Logout and clean-up against a store of dirty and synced items and albums: one table of
// operation to end state (rows, files, owner, versions, login, state, replies read by python3),
// the dirty check behind 100 batch-deleted rows and on a table it cannot read, a long album
// sweep, save folders that are no album folders, a logout while a pass and an upload run, the
// pause handshake without a loop, and sync-now after a refused login, while paused and after a
// full space.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"
#include "tests/Plugins/GalleryWeave/support/StoredItems.h"
#include "tests/Plugins/GalleryWeave/support/WindowReplies.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;
using albumtest::AlbumRow;
using albumtest::kEngineOpenId;
using albumtest::PlaceItem;
using albumtest::StoredItem;
using AlbumSpace::DataSync;
using standin::cloud::CloudFault;

class DataSyncClean : public albumtest::EngineFixture {
 public:
  // A running engine after its first pass, the loop waiting for its next turn.
  void Running() {
    ASSERT_TRUE(Make());
    ASSERT_TRUE(WaitPasses(1, 30000));
    ASSERT_TRUE(WaitTransfersIdle(1));
  }
  std::string SaveDir() const { return storageDir + "/Album"; }
  StoredItem Item(long long id, const std::string& metaId, const std::string& folderId) {
    StoredItem item;
    item.id = id;
    item.metaId = metaId;
    item.folderId = folderId;
    item.saveDir = SaveDir();
    return item;
  }
  // Synced items 1 and 2 in album 1; album 2 synced and empty. Dirty: a local item 3, an edit not
  // yet in the cloud on item 4 (in album 1), and album 3 made here without a cloud id.
  std::vector<StoredItem> Seed(bool dirty) {
    std::vector<StoredItem> items = {Item(1, "m-1", "fold-1"), Item(2, "m-2", "fold-1")};
    std::string sql = AlbumRow(1, "fold-1", "/Camera") + AlbumRow(2, "fold-2", "/Empty", 1);
    if (dirty) {
      items.push_back(Item(3, "", ""));
      StoredItem edited = Item(4, "m-4", "fold-1");
      edited.userStatus = 4;
      items.push_back(edited);
      sql += AlbumRow(3, "", "/New");
    }
    for (const StoredItem& item : items) sql += PlaceItem(item);
    sql += "update AlbumConfig set MetaLocalVersion=40, FolderLocalVersion=9, extData1='5';";
    Sql(sql);
    return items;
  }
  std::string Ids(const char* table) { return Sql(std::string("select _id from ") + table + " order by _id;"); }
};

struct CleanCase {
  const char* name;
  bool dirty;
  std::function<void(DataSync&)> run;
  const char* items;   // AlbumFront _ids left
  const char* albums;  // AlbumFolder _ids left
  const char* config;  // MetaLocalVersion|FolderLocalVersion|extData1|OpenId
  bool tourist;
  int albumSyncOn;
  std::vector<std::string> replies;  // python3's reading of the engine's answers
};

TEST_F(DataSyncClean, OperationToEndState) {
  const std::string owner = kEngineOpenId;
  const std::vector<CleanCase> cases = {
      {"USER_LOG_OFF 1", true, [](DataSync& e) { e.UserLogout(1); }, "", "", "0|0|-1|", true, 1,
       {"0|FINISH_CLEAR_LOCAL_DATA|0||Normal|0|0|true|false"}},
      {"USER_LOG_OFF 2", true, [](DataSync& e) { e.UserLogout(2); }, "1\n2\n3\n4\n", "1\n2\n3\n",
       "40|9|5|engine-user-1", true, 1, {}},
      {"confirm logout, dirty", true,
       [](DataSync& e) { e.ConfirmLogout(SyncCheckMsg::FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON); }, "3\n4\n", "1\n3\n",
       "0|0|-1|engine-user-1", true, 0, {"0|FINISH_CLEAR_SYNCED_LOCAL_DATA_COMON|0||Normal|0|0|false|false"}},
      {"confirm logout, nothing dirty", false,
       [](DataSync& e) { e.ConfirmLogout(SyncCheckMsg::FINISH_CLEAR_SYNCED_DATA_COMMON); }, "", "", "0|0|-1|", true, 0,
       {"0|FINISH_CLEAR_SYNCED_DATA_COMMON|0||Normal|0|0|false|false"}},
      {"clear all", true, [](DataSync& e) { e.ClearAllLocalDataCommon(); }, "", "", "0|0|-1|engine-user-1", false, 1,
       {"0|FINISH_CLEAR_ALL_LOCAL_DATA_COMON_LOGIN|0||Normal|0|0|false|false"}},
      {"clear synced, dirty", true, [](DataSync& e) { e.ClearSyncedData(); }, "3\n4\n", "1\n3\n",
       "0|0|-1|engine-user-1", false, 1, {}},
      {"clear synced, nothing dirty", false, [](DataSync& e) { e.ClearSyncedData(); }, "", "", "0|0|-1|engine-user-1",
       false, 1, {}},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    fs::remove_all(dbDir);
    fs::remove_all(SaveDir());
    fs::create_directories(dbDir);
    passes = 0;
    ASSERT_NO_FATAL_FAILURE(Running());
    const std::vector<StoredItem> items = Seed(c.dirty);
    engine->accountChangeFlag = true;
    const std::size_t mark = host.MessageCount();
    const auto started = std::chrono::steady_clock::now();
    c.run(*engine);
    const auto spent = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(Ids("AlbumFront"), c.items);
    EXPECT_EQ(Ids("AlbumFolder"), c.albums);
    EXPECT_EQ(Sql("select count(*) from AlbumLocal where front_id not in (select _id from AlbumFront);"), "0\n");
    EXPECT_EQ(Sql("select MetaLocalVersion, FolderLocalVersion, extData1, OpenId from AlbumConfig;"),
              std::string(c.config) + "\n");
    for (const StoredItem& item : items) {
      const bool kept = std::string(c.items).find(std::to_string(item.id) + "\n") != std::string::npos;
      EXPECT_EQ(fs::exists(item.OriginalPath()), kept) << item.id;
      EXPECT_EQ(fs::exists(item.ThumbPath()), kept) << item.id;
    }
    EXPECT_TRUE(fs::is_directory(SaveDir()));
    // A full clean leaves the album folder there and empty; a partial one only the kept files.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(SaveDir()))
      if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 2 * static_cast<std::size_t>(std::count(c.items, c.items + std::strlen(c.items), '\n')));
    const stLoginInfo login = engine->LoginInfo();
    EXPECT_EQ(login.isTourist, c.tourist);
    EXPECT_EQ(login.albumSyncOn, c.albumSyncOn);
    ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }, 30000)) << State();
    EXPECT_EQ(albumtest::RepliesSince(host, mark, "FINISH_"), c.replies);
    const std::string reset = std::string(c.config).substr(0, 4);
    if (reset == "0|0|") {
      EXPECT_EQ(engine->MetaLocalVersion(), 0);
      EXPECT_EQ(engine->FolderLocalVersion(), 0);
    }
    // Only the logout confirmation clears the account-change mark; with dirty data it waits once.
    const bool confirm = std::string(c.name).find("confirm") == 0;
    EXPECT_EQ(engine->accountChangeFlag.load(), !confirm);
    if (confirm && c.dirty) {
      EXPECT_GE(spent, std::chrono::milliseconds(2000));
    }
    EXPECT_FALSE(engine->abortFlag.load());
  }
}

TEST_F(DataSyncClean, TheDirtyCheck) {
  ASSERT_NO_FATAL_FAILURE(Running());
  struct Case {
    const char* name;
    std::string rows;
    bool dirty;
  };
  // 100 batch-deleted rows, newer than anything else, come first in the check's page.
  const std::string batchDeleted =
      "with recursive n(i) as (select 1 union all select i+1 from n where i<100) insert into AlbumFront(_id, metaId, "
      "original_data, status, user_status, user_action, clientCreateTime) select i, 'd-'||i, '/x/'||i, 2, 5, 0, "
      "100000+i from n;";
  const std::vector<Case> cases = {
      {"nothing", "", false},
      {"only batch-deleted rows", batchDeleted, false},
      {"a dirty item behind 100 batch-deleted rows", (batchDeleted +
          "insert into AlbumFront(_id, metaId, original_data, status, user_status, user_action, clientCreateTime) "
          "values (500, 'e-1', '/e/1', 2, 4, 0, 1);"), true},
      {"a pending action", "insert into AlbumFront(_id, metaId, original_data, status, user_status, user_action) "
                           "values (1, 'a', '/a', 2, 2, 2);", true},
      {"a local item without user_status", "insert into AlbumFront(_id, metaId, original_data) values (1, '/l', '/l');",
       true},
      {"a computer album without a cloud id", "insert into AlbumFolder(folderId, clientPathMode, userStatus) values "
                                              "('', 3, 0);", true},
      {"a renamed album", "insert into AlbumFolder(folderId, clientPathMode, userStatus) values ('f', 3, 1);", true},
      {"a cloud album", "insert into AlbumFolder(folderId, clientPathMode, userStatus) values ('', 1, 0);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("delete from AlbumFront; delete from AlbumFolder;" + c.rows);
    EXPECT_EQ(engine->IsExistDirtyData(), c.dirty);
  }
}

TEST_F(DataSyncClean, ADirtyCheckThatCannotReadKeepsTheData) {
  ASSERT_NO_FATAL_FAILURE(Running());
  Seed(false);
  Sql("alter table AlbumFront rename to AlbumFrontAway;");
  EXPECT_TRUE(engine->IsExistDirtyData());
  engine->ClearSyncedData();
  // The synced clean ran, not the full one: the other tables and every file stay.
  EXPECT_EQ(Ids("AlbumFolder"), "1\n2\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal;"), "2\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFrontAway;"), "2\n");
  EXPECT_TRUE(fs::exists(SaveDir() + "/Camera/IMG_1.jpg"));
}

TEST_F(DataSyncClean, TheAlbumSweepEndsWithManyAlbumsThatHoldItems) {
  ASSERT_NO_FATAL_FAILURE(Running());
  // 2,500 synced albums, each holding a dirty item, and 30 synced albums without items between them.
  Sql("with recursive n(i) as (select 1 union all select i+1 from n where i<2530) insert into AlbumFolder(_id, "
      "folderId, clientPath, clientPathMode, status, userStatus) select i, 'f-'||i, '/p/'||i, 1, 0, 0 from n;"
      "with recursive n(i) as (select 1 union all select i+1 from n where i<2530) insert into AlbumFront(_id, "
      "metaId, original_data, folderId, status, user_status, user_action) select i, 'm-'||i, '/p/'||i||'/a.jpg', "
      "'f-'||i, 2, 2, 1 from n where i % 84 != 0;");
  const std::string empty = Sql("select count(*) from AlbumFolder where _id % 84 = 0;");
  auto sweep = std::async(std::launch::async, [&] { return engine->CleanSyncedDataHandle(); });
  ASSERT_EQ(sweep.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(sweep.get());
  EXPECT_EQ(empty, "30\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), "2500\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFolder where _id % 84 = 0;"), "0\n");
}

TEST_F(DataSyncClean, SaveFoldersThatAreNoAlbumFoldersAreLeft) {
  ASSERT_NO_FATAL_FAILURE(Running());
  const std::string outside = testsupport::MakeTempDir("album-outside") + "/Pictures";
  const std::string oldStorage = testsupport::MakeTempDir("album-old-storage") + "/Album";
  fs::create_directories(outside + "/thumb");
  fs::create_directories(oldStorage + "/thumb");
  testsupport::WriteFile(outside + "/keep.jpg", "mine");
  testsupport::WriteFile(oldStorage + "/old.jpg", "old");
  testsupport::WriteFile(SaveDir() + "/new.jpg", "new");
  Sql("insert into AlbumFront(metaId, original_data, save_dir) values ('r', '/etc/hostname', '/');"
      "insert into AlbumFront(metaId, original_data, save_dir) values ('o', '/keep.jpg', '" + outside + "');"
      "insert into AlbumFront(metaId, original_data, save_dir) values ('p', '/old.jpg', '" + oldStorage + "');"
      "insert into AlbumFront(metaId, original_data, save_dir) values ('n', '/new.jpg', '" + SaveDir() + "');");
  engine->ClearAllLocalDataCommon();
  EXPECT_TRUE(fs::exists(outside + "/keep.jpg"));
  EXPECT_TRUE(fs::is_directory(outside + "/thumb"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  // An album folder of an earlier storage folder goes, the current one comes back empty.
  EXPECT_FALSE(fs::exists(oldStorage));
  EXPECT_TRUE(fs::is_directory(SaveDir()));
  EXPECT_TRUE(fs::is_empty(SaveDir()));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  if (pSysLog) {
    EXPECT_TRUE(LogHasSince(setUpMark, " save_dir[/] is no album folder, left", 30000));
  }
}

TEST_F(DataSyncClean, LogoutWhileAPassAndAnUploadRun) {
  REQUIRE_PROGRAM("md5sum");
  ASSERT_NO_FATAL_FAILURE(Running());
  StoredItem local = Item(1, "", "");
  local.userAction = 1;
  Sql(PlaceItem(local));
  // The upload's bytes and the next item page are held back by the stand-in.
  CloudFault slow;
  slow.transport.delayMs = 1500;
  album.SetFault(paths::kStoragePrefix, slow);
  album.SetFault(paths::kChanges, slow);
  const std::size_t mark = host.MessageCount();
  const std::size_t logMark = LogMark();
  engine->reanalyseFlag = true;
  engine->NotifySync();
  ASSERT_TRUE(WaitUntil([&] { return engine->Scheduler()->TaskRunning(); }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return !album.RequestsTo(paths::kPreUpload).empty(); }, 30000));
  engine->NotifySync();
  engine->UserLogout(1);
  EXPECT_FALSE(engine->Scheduler()->TaskRunning());
  EXPECT_FALSE(engine->Scheduler()->OriginalRunning());
  EXPECT_FALSE(engine->runningFlag.load());
  EXPECT_EQ(State(), DATA_SYNC_PAUSED);
  EXPECT_EQ(albumtest::RepliesSince(host, mark, "FINISH_"),
            std::vector<std::string>({"0|FINISH_CLEAR_LOCAL_DATA|0||Normal|0|0|true|false"}));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  if (pSysLog) {
    // The transfers had ended before the tables went.
    const std::string log = LogSince(logMark);
    const std::size_t dropped = log.find(" DropTable ok");
    ASSERT_NE(dropped, std::string::npos);
    EXPECT_LT(log.rfind("TaskQuit end", dropped), dropped);
    EXPECT_EQ(log.find("SyncCorrespond_run begin", log.rfind("SyncCorrespond_run end", dropped)),
              std::string::npos);
  }
}

TEST_F(DataSyncClean, TheHandshakeWithoutALoopReturns) {
  ASSERT_NO_FATAL_FAILURE(Running());
  engine->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !engine->threadRunning.load(); }, 30000));
  engine->PauseHandshake();
  EXPECT_EQ(State(), DATA_SYNC_PAUSED);
  // A failed start has no loop either.
  engine.reset();
  ASSERT_FALSE(Make(false));
  engine->UserLogout(1);
  EXPECT_EQ(State(), DATA_SYNC_PAUSED);
}

TEST_F(DataSyncClean, SyncNowOfDirtyData) {
  struct Case {
    const char* name;
    std::function<void(DataSync&)> before;
    const char* exdata;
    bool switchedOn;  // the engine resumed by the call
  };
  const std::vector<Case> cases = {
      {"after a refused login", [](DataSync& e) { e.CloudClient()->SetServerCode(401); }, "1", false},
      {"while paused", [](DataSync& e) { e.PauseHandshake(); }, "0", true},
      {"with the no-space mark", [](DataSync& e) { e.Scheduler()->userNoSpace = true; }, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    passes = 0;
    ASSERT_NO_FATAL_FAILURE(Running());
    c.before(*engine);
    engine->SetAlbumSyncOn(0);
    const int runs = TransferRuns();
    const std::size_t mark = host.MessageCount();
    engine->SyncLocalDirtyDataCommon();
    const std::string reply = std::string("0|FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON|0|") + c.exdata + "|Normal|0|0|false|false";
    ASSERT_TRUE(WaitUntil([&] { return !albumtest::RepliesSince(host, mark, "FINISH_SYNC").empty(); }, 30000));
    EXPECT_EQ(albumtest::RepliesSince(host, mark, "FINISH_SYNC"), std::vector<std::string>({reply}));
    EXPECT_FALSE(engine->Scheduler()->userNoSpace.load());
    EXPECT_EQ(engine->LoginInfo().albumSyncOn, c.switchedOn ? 1 : 0);
    if (std::string(c.exdata) == "1") {
      // Answered at once: no pass, no transfer run, no mark left for one.
      EXPECT_FALSE(engine->Scheduler()->localDirtySync.load());
      EXPECT_EQ(TransferRuns(), runs);
    } else {
      // The run logs its end after its answer.
      EXPECT_TRUE(WaitUntil([&] { return TransferRuns() > runs; }, 30000));
      EXPECT_NE(State(), DATA_SYNC_PAUSED);
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The album store while the engine runs and at rest: from Initialize it commits in the
// write-ahead journal, the sqlite3 program reads it while the first sync and the thumbnail tasks
// write, and Stop leaves one file in its rollback journal; a store in a read-only folder goes on in
// its old mode with one Warn for every start of the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/ModuleLogKey.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"
#include "tests/support/CountReader.h"
#include "tests/support/ReadOnlyFolder.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

const char* const kNoWindow = "AlbumSync.db keeps its rollback journal";

class AlbumStoreWindow : public albumtest::EngineFixture {
 protected:
  bool Beside(const char* suffix) { return fs::exists(dbPath + suffix); }
};

TEST_F(AlbumStoreWindow, AReaderFollowsTheRunningEngineAndStopLeavesOneFile) {
  constexpr int kItems = 40;
  for (int i = 0; i < kItems; ++i) {
    Json::Value item;
    item["fileName"] = "w" + std::to_string(i) + ".jpg";
    item["clientPath"] = "/DCIM/Camera";
    item["text"] = "picture " + std::to_string(i);
    ASSERT_FALSE(album.SeedItem(albumtest::kEngineOpenId, item).empty());
  }
  ASSERT_TRUE(Make());
  EXPECT_EQ(Sql("pragma journal_mode;"), "wal\n");

  // Another process reads over and over while the pass and the tasks commit: every read answers
  // and the count never goes back.
  testsupport::CountReader reader(dbPath, "select count(*) from AlbumFront;");
  const bool passed = WaitPasses(1) && WaitTransfersIdle(1);
  reader.Stop();
  ASSERT_TRUE(passed);
  ASSERT_NO_FATAL_FAILURE(reader.ExpectEveryReadAnsweredAndNoCountBack());
  EXPECT_TRUE(Beside("-wal"));

  engine->Stop();
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  EXPECT_EQ(Sql("pragma journal_mode; pragma integrity_check; select count(*) from AlbumFront;"),
            "delete\nok\n" + std::to_string(kItems) + "\n");
  // Started again, the same store commits in the window until the engine goes.
  ASSERT_TRUE(engine->Initialize(&host));
  EXPECT_EQ(Sql("pragma journal_mode;"), "wal\n");
  ASSERT_TRUE(WaitPasses(2));
  ASSERT_TRUE(WaitTransfersIdle(2));
  engine.reset();
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  EXPECT_EQ(Sql("pragma journal_mode; select count(*) from AlbumFront;"), "delete\n" + std::to_string(kItems) + "\n");
}

TEST_F(AlbumStoreWindow, AStoreInAReadOnlyFolderGoesOnInItsOldModeWithOneWarning) {
  ASSERT_NO_FATAL_FAILURE(SeedStore(
      "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) values (0, 0, 2, "
      "'engine-user-1'); insert into AlbumFront(metaId) values ('m1'), ('m2');"));
  const std::string before = testsupport::ReadFile(dbPath);
  testsupport::ReadOnlyFolder readOnly(dbDir);
  if (!readOnly.Ok()) GTEST_SKIP() << "no read-only folder on this machine: " << readOnly.Reason();
  // Album sync off: the engine starts and reads, its loop rests.
  user.albumSyncOn = false;
  host.SetUserInfo(user, true);
  // The base library's records go to the album log under the key the plug-in's entry sets.
  SystemTool::SetModuleLogKey("PLUGINS/GALLERYWEAVE");
  const std::size_t mark = LogMark();
  const bool made = Make();
  SystemTool::SetModuleLogKey(nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(engine->Store()->GetFrontCount(), 2);
  engine->Stop();
  SystemTool::SetModuleLogKey("PLUGINS/GALLERYWEAVE");
  const bool again = engine->Initialize(&host);
  SystemTool::SetModuleLogKey(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(engine->Store()->GetFrontCount(), 2);
  EXPECT_EQ(Sql("pragma journal_mode;"), "delete\n");
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  engine.reset();
  EXPECT_EQ(testsupport::ReadFile(dbPath), before);
  if (pSysLog) {
    ASSERT_TRUE(LogHasSince(mark, kNoWindow, 5000)) << LogSince(mark);
    const std::string log = LogSince(mark);
    EXPECT_EQ(Count(log, kNoWindow), 1) << log;
    // Its record is a Warn.
    const std::size_t at = log.find(kNoWindow);
    const std::size_t lineStart = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at);
    EXPECT_NE(log.substr(lineStart, at - lineStart).find("][W]["), std::string::npos) << log;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

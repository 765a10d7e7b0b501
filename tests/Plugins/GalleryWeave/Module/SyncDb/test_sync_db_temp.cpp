// AlbumTemp.db: the ids of a full resync, one table at a time, gone with the pass.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using albumtest::AlbumLogHas;
using AlbumSpace::stAlbumTempFolderData;
using AlbumSpace::stAlbumTempMetaData;

// The first member is 0 in each record, so the records differ by their ids alone.
std::vector<stAlbumTempMetaData> MetaIds(const std::vector<std::string>& ids) {
  std::vector<stAlbumTempMetaData> out;
  for (const auto& id : ids) out.push_back({0, id});
  return out;
}

std::vector<stAlbumTempFolderData> FolderIds(const std::vector<std::string>& ids) {
  std::vector<stAlbumTempFolderData> out;
  for (const auto& id : ids) out.push_back({0, id});
  return out;
}

TEST_F(AlbumDb, TempItemIdsAreFoundIncludingQuotesAndUtf8) {
  auto db = Open();
  ASSERT_TRUE(db->CreateTempMetaDb());
  // The empty string counts as an id like the others and must be found too.
  auto ids = MetaIds({"plain", "it's", "back\\slash", "50%", "相册 ✓", ""});
  ASSERT_TRUE(db->InsertTempMetaItem(ids));
  for (const auto& id : ids) {
    // Starts as true, so the lookup has to clear it for the check to pass.
    bool failed = true;
    EXPECT_TRUE(db->IsExistTempMetaItem(id.metaId, &failed)) << id.metaId;
    EXPECT_FALSE(failed);
  }
  bool failed = true;
  // With its quotes not doubled, this id would turn the condition into one that is true for each
  // row and be found.
  EXPECT_FALSE(db->IsExistTempMetaItem("other' or '1'='1", &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(albumtest::Cli(tempPath, "select sql from sqlite_master where name='AlbumTempMeta';"),
            "CREATE TABLE AlbumTempMeta(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE)\n");
  db->DeleteTempMetaDb();
  EXPECT_FALSE(std::filesystem::exists(tempPath));
  // False alone means either not listed or not looked up; the flag tells which.
  EXPECT_FALSE(db->IsExistTempMetaItem("plain", &failed));
  EXPECT_TRUE(failed);  // no lookup could run
}

TEST_F(AlbumDb, SwitchingTheTempTableDiscardsTheOtherIds) {
  auto db = Open();
  ASSERT_TRUE(db->CreateTempMetaDb());
  auto metas = MetaIds({"m1", "m2"});
  ASSERT_TRUE(db->InsertTempMetaItem(metas));
  // The two kinds of ids share one file, so creating the folder table discards the item table and
  // its rows.
  ASSERT_TRUE(db->CreateTempFolderDb());
  EXPECT_FALSE(db->IsExistTempMetaItem("m1"));
  EXPECT_EQ(albumtest::Cli(tempPath, "select name from sqlite_master where type='table' and name like 'Album%';"),
            "AlbumTempFolder\n");
  auto folders = FolderIds({"f1"});
  ASSERT_TRUE(db->InsertTempFolderItem(folders));
  EXPECT_TRUE(db->IsExistTempFolderItem("f1"));
  EXPECT_FALSE(db->IsExistTempFolderItem("m1"));
  db->DeleteTempFolderDb();
  EXPECT_FALSE(std::filesystem::exists(tempPath));
}

TEST_F(AlbumDb, LeftoverTempFileOfAnInterruptedPassIsReplaced) {
  // The stale id sits in a valid table of the right shape, so it would be found if the file were
  // reused instead of replaced.
  albumtest::Cli(tempPath,
                 "CREATE TABLE AlbumTempMeta(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE);"
                 "insert into AlbumTempMeta(metaId) values ('stale');");
  // A journal a killed pass left beside it must not be played back into the new file.
  testsupport::WriteFile(tempPath + "-journal", std::string(4096, 'x'));
  auto db = Open();
  EXPECT_FALSE(db->IsExistTempFolderItem("stale"));  // no temporary database yet
  ASSERT_TRUE(db->CreateTempMetaDb());
  EXPECT_FALSE(db->IsExistTempMetaItem("stale"));
  // The journal has to go together with the database file, as SQLite looks for one under that name
  // when it opens the database.
  EXPECT_FALSE(std::filesystem::exists(tempPath + "-journal"));
  EXPECT_EQ(albumtest::Cli(tempPath, "pragma integrity_check;"), "ok\n");
}

TEST_F(AlbumDb, TempInsertsOfAnEmptyListFailAndADuplicateIdKeepsTheOthers) {
  auto db = Open();
  std::vector<stAlbumTempMetaData> none;
  EXPECT_FALSE(db->InsertTempMetaItem(none));  // no temporary database
  ASSERT_TRUE(db->CreateTempMetaDb());
  // Now the database exists, so the failure comes from the empty list, as the log text confirms.
  EXPECT_FALSE(db->InsertTempMetaItem(none));
  EXPECT_TRUE(AlbumLogHas("Database data is null !"));

  // A change feed may list an id twice; the page still goes in.
  auto twice = MetaIds({"a", "b", "a", "c"});
  ASSERT_TRUE(db->InsertTempMetaItem(twice));
  // a was repeated within one batch; c now repeats across two. Either way the id keeps one row and
  // the new d still goes in.
  auto again = MetaIds({"c", "d"});
  ASSERT_TRUE(db->InsertTempMetaItem(again));
  EXPECT_EQ(albumtest::Cli(tempPath, "select metaId from AlbumTempMeta order by metaId;"), "a\nb\nc\nd\n");

  ASSERT_TRUE(db->CreateTempFolderDb());
  auto folders = FolderIds({"x", "x", "y"});
  ASSERT_TRUE(db->InsertTempFolderItem(folders));
  // y comes after the repeated x, so finding it shows that the batch went on past the duplicate.
  EXPECT_TRUE(db->IsExistTempFolderItem("y"));
}

TEST_F(AlbumDb, ADroppedTempTableShowsInTheFailureFlag) {
  auto db = Open();
  ASSERT_TRUE(db->CreateTempFolderDb());
  auto folders = FolderIds({"f"});
  ASSERT_TRUE(db->InsertTempFolderItem(folders));
  // Dropped from outside while the store has the file open: the lookup can start but its statement
  // fails, unlike the case with no temporary database.
  albumtest::Cli(tempPath, "DROP TABLE AlbumTempFolder;");
  // Starts as false here, because this time the lookup has to set it.
  bool failed = false;
  EXPECT_FALSE(db->IsExistTempFolderItem("f", &failed));
  EXPECT_TRUE(failed);
  // Another failure of a whole batch still fails it.
  EXPECT_FALSE(db->InsertTempFolderItem(folders));
  EXPECT_TRUE(AlbumLogHas("no such table: AlbumTempFolder"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

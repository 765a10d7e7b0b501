// AlbumSync.db's tables, indexes and schema upgrade, read back with the sqlite3 program; the
// store before Load and without the SQLite module.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using albumtest::AlbumLogHas;
using AlbumSpace::SyncDb;

// SQLite keeps the text of a CREATE TABLE as it was written, so the comparison is exact down to
// the tab between version and LONG. There is no closing semicolon because sqlite_master does not
// keep one. address must stay last, as FrontTableVersion1 cuts it off the end.
const char* const kFrontTable =
    "CREATE TABLE AlbumFront(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE, fileName TEXT, "
    "clientPathAlias TEXT, mediaFormat TEXT, mediaType INTEGER, groupId TEXT, groupType INTEGER, modifiedTime LONG, "
    "duration LONG, width INTEGER, height INTEGER, indexInGroup INTEGER, md5 TEXT, createTime TEXT, dimension TEXT, "
    "clientCreateTime LONG, totalSize LONG, orientation INTEGER, version\tLONG, extAttrMap TEXT, longitude DOUBLE, "
    "latitude DOUBLE, geoHash TEXT, folderId TEXT, clientPathMode INTEGER, clientBucketId INTEGER, status INTEGER, "
    "original_data TEXT, thumb_data TEXT, original_media TEXT, save_dir TEXT, clientSource INTEGER, label_type "
    "INTEGER, label_name TEXT, user_action INTEGER, user_sync INTEGER, user_status INTEGER, extData1 TEXT, extData2 "
    "TEXT, extData3 TEXT, extData4 TEXT, extData5 TEXT, address TEXT)";
// front_id is UNIQUE, so a front row has at most one local row. The tab before the type of
// renew_times is part of the expected text.
const char* const kLocalTable =
    "CREATE TABLE AlbumLocal(_id INTEGER PRIMARY KEY AUTOINCREMENT, front_id LONG UNIQUE, image_id INTEGER, "
    "bucket_id TEXT, md5 TEXT, uniform_key TEXT, date_uploaded LONG, date_used LONG, is_slimmed INTEGER, "
    "camera_refocus INTEGER, live_photo TEXT, is_live_photo INTEGER, in_recyclebin INTEGER, recycle_id INTEGER, "
    "schedule_task INTEGER, updated_task INTEGER, original_task INTEGER, clientCreateTime LONG, md5_version TEXT, "
    "data_url TEXT, need_as_part INTEGER, part_size LONG, pre_upload_result TEXT, pre_download_result TEXT, data2 "
    "TEXT, damaged INTEGER, data4 TEXT, renew_times\tINTEGER, extData1 TEXT, extData2 TEXT, extData3 TEXT, extData4 "
    "TEXT, extData5 TEXT)";
// folderId has no UNIQUE here, unlike metaId in AlbumFront, so the table itself accepts the same
// folder twice.
const char* const kFolderTable =
    "CREATE TABLE AlbumFolder(_id INTEGER PRIMARY KEY AUTOINCREMENT, folderId TEXT, folderName TEXT, clientPath "
    "TEXT, status INTEGER, createTime INTEGER, modifiedTime INTEGER, clientPathMode INTEGER, clientBucketId INTEGER, "
    "version INTEGER, clientBucketDisplayName TEXT, userStatus INTEGER, extData1 TEXT, extData2 TEXT, extData3 TEXT, "
    "extData4 TEXT, extData5 TEXT)";
// DbCurVersion is where the store keeps its schema version; the upgrade tests below read it to see
// whether an upgrade took hold.
const char* const kConfigTable =
    "CREATE TABLE AlbumConfig(_id INTEGER PRIMARY KEY AUTOINCREMENT, MetaLocalVersion INTEGER, FolderLocalVersion "
    "INTEGER, DbCurVersion INTEGER, OpenId TEXT, extData1 TEXT, extData2 TEXT, extData3 TEXT, extData4 TEXT, extData5 "
    "TEXT, serverTime INTEGER, cleanCycle INTEGER)";

// AlbumFront as schema version 1 made it: no address column.
std::string FrontTableVersion1() {
  // The 12 characters replaced are "CREATE TABLE". SQLite drops "if not exists" from the text it
  // stores, so the file looks the same as one made without it.
  std::string sql = std::string(kFrontTable).replace(0, 12, "CREATE TABLE if not exists");
  // ", address TEXT)" is 15 characters long. Its replacement closes the column list again and adds
  // the semicolon the constant lacks.
  return sql.replace(sql.find(", address TEXT)"), 15, ");");
}

// A file of schema version 1: the settings row says 1 and AlbumFront lacks address.
void WriteVersion1File(const std::string& dbPath, bool withAddress) {
  // With withAddress the table already has the new column while the settings row still says 1, a
  // state the upgrade cannot complete.
  std::string front = withAddress ? std::string(kFrontTable) + ";" : FrontTableVersion1();
  // Written by sqlite3 before a store opens the file. serverTime and cleanCycle are not named and
  // stay NULL, and the local and folder tables are left out.
  albumtest::Cli(dbPath, std::string(kConfigTable) + ";" + front +
                             "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) "
                             "values (77, 5, 1, 'owner');"
                             "insert into AlbumFront(metaId, fileName, clientCreateTime) values ('m1', 'kept.jpg', 9);");
}

bool HasAddress(const std::string& dbPath) {
  return albumtest::Cli(dbPath, "select count(*) from pragma_table_info('AlbumFront') where name='address';") ==
         "1\n";
}

TEST_F(AlbumDb, FreshFolderGetsTheExactTablesAndTheLookupIndexes) {
  auto db = Open();
  // Sorted by name the tables come as Config, Folder, Front, Local, and the expected text follows
  // that order.
  EXPECT_EQ(Sql("select sql from sqlite_master where type='table' and name like 'Album%' order by name;"),
            std::string(kConfigTable) + "\n" + kFolderTable + "\n" + kFrontTable + "\n" + kLocalTable + "\n");
  // The indexes SQLite makes by itself for the UNIQUE columns have no SQL text, so the condition
  // leaves just the five the store creates.
  EXPECT_EQ(Sql("select name, tbl_name from sqlite_master where type='index' and sql is not null order by name;"),
            "AlbumFront_clientCreateTime|AlbumFront\nAlbumFront_original_data|AlbumFront\n"
            "AlbumLocal_clientCreateTime|AlbumLocal\nAlbumLocal_original_task|AlbumLocal\n"
            "AlbumLocal_schedule_task|AlbumLocal\n");
  // The page order and the merge's lookup use them instead of sorting or scanning the table.
  const std::string plan = Sql(
      "explain query plan select * from AlbumFront where metaId = 'a' or original_data = 'b' "
      "ORDER BY clientCreateTime DESC;"
      "explain query plan select * from AlbumFront ORDER BY clientCreateTime DESC LIMIT 100 OFFSET 0;");
  // An OR can use indexes only if both sides have one: metaId has that of its UNIQUE constraint,
  // original_data needs the one named here.
  EXPECT_TRUE(testsupport::Has(plan, "AlbumFront_original_data")) << plan;
  EXPECT_TRUE(testsupport::Has(plan, "AlbumFront_clientCreateTime")) << plan;
  // No upgrade ran and nothing else was written.
  EXPECT_EQ(Sql("select count(*) from AlbumConfig;"), "0\n");

  // Again on the same file: nothing changes, rows stay.
  Sql("insert into AlbumFront(metaId) values ('stays');");
  // The new store opens before the assignment releases the old one, so for a moment both hold the
  // same file.
  db = Open(2);
  EXPECT_EQ(Sql("select metaId from AlbumFront;"), "stays\n");
}

TEST_F(AlbumDb, Version1FileIsUpgradedOnceKeepingItsRows) {
  WriteVersion1File(dbPath, false);
  // The argument is the schema version the caller has on record; 1 makes the step to version 2
  // run.
  auto db = Open(1);
  EXPECT_TRUE(HasAddress(dbPath));
  // The added column is NULL in old rows, and sqlite3 prints NULL as nothing, hence the line
  // ending in a bar.
  EXPECT_EQ(Sql("select metaId, fileName, address from AlbumFront;"), "m1|kept.jpg|\n");
  // The settings row gets version 2 alone; no second row.
  EXPECT_EQ(Sql("select _id, MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId from AlbumConfig;"),
            "1|77|5|2|owner\n");
  EXPECT_TRUE(AlbumLogHas("update2 success version[1] [2]"));
  std::vector<AlbumSpace::stAlbumConfigData> configs;
  ASSERT_TRUE(db->QueryConfig(configs));
  ASSERT_EQ(configs.size(), 1u);
  // Released first, so the next Open meets the file as a new start would.
  db.reset();
  // The next start passes the stored 2: nothing to do.
  db = Open(configs[0].DbCurVersion);
  EXPECT_EQ(Sql("select count(*) from AlbumConfig;"), "1\n");
}

TEST_F(AlbumDb, UpgradeWithoutSettingsRowInsertsOne) {
  WriteVersion1File(dbPath, false);
  Sql("delete from AlbumConfig;");
  auto db = Open(1);
  // With no row to update, the version is inserted in a new one. The numbers not yet known read -1
  // rather than 0, and OpenId is empty.
  EXPECT_EQ(Sql("select MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId, serverTime, cleanCycle "
                "from AlbumConfig;"),
            "-1|-1|2||-1|-1\n");
}

TEST_F(AlbumDb, FailedVersionWriteLeavesNoColumnAndTheNextStartUpgrades) {
  WriteVersion1File(dbPath, false);
  // The trigger lets the new column be added but aborts the write of the version. Both belong to
  // one transaction, so the column has to go again with it.
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON AlbumConfig BEGIN SELECT RAISE(ABORT, 'settings locked'); END;");
  auto db = Open(1, false);
  EXPECT_FALSE(HasAddress(dbPath));
  EXPECT_EQ(Sql("select DbCurVersion from AlbumConfig;"), "1\n");
  EXPECT_TRUE(AlbumLogHas("update2 faild"));
  db.reset();

  Sql("DROP TRIGGER refuse;");
  // This works because the first try left nothing behind. Had the column stayed, adding it again
  // would fail as in the next test.
  db = Open(1);
  EXPECT_TRUE(HasAddress(dbPath));
  EXPECT_EQ(Sql("select DbCurVersion from AlbumConfig;"), "2\n");
}

TEST_F(AlbumDb, Version1FileThatHasTheColumnFailsAndStaysAtVersion1) {
  // Adding address a second time is an SQL error, so the version must not move on to 2.
  WriteVersion1File(dbPath, true);
  auto db = Open(1, false);
  EXPECT_EQ(Sql("select DbCurVersion from AlbumConfig;"), "1\n");
  EXPECT_TRUE(AlbumLogHas("duplicate column name: address"));
}

TEST_F(AlbumDb, DropTableKeepsTheSettingsAndCreateTableMakesEmptyTablesAgain) {
  auto db = Open();
  AlbumSpace::stAlbumConfigData config;
  config.DbCurVersion = 2;
  config.OpenId = "who";
  ASSERT_TRUE(db->InsertConfig(config));
  Sql("insert into AlbumFront(metaId) values ('a'); insert into AlbumLocal(front_id) values (1);"
      "insert into AlbumFolder(folderId) values ('f');");
  ASSERT_TRUE(db->DropTable());
  // The indexes go with their tables. sqlite_sequence is SQLite's own table for AUTOINCREMENT,
  // which cannot be dropped, so it stays.
  EXPECT_EQ(Sql("select name from sqlite_master order by name;"), "AlbumConfig\nsqlite_sequence\n");
  ASSERT_TRUE(db->DropTable());  // nothing left to drop
  ASSERT_TRUE(db->CreateTable(0));
  // The sum 0 shows three empty tables, 5 the same indexes as on a fresh file, and who the
  // settings row that outlived the drop.
  EXPECT_EQ(Sql("select (select count(*) from AlbumFront) + (select count(*) from AlbumLocal) + "
                "(select count(*) from AlbumFolder), (select count(*) from sqlite_master where type='index' and "
                "name like 'Album%'), OpenId from AlbumConfig;"),
            "0|5|who\n");
}

TEST_F(AlbumDb, EveryOperationBeforeLoadFailsWithAnErrorRecord) {
  // Made directly and not through Open, because Load must not have run.
  SyncDb db;
  std::string dir = folder;
  db.SetDbDir(dir);
  std::vector<AlbumSpace::stAlbumFrontData> fronts;
  std::vector<AlbumSpace::stAlbumConfigData> configs;
  // The batch, the folder and the id are filled, so a refusal of empty input cannot stand in for
  // the missing Load.
  std::vector<std::string> batch{"select 1;"};
  AlbumSpace::stAlbumFolderData album;
  album.folderName = "n";
  std::string metaId = "m";
  EXPECT_FALSE(db.CreateConfigTable());
  EXPECT_FALSE(db.CreateTable(1));
  EXPECT_FALSE(db.DropTable());
  EXPECT_FALSE(db.QueryConfig(configs));
  EXPECT_FALSE(db.QueryFront("", fronts, 1, 10, ""));
  // The two counts have no value for failure and give 0, the same as for an empty table; the error
  // record tells the cases apart.
  EXPECT_EQ(db.GetFrontCount(), 0);
  EXPECT_EQ(db.GetFolderCount("1=1"), 0);
  EXPECT_FALSE(db.InsertFolder(album));
  EXPECT_FALSE(db.UpdateFolder(album, false));
  EXPECT_FALSE(db.DeleteFront(metaId));
  EXPECT_FALSE(db.ExecBatchQuery(batch));
  EXPECT_FALSE(db.IsExistTempMetaItem("m"));
  EXPECT_TRUE(fronts.empty());
  EXPECT_TRUE(configs.empty());
  EXPECT_TRUE(AlbumLogHas("album database not loaded"));
  // Naming the folder and calling the operations must not create the database file either.
  EXPECT_FALSE(std::filesystem::exists(dbPath));
}

// Run by LoadWithoutTheModuleFailsWithTheLoadersText in a folder without libTableKit.dylib.
TEST_F(AlbumDb, DISABLED_LoadInAFolderWithoutTheModule) {
  SyncDb db;
  db.SetDbDir(folder);
  EXPECT_FALSE(db.Load());
  EXPECT_FALSE(db.CreateConfigTable());
  EXPECT_TRUE(AlbumLogHas("Failed to load sqlite plugin:"));
  EXPECT_TRUE(AlbumLogHas("libTableKit.dylib"));
}

// Starts this test program again from a folder that lacks the module, since the failure needs a
// process of its own.
TEST_F(AlbumDb, LoadWithoutTheModuleFailsWithTheLoadersText) {
  const std::string bin = testsupport::MakeTempDir("nomodule");
  testsupport::PlaceProgram(testsupport::BinDir() + testsupport::SelfName(), bin + "/album_tests");
  // The child checks log records, so the log library goes along when this process has one.
  if (pSysLog) testsupport::PlaceProgram(testsupport::BinDir() + "libLogKeep.dylib", bin + "/libLogKeep.dylib");
  std::string out;
  const int status = testsupport::RunProgram(
      {bin + "/album_tests", "--gtest_also_run_disabled_tests",
       "--gtest_filter=AlbumDb.DISABLED_LoadInAFolderWithoutTheModule"},
      &out);
  EXPECT_EQ(status, 0) << out;
  // gtest also exits with 0 when its filter matches no test, so the status alone would hide a
  // renamed child; the filter has to follow such a rename.
  EXPECT_TRUE(testsupport::Has(out, "[  PASSED  ] 1 test")) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The backup index: its file, tables and indexes read back with the sqlite3 program, the column
// upgrades of an older file, an all-or-nothing configuration, the old "database" entry, and every
// row kind written, found and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.h"
#include "tests/backup/SDK/VaultDbSupport.h"
#include "tests/backup/SDK/VaultTestSupport.h"
#include "tests/support/ChildToFile.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace TBackup;
using vaulttest::Cli;
using vaulttest::Has;
namespace fs = std::filesystem;

// The text SQLite keeps in sqlite_master, compared character by character, so even the missing
// blanks after some commas in LocalFileInfo count. The array is in creation order, because the
// test reads the tables by rowid.
const char* kCreates[] = {
    "CREATE TABLE Backup (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, DeviceName TEXT, OpenID TEXT NOT NULL, Uuid "
    "TEXT NOT NULL, LastBackupTime INTEGER NOT NULL, IsFinish INTEGER NOT NULL, StartTime INTEGER NOT NULL, EndTime "
    "INTEGER NOT NULL, IndexBackup INTEGER, UnBackupCnt INTEGER NOT NULL, HasBackupCnt INTEGER NOT NULL, "
    "TotalFileCnt INTEGER NOT NULL, Status INTEGER NOT NULL, ErrCode INTEGER NOT NULL, ErrMsg TEXT NOT NULL)",
    "CREATE TABLE BackInfoItemData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, phone_id INTEGER, duration "
    "INTEGER NOT NULL, mimeType TEXT NOT NULL, camera_refocus INTEGER NOT NULL, resolution TEXT NOT NULL, "
    "owner_package_name TEXT NOT NULL, date_modified INTEGER NOT NULL, display_name TEXT NOT NULL, datetaken INTEGER "
    "NOT NULL, data TEXT NOT NULL, size INTEGER NOT NULL, title TEXT NOT NULL, group_id INTEGER NOT NULL, date_added "
    "INTEGER NOT NULL, group_index INTEGER NOT NULL, live_photo TEXT NOT NULL, fullview INTEGER NOT NULL, bucket_id "
    "TEXT NOT NULL, volume_name TEXT NOT NULL, relative_path TEXT NOT NULL, virtual_video_id TEXT NOT NULL, "
    "media_type INTEGER NOT NULL, bucket_display_name TEXT NOT NULL, phone_file_deleted INTEGER NOT NULL, "
    "logical_group_id INTEGER NOT NULL, logical_group_name TEXT NOT NULL, isInOtherAlbum INTEGER NOT NULL)",
    "CREATE TABLE BackInfoDirData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, group_id TEXT, group_name TEXT NOT "
    "NULL, isInOtherAlbum INTEGER NOT NULL, phone_folder_deleted INTEGER DEFAULT 1, phone_file_list TEXT NOT NULL)",
    "CREATE TABLE LocalFileInfo (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, PhoneFileID INTEGER, LocalFilePath "
    "TEXT NOT NULL,LocalFileTitle TEXT NOT NULL,LocalFileName TEXT NOT NULL, LocalDirPath TEXT NOT NULL,FileSize "
    "INTEGER NOT NULL, groupID INTEGER DEFAULT 0)",
};

const char* kIndexes =
    "idx_BackInfoDirData_group|BackInfoDirData|CREATE INDEX idx_BackInfoDirData_group ON BackInfoDirData(group_id)\n"
    "idx_BackInfoItemData_phone_group|BackInfoItemData|CREATE INDEX idx_BackInfoItemData_phone_group ON "
    "BackInfoItemData(phone_id, logical_group_id)\n"
    "idx_Backup_device|Backup|CREATE INDEX idx_Backup_device ON Backup(DeviceName)\n"
    "idx_LocalFileInfo_phone_group|LocalFileInfo|CREATE INDEX idx_LocalFileInfo_phone_group ON "
    "LocalFileInfo(PhoneFileID, groupID)\n";

// The tables as an earlier schema made them: without the upgraded columns.
const char* kOldSchema =
    "CREATE TABLE BackInfoItemData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, phone_id INTEGER, duration "
    "INTEGER NOT NULL, mimeType TEXT NOT NULL, camera_refocus INTEGER NOT NULL, resolution TEXT NOT NULL, "
    "owner_package_name TEXT NOT NULL, date_modified INTEGER NOT NULL, display_name TEXT NOT NULL, datetaken INTEGER "
    "NOT NULL, data TEXT NOT NULL, size INTEGER NOT NULL, title TEXT NOT NULL, group_id INTEGER NOT NULL, date_added "
    "INTEGER NOT NULL, group_index INTEGER NOT NULL, live_photo TEXT NOT NULL, fullview INTEGER NOT NULL, bucket_id "
    "TEXT NOT NULL, volume_name TEXT NOT NULL, relative_path TEXT NOT NULL, virtual_video_id TEXT NOT NULL, "
    "media_type INTEGER NOT NULL, bucket_display_name TEXT NOT NULL, phone_file_deleted INTEGER NOT NULL);"
    "CREATE TABLE BackInfoDirData (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, group_id TEXT, group_name TEXT NOT "
    "NULL, isInOtherAlbum INTEGER NOT NULL, phone_file_list TEXT NOT NULL);"
    "CREATE TABLE LocalFileInfo (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, PhoneFileID INTEGER, LocalFilePath "
    "TEXT NOT NULL,LocalFileTitle TEXT NOT NULL,LocalFileName TEXT NOT NULL, LocalDirPath TEXT NOT NULL,FileSize "
    "INTEGER NOT NULL);"
    "INSERT INTO BackInfoItemData VALUES (NULL, 42, 0, 'image/jpeg', 0, '', '', 5, 'a.jpg', 0, '/d/a.jpg', 10, 'a', "
    "0, 0, 0, '0', 0, 'b', 'v', 'r', '0', 1, 'Camera', 1);"
    "INSERT INTO BackInfoDirData VALUES (NULL, '10', 'Camera', 0, '[42]');"
    "INSERT INTO LocalFileInfo VALUES (NULL, 42, '/x/a.jpg', 'a', 'a.jpg', '/x', 10);";

// The device folder's name contains a blank and quotes, so paths have to survive them. SetUp only
// names the folder; a test that needs an older file in place creates the directories itself and
// then calls Configure.
class AlbumDB : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    vaulttest::LogPath();
    ASSERT_TRUE(db.Init());
    device = testsupport::MakeTempDir("albumdb") + "/Phone 'X'";
    file = device + "/.database/.albumBackup";
  }
  // Closes an open index first, so a test can configure repeatedly, and clears err so that the
  // text afterwards belongs to this call.
  bool Configure() {
    if (db.IsOpen()) db.Close();
    err.clear();
    return db.Config(Path(device), err);
  }
  // Sorted by name, so two dumps can be compared as plain strings before and after a
  // configuration.
  std::string Schema() { return Cli(file, "select name, tbl_name, sql from sqlite_master order by name;"); }
  TAlbumDB db;
  std::string device, file, err;
};

TEST_F(AlbumDB, FreshIndexHasTheExactTablesAndIndexes) {
  ASSERT_TRUE(Configure()) << err;
  EXPECT_TRUE(fs::is_regular_file(file));
  // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT columns.
  const std::string tables = Cli(file, "select sql from sqlite_master where type='table' and name != "
                                       "'sqlite_sequence' order by rowid;");
  std::string expected;
  for (const char* c : kCreates) expected += std::string(c) + "\n";
  EXPECT_EQ(tables, expected);
  EXPECT_EQ(Cli(file, "select name, tbl_name, sql from sqlite_master where type='index' order by name;"), kIndexes);
  // the item read uses its index
  EXPECT_TRUE(Has(Cli(file, "explain query plan select Id from BackInfoItemData where phone_id = 1 and "
                            "logical_group_id = 2;"),
                  "idx_BackInfoItemData_phone_group"));

  // a current file is left as it is
  const std::string before = Schema();
  db.Close();
  ASSERT_TRUE(db.Config(Path(device), err)) << err;
  EXPECT_EQ(Schema(), before);
}

TEST_F(AlbumDB, OldSchemaGainsColumnsWithDefaultsAndKeepsRows) {
  // The sqlite3 program writes this file before the library runs, and it does not create missing
  // folders.
  fs::create_directories(device + "/.database");
  Cli(file, kOldSchema);
  ASSERT_TRUE(Configure()) << err;
  // The brackets make the default group name visible as one blank and not an empty string.
  EXPECT_EQ(Cli(file, "select logical_group_id, '[' || logical_group_name || ']', isInOtherAlbum, display_name "
                      "from BackInfoItemData;"),
            "0|[ ]|0|a.jpg\n");
  EXPECT_EQ(Cli(file, "select phone_folder_deleted, phone_file_list from BackInfoDirData;"), "1|[42]\n");
  EXPECT_EQ(Cli(file, "select groupID, LocalFilePath from LocalFileInfo;"), "0|/x/a.jpg\n");
  // in the order of the upgrade table
  EXPECT_EQ(Cli(file, "select name from pragma_table_info('BackInfoItemData') where cid >= 25;"),
            "logical_group_id\nlogical_group_name\nisInOtherAlbum\n");
  // This index covers groupID, which the old table lacked, so the columns must be added before the
  // indexes are made.
  EXPECT_TRUE(Has(Cli(file, "select name from sqlite_master where type='index';"), "idx_LocalFileInfo_phone_group"));
  // The old schema had no Backup table at all; the configuration creates it empty.
  EXPECT_EQ(Cli(file, "select count(*) from Backup;"), "0\n");
  // the old rows are read by the record classes
  BackInfoItemData item;
  // Migrated rows belong to album 0, the default of the new column, so they are looked up with
  // group 0.
  item.SetGroupInfo(0, " ");
  ASSERT_TRUE(db.GetBackInfoItemByPhoneID(42, 0, &item, err)) << err;
  EXPECT_EQ(item.display_name, "a.jpg");
}

TEST_F(AlbumDB, AFailingStatementLeavesTheFileAsItWas) {
  fs::create_directories(device + "/.database");
  // a table holding an index's name makes that index's statement fail, after the upgrades
  Cli(file, std::string(kOldSchema) + "CREATE TABLE idx_Backup_device (x);");
  // Taken with the blocking table already present, so the later comparison expects that table as
  // well.
  const std::string before = Schema();
  const auto mark = vaulttest::LogMark();
  EXPECT_FALSE(Configure());
  EXPECT_TRUE(Has(err, "idx_Backup_device")) << err;
  EXPECT_TRUE(Has(err, file)) << err;
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "fail config"));
  db.Close();
  // The added columns must be gone again, although their statements ran before the failing one:
  // the whole configuration is undone as a unit.
  EXPECT_EQ(Schema(), before);
  EXPECT_EQ(Cli(file, "select count(*) from BackInfoItemData;"), "1\n");
  // once the obstacle is gone the next configuration applies everything
  Cli(file, "DROP TABLE idx_Backup_device;");
  ASSERT_TRUE(Configure()) << err;
  EXPECT_EQ(Cli(file, "select count(*) from sqlite_master where type='index';"), "4\n");
}

TEST_F(AlbumDB, OldDatabaseEntryIsRemovedOnlyWhenItHoldsNothingElse) {
  // The explicit length keeps the zero byte that belongs to the SQLite file header. Built from the
  // literal alone, the string would end after 15 characters.
  const std::string sqlite("SQLite format 3\0 rest of an old index", 38);
  const std::string jpeg = "\xFF\xD8\xFF\xE0 a photo saved under the name";
  // Covers what may stand under the name "database". Removal needs a file with the index header,
  // or a folder that is empty or holds an index with that header and nothing but its companions. A
  // stray photo, a companion on its own or a folder named like the index is enough to keep the
  // whole entry.
  struct Case {
    const char* name;
    const std::string* fileBytes;    // the entry is a file with these bytes
    std::vector<std::string> files;  // else a folder: "d:" makes a folder, "x:" a file that is no index
    bool removed;
  } cases[] = {
      {"an old index file", &sqlite, {}, true},
      {"a photo saved as database", &jpeg, {}, false},
      {"an empty file", nullptr, {"f:"}, false},
      {"the index and its companions",
       nullptr,
       {".albumBackup", ".albumBackup-journal", ".albumBackup-wal", ".albumBackup-shm"},
       true},
      {"an empty folder", nullptr, {}, true},
      {"a photo beside the index", nullptr, {".albumBackup", "photo.jpg"}, false},
      {"a photo under the index's name", nullptr, {"x:.albumBackup"}, false},
      {"companions without the index", nullptr, {".albumBackup-wal"}, false},
      {"a folder of the index's name", nullptr, {"d:.albumBackup"}, false},
  };
  for (const auto& c : cases) {
    const std::string legacy = device + "/database";
    // The device folder and its real index live on through the loop; only the old entry is built
    // anew for each case.
    fs::remove_all(legacy);
    // On the first pass the device folder does not exist yet, and the entry below needs its
    // parent.
    fs::create_directories(device);
    if (c.fileBytes) {
      testsupport::WriteFile(legacy, *c.fileBytes);
    } else if (c.files == std::vector<std::string>{"f:"}) {
      testsupport::WriteFile(legacy, "");
    } else {
      fs::create_directories(legacy);
      for (const std::string& f : c.files) {
        // The prefix is cut off to get the name: "d:.albumBackup" becomes a folder and
        // "x:.albumBackup" a file with photo bytes. Without a prefix, .albumBackup gets the index
        // header and other names get a plain "x", so the companions are accepted by name and not
        // by content.
        if (f.rfind("d:", 0) == 0)
          fs::create_directories(legacy + "/" + f.substr(2));
        else if (f.rfind("x:", 0) == 0)
          testsupport::WriteFile(legacy + "/" + f.substr(2), jpeg);
        else
          testsupport::WriteFile(legacy + "/" + f, f == ".albumBackup" ? sqlite : "x");
      }
    }
    const auto mark = vaulttest::LogMark();
    ASSERT_TRUE(Configure()) << c.name << err;
    // symlink_status looks at the entry itself and does not follow a link.
    EXPECT_EQ(!fs::exists(fs::symlink_status(legacy)), c.removed) << c.name;
    // An entry that stays must be mentioned in the log, and a file must still hold its old bytes.
    if (!c.removed) {
      EXPECT_TRUE(Has(vaulttest::LogSince(mark), "kept")) << c.name;
      if (c.fileBytes) {
        EXPECT_EQ(testsupport::ReadFile(legacy), *c.fileBytes) << c.name;
      }
    }
  }
  // a link is never followed nor removed
  const std::string target = testsupport::MakeTempDir("elsewhere");
  testsupport::WriteFile(target + "/.albumBackup", "x");
  fs::remove_all(device + "/database");
  fs::create_directory_symlink(target, device + "/database");
  ASSERT_TRUE(Configure());
  // Both sides are checked: the link itself is still there, and so is the file in the folder it
  // points to.
  EXPECT_TRUE(fs::is_symlink(device + "/database"));
  EXPECT_TRUE(fs::exists(target + "/.albumBackup"));
}

TEST_F(AlbumDB, EveryRowKindIsWrittenFoundAndReadBack) {
  ASSERT_TRUE(Configure()) << err;
  const std::string q = "it's \xE6\x89\x8B\xE6\x9C\xBA '' end";  // quotes and UTF-8

  BackupEntity entity;
  entity.Init(q);
  entity.OpenID = q + "o";
  entity.ErrMsg = q + "e";
  // Too large for 32 bits, so a narrowing on the way in or out would show.
  entity.LastBackupTime = 1700000000123ULL;
  ASSERT_TRUE(db.AddNewBackup(q, &entity, err)) << err;
  BackupEntity read;
  ASSERT_TRUE(db.GetBackupByDeviceName(q, &read, err)) << err;
  EXPECT_EQ(read.DeviceName, q);
  EXPECT_EQ(read.OpenID, q + "o");
  EXPECT_EQ(read.ErrMsg, q + "e");
  EXPECT_EQ(read.Uuid, entity.Uuid);
  EXPECT_EQ(read.LastBackupTime, 1700000000123ULL);
  EXPECT_EQ(read.StartTime, entity.StartTime);
  read.ErrMsg = "";
  read.HasBackupCnt = 5;
  ASSERT_TRUE(db.UpdateBackup(&read, err));
  BackupEntity again;
  ASSERT_TRUE(db.GetBackupByDeviceName(q, &again, err));
  EXPECT_EQ(again.ErrMsg, " ");  // stored empty, read back as one blank
  EXPECT_EQ(again.HasBackupCnt, 5);
  EXPECT_EQ(Cli(file, "select DeviceName, OpenID from Backup;"), q + "|" + q + "o\n");
  // The arguments are the column, then the table, then the value.
  EXPECT_TRUE(db.Exists(BackupEntity::DBDeviceName, BackupEntity::DBTableName, q));

  BackInfoItemData item;
  // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating point
  // would bring back a value ending in 992.
  item.phone_id = 9007199254740993LL;
  item.mimeType = q + "1";
  item.resolution = q + "2";
  item.owner_package_name = q + "3";
  item.display_name = q + "4";
  item.data = q + "5";
  item.title = q + "6";
  item.live_photo = q + "7";
  item.bucket_id = q + "8";
  item.volume_name = q + "9";
  item.relative_path = q + "10";
  item.virtual_video_id = q + "11";
  item.bucket_display_name = q + "12";
  item.size = 4096;
  // An item's row is found by phone_id together with the album set here, so the same item can have
  // one row per album.
  item.SetGroupInfo(7, q + "13");
  EXPECT_FALSE(db.BackInfoItemExists(&item, err));
  ASSERT_TRUE(db.InsertBackInfoItem(&item, err)) << err;
  item.SetGroupInfo(8, "second album");
  ASSERT_TRUE(db.InsertBackInfoItem(&item, err)) << err;  // same item, another album: another row
  EXPECT_TRUE(db.BackInfoItemExists(&item, err));
  BackInfoItemData got;
  // The read fills the item's columns but leaves the album fields to the caller: the row stores
  // another name, yet got still says "kept" afterwards. The update below then writes that name
  // into the row.
  got.SetGroupInfo(7, "kept");
  ASSERT_TRUE(db.GetBackInfoItemByPhoneID(item.phone_id, 7, &got, err)) << err;
  EXPECT_EQ(got.display_name, q + "4");
  EXPECT_EQ(got.bucket_display_name, q + "12");
  EXPECT_EQ(got.virtual_video_id, q + "11");
  EXPECT_EQ(got.size, 4096);
  EXPECT_EQ(got.phone_id, 9007199254740993LL);
  EXPECT_EQ(got.logical_group_name, "kept");
  got.display_name = "renamed";
  ASSERT_TRUE(db.UpdateBackInfoItem(&got, err));
  // Only the row of album 7 changes; the one of album 8 keeps its name and its album.
  EXPECT_EQ(Cli(file, "select logical_group_id, display_name, logical_group_name from BackInfoItemData order by "
                      "logical_group_id;"),
            "7|renamed|kept\n8|" + q + "4|second album\n");
  // The item exists in albums 7 and 8, but a read for album 9 finds nothing.
  EXPECT_FALSE(db.GetBackInfoItemByPhoneID(item.phone_id, 9, &got, err));

  BackInfoDirData dir;
  dir.Init(nullptr);
  dir.group_id = q;
  dir.group_name = q + "n";
  dir.phone_file_list = {5, 12};
  EXPECT_FALSE(db.BackInfoDirExists(&dir, err));
  ASSERT_TRUE(db.InsertBackInfoDir(&dir, err)) << err;
  EXPECT_TRUE(db.BackInfoDirExists(&dir, err));
  dir.phone_file_list.push_back(13);
  ASSERT_TRUE(db.UpdateBackInfoDir(&dir, err));
  BackInfoDirData dirBack;
  ASSERT_TRUE(db.GetBackInfoDirByGroupID(q, &dirBack, err)) << err;
  EXPECT_EQ(dirBack.group_name, q + "n");
  EXPECT_EQ(dirBack.phone_file_list, (std::vector<long long>{5, 12, 13}));
  // The id list is stored as one compact JSON array in a text column, so adding 13 rewrites the
  // whole text from [5,12] to [5,12,13].
  EXPECT_EQ(Cli(file, "select group_id, phone_file_list from BackInfoDirData;"), q + "|[5,12,13]\n");

  TLocalFileInfo local;
  local.Init(42, Path(device + "/" + q + "/a.jpg"), q + "t", q + "n", Path(device + "/" + q), 10, false);
  // Init takes no album, so groupID is set separately before each write and lookup.
  local.groupID = 7;
  EXPECT_FALSE(db.LocalFileInfoExists(&local, err));
  ASSERT_TRUE(db.InsertLocalFileInfo(&local, err)) << err;
  local.groupID = 8;
  ASSERT_TRUE(db.InsertLocalFileInfo(&local, err));
  EXPECT_TRUE(db.LocalFileInfoExists(&local, err));
  local.FileSize = 11;
  // Must reach the row of album 8 alone: the final select shows size 10 for album 7 and 11 for
  // album 8.
  ASSERT_TRUE(db.UpdateLocalFileInfo(&local, err));
  TLocalFileInfo localBack;
  localBack.groupID = 8;
  ASSERT_TRUE(db.GetLocalFileInfoByPhoneID(42, 8, &localBack, err));
  EXPECT_EQ(localBack.LocalFilePath, local.LocalFilePath);
  EXPECT_EQ(localBack.LocalFileTitle, q + "t");
  EXPECT_EQ(localBack.LocalFileName, q + "n");
  EXPECT_EQ(localBack.LocalDirPath.ToString(), device + "/" + q);
  EXPECT_EQ(localBack.FileSize, 11);
  EXPECT_EQ(Cli(file, "select groupID, FileSize, LocalFileName from LocalFileInfo order by groupID;"),
            "7|10|" + q + "n\n8|11|" + q + "n\n");
}

TEST_F(AlbumDB, ReadsOfMissingRowsAndDuplicateDeviceRows) {
  ASSERT_TRUE(Configure());
  BackupEntity e;
  // A known text, to show that a missing row is no error: the call returns false, leaves err as it
  // was and only writes to the log. An empty device name, in contrast, is refused with a tagged
  // text.
  err = "before";
  auto mark = vaulttest::LogMark();
  EXPECT_FALSE(db.GetBackupByDeviceName("nobody", &e, err));
  EXPECT_EQ(err, "before");
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "non-local"));
  EXPECT_FALSE(db.GetBackupByDeviceName("", &e, err));
  EXPECT_EQ(err, "[GetBackupByDeviceName]deviceName is empty");

  e.Init("dup");
  e.ErrCode = 1;
  ASSERT_TRUE(db.AddNewBackup("dup", &e, err));
  e.ErrCode = 2;
  // The index on DeviceName is not unique, so a second row with the same name goes in.
  ASSERT_TRUE(db.AddNewBackup("dup", &e, err));
  BackupEntity r;
  ASSERT_TRUE(db.GetBackupByDeviceName("dup", &r, err));
  // Of two rows with one name, the read returns the first inserted, with ErrCode 1 and not 2.
  EXPECT_EQ(r.ErrCode, 1);
  r.ErrCode = 3;
  ASSERT_TRUE(db.UpdateBackup(&r, err));
  // The update selects by device name and not by Id, so both rows now hold 3.
  EXPECT_EQ(Cli(file, "select ErrCode from Backup where DeviceName = 'dup';"), "3\n3\n");
  e.DeviceName = "no row";
  EXPECT_TRUE(db.UpdateBackup(&e, err));  // matches no row, still ran

  // a row shorter than the select is refused, not read past its end
  DBRows rows;
  ASSERT_TRUE(db.Select("select Id from Backup;", rows, err));
  EXPECT_FALSE(r.FormattingBackupEntity(rows.front()));
}

TEST_F(AlbumDB, NullRecordsAndFailedStatementsGiveTaggedTexts) {
  // These calls run before Configure, with no index open. Getting the nullptr text shows that the
  // record is checked before the database is touched.
  struct Case {
    const char* name;
    std::function<bool(std::string&)> call;
    const char* text;
  } nulls[] = {
      {"AddNewBackup", [&](std::string& e) { return db.AddNewBackup("d", nullptr, e); },
       "[AddNewBackup]BackupEntity is nullptr"},
      {"UpdateBackup", [&](std::string& e) { return db.UpdateBackup(nullptr, e); },
       "[UpdateBackup]BackupEntity is nullptr"},
      {"GetBackInfoItemByPhoneID", [&](std::string& e) { return db.GetBackInfoItemByPhoneID(1, 1, nullptr, e); },
       "[GetBackInfoItemByPhoneID]BackInfoItemData is nullptr"},
      {"InsertBackInfoItem", [&](std::string& e) { return db.InsertBackInfoItem(nullptr, e); },
       "[InsertBackInfoItem]BackInfoItemData is nullptr"},
      {"UpdateBackInfoItem", [&](std::string& e) { return db.UpdateBackInfoItem(nullptr, e); },
       "[UpdateBackInfoItem]BackInfoItemData is nullptr"},
      {"BackInfoItemExists", [&](std::string& e) { return db.BackInfoItemExists(nullptr, e); },
       "[BackInfoItemExists]BackInfoItemData is nullptr"},
      {"GetLocalFileInfoByPhoneID", [&](std::string& e) { return db.GetLocalFileInfoByPhoneID(1, 1, nullptr, e); },
       "[GetLocalFileInfoByPhoneID]TLocalFileInfo is nullptr"},
      {"InsertLocalFileInfo", [&](std::string& e) { return db.InsertLocalFileInfo(nullptr, e); },
       "[InsertLocalFileInfo]TLocalFileInfo is nullptr"},
      {"UpdateLocalFileInfo", [&](std::string& e) { return db.UpdateLocalFileInfo(nullptr, e); },
       "[UpdateLocalFileInfo]TLocalFileInfo is nullptr"},
      {"LocalFileInfoExists", [&](std::string& e) { return db.LocalFileInfoExists(nullptr, e); },
       "[LocalFileInfoExists]TLocalFileInfo is nullptr"},
      {"GetBackInfoDirByGroupID", [&](std::string& e) { return db.GetBackInfoDirByGroupID("g", nullptr, e); },
       "[GetBackInfoDirByGroupID]BackInfoDirData is nullptr"},
      {"InsertBackInfoDir", [&](std::string& e) { return db.InsertBackInfoDir(nullptr, e); },
       "[InsertBackInfoDir]BackInfoDirData is nullptr"},
      {"UpdateBackInfoDir", [&](std::string& e) { return db.UpdateBackInfoDir(nullptr, e); },
       "[UpdateBackInfoDir]BackInfoDirData is nullptr"},
      {"BackInfoDirExists", [&](std::string& e) { return db.BackInfoDirExists(nullptr, e); },
       "[BackInfoDirExists]BackInfoDirData is nullptr"},
  };
  for (auto& c : nulls) {
    // The whole text is compared, so the old content has to be replaced and not extended.
    std::string e = "old";
    EXPECT_FALSE(c.call(e)) << c.name;
    EXPECT_EQ(e, c.text) << c.name;
  }
  std::string keep = "old";
  // Differs from the calls in the table: a null entity here also returns false, but the caller's
  // text stays untouched.
  EXPECT_FALSE(db.GetBackupByDeviceName("d", nullptr, keep));
  EXPECT_EQ(keep, "old");

  // before Config the base refuses; after it, a statement on a missing table carries the tag
  ASSERT_TRUE(Configure());
  // The tables are dropped by another process while the library has the file open, so its next
  // statement on them fails inside SQLite.
  Cli(file, "DROP TABLE LocalFileInfo; DROP TABLE BackInfoDirData;");
  TLocalFileInfo local;
  std::string e;
  EXPECT_FALSE(db.InsertLocalFileInfo(&local, e));
  EXPECT_TRUE(Has(e, "LocalFileInfo")) << e;
  // The tag is added at the end, after SQLite's own message. 21 is the length of
  // "[InsertLocalFileInfo]", and "[LocalFileInfoExists]" below is just as long.
  EXPECT_EQ(e.substr(e.size() - 21), "[InsertLocalFileInfo]");
  e.clear();
  EXPECT_FALSE(db.LocalFileInfoExists(&local, e));
  EXPECT_EQ(e.substr(e.size() - 21), "[LocalFileInfoExists]");
  BackInfoDirData dir;
  e.clear();
  EXPECT_FALSE(db.GetBackInfoDirByGroupID("g", &dir, e));
  EXPECT_TRUE(Has(e, "[GetBackInfoDirByGroupID]")) << e;
}

// A saved file's rows go in as bound statements: every column, value and storage type equals what
// the text statements write, for an insert and for an update, quotes and UTF-8 included.
TEST_F(AlbumDB, BoundFileRowsEqualTheTextStatements) {
  ASSERT_TRUE(Configure()) << err;
  const std::string q = "it's \xE6\x89\x8B\xE6\x9C\xBA '' end";
  BackInfoItemData item;
  item.Init();
  // The text fields each get their own suffix, so two columns swapped in a statement would show up
  // as a difference.
  item.phone_id = 42;
  item.duration = 11;
  item.mimeType = q + "1";
  item.camera_refocus = 1;
  item.resolution = q + "2";
  item.owner_package_name = q + "3";
  item.date_modified = 1700000001;
  item.display_name = q + "4";
  item.datetaken = 1700000002;
  item.data = q + "5";
  item.size = 65536;
  item.title = q + "6";
  item.group_id = 9;
  item.date_added = 1700000003;
  item.group_index = 2;
  item.live_photo = q + "7";
  item.fullview = 1;
  item.bucket_id = q + "8";
  item.volume_name = q + "9";
  item.relative_path = q + "10";
  item.virtual_video_id = q + "11";
  item.media_type = 3;
  item.bucket_display_name = q + "12";
  TLocalFileInfo local;
  local.Init(42, Path("/p/" + q + ".jpg"), q + "t", q + ".jpg", Path("/p/" + q), 65536, false);

  // Writes the same record twice: for album 7 with the text statements and for album 8 with
  // SaveFileRows. The two rows may then differ only in Id and album, which is what "rows" leaves
  // out. The group name is the same in both, so it is compared too.
  auto write = [&](bool update) {
    item.SetGroupInfo(7, q + "13");
    local.groupID = 7;
    ASSERT_TRUE(update ? db.UpdateBackInfoItem(&item, err) : db.InsertBackInfoItem(&item, err)) << err;
    ASSERT_TRUE(update ? db.UpdateLocalFileInfo(&local, err) : db.InsertLocalFileInfo(&local, err)) << err;
    item.SetGroupInfo(8, q + "13");
    local.groupID = 8;
    // Takes no insert or update flag, so it has to choose by whether the row exists. The counts of
    // 2 at the end show that the second write added no row.
    ASSERT_TRUE(db.SaveFileRows(&item, &local, err)) << err;
  };
  // Both rows of a table, every column but the key and the album with its value and its type.
  auto rows = [&](const std::string& table, const std::string& group) {
    // The column names come from the table itself, so a column added later is compared without a
    // change here.
    const std::string columns = Cli(file, "select group_concat(name, ',') from pragma_table_info('" + table +
                                              "') where name not in ('Id', '" + group + "');");
    std::string select = "select ";
    std::string name;
    for (char c : columns + ",") {
      if (c == ',' || c == '\n') {
        // Each column turns into value, colon, type and bar, so a size of 65536 prints as
        // "65536:integer|". The type matters because a number stored as text would otherwise look
        // the same.
        if (!name.empty()) select += name + " || ':' || typeof(" + name + ") || '|' || ";
        name.clear();
      } else {
        name += c;
      }
    }
    // Each piece ends with a concatenation operator, so the empty literal is needed as the last
    // operand.
    return Cli(file, select + "'' from " + table + " order by " + group + ";");
  };
  // The output has one line per album. It is cut after the first newline, and both halves, newline
  // included, must be equal.
  auto same = [&](const std::string& table, const std::string& group) {
    const std::string both = rows(table, group);
    const auto cut = both.find('\n');
    ASSERT_NE(cut, std::string::npos) << both;
    EXPECT_EQ(both.substr(0, cut + 1), both.substr(cut + 1)) << table;
  };
  write(false);
  same("BackInfoItemData", "logical_group_id");
  same("LocalFileInfo", "groupID");
  // New values for the second round, so that an update that did nothing in one of the two ways
  // would leave the rows different.
  item.size = 70000;
  item.display_name = q + "renamed";
  local.LocalFilePath = Path("/p/" + q + "(1).jpg");
  local.FileSize = 70000;
  write(true);
  same("BackInfoItemData", "logical_group_id");
  same("LocalFileInfo", "groupID");
  EXPECT_EQ(Cli(file, "select count(*) from BackInfoItemData;"), "2\n");
  EXPECT_EQ(Cli(file, "select count(*) from LocalFileInfo;"), "2\n");
  // Guards against both ways failing alike: the new size must have arrived, and as an integer.
  EXPECT_TRUE(Has(rows("LocalFileInfo", "groupID"), "70000:integer"));
}

// One saved file's rows, as the file backup commits them.
void SaveOneFile(TAlbumDB& db, long long phoneId, std::string& err) {
  BackInfoItemData item;
  item.phone_id = phoneId;
  item.display_name = "IMG_" + std::to_string(phoneId) + ".jpg";
  item.SetGroupInfo(7, "Camera");
  TLocalFileInfo local;
  local.Init(phoneId, Path("/p/" + item.display_name), "t", item.display_name, Path("/p"), 10, false);
  local.groupID = 7;
  // A failed ASSERT leaves only this helper; the calling test goes on and its own checks then
  // fail.
  ASSERT_TRUE(db.SaveFileRows(&item, &local, err)) << err;
}

TEST_F(AlbumDB, RunModeKeepsEveryCommitAndLeavesThePlainFileBehind) {
  ASSERT_TRUE(Configure()) << err;
  EXPECT_EQ(Cli(file, "PRAGMA journal_mode;"), "delete\n");
  // Two rounds show that run mode can be entered again after it was ended. The run number doubles
  // as the phone id, so after each round both tables hold exactly that many rows.
  for (long long run = 1; run <= 2; ++run) {
    ASSERT_TRUE(db.BeginRunWrites());
    // WAL mode is recorded in the file itself, so the separate sqlite3 process sees it as well.
    EXPECT_EQ(Cli(file, "PRAGMA journal_mode;"), "wal\n");
    SaveOneFile(db, run, err);
    // Another reader sees the commit while the library still holds the log.
    EXPECT_EQ(Cli(file, "select count(*) from LocalFileInfo where PhoneFileID = " + std::to_string(run) + ";"), "1\n");
    db.EndRunWrites();
    EXPECT_EQ(Cli(file, "PRAGMA journal_mode;"), "delete\n");
    // Once the run has ended, the index must be a single file again, with no log or shared memory
    // file beside it.
    EXPECT_FALSE(fs::exists(file + "-wal")) << run;
    EXPECT_FALSE(fs::exists(file + "-shm")) << run;
    EXPECT_EQ(Cli(file, "select count(*) from BackInfoItemData; select count(*) from LocalFileInfo;"),
              std::to_string(run) + "\n" + std::to_string(run) + "\n");
  }
  // Writes between runs go through the rollback journal again.
  SaveOneFile(db, 3, err);
  EXPECT_EQ(Cli(file, "PRAGMA journal_mode; select count(*) from LocalFileInfo;"), "delete\n3\n");
}

TEST_F(AlbumDB, AReaderHoldingTheIndexDelaysTheEndOfARunOnlyBriefly) {
  ASSERT_TRUE(Configure()) << err;
  ASSERT_TRUE(db.BeginRunWrites());
  SaveOneFile(db, 1, err);
  // The reader's transaction holds the file from its select until it has slept; the marker
  // says the select has run (its printed row waits in the program's buffer).
  const std::string folder = testsupport::MakeTempDir("reader");
  const std::string out = folder + "/out", marker = folder + "/reading";
  testsupport::ChildToFile reader;
  // The program runs its arguments in order. BEGIN with the select takes a read lock on the file,
  // the touch reports that, the sleep keeps the transaction open for six seconds, and COMMIT lets
  // go.
  ASSERT_TRUE(reader.Start({testsupport::FindProgram("sqlite3"), "-batch", file, "BEGIN;",
                            "select count(*) from LocalFileInfo;", ".shell touch '" + marker + "'",
                            ".shell sleep 6", "COMMIT;"},
                           out));
  // Polls every 20 ms for about five seconds at most, so a reader that never starts fails the test
  // and does not hang it.
  for (int waited = 0; waited < 5000 && !fs::exists(marker); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(marker));

  const auto start = std::chrono::steady_clock::now();
  db.EndRunWrites();
  // The reader holds the file for about six seconds, so staying under four proves that
  // EndRunWrites gives up waiting and does not sit out the reader.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // The reader must finish normally with the one committed row in its output: ending the run did
  // not disturb its open transaction.
  EXPECT_EQ(reader.Wait(10000), 0);
  EXPECT_EQ(testsupport::ReadFile(out), "1\n");

  // Nothing committed was lost, and the next run's end brings the plain file back.
  EXPECT_EQ(Cli(file, "select count(*) from LocalFileInfo;"), "1\n");
  ASSERT_TRUE(db.BeginRunWrites());
  SaveOneFile(db, 2, err);
  db.EndRunWrites();
  EXPECT_EQ(Cli(file, "PRAGMA journal_mode; select count(*) from LocalFileInfo;"), "delete\n2\n");
  EXPECT_FALSE(fs::exists(file + "-wal"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

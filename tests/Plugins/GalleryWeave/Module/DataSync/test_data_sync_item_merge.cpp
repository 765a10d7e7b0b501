// A cloud change of an item the store knows, in an incremental run: moves of the original (into a
// new folder, onto a file, by a new file name onto another item's original, out of the album
// folder), the downloads that missing files or a new digest need, pending local edits kept, a
// pending move the feed already shows done, removals, unsupported statuses, the newer of two
// matching rows, and videos in a group. Rows are read with sqlite3, files with md5sum; the feed is
// scripted and the engine paused.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Plugins/GalleryWeave/support/FeedFixture.h"
#include "tests/Plugins/GalleryWeave/support/ItemFeed.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::ItemFeed;
using AlbumSpace::DataSync;

// Handed to GetCloudMetaData as the run mode by both of its callers, Download and the group video
// test.
constexpr int kIncremental = 1;

// Each case runs in the same order: Reset clears store and folder, Put and SeedRow lay out the
// known item, Download feeds one cloud item through GetCloudMetaData, and the rows and files are
// read back. The cases share one engine, one album folder and one database, so a case that skips
// Reset would see the rows of the one before.
class ItemMerge : public albumtest::FeedFixture<ItemFeed> {
 protected:
  ItemMerge() : FeedFixture("md5sum", true) {}
  void Reset() {
    // Clearing sqlite_sequence restarts SQLite's autoincrement counters along with the rows, so
    // ids do not depend on the cases that ran before.
    Sql("delete from AlbumFront; delete from AlbumLocal; delete from sqlite_sequence; "
        "update AlbumConfig set MetaLocalVersion=5;");
    // The whole folder goes, so files that an earlier case moved or added, such as /Trips/a.jpg,
    // cannot meet the next case.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/thumb");
    std::filesystem::create_directories(dir + "/DCIM/Camera");
    engine->Scheduler()->progressState = 0;
    ResetRun(5, 5);
  }
  // One known item: its AlbumFront row (the values list after _id) and its AlbumLocal row.
  void SeedRow(long long id, const std::string& metaId, const std::string& original, int status, int userStatus,
               int userAction, const std::string& md5, long long createTime = 1700000000123LL) {
    // The file name is what follows the last slash: /DCIM/Camera/a.jpg gives a.jpg.
    const std::string name = original.substr(original.rfind('/') + 1);
    // Version 11 and modifiedTime 100 lie below what Cloud sends, so a merge shows in both. The
    // task values 9, 9, 9 and the 3 are marks: a case that reads back 9|9|9|3 proves that its
    // AlbumLocal row was not touched. Id 1 gets the thumbnail /thumb/00001.jpg, which the tests
    // put on disk under that name. The texts are pasted into the SQL unescaped, so they must hold
    // no single quote.
    Sql("insert into AlbumFront (_id, metaId, fileName, original_data, status, user_status, user_action, version, "
        "modifiedTime, md5, thumb_data, save_dir, clientCreateTime) values (" +
        std::to_string(id) + ", '" + metaId + "', '" + name + "', '" + original + "', " + std::to_string(status) +
        ", " + std::to_string(userStatus) + ", " + std::to_string(userAction) + ", 11, 100, '" + md5 +
        "', '/thumb/0000" + std::to_string(id) + ".jpg', '" + dir + "', " + std::to_string(createTime) +
        "); insert into AlbumLocal (front_id, md5, schedule_task, updated_task, original_task, renew_times) values (" +
        std::to_string(id) + ", '" + md5 + "', 9, 9, 9, 3);");
  }
  // Builds the cloud's side of the item at version 20, against 11 in the seeded row. Folder id and
  // alias are not set here; they stay as ItemFeed::Item gives them.
  static Json::Value Cloud(const std::string& metaId, const std::string& clientPath, const std::string& fileName,
                           int status, const std::string& md5) {
    Json::Value i = ItemFeed::Item(metaId, status, fileName);
    i["clientPath"] = clientPath;
    i["version"] = static_cast<Json::Int64>(20);
    i["modifiedTime"] = static_cast<Json::Int64>(1700000000999LL);
    i["storage"]["singleFilePartCheckSum"] = md5;
    return i;
  }
  // Queues a single page holding just this item and runs the download on it. The caller gets
  // GetCloudMetaData's own return value; what the call leaves in ok is not checked.
  bool Download(const Json::Value& item) {
    Json::Value list(Json::arrayValue);
    list.append(item);
    feed.Add(ItemFeed::Page(false, Json::Int64(9), list));
    bool ok = true;
    return engine->GetCloudMetaData(kIncremental, ok);
  }
  // One line per row, columns joined by "|" in the order the expected strings use; an empty table
  // gives an empty string without a line end.
  std::string Front() {
    return Sql("select metaId, original_data, fileName, status, user_status, user_action, version, modifiedTime "
               "from AlbumFront order by _id;");
  }
  // Order is schedule, updated, original, renew_times. 5|0|1|0 is a row with both downloads queued
  // and its retry count back at 0.
  std::string Tasks() {
    return Sql("select schedule_task, updated_task, original_task, renew_times from AlbumLocal order by front_id;");
  }
};

// Every case starts from the same intact item and differs in what else lies on disk and in the
// path, name or digest the cloud sends. A move that succeeds needs no download; a taken target, a
// missing original or a new digest queues both.
TEST_F(ItemMerge, FilesAndDownloadsOfAMergedItem) {
  struct Row {
    const char* name;
    std::function<void()> files;  // besides the original at /DCIM/Camera/a.jpg and its thumbnail
    const char* clientPath;
    const char* fileName;
    bool otherDigest;
    const char* originalAt;  // where the item's bytes are afterwards
    const char* tasks;
    const char* front;  // original_data in the row afterwards
  };
  const std::string a = "picture A";
  const std::string other = "another item's picture";
  Reset();
  Put("/DCIM/Camera/a.jpg", a);
  const std::string md5A = Md5("/DCIM/Camera/a.jpg");
  // The second digest comes from a probe file inside the album folder; the Reset at the start of
  // each case removes it before the merge runs.
  const std::string md5Other = [&] {
    Put("/probe", other);
    return Md5("/probe");
  }();
  // In 0|0|0|3 the three tasks are cleared while the seeded 3 stays. In the two cases with a taken
  // target the row already names the new path, though the item's bytes are still at the old one,
  // so the original is queued for download.
  const std::vector<Row> rows = {
      {"unchanged and intact", [] {}, "/DCIM/Camera", "a.jpg", false, "/DCIM/Camera/a.jpg", "0|0|0|3",
       "/DCIM/Camera/a.jpg"},
      {"into a new folder", [] {}, "/Trips/2024/May", "a.jpg", false, "/Trips/2024/May/a.jpg", "0|0|0|3",
       "/Trips/2024/May/a.jpg"},
      {"onto a file at the new path", [&] { Put("/Trips/a.jpg", other); }, "/Trips", "a.jpg", false,
       "/DCIM/Camera/a.jpg", "5|0|1|0", "/Trips/a.jpg"},
      {"by a new file name onto another item's original", [&] { Put("/DCIM/Camera/b.jpg", other); },
       "/DCIM/Camera", "b.jpg", false, "/DCIM/Camera/a.jpg", "5|0|1|0", "/DCIM/Camera/b.jpg"},
      {"by a new file name", [] {}, "/DCIM/Camera", "c.jpg", false, "/DCIM/Camera/c.jpg", "0|0|0|3",
       "/DCIM/Camera/c.jpg"},
      {"out of the album folder", [] {}, "/../outside", "a.jpg", false, "/DCIM/Camera/a.jpg", "0|0|0|3",
       "/../outside/a.jpg"},
      {"a new digest", [] {}, "/DCIM/Camera", "a.jpg", true, "/DCIM/Camera/a.jpg", "5|0|1|0", "/DCIM/Camera/a.jpg"},
      {"no original anywhere", [&] { std::filesystem::remove(dir + "/DCIM/Camera/a.jpg"); }, "/Trips", "a.jpg",
       false, nullptr, "5|0|1|0", "/Trips/a.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/DCIM/Camera/a.jpg", a);
    Put("/thumb/00001.jpg", "thumb");
    SeedRow(1, "m1", "/DCIM/Camera/a.jpg", 2, 2, 0, md5A);
    // Must come after the original is put in place, because one case deletes it here.
    row.files();
    EXPECT_TRUE(Download(Cloud("m1", row.clientPath, row.fileName, 2, row.otherDigest ? md5Other : md5A)));
    EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
    EXPECT_EQ(Sql("select original_data, thumb_data from AlbumFront;"),
              std::string(row.front) + "|/thumb/00001.jpg\n");
    EXPECT_EQ(Tasks(), std::string(row.tasks) + "\n");
    // Null means that the item's bytes are nowhere on disk, so there is no path to check.
    if (row.originalAt) {
      EXPECT_EQ(Md5(row.originalAt), md5A);
    }
    // Nothing else was overwritten or left behind.
    if (std::string(row.name).find("onto") != std::string::npos) {
      // Reached by the two cases whose name contains "onto", so the wording of the names decides
      // which check runs. The file that already held the target path must keep its own bytes.
      EXPECT_EQ(Md5(std::string(row.front)), md5Other);
    } else if (row.originalAt && std::string(row.originalAt) != "/DCIM/Camera/a.jpg") {
      // Md5 gives "-" for a missing file: after a move into a new folder or to c.jpg, nothing may
      // stay at the old path.
      EXPECT_EQ(Md5("/DCIM/Camera/a.jpg"), "-");
    }
    // /../outside below the album folder resolves to a sibling of it, which the merge must not
    // create.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "outside"));
    EXPECT_NE(Md5("/thumb/00001.jpg"), "-");
  }
}

// Local edits waiting in user_status or user_action limit what a cloud change may overwrite. Each
// case compares the whole row, the tasks, the files and the two notifications.
TEST_F(ItemMerge, PendingEditsRemovalsAndTheDecision) {
  struct Row {
    const char* name;
    int status, userStatus, userAction;  // the local row
    Json::Value cloud;
    // What GetCloudMetaData is expected to return. It is true even for the removal that matches by
    // path alone and changes nothing, and false just for status 7.
    bool merged;
    const char* front;  // metaId|original_data|fileName|status|user_status|user_action|version|modifiedTime
    const char* tasks;
    int deleted, started;  // HAS_DELETE_DATA and SYNC_PROCESS_NOTIFY sent
  };
  // Row and cloud item agree on this digest, but it is not computed from the file on disk; the
  // cases that merge in full expect both downloads queued.
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  auto cloud = [&](int status, const char* fileName = "a.jpg", const char* metaId = "m1") {
    return Cloud(metaId, "/DCIM/Camera", fileName, status, md5);
  };
  // In the first case the row waits with user_status 4 while the cloud sends b.jpg: version goes
  // from 11 to 20 and the time is taken over, but the name stays a.jpg, user_status stays 4 and
  // the tasks stay 9|9|9|3.
  const std::vector<Row> rows = {
      {"pending trash, cloud renames: version, time and status only", 2, 4, 0, cloud(2, "b.jpg"), true,
       "m1|/DCIM/Camera/a.jpg|a.jpg|2|4|0|20|1700000000999", "9|9|9|3", 0, 1},
      {"pending trash, cloud trashed too: merged", 2, 4, 0, cloud(4), true,
       "m1|/DCIM/Camera/a.jpg|a.jpg|4|4|0|20|1700000000999", "5|0|1|0", 1, 0},
      {"pending move: version and time only", 2, 2, 2, cloud(3, "b.jpg"), true,
       "m1|/DCIM/Camera/a.jpg|a.jpg|2|2|2|20|1700000000999", "9|9|9|3", 0, 1},
      {"no edit, cloud trashed", 2, 2, 0, cloud(3), true, "m1|/DCIM/Camera/a.jpg|a.jpg|3|3|0|20|1700000000999",
       "5|0|1|0", 1, 1},
      {"removed by metaId", 2, 2, 0, cloud(5), true, "", "", 1, 0},
      {"removed, matching only by path", 2, 2, 0, cloud(6, "a.jpg", "m-other"), true,
       "m1|/DCIM/Camera/a.jpg|a.jpg|2|2|0|11|100", "9|9|9|3", 0, 0},
      {"status 7 is not merged", 2, 2, 0, cloud(7), false, "m1|/DCIM/Camera/a.jpg|a.jpg|2|2|0|11|100", "9|9|9|3",
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/DCIM/Camera/a.jpg", "picture A");
    Put("/thumb/00001.jpg", "thumb");
    SeedRow(1, "m1", "/DCIM/Camera/a.jpg", row.status, row.userStatus, row.userAction, md5);
    EXPECT_EQ(Download(row.cloud), row.merged);
    EXPECT_EQ(Front(), *row.front ? std::string(row.front) + "\n" : std::string());
    EXPECT_EQ(Tasks(), *row.tasks ? std::string(row.tasks) + "\n" : std::string());
    EXPECT_EQ(Sent("HAS_DELETE_DATA"), row.deleted);
    EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), row.started);
    if (!*row.front) {
      // Gone with its files.
      EXPECT_EQ(Md5("/DCIM/Camera/a.jpg"), "-");
      EXPECT_EQ(Md5("/thumb/00001.jpg"), "-");
    } else {
      // A row that survives keeps its original on disk, also when it is now trashed.
      EXPECT_NE(Md5("/DCIM/Camera/a.jpg"), "-");
    }
  }
}

// A move chosen here (to the album in folderId, its task pair waiting) meets a cloud change of the
// item: shown in the chosen album as chosen, the move is done and its mark and pair go; anywhere
// else, with another alias chosen too, or with no album chosen, both stay for the edit to be sent.
TEST_F(ItemMerge, AMoveTheFeedShowsDoneLosesItsMark) {
  struct Row {
    const char* name;
    const char* chosen;  // folderId of the row
    const char* alias;   // clientPathAlias of the row
    int userStatus;
    const char* pair;    // schedule_task, updated_task waiting
    const char* front;   // status|user_status|user_action|folderId|version
    const char* tasks;   // schedule|updated|original|renew_times
  };
  // The mark and the task pair are judged separately. With 2, 8 waiting and the item shown as
  // chosen, user_action drops to 0 and the pair to 0|0; with 3, 3 waiting the mark still goes but
  // the pair stays. Version becomes 20 in every case, so a waiting edit does not hold the version
  // back.
  const std::vector<Row> rows = {
      {"shown in the chosen album: merged", "f1", "Camera", 2, "2, 8", "2|2|0|f1|20", "0|0|0|0"},
      {"shown elsewhere: the move waits", "f2", "Camera", 2, "2, 8", "2|2|2|f2|20", "2|8|0|0"},
      {"shown in the album, another alias chosen: the edit waits", "f1", "Holiday", 2, "2, 8", "2|2|2|f1|20",
       "2|8|0|0"},
      {"no album chosen: the move waits", "", "Camera", 2, "2, 8", "2|2|2||20", "2|8|0|0"},
      {"shown, a trash chosen too: that stays", "f1", "Camera", 4, "2, 8", "2|4|0|f1|20", "0|0|0|0"},
      {"shown, another pair waits: it stays", "f1", "Camera", 4, "3, 3", "2|4|0|f1|20", "3|3|0|0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/DCIM/Camera/a.jpg", "picture A");
    Put("/thumb/00001.jpg", "thumb");
    // Taken from the real file, so that the original counts as intact and no download mixes into
    // the expected tasks.
    const std::string md5 = Md5("/DCIM/Camera/a.jpg");
    SeedRow(1, "m1", "/DCIM/Camera/a.jpg", 2, row.userStatus, 2, md5);
    // The rest as the cloud lists it.
    Sql("update AlbumFront set folderId='" + std::string(row.chosen) + "', clientPathAlias='" + row.alias +
        "', clientPathMode=0, groupId='0', groupType=0, indexInGroup=0; update AlbumLocal set original_task=0, "
        "renew_times=0, (schedule_task, updated_task)=(" + row.pair + ");");
    EXPECT_TRUE(Download(Cloud("m1", "/DCIM/Camera", "a.jpg", 2, md5)));
    EXPECT_EQ(Sql("select status, user_status, user_action, folderId, version from AlbumFront;"),
              std::string(row.front) + "\n");
    EXPECT_EQ(Tasks(), std::string(row.tasks) + "\n");
  }
}

// The cloud item matches row 1 by metaId and row 2 by path. Row 1 has the later clientCreateTime
// (...200 against ...100) and takes the new path and version 20; row 2 keeps version 11, and both
// rows then name the same original.
TEST_F(ItemMerge, TheNewerOfTwoMatchingRowsIsMerged) {
  Reset();
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  SeedRow(1, "m1", "/Old/x.jpg", 2, 2, 0, md5, 1700000000200LL);
  SeedRow(2, "m2", "/DCIM/Camera/a.jpg", 2, 2, 0, md5, 1700000000100LL);
  EXPECT_TRUE(Download(Cloud("m1", "/DCIM/Camera", "a.jpg", 2, md5)));
  EXPECT_EQ(Sql("select _id, metaId, original_data, version from AlbumFront order by _id;"),
            "1|m1|/DCIM/Camera/a.jpg|20\n2|m2|/DCIM/Camera/a.jpg|11\n");
  EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
}

TEST_F(ItemMerge, VideosInAGroupGetNoThumbnailRequest) {
  struct Row {
    const char* groupId;
    int mediaType, groupType;
    int schedule;
  };
  Reset();
  Json::Value list(Json::arrayValue);
  // The last three entries each change one value of the first: groupId to "0", mediaType to 1,
  // groupType to 1. Each change alone brings the thumbnail request, schedule_task 5, back.
  const std::vector<Row> rows = {{"g1", 3, 2, 0}, {"", 3, 2, 0}, {"0", 3, 2, 5}, {"g1", 1, 2, 5}, {"g1", 3, 1, 5}};
  std::string expected;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Json::Value i = ItemFeed::Item("v" + std::to_string(k));
    i["groupId"] = rows[k].groupId;
    i["mediaType"] = rows[k].mediaType;
    i["groupType"] = rows[k].groupType;
    list.append(i);
    // The original is queued for all of them; only schedule_task varies. Entry 2 gives v2|5|0|1|0.
    expected += "v" + std::to_string(k) + "|" + std::to_string(rows[k].schedule) + "|0|1|0\n";
  }
  feed.Add(ItemFeed::Page(false, Json::Int64(9), list));
  bool ok = true;
  EXPECT_TRUE(engine->GetCloudMetaData(kIncremental, ok));
  // The inner join drops an item without its AlbumLocal row, so such an item fails the comparison
  // too. Ordering by _id relies on the rows being inserted in list order.
  EXPECT_EQ(Sql("select f.metaId, l.schedule_task, l.updated_task, l.original_task, l.renew_times from AlbumFront "
                "f join AlbumLocal l on l.front_id=f._id order by f._id;"),
            expected);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

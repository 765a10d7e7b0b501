// A full item resync over a store that has rows: a picture added here that the cloud already holds
// is adopted (its file moved to the cloud's path, its pending upload dropped, a trash edit turned
// into a task pair), pending edits become task pairs after the merge (a move the listing already
// shows done none), a current row stays as it is; two rows matching one cloud item pair its own row
// and leave the other; then the sweep of the rows the cloud did not list: intact ones are queued
// for upload, a local picture while its original is there, broken ones dropped with their files
// left, and a failed lookup ends it. Rows are read with sqlite3, files with md5sum.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Plugins/GalleryWeave/support/FeedFixture.h"
#include "tests/Plugins/GalleryWeave/support/ItemFeed.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::ItemFeed;
using AlbumSpace::DataSync;

constexpr int kFull = 0;

class ItemPairing : public albumtest::FeedFixture<ItemFeed> {
 protected:
  ItemPairing() : FeedFixture("md5sum", true) {}
  void Reset() {
    Sql("delete from AlbumFront; delete from AlbumLocal; delete from sqlite_sequence; "
        "update AlbumConfig set MetaLocalVersion=0;");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/thumb");
    ResetRun(0, 5);
  }
  void SeedRow(long long id, const std::string& metaId, const std::string& original, int status, int userStatus,
               int userAction, long long version, const std::string& md5, int schedule = 0) {
    char thumb[32];
    std::snprintf(thumb, sizeof(thumb), "/thumb/%05lld.jpg", id);
    Sql("insert into AlbumFront (_id, metaId, fileName, original_data, status, user_status, user_action, user_sync, "
        "version, md5, thumb_data, save_dir, clientCreateTime) values (" +
        std::to_string(id) + ", '" + metaId + "', 'a.jpg', '" + original + "', " + std::to_string(status) + ", " +
        std::to_string(userStatus) + ", " + std::to_string(userAction) + ", 0, " + std::to_string(version) + ", '" +
        md5 + "', '" + thumb + "', '" + dir + "', " + std::to_string(1700000000000LL + id) +
        "); insert into AlbumLocal (front_id, md5, schedule_task, updated_task, original_task, renew_times) values (" +
        std::to_string(id) + ", '" + md5 + "', " + std::to_string(schedule) + ", 0, 0, 0);");
  }
  static Json::Value Cloud(const std::string& metaId, const std::string& clientPath, int status, long long version,
                           const std::string& md5) {
    Json::Value i = ItemFeed::Item(metaId, status, "a.jpg");
    i["clientPath"] = clientPath;
    i["version"] = static_cast<Json::Int64>(version);
    i["storage"]["singleFilePartCheckSum"] = md5;
    return i;
  }
  // A full run over the listed items; the temporary table stays for the sweep.
  void FullRun(const Json::Value& items) {
    feed.Add(ItemFeed::Page(false, Json::Int64(30), items));
    engine->Store()->CreateTempMetaDb();
    bool ok = true;
    engine->GetCloudMetaData(kFull, ok);
    EXPECT_TRUE(engine->metaListingComplete.load());
  }
};

TEST_F(ItemPairing, ACloudItemMeetsTheLocalRow) {
  struct Row {
    const char* name;
    int status, userStatus, userAction;  // the local row
    bool local;                           // a picture added here, never uploaded
    bool sameDigest;
    long long localVersion;
    int cloudStatus;
    const char* cloudPath;
    const char* front;  // metaId|original_data|status|user_status|user_action|version
    const char* tasks;  // schedule|updated
    const char* originalAt;
  };
  // A local picture meets the cloud item at its own path, whose metaId it carries.
  const std::vector<Row> rows = {
      {"adopted: the pending upload is dropped", 2, 2, 0, true, true, -1, 2, "/DCIM", "m1|/DCIM/a.jpg|2|2|0|20",
       "0|0", "/DCIM/a.jpg"},
      {"adopted while the cloud copy is in the trash", 2, 2, 0, true, true, -1, 3, "/DCIM",
       "m1|/DCIM/a.jpg|3|3|0|20", "2|7", "/DCIM/a.jpg"},
      {"adopted while trashed here", 2, 4, 0, true, true, -1, 2, "/DCIM", "m1|/DCIM/a.jpg|2|2|0|20", "3|3",
       "/DCIM/a.jpg"},
      {"another digest: not adopted, merged as older", 2, 2, 0, true, false, -1, 2, "/DCIM",
       "m1|/DCIM/a.jpg|2|2|0|20", "5|0", "/DCIM/a.jpg"},
      {"current and nothing pending: untouched", 2, 2, 0, false, true, 20, 2, "/Trips", "m1|/DCIM/a.jpg|2|2|0|20",
       "1|0", "/DCIM/a.jpg"},
      {"deleted for good here: merged though current", 2, 5, 0, false, true, 20, 2, "/Trips",
       "m1|/Trips/a.jpg|2|2|0|20", "0|0", "/Trips/a.jpg"},
      {"moved here, older: merged, then the move pair", 2, 2, 2, false, true, 11, 2, "/Trips",
       "m1|/Trips/a.jpg|2|2|0|20", "2|8", "/Trips/a.jpg"},
      {"trashed here, current: the trash pair alone", 2, 4, 0, false, true, 20, 2, "/Trips",
       "m1|/DCIM/a.jpg|2|4|0|20", "3|3", "/DCIM/a.jpg"},
      {"restored here, cloud in the trash, older", 3, 2, 0, false, true, 11, 4, "/Trips", "m1|/Trips/a.jpg|4|4|0|20",
       "2|7", "/Trips/a.jpg"},
      // Nothing pending here: another client's move to the trash is taken, not undone.
      {"in an album here, cloud in the trash, older", 2, 2, 0, false, true, 11, 4, "/Trips",
       "m1|/Trips/a.jpg|4|4|0|20", "0|0", "/Trips/a.jpg"},
  };
  const std::string picture = "picture A";
  Reset();
  Put("/probe", picture);
  const std::string md5 = Md5("/probe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/DCIM/a.jpg", picture);
    Put("/thumb/00001.jpg", "thumb");
    // A second row keeps the table from reading as empty.
    SeedRow(2, "m-kept", "/Kept/k.jpg", 2, 2, 0, 3, md5);
    SeedRow(1, row.local ? "/DCIM/a.jpg" : "m1", "/DCIM/a.jpg", row.status, row.userStatus, row.userAction,
            row.localVersion, md5, 1);
    Json::Value list(Json::arrayValue);
    list.append(
        Cloud("m1", row.cloudPath, row.cloudStatus, 20, row.sameDigest ? md5 : "ffffffffffffffffffffffffffffffff"));
    FullRun(list);
    engine->Store()->DeleteTempMetaDb();
    EXPECT_EQ(Sql("select metaId, original_data, status, user_status, user_action, version from AlbumFront where "
                  "_id=1;"),
              std::string(row.front) + "\n");
    EXPECT_EQ(Sql("select schedule_task, updated_task from AlbumLocal where front_id=1;"), std::string(row.tasks) + "\n");
    EXPECT_EQ(Md5(row.originalAt), md5);
    EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "2\n");
  }
}

// A move chosen here, its pair waiting, when the full listing already shows the item in the
// chosen album: the mark and the pair go, whether the row was older or current.
TEST_F(ItemPairing, AMoveTheListingShowsDoneLosesItsMark) {
  struct Row {
    const char* name;
    const char* chosen;
    long long localVersion;
    const char* front;  // user_action|folderId|version
    const char* tasks;  // schedule|updated
  };
  const std::vector<Row> rows = {
      {"shown, older: merged, no move", "f1", 11, "0|f1|20", "0|0"},
      {"shown, current: no move", "f1", 20, "0|f1|20", "0|0"},
      {"shown elsewhere, older: merged, then the move pair", "f2", 11, "0|f1|20", "2|8"},
  };
  const std::string picture = "picture A";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/DCIM/a.jpg", picture);
    Put("/thumb/00001.jpg", "thumb");
    const std::string md5 = Md5("/DCIM/a.jpg");
    SeedRow(2, "m-kept", "/Kept/k.jpg", 2, 2, 0, 3, md5);
    SeedRow(1, "m1", "/DCIM/a.jpg", 2, 2, 2, row.localVersion, md5, 2);
    Sql("update AlbumFront set folderId='" + std::string(row.chosen) +
        "', clientPathAlias='Camera', clientPathMode=0, groupId='0', groupType=0, indexInGroup=0 where _id=1; "
        "update AlbumLocal set updated_task=8 where front_id=1;");
    Json::Value list(Json::arrayValue);
    list.append(Cloud("m1", "/DCIM", 2, 20, md5));
    FullRun(list);
    engine->Store()->DeleteTempMetaDb();
    EXPECT_EQ(Sql("select user_action, folderId, version from AlbumFront where _id=1;"), std::string(row.front) + "\n");
    EXPECT_EQ(Sql("select schedule_task, updated_task from AlbumLocal where front_id=1;"), std::string(row.tasks) + "\n");
  }
}

TEST_F(ItemPairing, TheSweepQueuesIntactRowsAndDropsBrokenOnes) {
  struct Row {
    const char* name;
    bool local;
    bool original, thumb, sameDigest;
    bool listed;
    const char* after;  // the schedule_task left, or "gone"
  };
  const std::vector<Row> rows = {
      {"listed", false, false, false, false, true, "0"},
      {"cloud item, intact", false, true, true, true, false, "1"},
      {"cloud item, another digest", false, true, true, false, false, "gone"},
      {"cloud item, no original", false, false, true, true, false, "gone"},
      {"local picture, intact", true, true, true, true, false, "1"},
      {"local picture without thumbnail", true, true, false, true, false, "1"},
      {"local picture, another digest", true, true, true, false, false, "1"},
      {"local picture without original", true, false, true, true, false, "gone"},
  };
  Reset();
  Put("/probe", "picture");
  const std::string md5 = Md5("/probe");
  Json::Value listed(Json::arrayValue);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    const long long id = static_cast<long long>(k) + 1;
    const std::string path = "/P/" + std::to_string(id) + ".jpg";
    char thumb[32];
    std::snprintf(thumb, sizeof(thumb), "/thumb/%05lld.jpg", id);
    if (row.original) Put(path, "picture");
    if (row.thumb) Put(thumb, "thumb");
    SeedRow(id, row.local ? path : "c" + std::to_string(id), path, 2, 2, 0, 3,
            row.sameDigest ? md5 : "ffffffffffffffffffffffffffffffff");
    if (row.listed) listed.append(Cloud("c" + std::to_string(id), "/P", 2, 3, md5));
  }
  FullRun(listed);
  EXPECT_EQ(engine->LocalCompareCloudMeta(), 0);
  engine->Store()->DeleteTempMetaDb();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    const std::string id = std::to_string(k + 1);
    const std::string schedule = Sql("select schedule_task from AlbumLocal where front_id=" + id + ";");
    const std::string front = Sql("select count(*) from AlbumFront where _id=" + id + ";");
    if (std::string(rows[k].after) == "gone") {
      EXPECT_EQ(front, "0\n");
      EXPECT_EQ(schedule, "");
      // Its files stay on disk.
      if (rows[k].thumb) {
        EXPECT_NE(Md5("/thumb/0000" + id + ".jpg"), "-");
      }
    } else {
      EXPECT_EQ(front, "1\n");
      EXPECT_EQ(schedule, std::string(rows[k].after) + "\n");
    }
  }
}

TEST_F(ItemPairing, TheSweepVisitsEveryRowWhileItDeletes) {
  Reset();
  Put("/probe", "picture");
  const std::string md5 = Md5("/probe");
  // The newest 100 (first in the store's order) have no files, the other 150 are intact.
  std::string values;
  std::string locals;
  for (int id = 1; id <= 250; ++id) {
    const std::string path = "/P/" + std::to_string(id) + ".jpg";
    char thumb[32];
    std::snprintf(thumb, sizeof(thumb), "/thumb/%05d.jpg", id);
    if (id <= 150) {
      Put(path, "picture");
      Put(thumb, "thumb");
    }
    values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(id) + ", 'c" + std::to_string(id) +
              "', '" + path + "', 2, 2, '" + md5 + "', '" + thumb + "', '" + dir + "', " + std::to_string(id) + ")";
    locals += std::string(locals.empty() ? "" : ",") + "(" + std::to_string(id) + ", 0, 0)";
  }
  Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, md5, thumb_data, save_dir, "
      "clientCreateTime) values " + values + "; insert into AlbumLocal (front_id, schedule_task, updated_task) values " +
      locals + ";");
  FullRun(Json::Value(Json::arrayValue));
  EXPECT_EQ(engine->LocalCompareCloudMeta(), 0);
  engine->Store()->DeleteTempMetaDb();
  EXPECT_EQ(Sql("select count(*), min(_id), max(_id) from AlbumFront;"), "150|1|150\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal where schedule_task=1;"), "150\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal;"), "150\n");
}

// The cloud item's own row (older, elsewhere) and a newer row at the cloud's path: the own row is
// paired, the other keeps its identity, and neither this pass nor the next change of the item
// fails on the unique metaId.
TEST_F(ItemPairing, TwoRowsMatchingOneCloudItem) {
  struct Row {
    const char* name;
    const char* otherMetaId;  // the newer row at the cloud's path
    bool sameDigest;          // its file has the cloud item's digest
    const char* otherTasks;   // its schedule|updated after the sweep
  };
  const std::vector<Row> rows = {
      {"a local picture with the cloud's digest", "/DCIM/a.jpg", true, "1|0"},
      {"a local picture with another digest", "/DCIM/a.jpg", false, "1|0"},
      {"another cloud item", "m2", true, "0|0"},
  };
  const std::string picture = "picture A";
  Reset();
  Put("/probe", picture);
  const std::string md5 = Md5("/probe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    Put("/Old/a.jpg", picture);
    Put("/DCIM/a.jpg", row.sameDigest ? picture : "another picture");
    Put("/thumb/00001.jpg", "thumb");
    Put("/thumb/00002.jpg", "thumb");
    const std::string otherMd5 = row.sameDigest ? md5 : Md5("/DCIM/a.jpg");
    SeedRow(1, "m1", "/Old/a.jpg", 2, 2, 0, 11, md5);
    SeedRow(2, row.otherMetaId, "/DCIM/a.jpg", 2, 2, 0, std::string(row.otherMetaId) == "m2" ? 7 : -1, otherMd5);
    Json::Value list(Json::arrayValue);
    list.append(Cloud("m1", "/DCIM", 2, 20, md5));
    if (std::string(row.otherMetaId) == "m2") list.append(Cloud("m2", "/DCIM", 2, 7, otherMd5));
    FullRun(list);
    EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
    engine->LocalCompareCloudMeta();
    engine->Store()->DeleteTempMetaDb();
    EXPECT_EQ(Sql("select _id, metaId, original_data, version from AlbumFront order by _id;"),
              "1|m1|/DCIM/a.jpg|20\n2|" + std::string(row.otherMetaId) + "|/DCIM/a.jpg|" +
                  (std::string(row.otherMetaId) == "m2" ? "7" : "-1") + "\n");
    EXPECT_EQ(Sql("select schedule_task, updated_task from AlbumLocal where front_id=2;"),
              std::string(row.otherTasks) + "\n");
    // Both originals stay: neither row's file went over the other's.
    EXPECT_EQ(Md5("/DCIM/a.jpg"), otherMd5);
    EXPECT_EQ(Md5("/Old/a.jpg"), md5);

    // The next change of the item goes through an incremental run.
    list = Json::Value(Json::arrayValue);
    list.append(Cloud("m1", "/DCIM", 2, 21, md5));
    feed.Add(ItemFeed::Page(false, Json::Int64(31), list));
    bool ok = true;
    EXPECT_TRUE(engine->GetCloudMetaData(1, ok));
    EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
    EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"), "31\n");
    EXPECT_EQ(Sql("select _id, metaId, version from AlbumFront order by _id;"),
              "1|m1|21\n2|" + std::string(row.otherMetaId) + "|" +
                  (std::string(row.otherMetaId) == "m2" ? "7" : "-1") + "\n");
  }
}

TEST_F(ItemPairing, AFailedLookupEndsTheSweep) {
  Reset();
  SeedRow(1, "c1", "/P/1.jpg", 2, 2, 0, 3, "ffffffffffffffffffffffffffffffff");
  // No temporary table: every lookup fails.
  EXPECT_EQ(engine->LocalCompareCloudMeta(), -1);
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "1\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal;"), "1\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

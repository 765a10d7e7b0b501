// Albums made on the computer to the stand-in album cloud (removed before they reached it, removed,
// renamed, created, created again, a create that fails and the next run, other modes never sent)
// with the request bodies read by jq, and the album order index where the larger value wins.
#include <gtest/gtest.h>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;
using testsupport::Jq;

// Tests fill the AlbumFolder or AlbumConfig table with Sql, call the engine directly, and then
// compare the rows left behind with what the cloud holds.
class LocalAlbums : public albumtest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the rest
    // would run on a fixture that is not set up.
    if (IsSkipped()) return;
    REQUIRE_PROGRAM("jq");
    // Album sync off: the steps run on the test thread, the loop stays paused.
    user.albumSyncOn = false;
    host.SetUserInfo(user, true);
    ASSERT_TRUE(Make());
    // The engine must have reached the paused state first, or its loop could work on the same rows
    // as the test.
    ASSERT_TRUE(WaitUntil([&] { return State() == DATA_SYNC_PAUSED; }));
  }
  std::string CloudAlbum(const std::string& name) {
    Json::Value a(Json::objectValue);
    a["folderName"] = name;
    a["clientPath"] = "/Pictures/" + name;
    a["clientPathMode"] = 3;
    return album.SeedAlbum(albumtest::kEngineOpenId, a);
  }
  // Accepts the version as a number or as text. A missing version reads as 0.
  long long CloudVersion(const std::string& id) {
    const Json::Value v = album.Album(albumtest::kEngineOpenId, id)["version"];
    return v.isString() ? std::stoll(v.asString()) : v.asInt64();
  }
  std::vector<std::string> Bodies(const char* path) {
    std::vector<std::string> b;
    for (const auto& r : album.RequestsTo(path)) b.push_back(r.body);
    return b;
  }
};

TEST_F(LocalAlbums, EachWaitingChangeReachesTheCloud) {
  const std::string removed = CloudAlbum("Removed");
  const std::string renamed = CloudAlbum("Renamed");
  const std::string stale = "gone-from-the-cloud";
  // The userStatus column says what waits: 1 a rename, 2 a removal, 3 a new creation, 0 nothing.
  // Rows 2 and 5 take their version from the seeded albums, and row 4 has an id the cloud does not
  // know.
  Sql("insert into AlbumFolder (_id, folderId, folderName, clientPath, status, clientPathMode, clientBucketId, version, "
      "clientBucketDisplayName, userStatus) values "
      "(1,'','Never sent','/Pictures/Never sent',0,3,11,0,'Never sent',2),"
      "(2,'" + removed + "','Removed','/Pictures/Removed',0,3,12," + std::to_string(CloudVersion(removed)) + ",'Removed',2),"
      "(3,'','Made here','/Pictures/Made here',0,3,13,0,'Made here disp',1),"
      "(4,'" + stale + "','Lost','/Pictures/Lost',0,3,14,3,'Lost',3),"
      "(5,'" + renamed + "','Renamed now','/Pictures/Renamed now',0,3,15," + std::to_string(CloudVersion(renamed)) +
      ",'Renamed',1),"
      "(6,'','Phone album','/DCIM/Phone',0,0,16,0,'Phone',0),"
      "(7,'done','Synced','/Pictures/Synced',0,3,17,1,'Synced',0);");
  // Taken before the run, because the last check counts the events that the run adds.
  const int events = AlbumNumberEvents();
  album.ClearRequests();
  engine->SyncFolderToCloud();

  // 1: deleted here, no request. 2: removed in the cloud, row kept. 5: renamed. 6 and 7: untouched.
  EXPECT_EQ(Sql("select _id, userStatus from AlbumFolder where _id in (1,2,5,6,7) order by _id;"),
            "2|0\n5|0\n6|0\n7|0\n");
  const auto removes = Bodies(paths::kSyncRemoveFolder);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_TRUE(Jq(removes[0], ".folderId == \"" + removed + "\""));
  EXPECT_EQ(album.Album(albumtest::kEngineOpenId, removed)["status"].asInt(), 1);
  const auto renames = Bodies(paths::kSyncRenameFolder);
  ASSERT_EQ(renames.size(), 1u);
  // clientBucketId is compared as a JSON number, so the text "15" would not match.
  EXPECT_TRUE(Jq(renames[0], ".folderId == \"" + renamed + "\" and .folderName == \"Renamed now\" and "
                             ".clientPath == \"/Pictures/Renamed now\" and .clientBucketId == 15"));
  EXPECT_EQ(album.Album(albumtest::kEngineOpenId, renamed)["folderName"].asString(), "Renamed now");

  // 3 (renamed but never sent) and 4 (lost by the cloud) are created with their current names.
  const auto creates = Bodies(paths::kCreateFolder);
  ASSERT_EQ(creates.size(), 2u);
  // Row 4 is sent before row 3, and the checks by position depend on that order. Its create
  // request must carry no index key.
  EXPECT_TRUE(Jq(creates[0], ".folderName == \"Lost\" and .changeAccount == false and (has(\"index\") | not)"));
  EXPECT_TRUE(Jq(creates[1], ".folderName == \"Made here\" and .clientPath == \"/Pictures/Made here\" and "
                             ".clientBucketId == 13 and .clientPathMode == 3 and "
                             ".clientBucketDisplayName == \"Made here disp\""));
  const std::string made = Sql("select folderId from AlbumFolder where _id=3;");
  const std::string lost = Sql("select folderId from AlbumFolder where _id=4;");
  // Sql ends each row with a newline, so a row without an id would give just that newline. The
  // substr calls below cut it off before the id is looked up.
  EXPECT_NE(made, "\n");
  EXPECT_NE(lost, stale + "\n");
  EXPECT_EQ(album.Album(albumtest::kEngineOpenId, made.substr(0, made.size() - 1))["folderName"].asString(),
            "Made here");
  EXPECT_EQ(Sql("select userStatus from AlbumFolder where _id in (3,4);"), "0\n0\n");
  // Waits for exactly two events more than before, as they may arrive after the call has returned.
  EXPECT_TRUE(WaitUntil([&] { return AlbumNumberEvents() == events + 2; }));
}

TEST_F(LocalAlbums, AFailedCreateIsTriedAgainByTheNextRun) {
  Sql("insert into AlbumFolder (_id, folderId, folderName, clientPath, status, clientPathMode, clientBucketId, version, "
      "clientBucketDisplayName, userStatus) values (1,'old','Again','/Pictures/Again',0,3,1,0,'Again',3);");
  CloudFault down;
  down.transport.status = 500;
  // With -1 the fault stays for every create request until ClearFaults, so the first run cannot
  // succeed by trying again.
  album.SetFault(paths::kCreateFolder, down, -1);
  engine->SyncFolderToCloud();
  // Its id is gone (the cloud lost it) and nothing waits by userStatus; the empty id still matches.
  Sql("update AlbumFolder set folderId='' where _id=1;");
  // The failed create has already set userStatus from 3 to 0, so the second run has to find the
  // row by its folderId.
  EXPECT_EQ(Sql("select folderId, userStatus from AlbumFolder;"), "|0\n");
  album.ClearFaults();
  engine->SyncFolderToCloud();
  const std::string id = Sql("select folderId from AlbumFolder;");
  ASSERT_NE(id, "\n");
  EXPECT_EQ(album.Album(albumtest::kEngineOpenId, id.substr(0, id.size() - 1))["folderName"].asString(), "Again");
}

// Neither id exists in the cloud, so both requests are refused. The rows must keep their id and
// userStatus, or the change would be lost to later runs.
TEST_F(LocalAlbums, ARemovalOrRenameTheCloudRefusesWaits) {
  Sql("insert into AlbumFolder (_id, folderId, folderName, clientPath, status, clientPathMode, clientBucketId, version, "
      "clientBucketDisplayName, userStatus) values (1,'unknown-1','R','/p',0,3,1,0,'R',2),"
      "(2,'unknown-2','N','/p',0,3,1,0,'N',1);");
  engine->SyncFolderToCloud();
  EXPECT_EQ(Sql("select _id, folderId, userStatus from AlbumFolder order by _id;"), "1|unknown-1|2\n2|unknown-2|1\n");
}

TEST_F(LocalAlbums, TheLargerOrderIndexWins) {
  struct Row {
    const char* name;
    const char* local;  // extData1
    long long cloud;
    const char* storedAfter;
    long long cloudAfter;
  };
  // A local text is read by its leading digits: "55abc" counts as 55, beats the cloud's 40 and is
  // sent as 55, while the stored text stays as it was. Signs count too, so -3 beats -10 and the
  // cloud goes up to -3.
  const std::vector<Row> rows = {
      {"both empty", "", 0, "\n", 0},
      {"the cloud's is larger", "", 42, "42\n", 42},
      {"a negative cloud index", "", -7, "\n", 0},
      {"the local one is larger", "90", 42, "90\n", 90},
      {"equal", "90", 90, "90\n", 90},
      {"leading digits", "55abc", 40, "55abc\n", 55},
      {"a signed text", "-3", -10, "-3\n", -3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Sql(std::string("update AlbumConfig set extData1='") + row.local + "';");
    // Puts the row's index straight into the cloud. Both sides are set anew for each row, so no
    // result carries over to the next.
    album.Commit(albumtest::kEngineOpenId, paths::kSetIndex, [&] {
      Json::Value b(Json::objectValue);
      b["index"] = static_cast<Json::Int64>(row.cloud);
      return b;
    }());
    engine->UpdateIndex();
    EXPECT_EQ(Sql("select extData1 from AlbumConfig;"), row.storedAfter);
    EXPECT_EQ(album.Index(albumtest::kEngineOpenId), row.cloudAfter);
  }
  // Without a settings row nothing changes, even with an index in the cloud.
  Sql("delete from AlbumConfig;");
  album.Commit(albumtest::kEngineOpenId, paths::kSetIndex, Json::Value([] {
                 Json::Value b(Json::objectValue);
                 b["index"] = 12;
                 return b;
               }()));
  // With no row to compare, the call must neither insert one nor send an index, so the cloud keeps
  // its 12.
  engine->UpdateIndex();
  EXPECT_EQ(Sql("select count(*) from AlbumConfig;"), "0\n");
  EXPECT_EQ(album.Index(albumtest::kEngineOpenId), 12);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

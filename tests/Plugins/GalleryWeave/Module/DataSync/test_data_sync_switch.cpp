// Switch-on and the first sync after an account switch against the stand-in album cloud: the same
// account reads both feeds again from version 0; a store of account A opened by B has its computer
// albums created again and its intact items uploaded for B, the rest leaving the store; album
// creates that fail or meet a refused login; item pages read again after deletions.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"
#include "tests/Plugins/GalleryWeave/support/StoredItems.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using albumtest::AlbumRow;
using albumtest::kEngineOpenId;
using albumtest::kOtherOpenId;
using albumtest::PlaceItem;
using albumtest::StoredItem;
using AlbumSpace::DataSync;
using AlbumSpace::SyncCorrespond;
using standin::cloud::CloudFault;

class DataSyncSwitch : public albumtest::EngineFixture {
 public:
  // An initialised engine whose loop has ended, so the handlers run here alone.
  void Quiet() {
    ASSERT_TRUE(Make());
    ASSERT_TRUE(WaitUntil([&] { return passes.load() >= 1 || State() == DATA_SYNC_PAUSED; }, 30000));
    engine->Stop();
    ASSERT_TRUE(WaitUntil([&] { return !engine->threadRunning.load(); }, 30000));
    engine->Scheduler()->WaitForTheadTaskQuit();
  }
  std::string SaveDir() const { return storageDir + "/Album"; }
  std::set<std::string> Lines(const std::string& query) {
    std::set<std::string> out;
    std::istringstream in(Sql(query));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.insert(line);
    return out;
  }
  StoredItem Item(long long id, const std::string& metaId) {
    StoredItem item;
    item.id = id;
    item.metaId = metaId;
    item.saveDir = SaveDir();
    return item;
  }
  // The versions asked by the feed requests after `from` of path.
  std::vector<long long> VersionsAsked(const char* path, std::size_t from) {
    std::vector<long long> out;
    const auto requests = album.RequestsTo(path);
    for (std::size_t i = from; i < requests.size(); ++i) out.push_back(requests[i].json["version"].asInt64());
    return out;
  }
};

TEST_F(DataSyncSwitch, SwitchingOnForTheSameAccountReadsBothFeedsFromTheStart) {
  Json::Value a(Json::objectValue);
  a["folderName"] = "Trip";
  a["clientPath"] = "/Pictures/Trip";
  a["clientPathMode"] = 3;
  ASSERT_FALSE(album.SeedAlbum(kEngineOpenId, a).empty());
  Json::Value item(Json::objectValue);
  item["fileName"] = "a.jpg";
  item["size"] = 100;
  item["contentSeed"] = 3;
  item["status"] = 2;
  std::string error;
  ASSERT_FALSE(album.SeedItem(kEngineOpenId, item, &error).empty()) << error;

  struct Case {
    const char* name;
    const char* owner;  // the stored owner at switch-on
  };
  for (const Case& c : {Case{"owner is the user", kEngineOpenId}, Case{"no owner stored", ""}}) {
    SCOPED_TRACE(c.name);
    passes = 0;
    Quiet();
    // The first passes stored versions past 0.
    ASSERT_NE(Sql("select MetaLocalVersion, FolderLocalVersion from AlbumConfig;"), "0|0\n");
    Sql(std::string("update AlbumConfig set OpenId='") + c.owner + "';");
    const std::size_t items = album.RequestsTo(paths::kChanges).size();
    const std::size_t albums = album.RequestsTo(paths::kFolderChanges).size();
    // The loop is started again; switch-on then wakes it.
    engine->OpenSyncButton(DataSync::kWakeSwitchOn);
    ASSERT_TRUE(engine->StartThread());
    EXPECT_EQ(engine->Scheduler()->switchAccountState.load(), 0);
    EXPECT_EQ(State(), DATA_SYNC_RESUMED);
    EXPECT_EQ(engine->MetaLocalVersion(), 0);
    EXPECT_EQ(engine->FolderLocalVersion(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !VersionsAsked(paths::kChanges, items).empty(); }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return !VersionsAsked(paths::kFolderChanges, albums).empty(); }, 30000));
    EXPECT_EQ(VersionsAsked(paths::kChanges, items).front(), 0);
    EXPECT_EQ(VersionsAsked(paths::kFolderChanges, albums).front(), 0);
    ASSERT_TRUE(WaitPasses(1, 30000));
    // The same account again: the stored owner is left as it was, nothing re-created.
    EXPECT_EQ(album.RequestsTo(paths::kCreateFolder).size(), 0u);
    engine.reset();
  }
}

TEST_F(DataSyncSwitch, AStoreOfAccountAOpenedByB) {
  REQUIRE_PROGRAM("md5sum");
  // A's cloud as it stands; it must not change.
  Json::Value a(Json::objectValue);
  a["folderName"] = "Old";
  a["clientPath"] = "/Old";
  a["clientPathMode"] = 3;
  ASSERT_FALSE(album.SeedAlbum(kEngineOpenId, a).empty());
  const long long aAlbumVersion = album.LastAlbumVersion(kEngineOpenId);
  const std::size_t aItems = album.ItemIds(kEngineOpenId).size();

  std::vector<StoredItem> kept;
  std::vector<StoredItem> broken;
  StoredItem one = Item(1, "a-meta-1");
  one.folderId = "a-fold-1";
  StoredItem two = Item(2, "a-meta-2");
  two.clientPath = "/Trip";
  two.folderId = "a-fold-2";
  StoredItem noOriginal = Item(3, "a-meta-3");
  noOriginal.original = false;
  StoredItem noThumb = Item(4, "a-meta-4");
  noThumb.thumb = false;
  StoredItem otherDigest = Item(5, "a-meta-5");
  otherDigest.md5Matches = false;
  // A picture added here that never reached A's cloud, without a digest yet: it stays.
  StoredItem local = Item(6, "");
  local.md5Matches = false;
  kept = {one, two, local};
  broken = {noOriginal, noThumb, otherDigest};
  std::string seed =
      "insert into AlbumConfig(MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId) values (40, 9, 2, "
      "'engine-user-1');" +
      AlbumRow(1, "a-fold-1", "/Camera") + AlbumRow(2, "a-fold-2", "/Trip") + AlbumRow(3, "a-fold-3", "/Phone", 1) +
      // An AlbumLocal row whose item is gone.
      "insert into AlbumLocal(front_id, schedule_task, renew_times) values (99, 0, 0);";
  for (const StoredItem& item : kept) seed += PlaceItem(item);
  for (const StoredItem& item : broken) seed += PlaceItem(item);
  SeedStore(seed);

  user.openId = kOtherOpenId;
  user.token = albumtest::kOtherToken;
  host.SetUserInfo(user, true);
  ASSERT_TRUE(Make());

  ASSERT_TRUE(WaitUntil([&] { return album.ItemIds(kOtherOpenId).size() == kept.size(); }, 60000))
      << album.ItemIds(kOtherOpenId).size() << "\n"
      << Sql("select _id, metaId from AlbumFront;");
  ASSERT_TRUE(WaitPasses(1, 60000));
  // The pass came only after the transfer run resumed the engine.
  EXPECT_GE(TransferRuns(), 1);
  EXPECT_EQ(engine->Scheduler()->switchAccountState.load(), 0);

  // The computer's two albums were created again, each marked as an account change and without
  // an index; the cloud album was not.
  const auto creates = album.RequestsTo(paths::kCreateFolder);
  ASSERT_EQ(creates.size(), 2u);
  for (const auto& create : creates) {
    EXPECT_TRUE(create.json["changeAccount"].asBool());
    EXPECT_FALSE(create.json.isMember("index"));
  }
  for (const std::string& id : Lines("select folderId from AlbumFolder where clientPathMode=3;")) {
    EXPECT_FALSE(album.Album(kOtherOpenId, id).isNull()) << id;
  }
  EXPECT_EQ(Sql("select folderId from AlbumFolder where _id=3;"), "a-fold-3\n");

  // The kept items carry B's ids; the broken ones and the orphan row left, their files stay.
  const std::vector<std::string> bIds = album.ItemIds(kOtherOpenId);
  const std::set<std::string> bSet(bIds.begin(), bIds.end());
  ASSERT_TRUE(WaitUntil([&] {
    return Lines("select metaId from AlbumFront;") == bSet;
  }, 30000)) << Sql("select _id, metaId from AlbumFront;");
  EXPECT_EQ(Sql("select _id from AlbumFront order by _id;"), "1\n2\n6\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal where front_id not in (1, 2, 6);"), "0\n");
  for (const StoredItem& item : broken) {
    if (item.original) {
      EXPECT_TRUE(std::filesystem::exists(item.OriginalPath())) << item.id;
    }
    if (item.thumb) {
      EXPECT_TRUE(std::filesystem::exists(item.ThumbPath())) << item.id;
    }
  }
  // Every item of the Camera album went up with B's id of that album.
  const std::string cameraId = Sql("select folderId from AlbumFolder where _id=1;");
  EXPECT_EQ(Sql("select folderId from AlbumFront where _id=1;"), cameraId);

  EXPECT_EQ(album.ItemIds(kEngineOpenId).size(), aItems);
  EXPECT_EQ(album.LastAlbumVersion(kEngineOpenId), aAlbumVersion);
  EXPECT_TRUE(WaitUntil(
      [&] { return Sql("select OpenId from AlbumConfig;") == std::string(kOtherOpenId) + "\n"; }, 30000));

  // The albums were created before any feed was read for B.
  const auto all = album.Requests();
  std::size_t lastCreate = 0;
  std::size_t firstFeed = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].path == paths::kCreateFolder) lastCreate = i;
    if (all[i].path == paths::kChanges && firstFeed == all.size()) firstFeed = i;
  }
  EXPECT_LT(lastCreate, firstFeed);
}

// Three computer albums created one after another on a quiet engine; the second meets a fault.
TEST_F(DataSyncSwitch, AlbumCreatesThatFail) {
  struct Case {
    const char* name;
    CloudFault fault;
    std::size_t requests;    // creates sent in the run
    const char* withIds;     // the _ids that got a cloud id
  };
  CloudFault refused;
  refused.replaceEnvelope = true;
  refused.envelopeCode = 401;
  refused.skipRequests = 1;
  CloudFault serverError;
  serverError.transport.status = 500;
  serverError.skipRequests = 1;
  CloudFault noId;
  noId.replaceEnvelope = true;
  noId.envelopeCode = 0;
  noId.envelopeData = Json::Value(Json::objectValue);
  noId.skipRequests = 1;
  const std::vector<Case> cases = {
      {"401 stops after that album", refused, 2, "1\n"},
      {"HTTP 500: the others of the page are still tried", serverError, 3, "1\n3\n"},
      {"created without an id: not tried again", noId, 3, "1\n3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quiet();
    Sql(AlbumRow(1, "old-1", "/A") + AlbumRow(2, "old-2", "/B") + AlbumRow(3, "old-3", "/C"));
    album.ClearFaults();
    album.SetFault(paths::kCreateFolder, c.fault, 1);
    const std::size_t before = album.RequestsTo(paths::kCreateFolder).size();
    engine->FirstFolderSyncSwitchHandle();
    EXPECT_EQ(album.RequestsTo(paths::kCreateFolder).size() - before, c.requests);
    EXPECT_EQ(Sql("select _id from AlbumFolder where folderId!='' order by _id;"), c.withIds);
    EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), "3\n");  // a failed create removes no album
    EXPECT_EQ(Sql("select count(*) from AlbumFolder where folderId like 'old-%';"), "0\n");
    engine.reset();
    Sql("delete from AlbumFolder;");
  }
}

// 250 rows, every other one broken: deletions on the way leave no row unread.
TEST_F(DataSyncSwitch, ItemPagesAreReadAgainAfterDeletions) {
  REQUIRE_PROGRAM("md5sum");
  Quiet();
  std::string sql;
  constexpr int kItems = 250;
  for (int id = 1; id <= kItems; ++id) {
    StoredItem item = Item(id, "m-" + std::to_string(id));
    item.original = id % 2 == 0;
    sql += PlaceItem(item);
    if (id % 50 == 0) Sql(std::exchange(sql, std::string()));  // one argument holds 128 KiB at most
  }
  EXPECT_EQ(engine->FirstMetaSyncSwitchHandle(), 0);
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), std::to_string(kItems / 2) + "\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFront where _id % 2 = 1;"), "0\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFront where metaId != original_data or version != 0;"), "0\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal where schedule_task=1 and updated_task=0;"),
            std::to_string(kItems / 2) + "\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal;"), std::to_string(kItems / 2) + "\n");
  EXPECT_EQ(Sql("select OpenId from AlbumConfig;"), std::string(kEngineOpenId) + "\n");
}

TEST_F(DataSyncSwitch, RetryCountersAndPendingActions) {
  Quiet();
  std::string sql;
  for (int id = 1; id <= 230; ++id) {
    StoredItem item = Item(id, "m-" + std::to_string(id));
    item.renewTimes = id % 3;
    item.userAction = id <= 3 ? id : 0;
    item.localRow = id != 2;
    sql += PlaceItem(item);
    if (id % 50 == 0) Sql(std::exchange(sql, std::string()));
  }
  Sql(sql);
  EXPECT_TRUE(engine->ResetLocalTableTimes());
  EXPECT_EQ(Sql("select count(*) from AlbumLocal where renew_times>0;"), "0\n");
  EXPECT_TRUE(engine->ResetFrontTableUserAction());
  EXPECT_EQ(Sql("select _id, user_action from AlbumFront where _id<=3 order by _id;"), "1|0\n2|0\n3|3\n");
  EXPECT_EQ(Sql("select front_id, schedule_task, updated_task from AlbumLocal where front_id<=3 order by front_id;"),
            "1|1|0\n2|2|8\n3|0|0\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The item download in the engine's own passes against the stand-in album cloud, with a fault at
// the first or the second page of the item feed: the stored item version never passes a change
// that was not merged, the host hears ("photo", 103, " ") once, a refused login stops the requests
// until the user signs in again, and once the fault is gone the next pass leaves AlbumFront
// holding exactly the cloud's live items, each once, with the cloud's version and status.
#include <gtest/gtest.h>

#include <set>

#include "tests/Plugins/GalleryWeave/support/PageFaults.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;
using AlbumSpace::DataSync;

// Two pages: 100 items, then the rest.
constexpr int kItems = 130;

class ItemFaults : public albumtest::PageFaultFixture {
 protected:
  void SeedItems() {
    for (int i = 1; i <= kItems; ++i) {
      Json::Value item(Json::objectValue);
      item["fileName"] = "IMG_" + std::to_string(i) + ".jpg";
      item["clientPath"] = "/DCIM/Camera";
      item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + i);
      item["text"] = "picture " + std::to_string(i);
      std::string why;
      const std::string id = album.SeedItem(albumtest::kEngineOpenId, item, &why);
      ASSERT_FALSE(id.empty()) << why;
      cloud.insert(id);
      order.push_back(id);
    }
  }
  // metaId|version|status|folderId of every row, as the cloud would give them.
  std::set<std::string> LocalRows() {
    return Lines("select metaId || '|' || version || '|' || status || '|' || folderId from AlbumFront;");
  }
  std::set<std::string> CloudRows() {
    std::set<std::string> rows;
    for (const std::string& id : album.ItemIds(albumtest::kEngineOpenId)) {
      const Json::Value item = album.Item(albumtest::kEngineOpenId, id);
      const int status = item["status"].asInt();
      if (status == 5 || status == 6) continue;  // removed: no row stays
      rows.insert(id + "|" + std::to_string(item["version"].asInt64()) + "|" + std::to_string(item["status"].asInt()) +
                  "|" + item["folderId"].asString());
    }
    return rows;
  }
  std::set<std::string> cloud;
  std::vector<std::string> order;  // as seeded, so by version
};

TEST_F(ItemFaults, AFaultAtEitherPageIsReportedOnceAndMendedByTheNextPass) {
  std::vector<albumtest::PageFault> faults = albumtest::AnyPageFaults();
  faults.push_back(albumtest::HasMoreStuck());
  SeedItems();
  const std::set<std::string> expected = CloudRows();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kItems));
  for (const albumtest::PageFault& fault : faults) {
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(std::string(fault.name) + " at page " + std::to_string(page));
      ASSERT_NO_FATAL_FAILURE(StartWithFault(paths::kChanges, fault, page, 30000));
      // Nothing is stored before the run's end: no version, no rows.
      EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"), "-1\n");
      EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
      ASSERT_NO_FATAL_FAILURE(ExpectOneFailure(DataSync::kCodeMetaFailed));

      album.ClearFaults();
      if (fault.tokenRefused) {
        EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 15000));
        // Until the user signs in again the loop asks nothing.
        const std::size_t asked = album.RequestsTo(paths::kChanges).size();
        const int turnsBefore = turns.load();
        engine->NotifySync();
        EXPECT_TRUE(WaitTurns(turnsBefore + 3));
        EXPECT_EQ(album.RequestsTo(paths::kChanges).size(), asked);
        SignInAgain();
      }
      engine->NotifySync();
      ASSERT_TRUE(WaitUntil([&] { return LocalRows() == expected; }, 30000));
      EXPECT_TRUE(WaitUntil([&] {
        return Sql("select MetaLocalVersion from AlbumConfig;") ==
               std::to_string(album.LastItemVersion(albumtest::kEngineOpenId)) + "\n";
      }));
      EXPECT_EQ(host.Failures().size(), 1u);
      EXPECT_EQ(Sql("select count(*) from AlbumFront;"), std::to_string(kItems) + "\n");
      EXPECT_EQ(Sql("select count(*) from AlbumLocal l join AlbumFront f on l.front_id=f._id;"),
                std::to_string(kItems) + "\n");
    }
  }
}

TEST_F(ItemFaults, AFaultInAnIncrementalRunAtEitherPage) {
  const std::vector<albumtest::PageFault> faults = {albumtest::Code401(), albumtest::Http500(), albumtest::CutBody(),
                                                     albumtest::HasMoreStuck()};
  SeedItems();
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitUntil([&] { return LocalRows() == CloudRows(); }, 30000));
  ASSERT_TRUE(WaitTransfersIdle(1));
  int round = 0;
  for (const albumtest::PageFault& fault : faults) {
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(std::string(fault.name) + " at page " + std::to_string(page));
      const std::string before = Sql("select MetaLocalVersion from AlbumConfig;");
      // 130 more: two pages of changes.
      for (int i = 0; i < kItems; ++i) {
        Json::Value item(Json::objectValue);
        item["fileName"] = "R" + std::to_string(round) + "_" + std::to_string(i) + ".jpg";
        item["clientPath"] = "/DCIM/More";
        item["text"] = "more " + std::to_string(round) + " " + std::to_string(i);
        ASSERT_FALSE(album.SeedItem(albumtest::kEngineOpenId, item).empty());
      }
      ++round;
      host.Clear();
      album.SetFault(paths::kChanges, albumtest::AtPage(fault, page), fault.times);
      const int passesBefore = passes.load();
      engine->NotifySync();
      ASSERT_TRUE(WaitPasses(passesBefore + 1, 30000));
      EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"), before);
      ASSERT_TRUE(WaitUntil([&] { return host.Failures().size() == 1u; }));
      EXPECT_EQ(host.Failures()[0].code, DataSync::kCodeMetaFailed);
      album.ClearFaults();
      if (fault.tokenRefused) {
        EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 15000));
        SignInAgain();
      }
      engine->NotifySync();
      const std::set<std::string> expected = CloudRows();
      ASSERT_TRUE(WaitUntil([&] { return LocalRows() == expected; }, 30000));
      EXPECT_TRUE(WaitUntil([&] {
        return Sql("select MetaLocalVersion from AlbumConfig;") ==
               std::to_string(album.LastItemVersion(albumtest::kEngineOpenId)) + "\n";
      }));
      EXPECT_EQ(host.Failures().size(), 1u);
      EXPECT_EQ(Sql("select count(*) from AlbumLocal l join AlbumFront f on l.front_id=f._id;"),
                std::to_string(expected.size()) + "\n");
      // The next round starts with both transfer threads ended, so its pass may start them again.
      ASSERT_TRUE(WaitUntil(
          [&] { return !engine->Scheduler()->TaskRunning() && !engine->Scheduler()->OriginalRunning(); }, 120000));
    }
  }
}

TEST_F(ItemFaults, AnotherClientBetweenPagesAndIdsListedAgain) {
  SeedItems();
  // Each page first lists again the item at the version it asks from.
  CloudFault again;
  again.repeatLastId = true;
  album.SetFault(paths::kChanges, again, -1);
  // Right after the first page: a rename, a move to the trash and a removal of items on it.
  auto edit = [&](const std::string& path, int k, Json::Value body) {
    body["metaId"] = order[k];
    body["version"] = static_cast<Json::Int64>(k + 1);
    album.CommitAfter(paths::kChanges, 1, albumtest::kEngineOpenId, path, body);
  };
  Json::Value rename(Json::objectValue);
  rename["newFileName"] = "Renamed.jpg";
  edit(paths::kUpdate, 0, rename);
  Json::Value trash(Json::objectValue);
  trash["removeStatus"] = 4;
  edit(paths::kMoveToTrash, 1, trash);
  edit(paths::kRemovePermanent, 2, Json::Value(Json::objectValue));
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1, 30000));
  const std::set<std::string> expected = CloudRows();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kItems - 1));
  EXPECT_TRUE(WaitUntil([&] { return LocalRows() == expected; }, 30000));
  EXPECT_TRUE(host.Failures().empty());
  EXPECT_EQ(Sql("select fileName, original_data from AlbumFront where metaId='" + order[0] + "';"),
            "Renamed.jpg|/DCIM/Camera/Renamed.jpg\n");
  EXPECT_EQ(Sql("select count(*) from AlbumFront where metaId='" + order[2] + "';"), "0\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal l join AlbumFront f on l.front_id=f._id;"),
            std::to_string(kItems - 1) + "\n");
  EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"),
            std::to_string(album.LastItemVersion(albumtest::kEngineOpenId)) + "\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

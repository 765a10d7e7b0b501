// The item download in the engine's own passes against the stand-in album cloud, with a fault at
// the first or the second page of the item feed: the stored item version never passes a change
// that was not merged, the host hears ("photo", 103, " ") once, a refused login stops the requests
// until the user signs in again, and once the fault is gone the next pass leaves AlbumFront
// holding exactly the cloud's live items, each once, with the cloud's version and status.
#include <gtest/gtest.h>

#include <set>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;
using AlbumSpace::DataSync;

// Two pages: 100 items, then the rest.
constexpr int kItems = 130;

class ItemFaults : public albumtest::EngineFixture {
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
    std::set<std::string> rows;
    const std::string out = Sql("select metaId || '|' || version || '|' || status || '|' || folderId from AlbumFront;");
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      rows.insert(out.substr(start, end - start));
    return rows;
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
  struct Fault {
    const char* name;
    CloudFault fault;
    bool tokenRefused;
    // A transfer that fails is tried once more at once: the fault then covers both tries.
    int times;
  };
  std::vector<Fault> faults;
  {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = 401;
    f.envelopeMsg = "login expired";
    faults.push_back({"code 401", f, true, 1});
  }
  {
    CloudFault f;
    f.transport.status = 500;
    faults.push_back({"HTTP 500", f, false, 2});
  }
  {
    CloudFault f;
    f.nonObjectRoot = true;
    faults.push_back({"an envelope inside an array", f, false, 1});
  }
  {
    CloudFault f;
    f.transport.malformedBody = true;
    faults.push_back({"a broken body", f, false, 2});
  }
  {
    CloudFault f;
    f.transport.closeAfterBytes = 40;
    faults.push_back({"a cut body", f, false, 2});
  }
  {
    CloudFault f;
    f.hasMoreStuck = true;
    faults.push_back({"hasMore without a higher version", f, false, 1});
  }
  SeedItems();
  const std::set<std::string> expected = CloudRows();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kItems));
  for (const Fault& fault : faults) {
    for (int page = 1; page <= 2; ++page) {
      SCOPED_TRACE(std::string(fault.name) + " at page " + std::to_string(page));
      engine.reset();
      std::remove(dbPath.c_str());
      host.Clear();
      passes = 0;
      CloudFault f = fault.fault;
      f.skipRequests = page - 1;
      album.SetFault(paths::kChanges, f, fault.times);
      ASSERT_TRUE(Make());
      ASSERT_TRUE(WaitPasses(1, 30000));
      // Nothing is stored before the run's end: no version, no rows.
      EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"), "-1\n");
      EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
      const auto failures = host.Failures();
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].module, "photo");
      EXPECT_EQ(failures[0].code, DataSync::kCodeMetaFailed);
      EXPECT_EQ(failures[0].detail, " ");

      album.ClearFaults();
      if (fault.tokenRefused) {
        EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 5000));
        // Until the user signs in again the loop asks nothing.
        const std::size_t asked = album.RequestsTo(paths::kChanges).size();
        const int turnsBefore = turns.load();
        engine->NotifySync();
        EXPECT_TRUE(WaitTurns(turnsBefore + 3));
        EXPECT_EQ(album.RequestsTo(paths::kChanges).size(), asked);
        stLoginInfo login = engine->LoginInfo();
        engine->UserLogin(login);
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
  struct Fault {
    const char* name;
    CloudFault fault;
    bool tokenRefused;
    int times;
  };
  std::vector<Fault> faults;
  {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = 401;
    faults.push_back({"code 401", f, true, 1});
  }
  {
    CloudFault f;
    f.transport.status = 500;
    faults.push_back({"HTTP 500", f, false, 2});
  }
  {
    CloudFault f;
    f.transport.closeAfterBytes = 40;
    faults.push_back({"a cut body", f, false, 2});
  }
  {
    CloudFault f;
    f.hasMoreStuck = true;
    faults.push_back({"hasMore without a higher version", f, false, 1});
  }
  SeedItems();
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitUntil([&] { return LocalRows() == CloudRows(); }, 30000));
  ASSERT_TRUE(WaitTransfersIdle(1));
  int round = 0;
  for (const Fault& fault : faults) {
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
      CloudFault f = fault.fault;
      f.skipRequests = page - 1;
      album.SetFault(paths::kChanges, f, fault.times);
      const int passesBefore = passes.load();
      engine->NotifySync();
      ASSERT_TRUE(WaitPasses(passesBefore + 1, 30000));
      EXPECT_EQ(Sql("select MetaLocalVersion from AlbumConfig;"), before);
      ASSERT_TRUE(WaitUntil([&] { return host.Failures().size() == 1u; }));
      EXPECT_EQ(host.Failures()[0].code, DataSync::kCodeMetaFailed);
      album.ClearFaults();
      if (fault.tokenRefused) {
        EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 5000));
        stLoginInfo login = engine->LoginInfo();
        engine->UserLogin(login);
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
          [&] { return !engine->Scheduler()->TaskRunning() && !engine->Scheduler()->OriginalRunning(); }, 30000));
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

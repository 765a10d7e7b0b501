// The album cloud's two change feeds: paging to the end, the JSON types the client reads,
// version 0, removed items, a foreign commit between two pages and the feed faults.
#include "tests/outside/cloud/album/AlbumTestClient.h"

#include <map>
#include <set>

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;

// Fixture for the feed tests. Changes and FolderChanges each send one page request, ItemPages
// chains Changes calls into a full walk, and SeedPicture puts items straight into the cloud. Types
// are checked by jq on the raw body because Json::Value::asString turns numbers into text, so a
// C++ comparison could miss a version sent in the wrong type.
class AlbumFeedTest : public AlbumTest {
 protected:
  void SetUp() override {
    AlbumTest::SetUp();
    REQUIRE_PROGRAM("jq");
  }

  // The version is a cursor: the answer holds changes after it, so 0 asks from the start. The
  // removed flag travels as the text "true" or "false", not as a JSON boolean.
  Http Changes(int64_t version, int length, const std::string& withRemoved = "true") {
    Json::Value b(Json::objectValue);
    b["version"] = static_cast<Json::Int64>(version);
    b["length"] = length;
    b["forceContainRemoved"] = withRemoved;
    return Call(std::string(kMeta) + "changes.do", b);
  }

  // The version goes out as a number although this feed answers with digit texts, so a caller that
  // pages has to convert preVersion first.
  Http FolderChanges(int64_t version, int length) {
    Json::Value b(Json::objectValue);
    b["version"] = static_cast<Json::Int64>(version);
    b["length"] = length;
    return Call(std::string(kFolder) + "folderChanges.do", b);
  }

  // Each seeded item takes the next version of the account, so on a fresh account the first call
  // yields version 1. The number n also goes into the text, which gives every picture different
  // bytes.
  std::string SeedPicture(int n, int status = 2) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "p" + std::to_string(n) + ".jpg";
    item["clientPath"] = "/Pictures";
    item["status"] = status;
    item["text"] = "bytes of " + std::to_string(n);
    std::string error;
    const std::string metaId = album.SeedItem(kUser, item, &error);
    // A non-fatal check, since the ASSERT macros of GoogleTest cannot be used in a function that
    // returns a value. After a failure the empty id is still returned.
    EXPECT_FALSE(metaId.empty()) << error;
    return metaId;
  }

  // Pages the item feed from version 0 to its end; every page's types are checked with jq.
  std::vector<Json::Value> ItemPages(int length, const std::string& withRemoved = "true") {
    std::vector<Json::Value> pages;
    int64_t version = 0;
    // The bound ends the walk after 100 pages, so a feed that keeps saying hasMore fails the test
    // instead of hanging it.
    for (int guard = 0; guard < 100; ++guard) {
      Http h = Changes(version, length, withRemoved);
      EXPECT_EQ(h.json["code"].asInt(), 0) << h.body;
      EXPECT_TRUE(Jq(h.body, ".data.hasMore|type==\"boolean\"")) << h.body;
      EXPECT_TRUE(Jq(h.body, ".data.preVersion|type==\"number\"")) << h.body;
      // The filter makes one boolean per item and joins them with all, which is true for an empty
      // list, so an empty page passes.
      EXPECT_TRUE(Jq(h.body, "[.data.metaList[]|(.version|type)==\"number\" and (.groupId|type)==\"string\" and "
                             "(.clientSource|type)==\"string\" and (.status|type)==\"number\" and "
                             "(.storage.totalSize|type)==\"number\" and (.extAttrMap|type)==\"object\"]|all"))
          << h.body;
      pages.push_back(h.json["data"]);
      if (!h.json["data"]["hasMore"].asBool()) break;
      // The cursor has to move forward on every page that promises more; otherwise the same page
      // would be asked for again until the guard runs out.
      EXPECT_GT(h.json["data"]["preVersion"].asInt64(), version);
      version = h.json["data"]["preVersion"].asInt64();
    }
    return pages;
  }
};

TEST_F(AlbumFeedTest, ItemFeedPagesTo250ChangesEndListingEachItemOnceAtItsLastChange) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(SeedPicture(i));
  // 50 edits as another client: those items move to the end of the feed.
  for (int i = 0; i < 50; ++i) {
    Json::Value edit(Json::objectValue);
    edit["metaId"] = ids[i];
    // Item i was seeded as version i + 1, and the edit names that version as the one it is based
    // on. The edits themselves take versions 201 to 250.
    edit["version"] = static_cast<Json::Int64>(i + 1);
    edit["newFileName"] = "renamed" + std::to_string(i) + ".jpg";
    ASSERT_EQ(album.Commit(kUser, std::string(kMeta) + "update.do", edit)["code"].asInt(), 0);
  }
  ASSERT_EQ(album.LastItemVersion(kUser), 250);

  const std::vector<Json::Value> pages = ItemPages(100);
  // 250 changes make only 200 entries, since an edited item is listed at its last version alone.
  // The first page covers versions 51 to 150, the second 151 to 250.
  ASSERT_EQ(pages.size(), 2u);
  std::map<std::string, int64_t> seen;
  int64_t last = 0;
  for (const auto& page : pages) {
    for (const auto& item : page["metaList"]) {
      // The variable last is not reset between pages, so the order is checked across the page
      // border too.
      EXPECT_GT(item["version"].asInt64(), last) << "ascending versions";
      last = item["version"].asInt64();
      EXPECT_TRUE(seen.emplace(item["metaId"].asString(), last).second) << "listed twice";
    }
    EXPECT_EQ(page["preVersion"].asInt64(), page["metaList"][page["metaList"].size() - 1]["version"].asInt64());
  }
  EXPECT_EQ(seen.size(), 200u);
  // The first edit came right after the 200 seeds, so ids[0] moved from version 1 to 201.
  EXPECT_EQ(seen[ids[0]], 201);
  EXPECT_EQ(pages.back()["preVersion"].asInt64(), 250);
  EXPECT_FALSE(pages.back()["hasMore"].asBool());

  // The end of the feed: nothing more, the version stays.
  Http end = Changes(250, 100);
  EXPECT_EQ(end.json["data"]["metaList"].size(), 0u);
  EXPECT_FALSE(end.json["data"]["hasMore"].asBool());
  EXPECT_EQ(end.json["data"]["preVersion"].asInt64(), 250);
}

TEST_F(AlbumFeedTest, AlbumFeedPagesTo250ChangesWithVersionsAsDigitTexts) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    Json::Value a(Json::objectValue);
    a["folderName"] = "Album " + std::to_string(i);
    a["clientPath"] = "/Pictures/Album " + std::to_string(i);
    a["clientPathMode"] = 3;
    ids.push_back(album.SeedAlbum(kUser, a));
  }
  for (int i = 0; i < 100; ++i) {
    Json::Value rename(Json::objectValue);
    // Album i still has version i + 1 here. The renames take versions 151 to 250, which leaves
    // albums 100 to 149 at 101 to 150 and puts 150 albums on two pages of 100 and 50.
    rename["folderId"] = ids[i];
    rename["folderName"] = "Renamed " + std::to_string(i);
    rename["clientPath"] = "/Pictures/Renamed " + std::to_string(i);
    rename["clientBucketId"] = 7;
    rename["version"] = static_cast<Json::Int64>(i + 1);
    ASSERT_EQ(album.Commit(kUser, std::string(kFolder) + "syncRenameFolder.do", rename)["code"].asInt(), 0);
  }
  std::set<std::string> seen;
  std::string version = "0";
  int pages = 0;
  for (bool more = true; more && pages < 10; ++pages) {
    Http h = FolderChanges(std::stoll(version), 100);
    // Fatal on purpose: a failed answer would leave version empty, and std::stoll throws on an
    // empty text in the next round.
    ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
    EXPECT_TRUE(Jq(h.body, ".data.preVersion|type==\"string\" and test(\"^[0-9]+$\")")) << h.body;
    EXPECT_TRUE(Jq(h.body, "[.data.folderList[]|(.version|type)==\"string\" and (.status|type)==\"number\" and "
                           "(.clientBucketId|type)==\"number\" and (.folderName|type)==\"string\"]|all"))
        << h.body;
    for (const auto& a : h.json["data"]["folderList"]) EXPECT_TRUE(seen.insert(a["folderId"].asString()).second);
    more = h.json["data"]["hasMore"].asBool();
    version = h.json["data"]["preVersion"].asString();
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen.size(), 150u);
  EXPECT_EQ(version, "250");
  EXPECT_EQ(album.Album(kUser, ids[0])["folderName"].asString(), "Renamed 0");
}

TEST_F(AlbumFeedTest, RemovedItemsAreListedOnlyWhenForced) {
  const std::string live = SeedPicture(1);
  const std::string removed = SeedPicture(2, 5);
  const std::string gone = SeedPicture(3, 6);
  const std::string trashed = SeedPicture(4, 4);
  // With two items to a page, the forced walk needs two pages for its four items, so the filter is
  // tried together with paging.
  auto listed = [&](const std::string& withRemoved) {
    std::set<std::string> ids;
    for (const auto& page : ItemPages(2, withRemoved))
      for (const auto& item : page["metaList"]) ids.insert(item["metaId"].asString());
    return ids;
  };
  EXPECT_EQ(listed("true"), (std::set<std::string>{live, removed, gone, trashed}));
  // Statuses 5 and 6 count as removed and are left out; status 4, the trash, stays listed without
  // force.
  EXPECT_EQ(listed("false"), (std::set<std::string>{live, trashed}));
  // A page ends where the removed ones would have filled it.
  Http h = Changes(0, 2, "false");
  // Removed items do not use up the length. Versions 2 and 3 are passed over, so the page holds
  // versions 1 and 4 and the feed is at its end.
  EXPECT_EQ(h.json["data"]["metaList"].size(), 2u);
  EXPECT_FALSE(h.json["data"]["hasMore"].asBool());
  EXPECT_EQ(h.json["data"]["preVersion"].asInt64(), 4);
}

TEST_F(AlbumFeedTest, ForeignCommitBetweenTwoPagesShowsOnTheLaterPage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(SeedPicture(i));
  Json::Value trash(Json::objectValue);
  trash["metaId"] = ids[0];
  trash["version"] = static_cast<Json::Int64>(1);
  trash["removeStatus"] = 4;
  // Queued before the first request: the commit runs once one changes.do has been answered, so
  // page one still shows the old state. It names version 1, which ids[0] has until then.
  album.CommitAfter(std::string(kMeta) + "changes.do", 1, kUser, std::string(kMeta) + "moveToTrash.do", trash);

  Http first = Changes(0, 3);
  ASSERT_EQ(first.json["data"]["metaList"].size(), 3u);
  EXPECT_EQ(first.json["data"]["metaList"][0]["status"].asInt(), 2);
  EXPECT_TRUE(first.json["data"]["hasMore"].asBool());
  Http second = Changes(first.json["data"]["preVersion"].asInt64(), 3);
  // Page one ended at version 3. Versions 4 and 5 follow, and the trashed item comes back as
  // version 6, so a client sees ids[0] on both pages and has to let the later entry win.
  ASSERT_EQ(second.json["data"]["metaList"].size(), 3u) << second.body;
  const Json::Value& moved = second.json["data"]["metaList"][2];
  EXPECT_EQ(moved["metaId"].asString(), ids[0]);
  EXPECT_EQ(moved["status"].asInt(), 4);
  EXPECT_EQ(moved["version"].asInt64(), 6);
  EXPECT_FALSE(second.json["data"]["hasMore"].asBool());
}

TEST_F(AlbumFeedTest, FeedFaultsShapeOnePageEach) {
  for (int i = 0; i < 4; ++i) SeedPicture(i);
  Json::Value a(Json::objectValue);
  a["folderName"] = "A";
  album.SeedAlbum(kUser, a);
  struct Case {
    const char* name;
    standin::cloud::CloudFault fault;
    const char* itemCheck;    // jq on changes.do asked from version 2, length 1
    const char* albumCheck;   // jq on folderChanges.do asked from version 0, length 1
  };
  // Each fault sets a single field and leaves the others at their defaults, so a case shows the
  // effect of that field alone.
  standin::cloud::CloudFault stuck;
  stuck.hasMoreStuck = true;
  standin::cloud::CloudFault types;
  types.versionsOtherType = true;
  standin::cloud::CloudFault repeat;
  repeat.repeatLastId = true;
  standin::cloud::CloudFault upper;
  upper.upperDigests = true;
  // From version 2 with length 1, a plain page lists version 3. "stuck" lists it but keeps the
  // cursor at 2, "types" swaps number and text in both feeds, and "repeat" puts the entry of
  // version 2 in front, giving two entries. The album has version 1 despite the four items, as
  // albums count their own versions.
  const Case cases[] = {
      {"stuck", stuck, ".data.hasMore==true and .data.preVersion==2 and (.data.metaList|length)==1",
       ".data.hasMore==true and .data.preVersion==\"0\""},
      {"types", types,
       ".data.preVersion==\"3\" and (.data.metaList[0].version|type)==\"string\"",
       ".data.preVersion==1 and (.data.folderList[0].version|type)==\"number\""},
      {"repeat", repeat, "(.data.metaList|length)==2 and .data.metaList[0].version==2 and .data.metaList[1].version==3",
       "(.data.folderList|length)==1"},
      {"upper", upper, ".data.metaList[0].storage.singleFilePartCheckSum|test(\"^[0-9A-F]{32}$\")",
       "(.data.folderList|length)==1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument limits the fault to one request, and each path gets its own, so the item
    // request does not use up the album's fault.
    album.SetFault(std::string(kMeta) + "changes.do", c.fault, 1);
    album.SetFault(std::string(kFolder) + "folderChanges.do", c.fault, 1);
    Http items = Changes(2, 1);
    EXPECT_TRUE(Jq(items.body, c.itemCheck)) << items.body;
    Http albums = FolderChanges(0, 1);
    EXPECT_TRUE(Jq(albums.body, c.albumCheck)) << albums.body;
    // One request each: the next page is plain again.
    Http plain = Changes(2, 1);
    // A fault that outlived its one request would show here, before it could disturb the next
    // case.
    EXPECT_TRUE(Jq(plain.body, ".data.preVersion==3 and (.data.metaList|length)==1 and "
                               "(.data.metaList[0].storage.singleFilePartCheckSum|test(\"^[0-9a-f]{32}$\"))"))
        << plain.body;
  }
}

TEST_F(AlbumFeedTest, BadFeedRequestsAreRefusedInTheEnvelope) {
  const std::string path = std::string(kMeta) + "changes.do";
  // In turn: a negative version, a zero length, no version at all, text that is not JSON, and JSON
  // that is not an object.
  for (const char* body : {"{\"version\":-1,\"length\":100}", "{\"version\":0,\"length\":0}", "{\"length\":10}",
                           "not json", "[1,2]"}) {
    // The body goes out as raw text, because a Json::Value could not carry the malformed one.
    Http h = Api(base, path, std::string(body));
    EXPECT_EQ(h.status, 200) << body;
    // A missing code reads as 0, so an answer without the envelope fails here as well.
    EXPECT_NE(h.json["code"].asInt(), 0) << body << " -> " << h.body;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The cloud's item changes into AlbumFront and AlbumLocal: every key of an item into its column
// (wrong types, clientSource as text or number, no storage), classification albums, the version
// across pages and the feeds that end a run, the checkpoint at 2000 waiting statements, thumbnail
// names, page notices and one start notice, the recount after an incremental run that added
// items, a flush that fails, and a new item listed twice before its insert ran. The feed is
// scripted on loopback; the engine is paused so the download runs on the test thread.
#include <gtest/gtest.h>

#include "tests/Plugins/GalleryWeave/support/FeedFixture.h"
#include "tests/Plugins/GalleryWeave/support/ItemFeed.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::ItemFeed;
using AlbumSpace::DataSync;

// The mode given to GetCloudMetaData. A full run starts from version 0 in these tests and has the
// temporary table of listed items around it; an incremental run starts from the stored version and
// has no such table.
constexpr int kFull = 0;
constexpr int kIncremental = 1;

// Each test scripts replies into feed, runs GetCloudMetaData on its own thread through Download,
// then reads the tables, the engine's state and the notices the host received. Reset has to come
// before each scripted run that expects an empty store, because the tables, the version and the
// scheduler's state carry over from one run to the next.
class ItemDownload : public albumtest::FeedFixture<ItemFeed> {
 protected:
  ItemDownload() : FeedFixture("python3", true) {}
  // Empty item and album tables and the stored item version 5.
  void Reset(long long version = 5) {
    // Clearing sqlite_sequence makes the next _id 1 again, and the expected /thumb/00001.jpg names
    // rest on that. The trigger is dropped here too, so a row of the failing-flush test that
    // stopped early cannot spoil the next one.
    Sql("delete from AlbumFront; delete from AlbumLocal; delete from AlbumFolder; delete from sqlite_sequence; "
        "drop trigger if exists failing; update AlbumConfig set MetaLocalVersion=" + std::to_string(version) + ";");
    // The hook set by the flush test refers to variables of one loop turn, so it must be gone
    // before another run asks for a page.
    feed.onPage = nullptr;
    // With progressState back at 0 the next run that merges something sends its start notice
    // again; a run leaves it at 2, and at 2 no second notice is sent.
    engine->Scheduler()->progressState = 0;
    // An incremental run that added items leaves a recount task behind, which would make a later
    // check for an empty queue fail.
    DrainHighQueue();
    ResetRun(version, 5);
  }
  // Takes tasks out one by one until GetHighQueue finds none; the pointer it fills is the one
  // PopHighQueue needs.
  void DrainHighQueue() {
    AlbumSpace::stQueueItem* task = nullptr;
    while (engine->Scheduler()->GetHighQueue(task)) engine->Scheduler()->PopHighQueue(task);
  }
  // Runs one download and returns whether it merged anything; replyOk, when given, receives the
  // flag about the reply itself. In full mode the temporary table lives just for this call, so a
  // test that wants to look into it has to call the engine directly.
  bool Download(int mode, bool* replyOk = nullptr) {
    bool ok = true;
    if (mode == kFull) engine->Store()->CreateTempMetaDb();
    const bool merged = engine->GetCloudMetaData(mode, ok);
    if (mode == kFull) engine->Store()->DeleteTempMetaDb();
    if (replyOk) *replyOk = ok;
    return merged;
  }
  // The version in the database, as text with its line end. MetaLocalVersion() of the engine is
  // the one in memory, and the two differ after a run that ended early.
  std::string StoredVersion() { return Sql("select MetaLocalVersion from AlbumConfig;"); }
  // Starts from an array value, so an empty list still goes out as [] and not as null.
  static Json::Value List(std::initializer_list<Json::Value> items) {
    Json::Value l(Json::arrayValue);
    for (const auto& i : items) l.append(i);
    return l;
  }
  // Returns the sqlite output as it is, so the expected text needs its line end: "0\n" for an
  // empty table.
  std::string Count(const char* table) { return Sql(std::string("select count(*) from ") + table + ";"); }
};

// Each item first goes through a run of its own, where its stored JSON is compared with what was
// sent. The rows without expected columns are then run once more together and read by a join.
TEST_F(ItemDownload, EveryKeyGoesToItsColumn) {
  struct Row {
    const char* name;
    int mode;
    Json::Value item;
    const char* front;  // the AlbumFront columns below
    const char* local;  // the AlbumLocal columns below
  };
  // A value of the wrong type must not be converted: a number where a text belongs gives an empty
  // column, and a text or a fraction where a whole number belongs gives 0. So width "5" is stored
  // as 0, not 5, and duration 1.5 as 0, not 1.
  Json::Value wrong = ItemFeed::Item("m-wrong");
  for (const char* text : {"clientPath", "fileName", "clientPathAlias", "mediaFormat", "dimension", "groupId",
                           "livePhotoHash", "geoHash", "domainUrl", "folderId"})
    wrong[text] = 7;
  for (const char* number : {"mediaType", "width", "height", "status", "indexInGroup", "groupType", "orientation",
                             "isLivePhoto", "cameraRefocus", "clientPathMode"})
    wrong[number] = "5";
  for (const char* wide : {"duration", "clientCreateTime", "version", "clientBucketId", "createTime", "modifiedTime"})
    wrong[wide] = 1.5;
  // Neither the text "1.5" nor true counts as a coordinate; both columns are expected as 0.0.
  wrong["longitude"] = "1.5";
  wrong["latitude"] = true;
  // The number 1 is not taken for true here, so the damaged column stays 0; the item textSource
  // below sends a real true and gets 1.
  wrong["damaged"] = 1;
  // An array instead of an object is treated like no storage at all: digest, digest version and
  // data address stay empty and the size is 0.
  wrong["storage"] = Json::Value(Json::arrayValue);
  Json::Value numberSource = ItemFeed::Item("m-num");
  // A clientSource sent as a number is stored as 0; the column is filled from a text only.
  numberSource["clientSource"] = 12;
  Json::Value textSource = ItemFeed::Item("m-text");
  // The sign and the leading digits are read and the rest is dropped, so "-12abc" is stored as
  // -12.
  textSource["clientSource"] = "-12abc";
  textSource["damaged"] = true;
  textSource["isLivePhoto"] = 1;
  // The quotes in this hash and in the file name below must reach the columns unchanged, which
  // fails if a value goes into a statement without its quotes being escaped.
  textSource["livePhotoHash"] = "lp'1";
  textSource["fileName"] = "Bob's.jpg";
  Json::Value bare = ItemFeed::Item("m-bare");
  bare.removeMember("storage");
  bare.removeMember("extAttrMap");
  bare.removeMember("clientSource");
  const std::vector<Row> rows = {
      {"every key", kIncremental, ItemFeed::Item("m-all"),
       "m-all|m-all.jpg|Camera|jpg|1|0|0|1700000000300|0|640|480|0|0123456789abcdef0123456789abcdef|1700000000200|"
       "640x480|1700000000123|2048|90|11|{\"k\":\"v\"}|116.5|39.25|wx4g|f1|0|-1739451234|2|/DCIM/Camera/m-all.jpg|"
       "/thumb/00001.jpg|3|0||0|-1|2",
       "1|-1739451234|0123456789abcdef0123456789abcdef||0|0|1700000000123|1|http://127.0.0.1/astore|0|5|0|1|0||"},
      // Status 0 is merged by the full rule only. The path is "/": no download goes to the album
      // folder itself.
      {"wrong types", kFull, wrong,
       "m-wrong||||0||0|0|0|0|0|0||0||0|0|0|0|{\"k\":\"v\"}|0.0|0.0|||0|0|0|/|/thumb/00001.jpg|3|0||0|-1|0",
       "1|0|||0|0|0|||0|0|0|0|0||"},
      {"clientSource as a number", kIncremental, numberSource, nullptr, nullptr},
      {"clientSource as a text with a sign", kIncremental, textSource, nullptr, nullptr},
      {"no storage, no extAttrMap, no clientSource", kIncremental, bare, nullptr, nullptr},
  };
  // The order of these names is the order of the fields in Row::front, and the next list does the
  // same for Row::local; a column added to one has to be added at the same place in the other.
  const char* frontColumns =
      "metaId, fileName, clientPathAlias, mediaFormat, mediaType, groupId, groupType, modifiedTime, duration, width, "
      "height, indexInGroup, md5, createTime, dimension, clientCreateTime, totalSize, orientation, version, "
      "extAttrMap, longitude, latitude, geoHash, folderId, clientPathMode, clientBucketId, status, original_data, "
      "thumb_data, clientSource, label_type, label_name, user_action, user_sync, user_status";
  const char* localColumns =
      "front_id, bucket_id, md5, live_photo, is_live_photo, camera_refocus, clientCreateTime, md5_version, data_url, "
      "damaged, schedule_task, updated_task, original_task, renew_times, data2, data4";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The wrong-typed item is the one full run of this table and starts from version 0, the others
    // from 5. Either way the page's version 9 is above the start and gets stored.
    Reset(row.mode == kFull ? 0 : 5);
    feed.Add(ItemFeed::Page(false, Json::Int64(9), List({row.item})));
    EXPECT_TRUE(Download(row.mode));
    if (row.front) {
      EXPECT_EQ(Sql(std::string("select ") + frontColumns + " from AlbumFront;"), std::string(row.front) + "\n");
      EXPECT_EQ(Sql(std::string("select ") + localColumns + " from AlbumLocal;"), std::string(row.local) + "\n");
      // The album folder is known only while the test runs, so this column is compared apart from
      // the fixed text.
      EXPECT_EQ(Sql("select save_dir from AlbumFront;"), engine->AlbumDir() + "\n");
    }
    // The whole item is kept as it came, as python3's json reads it.
    Json::StreamWriterBuilder w;
    // Without indentation the JSON is written on one line, which the script below relies on when
    // it splits its input at line ends.
    w["indentation"] = "";
    const std::string sent = Json::writeString(w, row.item);
    const std::string kept = Sql("select pre_download_result from AlbumLocal;");
    std::string same;
    // Comparing the parsed values leaves key order and spacing out of it. The input is the sent
    // line, then the kept line; the [:2] drops the empty piece after the last line end.
    testsupport::RunProgram({"python3", "-c",
                             "import json,sys\na,b=sys.stdin.read().split('\\n')[:2]\n"
                             "print(json.loads(a)==json.loads(b))"},
                            &same, sent + "\n" + kept);
    EXPECT_EQ(same, "True\n");
  }
  EXPECT_EQ(StoredVersion(), "9\n");
  // The three without their own expected rows, read by their telling columns.
  Reset();
  feed.Add(ItemFeed::Page(false, Json::Int64(9), List({numberSource, textSource, bare})));
  EXPECT_TRUE(Download(kIncremental));
  // Ids follow the order of the list, so order by _id gives the number, text and bare item in
  // turn. The bare one shows the defaults: size 0 and clientSource 0, with empty digest and
  // extAttrMap.
  EXPECT_EQ(Sql("select f.metaId, f.clientSource, f.totalSize, f.md5, f.extAttrMap, f.fileName, f.original_data, "
                "l.md5, l.md5_version, l.damaged, l.is_live_photo, l.live_photo from AlbumFront f join AlbumLocal l "
                "on l.front_id=f._id order by f._id;"),
            "m-num|0|2048|0123456789abcdef0123456789abcdef|{\"k\":\"v\"}|m-num.jpg|/DCIM/Camera/m-num.jpg|"
            "0123456789abcdef0123456789abcdef|1|0|0|\n"
            "m-text|-12|2048|0123456789abcdef0123456789abcdef|{\"k\":\"v\"}|Bob's.jpg|/DCIM/Camera/Bob's.jpg|"
            "0123456789abcdef0123456789abcdef|1|1|1|lp'1\n"
            "m-bare|0|0|||m-bare.jpg|/DCIM/Camera/m-bare.jpg|||0|0|\n");
}

// An album is made from an item's alias when its mode is 1, the name is not a default one and no
// album has that name and mode yet. Here d makes Trips and e finds it, f has mode 3, g finds the
// album inserted by hand, and h and i on the next page make one each.
TEST_F(ItemDownload, ClassificationAlbums) {
  auto item = [](const std::string& id, const std::string& alias, int mode, int status = 2) {
    Json::Value i = ItemFeed::Item(id, status);
    i["clientPathAlias"] = alias;
    i["clientPathMode"] = mode;
    // Each item gets a path of its own, so /Pictures/d in the expected Trips album shows that the
    // first item with the name supplied the path, not e.
    i["clientPath"] = "/Pictures/" + id;
    i["clientBucketId"] = static_cast<Json::Int64>(42);
    return i;
  };
  Reset(0);
  // One album already there by name and mode; the default names never make one.
  Sql("insert into AlbumFolder (folderId, folderName, clientPath, clientPathMode) values ('f9', 'Had', '/h', 1);");
  feed.Add(ItemFeed::Page(true, Json::Int64(3),
                          List({item("a", "\xe7\x9b\xb8\xe6\x9c\xba", 1), item("b", "\xe8\xa7\x86\xe9\xa2\x91", 1),
                                item("c", "Camera", 1), item("d", "Trips", 1), item("e", "Trips", 1),
                                item("f", "Walks", 3), item("g", "Had", 1)})));
  // Skipped by the full rule, its album is made all the same.
  feed.Add(ItemFeed::Page(false, Json::Int64(4), List({item("h", "Gone", 1, 6), item("i", "Bob's", 1)})));
  EXPECT_TRUE(Download(kFull));
  // The new albums have an empty folderId and -1 for status and version, while the row inserted by
  // hand keeps its nulls: the run did not touch it.
  EXPECT_EQ(Sql("select folderId, folderName, clientPath, clientPathMode, clientBucketId, status, version from "
                "AlbumFolder order by _id;"),
            "f9|Had|/h|1|||\n|Trips|/Pictures/d|1|42|-1|-1\n|Gone|/Pictures/h|1|42|-1|-1\n"
            "|Bob's|/Pictures/i|1|42|-1|-1\n");
  EXPECT_EQ(Sql("select group_concat(metaId) from AlbumFront;"), "a,b,c,d,e,f,g,i\n");
}

// Each row starts at version 5 and scripts the replies of one incremental run. The columns are
// kept apart because they move separately: a run can complete without merging, fail after taking a
// version into memory, or fail although the reply itself was readable.
TEST_F(ItemDownload, VersionsAcrossPagesAndFeedsThatEndTheRun) {
  struct Row {
    const char* name;
    std::vector<standin::Reply> pages;
    // The version sent with each request. The second request carries the version of the first
    // page, so {5, 9} means that page one was accepted and the run went on.
    std::vector<long long> asked;
    bool merged;
    const char* stored;
    // The version in memory moves page by page, the stored one only at the end of a good run.
    // After a bad second page memory can hold 9 while the table still says 5.
    long long inMemory;
    bool complete;
    int code;
    bool replyOk;
  };
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  // Takes JSON values rather than a bool and a number, so that a row can send hasMore as 1 or the
  // version as "9".
  auto page = [&](const Json::Value& hasMore, const Json::Value& pre, const Json::Value& items) {
    return standin::Reply::Json(200, Json::writeString(w, ItemFeed::Page(hasMore, pre, items)));
  };
  const Json::Value none(Json::arrayValue);
  const Json::Int64 v9 = 9;
  const Json::Int64 v12 = 12;
  // A reply with code 0 but no data is no failure: the run merges nothing and is not complete, yet
  // the result code stays normal.
  Json::Value noData(Json::objectValue);
  noData["code"] = 0;
  // A page that announces more must bring a version above the one asked for, or the run would ask
  // the same again without end. Asked 9 and told 7 with hasMore true, it fails; the 7 is already
  // in memory, the table keeps 5. replyOk turns false only for a body that is empty or no JSON; a
  // refusal with a code of its own leaves it true.
  const std::vector<Row> rows = {
      {"two pages", {page(true, v9, ItemFeed::Items("a", 1, 2)), page(false, v12, ItemFeed::Items("b", 1, 1))},
       {5, 9}, true, "12\n", 12, true, DataSync::kCodeNormal, true},
      {"hasMore true, empty list: its version is not taken",
       {page(true, v9, ItemFeed::Items("a", 1, 1)), page(true, v12, none)}, {5, 9}, true, "9\n", 9, true,
       DataSync::kCodeNormal, true},
      {"hasMore as a number ends the run", {page(1, v9, ItemFeed::Items("a", 1, 1))}, {5}, true, "9\n", 9, true,
       DataSync::kCodeNormal, true},
      {"preVersion as a text reads 0: the version stays",
       {page(false, "9", ItemFeed::Items("a", 1, 1))}, {5}, true, "5\n", 5, true, DataSync::kCodeNormal, true},
      {"hasMore at the asked version", {page(true, Json::Int64(5), ItemFeed::Items("a", 1, 1))}, {5}, false, "5\n",
       5, false, DataSync::kCodeMetaFailed, true},
      {"hasMore with a lower version at the second page",
       {page(true, v9, ItemFeed::Items("a", 1, 1)), page(true, Json::Int64(7), ItemFeed::Items("b", 1, 1))},
       {5, 9}, false, "5\n", 7, false, DataSync::kCodeMetaFailed, true},
      {"an empty reply at the second page", {page(true, v9, ItemFeed::Items("a", 1, 1)), standin::Reply::Json(200, "")},
       {5, 9}, false, "5\n", 9, false, DataSync::kCodeMetaFailed, false},
      {"no JSON", {standin::Reply::Json(200, "{\"code\":0,")}, {5}, false, "5\n", 5, false, DataSync::kCodeMetaFailed,
       false},
      {"a refusal", {standin::Reply::Json(200, R"({"code":30001,"msg":"no"})")}, {5}, false, "5\n", 5, false,
       DataSync::kCodeMetaFailed, true},
      {"no data: nothing merged", {standin::Reply::Json(200, Json::writeString(w, noData))}, {5}, false, "5\n", 5,
       false, DataSync::kCodeNormal, true},
      {"an empty list", {page(false, v12, none)}, {5}, false, "5\n", 5, true, DataSync::kCodeNormal, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    for (const auto& p : row.pages) feed.AddReply(p);
    bool replyOk = true;
    EXPECT_EQ(Download(kIncremental, &replyOk), row.merged);
    EXPECT_EQ(replyOk, row.replyOk);
    EXPECT_EQ(feed.Asked(), row.asked);
    EXPECT_EQ(StoredVersion(), row.stored);
    EXPECT_EQ(engine->MetaLocalVersion(), row.inMemory);
    EXPECT_EQ(engine->metaListingComplete.load(), row.complete);
    EXPECT_EQ(engine->passResultCode.load(), row.code);
    // What a run that ended early collected waits for the next flush.
    engine->UpdateBatchSql();
  }
}

// The full rule skips these four statuses. The page's version 4 is not stored when nothing was
// merged, so the table keeps 0.
TEST_F(ItemDownload, AFullRunOfSkippedItemsMergesNothing) {
  Reset(0);
  feed.Add(ItemFeed::Page(false, Json::Int64(4),
                          List({ItemFeed::Item("a", 5), ItemFeed::Item("b", 6), ItemFeed::Item("c", 7),
                                ItemFeed::Item("d", 9)})));
  // Calls the engine directly instead of Download, because the temporary table has to be there
  // still when it is asked for "a": a skipped item must not be entered as listed.
  engine->Store()->CreateTempMetaDb();
  bool ok = true;
  EXPECT_FALSE(engine->GetCloudMetaData(kFull, ok));
  EXPECT_FALSE(engine->Store()->IsExistTempMetaItem("a"));
  engine->Store()->DeleteTempMetaDb();
  EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
  EXPECT_EQ(Count("AlbumFront"), "0\n");
  EXPECT_EQ(StoredVersion(), "0\n");
  // The usage report of a run that merged nothing: status 1.
  int reports = 0;
  // find gives npos when the text is missing, and the comparison adds 1 for each report that has
  // it.
  for (const auto& r : host.Reports()) reports += r.find("W688|10083") != std::string::npos;
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), 0);
}

// Both counts fill 20 pages, the last with 99 or 100 items. When page 21 is asked for, 2000
// statements have been flushed at the tail of page 20 and the table shows them; with 1999 it is
// still empty, and all rows arrive at the end of the run.
TEST_F(ItemDownload, StatementsAreFlushedAtAPageTailOnceTwoThousandWait) {
  for (int items : {1999, 2000}) {
    SCOPED_TRACE(items);
    Reset(0);
    int pages = 0;
    for (int first = 1; first <= items; first += 100, ++pages) {
      const int n = std::min(100, items - first + 1);
      // Versions rise by one with each page, since a page with hasMore true must go beyond the
      // version asked for.
      feed.Add(ItemFeed::Page(true, Json::Int64(pages + 1), ItemFeed::Items("m", first, n)));
    }
    feed.Add(ItemFeed::Page(false, Json::Int64(pages + 1), ItemFeed::Items("last", 1, 1)));
    std::string seen;
    // pages is captured by reference and has its final value, 20, by the time the run calls this,
    // so the count is taken as page 21 is requested.
    feed.onPage = [&](int page) {
      if (page == pages + 1) seen = Count("AlbumFront");
    };
    EXPECT_TRUE(Download(kFull));
    EXPECT_EQ(seen, items == 2000 ? "2000\n" : "0\n");
    EXPECT_EQ(Count("AlbumFront"), std::to_string(items + 1) + "\n");
    EXPECT_EQ(Count("AlbumLocal"), std::to_string(items + 1) + "\n");
    // The same name computed in SQL: the last five characters of '0000' and the id, so 7 gives
    // 00007 and 2001 gives 02001. The count proves that each row's name carries its own id, also
    // for rows inserted after the flush.
    EXPECT_EQ(Sql("select count(*) from AlbumFront f join AlbumLocal l on l.front_id=f._id where "
                  "f.thumb_data='/thumb/' || substr('0000' || f._id, -5, 5) || '.jpg';"),
              std::to_string(items + 1) + "\n");
  }
}

// The name pads the id to five digits but never cuts it: 7 becomes 00007.jpg and 123456 stays
// 123456.jpg.
TEST_F(ItemDownload, ThumbnailNamesHaveAtLeastFiveDigits) {
  Reset();
  Sql("insert into AlbumFront (_id, metaId) values (6, 'six');");
  feed.Add(ItemFeed::Page(false, Json::Int64(10), ItemFeed::Items("s", 1, 1)));
  EXPECT_TRUE(Download(kIncremental));
  // The row is deleted at once, but sqlite keeps the highest id given, so the next item gets
  // 123456. The name must come from the id the insert receives, not from the rows present.
  Sql("insert into AlbumFront (_id, metaId) values (123455, 'big'); delete from AlbumFront where metaId='big';");
  feed.Add(ItemFeed::Page(false, Json::Int64(11), ItemFeed::Items("b", 1, 1)));
  EXPECT_TRUE(Download(kIncremental));
  EXPECT_EQ(Sql("select f.metaId, f._id, f.thumb_data, l.front_id from AlbumFront f join AlbumLocal l on "
                "l.front_id=f._id order by f._id;"),
            "s1|7|/thumb/00007.jpg|7\nb1|123456|/thumb/123456.jpg|123456\n");
}

TEST_F(ItemDownload, NoticesPerPageOneStartNoticeAndTheRecountAfterAdditions) {
  Reset();
  feed.Add(ItemFeed::Page(true, Json::Int64(7), ItemFeed::Items("p", 1, 2)));
  feed.Add(ItemFeed::Page(false, Json::Int64(8), ItemFeed::Items("q", 1, 1)));
  EXPECT_TRUE(Download(kIncremental));
  EXPECT_EQ(Sent("HAS_NEW_DATA"), 0);  // new rows are announced by the transfers, with their thumbnail
  EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), 1);
  const auto texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("SYNC_PROCESS_NOTIFY"), std::string::npos);
  EXPECT_EQ(engine->Scheduler()->progressState.load(), 2);
  // One recount task, after the version was stored.
  AlbumSpace::stQueueItem* task = nullptr;
  ASSERT_TRUE(engine->Scheduler()->GetHighQueue(task));
  EXPECT_EQ(task->taskType, AlbumSpace::kTaskRecount);
  EXPECT_EQ(task->taskId, -1);
  // Taking one task off and finding the queue empty shows that two pages with additions queued a
  // single recount.
  engine->Scheduler()->PopHighQueue(task);
  EXPECT_TRUE(engine->Scheduler()->IsEmptyHighQueue());
  EXPECT_EQ(StoredVersion(), "8\n");

  // Removals are announced at their page's tail; a run that only removes queues no recount, and
  // a scheduler between its notices gets no second start notice.
  host.Clear();
  // The statuses 5 and 6 remove the row in an incremental run, whereas a full run just skips such
  // items. There is no Reset before this, so the rows p1, p2 and q1 and the progress state 2 come
  // from the run above.
  feed.Add(ItemFeed::Page(true, Json::Int64(9), List({ItemFeed::Item("p1", 5)})));
  feed.Add(ItemFeed::Page(false, Json::Int64(10), List({ItemFeed::Item("q1", 6)})));
  EXPECT_TRUE(Download(kIncremental));
  EXPECT_EQ(Sent("HAS_DELETE_DATA"), 2);
  EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), 0);
  EXPECT_TRUE(engine->Scheduler()->IsEmptyHighQueue());
  EXPECT_EQ(Sql("select group_concat(metaId) from AlbumFront;"), "p2\n");
  EXPECT_EQ(Sql("select count(*) from AlbumLocal;"), "1\n");

  // A full run queues no recount.
  Reset(0);
  feed.Add(ItemFeed::Page(false, Json::Int64(3), ItemFeed::Items("r", 1, 2)));
  EXPECT_TRUE(Download(kFull));
  EXPECT_TRUE(engine->Scheduler()->IsEmptyHighQueue());
  EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), 1);
}

// One refused statement must undo the whole flush, including the three good items of the first
// page, and leave the version where it was. Otherwise the next run would start after the lost
// changes and never ask for them again.
TEST_F(ItemDownload, AFlushThatFailsStoresNoVersionAndTheChangesComeAgain) {
  struct Row {
    const char* name;
    int mode;
    const char* trigger;  // another program's trigger refusing the item "bad"
  };
  const char* const frontInsert =
      "create trigger failing before insert on AlbumFront when new.metaId='bad' begin select raise(abort, 'no'); end;";
  // Refuses the AlbumLocal row once its AlbumFront row is in: the item's rows go together or not at all.
  const char* const localInsert =
      "create trigger failing before insert on AlbumLocal when new.front_id=(select _id from AlbumFront where "
      "metaId='bad') begin select raise(abort, 'no'); end;";
  // In an incremental run the name is written by an update once the row has its id, so this lets
  // the insert through and fails the step after it.
  const char* const thumbName =
      "create trigger failing before update of thumb_data on AlbumFront when new.metaId='bad' begin select "
      "raise(abort, 'no'); end;";
  const std::vector<Row> rows = {
      {"full, the AlbumFront insert", kFull, frontInsert},
      {"incremental, the AlbumFront insert", kIncremental, frontInsert},
      {"full, the AlbumLocal insert", kFull, localInsert},
      {"incremental, the AlbumLocal insert", kIncremental, localInsert},
      {"incremental, the thumbnail name", kIncremental, thumbName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int mode = row.mode;
    Reset(mode == kFull ? 0 : 5);
    Sql(row.trigger);
    feed.Add(ItemFeed::Page(true, Json::Int64(20), ItemFeed::Items("ok", 1, 3)));
    feed.Add(ItemFeed::Page(false, Json::Int64(21), List({ItemFeed::Item("bad")})));
    bool ok = true;
    EXPECT_FALSE(Download(mode, &ok));
    EXPECT_FALSE(engine->metaListingComplete.load());
    EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeMetaFailed);
    EXPECT_EQ(StoredVersion(), mode == kFull ? "0\n" : "5\n");
    // Unlike a run ended by a bad page, a failed flush also takes the version in memory back, from
    // the 20 of the first page to its start.
    EXPECT_EQ(engine->MetaLocalVersion(), mode == kFull ? 0 : 5);
    EXPECT_EQ(Count("AlbumFront"), "0\n");
    EXPECT_EQ(Count("AlbumLocal"), "0\n");
    // Refused statements are not kept: left waiting, they would run again in front of the next
    // run's own.
    EXPECT_EQ(engine->WaitingBatchStatements(), 0u);

    // Once the trigger is gone the same changes are asked for again and merged.
    Sql("drop trigger failing;");
    feed.Add(ItemFeed::Page(true, Json::Int64(20), ItemFeed::Items("ok", 1, 3)));
    feed.Add(ItemFeed::Page(false, Json::Int64(21), List({ItemFeed::Item("bad")})));
    engine->passResultCode = DataSync::kCodeNormal;
    EXPECT_TRUE(Download(mode, &ok));
    // No Reset lies between the two runs, so the list holds the requests of both. The second one
    // begins at the start version again, not at 20.
    EXPECT_EQ(feed.Asked(), (std::vector<long long>{mode == kFull ? 0 : 5, 20, mode == kFull ? 0 : 5, 20}));
    EXPECT_EQ(StoredVersion(), "21\n");
    // The ids begin at 1 again because the undone inserts gave their numbers back too. Each item
    // waits for its transfers, with schedule_task 5 and original_task 1.
    EXPECT_EQ(Sql("select f.metaId, f.thumb_data, l.schedule_task, l.original_task from AlbumFront f join AlbumLocal "
                  "l on l.front_id=f._id order by f._id;"),
              "ok1|/thumb/00001.jpg|5|1\nok2|/thumb/00002.jpg|5|1\nok3|/thumb/00003.jpg|5|1\nbad|/thumb/00004.jpg|5|1\n");
    EXPECT_EQ(Count("AlbumLocal"), "4\n");
  }
}

// While the first insert is still waiting, a lookup in the table cannot find the item, so a second
// listing looks new as well. It must not lead to a second row or to a failed flush that would lose
// the whole batch.
TEST_F(ItemDownload, ANewItemListedTwiceBeforeItsInsertRanFailsNoBatch) {
  struct Row {
    const char* name;
    int mode;
    bool samePage;
  };
  for (const Row& row : std::vector<Row>{{"full, one page", kFull, true},
                                         {"full, two pages", kFull, false},
                                         {"incremental, one page", kIncremental, true},
                                         {"incremental, two pages", kIncremental, false}}) {
    SCOPED_TRACE(row.name);
    Reset(row.mode == kFull ? 0 : 5);
    Json::Value again = ItemFeed::Item("twice");
    // Newer than the item's usual version 11, so the second listing is a real later change and not
    // a plain repeat.
    again["version"] = static_cast<Json::Int64>(12);
    if (row.samePage) {
      feed.Add(ItemFeed::Page(false, Json::Int64(9), List({ItemFeed::Item("twice"), ItemFeed::Item("other"), again})));
    } else {
      // A page this small is far below the flush limit, so the first insert is still waiting when
      // the second page lists the item again.
      feed.Add(ItemFeed::Page(true, Json::Int64(8), List({ItemFeed::Item("twice"), ItemFeed::Item("other")})));
      feed.Add(ItemFeed::Page(false, Json::Int64(9), List({again})));
    }
    EXPECT_TRUE(Download(row.mode));
    EXPECT_EQ(engine->passResultCode.load(), DataSync::kCodeNormal);
    EXPECT_EQ(StoredVersion(), "9\n");
    EXPECT_EQ(Sql("select f.metaId, l.front_id=f._id from AlbumFront f join AlbumLocal l on l.front_id=f._id "
                  "order by f._id;"),
              "twice|1\nother|1\n");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The cloud's album changes into AlbumFolder: versions across pages (texts and numbers, a feed
// that does not move on), the full-resync and incremental merges with their pairing and userStatus
// rules, one notice per page and one start notice, the comparison only after a complete listing,
// a sign-out mid-page, and the items of a newly created album. The feed is scripted on loopback;
// the engine is paused so the download runs on the test thread.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/Plugins/GalleryWeave/support/FeedFixture.h"
#include "tests/Plugins/GalleryWeave/support/FolderFeed.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::FolderFeed;
using AlbumSpace::DataSync;

// The mode argument of GetCloudFolderData. The two tests that call Download with kFull first
// create the temp folder table, because a full merge notes the listed albums there; the
// kIncremental calls go without it.
constexpr int kFull = 0;
constexpr int kIncremental = 1;

// Signs the user out from the n-th look at the login on, once armed.
class SignOutEngine : public DataSync {
 public:
  using DataSync::DataSync;
  // The count moves only while armedAt is above zero, since the left test short-circuits, so looks
  // made before arming do not use up the allowance. With armedAt 3, looks 1 and 2 get the real
  // answer and look 3 and later ones see a tourist. Setting armedAt back to 0 restores the real
  // answer; looks itself is never reset.
  bool CurUserIsTourist() override {
    if (armedAt.load() > 0 && ++looks >= armedAt.load()) return true;
    return DataSync::CurUserIsTourist();
  }
  std::atomic<int> armedAt{0};
  std::atomic<int> looks{0};
};

// A test queues scripted pages on feed, runs the download itself, then reads back the versions
// that were asked, the rows of AlbumFolder and the texts sent to the host.
class FolderDownload : public albumtest::FeedFixture<FolderFeed> {
 protected:
  FolderDownload() : FeedFixture("python3", false) {}
  // The hook reads stopAtPage when a page is asked for, so a test can change it between runs. It
  // tests engine first, as it is installed before the base SetUp and could be called with no
  // engine there.
  void SetUp() override {
    feed.onPage = [this](int page) {
      if (page == stopAtPage && engine) engine->Stop();
    };
    FeedFixture::SetUp();
  }
  // A clean table and the stored album version 5.
  void Reset() {
    // Clearing the sqlite_sequence row makes new rows count from _id 1 again, which the expected
    // rows and notices depend on. Version 5 is what the first request of a run then carries.
    Sql("delete from AlbumFolder; delete from sqlite_sequence where name='AlbumFolder'; "
        "update AlbumConfig set FolderLocalVersion=5;");
    engine->Scheduler()->progressState = 0;
    ResetRun(0, 5);
  }
  // Returns whether anything was merged, and separately whether the reply was good. The two can
  // differ: an empty list is a good reply that merges nothing.
  bool Download(int mode, bool* replyOk = nullptr) {
    bool ok = true;
    const bool merged = engine->GetCloudFolderData(mode, ok);
    if (replyOk) *replyOk = ok;
    return merged;
  }
  std::string StoredVersion() { return Sql("select FolderLocalVersion from AlbumConfig;"); }
  // The values are pasted in as SQL text, so a quote inside a name has to be doubled by the
  // caller.
  void Seed(const std::string& values) {
    Sql("insert into AlbumFolder (_id, folderId, folderName, clientPath, status, clientPathMode, version, "
        "clientBucketDisplayName, userStatus) values " + values + ";");
  }

  // The page at which the engine is stopped, counted from 1; 0 lets the run go through.
  int stopAtPage = 0;
};

// The version asked for next is the one the last page gave, and the stored version moves only
// forward. For texts 9 then 12 the requests carry 5 and 9, and 12 ends up stored. When 9 is
// followed by 7 with more to come, the second page is still merged, but 9 stays stored and no
// third request goes out.
TEST_F(FolderDownload, VersionsAcrossPages) {
  struct Row {
    const char* name;
    std::vector<Json::Value> pages;
    std::vector<long long> asked;
    bool merged;
    const char* stored;
    bool complete;
    int code;
  };
  // An empty array, in spite of its name. Its page offers version 12, yet the stored version stays
  // 5 because nothing was merged.
  const Json::Value one(Json::arrayValue);
  auto list = [](const char* id) {
    Json::Value l(Json::arrayValue);
    l.append(FolderFeed::Album(id, std::string("A-") + id));
    return l;
  };
  const std::vector<Row> rows = {
      {"texts 9 then 12", {FolderFeed::Page(true, "9", list("a")), FolderFeed::Page(false, "12", list("b"))},
       {5, 9}, true, "12\n", true, DataSync::kCodeNormal},
      {"preVersion as a number on the last page", {FolderFeed::Page(false, Json::Int64(12), list("a"))},
       {5}, true, "5\n", true, DataSync::kCodeNormal},
      // It would ask with 0 next, from the beginning: the download ends after merging the page.
      {"preVersion as a number with more to come", {FolderFeed::Page(true, Json::Int64(9), list("a"))},
       {5}, true, "5\n", false, DataSync::kCodeFolderFailed},
      {"hasMore at the asked version", {FolderFeed::Page(true, "5", list("a"))},
       {5}, true, "5\n", false, DataSync::kCodeFolderFailed},
      {"hasMore with a lower version", {FolderFeed::Page(true, "9", list("a")), FolderFeed::Page(true, "7", list("b"))},
       {5, 9}, true, "9\n", false, DataSync::kCodeFolderFailed},
      {"an empty list", {FolderFeed::Page(false, "12", one)}, {5}, false, "5\n", true, DataSync::kCodeNormal},
  };
  Ready();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    for (const auto& page : row.pages) feed.Add(page);
    bool replyOk = true;
    EXPECT_EQ(Download(kIncremental, &replyOk), row.merged);
    // A feed that does not move on still counts as a good reply; that failure shows in
    // folderListingComplete and passResultCode instead.
    EXPECT_TRUE(replyOk);
    EXPECT_EQ(feed.Asked(), row.asked);
    EXPECT_EQ(StoredVersion(), row.stored);
    EXPECT_EQ(engine->folderListingComplete.load(), row.complete);
    EXPECT_EQ(engine->passResultCode.load(), row.code);
    // One notice for each page merged, including the page whose version went backwards.
    EXPECT_EQ(Sent("HAS_ALBUM_DATA"), static_cast<int>(row.merged ? row.asked.size() : 0));
  }
}

// Each row merges a single album into the seeded table. The album is paired by folderId first,
// then by name together with clientPathMode. With local version 4, an incoming 4 changes nothing,
// while 5 updates the row; the full merge then sets userStatus 1 back to 0 and the incremental one
// keeps it. A row that had to be created starts with userStatus -1.
TEST_F(FolderDownload, MergeRules) {
  struct Row {
    const char* name;
    int mode;
    const char* seed;  // AlbumFolder values, or empty
    Json::Value album;
    const char* rows;    // _id|folderId|folderName|status|version|clientBucketDisplayName|userStatus
    const char* notice;  // as python3 reads it; empty for none
  };
  // The arguments of Album are id, name, status, clientPathMode and version. Left out, they give
  // status 0, mode 3 and version 1, which is why the seeds with mode 3 pair by name and the one
  // with mode 0 does not.
  Json::Value quoted = FolderFeed::Album("fq", "Bob's");
  Json::Value noDisplay = FolderFeed::Album("f1", "Trip", 0, 3, "5");
  noDisplay["clientBucketDisplayName"] = "";
  const std::vector<Row> rows = {
      {"full, same id, same version", kFull, "(1,'f1','Old','/p',0,3,4,'Old',0)",
       FolderFeed::Album("f1", "New", 0, 3, "4"), "1|f1|Old|0|4|Old|0\n", ""},
      {"full, same id, newer: rename waiting is overwritten", kFull, "(1,'f1','Old','/p',0,3,4,'Old',1)",
       FolderFeed::Album("f1", "New", 0, 3, "5"), "1|f1|New|0|5|New|0\n", "add=;update=1;delete="},
      {"incremental, same id: rename waiting stays", kIncremental, "(1,'f1','Old','/p',0,3,4,'Old',1)",
       FolderFeed::Album("f1", "New", 0, 3, "5"), "1|f1|New|0|5|New|1\n", "add=;update=1;delete="},
      {"full, one by name and mode: its userStatus stays", kFull, "(1,'','Dup','/p',0,3,0,'Dup',1)",
       FolderFeed::Album("fd", "Dup"), "1|fd|Dup|0|1|Dup|1\n", "add=;update=1;delete="},
      {"full, two by name and mode: a third row", kFull,
       "(1,'','Dup','/p',0,3,0,'Dup',0),(2,'','Dup','/p',0,3,0,'Dup',0)", FolderFeed::Album("fd", "Dup"),
       "1||Dup|0|0|Dup|0\n2||Dup|0|0|Dup|0\n3|fd|Dup|0|1|Dup|-1\n", "add=3;update=;delete="},
      {"incremental, two by name and mode: the newer", kIncremental,
       "(1,'','Dup','/p',0,3,0,'Dup',0),(2,'','Dup','/p',0,3,0,'Dup',0)", FolderFeed::Album("fd", "Dup"),
       "1||Dup|0|0|Dup|0\n2|fd|Dup|0|1|Dup|0\n", "add=;update=2;delete="},
      {"same name, other mode: a new row", kIncremental, "(1,'','Dup','/p',0,0,0,'Dup',0)",
       FolderFeed::Album("fd", "Dup"), "1||Dup|0|0|Dup|0\n2|fd|Dup|0|1|Dup|-1\n", "add=2;update=;delete="},
      {"a quote in the name", kIncremental, "(1,'','Bob''s','/p',0,3,0,'Bob''s',0)", quoted,
       "1|fq|Bob's|0|1|Bob's|0\n", "add=;update=1;delete="},
      {"removed in the cloud, no local row", kFull, "", FolderFeed::Album("fr", "Gone", 1),
       "1|fr|Gone|1|1|Gone|-1\n", "add=;update=;delete=1"},
      {"an emptied display name keeps the local one", kIncremental, "(1,'f1','Trip','/p',0,3,4,'Keep',0)", noDisplay,
       "1|f1|Trip|0|5|Keep|0\n", "add=;update=1;delete="},
      {"version as a number reads 0", kFull, "", FolderFeed::Album("fn", "Num", 0, 3, Json::Int64(9)),
       "1|fn|Num|0|0|Num|-1\n", "add=1;update=;delete="},
  };
  Ready();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    // An empty seed leaves the table empty, so the album arrives with no local row to pair with.
    if (*row.seed) Seed(row.seed);
    Json::Value list(Json::arrayValue);
    list.append(row.album);
    feed.Add(FolderFeed::Page(false, "6", list));
    // The table must exist before the full merge writes to it, and it is dropped below so that the
    // next row does not see this row's notes.
    if (row.mode == kFull) engine->Store()->CreateTempFolderDb();
    EXPECT_TRUE(Download(row.mode));
    if (row.mode == kFull) {
      // Every listed album counts and is noted, changed or not.
      EXPECT_TRUE(engine->Store()->IsExistTempFolderItem(row.album["folderId"].asString()));
      engine->Store()->DeleteTempFolderDb();
    }
    EXPECT_EQ(Sql("select _id, folderId, folderName, status, version, clientBucketDisplayName, userStatus from "
                  "AlbumFolder order by _id;"),
              row.rows);
    const std::vector<std::string> notices = albumtest::AlbumNotices(Texts());
    if (*row.notice) {
      EXPECT_EQ(notices, std::vector<std::string>{row.notice});
    } else {
      EXPECT_TRUE(notices.empty());
    }
    // The page's version 6 replaces 5 even when the album on it changed nothing.
    EXPECT_EQ(StoredVersion(), "6\n");
  }
}

// The numbers in a notice are local _id values, not cloud ids: the two albums of the first page
// share one notice as 1,2 and the third follows alone as 3.
TEST_F(FolderDownload, OneNoticePerPageAndOneStartNotice) {
  Ready();
  Reset();
  Json::Value first(Json::arrayValue);
  first.append(FolderFeed::Album("a1", "One"));
  first.append(FolderFeed::Album("a2", "Two"));
  Json::Value second(Json::arrayValue);
  second.append(FolderFeed::Album("a3", "Three"));
  feed.Add(FolderFeed::Page(true, "7", first));
  feed.Add(FolderFeed::Page(false, "8", second));
  engine->Store()->CreateTempFolderDb();
  EXPECT_TRUE(Download(kFull));
  engine->Store()->DeleteTempFolderDb();
  EXPECT_EQ(albumtest::AlbumNotices(Texts()),
            (std::vector<std::string>{"add=1,2;update=;delete=", "add=3;update=;delete="}));
  EXPECT_EQ(Sent("SYNC_PROCESS_NOTIFY"), 1);
  EXPECT_EQ(engine->Scheduler()->progressState.load(), 2);
  // The start notice comes before the first album notice.
  const auto texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("SYNC_PROCESS_NOTIFY"), std::string::npos);
}

// An album absent from a partial listing may be on the page that never came, so its row has to
// stay as it was. After the complete listing, row 3 loses its cloud id and takes userStatus 3.
TEST_F(FolderDownload, TheComparisonNeedsTheWholeListing) {
  struct Row {
    const char* name;
    bool secondFails;
    int stopAt;
    const char* gone;  // the row of the album the cloud did not list
  };
  const std::vector<Row> rows = {
      {"complete", false, 0, "3||3\n"},
      {"second page refused", true, 0, "3|gone|0\n"},
      {"stopped after the first page", false, 1, "3|gone|0\n"},
  };
  Ready();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    // Each row starts from the paused state, whatever the run before it left behind.
    engine->SetSyncState(DATA_SYNC_PAUSED);
    stopAtPage = row.stopAt;
    // Album 1 is listed on the first page and 2 is marked removed on the second. Album 3 is never
    // listed, 4 has no cloud id yet, and 5 has mode 0 where the others have 3.
    Seed("(1,'a1','Listed','/p',0,3,1,'Listed',0),(2,'a2','Removed','/p',0,3,1,'Removed',0),"
         "(3,'gone','Gone','/p',0,3,1,'Gone',0),(4,'','New','/p',0,3,0,'New',0),(5,'phone','Phone','/p',0,0,1,'Phone',0)");
    Json::Value first(Json::arrayValue);
    first.append(FolderFeed::Album("a1", "Listed"));
    Json::Value second(Json::arrayValue);
    second.append(FolderFeed::Album("a2", "Removed", 1, 3, "2"));
    feed.Add(FolderFeed::Page(true, "7", first));
    // The refusal is in the body's code; the HTTP status is still 200.
    if (row.secondFails)
      feed.AddReply(standin::Reply::Json(200, R"({"code":50000,"msg":"busy","data":null})"));
    else
      feed.Add(FolderFeed::Page(false, "8", second));
    bool ok = true;
    // This call covers both the listing and the comparison after it, and unlike Download with
    // kFull it needs no temp table made by the test.
    engine->SyncFullFolderData(ok);
    EXPECT_EQ(Sql("select _id, folderId, userStatus from AlbumFolder where _id=3;"), row.gone);
    // Untouched either way: an album not yet in the cloud, one of another mode.
    EXPECT_EQ(Sql("select _id, folderId, userStatus from AlbumFolder where _id in (4,5) order by _id;"),
              "4||0\n5|phone|0\n");
    // Album 2's removal is on the second page, so its status can be checked only where that page
    // was merged. Version 2 beats the local 1 and status goes from 0 to 1.
    if (!row.secondFails && !row.stopAt) {
      EXPECT_EQ(Sql("select status, userStatus from AlbumFolder where _id=2;"), "1|0\n");
    }
    stopAtPage = 0;
  }
}

TEST_F(FolderDownload, ASignOutMidPageEndsTheMerging) {
  // Replaced before Ready, so that the engine used below is a SignOutEngine; the static_cast
  // further down relies on it.
  makeEngine = [](std::unique_ptr<AlbumSpace::SyncDb> db, std::unique_ptr<AlbumSpace::AlbumHttpReq> client,
                  std::unique_ptr<AlbumSpace::SyncCorrespond> scheduler) -> std::unique_ptr<DataSync> {
    return std::make_unique<SignOutEngine>(std::move(db), std::move(client), std::move(scheduler));
  };
  Ready();
  Reset();
  Json::Value ten(Json::arrayValue);
  for (int i = 1; i <= 10; ++i) ten.append(FolderFeed::Album("s" + std::to_string(i), "S" + std::to_string(i)));
  Json::Value more(Json::arrayValue);
  more.append(FolderFeed::Album("s11", "S11"));
  feed.Add(FolderFeed::Page(true, "20", ten));
  feed.Add(FolderFeed::Page(false, "21", more));
  auto& signOut = static_cast<SignOutEngine&>(*engine);
  // The merge looks at the login once for each album: looks 1 and 2 let s1 and s2 in, and look 3
  // ends the page before s3.
  signOut.armedAt = 3;
  EXPECT_TRUE(Download(kIncremental));
  signOut.armedAt = 0;
  EXPECT_EQ(Sql("select folderId from AlbumFolder order by _id;"), "s1\ns2\n");
  // The page is still finished: its notice and its version; the next page merges nothing.
  EXPECT_EQ(feed.Asked(), (std::vector<long long>{5, 20}));
  EXPECT_EQ(albumtest::AlbumNotices(Texts()), std::vector<std::string>{"add=1,2;update=;delete="});
  EXPECT_EQ(StoredVersion(), "21\n");
  // Both pages were fetched and the last one said there was no more, yet the listing does not
  // count as complete, because albums on it were passed over.
  EXPECT_FALSE(engine->folderListingComplete.load());
}

// An item takes the new id when its path lies below the folder at any depth. For /Pictures/Trip
// that is m1 and, one level deeper, m2, but not m3, whose path is the folder itself, nor m4 and
// m5, whose folders merely begin with the same letters.
TEST_F(FolderDownload, ItemsOfANewCloudAlbum) {
  struct Row {
    const char* folder;
    const char* changed;  // the metaIds that take the new id
  };
  // The second folder holds the LIKE wildcards _ and %, which must match literally: read as
  // wildcards they would also take m7 under /aXbY and m8 under /a_b%Z. The third has a quote that
  // must not end the SQL text early.
  const std::vector<Row> rows = {
      {"/Pictures/Trip", "m1\nm2\n"},
      {"/a_b%", "m6\n"},
      {"/It's", "m9\n"},
  };
  Ready();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    // Seeded afresh for each folder, since the ids changed to NEW by one row would show up in the
    // next row's result.
    Sql("delete from AlbumFront;");
    Sql("insert into AlbumFront (_id, metaId, original_data, folderId, clientCreateTime) values "
        "(1,'m1','/Pictures/Trip/a.jpg','old',1),(2,'m2','/Pictures/Trip/sub/b.jpg','old',2),"
        "(3,'m3','/Pictures/Trip','old',3),(4,'m4','/Pictures/Trip2/c.jpg','old',4),"
        "(5,'m5','/Pictures/TripX/d.jpg','old',5),(6,'m6','/a_b%/x.jpg','old',6),(7,'m7','/aXbY/x.jpg','old',7),"
        "(8,'m8','/a_b%Z/y.jpg','old',8),(9,'m9','/It''s/q.jpg','old',9);");
    engine->UpdateFrontFolderId(row.folder, "NEW");
    EXPECT_EQ(Sql("select metaId from AlbumFront where folderId='NEW' order by _id;"), row.changed);
    // Items are updated in place, so the count stays at the nine seeded.
    EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "9\n");
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

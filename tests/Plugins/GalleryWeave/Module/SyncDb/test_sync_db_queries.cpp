// Pages, counts, albums and statement lists of AlbumSync.db.
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using albumtest::AlbumLogHas;
using AlbumSpace::stAlbumFolderData;
using AlbumSpace::stAlbumFrontData;
using AlbumSpace::stAlbumLocalData;
using AlbumSpace::stAlbumTempFolderData;

// Not a multiple of the page size 100 used below, so the third page is a short one of 50 rows.
constexpr int kItems = 250;

// kItems items whose clientCreateTime is a shuffle of 1..kItems (metaId "m<time>").
class AlbumPages : public AlbumDb {
 protected:
  // Fills both tables in one batch of 500 statements, so the tests start from the complete set or
  // fail here.
  void SetUp() override {
    AlbumDb::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for before
    // the store is opened.
    if (IsSkipped()) return;
    db = Open();
    std::vector<std::string> batch;
    for (int i = 0; i < kItems; ++i) {
      stAlbumFrontData d;
      // i = 0, 1, 2, 3 give 1, 98, 195, 42. Insertion order thus differs from time order, and a
      // page sorted by _id instead of clientCreateTime would be noticed.
      const int time = (i * 97) % kItems + 1;  // 97 is prime to 250: every time once
      d.metaId = "m" + std::to_string(time);
      d.clientCreateTime = time;
      d.original_data = time % 2 ? "odd" : "even";
      batch.push_back(db->GetInsertFrontSql(d));
      stAlbumLocalData l;
      // The local row is keyed by the time and not by the _id of the front row: the item with time
      // 98 is the second one inserted.
      l.front_id = time;
      l.clientCreateTime = time;
      // Splits the items into the groups 0, 1 and 2, for conditions that match about a third of
      // them.
      l.schedule_task = time % 3;
      l.renew_times = 0;
      batch.push_back(db->GetInsertLocalSql(l));
    }
    ASSERT_TRUE(db->ExecBatchQuery(batch));
  }
  // clientCreateTime is unique among the items, so this list identifies the rows and their order
  // at once.
  static std::vector<long long> Times(const std::vector<stAlbumFrontData>& list) {
    std::vector<long long> out;
    for (const auto& d : list) out.push_back(d.clientCreateTime);
    return out;
  }
  // Both ends are included, counting down: Range(250, 151) has 100 values.
  static std::vector<long long> Range(long long from, long long downTo) {
    std::vector<long long> out;
    for (long long t = from; t >= downTo; --t) out.push_back(t);
    return out;
  }
  std::unique_ptr<AlbumSpace::SyncDb> db;
};

// The keyed reads of the executors, compiled once and bound, read what the keyed conditions read:
// the item's rows, appended, or nothing for an id without a row.
TEST_F(AlbumPages, KeyedReadsReadWhatTheirConditionsRead) {
  // 1 and 250 are the first and last ids in use, 97 lies between them, and 251, 0 and -1 have no
  // row.
  for (long long id : {1LL, 97LL, 250LL, 251LL, 0LL, -1LL}) {
    // One element is there beforehand, which shows that a read appends: two elements after a hit,
    // one after a miss. It also keeps back() valid when nothing was found.
    std::vector<stAlbumFrontData> byCondition(1), byId(1);
    const bool frontFound = db->QueryFront("_id=" + std::to_string(id), byCondition, 1, 100, "");
    EXPECT_EQ(db->QueryFrontById(id, byId, 1, 100), frontFound) << id;
    ASSERT_EQ(byId.size(), byCondition.size()) << id;
    EXPECT_EQ(byId.size(), frontFound ? 2u : 1u) << id;
    EXPECT_EQ(byId.back()._id, byCondition.back()._id) << id;
    EXPECT_EQ(byId.back().metaId, byCondition.back().metaId) << id;
    EXPECT_EQ(byId.back().clientCreateTime, byCondition.back().clientCreateTime) << id;

    std::vector<stAlbumLocalData> localByCondition, localById;
    const bool localFound = db->QueryLocal("front_id=" + std::to_string(id), localByCondition, 1, 100);
    EXPECT_EQ(db->QueryLocalByFrontId(id, localById, 1, 100), localFound) << id;
    ASSERT_EQ(localById.size(), localByCondition.size()) << id;
    // The fixture gave front_id the values 1 to 250, once each.
    EXPECT_EQ(localById.size(), id >= 1 && id <= kItems ? 1u : 0u) << id;
    for (std::size_t i = 0; i < localById.size(); ++i) {
      EXPECT_EQ(localById[i].front_id, id);
      EXPECT_EQ(localById[i].schedule_task, localByCondition[i].schedule_task) << id;
      EXPECT_EQ(localById[i].clientCreateTime, localByCondition[i].clientCreateTime) << id;
    }
  }
}

// The item download's bound lookup reads what its condition reads: the newest match first, a
// second metaId given as the path, the path only when asked, a quote in a value, and nothing.
TEST_F(AlbumPages, DownloadLookupsReadWhatTheirConditionsRead) {
  stAlbumFrontData quoted;
  quoted.metaId = "it's";
  quoted.original_data = "/Camera/O'Brien.jpg";
  // Later than the fixture's times, so this item would come first in a page it matches.
  quoted.clientCreateTime = 1000;
  std::vector<std::string> insert = {db->GetInsertFrontSql(quoted)};
  ASSERT_TRUE(db->ExecBatchQuery(insert));
  // Writes a text as an SQL literal with its quotes doubled: it's becomes 'it''s'. The bound
  // lookup gets the same text unescaped, so the two must agree.
  auto literal = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  struct Case {
    const char* metaId;
    const char* path;
    bool withPath;
  };
  // m7 with m9 finds two items through metaId alone. \"odd\" matches 125 items as a path but none
  // when the path is not asked for, and there the limit of 100 rows applies as well.
  const Case cases[] = {{"m7", "none", true},   {"m7", "m9", false},       {"nobody", "odd", true},
                        {"nobody", "odd", false}, {"it's", "none", false}, {"x", "/Camera/O'Brien.jpg", true},
                        {"nobody", "none", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.metaId) + " " + c.path + (c.withPath ? " with path" : ""));
    std::string condition = "metaId=" + literal(c.metaId) + " or metaId=" + literal(c.path);
    if (c.withPath) condition += " or original_data=" + literal(c.path);
    std::vector<stAlbumFrontData> byCondition, bound;
    const bool found = db->QueryFront(condition, byCondition, 1, 100, "");
    EXPECT_EQ(db->QueryFrontByIdentity(c.metaId, c.path, c.withPath, bound, 1, 100), found);
    // Compares the order as well as the rows, so a lookup that does not sort newest first fails.
    EXPECT_EQ(Times(bound), Times(byCondition));
  }
}

// Reads the 250 items as pages of 100, 100 and 50 into one list, which must then run from 250 down
// to 1 without a gap or a repeat.
TEST_F(AlbumPages, PagesGoNewestFirstAndAppendToTheList) {
  std::vector<stAlbumFrontData> list;
  ASSERT_TRUE(db->QueryFront("", list, 1, 100, ""));
  EXPECT_EQ(Times(list), Range(250, 151));
  ASSERT_TRUE(db->QueryFront("", list, 2, 100, ""));
  ASSERT_TRUE(db->QueryFront("", list, 3, 100, ""));
  EXPECT_EQ(Times(list), Range(250, 1));
  EXPECT_FALSE(db->QueryFront("", list, 4, 100, ""));  // past the end: nothing added
  EXPECT_EQ(list.size(), 250u);

  struct Case {
    const char* what;
    const char* condition;
    int page;
    int size;
    std::vector<long long> times;
  };
  // Five odd times lie above 240, so a size of 3 splits them into 249, 247, 245 and then 243, 241.
  // The second page shows that the offset counts matching rows, not rows of the table.
  const Case cases[] = {
      {"page 0 is the first page", "", 0, 3, {250, 249, 248}},
      {"a negative size is no limit", "clientCreateTime <= 4", 1, -1, {4, 3, 2, 1}},
      {"a condition", "original_data = 'odd' and clientCreateTime > 240", 1, 3, {249, 247, 245}},
      {"a condition, second page", "original_data = 'odd' and clientCreateTime > 240", 2, 3, {243, 241}},
  };
  for (const Case& c : cases) {
    std::vector<stAlbumFrontData> page;
    EXPECT_TRUE(db->QueryFront(c.condition, page, c.page, c.size, "")) << c.what;
    EXPECT_EQ(Times(page), c.times) << c.what;
  }

  // A clause replaces condition, page and size.
  std::vector<stAlbumFrontData> lookup;
  // Condition, page and size are chosen to give nothing if they were used: only one item has time
  // 1, so there is no ninth page of size 1.
  ASSERT_TRUE(db->QueryFront("clientCreateTime = 1", lookup, 9, 1,
                             "where metaId = 'm7' or metaId = 'm9' or original_data = 'none' "
                             "ORDER BY clientCreateTime DESC"));
  EXPECT_EQ(Times(lookup), (std::vector<long long>{9, 7}));
  EXPECT_EQ(lookup[0].metaId, "m9");
  EXPECT_EQ(lookup[0].original_data, "odd");
}

// Covers the conditions for local rows and counts, then what the calls do when the condition is
// empty.
TEST_F(AlbumPages, LocalPagesAndCountsTakeTheCondition) {
  std::vector<stAlbumLocalData> list;
  // Of the items with schedule_task 1, the page of two takes the newest, 250 and 247.
  ASSERT_TRUE(db->QueryLocal("schedule_task=1 and renew_times<=0", list, 1, 2));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].clientCreateTime, 250);  // 250 % 3 == 1
  EXPECT_EQ(list[1].clientCreateTime, 247);
  EXPECT_EQ(list[0].front_id, 250);
  EXPECT_EQ(list[0].renew_times, 0);
  // Times 1, 4, 7 and so on up to 250 make (250 - 1) / 3 + 1 = 84. The count covers the matching
  // rows, not just a page of them.
  EXPECT_EQ(db->GetLocalCount("schedule_task=1 and renew_times<=0"), 84);
  EXPECT_EQ(db->GetLocalCount("schedule_task=7"), 0);
  EXPECT_EQ(db->GetFrontCount(), kItems);

  // An empty condition makes a malformed statement: false, 0 and an Error line.
  EXPECT_FALSE(db->QueryLocal("", list, 1, 10));
  // The failed query leaves the two rows read before in place.
  EXPECT_EQ(list.size(), 2u);
  // 0 is also the answer for no match, so a caller cannot see the failure in the number; the log
  // line checked below reveals it.
  EXPECT_EQ(db->GetLocalCount(""), 0);
  EXPECT_EQ(db->GetFolderCount(""), 0);
  EXPECT_TRUE(AlbumLogHas("syntax error"));
}

// Rows written by plain SQL hold NULL where the builders would have stored -1. The second half
// replaces AlbumFront by a table with fewer columns, where reading a page fails but counting still
// works.
TEST_F(AlbumDb, NullCellsReadAsZeroAndAShortRowFailsTheWholePage) {
  auto db = Open();
  // Only the named columns are filled; the cells checked below are NULL.
  Sql("insert into AlbumFront(metaId, clientCreateTime) values ('nulls', 5);"
      "insert into AlbumLocal(front_id) values (1);"
      "insert into AlbumFolder(folderName) values ('n');");
  std::vector<stAlbumFrontData> fronts;
  ASSERT_TRUE(db->QueryFront("", fronts, 1, 10, ""));
  EXPECT_EQ(fronts[0].mediaType, 0);
  EXPECT_EQ(fronts[0].createTime, 0);
  EXPECT_EQ(fronts[0].longitude, 0.0);
  EXPECT_EQ(fronts[0].clientBucketId, 0);
  // A NULL text reads as an empty string.
  EXPECT_EQ(fronts[0].fileName, "");
  std::vector<stAlbumLocalData> locals;
  ASSERT_TRUE(db->QueryLocal("1=1", locals, 1, 10));
  EXPECT_EQ(locals[0].date_used, 0);
  EXPECT_EQ(locals[0].image_id, 0);
  std::vector<stAlbumFolderData> folders;
  ASSERT_TRUE(db->QueryFolder("1=1", folders, 1, 10));
  EXPECT_EQ(folders[0].status, 0);
  EXPECT_EQ(folders[0].createTime, 0);

  // A file whose upgrade never ran: AlbumFront rows have 43 cells.
  db.reset();
  // The table made here lacks the address column. Its two rows are ordinary otherwise, so the row
  // width alone makes the read fail.
  Sql("DROP TABLE AlbumFront;"
      "CREATE TABLE AlbumFront(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE, fileName TEXT, "
      "clientPathAlias TEXT, mediaFormat TEXT, mediaType INTEGER, groupId TEXT, groupType INTEGER, modifiedTime LONG, "
      "duration LONG, width INTEGER, height INTEGER, indexInGroup INTEGER, md5 TEXT, createTime TEXT, dimension TEXT, "
      "clientCreateTime LONG, totalSize LONG, orientation INTEGER, version LONG, extAttrMap TEXT, longitude DOUBLE, "
      "latitude DOUBLE, geoHash TEXT, folderId TEXT, clientPathMode INTEGER, clientBucketId INTEGER, status INTEGER, "
      "original_data TEXT, thumb_data TEXT, original_media TEXT, save_dir TEXT, clientSource INTEGER, label_type "
      "INTEGER, label_name TEXT, user_action INTEGER, user_sync INTEGER, user_status INTEGER, extData1 TEXT, extData2 "
      "TEXT, extData3 TEXT, extData4 TEXT, extData5 TEXT);"
      "insert into AlbumFront(metaId) values ('a'); insert into AlbumFront(metaId) values ('b');");
  db = Open(2);
  EXPECT_FALSE(db->QueryFront("", fronts, 1, 10, ""));
  // Still the one row read in the first half: the failed page adds nothing to the list.
  EXPECT_EQ(fronts.size(), 1u);
  EXPECT_TRUE(AlbumLogHas("row of 43 cells, the table has 44"));
  // Counting does not read the rows' cells, so the short rows do not matter.
  EXPECT_EQ(db->GetFrontCount(), 2);
}

// Takes album records through insert, the two list queries, updates and deletes. The later steps
// rely on the rows and on the order of the earlier ones.
TEST_F(AlbumDb, AlbumsAreWrittenReadAndCounted) {
  auto db = Open();
  // Two albums have mode 3, one without and one with a folderId, and the other two have modes 1
  // and 2. The names and ids bring a quote and a percent sign.
  const struct {
    const char* folderId;
    const char* name;
    int mode;
  } albums[] = {{"c1", "Cloud", 1}, {"", "Made here", 3}, {"p'2", "It's mine", 3}, {"c2", "Trip 100%", 2}};
  for (const auto& a : albums) {
    stAlbumFolderData d;
    d.folderId = a.folderId;
    d.folderName = a.name;
    d.clientPathMode = a.mode;
    d.createTime = 1700000000000;
    ASSERT_TRUE(db->InsertFolder(d)) << a.name;
  }
  EXPECT_TRUE(AlbumLogHas("folder id[p'2] name[It's mine] status[-1] createTime[1700000000000] clientPath[]"));
  // Only \"Made here\" counts: the other album of mode 3 has a folderId, and its userStatus is
  // unset and so not above 0.
  EXPECT_EQ(db->GetFolderCount("clientPathMode = 3 and (folderId = '' or userStatus > 0)"), 1);

  std::vector<stAlbumFolderData> all;
  ASSERT_TRUE(db->QueryFolder("1=1", all, 1, 100));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].folderName, "Trip 100%");  // newest _id first
  EXPECT_EQ(all[0].clientBucketId, -1);
  // The first album inserted comes last.
  EXPECT_EQ(all[3].folderId, "c1");
  std::vector<stAlbumTempFolderData> ids;
  ASSERT_TRUE(db->QueryFolderId(ids, 1, 100));
  // Of the four albums only the two with clientPathMode 3 are listed, and in ascending _id, the
  // reverse of QueryFolder.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].folderId, "");
  EXPECT_EQ(ids[1].folderId, "p'2");
  EXPECT_LT(ids[0]._id, ids[1]._id);
  // A page past the end returns false, as it does for items.
  EXPECT_FALSE(db->QueryFolderId(ids, 2, 100));

  stAlbumFolderData change;
  // The record holds just the key of the first album, \"Cloud\", so each update below shows what
  // its own fields and flag add.
  change._id = all[3]._id;
  EXPECT_FALSE(db->UpdateFolder(change, false));  // nothing set: no statement
  change.clientBucketId = -2;                      // every negative number is unset here
  EXPECT_FALSE(db->UpdateFolder(change, false));
  // Without the flag an empty folderId counts as unset. With it the empty text is a value to
  // write, which clears c1.
  ASSERT_TRUE(db->UpdateFolder(change, true));  // the flag writes an empty folderId
  change.folderName = "Renamed";
  // 0 is a set value here, in contrast to the negative clientBucketId, which stays unwritten.
  change.userStatus = 0;
  ASSERT_TRUE(db->UpdateFolder(change, false));
  // folderId is empty from the update with the flag, the name and userStatus come from the last
  // one, and clientBucketId and createTime are still as inserted.
  EXPECT_EQ(Sql("select folderId, folderName, userStatus, clientBucketId, createTime from AlbumFolder where _id = " +
                std::to_string(change._id) + ";"),
            "|Renamed|0|-1|1700000000000\n");

  ASSERT_TRUE(db->DeleteFolder(all[0]._id));
  // No album has this _id; a delete without a match still succeeds, and the count below drops only
  // from 4 to 3.
  EXPECT_TRUE(db->DeleteFolder(999));
  EXPECT_EQ(db->GetFolderCount("1=1"), 3);
}

// A batch is kept whole or not at all: one bad statement must undo the good ones before it. An
// empty list is refused, and single statements report their own result.
TEST_F(AlbumDb, StatementListsRunAsOneTransaction) {
  auto db = Open();
  std::vector<std::string> batch;
  // The third text becomes 'x''); where the doubled quote reads as an escaped one, so the literal
  // never ends and the statement is malformed.
  for (int i = 0; i < 5; ++i)
    batch.push_back("insert into AlbumFolder(folderId) values ('" + std::string(i == 2 ? "x'" : "ok") + "');");
  EXPECT_FALSE(db->ExecBatchQuery(batch));  // the third is malformed
  EXPECT_TRUE(AlbumLogHas(" AlbumLocal["));
  // The two valid inserts ahead of the malformed one have been rolled back.
  EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), "0\n");

  std::vector<std::string> none;
  // An empty list is a failure with its own message, not a batch that trivially succeeds.
  EXPECT_FALSE(db->ExecBatchQuery(none));
  EXPECT_TRUE(AlbumLogHas("AlbumLocal[Database data is null !]"));

  // Takes the place of the malformed insert, so it runs after two inserts and before the other
  // two. Order shows in the result: 4 rows, of which only the first 2 have status 1.
  batch[2] = "update AlbumFolder set status = 1;";
  ASSERT_TRUE(db->ExecBatchQuery(batch));
  EXPECT_EQ(Sql("select count(*), sum(status) from AlbumFolder;"), "4|2\n");
  // Removes the two rows with status 1 and leaves the two inserted after the update.
  EXPECT_TRUE(db->UpdateTableFromSql("delete from AlbumFolder where status = 1;"));
  EXPECT_FALSE(db->UpdateTableFromSql("delete from Nowhere;"));
  EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), "2\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// AlbumFront and AlbumLocal rows: the INSERT and UPDATE builders (the unset rule), their
// executors, deletes and the existence test.
#include <chrono>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using albumtest::AlbumLogHas;
using AlbumSpace::stAlbumFrontData;
using AlbumSpace::stAlbumLocalData;

using FrontText = std::string stAlbumFrontData::*;
using LocalText = std::string stAlbumLocalData::*;

// Every text column of each table.
const FrontText kFrontTexts[] = {
    &stAlbumFrontData::metaId,        &stAlbumFrontData::fileName,       &stAlbumFrontData::clientPathAlias,
    &stAlbumFrontData::mediaFormat,   &stAlbumFrontData::groupId,        &stAlbumFrontData::md5,
    &stAlbumFrontData::dimension,     &stAlbumFrontData::extAttrMap,     &stAlbumFrontData::geoHash,
    &stAlbumFrontData::folderId,      &stAlbumFrontData::original_data,  &stAlbumFrontData::thumb_data,
    &stAlbumFrontData::original_media, &stAlbumFrontData::save_dir,      &stAlbumFrontData::label_name,
    &stAlbumFrontData::extData1,      &stAlbumFrontData::extData2,       &stAlbumFrontData::extData3,
    &stAlbumFrontData::extData4,      &stAlbumFrontData::extData5,       &stAlbumFrontData::address};
// Pointers to members let the round trip test fill and compare the texts in a loop. A text column
// added to the record is covered only once it is listed here.
const LocalText kLocalTexts[] = {
    &stAlbumLocalData::bucket_id,        &stAlbumLocalData::md5,        &stAlbumLocalData::uniform_key,
    &stAlbumLocalData::live_photo,       &stAlbumLocalData::md5_version, &stAlbumLocalData::data_url,
    &stAlbumLocalData::pre_upload_result, &stAlbumLocalData::pre_download_result, &stAlbumLocalData::data2,
    &stAlbumLocalData::data4,            &stAlbumLocalData::extData1,   &stAlbumLocalData::extData2,
    &stAlbumLocalData::extData3,         &stAlbumLocalData::extData4,   &stAlbumLocalData::extData5};

// A quote, a backslash, a percent sign and UTF-8, different per column.
std::string Awkward(int column, const char* round) {
  // The column number exposes two swapped columns, and the round tells an updated value from a
  // leftover inserted one: column 3 of the update ends in \"update #3\". The quote needs escaping
  // in SQL, and the percent sign would show a text used as a format.
  return std::string("it's \\ 100% 相册 ✓ ") + round + " #" + std::to_string(column);
}

// Wall clock in milliseconds since the epoch, the unit of date_used, so that a stamp can be
// bracketed between two readings.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An INSERT names the columns whether they are set or not, unlike an UPDATE, which leaves unset
// ones out. The test pins the text of the statements first and then what the tables hold after
// running them.
TEST_F(AlbumDb, FreshRecordsInsertEveryColumnUnsetValuesIncluded) {
  auto db = Open();
  stAlbumFrontData front;
  stAlbumLocalData local;
  // The builders only return text; nothing reaches the database before ExecBatchQuery.
  const std::string frontSql = db->GetInsertFrontSql(front);
  const std::string localSql = db->GetInsertLocalSql(local);
  // Compares the tail of the statement, from the last column name on: unset integers are written
  // as -1, unset coordinates as -1.000000 and unset texts as ''.
  EXPECT_TRUE(testsupport::Has(
      frontSql, "address) values ('', '', '','', -1, '', -1, -1, -1, -1, -1, -1, '', -1, '', -1, -1, -1, -1, '', "
                "-1.000000, -1.000000, '', '', -1, -1, -1, '', '', '', '', -1, -1, '', -1, -1, -1, '', '', '', '', '', "
                "'');"))
      << frontSql;
  EXPECT_TRUE(testsupport::Has(localSql, "extData5) values (-1, -1, '', '', '', -1, -1, -1, -1, '', -1, -1, -1, -1, "
                                         "-1, -1, -1, '', '', -1, -1, '', '', '', -1, '', -1, '', '', '', '', '');"))
      << localSql;
  std::vector<std::string> batch{frontSql, localSql};
  ASSERT_TRUE(db->ExecBatchQuery(batch));
  EXPECT_EQ(Sql("select mediaType, createTime, longitude, latitude, clientBucketId, metaId, address from AlbumFront;"),
            "-1|-1|-1.0|-1.0|-1||\n");
  EXPECT_EQ(Sql("select front_id, part_size, date_used, bucket_id from AlbumLocal;"), "-1|-1|-1|\n");
  // '' is a value of the UNIQUE column: a second item without metaId fails.
  EXPECT_FALSE(db->UpdateTableFromSql(db->GetInsertFrontSql(front)));
  // The failure is checked by its message too, so that another error cannot pass for the
  // duplicate.
  EXPECT_TRUE(AlbumLogHas("UNIQUE constraint failed: AlbumFront.metaId"));
}

// Pins which values count as set. For clientBucketId and the coordinates only -1 is unset, for the
// other numbers any negative value is, and for texts the empty one. With no field set the builder
// returns an empty string.
TEST_F(AlbumDb, UpdateBuildersWriteOnlySetFieldsByTheirKind) {
  auto db = Open();
  struct Case {
    const char* what;
    void (*set)(stAlbumFrontData&);
    bool byMetaId;
    const char* sql;
  };
  const Case cases[] = {
      {"nothing set", [](stAlbumFrontData&) {}, false, ""},
      {"bucket -2 is a value", [](stAlbumFrontData& d) { d.clientBucketId = -2; }, false,
       "update AlbumFront set clientBucketId=-2  where _id=7;"},
      {"bucket -1 is unset", [](stAlbumFrontData& d) { d.clientBucketId = -1; }, false, ""},
      {"longitude 0 is a value", [](stAlbumFrontData& d) { d.longitude = 0.0; }, false,
       "update AlbumFront set longitude=0.000000  where _id=7;"},
      {"longitude -1 is unset", [](stAlbumFrontData& d) { d.longitude = -1.0; }, false, ""},
      {"other negative coordinates are values", [](stAlbumFrontData& d) { d.latitude = -33.8688; }, false,
       "update AlbumFront set latitude=-33.868800  where _id=7;"},
      {"address is never written", [](stAlbumFrontData& d) { d.address = "street"; }, false, ""},
      {"other numbers from 0", [](stAlbumFrontData& d) {
         // Both zeros are written, while -2 and -5 are dropped just like -1, so only mediaType and
         // totalSize appear.
         d.mediaType = 0;
         d.width = -2;
         d.totalSize = 0;
         d.version = -5;
       },
       false, "update AlbumFront set mediaType=0, totalSize=0  where _id=7;"},
      {"texts when not empty, in column order", [](stAlbumFrontData& d) {
         // Assigned out of order on purpose: the statement follows the column order, with fileName
         // before label_name. The quote in a'b is doubled.
         d.label_name = "n";
         d.fileName = "a'b";
         d.user_status = 3;
       },
       false, "update AlbumFront set fileName='a''b', label_name='n', user_status=3  where _id=7;"},
      {"keyed by metaId", [](stAlbumFrontData& d) {
         // metaId is both written and used as the key here, and the _id 7 does not appear in the
         // statement.
         d.metaId = "m'1";
         d.status = 2;
       },
       true, "update AlbumFront set metaId='m''1', status=2  where metaId='m''1';"},
  };
  for (const Case& c : cases) {
    stAlbumFrontData d;
    // The key alone does not count as a set field, which is why the first case still expects an
    // empty statement.
    d._id = 7;
    c.set(d);
    EXPECT_EQ(db->GetUpdateFrontSql(d, c.byMetaId), c.sql) << c.what;
  }

  stAlbumLocalData local;
  local.front_id = 5;
  // With only the key front_id set there is no statement, and date_used is not stamped either.
  EXPECT_EQ(db->GetUpdateLocalSql(local), "");
  EXPECT_EQ(local.date_used, -1);
  local.image_id = 0;
  local.part_size = 4194304;
  local.bucket_id = "b";
  const long long before = NowMs();
  // Building a statement stamps date_used in the record passed in, so a call changes its argument.
  // The stamp must be read from the record afterwards to know the expected text.
  const std::string sql = db->GetUpdateLocalSql(local);
  EXPECT_GE(local.date_used, before);
  EXPECT_LE(local.date_used, NowMs());
  // image_id 0 is written as a value, and date_used closes the list of columns although the test
  // never set it.
  EXPECT_EQ(sql, "update AlbumLocal set image_id=0, bucket_id='b', part_size=4194304, date_used=" +
                     std::to_string(local.date_used) + "  where front_id=5;");
}

// Sends the same kind of text through insert, update by _id and update by metaId, and reads it
// back each time. A missing escape would break the statement, a swapped column would return the
// wrong number.
TEST_F(AlbumDb, AwkwardTextsRoundTripInEveryColumn) {
  auto db = Open();
  stAlbumFrontData front;
  for (std::size_t i = 0; i < std::size(kFrontTexts); ++i) front.*kFrontTexts[i] = Awkward(int(i), "insert");
  front.clientCreateTime = 1;
  std::vector<std::string> batch{db->GetInsertFrontSql(front)};
  ASSERT_TRUE(db->ExecBatchQuery(batch));
  std::vector<stAlbumFrontData> read;
  ASSERT_TRUE(db->QueryFront("", read, 1, 10, ""));
  ASSERT_EQ(read.size(), 1u);
  for (std::size_t i = 0; i < std::size(kFrontTexts); ++i) EXPECT_EQ(read[0].*kFrontTexts[i], front.*kFrontTexts[i]);

  // The update path, keyed by _id and then by the (new) metaId.
  stAlbumFrontData change;
  // _id selects the row for the first update, which also replaces metaId. The second update is
  // keyed by that new metaId and finds the row only because the first one succeeded.
  change._id = read[0]._id;
  for (std::size_t i = 0; i < std::size(kFrontTexts); ++i) change.*kFrontTexts[i] = Awkward(int(i), "update");
  ASSERT_TRUE(db->UpdateFront(change, false, true));
  EXPECT_TRUE(AlbumLogHas("[front] update id[" + std::to_string(change._id) + "]  ok"));
  // Differs from the first update, so the comparison below shows that the update keyed by metaId
  // really wrote.
  change.fileName = "renamed";
  ASSERT_TRUE(db->UpdateFront(change, true, false));
  // QueryFront appends to the list, so without this read[0] would still be the old row.
  read.clear();
  ASSERT_TRUE(db->QueryFront("", read, 1, 10, ""));
  for (std::size_t i = 0; i < std::size(kFrontTexts); ++i) {
    if (kFrontTexts[i] == &stAlbumFrontData::address) continue;  // not written by an update
    EXPECT_EQ(read[0].*kFrontTexts[i], change.*kFrontTexts[i]);
  }
  // The update carried a different address, yet the row keeps the one from the insert.
  EXPECT_EQ(read[0].address, front.address);

  stAlbumLocalData local;
  local.front_id = read[0]._id;
  for (std::size_t i = 0; i < std::size(kLocalTexts); ++i) local.*kLocalTexts[i] = Awkward(int(i), "insert");
  ASSERT_TRUE(db->InsertLocal(local, true));
  EXPECT_TRUE(AlbumLogHas("[local] insert front_id[" + std::to_string(local.front_id) + "]  ok"));
  // front_id stays as it was, so the update reaches the row inserted above.
  for (std::size_t i = 0; i < std::size(kLocalTexts); ++i) local.*kLocalTexts[i] = Awkward(int(i), "update");
  ASSERT_TRUE(db->UpdateLocal(local));
  std::vector<stAlbumLocalData> locals;
  // The condition must not be empty, because an empty one makes a malformed statement; 1=1 matches
  // each row.
  ASSERT_TRUE(db->QueryLocal("1=1", locals, 1, 10));
  ASSERT_EQ(locals.size(), 1u);
  for (std::size_t i = 0; i < std::size(kLocalTexts); ++i) EXPECT_EQ(locals[0].*kLocalTexts[i], local.*kLocalTexts[i]);
  // The row and the record must agree on the stamp after the update.
  EXPECT_EQ(locals[0].date_used, local.date_used);
}

// Separates the ways an executor can answer: false for a record with nothing to write, false for a
// statement that SQLite rejects, and true for a delete that matches no row.
TEST_F(AlbumDb, ExecutorsReportFailuresAndDeletesTouchOnlyTheirTable) {
  auto db = Open();
  stAlbumFrontData empty;
  // No field is set, so the builder yields an empty statement and the executor reports that
  // instead of running it.
  EXPECT_FALSE(db->UpdateFront(empty, false, true));
  EXPECT_TRUE(AlbumLogHas("[front] sql is empty"));
  stAlbumLocalData nothing;
  EXPECT_FALSE(db->UpdateLocal(nothing));

  stAlbumLocalData local;
  local.front_id = 3;
  ASSERT_TRUE(db->InsertLocal(local, false));
  EXPECT_FALSE(db->InsertLocal(local, false));  // front_id is UNIQUE
  EXPECT_TRUE(AlbumLogHas("UNIQUE constraint failed: AlbumLocal.front_id"));
  EXPECT_TRUE(db->IsExistLocal(3));
  EXPECT_FALSE(db->IsExistLocal(4));

  Sql("insert into AlbumFront(_id, metaId) values (3, 'it''s');");
  std::string missing = "not there";
  // Deleting a metaId that no row has is a success, since the statement itself ran.
  EXPECT_TRUE(db->DeleteFront(missing));
  std::string quoted = "it's";
  // The id is passed as plain text with a single quote. That the row is gone shows that
  // DeleteFront copes with the quote itself.
  ASSERT_TRUE(db->DeleteFront(quoted));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  EXPECT_TRUE(db->IsExistLocal(3));  // the local row stays until it is deleted too
  ASSERT_TRUE(db->DeleteLocal(3));
  EXPECT_FALSE(db->IsExistLocal(3));

  // A failed statement: false and the error with the statement.
  Sql("DROP TABLE AlbumLocal;");
  // A failed query gives the same false as an absent row; only the log tells them apart.
  EXPECT_FALSE(db->IsExistLocal(3));
  EXPECT_FALSE(db->DeleteLocal(3));
  EXPECT_TRUE(AlbumLogHas("AlbumLocal[no such table: AlbumLocal][delete from AlbumLocal where front_id= 3;]"));
  // Gives UpdateLocal something to write, so its false comes from the dropped table and not from
  // an empty statement.
  local.image_id = 1;
  EXPECT_FALSE(db->UpdateLocal(local));
}

// Checks the log text of a front record and of an album record. The quote is doubled in
// original_data but left single in fileName, so the logged line is not a plain copy of the fields.
TEST_F(AlbumDb, DebugFrontDataDoublesQuotesOfThePathsOnly) {
  auto db = Open();
  stAlbumFrontData d;
  d.original_data = "/pics/it's.jpg";
  d.fileName = "it's.jpg";
  d.longitude = 1.5;
  db->DebugFrontData("cloud", d);
  EXPECT_TRUE(AlbumLogHas("[cloud] [metaId[], fileName[it's.jpg], clientPathAlias[],mediaFormat[], mediaType[-1]"));
  // Coordinates are printed with six decimals, an unset one as -1.000000.
  EXPECT_TRUE(AlbumLogHas("longitude[1.500000], latitude[-1.000000]"));
  EXPECT_TRUE(AlbumLogHas("original_data[/pics/it''s.jpg]"));

  AlbumSpace::stAlbumFolderData album;
  EXPECT_EQ(album.ToString(true), "folder id[] name[] status[-1] createTime[-1] clientPath[]");
  // The percent sign must come out unchanged, which would fail if the name were used as a format
  // string.
  album.folderName = "100% it's";
  AlbumSpace::stAlbumFolderData copy = album;
  // Changing the copy must leave the first record's text alone.
  copy.folderName = "other";
  EXPECT_EQ(album.ToString(false), "folder id[] name[100% it's] status[-1] createTime[-1] clientPath[]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

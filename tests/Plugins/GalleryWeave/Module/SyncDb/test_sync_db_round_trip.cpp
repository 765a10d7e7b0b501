// Every column a row builder of the album store writes reaches the row: each builder is given a
// record whose every field holds its own value, its statement runs, and sqlite3 reads each column
// back by name. A column left out of a builder, or written from another field, fails by name.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/SqlText.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/RowCells.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using AlbumSpace::stAlbumConfigData;
using AlbumSpace::stAlbumFolderData;
using AlbumSpace::stAlbumFrontData;
using AlbumSpace::stAlbumLocalData;

using testsupport::Cells;

// Gives each field of a record a value of its own, derived from the round and the field's place,
// and notes what its column must then read.
template <typename Record>
class Filler {
 public:
  Filler(Record& record, int round) : m_record(record), m_round(round) {}

  // The column's own name is part of the value, so two text fields swapped in a builder read
  // differently: fileName in round 2 becomes "it's fileName 100% 相册 2".
  void Text(const char* column, std::string Record::*field) {
    // A quote, a percent sign and UTF-8: the builders' quoting is on the way as well.
    m_record.*field = std::string("it's ") + column + " 100% 相册 " + std::to_string(m_round);
    m_cells[column] = m_record.*field;
  }
  // Numbers are the round times 1000 plus the field's place, counting from 1. In FillFront
  // mediaType comes fifth, with four cells noted before it, so round 2 gives 2 * 1000 + 4 + 1 =
  // 2005. Rounds stay apart as long as a record has fewer than 1000 columns.
  template <typename Number>
  void Whole(const char* column, Number Record::*field) {
    m_record.*field = static_cast<Number>(m_round * 1000 + static_cast<int>(m_cells.size()) + 1);
    // Read from the field after the cast, so a type too narrow for the number changes the expected
    // cell in the same way. The cell is noted last, because m_cells.size() must still count the
    // earlier columns alone when the value is made.
    m_cells[column] = std::to_string(m_record.*field);
  }
  // Eighths print exactly, both in the statement's six decimals and in sqlite3's answer.
  void Real(const char* column, double Record::*field) {
    // longitude is the 21st field of FillFront: round 2 gives 2 * 10 + 21 / 8 = 22.625, and
    // latitude after it 22.75.
    m_record.*field = m_round * 10 + static_cast<double>(m_cells.size() + 1) / 8;
    // A stream prints up to six significant digits and no trailing zeros, so 22.625 stays as it
    // is, where std::to_string would give 22.625000. A value that needs more than six digits would
    // be rounded here.
    std::ostringstream text;
    text << m_record.*field;
    m_cells[column] = text.str();
  }
  // A reference into the filler. The Fill functions return by value, so their callers get a copy
  // that outlives the local filler and can be adjusted.
  Cells& cells() { return m_cells; }

 private:
  // The caller's record, filled in place; it has to outlive the filler.
  Record& m_record;
  // Round 1 marks rows that are there to be overwritten, round 2 the values a case writes, round 3
  // a second front item.
  int m_round;
  // Doubles as the counter behind the numbers: naming a column twice would overwrite its cell and
  // give the next field the same place again.
  Cells m_cells;
};

// Covers the columns of AlbumFront apart from _id, which the database assigns. The order of the
// calls decides the numbers, not the outcome of a test. A new column needs its line here, or its
// value goes unchecked.
Cells FillFront(stAlbumFrontData& d, int round) {
  Filler<stAlbumFrontData> f(d, round);
  f.Text("metaId", &stAlbumFrontData::metaId);
  f.Text("fileName", &stAlbumFrontData::fileName);
  f.Text("clientPathAlias", &stAlbumFrontData::clientPathAlias);
  f.Text("mediaFormat", &stAlbumFrontData::mediaFormat);
  f.Whole("mediaType", &stAlbumFrontData::mediaType);
  f.Text("groupId", &stAlbumFrontData::groupId);
  f.Whole("groupType", &stAlbumFrontData::groupType);
  f.Whole("modifiedTime", &stAlbumFrontData::modifiedTime);
  f.Whole("duration", &stAlbumFrontData::duration);
  f.Whole("width", &stAlbumFrontData::width);
  f.Whole("height", &stAlbumFrontData::height);
  f.Whole("indexInGroup", &stAlbumFrontData::indexInGroup);
  f.Text("md5", &stAlbumFrontData::md5);
  // The column is declared TEXT while the field is a number. Round 2 stores 2014, and digits read
  // back the same from either kind of column.
  f.Whole("createTime", &stAlbumFrontData::createTime);
  f.Text("dimension", &stAlbumFrontData::dimension);
  f.Whole("clientCreateTime", &stAlbumFrontData::clientCreateTime);
  f.Whole("totalSize", &stAlbumFrontData::totalSize);
  f.Whole("orientation", &stAlbumFrontData::orientation);
  f.Whole("version", &stAlbumFrontData::version);
  f.Text("extAttrMap", &stAlbumFrontData::extAttrMap);
  f.Real("longitude", &stAlbumFrontData::longitude);
  f.Real("latitude", &stAlbumFrontData::latitude);
  f.Text("geoHash", &stAlbumFrontData::geoHash);
  f.Text("folderId", &stAlbumFrontData::folderId);
  f.Whole("clientPathMode", &stAlbumFrontData::clientPathMode);
  f.Whole("clientBucketId", &stAlbumFrontData::clientBucketId);
  f.Whole("status", &stAlbumFrontData::status);
  f.Text("original_data", &stAlbumFrontData::original_data);
  f.Text("thumb_data", &stAlbumFrontData::thumb_data);
  f.Text("original_media", &stAlbumFrontData::original_media);
  f.Text("save_dir", &stAlbumFrontData::save_dir);
  f.Whole("clientSource", &stAlbumFrontData::clientSource);
  f.Whole("label_type", &stAlbumFrontData::label_type);
  f.Text("label_name", &stAlbumFrontData::label_name);
  f.Whole("user_action", &stAlbumFrontData::user_action);
  f.Whole("user_sync", &stAlbumFrontData::user_sync);
  f.Whole("user_status", &stAlbumFrontData::user_status);
  f.Text("extData1", &stAlbumFrontData::extData1);
  f.Text("extData2", &stAlbumFrontData::extData2);
  f.Text("extData3", &stAlbumFrontData::extData3);
  f.Text("extData4", &stAlbumFrontData::extData4);
  f.Text("extData5", &stAlbumFrontData::extData5);
  f.Text("address", &stAlbumFrontData::address);
  return f.cells();
}

// front_id comes first and gets 1001 in round 1, which names no AlbumFront row, so a caller that
// needs the link puts a real _id in both the record and the cells. frontMetaId has no column and
// is left for the caller to set.
Cells FillLocal(stAlbumLocalData& d, int round) {
  Filler<stAlbumLocalData> f(d, round);
  f.Whole("front_id", &stAlbumLocalData::front_id);
  f.Whole("image_id", &stAlbumLocalData::image_id);
  f.Text("bucket_id", &stAlbumLocalData::bucket_id);
  f.Text("md5", &stAlbumLocalData::md5);
  f.Text("uniform_key", &stAlbumLocalData::uniform_key);
  f.Whole("date_uploaded", &stAlbumLocalData::date_uploaded);
  f.Whole("date_used", &stAlbumLocalData::date_used);
  f.Whole("is_slimmed", &stAlbumLocalData::is_slimmed);
  f.Whole("camera_refocus", &stAlbumLocalData::camera_refocus);
  f.Text("live_photo", &stAlbumLocalData::live_photo);
  f.Whole("is_live_photo", &stAlbumLocalData::is_live_photo);
  f.Whole("in_recyclebin", &stAlbumLocalData::in_recyclebin);
  f.Whole("recycle_id", &stAlbumLocalData::recycle_id);
  f.Whole("schedule_task", &stAlbumLocalData::schedule_task);
  f.Whole("updated_task", &stAlbumLocalData::updated_task);
  f.Whole("original_task", &stAlbumLocalData::original_task);
  f.Whole("clientCreateTime", &stAlbumLocalData::clientCreateTime);
  f.Text("md5_version", &stAlbumLocalData::md5_version);
  f.Text("data_url", &stAlbumLocalData::data_url);
  f.Whole("need_as_part", &stAlbumLocalData::need_as_part);
  f.Whole("part_size", &stAlbumLocalData::part_size);
  f.Text("pre_upload_result", &stAlbumLocalData::pre_upload_result);
  f.Text("pre_download_result", &stAlbumLocalData::pre_download_result);
  f.Text("data2", &stAlbumLocalData::data2);
  f.Whole("damaged", &stAlbumLocalData::damaged);
  f.Text("data4", &stAlbumLocalData::data4);
  f.Whole("renew_times", &stAlbumLocalData::renew_times);
  f.Text("extData1", &stAlbumLocalData::extData1);
  f.Text("extData2", &stAlbumLocalData::extData2);
  f.Text("extData3", &stAlbumLocalData::extData3);
  f.Text("extData4", &stAlbumLocalData::extData4);
  f.Text("extData5", &stAlbumLocalData::extData5);
  return f.cells();
}

// SeedItem writes no folder row, so the cases that use this record insert what they need. folderId
// is an ordinary column here: an update that finds its row by _id is expected to write it too.
Cells FillFolder(stAlbumFolderData& d, int round) {
  Filler<stAlbumFolderData> f(d, round);
  f.Text("folderId", &stAlbumFolderData::folderId);
  f.Text("folderName", &stAlbumFolderData::folderName);
  f.Text("clientPath", &stAlbumFolderData::clientPath);
  f.Whole("status", &stAlbumFolderData::status);
  f.Whole("createTime", &stAlbumFolderData::createTime);
  f.Whole("modifiedTime", &stAlbumFolderData::modifiedTime);
  f.Whole("clientPathMode", &stAlbumFolderData::clientPathMode);
  f.Whole("clientBucketId", &stAlbumFolderData::clientBucketId);
  f.Whole("version", &stAlbumFolderData::version);
  f.Text("clientBucketDisplayName", &stAlbumFolderData::clientBucketDisplayName);
  f.Whole("userStatus", &stAlbumFolderData::userStatus);
  f.Text("extData1", &stAlbumFolderData::extData1);
  f.Text("extData2", &stAlbumFolderData::extData2);
  f.Text("extData3", &stAlbumFolderData::extData3);
  f.Text("extData4", &stAlbumFolderData::extData4);
  f.Text("extData5", &stAlbumFolderData::extData5);
  return f.cells();
}

// DbCurVersion gets 1003 or 2003 here, plain test numbers. The store is not opened again on such a
// row, so no schema upgrade starts from them.
Cells FillConfig(stAlbumConfigData& d, int round) {
  Filler<stAlbumConfigData> f(d, round);
  f.Whole("MetaLocalVersion", &stAlbumConfigData::MetaLocalVersion);
  f.Whole("FolderLocalVersion", &stAlbumConfigData::FolderLocalVersion);
  f.Whole("DbCurVersion", &stAlbumConfigData::DbCurVersion);
  f.Text("OpenId", &stAlbumConfigData::OpenId);
  f.Text("extData1", &stAlbumConfigData::extData1);
  f.Text("extData2", &stAlbumConfigData::extData2);
  f.Text("extData3", &stAlbumConfigData::extData3);
  f.Text("extData4", &stAlbumConfigData::extData4);
  f.Text("extData5", &stAlbumConfigData::extData5);
  f.Whole("serverTime", &stAlbumConfigData::serverTime);
  f.Whole("cleanCycle", &stAlbumConfigData::cleanCycle);
  return f.cells();
}

// Lets one test move through several stores in turn, each in a folder of its own.
class AlbumRoundTrip : public AlbumDb {
 protected:
  // A new folder for the next store.
  void Fresh() {
    // The three paths belong together and must change before Open, or a read through dbPath would
    // go to the previous case's file.
    folder = testsupport::MakeTempDir("album");
    dbPath = folder + "/AlbumSync.db";
    tempPath = folder + "/AlbumTemp.db";
  }

  // One AlbumFront and one AlbumLocal row of round 1, written by their insert builders.
  void SeedItem(AlbumSpace::SyncDb& db, stAlbumFrontData& front, Cells& frontCells, stAlbumLocalData& local,
                Cells& localCells) {
    frontCells = FillFront(front, 1);
    localCells = FillLocal(local, 1);
    std::vector<std::string> batch{db.GetInsertFrontSql(front)};
    // The insert has to run before its _id can be asked for. The table then holds a single row, so
    // the query needs no condition, and std::stoll stops at the newline that ends sqlite3's
    // answer.
    ASSERT_TRUE(db.ExecBatchQuery(batch));
    front._id = std::stoll(Sql("select _id from AlbumFront;"));
    // FillLocal's 1001 gives way to the front row's real _id, in the record for the insert and in
    // the cells for the comparison.
    local.front_id = front._id;
    localCells["front_id"] = std::to_string(front._id);
    ASSERT_TRUE(db.InsertLocal(local, false));
  }
};

TEST_F(AlbumRoundTrip, EveryColumnABuilderWritesReachesTheRow) {
  // The results come back through reference parameters because gtest's ASSERT macros need a
  // function that returns void.
  struct Case {
    // Handed to SCOPED_TRACE, so a failing column is reported together with its builder.
    const char* builder;
    // Writes round 2 over the round-1 rows; gives the table, the row's condition and its cells.
    std::function<void(AlbumSpace::SyncDb&, const char*&, std::string&, Cells&)> apply;
  };
  const Case cases[] = {
      {"GetInsertFrontSql",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // Round 2 brings another metaId, so the UNIQUE column accepts this row beside the seeded
         // one, and the new row is the one with the highest _id.
         stAlbumFrontData d;
         cells = FillFront(d, 2);
         std::vector<std::string> batch{db.GetInsertFrontSql(d)};
         ASSERT_TRUE(db.ExecBatchQuery(batch));
         table = "AlbumFront";
         where = "_id = (select max(_id) from AlbumFront)";
       }},
      {"GetUpdateFrontSql by _id",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // old is filled as round 1 again and so equals what SeedItem stored; it gives the value a
         // column keeps when the update leaves it alone.
         stAlbumFrontData old, d;
         const Cells before = FillFront(old, 1);
         cells = FillFront(d, 2);
         d._id = std::stoll(Sql("select _id from AlbumFront;"));
         cells["address"] = before.at("address");  // an update never writes it
         // Here metaId is not the key, so the update is expected to change it to the round-2 text
         // like the other columns.
         ASSERT_TRUE(db.UpdateFront(d, false, false));
         table = "AlbumFront";
         where = "_id = " + std::to_string(d._id);
       }},
      {"GetUpdateFrontSql by metaId",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         stAlbumFrontData old, d;
         const Cells before = FillFront(old, 1);
         cells = FillFront(d, 2);
         d.metaId = old.metaId;  // the key: the same item
         // Without this the round-2 text would be expected in a column that has to keep its old
         // value.
         cells["metaId"] = before.at("metaId");
         cells["address"] = before.at("address");
         // d._id is not set in this case: with true as the second argument the row is found by
         // metaId.
         ASSERT_TRUE(db.UpdateFront(d, true, false));
         // metaId holds an apostrophe, so the condition has to quote it through Literal; pasted in
         // plainly, the SQL string would end after "it".
         table = "AlbumFront";
         where = "metaId = " + SystemTool::SqlText::Literal(old.metaId);
       }},
      {"GetInsertLocalSql",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // front_id is 2001 here and matches no AlbumFront row. The table asks just that it be
         // unique, which it is beside the seeded row's real id.
         stAlbumLocalData d;
         cells = FillLocal(d, 2);
         ASSERT_TRUE(db.InsertLocal(d, false));
         table = "AlbumLocal";
         where = "front_id = " + std::to_string(d.front_id);
       }},
      {"GetInsertLocalOfFrontSql",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // A second item: its front row and, in the same batch, its local row found by metaId.
         stAlbumFrontData front;
         // Round 3 gives this item a metaId unlike the seeded one. Its cells are dropped, as the
         // local row is what gets compared.
         FillFront(front, 3);
         stAlbumLocalData d;
         cells = FillLocal(d, 2);
         d.frontMetaId = front.metaId;
         // The order matters: the local statement looks its front row up by metaId, so that row
         // must have been inserted earlier in the batch.
         std::vector<std::string> batch{db.GetInsertFrontSql(front), db.GetInsertLocalOfFrontSql(d)};
         ASSERT_TRUE(db.ExecBatchQuery(batch));
         // The filler's cell was 2001. The row must carry the _id that the lookup finds, so a
         // builder that wrote d.front_id instead would leave no row under this condition.
         cells["front_id"] =
             Sql("select _id from AlbumFront where metaId = " + SystemTool::SqlText::Literal(front.metaId) + ";");
         cells["front_id"].pop_back();  // its newline
         table = "AlbumLocal";
         where = "front_id = " + cells["front_id"];
       }},
      {"GetUpdateLocalSql",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         stAlbumLocalData d;
         cells = FillLocal(d, 2);
         // The key must be the seeded row's, or the update would match nothing; it replaces the
         // filler's 2001.
         d.front_id = std::stoll(Sql("select front_id from AlbumLocal;"));
         cells["front_id"] = std::to_string(d.front_id);  // the key, not written
         ASSERT_TRUE(db.UpdateLocal(d));
         // Must be read after UpdateLocal has run: before that the record still holds the round's
         // 2007.
         cells["date_used"] = std::to_string(d.date_used);  // the builder's own time
         table = "AlbumLocal";
         where = "front_id = " + std::to_string(d.front_id);
       }},
      {"InsertFolder",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // The seeded store has no folder yet, so the highest _id is this row's.
         stAlbumFolderData d;
         cells = FillFolder(d, 2);
         ASSERT_TRUE(db.InsertFolder(d));
         table = "AlbumFolder";
         where = "_id = (select max(_id) from AlbumFolder)";
       }},
      {"UpdateFolder",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // The row to overwrite is made here with round 1, so a column the update left out would
         // still read its old value and fail.
         stAlbumFolderData old, d;
         FillFolder(old, 1);
         ASSERT_TRUE(db.InsertFolder(old));
         cells = FillFolder(d, 2);
         d._id = std::stoll(Sql("select max(_id) from AlbumFolder;"));
         ASSERT_TRUE(db.UpdateFolder(d, false));
         table = "AlbumFolder";
         where = "_id = " + std::to_string(d._id);
       }},
      {"InsertConfig",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // Open writes no settings row into a new file, so this one is the first.
         stAlbumConfigData d;
         cells = FillConfig(d, 2);
         ASSERT_TRUE(db.InsertConfig(d));
         table = "AlbumConfig";
         where = "_id = (select max(_id) from AlbumConfig)";
       }},
      {"UpdateConfig",
       [this](AlbumSpace::SyncDb& db, const char*& table, std::string& where, Cells& cells) {
         // The same order as for folders: insert round 1, fetch its _id, then write round 2 over
         // it.
         stAlbumConfigData old, d;
         FillConfig(old, 1);
         ASSERT_TRUE(db.InsertConfig(old));
         cells = FillConfig(d, 2);
         d._id = std::stoll(Sql("select max(_id) from AlbumConfig;"));
         ASSERT_TRUE(db.UpdateConfig(d, false));
         table = "AlbumConfig";
         where = "_id = " + std::to_string(d._id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.builder);
    // Each builder on a store of its own, holding one item of round 1.
    Fresh();
    // Declared inside the loop, so this store is released before the next case moves the paths.
    auto db = Open();
    stAlbumFrontData front;
    stAlbumLocalData local;
    Cells frontCells, localCells;
    SeedItem(*db, front, frontCells, local, localCells);
    const char* table = "";
    std::string where;
    Cells expected;
    c.apply(*db, table, where, expected);
    // An ASSERT leaves just the lambda or helper it stands in, so the failure has to be asked for
    // here; otherwise an empty table name could go on to ReadRow. Returning also skips the
    // remaining cases.
    if (HasFatalFailure()) return;
    // sqlite3 reads the file from outside while the store is still open, so the comparison rests
    // on what was committed.
    testsupport::ExpectCells(expected, testsupport::ReadRow(dbPath, table, where, expected));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The settings row of AlbumConfig.
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using AlbumSpace::stAlbumConfigData;

// Covers the whole life of a settings row: reading an empty table, inserting a filled and an
// untouched record, then a chain of updates that each change the same row.
TEST_F(AlbumDb, SettingsRowIsInsertedReadAndUpdatedFieldByField) {
  auto db = Open();
  std::vector<stAlbumConfigData> rows;
  ASSERT_TRUE(db->QueryConfig(rows));  // an empty table reads as no row
  EXPECT_TRUE(rows.empty());

  stAlbumConfigData first;
  first.DbCurVersion = 2;
  first.OpenId = "o'neill";
  first.extData1 = "12";
  first.serverTime = 1700000000123;
  ASSERT_TRUE(db->InsertConfig(first));
  stAlbumConfigData second;
  ASSERT_TRUE(db->InsertConfig(second));
  // An untouched record is stored with its unset values: -1 in the numbers and empty text in
  // OpenId and the five extData columns.
  EXPECT_EQ(Sql("select * from AlbumConfig where _id = 2;"), "2|-1|-1|-1|||||||-1|-1\n");

  rows.resize(1);  // what the list held stays
  ASSERT_TRUE(db->QueryConfig(rows));
  // One element held before plus the two rows just read. The first inserted row is therefore
  // rows[1].
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]._id, 1);
  EXPECT_EQ(rows[1].OpenId, "o'neill");
  EXPECT_EQ(rows[1].extData1, "12");
  EXPECT_EQ(rows[1].serverTime, 1700000000123);
  EXPECT_EQ(rows[1].MetaLocalVersion, -1);

  struct Case {
    const char* what;
    void (*set)(stAlbumConfigData&);
    bool writeOpenId;
    bool ran;
    const char* row;
  };
  // The cases build on each other: each expected row contains what the earlier cases wrote, such
  // as DbCurVersion 3 from the second one on. Reordering them breaks the expectations. In the last
  // case the text \"-1\" is stored as it is, since only numbers use -1 for unset.
  const Case cases[] = {
      {"nothing set: no statement", [](stAlbumConfigData&) {}, false, false, "1|-1|-1|2|o'neill|12|||||1700000000123|-1"},
      {"the version alone", [](stAlbumConfigData& d) { d.DbCurVersion = 3; }, false, true,
       "1|-1|-1|3|o'neill|12|||||1700000000123|-1"},
      {"0 counts as set", [](stAlbumConfigData& d) {
         d.serverTime = 0;
         d.MetaLocalVersion = 0;
       },
       false, true, "1|0|-1|3|o'neill|12|||||0|-1"},
      {"an empty OpenId stays without the flag", [](stAlbumConfigData& d) { d.cleanCycle = 7; }, false, true,
       "1|0|-1|3|o'neill|12|||||0|7"},
      {"the flag clears it", [](stAlbumConfigData& d) { d.extData1 = "-1"; }, true, true,
       "1|0|-1|3||-1|||||0|7"},
  };
  for (const Case& c : cases) {
    // A fresh record each time, so the update contains only what this case sets.
    stAlbumConfigData d;
    d._id = 1;
    c.set(d);
    // False here means that there was nothing to write; the row is compared in either case.
    EXPECT_EQ(db->UpdateConfig(d, c.writeOpenId), c.ran) << c.what;
    EXPECT_EQ(Sql("select * from AlbumConfig where _id = 1;"), std::string(c.row) + "\n") << c.what;
  }
  stAlbumConfigData nowhere;
  nowhere.DbCurVersion = 2;
  EXPECT_TRUE(db->UpdateConfig(nowhere, false));  // _id -1 matches no row, which is no failure
}

TEST_F(AlbumDb, SettingsRowWithoutTheServerColumnsLeavesThemUnset) {
  // Created before the store opens, so Open meets an existing table without serverTime and
  // cleanCycle. The inserted row leaves FolderLocalVersion NULL.
  Sql("CREATE TABLE AlbumConfig(_id INTEGER PRIMARY KEY AUTOINCREMENT, MetaLocalVersion INTEGER, FolderLocalVersion "
      "INTEGER, DbCurVersion INTEGER, OpenId TEXT, extData1 TEXT, extData2 TEXT, extData3 TEXT, extData4 TEXT, "
      "extData5 TEXT);"
      "insert into AlbumConfig(MetaLocalVersion, DbCurVersion) values (4, 2);");
  auto db = Open();
  std::vector<stAlbumConfigData> rows;
  ASSERT_TRUE(db->QueryConfig(rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].MetaLocalVersion, 4);
  EXPECT_EQ(rows[0].FolderLocalVersion, 0);  // NULL reads as 0
  // A column that the table lacks leaves the field at its unset value -1, unlike a NULL cell,
  // which reads as 0.
  EXPECT_EQ(rows[0].serverTime, -1);
  EXPECT_EQ(rows[0].cleanCycle, -1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

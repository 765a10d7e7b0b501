// The phone album records: page and album reading, the item fields, the row statements and row
// reading, the thumbnail list and the record pool.
#include <gtest/gtest.h>

#include <json/json.h>

#include <set>
#include <string>
#include <vector>

#include "backup/SDK/Common/ObjectPool.h"
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackInfoData.h"
#include "backup/SDK/Model/TAlbum/TPhoto/ThumbInfo.h"
#include "tests/backup/SDK/VaultTestSupport.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace TBackup;
using vaulttest::Has;

// Keeps the order of the list, so comparing the result checks order as well as content. The
// records stay with whoever holds them; nothing is released here.
std::vector<long long> Ids(const BackInfoItemList& items) {
  std::vector<long long> out;
  for (auto* i : items) out.push_back(i->phone_id);
  return out;
}

// Counts constructions, which makes the pool's growth visible. The counter is static and shared,
// so a test sets it back to zero before it relies on it.
struct Counted {
  static int made;
  Counted() { ++made; }
  int value = 0;
};
int Counted::made = 0;

TEST(ObjectPool, GrowsInBatchesAndReusesFirstInFirstOut) {
  Counted::made = 0;
  std::vector<Counted*> out;
  {
    // Nothing need be made until the first acquire, which then makes the whole batch: one record
    // is asked for and 1000 are constructed.
    ObjectPool<Counted> pool(1000);
    out.push_back(pool.acquire());
    EXPECT_EQ(Counted::made, 1000);
    // With the one already taken these use up the first batch exactly, so the count must not move.
    for (int i = 0; i < 999; ++i) out.push_back(pool.acquire());
    EXPECT_EQ(Counted::made, 1000);
    // A set drops repeats, so 1000 entries mean that no record was lent twice.
    EXPECT_EQ(std::set<Counted*>(out.begin(), out.end()).size(), 1000u);
    out.push_back(pool.acquire());  // the 1001st
    EXPECT_EQ(Counted::made, 2000);
    // 999 records are free; given-back ones come after them, in the order given back
    Counted* a = out[3];
    Counted* b = out[7];
    // The order of these two calls is what the test is about: a, released first, has to be lent
    // again first.
    pool.release(a);
    pool.release(b);
    std::vector<Counted*> next;
    // Drains the 999 records left of the second batch, after which only a and b are free.
    for (int i = 0; i < 999; ++i) next.push_back(pool.acquire());
    EXPECT_EQ(std::count(next.begin(), next.end(), a), 0);
    EXPECT_EQ(pool.acquire(), a);
    EXPECT_EQ(pool.acquire(), b);
    EXPECT_EQ(Counted::made, 2000);
    // By now a and b have been lent out again, so out's 1001 and next's 999 records are all in use
    // and each of the 2000 goes back exactly once.
    for (auto* p : out) pool.release(p);
    for (auto* p : next) pool.release(p);
  }
  ObjectPool<Counted> one(0);  // at least one per growth
  Counted* p = one.acquire();
  one.release(p);
}

// Gives each test a page wired to its own pool. The pool is declared first so that it outlives the
// page, and TearDown runs Init once more to hand the borrowed records back while both exist.
class PageRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    vaulttest::LogPath();
    page.Init(&pool);
  }
  void TearDown() override { page.Init(&pool); }
  ObjectPool<BackInfoItemData> pool{1000};
  BackInfoData page;
};

TEST_F(PageRecord, PageFlagsAndDataMember) {
  // Result and isEnd are separate. An absent or non-bool isEnd is a failure and ends the paging. A
  // missing data member succeeds but ends it too, even with isEnd sent as false, while data of the
  // wrong type keeps the flag as sent. An empty log field means that the log is not checked.
  struct Case {
    const char* json;
    bool result, isEnd;
    std::size_t albums;
    const char* log;
  } cases[] = {
      {R"({"totalCount":3,"device_name":"P","data":[]})", false, true, 0, "json does not contain isEnd"},
      {R"({"isEnd":"true","data":[]})", false, true, 0, "json does not contain isEnd"},
      {R"({"isEnd":false})", true, true, 0, "No data array"},
      {R"({"isEnd":false,"data":{"group_id":"1"}})", true, false, 0, "This data is not an array"},
      {R"({"isEnd":false,"data":[{"group_id":"1","data":5}]})", true, false, 1, "This data is not an array"},
      {R"({"isEnd":true,"data":[{"group_id":"1"}]})", true, true, 1, ""},
      {R"([1,2])", false, true, 0, "json does not contain isEnd"},
  };
  for (const auto& c : cases) {
    // Needed for each row, as albums add up in dirList from one Formatting to the next.
    page.Init(&pool);
    Json::Value v = Parse(c.json);
    const auto mark = vaulttest::LogMark();
    EXPECT_EQ(page.Formatting(v), c.result) << c.json;
    EXPECT_EQ(page.isEnd, c.isEnd) << c.json;
    EXPECT_EQ(page.dirList.size(), c.albums) << c.json;
    if (*c.log) {
      EXPECT_TRUE(Has(vaulttest::LogSince(mark), c.log)) << c.json;
    }
  }
  page.Init(&pool);
  Json::Value v = Parse(R"({"totalCount":12,"device_name":"Phone 1","isEnd":false,"data":[]})");
  EXPECT_TRUE(page.Formatting(v));
  EXPECT_EQ(page.totalCount, 12);
  EXPECT_EQ(page.deviceName, "Phone 1");
  Json::Value w = Parse(R"({"totalCount":"9","device_name":7,"isEnd":true,"data":[]})");  // wrong types kept out
  // No Init in between, on purpose: the 12 and "Phone 1" of the first read must survive members of
  // the wrong type.
  EXPECT_TRUE(page.Formatting(w));
  EXPECT_EQ(page.totalCount, 12);
  EXPECT_EQ(page.deviceName, "Phone 1");
}

// Covers the two kinds of repetition: an album that turns up again, within a page or on the next
// one, and an item listed by several albums. Albums are matched by group_id and items by id, so
// each album and each item is held once, while an item may be listed in more than one album.
TEST_F(PageRecord, AlbumsMergeAcrossPagesAndItemsAreHeldOnce) {
  Json::Value p1 = Parse(R"({"isEnd":false,"data":[
      {"group_id":"10","group_name":"Camera","isInOtherAlbum":true,"data":[{"id":1},{"id":2}]},
      {"group_id":"20","group_name":"Shots","data":[{"id":2},{"id":3}]},
      {"group_id":"10","data":[{"id":4}]}]})");
  Json::Value p2 = Parse(R"({"isEnd":true,"data":[{"group_id":"10","data":[{"id":5},{"id":1}]},
      {"data":[{"id":6}]},{"group_id":"","group_name":"","data":[]}]})");
  ASSERT_TRUE(page.Formatting(p1));
  // Counts listings, not items: 1 and 2 in album 10, 2 and 3 in album 20, then 4 in album 10 make
  // five, though only four different items were read.
  EXPECT_EQ(page.newListings, 5);
  ASSERT_TRUE(page.Formatting(p2));
  EXPECT_EQ(page.newListings, 2);  // 5 in album 10 and 6 in album 0; 1 was known
  ASSERT_EQ(page.dirList.size(), 3u);
  EXPECT_EQ(page.dirList[0]->group_id, "10");
  // The later entries for album 10 bring no name, and the one from its first entry stays.
  EXPECT_EQ(page.dirList[0]->group_name, "Camera");
  EXPECT_TRUE(page.dirList[0]->isInOtherAlbum);
  // id 1, listed again on the second page, stays listed once
  EXPECT_EQ(page.dirList[0]->phone_file_list, (std::vector<long long>{1, 2, 4, 5}));
  EXPECT_EQ(page.dirList[1]->phone_file_list, (std::vector<long long>{2, 3}));
  // no group_id and an empty one are both "0", and merge; an empty name is "defaultPhoto"
  EXPECT_EQ(page.dirList[2]->group_id, "0");
  EXPECT_EQ(page.dirList[2]->group_name, "defaultPhoto");
  EXPECT_EQ(page.dirList[2]->phone_file_list, (std::vector<long long>{6}));
  EXPECT_EQ(page.dirList[2]->phone_folder_deleted, 1);
  // Seven listings but six items, in the order first met: item 2 is shared by albums 10 and 20.
  EXPECT_EQ(Ids(page.itemList), (std::vector<long long>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(page.isEnd);
  EXPECT_TRUE(page.dirList[1]->IsFind(3));
  EXPECT_FALSE(page.dirList[1]->IsFind(4));
  EXPECT_EQ(page.dirList[1]->ToString(), "group id:20 name:Shots 2 3");

  // Init gives every item back: the pool lends the same six again before any new one
  std::set<BackInfoItemData*> held(page.itemList.begin(), page.itemList.end());
  // The held pointers had to be copied before this call, which empties itemList.
  page.Init(&pool);
  EXPECT_TRUE(page.itemList.empty());
  EXPECT_TRUE(page.dirList.empty());
  EXPECT_EQ(page.totalCount, 0);
  // 1000 made: 6 held, the 2 repeats given back while reading, then the 6 given back by Init
  std::vector<BackInfoItemData*> taken;
  // Reading took eight records, one for each id in the two pages. That leaves 992 untouched ones,
  // and with the two repeats queued behind them 994 come out before the six that Init gave back.
  for (int i = 0; i < 994; ++i) taken.push_back(pool.acquire());
  for (int i = 0; i < 6; ++i) {
    taken.push_back(pool.acquire());
    EXPECT_EQ(held.count(taken.back()), 1u) << i;
  }
  for (auto* p : taken) pool.release(p);
}

// Album reading without a page keeps each item once in items, but lists 7 twice in phone_file_list
// as sent; the merging of repeated listings seen above is not done here.
TEST_F(PageRecord, ListSearchAndIndexAgree) {
  // the album reader without the page's index finds items one by one
  BackInfoItemList items;
  BackInfoDirData dir;
  dir.Init(&pool);
  Json::Value album = Parse(R"({"group_id":"1","data":[{"id":7},{"id":8},{"id":7}]})");
  ASSERT_TRUE(dir.Formatting(album, items));
  EXPECT_EQ(Ids(items), (std::vector<long long>{7, 8}));
  EXPECT_EQ(dir.phone_file_list, (std::vector<long long>{7, 8, 7}));
  // The list belongs to this test and not to a page, so no Init will give these records back.
  for (auto* i : items) pool.release(i);
}

TEST(BackInfoItem, ReadsTypedMembersOnly) {
  BackInfoItemData item;
  Json::Value v = Parse(R"({"id":9007199254740993,"duration":1500,"mimeType":"image/jpeg","camera_refocus":1,
      "resolution":"4000x3000","owner_package_name":"cam","date_modified":1700000000,"display_name":"a.jpg",
      "datetaken":1700000001000,"data":"/sdcard/DCIM/a.jpg","size":"2048","title":"a","group_id":77,
      "date_added":5,"group_index":2,"fullview":3,"bucket_id":"b1","volume_name":"external",
      "relative_path":"DCIM/","media_type":1,"bucket_display_name":"Camera","live_photo":"",
      "extra":1})");
  EXPECT_TRUE(item.Formatting(v));
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would change
  // the last digit.
  EXPECT_EQ(item.phone_id, 9007199254740993LL);
  EXPECT_EQ(item.size, 0);  // sent as a string
  // An empty live_photo is stored as "0", and so is virtual_video_id, which was not sent at all.
  EXPECT_EQ(item.live_photo, "0");
  EXPECT_EQ(item.virtual_video_id, "0");
  EXPECT_EQ(item.group_id, 77);
  EXPECT_EQ(item.media_type, 1);
  EXPECT_EQ(item.phone_file_deleted, 1);

  // A member with an unfit value counts as not sent and leaves the default. What matters is the
  // value: 12.0 is integral and gives 12, while 1.5 gives 0, and 3000000000 is above the
  // 2147483647 an int can hold.
  struct Case {
    const char* json;
    long long phoneId;
    int fullview;
    std::string name;
  } cases[] = {
      {R"({"id":1.5})", 0, 0, ""},                       // not integral
      {R"({"id":12.0,"fullview":3000000000})", 12, 0, ""},  // fullview beyond 32 bits
      {R"({"id":"5","display_name":5})", 0, 0, ""},
      {R"({"id":-3,"display_name":"x'y"})", -3, 0, "x'y"},
      {R"({"id":18446744073709551615})", 0, 0, ""},      // beyond a signed 64-bit
  };
  for (const auto& c : cases) {
    // The item is reused, so without this a refused member would show the value of the row before
    // instead of its default.
    item.Init();
    Json::Value w = Parse(c.json);
    item.Formatting(w);
    EXPECT_EQ(item.phone_id, c.phoneId) << c.json;
    EXPECT_EQ(item.fullview, c.fullview) << c.json;
    EXPECT_EQ(item.display_name, c.name) << c.json;
  }
}

// A folder counts as renamed when bucket_id is the same but bucket_display_name differs; with
// another bucket_id it is a different folder. Copy is for refreshing a stored record from a newly
// read one.
TEST(BackInfoItem, ComparisonsAndCopyKeepRowAndAlbum) {
  BackInfoItemData a, b;
  a.size = 10;
  a.date_modified = 5;
  b = a;
  EXPECT_TRUE(a.Equals(&b));
  b.date_modified = 6;
  EXPECT_FALSE(a.Equals(&b));
  a.bucket_id = b.bucket_id = "B";
  a.bucket_display_name = "old";
  b.bucket_display_name = "new";
  EXPECT_TRUE(a.IsRenameFolder(&b));
  b.bucket_id = "C";
  EXPECT_FALSE(a.IsRenameFolder(&b));
  b.display_name = "z.jpg";
  EXPECT_TRUE(a.IsRenameFile(&b));

  BackInfoItemData stored;
  stored.Id = 4;
  stored.SetGroupInfo(7, "Album");
  b.Id = 99;
  b.phone_id = 42;
  b.phone_file_deleted = 0;
  b.SetGroupInfo(8, "Other");
  // Takes over what the phone says, but not b's Id 99 or album 8: those tie the stored record to
  // its own row and album.
  stored.Copy(&b);
  EXPECT_EQ(stored.Id, 4);
  EXPECT_EQ(stored.logical_group_id, 7);
  EXPECT_EQ(stored.logical_group_name, "Album");
  EXPECT_EQ(stored.phone_id, 42);
  EXPECT_EQ(stored.display_name, "z.jpg");
  EXPECT_EQ(stored.phone_file_deleted, 0);
  stored.group_id = 3;
  stored.bucket_display_name = "Cam";
  EXPECT_EQ(stored.ToString(), "3 Cam 42 z.jpg");
}

TEST(BackInfoItem, StatementsDoubleQuotesAndKeyTheRow) {
  BackInfoItemData item;
  // Reading an empty object sets the defaults. Formatting is given an lvalue here, and the
  // temporary behind it lives until the end of the statement, long enough for the call.
  item.Formatting(*std::make_unique<Json::Value>(Json::objectValue));
  item.phone_id = 42;
  item.display_name = "it's.jpg";
  item.SetGroupInfo(7, "Bob's");
  const std::string update = item.GetUpdateSQL();
  EXPECT_TRUE(Has(update, "display_name = 'it''s.jpg'")) << update;
  EXPECT_TRUE(Has(update, "logical_group_name = 'Bob''s'")) << update;
  // Both ids are in the key, so an update leaves the row of the same phone item in another album
  // alone.
  const std::string tail = "where phone_id = 42 and logical_group_id = 7;";
  // Compares only the end of the statement. The statement must not be shorter than tail, or the
  // unsigned subtraction would wrap and substr throw.
  EXPECT_EQ(update.substr(update.size() - tail.size()), tail);
  const std::string insert = item.GetInsertSQL();
  EXPECT_TRUE(Has(insert, "'it''s.jpg'")) << insert;
  EXPECT_TRUE(Has(insert, ", 1, 7, 'Bob''s', 0);")) << insert;
  // The closing space lets a further clause be appended without running into the last word.
  EXPECT_EQ(item.GetPartialSelect().back(), ' ');

  std::vector<std::string> shortRow(24, "1");
  const auto mark = vaulttest::LogMark();
  item.Id = 5;
  // A row that is too short is refused before anything is written: Id stays 5 although the row
  // holds "1" in each column.
  EXPECT_FALSE(item.FormattringBackInfoItemData(shortRow));
  EXPECT_EQ(item.Id, 5);
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "item row holds 24 of 25 columns"));
  std::vector<std::string> row(25, "x");
  row[0] = "3";
  row[1] = "77";
  // The first two columns are Id and phone_id. The other columns hold "x", which a numeric field
  // reads as 0 without the row being refused.
  EXPECT_TRUE(item.FormattringBackInfoItemData(row));
  EXPECT_EQ(item.Id, 3);
  EXPECT_EQ(item.phone_id, 77);
  EXPECT_EQ(item.size, 0);  // "x" is no number
  EXPECT_EQ(item.logical_group_id, 7);  // left as set
}

TEST(BackInfoDir, FileListTextRoundTripsAndRowReading) {
  struct Case {
    std::vector<long long> ids;
    std::string text;
  } cases[] = {{{}, "[]"}, {{5}, "[5]"}, {{5, 12}, "[5,12]"}, {{-1, 9007199254740993LL}, "[-1,9007199254740993]"}};
  for (const auto& c : cases) {
    BackInfoDirData dir;
    dir.phone_file_list = c.ids;
    EXPECT_EQ(dir.FileListToString(), c.text);
    std::vector<std::string> row{"4", "g'1", "Name", "1", "0", c.text};
    BackInfoDirData back;
    // Filled beforehand to show that reading a row replaces the list instead of adding to it; the
    // "[]" row must leave it empty.
    back.phone_file_list = {99};
    ASSERT_TRUE(back.Formatting(row));
    EXPECT_EQ(back.phone_file_list, c.ids) << c.text;
    EXPECT_EQ(back.Id, 4);
    EXPECT_TRUE(back.isInOtherAlbum);
    EXPECT_EQ(back.phone_folder_deleted, 0);
  }
  BackInfoDirData dir;
  std::vector<std::string> shortRow{"1", "g", "n", "0", "1"};
  // Five columns where six are needed: the file list is absent, so the row is refused.
  EXPECT_FALSE(dir.Formatting(shortRow));
  dir.group_id = "g'1";
  dir.group_name = "Bob's";
  dir.phone_file_list = {5, 12};
  // Single quotes are doubled in the key as well as in the values; the file list is stored in the
  // same bracketed text that the rows above read back.
  EXPECT_EQ(dir.GetUpdateSQL(),
            "update BackInfoDirData set  group_id = 'g''1', group_name = 'Bob''s', isInOtherAlbum = 0,  "
            "phone_folder_deleted = 1, phone_file_list = '[5,12]'  where group_id = 'g''1';");
  EXPECT_EQ(dir.GetInsertSQL(),
            "insert into BackInfoDirData (group_id,  group_name, isInOtherAlbum, phone_folder_deleted, "
            "phone_file_list) values ('g''1', 'Bob''s', 0, 1, '[5,12]');");
}

TEST(ThumbInfo, ReadsStringIdsOnly) {
  vaulttest::LogPath();
  ThumbInfo thumbs;
  Json::Value v = Parse(R"(["12", 13, "abc", "9007199254740993"])");
  EXPECT_TRUE(thumbs.Formatting(&v));
  // The number 13 is skipped because it is not a string, while "abc" is one and keeps its place as
  // 0, so three ids come from four entries.
  EXPECT_EQ(thumbs.ids, (std::vector<long long>{12, 0, 9007199254740993LL}));
  EXPECT_TRUE(thumbs.Existence(12));
  EXPECT_FALSE(thumbs.Existence(13));
  Json::Value obj = Parse(R"({"a":"1"})");
  const auto mark = vaulttest::LogMark();
  // An object in place of the array is logged but still succeeds, and it clears the ids of the
  // earlier read, so 12 is no longer found.
  EXPECT_TRUE(thumbs.Formatting(&obj));
  EXPECT_TRUE(thumbs.ids.empty());
  EXPECT_FALSE(thumbs.Existence(12));
  EXPECT_TRUE(Has(vaulttest::LogSince(mark), "This data is not an array"));
  EXPECT_TRUE(thumbs.Formatting(nullptr));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The change feed paged as the sync pass pages it, against the stand-in cloud: what is taken, in
// which order and with which code, where the next page starts, and the backwards listing.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::DocBServerWorker;
using SyncService::DocumentList;
namespace paths = standin::cloud::paths;

// A zone without summer time whose date differs from UTC's for part of each day.
const char* const kZone = "XST-9";

// Local seconds of a date and time in the zone that is set.
int64_t LocalMs(int year, int month, int day, int hour, int minute) {
  // mktime normalises a day outside the month, which DaysBack relies on: 60 days back passes day
  // -50 of May 2031 and gives 11 March. With tm_isdst at -1 it settles summer time by itself. The
  // zone in force at the moment of the call decides the result, and the factor 1000 turns seconds
  // into milliseconds.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Now is noon of 2031-05-10, local time.
constexpr int kYear = 2031, kMonth = 5, kDay = 10;

// 00:30 local on the date `days` before today: in this zone still the day before in UTC.
int64_t DaysBack(int days) { return LocalMs(kYear, kMonth, kDay - days, 0, 30); }

// Puts the millisecond times in place of the age marks. This has to happen before parsing, because
// the marks stand unquoted where JSON expects a number. The times are worked out on each call, not
// in a constant, since they depend on the zone the fixture sets.
std::string Script(std::string text) {
  const std::pair<const char*, int> ages[] = {{"AGE10", 10}, {"AGE59", 59}, {"AGE60", 60}};
  for (const auto& age : ages)
    SyncService::Tool::ReplaceString(text, age.first, std::to_string(DaysBack(age.second)));
  return text;
}

// Fixes both the zone and the clock, so that an age in days comes out the same on each machine and
// at each hour.
class DocChangeFeed : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    // Noon local is 03:00 UTC of the same date, while DaysBack gives times whose UTC date is one
    // day earlier. Counting by UTC dates would therefore make the 59-day entry 60 days old and
    // drop it.
    DocBServerWorker::SetClock([] { return LocalMs(kYear, kMonth, kDay, 12, 0); });
  }
  // As a member it is built with the fixture object, before SetUp runs, so the clock and the
  // scripts already work in this zone.
  notetest::ScopedTimeZone zone{kZone};
};

// Each case runs one whole feed over scripted pages. Within a page the live list is taken first,
// then "delete", then "remove", whatever their order in the JSON. The first taking of a guid wins
// for the whole run, so a guid in both "delete" and "remove" ends with code 54, not 53.
TEST_F(DocChangeFeed, PagesTakeWhatIsNewOncePerRun) {
  struct Case {
    const char* name;
    // The account's stored USN, which is also the afterUsn of the first request. A change must lie
    // above it to be taken: with 100 stored, X at 100 is dropped, and since it is not recorded, X
    // at 120 on the next page is still taken.
    long long startUsn;
    std::vector<const char*> pages;
    // Guid and localDataStatus in list order: 52 for a live document, 53 for the recycle bin, 54
    // for a deleted one.
    std::vector<std::string> taken;
    long long updateCount;
    long long chunkHighUsn;
    // The afterUsn of each request. The next page starts at chunkHighUsn or at the highest live
    // USN of the page, whichever is greater: with chunkHighUsn 120, a live change at 130 and a
    // recycled one at 190, it starts at 130.
    std::vector<long long> afters;
    const char* lastSyncTime;  // the account's afterwards; null: its default
    std::function<void(const DocumentList&)> check;
  } cases[] = {
      {"live, then deleted, then recycle bin", 100,
       {R"({"updateCount":180,"chunkHighUsn":150,"type":2,
            "documents":[{"guid":"A","updateSequenceNum":120}],
            "remove":{"documents":[{"guid":"B","updateSequenceNum":130,"updateTime":AGE10}]},
            "delete":{"documents":[{"guid":"C","updateSequenceNum":140}]}})",
        R"({"updateCount":180,"chunkHighUsn":180,"type":2,"documents":[]})"},
       {"A:52", "C:54", "B:53"}, 180, 180, {100, 150}, nullptr, nullptr},
      {"a guid in two lists of one page", 0,
       {R"({"updateCount":10,"chunkHighUsn":10,"type":2,
            "documents":[{"guid":"A","updateSequenceNum":3}],
            "delete":{"documents":[{"guid":"A","updateSequenceNum":4},{"guid":"D","updateSequenceNum":5}]},
            "remove":{"documents":[{"guid":"D","updateSequenceNum":6,"updateTime":AGE10}]}})"},
       {"A:52", "D:54"}, 10, 10, {0}, nullptr, nullptr},
      {"a guid again on a later page", 0,
       {R"({"updateCount":10,"chunkHighUsn":5,"type":2,"documents":[{"guid":"A","updateSequenceNum":5}]})",
        R"({"updateCount":10,"chunkHighUsn":10,"type":2,"documents":[{"guid":"B","updateSequenceNum":9}],
            "remove":{"documents":[{"guid":"A","updateSequenceNum":8,"updateTime":AGE10}]}})"},
       {"A:52", "B:52"}, 10, 10, {0, 5}, nullptr, nullptr},
      {"a USN equal to the stored one is dropped unrecorded, its time still counts", 100,
       {R"({"updateCount":130,"chunkHighUsn":110,"type":2,
            "documents":[{"guid":"X","updateSequenceNum":100,"lastSyncTime":"2030-01-01 00:00:00.000"}]})",
        R"({"updateCount":130,"chunkHighUsn":130,"type":2,"documents":[{"guid":"X","updateSequenceNum":120}]})"},
       {"X:52"}, 130, 130, {100, 110}, "2030-01-01 00:00:00.000", nullptr},
      {"recycle bin by local days: 59 taken, 60 and no updateTime dropped", 0,
       {R"({"updateCount":3,"chunkHighUsn":3,"type":2,"remove":{"documents":[
            {"guid":"R59","updateSequenceNum":1,"updateTime":AGE59},
            {"guid":"R60","updateSequenceNum":2,"updateTime":AGE60},
            {"guid":"R0","updateSequenceNum":3}]}})"},
       {"R59:53"}, 3, 3, {0}, nullptr, nullptr},
      {"an entry dropped for its age is judged again", 0,
       {R"({"updateCount":10,"chunkHighUsn":5,"type":2,
            "remove":{"documents":[{"guid":"R","updateSequenceNum":2,"updateTime":AGE60}]}})",
        R"({"updateCount":10,"chunkHighUsn":10,"type":2,"documents":[{"guid":"R","updateSequenceNum":7}]})"},
       {"R:52"}, 10, 10, {0, 5}, nullptr, nullptr},
      {"the account keeps the bytewise greatest time", 0,
       {R"({"updateCount":3,"chunkHighUsn":3,"type":2,"documents":[
            {"guid":"a","updateSequenceNum":1,"lastSyncTime":"2024-01-02 00:00:00.000"},
            {"guid":"b","updateSequenceNum":2,"lastSyncTime":"2011-01-01 00:00:00.000"},
            {"guid":"c","updateSequenceNum":3,"lastSyncTime":5}]})"},
       {"a:52", "b:52", "c:52"}, 3, 3, {0}, "2024-01-02 00:00:00.000",
       [](const DocumentList& l) { EXPECT_EQ(l.back()->lastSyncTime, ""); }},
      {"a prefix of the account's time changes nothing", 0,
       {R"({"updateCount":1,"chunkHighUsn":1,"type":2,
            "documents":[{"guid":"a","updateSequenceNum":1,"lastSyncTime":"2010-6-7"}]})"},
       {"a:52"}, 1, 1, {0}, nullptr, nullptr},
      {"live changes above chunkHighUsn move the next page, others do not", 100,
       {R"({"updateCount":200,"chunkHighUsn":120,"type":2,"documents":[{"guid":"L","updateSequenceNum":130}],
            "remove":{"documents":[{"guid":"R","updateSequenceNum":190,"updateTime":AGE10}]}})",
        R"({"updateCount":200,"chunkHighUsn":200,"type":2})"},
       {"L:52", "R:53"}, 200, 200, {100, 130}, nullptr, nullptr},
      {"the list decides deleted, not the object", 0,
       {R"({"updateCount":1,"chunkHighUsn":1,"type":2,
            "remove":{"documents":[{"guid":"Z","deleted":1,"updateSequenceNum":1,"updateTime":AGE10}]}})"},
       {"Z:53"}, 1, 1, {0}, nullptr,
       [](const DocumentList& l) { EXPECT_EQ(l.front()->deleted, 0); }},
      {"64-bit sizes are taken, members of another type are not", 0,
       {R"({"updateCount":1,"chunkHighUsn":1,"type":2,"documents":[{"guid":"S","updateSequenceNum":1,
            "documentSize":3000000000,"name":7,"createTime":"12","mime":"text/plain"}]})"},
       {"S:52"}, 1, 1, {0}, nullptr,
       [](const DocumentList& l) {
         // The size is above 2147483647, so it would not survive a 32-bit signed read. The name
         // given as a number and the createTime given as text fall back to empty and 0 without
         // costing the document its place in the list.
         EXPECT_EQ(l.front()->documentSize, 3000000000LL);
         EXPECT_EQ(l.front()->name, "");
         EXPECT_EQ(l.front()->createTime, 0);
         EXPECT_EQ(l.front()->mime, "text/plain");
         ASSERT_TRUE(l.front()->file);
       }},
      {"guids unfit for a folder name are left out and not recorded", 0,
       {R"({"updateCount":8,"chunkHighUsn":8,"type":2,"documents":[
            {"guid":"..","updateSequenceNum":1},{"guid":"a/b","updateSequenceNum":2},
            {"guid":"","updateSequenceNum":3},{"guid":"c\\d","updateSequenceNum":4},
            {"guid":"n\u0000l","updateSequenceNum":5},{"guid":".","updateSequenceNum":6},
            {"updateSequenceNum":7},{"guid":"ok","updateSequenceNum":8}]})"},
       {"ok:52"}, 8, 8, {0}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the account back to its defaults. Without it the greatest lastSyncTime of one case
    // would carry over into the next, and the cases that expect the default time would fail.
    Local().Init();
    Local().documentUSN = c.startUsn;
    cloud.ClearRequests();
    std::vector<Json::Value> pages;
    for (const char* p : c.pages) pages.push_back(::Parse(Script(p)));
    DocumentList list;
    // No case expects -1, so a value that PageFeed leaves unwritten shows up in the comparisons
    // below.
    long long count = -1, high = -1;
    ASSERT_TRUE(PageFeed(list, count, high, pages));
    EXPECT_EQ(notetest::GuidCodes(list), c.taken);
    EXPECT_EQ(count, c.updateCount);
    EXPECT_EQ(high, c.chunkHighUsn);
    std::vector<long long> afters;
    for (const auto& r : cloud.RequestsTo(paths::kSyncChunk)) afters.push_back(r.json["afterUsn"].asInt64());
    EXPECT_EQ(afters, c.afters);
    // Times are compared as text, byte by byte, and the greater one stays. "2024-01-02" beats the
    // default at the third character, while "2010-6-7" alone is a prefix of the default, hence
    // smaller, and changes nothing.
    EXPECT_EQ(Local().lastSyncTime, c.lastSyncTime ? c.lastSyncTime : "2010-6-7 00:00:00.000");
    // What the run recorded is exactly what it took.
    std::set<std::string> taken;
    for (const auto& d : list) taken.insert(d->guid);
    // The set is static and guids such as A recur from case to case, so this also fails if a guid
    // of an earlier run is still in it. Dropped entries must be absent too, or a later live change
    // of the same guid would be skipped.
    EXPECT_EQ(DocBServerWorker::m_syncGUIDS, taken);
    // The comparison of the taken guids does not stop the test, so the list may be empty here, and
    // the checks call front() and back().
    if (c.check && !list.empty()) c.check(list);
  }
  // The log names the local date: 60 days before 10 May is 11 March. In UTC that moment, 15:30 of
  // the day before, would read 10 March.
  EXPECT_TRUE(notetest::LogHas("filter logic delete guid :R60 ,date : 2031-03-11 ,over 60 days"));
}

TEST_F(DocChangeFeed, FourHundredFiftyChangesInPagesOfFifty) {
  for (int i = 0; i < 450; ++i) ASSERT_EQ(SeedDoc("d" + std::to_string(i)), i + 1);
  DocumentList list;
  // Paging appends: an element the caller already holds stays in front and is not counted in the
  // feed's 450.
  list.push_back(MakeDoc("already-there"));
  long long count = 0, high = 0;
  ASSERT_TRUE(PageFeed(list, count, high));
  EXPECT_EQ(count, 450);
  EXPECT_EQ(high, 450);
  ASSERT_EQ(list.size(), 451u);
  EXPECT_EQ(list.front()->guid, "already-there");
  int64_t usn = 0;
  // Starts behind the element put in beforehand. The USNs must then run 1 to 450 without a gap or
  // repeat, also across page borders.
  for (auto it = std::next(list.begin()); it != list.end(); ++it) {
    EXPECT_EQ((*it)->updateSequenceNum, ++usn);
    EXPECT_EQ((*it)->localDataStatus, 52);
  }
  const auto bodies = Bodies(paths::kSyncChunk);
  // 450 changes at 50 a page make nine requests, with afterUsn 0, 50 and so on up to 400. The
  // ninth page reaches updateCount, so there is no tenth request. The size is asserted because
  // bodies[8] is read below.
  ASSERT_EQ(bodies.size(), 9u);
  EXPECT_EQ(bodies[0], "{ \"type\":2, \"afterUsn\":0, \"maxEntries\":50}");
  EXPECT_EQ(bodies[8], "{ \"type\":2, \"afterUsn\":400, \"maxEntries\":50}");
}

// The 50 recycled documents fill the first page, and at 90 days each of them is dropped. The list
// is still empty after that page, so the end of the feed must be judged by the USN reached and not
// by what was taken.
TEST_F(DocChangeFeed, APageOfOnlyOldRecycleBinEntriesDoesNotEndTheFeed) {
  for (int i = 0; i < 50; ++i) SeedDoc("old" + std::to_string(i), 0, DaysBack(90));
  for (int i = 0; i < 30; ++i) SeedDoc("live" + std::to_string(i));
  DocumentList list;
  long long count = 0, high = 0;
  ASSERT_TRUE(PageFeed(list, count, high));
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncChunk).size(), 2u);
  EXPECT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front()->guid, "live0");
  EXPECT_EQ(count, 80);
  EXPECT_EQ(high, 80);
}

// A page must end above afterUsn unless the feed is at its end. With afterUsn 100 and updateCount
// 200, a chunkHighUsn of 100 would have the same page asked for again without end, and 90 would go
// back.
TEST_F(DocChangeFeed, AReplyWithoutProgressFailsThePage) {
  struct Case {
    const char* data;
    bool ok;
  } cases[] = {
      {R"({"updateCount":200,"chunkHighUsn":100,"type":2})", false},
      {R"({"updateCount":200,"chunkHighUsn":90,"type":2})", false},
      // At the end of the feed a page without changes is no fault.
      {R"({"updateCount":100,"chunkHighUsn":100,"type":2})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    cloud.SetFault(paths::kSyncChunk, notetest::Answer(0, ::Parse(c.data)), 1);
    DocumentList list;
    // On failure both outputs must keep what the caller put in, here 7 and 8.
    long long count = 7, high = 8;
    EXPECT_EQ(server.GetSyncChunk(100, 50, count, high, list), c.ok);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(count, c.ok ? 100 : 7);
    EXPECT_EQ(high, c.ok ? 100 : 8);
  }
  EXPECT_TRUE(notetest::LogHas("chunkHighUsn 100 is not above afterUsn 100"));
}

TEST_F(DocChangeFeed, TheBackwardsListingGoesDownPageByPage) {
  SeedDoc("a");
  SeedDoc("b", 0, DaysBack(300));  // not filtered here
  SeedDoc("c", -1);
  SeedDoc("d");
  SeedDoc("e");
  DocumentList list;
  list.push_back(MakeDoc("dropped"));
  // The five documents have USNs 1 to 5. The list is replaced, not appended to, which is why
  // "dropped" is missing from the result.
  EXPECT_TRUE(server.GetBeforeSyncChunk(1000, 2, list));
  EXPECT_EQ(notetest::GuidCodes(list), (std::vector<std::string>{"e:52", "d:52", "c:54", "b:53", "a:52"}));
  const auto bodies = Bodies(notetest::docpaths::kGetList);
  // The requests ask below 1000, 4, 2 and 1. The third page holds one element where two were
  // allowed, and the listing still goes on until a page comes back empty.
  ASSERT_EQ(bodies.size(), 4u);  // three pages and an empty one
  EXPECT_EQ(bodies[0], R"({"beforeUsn":1000,"maxEntries":2,"sortField":2,"sortType":1})");
  // The lowest USN of a page becomes the next beforeUsn, and that bound is exclusive: after e at 5
  // and d at 4, the next page begins with c at 3.
  EXPECT_EQ(::Parse(bodies[1])["beforeUsn"].asInt(), 4);
  // This listing leaves the record of taken guids alone, so it cannot make a later feed run skip a
  // document.
  EXPECT_TRUE(DocBServerWorker::m_syncGUIDS.empty());

  // An element without "deleted" is in the recycle bin; a page that does not go lower ends it.
  cloud.ClearRequests();
  // The element's USN equals the beforeUsn of 1000, so asking on would repeat the same request.
  // The element itself is kept.
  cloud.SetFault(notetest::docpaths::kGetList,
                 notetest::Answer(0, ::Parse(R"([{"guid":"x","updateSequenceNum":1000}])")), -1);
  EXPECT_TRUE(server.GetBeforeSyncChunk(1000, 2, list));
  EXPECT_EQ(notetest::GuidCodes(list), std::vector<std::string>{"x:53"});
  EXPECT_EQ(cloud.RequestsTo(notetest::docpaths::kGetList).size(), 1u);

  // An empty first page: false. A failing second page: true with the first page's elements.
  cloud.ClearFaults();
  EXPECT_FALSE(server.GetBeforeSyncChunk(1, 2, list));
  EXPECT_TRUE(list.empty());
  // The second page fails: the first page's answer stands.
  notetest::FaultAtNth(cloud, notetest::docpaths::kGetList, notetest::docpaths::kDocumentFolder,
                       notetest::Answer(7, Json::Value(), "refused"), 2);
  // A true result thus does not tell the caller that the listing reached its lower end.
  EXPECT_TRUE(server.GetBeforeSyncChunk(1000, 2, list));
  EXPECT_EQ(notetest::GuidCodes(list), (std::vector<std::string>{"e:52", "d:52"}));
  EXPECT_TRUE(notetest::LogHas("CheckResCode failed ,7-refused"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

/*
 * Checks which source answers a polling-time lookup, and that lookups stay consistent while a
 * source is replaced. The answers show an order: downloaded model set, downloaded general sets,
 * built-in model set, built-in general sets, with a fixed table before Init. The table-driven test
 * prepares a store, asks its queries and then looks for the log records those steps and queries
 * wrote. The last test runs two reader threads against a writer that keeps swapping the downloaded
 * document.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/ConfigFolder.h"

namespace {
namespace OLMAR_UNITY_ID {

using ServiceConfigNS::FileHandle;
using ServiceConfigNS::ServiceConfigComData;
using ServiceConfigNS::Singleton;

// These are the caller's numbers, not the document's. The log shows both: "moduleId:2-1" is module
// 2 served as model 1, and "status:0-1" is state 0 looked up as status 1.
constexpr int kAlbum = 0, kCalendar = 1, kNote = 2, kInfo = 3;
constexpr int kForeground = 0, kBackground = 1, kClosed = 2;

// A store whose downloaded file lies in a folder of its own.
struct Lookup {
  // Declared before the store, so it is destroyed after it and the folder outlives the store.
  cfgtest::ConfigFolder dir;
  ServiceConfigComData store;

  // Redirects the process-wide file handler, so two Lookups alive at once would share the folder
  // of the later one.
  Lookup() { Singleton<FileHandle>::GetInstance().InitFilePath(dir.exe); }
  // Only writes the file. The store takes it up at its next Init, so call this first.
  void Download(const std::string& text) { testsupport::WriteFile(dir.stored, text); }
};

// Covers a single status, so lookups for the other page states must fall through to the built-in
// document.
const char* const kGeneralForegroundTenSeconds =
    R"({"generalSets":[{"status":1,"cycle":10,"unit":1,"json":"","statusName":"","unitName":""}]})";

struct Query {
  int module;
  int state;
  std::int64_t seconds;
};

struct LookupCase {
  const char* name;
  // Brings the store to the state under test, and may itself hold expectations about the calls it
  // makes.
  std::function<void(Lookup&)> steps;
  // Asked in order after the steps; the records below are looked for only once all have been
  // answered.
  std::vector<Query> queries;
  // Records that must be there, by level.
  std::vector<std::pair<char, std::string>> records;
};

// In the expected records, "ret:" is followed by source, model and status. Source 0 is the fixed
// table, 1 the built-in document and 2 the downloaded one; model 0 means the general sets. So
// "ret:2-0-1" is a downloaded general item for status 1.
std::vector<LookupCase> Cases() {
  auto init = [](Lookup& l) { l.store.Init(); };
  return {
      {"before Init the fixed table answers",
       [](Lookup&) {},
       {{kNote, kForeground, 5}, {kCalendar, kClosed, 300}},
       {{cfgtest::kInfo, "Convert NOTE moduleId:2-1, status:0-1, success get_cycle:5 ret:0-0-1"},
        {cfgtest::kInfo, "Convert CALLENDAR moduleId:1-2, status:2-3, success get_cycle:300 ret:0-2-3"}}},
      {"after Init without a file the built-in document answers",
       init,
       {{kAlbum, kForeground, 5},
        {kCalendar, kForeground, 5},
        {kNote, kForeground, 5},
        {kInfo, kForeground, 5},
        {kAlbum, kBackground, 1800},
        {kCalendar, kBackground, 300},
        {kNote, kBackground, 1800},
        {kInfo, kBackground, 1800},
        {kAlbum, kClosed, 28800},
        {kCalendar, kClosed, 300},
        {kNote, kClosed, 28800},
        {kInfo, kClosed, 28800}},
       {{cfgtest::kInfo, "Convert INFO moduleId:3-3, status:2-3, success get_cycle:28800 ret:1-0-3"}}},
      {"a downloaded general item beats the built-in model set",
       [](Lookup& l) {
         l.Download(kGeneralForegroundTenSeconds);
         l.store.Init();
       },
       {{kCalendar, kForeground, 10}, {kCalendar, kClosed, 300}, {kNote, kBackground, 1800}},
       {{cfgtest::kInfo, "read file:"},
        {cfgtest::kInfo, "moduleId:1-2, status:0-1, success get_cycle:10 ret:2-0-1"},
        {cfgtest::kInfo, "moduleId:1-2, status:2-3, success get_cycle:300 ret:1-2-3"},
        {cfgtest::kInfo, "moduleId:2-1, status:1-2, success get_cycle:1800 ret:1-0-2"}}},
      {"a downloaded model set serves its model only",
       [](Lookup& l) {
         // Model 1 is what the note module maps to, and status 2 is the background state. Cycle 2
         // with unit 2 is two minutes, hence 120 seconds; the album has no set here and gets the
         // built-in 1800.
         l.Download(R"({"chileModelSets":[{"model":1,"modelName":"n","generalSets":[)"
                    R"({"status":2,"cycle":2,"unit":2,"json":"","statusName":"","unitName":""}]}]})");
         l.store.Init();
       },
       {{kNote, kBackground, 120}, {kAlbum, kBackground, 1800}},
       {{cfgtest::kInfo, "success get_cycle:120 ret:2-1-2"}, {cfgtest::kInfo, "success get_cycle:1800 ret:1-0-2"}}},
      {"an unknown module is served by the general sets",
       init,
       {{7, kForeground, 5}},
       {{cfgtest::kError, "SyncModuleId Convert to ServiceConfigId unexpected iModule:7"},
        {cfgtest::kError, "unexpected iSyncModule:7"},
        {cfgtest::kInfo, "Convert UNKNOWN moduleId:7--1, status:0-1, success get_cycle:5 ret:1-0-1"}}},
      {"an unknown page state gets the default",
       init,
       {{kNote, 3, 5}},
       {{cfgtest::kError, "Sync ModifyLoopTimeId Convert to ServiceConfigId unexpected status:3"},
        {cfgtest::kError, "Convert NOTE moduleId:2-1, status:3--1, return kDefaultLoopTimeSeconds 5"}}},
      {"a reload that is not JSON changes nothing",
       [](Lookup& l) {
         l.Download(kGeneralForegroundTenSeconds);
         l.store.Init();
         // Source 2 is the downloaded one. The text has to be parsed before anything is replaced,
         // so the ten-second item from the file still answers afterwards.
         EXPECT_FALSE(l.store.SetConfig(2, "not json"));
       },
       {{kCalendar, kForeground, 10}, {kNote, kClosed, 28800}},
       {{cfgtest::kError, "SetConfig DataCache abort for Parse failed"},
        {cfgtest::kTrace, "[ERROR][setting_type:2][jsonstr:not json]"}}},
      {"a reload of {} empties the downloaded source",
       [](Lookup& l) {
         l.Download(kGeneralForegroundTenSeconds);
         l.store.Init();
         // Unlike broken text, an empty object is a valid document: it replaces the old one and
         // leaves no items, so both queries fall back to the built-in 5 seconds.
         EXPECT_TRUE(l.store.SetConfig(2, "{}"));
       },
       {{kCalendar, kForeground, 5}, {kNote, kForeground, 5}},
       {{cfgtest::kInfo, "success get_cycle:5 ret:1-2-1"}}},
      {"an empty downloaded file is no source",
       [](Lookup& l) {
         // The file exists but has no content, which is reported as a read error and leaves the
         // built-in document to answer.
         l.Download("");
         l.store.Init();
       },
       {{kNote, kBackground, 1800}},
       {{cfgtest::kError, "ReadFile file:"}, {cfgtest::kInfo, "ret:1-0-2"}}},
      {"a second Init keeps the downloaded source when the file has gone",
       [](Lookup& l) {
         l.Download(kGeneralForegroundTenSeconds);
         l.store.Init();
         // The second Init finds no file. It must not clear what the first one loaded, or the
         // answer would drop from 10 to 5.
         std::filesystem::remove(l.dir.stored);
         l.store.Init();
       },
       {{kNote, kForeground, 10}},
       {}},
      {"an item stored with cycle 0 answers the floor",
       [](Lookup& l) {
         ServiceConfigNS::GeneralSetsItem__ item;
         item.cycle = 0;
         item.unit = 1;
         // Stores the item directly as source 2, model 1, status 1, without going through the
         // parser. The zero is therefore caught at lookup, which warns and answers 5.
         l.store.SetConfig(2, 1, 1, item);
       },
       {{kNote, kForeground, 5}},
       {{cfgtest::kWarn, "reset kDefaultLoopTimeSeconds"}, {cfgtest::kInfo, "success get_cycle:5 ret:2-1-1"}}},
      {"an item stored with a wide cycle counts its low 32 bits",
       [](Lookup& l) {
         ServiceConfigNS::GeneralSetsItem__ item;
         // The low 32 bits hold 10, and unit 2 is minutes, so the lookup gives 10 * 60 = 600
         // seconds.
         item.cycle = (std::int64_t{1} << 32) + 10;
         item.unit = 2;
         // Model 0 puts the item in the general sets, which is why the info module finds it
         // without a set of its own.
         l.store.SetConfig(2, 0, 2, item);
       },
       {{kInfo, kBackground, 600}},
       {}},
  };
}

TEST(ServiceConfigComDataTest, LookupCases) {
  for (const LookupCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Opened before the steps run, so that records written by Init and SetConfig are caught as
    // well as those of the queries.
    cfgtest::LogWindow log;
    Lookup lookup;
    c.steps(lookup);
    for (const Query& q : c.queries)
      EXPECT_EQ(lookup.store.GetConfigPollingTime(q.module, q.state), q.seconds)
          << "module " << q.module << " state " << q.state;
    for (const auto& record : c.records)
      EXPECT_TRUE(log.Has(record.first, record.second)) << record.first << " " << record.second;
  }
}

// Readers ask while a writer swaps the downloaded source between two documents: each answer is
// one document's, never an item torn between them.
TEST(ServiceConfigComDataTest, LookupSeesOneDocumentWhileReloading) {
  cfgtest::OpenCfgLog();
  Lookup lookup;
  lookup.store.Init();
  auto item = [](int status, int cycle, int unit) {
    return R"({"status":)" + std::to_string(status) + R"(,"cycle":)" + std::to_string(cycle) + R"(,"unit":)" +
           std::to_string(unit) + R"(,"json":"","statusName":"","unitName":""})";
  };
  // In seconds: general status 1 is 10, general status 2 is 7 * 60 = 420, and model 1 status 1 is
  // 20.
  const std::string a = R"({"generalSets":[)" + item(1, 10, 1) + "," + item(2, 7, 2) +
                        R"(],"chileModelSets":[{"model":1,"modelName":"","generalSets":[)" + item(1, 20, 1) + "]}]}";
  // In seconds: general status 1 is 20 * 60 = 1200, model 1 status 1 is 10 * 60 = 600, and model 4
  // status 2 is 3 * 3600 = 10800. Cycles and units differ from the first document, so a mix shows:
  // cycle 20 with unit 1 would give the album 20, which is in neither document.
  const std::string b = R"({"generalSets":[)" + item(1, 20, 2) +
                        R"(],"chileModelSets":[{"model":1,"modelName":"","generalSets":[)" + item(1, 10, 2) +
                        R"(]},{"model":4,"modelName":"","generalSets":[)" + item(2, 3, 3) + "]}]}";
  struct Question {
    int module;
    int state;
    std::set<std::int64_t> answers;  // document a's and document b's
  };
  // The album's background answer moves between a general item and a model set, so the choice of
  // set is tested along with the item. Neither document has status 3, so the calendar keeps its
  // built-in 300 throughout.
  const std::vector<Question> questions{{kNote, kForeground, {20, 600}},
                                        {kAlbum, kForeground, {10, 1200}},
                                        {kAlbum, kBackground, {420, 10800}},
                                        {kCalendar, kClosed, {300}}};
  constexpr int kAsksPerReader = 3000;
  // The readers only count; the checks are made on the main thread once they have finished.
  std::atomic<int> readersDone{0};
  std::atomic<int> wrong{0};
  auto reader = [&] {
    for (int i = 0; i < kAsksPerReader; ++i) {
      const Question& q = questions[i % questions.size()];
      if (!q.answers.count(lookup.store.GetConfigPollingTime(q.module, q.state))) ++wrong;
    }
    ++readersDone;
  };
  // Must be in place before the readers start: until then the built-in document answers 5, which
  // is in none of the sets for the foreground state and would count as wrong.
  ASSERT_TRUE(lookup.store.SetConfig(2, a));
  int swaps = 1;
  std::thread first(reader), second(reader);
  while (readersDone < 2) {
    // The count starts at 1 for the document set above, so the first pass installs b and later
    // ones alternate.
    EXPECT_TRUE(lookup.store.SetConfig(2, swaps % 2 ? b : a));
    ++swaps;
  }
  // The readers refer to locals of this test, so both must have ended before it returns.
  first.join();
  second.join();
  EXPECT_EQ(wrong, 0);
  // Shows that at least one swap took place after the threads were started; without it the test
  // could pass on a single unchanging document.
  EXPECT_GT(swaps, 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// A calendar pass whose store is copied with the sqlite3 program while the pass waits on a
// request, put back once the engine let the store go, then passes again: the store and the
// cloud end as after an undisturbed pass, no event or record twice, nothing lost.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Store/WriteWindow.h"
#include "tests/Plugins/AgendaWeave/support/PassFixture.h"
#include "tests/support/StaleStore.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::PassFixture;
namespace calpaths = standin::cloud::calendarpaths;

// Events enough for a second pulldata request.
constexpr int kTwoPulls = 3001;

class CalendarStaleStore : public PassFixture {
 protected:
  // A synced store, then on both sides changes for the pass under test: cloud events for two
  // pulls, and here two new events, an edit and a deletion.
  void Prepare(const std::string& openId) {
    if (db) db->CloseWriteWindow();
    NewWorld(openId);
    // The store commits as between the plug-in's Start and Stop.
    db->OpenWriteWindow();
    CloudEvent("early cloud");
    const int64_t edited = AddEvent("early local");
    const int64_t deleted = AddEvent("early local, deleted");
    ASSERT_TRUE(Settle());
    EditEvent(edited, "early local, edited");
    DeleteEvent(deleted);
    for (int i = 0; i < kTwoPulls; ++i) CloudEvent("cloud " + std::to_string(i), 1767225600000LL + i * 60000LL);
    AddEvent("local new");
    AddEvent("local new, second");
  }

  // The engine lets the store go, as the plug-in does at its stop; the copy takes its place and
  // the engine opens it again, as at the next start.
  void PutBack(const std::string& copy) {
    down.reset();
    up.reset();
    ASSERT_NO_FATAL_FAILURE(ReopenOverCopy(copy));
    Halves();
  }

  // Titles of the events here and of the live cloud events, with the counts that show twins.
  std::string State() {
    std::string out = Sql(
        "SELECT COUNT(*), COUNT(DISTINCT guid), COUNT(DISTINCT tableId) FROM Sync WHERE guid > 0;"
        "SELECT COUNT(*), COUNT(DISTINCT title) FROM Events;"
        "SELECT title FROM Events WHERE title NOT LIKE 'cloud %' ORDER BY title;");
    std::map<std::string, int> titles;
    int cloudEvents = 0;
    for (const Json::Value& r : LiveCloud()) {
      if (r["dataClass"].asInt() != 20) continue;
      ++cloudEvents;
      Json::Value data;
      standin::cloud::ParseJson(r["moduleData"].asString(), data);
      ++titles[data["title"].asString()];
    }
    out += "cloud events " + std::to_string(cloudEvents) + "\n";
    for (const auto& t : titles)
      if (t.first.rfind("cloud ", 0) != 0 || t.second != 1) out += "cloud " + t.first + " x" + std::to_string(t.second) + "\n";
    return out;
  }
};

TEST_F(CalendarStaleStore, PassesFromACopyTakenMidPassEndAsAnUndisturbedPass) {
  Prepare("stale-calm");
  ASSERT_TRUE(Settle());
  const std::string calm = State();
  ASSERT_NE(calm.find("cloud events " + std::to_string(kTwoPulls + 4) + "\n"), std::string::npos) << calm;
  ASSERT_NE(calm.find("cloud local new, second x1\n"), std::string::npos) << calm;
  ASSERT_EQ(calm.find("early local, deleted"), std::string::npos) << calm;

  // The copy is taken at the request after skip requests to its path.
  const std::vector<testsupport::StaleCase> cases = {
      {"stale-first-pull", "at the first pulldata: nothing of the pass written", calpaths::kPullData, 0},
      {"stale-second-pull", "at the second pulldata: the first batch written", calpaths::kPullData, 1},
      {"stale-push", "once the cloud took the pushed changes, before its answer", calpaths::kPushData, 0},
  };
  for (const testsupport::StaleCase& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.openId);
    const std::string copy = folder + "/stale-copy.db";
    bool logBeside = false;
    // The hook runs once the stand-in handled the request and before its answer leaves.
    testsupport::CopyAtRequest copyAt(
        DbPath(), copy, c.skip,
        [&](const std::string& line) { return line.find(std::string(" ") + c.path) != std::string::npos; },
        [&] { logBeside = std::filesystem::exists(DbPath() + "-wal"); });
    cloud.SetRequestLog(std::ref(copyAt));
    ASSERT_TRUE(Settle());
    cloud.SetRequestLog(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    EXPECT_EQ(logBeside, SystemTool::Store::WriteWindow::Enabled());
    EXPECT_EQ(State(), calm);
    ASSERT_NO_FATAL_FAILURE(PutBack(copy));
    ASSERT_NE(State(), calm);
    ASSERT_TRUE(Settle());
    ExpectConverged();
    EXPECT_EQ(State(), calm);
  }
  db->CloseWriteWindow();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The linked-account mirror of a real CalDAV server, its store copied with the sqlite3 program
// while a pass waits on a request and put back once the client let the store go: the next pass
// ends with the tables of the undisturbed one, no calendar or event twice, nothing lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "base/Store/WriteWindow.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/MirrorFixture.h"
#include "tests/support/StaleStore.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::EventText;
using caldavtest::IsMultiget;
using caldavtest::IsQuery;

class CaldavStaleStore : public caldavtest::MirrorFixture {
 protected:
  // The client lets the store go, the copy takes its place, and both are opened again, as the
  // plug-in does at its stop and its next start.
  void PutBack(std::unique_ptr<Caldav::CaldavClient>& client, const std::string& copy) {
    client.reset();
    ASSERT_NO_FATAL_FAILURE(ReopenOverCopy(copy));
    client = Client();
  }
  std::string Twins() {
    return Sql("SELECT COUNT(*) - COUNT(DISTINCT localId) FROM caldavEvent; SELECT COUNT(*) - COUNT(DISTINCT "
               "accountURL) FROM caldavCalendar;");
  }
};

TEST_F(CaldavStaleStore, APassFromACopyTakenMidPassEndsAsTheUndisturbedOne) {
  radicale.SeedCalendar("alice", "office", "Office", "VEVENT", "#FF0000FF");
  radicale.SeedCalendar("alice", "home", "Home 'n' garden");
  radicale.SeedEvent("alice", "office", "o0.ics", EventText("uid-o0", "office 0"));
  radicale.SeedEvent("alice", "home", "h0.ics", EventText("uid-h0", "home 0"));
  StartServer();
  // The store commits as between the plug-in's Start and Stop.
  db->OpenWriteWindow();
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  std::set<std::string> hrefs = {"/alice/office/o0.ics", "/alice/home/h0.ics"};
  ExpectStoreEqualsServer(hrefs);

  struct Case {
    const char* what;
    std::function<bool(const standin::Request&)> step;
    int skip;  // the copy is taken at the step's request after this many of them
  };
  const std::vector<Case> cases = {
      {"at the first calendar's listing of events", IsQuery, 0},
      {"at the first calendar's contents: nothing of the pass written", IsMultiget, 0},
      {"at the second calendar's contents: the first calendar written", IsMultiget, 1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changes in both calendars for this pass: one new event each, one edited, one deleted.
    ++round;
    const std::string n = std::to_string(round);
    ASSERT_LT(radicale.Put("alice", "/alice/office/o" + n + ".ics", EventText("uid-o" + n, "office " + n)), 300);
    ASSERT_LT(radicale.Put("alice", "/alice/home/h" + n + ".ics", EventText("uid-h" + n, "home " + n)), 300);
    ASSERT_LT(radicale.Put("alice", "/alice/office/o0.ics", EventText("uid-o0", "office 0, round " + n)), 300);
    hrefs.insert("/alice/office/o" + n + ".ics");
    hrefs.insert("/alice/home/h" + n + ".ics");
    if (round > 1) {
      const std::string gone = "/alice/home/h" + std::to_string(round - 1) + ".ics";
      ASSERT_EQ(radicale.Delete("alice", gone), 200);
      hrefs.erase(gone);
    }
    const std::string copy = folder + "/stale-copy.db";
    bool logBeside = false;
    testsupport::CopyAtRequestOf<standin::Request> copyAt(
        DbPath(), copy, c.skip, c.step, [&] { logBeside = std::filesystem::exists(DbPath() + "-wal"); });
    // Picked once the server answered and before the answer goes back to the client.
    proxy->PickFaults([&](const standin::Request& request) {
      copyAt(request);
      return standin::Faults();
    });
    ASSERT_EQ(Pass(*client), "1");
    proxy->PickFaults(nullptr);
    ASSERT_TRUE(copyAt.Copied());
    EXPECT_EQ(logBeside, SystemTool::Store::WriteWindow::Enabled());
    ExpectStoreEqualsServer(hrefs);
    const std::string undisturbed = Tables();
    ASSERT_NO_FATAL_FAILURE(PutBack(client, copy));
    ASSERT_NE(Tables(), undisturbed);
    ASSERT_EQ(Pass(*client), "1");
    ExpectStoreEqualsServer(hrefs);
    EXPECT_EQ(Tables(), undisturbed);
    EXPECT_EQ(Twins(), "0\n0\n");
  }
  db->CloseWriteWindow();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

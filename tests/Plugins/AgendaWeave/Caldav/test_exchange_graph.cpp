// A Microsoft account's calendars and events mirrored from our Graph stand-in: the first pass,
// a steady pass that writes nothing, edits, and what each failing piece leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "base/IO/JsonWrite.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ExchangeFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::GraphCalendarOf;
using caldavtest::GraphEvent;
using standin::linked::GraphCalendar;
using standin::linked::GraphStandin;

// Non-ASCII bytes, written as escapes. They go into a calendar name and an event subject, so the
// comparison of the stored calendar rows also covers text outside ASCII.
const char* const kHoliday = "\xE8\x8A\x82\xE5\x81\x87\xE6\x97\xA5";

class ExchangeGraph : public caldavtest::ExchangeFixture {
 protected:
  // A skip in the base SetUp returns from that function only, so it is checked again before the
  // store is touched. The triggers fire per row, so even an UPDATE that stores identical values is
  // counted.
  void SetUp() override {
    ExchangeFixture::SetUp();
    if (IsSkipped()) return;
    // Every row written to the mirrored tables is counted.
    Sql("CREATE TABLE writes (what TEXT);"
        "CREATE TRIGGER w1 AFTER INSERT ON caldavEvent BEGIN INSERT INTO writes VALUES ('event'); END;"
        "CREATE TRIGGER w2 AFTER UPDATE ON caldavEvent BEGIN INSERT INTO writes VALUES ('event'); END;"
        "CREATE TRIGGER w3 AFTER DELETE ON caldavEvent BEGIN INSERT INTO writes VALUES ('event'); END;"
        "CREATE TRIGGER w4 AFTER INSERT ON caldavCalendar BEGIN INSERT INTO writes VALUES ('calendar'); END;"
        "CREATE TRIGGER w5 AFTER UPDATE ON caldavCalendar BEGIN INSERT INTO writes VALUES ('calendar'); END;"
        "CREATE TRIGGER w6 AFTER DELETE ON caldavCalendar BEGIN INSERT INTO writes VALUES ('calendar'); END;");
  }
  // A running total that is never reset: take it before a pass and compare it afterwards.
  std::string Writes() { return Value("SELECT count(*) FROM writes;"); }

  // Work: three events over two pages; a holiday calendar without a colour; an empty one.
  void SeedThree() {
    work = GraphCalendarOf("AAMk-work=", "Work", "ck-w1",
                           {GraphEvent("ev-1", "c1", "O'Neil's \"review\""), GraphEvent("ev-2", "c2", "Plan"),
                            GraphEvent("ev-3", "c3", std::string("Lunch ") + kHoliday)});
    // The last two arguments differ from the other calendars' defaults. They show up in the
    // mirrored row as #7EA9FF and 0|0, where Work and Bob's have #112233 and 1|1.
    holiday = GraphCalendarOf("AAMk-hol=", std::string("CN ") + kHoliday, "ck-h1", {GraphEvent("ev-h", "ch", "NY")},
                              "", false);
    empty = GraphCalendarOf("AAMk-zzz=", "Bob's", "ck-z1", {});
    graph.SeedCalendars({work, holiday, empty});
    // With two events to a page, Work's three events need two requests (2 + 1), while the single
    // holiday event fits on one page.
    graph.SetPageSize(2);
  }
  // Sends the edited members and leaves the page size as it is. SeedThree() would rebuild the
  // members and lose the edits.
  void Reseed() { graph.SeedCalendars({work, holiday, empty}); }

  GraphCalendar work, holiday, empty;
};

TEST_F(ExchangeGraph, MirrorsCalendarsAndPagedEventsThenOnlyTheChanges) {
  SeedThree();
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Calendars(), std::string("1|exchange|AAMk-hol=|AAMk-hol=|CN ") + kHoliday +
                             "|ck-h1|#7EA9FF|0|0\n"
                             "1|exchange|AAMk-work=|AAMk-work=|Work|ck-w1|#112233|1|1\n"
                             "1|exchange|AAMk-zzz=|AAMk-zzz=|Bob's|ck-z1|#112233|1|1\n");
  EXPECT_EQ(Events(),
            "AAMk-work=|ev-1|ev-1|c1\nAAMk-work=|ev-2|ev-2|c2\nAAMk-work=|ev-3|ev-3|c3\nAAMk-hol=|ev-h|ev-h|ch\n");
  const auto rows = Query("SELECT content FROM caldavEvent WHERE eventURL = 'ev-1';");
  ASSERT_EQ(rows.size(), 1u);
  // The stored content must equal the event's whole JSON. The subject of ev-1 holds a single
  // quote, which would end an SQL string, and double quotes, which JSON has to escape, so both
  // kinds of quoting are covered here.
  EXPECT_EQ(rows[0][0], SystemTool::IO::WriteJson(work.events[0]));
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent WHERE active = 1 AND reminder_lastupdate = 0;"), "4");
  // Two pages for Work, the second by its link; every page asks for UTC and text bodies.
  const auto pages = RequestsTo(EventsPath("AAMk-work="));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "$top=500");
  EXPECT_EQ(pages[1].query, "$top=500&$skip=2");
  for (const auto& page : pages) EXPECT_EQ(page.Header("Prefer"), GraphStandin::kPrefer);
  EXPECT_EQ(Count("DATA_UPDATE"), 2);

  // Nothing changed: every calendar's events are listed again, nothing is written.
  const std::string writes = Writes();
  // Clears the request log, so the sizes below count the steady pass alone: one request for the
  // empty calendar and two for Work. An unchanged calendar key is therefore no reason to skip a
  // listing.
  graph.ClearRequests();
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(Count("DATA_UPDATE"), 2);
  EXPECT_EQ(RequestsTo(EventsPath("AAMk-zzz=")).size(), 1u);
  EXPECT_EQ(RequestsTo(EventsPath("AAMk-work=")).size(), 2u);

  // An edited, a removed and an added event; the holiday calendar renamed keeps visible 0.
  work.events[1]["changeKey"] = "c2b";
  work.events[1]["subject"] = "Plan B";
  // After this erase the list is ev-1, ev-2, and the next line adds ev-4. Work's own changeKey
  // stays ck-w1, so the three changes can be found only by comparing the events themselves.
  work.events.erase(work.events.begin() + 2);
  work.events.push_back(GraphEvent("ev-4", "c4", "new"));
  holiday.name = "Holidays";
  holiday.changeKey = "ck-h2";
  Reseed();
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Events(),
            "AAMk-work=|ev-1|ev-1|c1\nAAMk-work=|ev-2|ev-2|c2b\nAAMk-work=|ev-4|ev-4|c4\nAAMk-hol=|ev-h|ev-h|ch\n");
  EXPECT_EQ(Value("SELECT accountDisplayName || '|' || visible || '|' || ctag FROM caldavCalendar WHERE accountURL = "
                  "'AAMk-hol=';"),
            "Holidays|0|ck-h2");
  EXPECT_NE(Value("SELECT content FROM caldavEvent WHERE eventURL = 'ev-2';").find("Plan B"), std::string::npos);
  // Two more than before: this pass changed a calendar row as well as events. A pass that changes
  // events alone adds one, as EmptyListsAndStoredRowsLeftAlone shows.
  EXPECT_EQ(Count("DATA_UPDATE"), 4);
}

// After a first pass, Work and the holiday calendar each change one event; then one piece fails.
TEST_F(ExchangeGraph, AFailingCalendarKeepsItsEventsWhileTheOthersGoOn) {
  standin::StandinServer foreign;
  // Answers every path with a well-formed empty page. A client that followed the link here would
  // see no error, so the test relies on this server's request log to show that it was never asked.
  foreign.RoutePrefix("*", "/", [](const standin::Request&) { return standin::Reply::Json(200, "{\"value\":[]}"); });
  ASSERT_TRUE(foreign.Start());
  const struct {
    const char* name;
    // Run after the first pass, so that the pass which fills the tables is undisturbed.
    std::function<void()> arrange;
  } cases[] = {
      {"second page fails",
       [&] {
         standin::cloud::CloudFault fault;
         // Lets the first page through and hits the second, so the client already holds part of
         // the listing when it fails.
         fault.skipRequests = 1;
         fault.transport.status = 500;
         fault.transport.malformedBody = true;
         graph.SetFault(EventsPath("AAMk-work="), fault, 1);
       }},
      {"second page cut",
       [&] {
         standin::cloud::CloudFault fault;
         fault.skipRequests = 1;
         fault.transport.closeAfterBytes = 20;
         graph.SetFault(EventsPath("AAMk-work="), fault, 1);
       }},
      {"link to another origin",
       [&] { graph.SetNextLink("AAMk-work=", foreign.Url(EventsPath("AAMk-work=") + "?$top=500&$skip=2")); }},
      {"link to itself", [&] { graph.SetNextLink("AAMk-work=", graph.BaseUrl() + EventsPath("AAMk-work=") + "?$top=500"); }},
  };
  // The link cases must count as failed listings too. A link back to the first page would
  // otherwise be followed without end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables, no faults, no planted link and rebuilt members, because
    // the case before it edited work and holiday and may have left its link in place.
    Sql("DELETE FROM caldavEvent; DELETE FROM caldavCalendar;");
    graph.ClearFaults();
    graph.SetNextLink("AAMk-work=", "");
    SeedThree();
    auto client = Exchange();
    ASSERT_EQ(Pass(*client), "1");
    // Etag and content are read along with the URL, so a rewritten row shows as well as a missing
    // one.
    const std::string workEvents = Sql("SELECT eventURL, etag, content FROM caldavEvent WHERE accountURL = 'AAMk-work=' ORDER BY eventURL;");
    // One edit, one removal and one addition: the pages become ev-1, ev-3 and then ev-5. Storing
    // only the first page would turn ev-1's etag into c1b, and taking it for the whole list would
    // delete ev-2; either breaks the comparison below.
    work.events[0]["changeKey"] = "c1b";
    work.events.erase(work.events.begin() + 1);
    work.events.push_back(GraphEvent("ev-5", "c5", "later"));
    holiday.events[0]["changeKey"] = "chb";
    Reseed();
    c.arrange();
    // A calendar whose events can't be read doesn't fail the pass. The result stays 1, unlike a
    // failing calendar list, which gives 0.
    ASSERT_EQ(Pass(*client), "1");
    EXPECT_EQ(Sql("SELECT eventURL, etag, content FROM caldavEvent WHERE accountURL = 'AAMk-work=' ORDER BY eventURL;"),
              workEvents);
    // The holiday calendar's change arrived in the same pass that gave up on Work.
    EXPECT_EQ(Value("SELECT etag FROM caldavEvent WHERE eventURL = 'ev-h';"), "chb");
  }
  EXPECT_TRUE(foreign.Requests().empty());
  foreign.Stop();
}

TEST_F(ExchangeGraph, EmptyListsAndStoredRowsLeftAlone) {
  SeedThree();
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  const std::string calendars = Calendars();
  const int updates = Count("DATA_UPDATE");
  // An empty calendar list removes nothing.
  graph.SeedCalendars({});
  // An empty calendar list still counts as a successful pass, but is not taken to mean that the
  // calendars were deleted.
  EXPECT_EQ(Pass(*client), "1");
  EXPECT_EQ(Calendars(), calendars);
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "4");
  EXPECT_EQ(Count("DATA_UPDATE"), updates);
  // A calendar whose events are all gone loses its stored ones.
  work.events.clear();
  // Brings all three calendars back, Work now without events. For events, unlike calendars, an
  // empty list is believed: Work's three rows go and only ev-h is left.
  Reseed();
  EXPECT_EQ(Pass(*client), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent WHERE accountURL = 'AAMk-work=';"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "1");
  EXPECT_EQ(Count("DATA_UPDATE"), updates + 1);
  calendartest::ExpectLogged(std::string("[") + caldavtest::kMsAccount + "] updateAccount[0], deleteAccount[3]");
}

TEST_F(ExchangeGraph, StopWhileEventsAreReadStoresTheCalendarsOnly) {
  SeedThree();
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 1500;
  graph.SetFault(EventsPath("AAMk-hol="), slow, 1);
  auto client = Exchange();
  client->SyncAccount();
  // Stopping before this request arrives could end the pass before the calendars are stored. Once
  // it is here, the delay holds the answer back while Stop() runs.
  ASSERT_TRUE(WaitUntil([&] { return !RequestsTo(EventsPath("AAMk-hol=")).empty(); }, 10000));
  client->Stop();
  // Calendar rows are written before the events are read, so all three remain, while no event of
  // any calendar is stored.
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "3");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "0");
  calendartest::ExpectLogged("exit with timer stoped!");
}

TEST_F(ExchangeGraph, AccountDeletedDuringThePassFailsTheCalendarBatch) {
  SeedThree();
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = 800;
  graph.SetFault(GraphStandin::kCalendarsPath, slow, 1);
  auto client = Exchange();
  // Taken before the pass starts, so the wait below can neither match an older end message nor
  // miss this one.
  const std::size_t from = window.MessageCount();
  client->SyncAccount();
  // The account row has to vanish while the list's answer is held back: after the pass has begun,
  // before its calendars are inserted.
  ASSERT_TRUE(WaitUntil([&] { return !RequestsTo(GraphStandin::kCalendarsPath).empty(); }, 10000));
  Sql("DELETE FROM caldavAccount WHERE _id = 1;");
  ASSERT_TRUE(window.WaitForMessage(
      [](const weavehost::SentMessage& m) { return caldavtest::IsCommand(m, "SYNC_ACCOUNT_END"); }, 30000, nullptr,
      from));
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "0");
  calendartest::ExpectLogged("insert error");
}

// A failing calendar list or token endpoint: the pass fails and the tables keep the first pass.
TEST_F(ExchangeGraph, FaultsOnTheListAndTheTokenLeaveTheTables) {
  SeedThree();
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  const std::string tables = Calendars() + Events();
  // Leaves changes waiting on the server. Without them, unchanged tables would not show that the
  // pass was kept from writing.
  work.events[0]["changeKey"] = "c1b";
  holiday.changeKey = "ck-h2";
  Reseed();
  struct Case {
    const char* name;
    const char* path;
    standin::Faults transport;
    // Set for the token path, which the client contacts only after its bearer token was turned
    // down.
    bool stale;
  };
  std::vector<Case> cases;
  for (const char* path : {GraphStandin::kCalendarsPath, GraphStandin::kTokenPath}) {
    const bool stale = std::string(path) == GraphStandin::kTokenPath;
    standin::Faults f;
    f.status = 500;
    f.malformedBody = true;
    cases.push_back({"500", path, f, stale});
    // Starts from fresh faults, or the 500 of the case above would carry over. Two paths with
    // three faults each make six cases.
    f = standin::Faults();
    f.malformedBody = true;
    cases.push_back({"malformed", path, f, stale});
    f = standin::Faults();
    f.closeAfterBytes = 10;
    cases.push_back({"cut", path, f, stale});
  }
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.name);
    standin::cloud::CloudFault fault;
    fault.transport = c.transport;
    // Set without a count, so it lasts until ClearFaults() and also meets the repeated attempts of
    // the pass.
    graph.SetFault(c.path, fault);
    const std::string authorization = Stored("authorization");
    if (c.stale) graph.SeedAuthorization("Bearer ms-elsewhere-" + std::to_string(++round));
    EXPECT_EQ(Pass(*client), "0");
    graph.ClearFaults();
    EXPECT_EQ(Calendars() + Events(), tables);
    // A token endpoint that fails is not a refusal, so the account isn't marked as expired.
    EXPECT_EQ(Stored("status"), "0");
    EXPECT_EQ(Stored("authorization"), authorization);
    graph.SeedAuthorization(Deciphered(authorization));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

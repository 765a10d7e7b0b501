// Mirroring a real CalDAV server into the caldav tables: the first pass, steady and edited
// passes, what each request asks for, and faults at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/MirrorFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ScriptedDav.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::EventText;
using caldavtest::IsMultiget;
using caldavtest::IsQuery;

// The calendar whose display name ends in these bytes is expected with visible 0 after the first
// pass, while the other two mirrored calendars get 1.
const char* const kHoliday = "\xE8\x8A\x82\xE5\x81\x87\xE6\x97\xA5";

// Tests seed radicale, start it with StartServer, then run Pass on a Client against the store. The
// proxy stands between client and server: it records each request, so a test can count what a pass
// asked for, and it spoils chosen answers through PickFaults.
class CaldavMirror : public caldavtest::MirrorFixture {
 protected:
  // Four calendars, of which three take events and must be mirrored, while the VTODO one must
  // leave no trace. Quotes in names and texts have to come through the SQL unchanged.
  void SeedAlice() {
    radicale.SeedCalendar("alice", "office", "Office", "VEVENT", "#FF0000FF");
    // Taking tasks as well does not shut a calendar out: it is mirrored because VEVENT is among
    // its components.
    radicale.SeedCalendar("alice", "bob", "Bob's 'list'", "VEVENT,VTODO");
    radicale.SeedCalendar("alice", "holidays", std::string("CN ") + kHoliday, "VEVENT");
    radicale.SeedCalendar("alice", "todo", "Tasks", "VTODO");
    radicale.SeedEvent("alice", "office", "1.ics", EventText("uid-1", "it's \"quoted\""));
    // The description alone is 1 << 20 = 1048576 characters, so this one event is larger than a
    // mebibyte and shows any cut on the way into the store.
    radicale.SeedEvent("alice", "office", "2.ics",
                       EventText("uid-2", "big", "20300102T090000Z",
                                 "DESCRIPTION:" + std::string(1 << 20, 'x') + "\r\n"));
    radicale.SeedEvent("alice", "bob", "b.ics", EventText("uid-b", "O'Brien"));
    radicale.SeedEvent("alice", "holidays", "h.ics", EventText("uid-h", "New year"));
    radicale.SeedEvent("alice", "todo", "t.ics",
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nBEGIN:VTODO\r\nUID:uid-t\r\nDTSTAMP:"
                       "20260101T000000Z\r\nSUMMARY:todo\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  }
  // The hrefs expected after a full pass. t.ics is left out because its calendar takes tasks only.
  const std::set<std::string> seeded{"/alice/bob/b.ics", "/alice/holidays/h.ics", "/alice/office/1.ics",
                                     "/alice/office/2.ics"};
};

// Three passes of one client on one store, and each builds on the state the last one left, so the
// blocks cannot be reordered.
TEST_F(CaldavMirror, FirstPassSteadyPassAndOneEdit) {
  SeedAlice();
  StartServer();
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  ExpectStoreEqualsServer(seeded);
  const std::string base = proxy->Url();
  // Sorted by address: bob, holidays, office. Only office was seeded with a colour, so the other
  // two show the default #7EA9FF. accountURL is the full address through the proxy, localId the
  // bare path.
  EXPECT_EQ(Sql("SELECT accountURL, localId, accountDisplayName, color, visible FROM caldavCalendar ORDER BY "
                "accountURL;"),
            base + "/alice/bob/|/alice/bob/|Bob's 'list'|#7EA9FF|1\n" + base + "/alice/holidays/|/alice/holidays/|CN " +
                kHoliday + "|#7EA9FF|0\n" + base + "/alice/office/|/alice/office/|Office|#FF0000FF|1\n");
  EXPECT_NE(Content("/alice/bob/b.ics").find("O'Brien"),
            std::string::npos);
  EXPECT_NE(Content("/alice/office/1.ics").find("it's \"quoted\""),
            std::string::npos);
  // The stored text is compared with what the server hands out, not with the seeded string, so a
  // rewrite by the server itself does not count as a difference. The size check makes sure the
  // large body was really served.
  std::string served;
  radicale.Request("alice", "GET", "/alice/office/2.ics", "", &served);
  EXPECT_GT(served.size(), 1u << 20);
  // XML hands its text over with line ends normalised to line feeds.
  std::string big;
  for (char c : served)
    if (c != '\r') big += c;
  const std::string stored = Content("/alice/office/2.ics");
  // With both end iterators given, mismatch stops at the shorter text, so a cut copy is handled
  // too. On failure 40 characters from the first difference are printed instead of a mebibyte.
  const auto differ = std::mismatch(stored.begin(), stored.end(), big.begin(), big.end());
  EXPECT_TRUE(stored == big) << stored.size() << " stored, " << big.size() << " served, apart at "
                             << (differ.first - stored.begin()) << ": "
                             << stored.substr(differ.first - stored.begin(), 40) << " / "
                             << big.substr(differ.second - big.begin(), 40);
  EXPECT_EQ(Count("DATA_UPDATE"), 1);

  // Nothing changed: the listing alone, nothing written but the sync time.
  const std::string tables = Tables();
  // A marker no pass would write: if it is gone afterwards, the steady pass did set the sync time.
  Sql("UPDATE caldavAccount SET lastSyncTime = 'before';");
  // The record is emptied just before the pass, so the counts below belong to this pass alone.
  proxy->ClearRequests();
  ASSERT_EQ(Pass(*client), "1");
  // ASSERT, because the next lines index the first request.
  ASSERT_EQ(proxy->Requests().size(), 1u);
  EXPECT_EQ(proxy->Requests()[0].method, "PROPFIND");
  EXPECT_EQ(proxy->Requests()[0].Header("depth"), "1");
  EXPECT_EQ(Tables(), tables);
  EXPECT_NE(Value("SELECT lastSyncTime FROM caldavAccount;"), "before");
  EXPECT_EQ(Count("DATA_UPDATE"), 1);

  // One edit and one deletion: one query and one multiget of the edited event's href; the
  // replaced and the deleted event lose their reminders.
  Sql("INSERT INTO caldavReminder (event_id, title) SELECT _id, 'r' FROM caldavEvent WHERE localId IN "
      "('/alice/office/1.ics', '/alice/office/2.ics', '/alice/bob/b.ics');");
  ASSERT_LT(radicale.Put("alice", "/alice/office/1.ics", EventText("uid-1", "moved")), 300);
  ASSERT_EQ(radicale.Delete("alice", "/alice/office/2.ics"), 200);
  proxy->ClearRequests();
  ASSERT_EQ(Pass(*client), "1");
  const auto requests = proxy->Requests();
  // Listing, query, multiget. Only office changed, so bob and holidays cost no request of their
  // own. ASSERT again guards the indexing.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(IsQuery(requests[1]));
  ASSERT_TRUE(IsMultiget(requests[2]));
  // Two events changed but only one is fetched: the deleted 2.ics is known from its absence in the
  // query's answer and needs no download.
  EXPECT_EQ(calendartest::Occurrences(requests[2].body, "<d:href>"), 1);
  EXPECT_NE(requests[2].body.find("<d:href>/alice/office/1.ics</d:href>"), std::string::npos);
  ExpectStoreEqualsServer({"/alice/bob/b.ics", "/alice/holidays/h.ics", "/alice/office/1.ics"});
  EXPECT_NE(Content("/alice/office/1.ics").find("SUMMARY:moved"),
            std::string::npos);
  // The edited event's row starts over with 0 here, in line with its reminders being dropped.
  EXPECT_EQ(Value("SELECT reminder_lastupdate FROM caldavEvent WHERE localId = '/alice/office/1.ics';"), "0");
  // The join shows which event the surviving reminder belongs to, but it would hide a reminder
  // whose event is gone. The plain count below catches such orphans.
  EXPECT_EQ(Sql("SELECT caldavEvent.localId FROM caldavReminder JOIN caldavEvent ON caldavEvent._id = event_id;"),
            "/alice/bob/b.ics\n");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavReminder;"), "1");
  // One message from the first pass and one from this one; the steady pass between them added
  // none.
  EXPECT_EQ(Count("DATA_UPDATE"), 2);
}

// Three events at 45 days back, 10 days ahead and 100 days ahead, of which only the middle one may
// be stored.
TEST_F(CaldavMirror, WindowedAccountAsksOnlyForItsWindow) {
  radicale.SeedCalendar("alice", "office", "Office");
  const std::time_t now = std::time(nullptr);
  // Noon UTC on the day that lies the given number of days from now, in the iCalendar form: at(10)
  // on 1 March gives 11 March, T120000Z. Dates relative to now keep the events on the same side of
  // the window whenever the test runs.
  const auto at = [now](int days) {
    const std::time_t when = now + days * 86400L;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y%m%dT120000Z", &utc);
    return std::string(text);
  };
  radicale.SeedEvent("alice", "office", "old.ics", EventText("uid-old", "old", at(-45)));
  radicale.SeedEvent("alice", "office", "soon.ics", EventText("uid-soon", "soon", at(10)));
  radicale.SeedEvent("alice", "office", "far.ics", EventText("uid-far", "far", at(100)));
  // This argument is what brings the window in: with the default arguments the first test keeps an
  // event dated 2030.
  StartServer("bizcal");
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  ExpectStoreEqualsServer({"/alice/office/soon.ics"});
  bool windowed = false;
  // The rows alone would not tell whether the server or the client left the other events out, so
  // the request body is searched for the time range as well.
  for (const auto& request : proxy->Requests())
    windowed = windowed || (IsQuery(request) && request.body.find("<c:time-range start=\"") != std::string::npos);
  EXPECT_TRUE(windowed);
}

// Each case mirrors a known state, changes the server, spoils one step, checks that the old events
// are untouched, then passes once more without faults.
TEST_F(CaldavMirror, FaultsAtEachStepKeepTheOldStateUntilACleanPass) {
  radicale.SeedCalendar("alice", "office", "Office");
  radicale.SeedEvent("alice", "office", "1.ics", EventText("uid-1", "one"));
  StartServer();
  // step picks the requests to spoil and result is what Pass must report. A failed listing fails
  // the whole pass, "0". A failed query or multiget concerns one calendar only, so the pass still
  // reports "1". Each faults value is built by a lambda called on the spot.
  const struct {
    const char* name;
    std::function<bool(const standin::Request&)> step;
    standin::Faults faults;
    const char* result;
  } cases[] = {
      {"listing 500", [](const standin::Request& r) { return r.method == "PROPFIND" && r.path == "/alice/"; },
       [] { standin::Faults f; f.status = 500; f.malformedBody = true; return f; }(), "0"},
      {"listing cut", [](const standin::Request& r) { return r.method == "PROPFIND" && r.path == "/alice/"; },
       [] { standin::Faults f; f.closeAfterBytes = 80; return f; }(), "0"},
      {"listing dropped", [](const standin::Request& r) { return r.method == "PROPFIND" && r.path == "/alice/"; },
       [] { standin::Faults f; f.dropConnection = true; return f; }(), "0"},
      {"query bad XML", IsQuery, [] { standin::Faults f; f.malformedBody = true; return f; }(), "1"},
      {"query 500", IsQuery, [] { standin::Faults f; f.status = 500; f.malformedBody = true; return f; }(), "1"},
      {"query cut", IsQuery, [] { standin::Faults f; f.closeAfterBytes = 100; return f; }(), "1"},
      {"multiget bad XML", IsMultiget, [] { standin::Faults f; f.malformedBody = true; return f; }(), "1"},
      {"multiget 500", IsMultiget, [] { standin::Faults f; f.status = 500; f.malformedBody = true; return f; }(), "1"},
      {"multiget cut", IsMultiget, [] { standin::Faults f; f.closeAfterBytes = 300; return f; }(), "1"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // Every round starts from empty tables and a new client, so nothing learned in the round
    // before can hide a failure.
    Sql("DELETE FROM caldavEvent; DELETE FROM caldavCalendar;");
    ASSERT_LT(radicale.Put("alice", "/alice/office/1.ics", EventText("uid-1", "one")), 300);
    // The answer is not checked, because in the first round 2.ics does not exist yet.
    radicale.Delete("alice", "/alice/office/2.ics");
    auto client = Client();
    ASSERT_EQ(Pass(*client), "1");
    // Taken before the server changes: the spoiled pass must leave exactly these rows, with
    // neither the edit nor the new event.
    const auto events = Query("SELECT eventURL, etag, content FROM caldavEvent;");
    ASSERT_LT(radicale.Put("alice", "/alice/office/1.ics", EventText("uid-1", "edited " + std::to_string(round))), 300);
    ASSERT_LT(radicale.Put("alice", "/alice/office/2.ics", EventText("uid-2", "new")), 300);

    // The handler captures its own copies of the step and the faults, so it does not depend on the
    // loop's reference.
    const auto step = c.step;
    const standin::Faults faults = c.faults;
    proxy->PickFaults([step, faults](const standin::Request& r) { return step(r) ? faults : standin::Faults(); });
    EXPECT_EQ(Pass(*client), c.result);
    EXPECT_EQ(Query("SELECT eventURL, etag, content FROM caldavEvent;"), events);
    // The emptied ctag is how a calendar is marked for another try: it cannot equal the server's
    // tag, so the next pass asks again. Keeping the old events without emptying it, or storing the
    // new tag, would need this check to change. The std::string makes this a comparison of text,
    // not of pointers.
    if (std::string(c.result) == "1") {
      EXPECT_EQ(Value("SELECT ctag FROM caldavCalendar;"), "");
    }

    proxy->PickFaults(nullptr);
    EXPECT_EQ(Pass(*client), "1");
    ExpectStoreEqualsServer({"/alice/office/1.ics", "/alice/office/2.ics"});
    // Once everything is stored the tag is kept again, which lets later passes skip the calendar.
    EXPECT_NE(Value("SELECT ctag FROM caldavCalendar;"), "");
  }
}

// One pass against a wrong password: three expiry messages, and the row's status goes to 1.
TEST_F(CaldavMirror, RefusedCredentialExpiresTheAccountOncePerAttempt) {
  radicale.SeedCalendar("alice", "office", "Office");
  StartServer("caldav", "wrong-Pa55");
  auto client = Client();
  EXPECT_EQ(Pass(*client), "0");
  EXPECT_EQ(Count("THIRDPARTY_TOKEN_EXPIRE"), 3);
  EXPECT_EQ(Value("SELECT status FROM caldavAccount;"), "1");
  // Both counts are taken before SyncAccount, which has to stop at the expired status: it may log
  // the skip but must send no request and no further message.
  const std::size_t requests = proxy->Requests().size();
  const std::size_t messages = window.MessageCount();
  client->SyncAccount();
  calendartest::ExpectLogged("skip for token expired [1]");
  EXPECT_EQ(proxy->Requests().size(), requests);
  EXPECT_EQ(window.MessageCount(), messages);
}

// User, calendar path and event path are the same on both servers. Only the address and the
// account id tell the rows apart, so a key made of the path alone would mix them up.
TEST_F(CaldavMirror, TwoServersWithTheSameUserKeepTheirOwnRows) {
  caldavtest::RadicaleServer second;
  second.AddUser("alice", caldavtest::kPassword);
  // The UIDs differ, so the content of a stored row reveals which server it came from.
  for (caldavtest::RadicaleServer* server : {&radicale, &second}) {
    server->SeedCalendar("alice", "office", "Office");
    server->SeedEvent("alice", "office", "1.ics", EventText(server == &radicale ? "uid-first" : "uid-second", "x"));
  }
  ASSERT_TRUE(radicale.Start());
  ASSERT_TRUE(second.Start());
  caldavtest::AccountRow row;
  row.authorization = caldavtest::BasicAuth("alice", caldavtest::kPassword);
  row.syncURL = radicale.Url();
  WriteAccount(row);
  // The same row is written again with another id, source and address; user and credential stay
  // equal on purpose for this test.
  row.id = "2";
  row.source = "other";
  row.syncURL = second.Url();
  WriteAccount(row);
  auto first = Client("1");
  auto other = Client("2");
  ASSERT_EQ(Pass(*first), "1");
  ASSERT_EQ(Pass(*other), "1");
  // Deleting on the first server must remove only the first account's event. The one left over has
  // to be uid-second under the second address.
  ASSERT_EQ(radicale.Delete("alice", "/alice/office/1.ics"), 200);
  ASSERT_EQ(Pass(*first), "1");
  EXPECT_EQ(Sql("SELECT account_id, accountURL FROM caldavCalendar ORDER BY account_id;"),
            "1|" + radicale.Url() + "/alice/office/\n2|" + second.Url() + "/alice/office/\n");
  ASSERT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "1");
  EXPECT_EQ(caldavtest::UidOf(Query("SELECT content FROM caldavEvent;").at(0).at(0)), "uid-second");
  EXPECT_EQ(Value("SELECT eventURL FROM caldavEvent;"), second.Url() + "/alice/office/1.ics");
}

TEST_F(CaldavMirror, NoCredentialReachesTheLog) {
  radicale.SeedCalendar("alice", "office", "Office");
  radicale.SeedEvent("alice", "office", "1.ics", EventText("uid-1", "one"));
  StartServer();
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  // PROPFIND gets a 500 with a malformed body, which drives the pass into its error logging.
  proxy->PickFaults([](const standin::Request& r) {
    standin::Faults f;
    f.status = r.method == "PROPFIND" ? 500 : 0;
    f.malformedBody = true;
    return f;
  });
  // The account is read back with its credential deciphered and handed to the client again, so the
  // log scan covers this step too.
  client->UpdateAccount(ReadAccount("1"));
  EXPECT_EQ(Pass(*client), "0");
  // Without this the scan below would also pass on an empty log folder.
  calendartest::ExpectLogged("[alice][500][");
  const std::string basic = caldavtest::BasicAuth("alice", caldavtest::kPassword);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(calendartest::LogFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    EXPECT_EQ(text.find(caldavtest::kPassword), std::string::npos) << entry.path();
    // Skips the six characters of "Basic ", so the encoded part is found even when logged without
    // its scheme. The line above looks for the plain password.
    EXPECT_EQ(text.find(basic.substr(6)), std::string::npos) << entry.path();
  }
}

// Here the test writes the server's answers itself, for orders and gaps that a real server cannot
// be made to give on demand.
class ScriptedMirror : public caldavtest::CaldavFixture {};

// Href, etag and data must be taken from the same response element. Reading them as separate lists
// would shift them as soon as one element lacks a value.
TEST_F(ScriptedMirror, ValuesPairWithinEachResponse) {
  caldavtest::ScriptedDav dav;
  ASSERT_TRUE(dav.Start());
  dav.AddEvent("/home/cal/1.ics", "\"e1\"", EventText("uid-1", "one"));
  dav.AddEvent("/home/cal/2.ics", "\"e2\"", EventText("uid-2", "two"));
  dav.AddEvent("/home/cal/3.ics", "\"e3\"", EventText("uid-3", "three"));
  // Shuffled, one event gone meanwhile.
  dav.Script("/home/cal/", [](const standin::Request& request) {
    // One handler serves both requests: anything but a multiget gets all three hrefs with their
    // etags.
    if (!IsMultiget(request)) {
      std::string listed;
      for (int i = 1; i <= 3; ++i)
        listed += caldavtest::OkResponse("/home/cal/" + std::to_string(i) + ".ics",
                                         "<d:getetag>\"e" + std::to_string(i) + "\"</d:getetag>");
      return standin::Reply::Text(207, caldavtest::Multistatus(listed));
    }
    const auto item = [](int i) {
      return caldavtest::OkResponse("/home/cal/" + std::to_string(i) + ".ics",
                                    "<d:getetag>\"e" + std::to_string(i) + "\"</d:getetag><c:calendar-data>" +
                                        EventText("uid-" + std::to_string(i), "n") + "</c:calendar-data>");
    };
    // The order is 3, 2 (missing), 1. Paired by position, the hrefs 3, 2, 1 against the etags e3,
    // e1 would give e1 to 2.ics and nothing to 1.ics.
    return standin::Reply::Text(
        207, caldavtest::Multistatus(item(3) + caldavtest::MissingResponse("/home/cal/2.ics") + item(1)));
  });
  caldavtest::AccountRow row;
  row.syncURL = dav.Url();
  WriteAccount(row);
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  const std::string base = dav.Url();
  const auto rows = Query("SELECT localId, etag, content FROM caldavEvent ORDER BY localId;");
  // 2.ics was listed but is missing from the multiget's answer, so it gets no row at all, not an
  // empty one.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "/home/cal/1.ics");
  EXPECT_EQ(rows[0][1], "\"e1\"");
  EXPECT_EQ(caldavtest::UidOf(Content("/home/cal/1.ics")), "uid-1");
  EXPECT_EQ(rows[1][0], "/home/cal/3.ics");
  EXPECT_EQ(rows[1][1], "\"e3\"");
  EXPECT_EQ(caldavtest::UidOf(Content("/home/cal/3.ics")), "uid-3");

  // A listed href without its etag: the calendar is taken up again next time, nothing stored.
  Sql("DELETE FROM caldavEvent; DELETE FROM caldavCalendar;");
  // 1.ics is complete here, yet it is not stored either: one href without an etag spoils the whole
  // listing of the calendar.
  dav.Script("/home/cal/", [](const standin::Request&) {
    return standin::Reply::Text(207, caldavtest::Multistatus(
                                         caldavtest::OkResponse("/home/cal/1.ics", "<d:getetag>\"e1\"</d:getetag>") +
                                         caldavtest::OkResponse("/home/cal/2.ics", "")));
  });
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "0");
  // The calendar's row exists but ends in an empty ctag, the mark for another try.
  EXPECT_EQ(Value("SELECT accountURL || '|' || ctag FROM caldavCalendar;"), base + "/home/cal/|");
}

TEST_F(ScriptedMirror, AnEmptyListingDeletesNothingAndATasksOnlyCalendarGoes) {
  caldavtest::ScriptedDav dav;
  ASSERT_TRUE(dav.Start());
  caldavtest::AccountRow row;
  row.syncURL = dav.Url();
  WriteAccount(row);
  const std::string base = dav.Url();
  // Two calendars from earlier, each with one event: a tasks calendar under its full address and
  // one keyed by the bare path.
  Sql("INSERT INTO caldavCalendar (account_id, accountURL, ctag) VALUES (1, '" + base + "/home/tasks/', 't'), "
      "(1, '/home/cal/', 'older key');"
      "INSERT INTO caldavEvent (accountURL, eventURL) VALUES ('" + base + "/home/tasks/', 'x'), ('/home/cal/', 'y');");
  // Builds a handler that lists the home collection plus the given calendars. The text is captured
  // by value because the handler outlives this call.
  const auto listing = [](const std::string& calendars) {
    return [calendars](const standin::Request&) {
      return standin::Reply::Text(
          207, caldavtest::Multistatus(caldavtest::OkResponse("/home/", "<d:displayname>h</d:displayname>") +
                                       calendars));
    };
  };
  // An answer naming no calendar at all counts as a good pass, but it is not taken as proof that
  // all calendars were deleted.
  dav.Script("/home/", listing(""));
  auto client = Client();
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "2");
  EXPECT_EQ(Count("DATA_UPDATE"), 0);

  // The home collection listed last: it is told by its href, not by its place.
  dav.Script("/home/", [](const standin::Request&) {
    // The home collection carries a ctag and VEVENT just like a calendar, so only the comparison
    // of its href keeps it out of the table.
    return standin::Reply::Text(
        207, caldavtest::Multistatus(
                 caldavtest::OkResponse("/home/cal/", "<d:displayname>W</d:displayname><cs:getctag>2</cs:getctag>"
                                                      "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                                                      "</c:supported-calendar-component-set>") +
                 caldavtest::OkResponse("/home/tasks/", "<d:displayname>T</d:displayname><cs:getctag>1</cs:getctag>"
                                                        "<c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
                                                        "</c:supported-calendar-component-set>") +
                 caldavtest::OkResponse("/home/", "<d:displayname>h</d:displayname><cs:getctag>9</cs:getctag>"
                                                  "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
                                                  "</c:supported-calendar-component-set>")));
  });
  ASSERT_EQ(Pass(*client), "1");
  // The tasks calendar and the row under the older key went with their events.
  EXPECT_EQ(Sql("SELECT accountURL, localId, ctag FROM caldavCalendar;"), base + "/home/cal/|/home/cal/|2\n");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent WHERE eventURL IN ('x', 'y');"), "0");
  // The first pass sent none, so this single message belongs to the second.
  EXPECT_EQ(Count("DATA_UPDATE"), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

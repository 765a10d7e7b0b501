// Graph events into alarms: single events from their own fields, series from the occurrences the
// Graph stand-in answers for the stored account, at UTC+8 with an injected clock.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Reminder/GraphEvent.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "base/SqlText.h"
#include "outside/linked/GraphStandin.h"
#include "tests/Plugins/AgendaWeave/support/CalendarTables.h"
#include "tests/Plugins/AgendaWeave/support/RuleOracles.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::GraphEvent;
using Calendar::VAlarm;

// 2024-05-01 12:00:00 at UTC+8.
constexpr int64_t kNowMs = 1714536000000LL;
const char* const kAuthorization = "Bearer graph-token-7f3a";
// The slash, question mark and equals sign are needed: they show that the id is encoded into the
// request path, and the fault cases below address that encoded form.
const char* const kSeriesId = "AAMk/series?id=1";

// extra is placed just before the closing brace, so it has to begin with a comma.
std::string EventText(const std::string& start, bool reminderOn = true, int minutes = 15, bool allDay = false,
                      const std::string& extra = "") {
  return "{\"id\":\"ev1\",\"subject\":\"Review\",\"body\":{\"contentType\":\"text\",\"content\":\"Agenda\"},"
         "\"start\":{\"dateTime\":\"" + start + "\",\"timeZone\":\"UTC\"},\"isAllDay\":" + (allDay ? "true" : "false") +
         ",\"isReminderOn\":" + (reminderOn ? "true" : "false") +
         ",\"reminderMinutesBeforeStart\":" + std::to_string(minutes) + extra + "}";
}

// The lead is 10 minutes here against 15 in EventText, so the durations -600 and -900 tell the two
// sources apart.
Json::Value Occurrence(const std::string& id, const std::string& start, bool reminderOn = true) {
  Json::Value o(Json::objectValue);
  o["id"] = id;
  o["seriesMasterId"] = kSeriesId;
  o["subject"] = "Weekly";
  o["body"]["content"] = "Room 4";
  o["start"]["dateTime"] = start;
  o["start"]["timeZone"] = "UTC";
  o["isAllDay"] = false;
  o["isReminderOn"] = reminderOn;
  o["reminderMinutesBeforeStart"] = 10;
  return o;
}

// The series has neither a start nor a body, so the alarms of a series can come only from the
// occurrences that are fetched. The id is pasted in unescaped and must be valid inside a JSON
// string.
std::string SeriesText(const std::string& id = kSeriesId) {
  return "{\"id\":\"" + id + "\",\"subject\":\"Weekly\",\"recurrence\":{\"pattern\":{\"type\":\"weekly\"}},"
         "\"isReminderOn\":true,\"reminderMinutesBeforeStart\":10}";
}

// Gives the fields in the order title, description, isDate, start, duration, trigger, subId. Times
// are in seconds and start plus duration is the trigger: 1714555800 - 900 = 1714554900.
std::string Describe(const VAlarm& a) {
  return a.title + "|" + a.description + "|" + std::to_string(a.isDate) + "|" + std::to_string(a.startTime) + "|" +
         std::to_string(a.duration) + "|" + std::to_string(a.triggerTime) + "|" + a.subId;
}

// The clock is fixed, so the expected times can be written as plain numbers; the zone is set as
// well because midnights and day windows depend on it.
class GraphEvents : public calendartest::CalendarTables {
 protected:
  void SetUp() override {
    calendartest::SetZone("Asia/Shanghai");
    Calendar::ReminderClock::Set([] { return kNowMs; });
    CalendarTables::SetUp();
  }
  void TearDown() override { Calendar::ReminderClock::Set(nullptr); }

  // The account, its calendar and the series' event row, as the linked-account client stores them.
  void StoreAccount(const std::string& baseUrl, const std::string& authorization = kAuthorization,
                    const std::string& eventUrl = kSeriesId) {
    std::string cipher;
    // The account row holds the authorization enciphered, since reading a series deciphers it
    // before use; plain text in that column would end in the decrypt error tested below.
    Calendar::CalendarCrypto::GetInstance().GcmEncrypt(authorization, cipher, "");
    // A failed assertion here leaves this helper but not the calling test, which then runs on
    // without the rows.
    ASSERT_FALSE(cipher.empty());
    // The lookup goes from the event's eventURL to its accountURL, from there to the calendar's
    // account_id and on to the account, whose syncURL is the server to ask. The failure cases
    // below cut these links one at a time.
    Sql("INSERT INTO caldavAccount (_id, source, account, authorization, syncURL) VALUES (3, 'exchange', "
        "'someone@example.com', " + SystemTool::SqlText::Literal(cipher) + ", '" + baseUrl + "');"
        "INSERT INTO caldavCalendar (account_id, accountURL, source) VALUES (3, 'cal-1', 'exchange');"
        "INSERT INTO caldavEvent (accountURL, eventURL, content) VALUES ('cal-1', " +
        SystemTool::SqlText::Literal(eventUrl) + ", '{}');");
  }

  std::vector<std::string> Alarms(GraphEvent& event, bool expected = true) {
    std::vector<VAlarm> alarms;
    EXPECT_EQ(event.GetRecentAlarm(alarms), expected);
    std::vector<std::string> out;
    for (const VAlarm& a : alarms) out.push_back(Describe(a));
    return out;
  }
};

// valid is what IsValid says and result what GetRecentAlarm returns; active is compared only where
// result is true.
struct SingleCase {
  const char* name;
  std::string text;
  bool valid;
  bool result;
  bool active;
  std::vector<std::string> alarms;
};

// Success and alarms are separate matters: an event that is too old or has an unreadable start
// returns true with an empty list, whereas a missing isReminderOn or broken JSON returns false.
// IsValid looks for the marker in the text alone, so it accepts even text that does not parse.
TEST_F(GraphEvents, SingleEvents) {
  // 09:30 UTC is 1714555800, and fractions of a second are dropped. A start of 2024-04-01T12:00 is
  // still inside the 30 days and one of 2024-03-31T12:00 is not; a trigger already past is kept.
  // An all-day start is read as local midnight: 2 May gives 1714579200, eight hours before 2 May
  // in UTC. An event that names a series master puts its own id in subId, so that alarms of one
  // series stay distinct.
  const std::vector<SingleCase> cases = {
      {"no reminder member", "{\"id\":\"x\",\"isReminderOn\":true}", false, false, false, {}},
      {"the marker inside a value is enough", "{\"subject\":\"reminderMinutesBeforeStart\",\"isReminderOn\":false}", true,
       true, false, {}},
      {"the Part's worked start", EventText("2024-05-01T09:30:00.0000000"), true, true, true,
       {"Review|Agenda|0|1714555800|-900|1714554900|"}},
      {"seven fraction digits and a zero lead", EventText("2024-05-01T09:30:00.9999999", true, 0), true, true, true,
       {"Review|Agenda|0|1714555800|0|1714555800|"}},
      {"reminders off", EventText("2024-05-01T09:30:00"), true, true, true, {}},
      {"no isReminderOn", "{\"reminderMinutesBeforeStart\":15,\"start\":{\"dateTime\":\"2024-05-01T09:30:00\"}}", true,
       false, false, {}},
      {"recurrence null is a single event", EventText("2024-05-01T09:30:00", true, 15, false, ",\"recurrence\":null"),
       true, true, true, {"Review|Agenda|0|1714555800|-900|1714554900|"}},
      {"31 days before the local clock", EventText("2024-03-31T12:00:00"), true, true, true, {}},
      {"exactly 30 days before the local clock", EventText("2024-04-01T12:00:00"), true, true, true,
       {"Review|Agenda|0|1711972800|-900|1711971900|"}},
      {"29 days ago, trigger in the past", EventText("2024-04-02T12:00:00"), true, true, true,
       {"Review|Agenda|0|1712059200|-900|1712058300|"}},
      {"a start that does not parse", EventText("2024-05-01 09:30"), true, true, true, {}},
      {"an occurrence of a series names itself", EventText("2024-05-02T01:00:00", true, 5, false, ",\"seriesMasterId\":\"S\""),
       true, true, true, {"Review|Agenda|0|1714611600|-300|1714611300|ev1"}},
      {"all day at local midnight", EventText("2024-05-02T00:00:00", true, 15, true), true, true, true,
       {"Review|Agenda|1|1714579200|-900|1714578300|"}},
      {"not JSON", "reminderMinutesBeforeStart{", true, false, false, {}},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphEvent event(c.text, *db);
    EXPECT_EQ(event.IsValid(), c.valid);
    if (!event.IsValid()) continue;
    // "reminders off" carries isReminderOn false in its own text.
    std::string text = c.text;
    // The case is picked out by its name, here and in the check of IsActive below. Renaming it in
    // the table without changing both places would test the wrong text.
    if (std::string(c.name) == "reminders off") text = EventText("2024-05-01T09:30:00", false);
    GraphEvent checked(text, *db);
    std::vector<VAlarm> alarms;
    EXPECT_EQ(checked.GetRecentAlarm(alarms), c.result);
    if (c.result) {
      // With reminders off the call succeeds but the event counts as inactive, although the table
      // says true for that case.
      EXPECT_EQ(checked.IsActive(), std::string(c.name) != "reminders off" && c.active);
    }
    std::vector<std::string> described;
    for (const VAlarm& a : alarms) described.push_back(Describe(a));
    EXPECT_EQ(described, c.alarms);
  }
  calendartest::ExpectLogged("missing member isReminderOn");
  // The malformed start is reported in the log alone, as the call itself returned true.
  calendartest::ExpectLogged("date-time malformed: 2024-05-01 09:30");
}

class GraphSeries : public GraphEvents {
 protected:
  void SetUp() override {
    GraphEvents::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before a server is started for a test that will not run.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(graph.Start());
    graph.SeedAuthorization(kAuthorization);
  }
  void TearDown() override {
    graph.Stop();
    GraphEvents::TearDown();
  }
  standin::linked::GraphStandin graph;
};

TEST_F(GraphSeries, OccurrencesInTheWindowAndTheExactRequest) {
  StoreAccount(graph.BaseUrl());
  // The window's texts are local midnights without a zone, which Graph reads in UTC: o0, at 07:00
  // local on the first day, falls before it.
  graph.SeedOccurrences(kSeriesId, {Occurrence("o1", "2024-05-01T01:00:00.0000000"),
                                    Occurrence("o0", "2024-04-30T23:00:00.0000000"),
                                    Occurrence("o2", "2024-05-02T02:00:00.0000000", false),
                                    Occurrence("o3", "2024-05-03T02:00:00.0000000"),
                                    Occurrence("o4", "2024-05-31T00:00:00.0000000")});
  GraphEvent event(SeriesText(), *db);
  ASSERT_TRUE(event.IsValid());
  // o2 is dropped because its reminder is off, and o4 starts exactly on the window's end, which is
  // excluded. For o1, 01:00 UTC is 1714525200, and less 600 seconds the trigger is 1714524600. The
  // occurrence id becomes subId.
  EXPECT_EQ(Alarms(event), (std::vector<std::string>{"Weekly|Room 4|0|1714525200|-600|1714524600|o1",
                                                     "Weekly|Room 4|0|1714701600|-600|1714701000|o3"}));
  EXPECT_TRUE(event.IsActive());

  const auto requests = graph.Requests();
  // Reading the series costs a single request; neither IsValid nor IsActive adds one.
  ASSERT_EQ(requests.size(), 1u);
  const standin::Request& r = requests[0];
  // The id is one path segment: "/", "?" and "=" are encoded.
  EXPECT_EQ(r.path, "/me/events/AAMk%2Fseries%3Fid%3D1/instances");
  // The window runs from midnight of the clock's local day to 30 days later, 1 May to 31 May, and
  // asks for at most 500 occurrences.
  EXPECT_EQ(r.query, "startDateTime=2024-05-01T00:00:00&endDateTime=2024-05-31T00:00:00&$top=500");
  EXPECT_EQ(r.Header("Authorization"), kAuthorization);
  EXPECT_EQ(r.Header("Prefer"), standin::linked::GraphStandin::kPrefer);
  EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
  // The token never reaches the log.
  if (pSysLog) {
    EXPECT_EQ(calendartest::LogText().find("graph-token-7f3a"), std::string::npos);
  }
}

// arrange runs on emptied tables and sets up one failure. A null logged means that no message is
// looked for.
struct SeriesCase {
  const char* name;
  std::function<void()> arrange;
  bool result;
  std::size_t alarms;
  const char* logged;
};

TEST_F(GraphSeries, FailuresAndEmptyAnswers) {
  const std::string base = graph.BaseUrl();
  const std::vector<SeriesCase> cases = {
      {"no event row", [&] { StoreAccount(base, kAuthorization, "another id"); }, false, 0,
       "account not found!"},
      {"a row naming no calendar",
       [&] {
         // The complete chain is stored first and then one link is broken, so the failure can come
         // from that link alone.
         StoreAccount(base);
         Sql("UPDATE caldavEvent SET accountURL = 'cal-9';");
       },
       false, 0, "account not found!"},
      {"a calendar without account",
       [&] {
         StoreAccount(base);
         Sql("UPDATE caldavCalendar SET account_id = 99;");
       },
       false, 0, "account not found!"},
      {"a token that does not decipher",
       [&] {
         StoreAccount(base);
         Sql("UPDATE caldavAccount SET authorization = 'bm90IGVuY2lwaGVyZWQ=';");
       },
       false, 0, "Authorization decrypt error"},
      {"a stale token: 401, one request", [&] { StoreAccount(base, "Bearer old-token"); }, false, 0,
       "[401]"},
      {"an empty value", [&] { StoreAccount(base); }, true, 0, nullptr},
      {"no value member",
       [&] {
         StoreAccount(base);
         standin::cloud::CloudFault fault;
         // A reply without its value member is a failure, whereas an empty value is a valid answer
         // with no alarms.
         fault.removeMember = "value";
         graph.SetFault("/me/events/AAMk%2Fseries%3Fid%3D1/instances", fault, 1);
       },
       false, 0, nullptr},
      {"a broken reply",
       [&] {
         StoreAccount(base);
         standin::cloud::CloudFault fault;
         fault.transport.malformedBody = true;
         graph.SetFault("/me/events/AAMk%2Fseries%3Fid%3D1/instances", fault, 1);
       },
       false, 0, "not JSON"},
      {"a server error",
       [&] {
         StoreAccount(base);
         standin::cloud::CloudFault fault;
         fault.transport.status = 503;
         graph.SetFault("/me/events/AAMk%2Fseries%3Fid%3D1/instances", fault, 1);
       },
       false, 0, "[503]"},
      {"one occurrence unreadable among good ones",
       [&] {
         StoreAccount(base);
         Json::Value bad = Occurrence("o2", "2024-05-02T02:00:00");
         bad["start"]["dateTime"] = "2024-05-02T02:00:00.0000000";
         // The missing body alone makes this occurrence unreadable. It is logged and skipped, and
         // its two neighbours still give alarms, so one bad entry does not cost the whole series.
         bad.removeMember("body");
         // The window's texts are local midnights without a zone, which Graph reads in UTC: o0, at 07:00
  // local on the first day, falls before it.
  graph.SeedOccurrences(kSeriesId, {Occurrence("o1", "2024-05-01T02:00:00"), bad,
                                             Occurrence("o3", "2024-05-03T02:00:00")});
       },
       true, 2, "missing member body"},
  };
  for (const SeriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows and occurrences of the case before are cleared, because StoreAccount inserts the
    // account under the same _id each time.
    Sql("DELETE FROM caldavEvent; DELETE FROM caldavCalendar; DELETE FROM caldavAccount;");
    graph.SeedOccurrences(kSeriesId, {});
    c.arrange();
    const std::size_t before = graph.Requests().size();
    GraphEvent event(SeriesText(), *db);
    std::vector<VAlarm> alarms;
    EXPECT_EQ(event.GetRecentAlarm(alarms), c.result);
    EXPECT_EQ(alarms.size(), c.alarms);
    if (c.result) {
      // A series stays active even when the window holds no occurrence, as later ones may still
      // come.
      EXPECT_TRUE(event.IsActive());
    }
    // At most one request: neither the 401 nor the 503 is tried again. The cases that fail at the
    // account or the token may send none, so the count is not tested for equality.
    EXPECT_LE(graph.Requests().size() - before, 1u);
    if (c.logged) {
      calendartest::ExpectLogged(c.logged);
    }
  }
}

TEST_F(GraphSeries, OnlyTheFirstPageOfFiveHundred) {
  StoreAccount(graph.BaseUrl());
  std::vector<Json::Value> many;
  for (int i = 0; i < 600; ++i) {
    char start[32];
    // Half-hour slots, 48 to a day: i = 0 is 2 May 00:00, i = 47 is 23:30 and i = 599 is 14 May
    // 11:30. The 600 starts are distinct and lie inside the window, so the limit alone decides how
    // many come back.
    std::snprintf(start, sizeof start, "2024-05-%02dT%02d:%02d:00", 2 + i / 48, (i / 2) % 24, (i % 2) * 30);
    many.push_back(Occurrence("o" + std::to_string(i), start));
  }
  graph.SeedOccurrences(kSeriesId, many);
  GraphEvent event(SeriesText(), *db);
  std::vector<VAlarm> alarms;
  EXPECT_TRUE(event.GetRecentAlarm(alarms));
  // The 100 occurrences beyond the first page are not fetched, and the call still reports success.
  EXPECT_EQ(alarms.size(), 500u);
}

// Run in a copy of this program beside no libWireFetch.dylib (see the test below).
TEST(GraphEventChild, DISABLED_WithoutTransferModule) {
  // This test has no fixture, so it opens the log itself; the load message could not be checked
  // otherwise. The event is built without a database, as no account is needed for this failure.
  calendartest::OpenLog();
  GraphEvent event(SeriesText());
  std::vector<VAlarm> alarms;
  EXPECT_FALSE(event.GetRecentAlarm(alarms));
  EXPECT_TRUE(alarms.empty());
  calendartest::ExpectLogged("Failed to load libcurl plugin:[");
}

TEST_F(GraphEvents, WithoutTheTransferModuleASeriesFails) {
  const std::string self = testsupport::SelfName();
  const std::string copy = testsupport::MakeTempDir("copy") + "/";
  // The program runs from a directory of its own, so modules are looked for beside the copy.
  // Leaving one out there does not disturb the build directory or the other tests.
  testsupport::PlaceProgram(testsupport::BinDir() + self, copy + self);
  // These modules are copied if they exist, which leaves the transfer module as the one missing. A
  // module added to the program later has to join this list, or the child could fail for another
  // reason.
  for (const char* module : {"libLogKeep.dylib", "libTableKit.dylib", "libCipherLocker.dylib"})
    if (std::filesystem::exists(testsupport::BinDir() + module))
      std::filesystem::copy_file(testsupport::BinDir() + module, copy + module);
  std::string out;
  // The child test is disabled so that a normal run passes over it; it takes the filter and the
  // second flag together to run it here.
  const int status = testsupport::RunProgram(
      {copy + self, "--gtest_filter=GraphEventChild.DISABLED_WithoutTransferModule", "--gtest_also_run_disabled_tests"},
      &out);
  EXPECT_EQ(status, 0) << out;
  // A filter that matches nothing also exits with 0, so the status alone would hide a renamed
  // child test. The count in the output shows that it really ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

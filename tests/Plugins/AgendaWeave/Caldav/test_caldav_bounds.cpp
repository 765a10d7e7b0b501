// What a CalDAV server may hand a sync pass: replies refused before they are read, hrefs and names
// refused one by one while the rest of the listing goes on, a calendar of too many events refused
// whole, multigets of at most 200 hrefs, and a Google home only where its token may go.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ScriptedDav.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::Multistatus;
using caldavtest::OkResponse;

// A complete calendar entry, so that a refused calendar differs from an accepted one in nothing
// but its href or name.
std::string CalendarProps(const std::string& name, const std::string& tag) {
  return "<d:displayname>" + name + "</d:displayname><cs:getctag>" + tag +
         "</cs:getctag><c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
         "</c:supported-calendar-component-set>";
}

// The number goes into the UID, which keeps the events of one calendar apart.
std::string EventText(int i) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u" + std::to_string(i) +
         "\r\nDTSTART:20240501T100000Z\r\nSUMMARY:e\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

using testsupport::Occurrences;

class CaldavBounds : public caldavtest::CaldavFixture {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    if (IsSkipped()) return;
    // The server has to run before the account is written, since the row takes its address.
    ASSERT_TRUE(dav.Start());
    caldavtest::AccountRow row;
    row.syncURL = dav.Url();
    WriteAccount(row);
  }
  caldavtest::ScriptedDav dav;
};

TEST_F(CaldavBounds, LongHrefsAndNamesAreRefusedAndTheRestIsFetched200AtATime) {
  // The href comes to 3007 bytes with its slashes, well past the limit of 2048.
  const std::string longHref = "/home/" + std::string(3000, 'h') + "/";
  const std::string longName(2000, 'n');
  // The handler refers to locals of the test, which is fine as long as requests come in during
  // Pass. It runs under the server's lock and may call CalendarPath because that takes none.
  dav.Script("/home/", [&](const standin::Request&) {
    return standin::Reply::Text(
        207, Multistatus(OkResponse("/home/", "<d:displayname>h</d:displayname>") +
                         OkResponse(longHref, CalendarProps("Long href", "1")) +
                         OkResponse("/home/named/", CalendarProps(longName, "1")) +
                         OkResponse(dav.CalendarPath(), CalendarProps("Work", "1"))));
  });
  for (int i = 0; i < 450; ++i) dav.AddEvent("/home/cal/" + std::to_string(i) + ".ics", "\"" + std::to_string(i) + "\"", EventText(i));
  // Event 451 has an href of more than 3000 bytes. It appears in the etag listing but must be left
  // out of the multigets.
  dav.AddEvent("/home/cal/" + std::string(3000, 'e') + ".ics", "\"x\"", EventText(999));
  auto client = Client();
  // Refused entries do not fail the pass; the rest still has to be stored.
  ASSERT_EQ(Pass(*client), "1");

  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "450");
  // One row in all, so max simply gives its name: neither the calendar with the long href nor the
  // one with the long name was stored.
  EXPECT_EQ(Value("SELECT count(*) || '|' || max(accountDisplayName) FROM caldavCalendar;"), "1|Work");
  int multigets = 0;
  int asked = 0;
  for (const auto& request : dav.server.Requests()) {
    // The etag listing is a REPORT as well and is not counted.
    if (request.method != "REPORT" || request.body.find("calendar-multiget") == std::string::npos) continue;
    ++multigets;
    const int hrefs = Occurrences(request.body, "<d:href>");
    EXPECT_LE(hrefs, 200);
    asked += hrefs;
  }
  // 450 hrefs at 200 a time make 200, 200 and 50.
  EXPECT_EQ(multigets, 3);
  EXPECT_EQ(asked, 450);
  // The bracket stays open because just the beginning of the long href is compared.
  calendartest::ExpectLogged("[1][alice] href of more than 2048 bytes refused [/home/hhhh");
  calendartest::ExpectLogged("[1][alice] href of more than 2048 bytes refused [/home/cal/eeee");
  calendartest::ExpectLogged("[1][alice] calendar name of 2000 bytes refused [" + dav.Url() + "/home/named/]");
}

TEST_F(CaldavBounds, ACalendarOfMoreThan100000EventsIsRefusedWhole) {
  auto listing = std::make_shared<std::string>();
  // Counts from 0 to 100000 inclusive, which is 100001 events, one more than allowed.
  for (int i = 0; i <= 100000; ++i)
    *listing += "<d:response><d:href>/home/cal/" + std::to_string(i) +
                "</d:href><d:propstat><d:prop><d:getetag>1</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                "</d:propstat></d:response>";
  *listing = Multistatus(*listing);
  // The listing must stay below the reply cap of 16777216 bytes, or it would be refused for its
  // size and the count would never be tested.
  ASSERT_LT(listing->size(), 16u * 1024 * 1024);
  dav.Script(dav.CalendarPath(), [listing](const standin::Request&) {
    standin::Reply reply;
    reply.status = 207;
    // The reply shares the one large text instead of holding a copy.
    reply.sharedBody = listing;
    return reply;
  });
  auto client = Client();
  // The pass itself succeeds, since the refusal concerns one calendar and not the listing of the
  // home.
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "0");
  // Taken up again by the next pass.
  EXPECT_EQ(Value("SELECT ctag FROM caldavCalendar;"), "");
  calendartest::ExpectLogged("[1][alice] calendar[Work] lists more than 100000 events, refused");
}

TEST_F(CaldavBounds, RefusedRepliesFailTheListingAsMalformedOnesDo) {
  std::string deep;
  // The tags are never closed; the limit of 64 levels must stop the reader long before it could
  // notice the missing ends.
  for (int i = 0; i < 100000; ++i) deep += "<d:prop>";
  // 17 MiB of spaces are 17825792 bytes, past the cap of 16777216. The XML is otherwise well
  // formed, so size is the one reason to refuse it.
  auto overCap = std::make_shared<std::string>(Multistatus(std::string(17 * 1024 * 1024, ' ')));
  const struct {
    const char* name;
    std::shared_ptr<const std::string> reply;
    std::string logged;
  } cases[] = {
      {"100,000 levels", std::make_shared<std::string>(Multistatus(deep)), "refused: nested deeper than 64 levels"},
      {"an entity declaration",
       std::make_shared<std::string>("<!DOCTYPE m [<!ENTITY a \"aaaa\">]>" + Multistatus("&a;")),
       "refused: document type or entity declaration"},
      {"past the reply cap", overCap, "refused: Reply larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler keeps its own share of the text, as it stays in the server after this round of
    // the loop.
    auto body = c.reply;
    dav.Script("/home/", [body](const standin::Request&) {
      standin::Reply reply;
      reply.status = 207;
      reply.sharedBody = body;
      return reply;
    });
    // A new client for each case, so nothing carries over from the one before.
    auto client = Client();
    // Unlike a refused calendar, an unusable listing of the home fails the whole pass, and no
    // calendar may be stored from it.
    EXPECT_EQ(Pass(*client), "0");
    EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "0");
    calendartest::ExpectLogged("[1][alice] reply of [" + dav.Url() + "/home/] " + c.logged);
  }
}

// The Google client takes the home from its one discovery request: only a home its token may go to.
TEST_F(CaldavBounds, AGoogleHomeElsewhereIsRefused) {
  const std::string port = dav.Url().substr(dav.Url().rfind(':') + 1);
  // A bare path stays on the account's own server and is accepted. The second home has the same
  // port but names the host localhost, which already counts as another server; the third is
  // another host altogether.
  const struct {
    std::string home;
    bool found;
  } cases[] = {
      {"/alice/", true},
      {"http://localhost:" + port + "/alice/", false},
      {"https://calendar.example/alice/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    const std::string home = c.home;
    // Scripting the same path again replaces the answer of the previous case.
    dav.Script("/caldav/v2/alice/user", [home](const standin::Request&) {
      return standin::Reply::Text(
          207, Multistatus(OkResponse("/caldav/v2/alice/user", "<c:calendar-home-set><d:href>" + home +
                                                                    "</d:href></c:calendar-home-set>")));
    });
    caldavtest::AccountRow row;
    row.source = "google";
    row.authorization = "Bearer g-token";
    row.syncURL = dav.Url();
    WriteAccount(row);
    Caldav::GoogleClient client(ReadAccount("1"), *db);
    client.SetFrequency(0);
    EXPECT_EQ(client.Principal(), c.found);
    if (c.found) {
      // The accepted path is joined to the address of the account, so the token stays with the
      // server it was given for.
      EXPECT_EQ(client.Host() + client.Path(), dav.Url() + "/alice/");
    } else {
      calendartest::ExpectLogged("[1][alice] calendar home outside the account's server refused [" + home + "]");
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

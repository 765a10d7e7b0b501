#pragma once
// A Microsoft account on our Graph stand-in, which also serves the identity platform; the
// machine settings point the sign-in at it.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "base/IO/JsonWrite.h"
#include "outside/linked/GraphStandin.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"

namespace caldavtest {

inline const char* const kMsAccount = "bob@example.test";
inline const char* const kMsToken = "ms-first-51e0";
inline const char* const kMsRefresh = "ms-rt-first-7d2c";

// A Graph event as the listing gives it.
inline Json::Value GraphEvent(const std::string& id, const std::string& changeKey, const std::string& subject) {
  Json::Value event(Json::objectValue);
  event["id"] = id;
  event["changeKey"] = changeKey;
  event["subject"] = subject;
  // With the reminder of 15 minutes below, the event starts at 09:00 UTC and its reminder falls at
  // 08:45.
  event["start"]["dateTime"] = "2030-01-01T09:00:00.0000000";
  event["start"]["timeZone"] = "UTC";
  event["isReminderOn"] = true;
  event["reminderMinutesBeforeStart"] = 15;
  return event;
}

inline standin::linked::GraphCalendar GraphCalendarOf(const std::string& id, const std::string& name,
                                                      const std::string& changeKey, std::vector<Json::Value> events,
                                                      const std::string& colour = "#112233", bool canEdit = true) {
  standin::linked::GraphCalendar calendar;
  calendar.id = id;
  calendar.name = name;
  calendar.changeKey = changeKey;
  calendar.hexColor = colour;
  calendar.canEdit = canEdit;
  calendar.events = std::move(events);
  return calendar;
}

class ExchangeFixture : public CaldavFixture {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    // A skip in the base returns from the base's SetUp alone, so it has to be checked here before
    // anything is started.
    if (IsSkipped()) return;
    graph.SeedAuthorization(std::string("Bearer ") + kMsToken);
    graph.SeedSignIn(Caldav::LinkedSettings::kMicrosoftAppId.fallback, kMsRefresh);
    ASSERT_TRUE(graph.Start());
    testsupport::WriteFile(machineIni, std::string("[SOFTWARE\\Tessary\\LinkedCalendar]\n") +
                                           Caldav::LinkedSettings::kIdentityPlatform.key + "=" + graph.BaseUrl() +
                                           "\n");
    AccountRow row;
    row.source = "exchange";
    row.account = kMsAccount;
    row.authorization = std::string("Bearer ") + kMsToken;
    row.refreshToken = kMsRefresh;
    row.syncURL = graph.BaseUrl();
    WriteAccount(row);
  }
  void TearDown() override {
    graph.Stop();
    CaldavFixture::TearDown();
  }

  // The account row is read at the time of the call, so a second client begins with the tokens the
  // first one stored.
  std::unique_ptr<Caldav::ExchangeClient> Exchange() {
    return std::make_unique<Caldav::ExchangeClient>(ReadAccount("1"), *db);
  }

  // The column goes into the SQL as it stands. An empty result means either an empty value or no
  // account 1.
  std::string Stored(const std::string& column) {
    const auto rows = Query("SELECT " + column + " FROM caldavAccount WHERE _id = 1;");
    return rows.empty() ? "" : rows[0][0];
  }

  // Compares the whole path, in the order the requests were recorded; a request below that path
  // does not count.
  std::vector<standin::Request> RequestsTo(const std::string& path) {
    std::vector<standin::Request> found;
    for (const auto& request : graph.Requests())
      if (request.path == path) found.push_back(request);
    return found;
  }
  // Id c1 gives /me/calendars/c1/events. The id is not escaped, so it must already be fit for a
  // path.
  static std::string EventsPath(const std::string& id) { return "/me/calendars/" + id + "/events"; }

  // Stored events as "eventURL|etag" lines, and the calendars' rows.
  std::string Events() { return Sql("SELECT accountURL, eventURL, localId, etag FROM caldavEvent ORDER BY eventURL;"); }
  std::string Calendars() {
    return Sql("SELECT account_id, source, accountURL, localId, accountDisplayName, ctag, color, canEdit, visible "
               "FROM caldavCalendar ORDER BY accountURL;");
  }

  standin::linked::GraphStandin graph;
};

}  // namespace caldavtest

#pragma once
// A real CalDAV server behind a recording proxy, an account of alice on it, and the readers that
// compare the store with the server.
#include <libical/ical.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/DavProxy.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/RadicaleServer.h"

namespace caldavtest {

inline const char* const kPassword = "s3cret-Pa55word";

// The UID of the first event of an iCalendar text; empty when libical finds none.
inline std::string UidOf(const std::string& text) {
  icalcomponent* root = icalparser_parse_string(text.c_str());
  if (!root) return "";
  std::string uid;
  icalcomponent* event = icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT
                             ? root
                             : icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
  if (event && icalcomponent_get_uid(event)) uid = icalcomponent_get_uid(event);
  icalcomponent_free(root);
  return uid;
}

inline bool IsMultiget(const standin::Request& request) {
  return request.method == "REPORT" && request.body.find("calendar-multiget") != std::string::npos;
}
inline bool IsQuery(const standin::Request& request) {
  return request.method == "REPORT" && request.body.find("calendar-query") != std::string::npos;
}

class MirrorFixture : public CaldavFixture {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    if (IsSkipped()) return;
    REQUIRE_PROGRAM(kRadicale);
    radicale.AddUser("alice", kPassword);
  }
  // Starts the server and its proxy and writes account 1 of alice on the proxy.
  void StartServer(const std::string& source = "caldav", const std::string& password = kPassword) {
    ASSERT_TRUE(radicale.Start());
    proxy = std::make_unique<DavProxy>(radicale.Port());
    ASSERT_TRUE(proxy->Start());
    AccountRow row;
    row.source = source;
    row.authorization = BasicAuth("alice", password);
    row.syncURL = proxy->Url();
    WriteAccount(row);
  }

  // href -> UID of what the server holds at each stored event's href, and of the stored text.
  void ExpectStoreEqualsServer(const std::set<std::string>& hrefs) {
    std::set<std::string> stored;
    for (const auto& row : Query("SELECT eventURL, localId, content FROM caldavEvent ORDER BY eventURL;")) {
      ASSERT_EQ(row.size(), 3u);
      stored.insert(row[1]);
      EXPECT_EQ(row[0], proxy->Url() + row[1]);
      std::string served;
      EXPECT_EQ(radicale.Request("alice", "GET", row[1], "", &served), 200) << row[1];
      EXPECT_FALSE(UidOf(served).empty()) << row[1];
      EXPECT_EQ(UidOf(row[2]), UidOf(served)) << row[1];
    }
    EXPECT_EQ(stored, hrefs);
  }

  // The mirrored tables as sqlite3 prints them.
  std::string Tables() {
    return Sql("SELECT account_id, accountURL, localId, accountDisplayName, ctag, color, canEdit, visible, source "
               "FROM caldavCalendar ORDER BY accountURL; SELECT accountURL, eventURL, localId, etag, content, "
               "active, reminder_lastupdate FROM caldavEvent ORDER BY eventURL;");
  }

  RadicaleServer radicale;
  std::unique_ptr<DavProxy> proxy;
};

}  // namespace caldavtest

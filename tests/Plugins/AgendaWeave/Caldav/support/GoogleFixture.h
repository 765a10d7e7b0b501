#pragma once
// A Google account on our Google stand-in, which passes CalDAV on to a real CalDAV server of
// alice; the machine settings point the calendar list and token service at the stand-in.
#include <memory>
#include <string>

#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"
#include "outside/linked/GoogleStandin.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/CaldavFixture.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/RadicaleServer.h"

namespace caldavtest {

inline const char* const kGoogleAccount = "alice@example.test";
inline const char* const kDavPassword = "dav-Pa55-alice";
inline const char* const kFirstToken = "tok-first-9c1d";
inline const char* const kFirstRefresh = "rt-first-44ab";

class GoogleFixture : public CaldavFixture {
 protected:
  void SetUp() override {
    CaldavFixture::SetUp();
    if (IsSkipped()) return;
    REQUIRE_PROGRAM(kRadicale);
    radicale.AddUser("alice", kDavPassword);
  }
  void TearDown() override {
    if (google) google->Stop();
    CaldavFixture::TearDown();
  }

  std::unique_ptr<standin::linked::GoogleStandin> NewStandin() {
    // The port is passed on at construction, so the CalDAV server must have been started before;
    // until then its port is -1.
    auto standin = std::make_unique<standin::linked::GoogleStandin>(radicale.Port(), "alice", kDavPassword);
    standin->SeedClient(Caldav::LinkedSettings::kGoogleClientId.fallback,
                        Caldav::LinkedSettings::kGoogleClientSecret.fallback);
    standin->SeedTokens(kFirstToken, kFirstRefresh);
    EXPECT_TRUE(standin->Start());
    return standin;
  }

  // The server, the stand-in, the settings and account 1 with the first tokens.
  void StartServices() {
    ASSERT_TRUE(radicale.Start());
    google = NewStandin();
    testsupport::WriteFile(machineIni, std::string("[SOFTWARE\\Tessary\\LinkedCalendar]\n") +
                                           Caldav::LinkedSettings::kGoogleCalendarApi.key + "=" + google->BaseUrl() +
                                           "\n" + Caldav::LinkedSettings::kGoogleTokenService.key + "=" +
                                           google->BaseUrl() + "\n");
    AccountRow row;
    row.source = "google";
    row.account = kGoogleAccount;
    row.authorization = std::string("Bearer ") + kFirstToken;
    row.refreshToken = kFirstRefresh;
    row.syncURL = google->BaseUrl();
    WriteAccount(row);
  }

  std::unique_ptr<Caldav::GoogleClient> Google() {
    return std::make_unique<Caldav::GoogleClient>(ReadAccount("1"), *db);
  }

  std::string Stored(const std::string& column) {
    const auto rows = Query("SELECT " + column + " FROM caldavAccount WHERE _id = 1;");
    return rows.empty() ? "" : rows[0][0];
  }
  // The tokens are stored enciphered, so they are deciphered before a test compares them with
  // plain text.
  std::string StoredAuthorization() { return Deciphered(Stored("authorization")); }
  std::string StoredRefreshToken() { return Deciphered(Stored("refresh_token")); }

  std::vector<standin::Request> RequestsTo(const std::string& path) {
    std::vector<standin::Request> found;
    for (const auto& request : google->Requests())
      if (request.path == path) found.push_back(request);
    return found;
  }
  static std::string UserPath() { return std::string("/caldav/v2/") + kGoogleAccount + "/user"; }

  RadicaleServer radicale;
  std::unique_ptr<standin::linked::GoogleStandin> google;
};

}  // namespace caldavtest

// A Google account on our Google stand-in in front of a real CalDAV server: discovery at the
// user address, the calendar list's rights and visibility, and the token refresh on a 401.
#include <gtest/gtest.h>

#include <functional>

#include "Plugins/AgendaWeave/Caldav/GoogleClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/GoogleFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using caldavtest::EventText;
using standin::linked::TokenAnswer;

Json::Value ListItem(const std::string& summary, const std::string& role, const std::string& etag,
                     const char* selected = nullptr) {
  Json::Value item(Json::objectValue);
  item["summary"] = summary;
  item["accessRole"] = role;
  item["etag"] = etag;
  // Without the argument the member is absent, not false. The Team entry takes that form and is
  // stored with visible 0.
  if (selected) item["selected"] = std::string(selected) == "true";
  return item;
}

class GoogleClientTest : public caldavtest::GoogleFixture {
 protected:
  // Two calendars with one event each, so a complete pass leaves two event rows; the counts of "2"
  // below rest on this.
  void SeedAlice() {
    radicale.SeedCalendar("alice", "office", "Office");
    radicale.SeedCalendar("alice", "team", "Team");
    radicale.SeedEvent("alice", "office", "1.ics", EventText("uid-1", "one"));
    radicale.SeedEvent("alice", "team", "t.ics", EventText("uid-t", "team's"));
  }
  // Office (owner, selected) is stored as canEdit 1 and visible 1, Team (reader, no selected
  // member) as 0 and 0. The third entry has no calendar behind it on the server and must leave no
  // row. The quotes are part of the etag values.
  void SeedList() {
    Json::Value items(Json::arrayValue);
    items.append(ListItem("Office", "owner", "\"e-office\"", "true"));
    items.append(ListItem("Team", "reader", "\"e-team\""));
    items.append(ListItem("Not on CalDAV", "writer", "\"e-none\"", "true"));
    google->SetCalendarList(items);
  }
  // Callers compare two readings, so messages sent by earlier cases in the same test do not
  // disturb the result.
  int ExpiredMessages() { return Count("THIRDPARTY_TOKEN_EXPIRE"); }
};

TEST_F(GoogleClientTest, DiscoversOnceAndTakesRightsAndTagsFromTheCalendarList) {
  SeedAlice();
  StartServices();
  SeedList();
  auto client = Google();
  ASSERT_EQ(Pass(*client), "1");

  const auto discovery = RequestsTo(UserPath());
  ASSERT_EQ(discovery.size(), 1u);
  EXPECT_EQ(discovery[0].method, "PROPFIND");
  EXPECT_EQ(discovery[0].Header("Authorization"), std::string("Bearer ") + caldavtest::kFirstToken);
  EXPECT_EQ(discovery[0].Header("Prefer"), "return=minimal");
  EXPECT_EQ(discovery[0].Header("depth"), "0");
  EXPECT_NE(discovery[0].body.find("calendar-home-set"), std::string::npos);
  EXPECT_EQ(client->Host(), google->BaseUrl());
  EXPECT_EQ(client->Path(), "/alice/");
  const auto lists = RequestsTo(standin::linked::GoogleStandin::kCalendarListPath);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].method, "GET");

  const std::string base = google->BaseUrl();
  // Each row is its columns joined by "|" and ended by a newline. The ctag column holds the
  // calendar list's etag, quotes included, which is what a later pass compares to decide whether
  // to ask for events.
  EXPECT_EQ(Sql("SELECT accountURL, accountDisplayName, ctag, canEdit, visible, source FROM caldavCalendar "
                "ORDER BY accountURL;"),
            base + "/alice/office/|Office|\"e-office\"|1|1|google\n" + base +
                "/alice/team/|Team|\"e-team\"|0|0|google\n");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "2");
  // Team is neither editable nor visible, yet its events are still fetched.
  EXPECT_NE(Content("/alice/team/t.ics").find("team's"), std::string::npos);

  // Later passes skip discovery; unchanged list etags cost no event request.
  google->ClearRequests();
  // This must be the same client object: a newly built one goes to the user address again.
  ASSERT_EQ(Pass(*client), "1");
  EXPECT_TRUE(RequestsTo(UserPath()).empty());
  for (const auto& request : google->Requests()) EXPECT_NE(request.method, "REPORT") << request.path;
}

TEST_F(GoogleClientTest, AnUnusableCalendarListWritesNothing) {
  SeedAlice();
  StartServices();
  const struct {
    const char* name;
    // Kept as a function so that each arrangement is applied when its turn comes, after the case
    // before it has run.
    std::function<void()> arrange;
  } cases[] = {
      {"no items", [&] { google->SetCalendarListBody("{\"kind\":\"calendar#calendarList\"}"); }},
      {"not JSON", [&] { google->SetCalendarListBody("<html>busy</html>"); }},
      {"401",
       [&] {
         // A usable list stands behind the fault, so the failure comes from the faulted reply and
         // not from a missing list.
         SeedList();
         standin::cloud::CloudFault fault;
         fault.transport.status = 401;
         fault.transport.malformedBody = true;
         google->SetFault(standin::linked::GoogleStandin::kCalendarListPath, fault);
       }},
  };
  // The 401 case has to stay last: its fault is never cleared, so a case placed after it would
  // meet it too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto client = Google();
    EXPECT_EQ(Pass(*client), "0");
    // The two counts are joined as text, so no calendars and no events read as "00".
    EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;") + Value("SELECT count(*) FROM caldavEvent;"), "00");
    // A 401 from the calendar list fails the pass without marking the account expired; compare the
    // refused refresh in the next test, which stores status 1.
    EXPECT_EQ(Stored("status"), "0");
  }
}

// The refresh as the token service answers it, from a stale access token.
TEST_F(GoogleClientTest, RefreshOnA401AsTheTokenServiceAnswers) {
  SeedAlice();
  StartServices();
  SeedList();
  // Per case: the pass's answer, the account status stored afterwards, how many expiry messages
  // were sent, and whether the stored authorization must have become the service's new token.
  struct Case {
    const char* name;
    TokenAnswer answer;
    const char* result;
    const char* status;
    int expired;
    bool newCredential;
  };
  // An explicit refusal is the one answer here that stores status 1 and sends a message. Silence
  // or an empty token_type fails the pass but leaves status 0 and the old credential.
  const Case cases[] = {
      {"granted", TokenAnswer::Grant, "1", "0", 0, true},
      {"refused", TokenAnswer::Refuse, "0", "1", 1, false},
      {"no answer", TokenAnswer::Silent, "0", "0", 0, false},
      {"empty token_type", TokenAnswer::EmptyTokenType, "0", "0", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int messagesBefore = ExpiredMessages();
    // The refused case leaves status 1, which makes later passes skip the account, so the
    // following cases would send nothing without this reset.
    Sql("UPDATE caldavAccount SET status = 0;");
    google->SeedTokens("tok-current-" + std::string(c.name), caldavtest::kFirstRefresh);
    google->SetTokenAnswer(c.answer);
    google->ClearRequests();
    auto client = Google();
    EXPECT_EQ(Pass(*client), c.result);
    EXPECT_EQ(Stored("status"), c.status);
    EXPECT_EQ(ExpiredMessages() - messagesBefore, c.expired);
    const auto posts = RequestsTo(standin::linked::GoogleStandin::kTokenPath);
    ASSERT_FALSE(posts.empty());
    // The form as the service checks it: its fields in order, one Content-Type, no Authorization.
    EXPECT_EQ(posts[0].Header("Content-Type"), standin::linked::TokenService::kFormType);
    EXPECT_FALSE(posts[0].HasHeader("Authorization"));
    const auto form = standin::linked::ReadForm(posts[0].body);
    // Stops the test here if a field is missing, since the lines below index entries 0 to 3.
    ASSERT_EQ(form.size(), 4u);
    // Joining the four names checks presence and order in one comparison.
    EXPECT_EQ(form[0].first + form[1].first + form[2].first + form[3].first,
              "client_idclient_secretgrant_typerefresh_token");
    EXPECT_EQ(form[3].second, caldavtest::kFirstRefresh);
    if (c.newCredential) {
      EXPECT_EQ(StoredAuthorization(), "Bearer " + google->AccessToken());
      // The attempt after the refresh carried the new credential.
      const auto discovery = RequestsTo(UserPath());
      // The first request carried the stale token and got the 401, the second followed the
      // refresh.
      ASSERT_EQ(discovery.size(), 2u);
      EXPECT_EQ(discovery[1].Header("Authorization"), "Bearer " + google->AccessToken());
    } else {
      // The old credential is still there, neither erased nor replaced by the token the service
      // now expects.
      EXPECT_NE(StoredAuthorization().find("Bearer "), std::string::npos);
      EXPECT_NE(StoredAuthorization(), "Bearer " + google->AccessToken());
    }
    if (c.answer == TokenAnswer::Refuse) {
      // Later passes are skipped: no request at all.
      google->ClearRequests();
      client->SyncAccount();
      if (pSysLog) {
        calendartest::ExpectLogged("skip for token expired [1][google][");
        EXPECT_TRUE(google->Requests().empty());
      }
    }
  }
  // Neither tokens nor the client secret reach the log.
  if (pSysLog) {
    const std::string log = calendartest::LogText();
    // The prefix "tok-current-" covers the token seeded in every case, such as
    // "tok-current-granted" and "tok-current-refused".
    for (const std::string& secret : {std::string(caldavtest::kFirstToken), std::string(caldavtest::kFirstRefresh),
                                     google->AccessToken(), std::string("tok-current-"),
                                     std::string(Caldav::LinkedSettings::kGoogleClientSecret.fallback)})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(GoogleClientTest, ARotatedRefreshTokenIsStoredAndSentNextTime) {
  SeedAlice();
  StartServices();
  SeedList();
  google->SeedTokens("tok-stale-1", caldavtest::kFirstRefresh);
  // The second argument makes the grant hand out a new refresh token as well.
  google->SetTokenAnswer(TokenAnswer::Grant, true);
  auto client = Google();
  ASSERT_EQ(Pass(*client), "1");
  const std::string second = google->RefreshToken();
  // Without a real rotation the comparison below would hold for a client that stored nothing.
  ASSERT_NE(second, caldavtest::kFirstRefresh);
  EXPECT_EQ(StoredRefreshToken(), second);
  EXPECT_EQ(StoredAuthorization(), "Bearer " + google->AccessToken());

  // The old refresh token is no longer accepted; the client sends its successor.
  google->SeedTokens("tok-stale-2", second);
  google->ClearRequests();
  ASSERT_EQ(Pass(*client), "1");
  const auto posts = RequestsTo(standin::linked::GoogleStandin::kTokenPath);
  ASSERT_FALSE(posts.empty());
  // Entry 3 is the refresh_token field, as the field order checked in the refresh test shows.
  EXPECT_EQ(standin::linked::ReadForm(posts[0].body)[3].second, second);
  EXPECT_EQ(Stored("status"), "0");
  // The second pass may rotate the token again, so the stored one is compared with what the
  // service holds now, not with the earlier value.
  EXPECT_EQ(ReadAccount("1").refresh_token, google->RefreshToken());
}

TEST_F(GoogleClientTest, DiscoveryRefusedOrMovedAccount) {
  SeedAlice();
  StartServices();
  SeedList();
  // 403: logged, the reply read anyway, no home found.
  standin::cloud::CloudFault forbidden;
  forbidden.transport.status = 403;
  forbidden.transport.malformedBody = true;
  google->SetFault(UserPath(), forbidden);
  auto client = Google();
  EXPECT_EQ(Pass(*client), "0");
  // One pass asks the user address three times before it gives up.
  EXPECT_EQ(RequestsTo(UserPath()).size(), 3u);
  calendartest::ExpectLogged(std::string("[") + caldavtest::kGoogleAccount + "][403][");
  EXPECT_EQ(Value("SELECT count(*) FROM caldavCalendar;"), "0");

  // A changed service address: the next pass discovers there.
  auto moved = NewStandin();
  // A list with an empty items array is usable and the pass answers "1"; a reply with no items
  // member at all fails the pass, as the test above shows.
  moved->SetCalendarList(Json::Value(Json::arrayValue));
  google->ClearFaults();
  // Emptied so that the last check can tell that nothing more went to the old address.
  google->ClearRequests();
  // The changed address reaches the client through this copy of the account; the stored row is not
  // edited here.
  Caldav::CaldavAccount account = ReadAccount("1");
  account.syncURL = moved->BaseUrl();
  client->UpdateAccount(account);
  EXPECT_EQ(Pass(*client), "1");
  EXPECT_EQ(moved->Requests().empty(), false);
  // Discovery comes first again, so a home found under the old address is not carried over.
  EXPECT_EQ(moved->Requests()[0].path, UserPath());
  EXPECT_TRUE(RequestsTo(UserPath()).empty());
  moved->Stop();
}


// Each request kind failing in the three ways a reply can: the pass keeps the stored events, and
// the next pass, without the fault, mirrors the server again.
TEST_F(GoogleClientTest, FaultsPerRequestKindLeaveTheStoreAndTheNextPassCompletes) {
  SeedAlice();
  StartServices();
  SeedList();
  // Fills the store with both events and a working credential, the state each faulted pass below
  // must leave as it is.
  ASSERT_EQ(Pass(*Google()), "1");
  struct Kind {
    const char* name;
    std::string path;
    const char* result;  // the pass under the fault
    bool stale;          // the access token is stale, so the token path is reached
  };
  // A failed event report still lets the pass answer "1": that calendar keeps its old events and
  // the rest goes on. A failure at any of the other three ends the pass with "0".
  const Kind kinds[] = {
      {"user address", UserPath(), "0", false},
      {"event report", "/alice/office/", "1", false},
      {"calendar list", standin::linked::GoogleStandin::kCalendarListPath, "0", false},
      {"token", standin::linked::GoogleStandin::kTokenPath, "0", true},
  };
  struct Shape {
    const char* name;
    standin::Faults faults;
  };
  std::vector<Shape> shapes(3);
  shapes[0].name = "500";
  shapes[0].faults.status = 500;
  shapes[0].faults.malformedBody = true;
  shapes[1].name = "malformed";
  shapes[1].faults.malformedBody = true;
  shapes[2].name = "cut";
  shapes[2].faults.closeAfterBytes = 12;
  int round = 0;
  for (const Kind& kind : kinds) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(kind.name) + " " + shape.name);
      // Four kinds times three shapes give rounds 1 to 12, so every round has its own event text
      // and office etag and counts as a change.
      ++round;
      // The office calendar changed on the server, so its events are asked for.
      ASSERT_LT(radicale.Put("alice", "/alice/office/1.ics", EventText("uid-1", "edit " + std::to_string(round))), 300);
      Json::Value items(Json::arrayValue);
      items.append(ListItem("Office", "owner", "\"e-office-" + std::to_string(round) + "\"", "true"));
      items.append(ListItem("Team", "reader", "\"e-team\""));
      google->SetCalendarList(items);
      const std::string events = Sql("SELECT eventURL, etag, content FROM caldavEvent ORDER BY eventURL;");
      const std::string authorization = Stored("authorization");
      // A token the account does not hold forces a refresh, and so brings the pass to the faulted
      // token path.
      if (kind.stale) google->SeedTokens("tok-moved-" + std::to_string(round), google->RefreshToken());
      standin::cloud::CloudFault fault;
      fault.transport = shape.faults;
      google->SetFault(kind.path, fault);
      auto client = Google();
      EXPECT_EQ(Pass(*client), kind.result);
      EXPECT_EQ(Sql("SELECT eventURL, etag, content FROM caldavEvent ORDER BY eventURL;"), events);
      EXPECT_EQ(Stored("status"), "0");
      EXPECT_EQ(Stored("authorization"), authorization);
      google->ClearFaults();
      // Dropping the 7 characters of "Bearer " leaves the bare token. Seeding it makes the
      // account's stored credential valid again, so the recovery pass needs no refresh.
      if (kind.stale) google->SeedTokens(Deciphered(authorization).substr(7), google->RefreshToken());
      ASSERT_EQ(Pass(*client), "1");
      EXPECT_NE(Content("/alice/office/1.ics").find("edit " + std::to_string(round)), std::string::npos);
      // The edited event replaced its old row instead of being added beside it.
      EXPECT_EQ(Value("SELECT count(*) FROM caldavEvent;"), "2");
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

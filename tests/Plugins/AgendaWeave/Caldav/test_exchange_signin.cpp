// A Microsoft account's sign-in on our identity and Graph stand-in: the token endpoint learnt
// once per client, the refresh on a 401 and what each answer of the token endpoint leaves.
#include <gtest/gtest.h>

#include "Plugins/AgendaWeave/Caldav/ExchangeClient.h"
#include "tests/Plugins/AgendaWeave/Caldav/support/ExchangeFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using standin::linked::GraphStandin;
using standin::linked::TokenAnswer;

class ExchangeSignIn : public caldavtest::ExchangeFixture {
 protected:
  std::string StoredAuthorization() { return Deciphered(Stored("authorization")); }
  std::string StoredRefreshToken() { return Deciphered(Stored("refresh_token")); }
};

TEST_F(ExchangeSignIn, TokenEndpointLearntOncePerClientAndAgainAfterUpdateAccount) {
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  ASSERT_EQ(RequestsTo(GraphStandin::kOpenIdPath).size(), 1u);
  // A new transfer instance has no header lines yet.
  EXPECT_FALSE(RequestsTo(GraphStandin::kOpenIdPath)[0].HasHeader("Authorization"));
  EXPECT_EQ(client->TokenEndpoint(), graph.BaseUrl() + GraphStandin::kTokenPath);
  ASSERT_EQ(Pass(*client), "1");
  // Still one request after two passes, although the calendar list was fetched twice: the client
  // keeps the endpoint it learnt.
  EXPECT_EQ(RequestsTo(GraphStandin::kOpenIdPath).size(), 1u);
  EXPECT_EQ(RequestsTo(GraphStandin::kCalendarsPath).size(), 2u);

  Caldav::CaldavAccount account = ReadAccount("1");
  account.authorization = "Bearer ms-second-0a9f";
  graph.SeedAuthorization(account.authorization);
  client->UpdateAccount(account);
  ASSERT_EQ(Pass(*client), "1");
  // UpdateAccount makes the client forget the endpoint, so the second request appears with the
  // next pass.
  EXPECT_EQ(RequestsTo(GraphStandin::kOpenIdPath).size(), 2u);
  EXPECT_EQ(RequestsTo(GraphStandin::kCalendarsPath).back().Header("Authorization"), account.authorization);
}

TEST_F(ExchangeSignIn, TheSignInServiceOnAnotherOriginNeverGetsTheBearerToken) {
  // Graph reached by another name than the sign-in service: two origins on one stand-in.
  std::string other = graph.BaseUrl();
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  Sql("UPDATE caldavAccount SET syncURL = '" + other + "' WHERE _id = 1;");
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  Caldav::CaldavAccount account = ReadAccount("1");
  // The account is unchanged, but the call forces a second sign-in lookup from a client that has
  // already sent its bearer token to Graph. Both lookups are checked below.
  client->UpdateAccount(account);
  ASSERT_EQ(Pass(*client), "1");
  const auto signIns = RequestsTo(GraphStandin::kOpenIdPath);
  ASSERT_EQ(signIns.size(), 2u);
  for (const auto& request : signIns) EXPECT_FALSE(request.HasHeader("Authorization"));
  // The token is held back from the sign-in service only; Graph still receives it.
  EXPECT_EQ(RequestsTo(GraphStandin::kCalendarsPath).back().Header("Authorization"), account.authorization);
}

TEST_F(ExchangeSignIn, RefreshOnA401AsTheTokenEndpointAnswers) {
  // What the token endpoint does in a case, followed by what the pass must leave: its result, the
  // account's status, how many expiry messages were sent and whether a new token was stored.
  struct Case {
    const char* name;
    TokenAnswer answer;
    int tokenStatus;  // a fault's status on the token path, 0 for none
    const char* result;
    const char* status;
    int expired;
    bool stored;
  };
  // Only an outright refusal marks the account as expired and tells the window. Silence, an
  // incomplete answer or a 503 fails the pass but leaves status 0, so later passes can try again.
  const Case cases[] = {
      {"granted", TokenAnswer::Grant, 0, "1", "0", 0, true},
      {"refused", TokenAnswer::Refuse, 0, "0", "1", 1, false},
      {"no answer", TokenAnswer::Silent, 0, "0", "0", 0, false},
      {"200 without token_type", TokenAnswer::WithoutTokenType, 0, "0", "0", 0, false},
      {"service failing", TokenAnswer::Grant, 503, "0", "0", 0, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused case leaves status 1, and an account in that state has its passes skipped, so
    // the following cases would send no request at all.
    Sql("UPDATE caldavAccount SET status = 0;");
    const std::string before = Stored("authorization");
    const int messagesBefore = Count("THIRDPARTY_TOKEN_EXPIRE");
    // The client's token is now out of date, so its calendar request gets a 401. The number keeps
    // each round's token different.
    graph.SeedAuthorization("Bearer ms-current-" + std::to_string(++round));
    graph.SetTokenAnswer(c.answer);
    if (c.tokenStatus) {
      standin::cloud::CloudFault fault;
      fault.transport.status = c.tokenStatus;
      fault.transport.malformedBody = true;
      graph.SetFault(GraphStandin::kTokenPath, fault);
    }
    // Requests pile up over the cases. This count is also the index of the first token request of
    // the current case.
    const std::size_t postsBefore = RequestsTo(GraphStandin::kTokenPath).size();
    const std::size_t listsBefore = RequestsTo(GraphStandin::kCalendarsPath).size();
    auto client = Exchange();
    EXPECT_EQ(Pass(*client), c.result);
    graph.ClearFaults();
    EXPECT_EQ(Stored("status"), c.status);
    EXPECT_EQ(Count("THIRDPARTY_TOKEN_EXPIRE") - messagesBefore, c.expired);

    const auto posts = RequestsTo(GraphStandin::kTokenPath);
    // Not an exact number, because a failed pass may ask the token endpoint more than once.
    ASSERT_GT(posts.size(), postsBefore);
    const standin::Request& post = posts[postsBefore];
    EXPECT_EQ(post.Header("Content-Type"), standin::linked::TokenService::kFormType);
    // Neither header of the Graph requests may travel along to the token endpoint.
    EXPECT_FALSE(post.HasHeader("Authorization"));
    EXPECT_FALSE(post.HasHeader("Prefer"));
    const auto form = standin::linked::ReadForm(post.body);
    ASSERT_EQ(form.size(), 4u);
    EXPECT_EQ(form[0], std::make_pair(std::string("client_id"),
                                      std::string(Caldav::LinkedSettings::kMicrosoftAppId.fallback)));
    EXPECT_EQ(form[1], std::make_pair(std::string("grant_type"), std::string("refresh_token")));
    EXPECT_EQ(form[2], std::make_pair(std::string("refresh_token"), std::string(caldavtest::kMsRefresh)));
    EXPECT_EQ(form[3], std::make_pair(std::string("scope"), std::string(GraphStandin::kScope)));
    if (c.stored) {
      EXPECT_EQ(StoredAuthorization(), "Bearer " + graph.AccessToken());
      const auto lists = RequestsTo(GraphStandin::kCalendarsPath);
      // Two lists in one pass: the first is answered with 401, the second repeats it with the
      // token just granted.
      ASSERT_EQ(lists.size(), listsBefore + 2);
      EXPECT_EQ(lists.back().Header("Authorization"), "Bearer " + graph.AccessToken());
    } else {
      // Compares the enciphered text as stored, so any rewrite with a different text shows.
      EXPECT_EQ(Stored("authorization"), before);
    }
    if (c.expired) calendartest::ExpectLogged("token expired [1][exchange][" + std::string(caldavtest::kMsAccount) + "]");
  }
  if (pSysLog) {
    const std::string log = calendartest::LogText();
    // No token may reach the log. The last entry is the common start of the tokens seeded in each
    // round, so it covers all of them.
    for (const std::string& secret : {std::string(caldavtest::kMsToken), std::string(caldavtest::kMsRefresh),
                                     graph.AccessToken(), std::string("ms-current-")})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ExchangeSignIn, RotatedRefreshTokenIsStoredAndAFailedEncipherKeepsTheStoredOne) {
  // A token the account doesn't hold, so the first calendar request leads straight to a refresh.
  graph.SeedAuthorization("Bearer ms-stale-1");
  graph.SetTokenAnswer(TokenAnswer::Grant, true);
  auto client = Exchange();
  ASSERT_EQ(Pass(*client), "1");
  const std::string second = graph.RefreshToken();
  // Makes sure a rotation really took place; otherwise the stored token would match without having
  // been replaced.
  ASSERT_NE(second, caldavtest::kMsRefresh);
  EXPECT_EQ(StoredRefreshToken(), second);
  EXPECT_EQ(StoredAuthorization(), "Bearer " + graph.AccessToken());

  // The next refresh sends the successor, which the endpoint now wants.
  graph.SeedAuthorization("Bearer ms-stale-2");
  ASSERT_EQ(Pass(*client), "1");
  const auto posts = RequestsTo(GraphStandin::kTokenPath);
  ASSERT_EQ(posts.size(), 2u);
  // Index 2 is the refresh_token field, as in the form checked in the test above.
  EXPECT_EQ(standin::linked::ReadForm(posts[1].body)[2].second, second);
  EXPECT_EQ(Stored("status"), "0");

  // Without the device key nothing enciphers: the stored texts stay, the pass goes on in memory.
  const std::string authorization = Stored("authorization");
  const std::string refresh = Stored("refresh_token");
  // Takes the device key out of the configuration for this one pass.
  calendartest::WriteConfigJson("{}");
  graph.SeedAuthorization("Bearer ms-stale-3");
  // The refresh still succeeds and the pass goes on with the new token, although it can't be
  // stored.
  EXPECT_EQ(Pass(*client), "1");
  // Puts the key back before the last check, which has to decipher the stored text.
  calendartest::WriteConfigJson(std::string("{\"deviceId\":\"") + calendartest::kDeviceId + "\"}");
  EXPECT_EQ(Stored("authorization"), authorization);
  EXPECT_EQ(Stored("refresh_token"), refresh);
  EXPECT_FALSE(StoredAuthorization().empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

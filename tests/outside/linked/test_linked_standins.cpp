// The linked-account stand-ins driven by a plain libcurl client: what each serves, the bearer
// and form checks of their sign-in, paging, forwarding and faults.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "outside/linked/GoogleStandin.h"
#include "outside/linked/GraphStandin.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

using standin::linked::GoogleStandin;
using standin::linked::GraphStandin;
using standin::linked::TokenAnswer;

// result is libcurl's own outcome and status is the HTTP code. A transfer that ends before any
// response leaves status at 0, which is how a silent server is told apart from one that refuses.
struct Answer {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl may hand over one body in several pieces, so each call appends. Returning any count
// other than the bytes offered would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request; extra lines are "Name: value".
Answer Fetch(const std::string& url, const std::string& method = "GET", const std::string& body = "",
             const std::vector<std::string>& extra = {}) {
  Answer a;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& line : extra) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // CUSTOMREQUEST swaps only the method word, while POSTFIELDS supplies the body. PROPFIND and
  // REPORT therefore travel the same way as POST, and an empty body is still sent with length 0.
  if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl keeps this pointer without copying the text, so body has to outlive
    // curl_easy_perform. It does, being the caller's for the whole call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  // Bounds a request that is never answered; it then ends with a result other than CURLE_OK
  // instead of hanging the test.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  a.result = curl_easy_perform(h);
  // The status belongs to the handle, so it is read before the cleanup. The header list is still
  // in use by the handle until then and is freed last.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(h);
  curl_slist_free_all(list);
  return a;
}

// Given explicitly, this replaces the form type without a charset that libcurl would add to a POST
// by itself.
const char* const kForm = "Content-Type: application/x-www-form-urlencoded;charset=UTF-8";

Json::Value Event(int n) {
  Json::Value event(Json::objectValue);
  event["id"] = "ev-" + std::to_string(n);
  event["changeKey"] = "ck";
  return event;
}

class GraphStandinTest : public ::testing::Test {
 protected:
  // Everything is seeded before Start. Five events with a page size of 2 make three pages, which
  // the paging test counts on. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ::unsetenv("http_proxy");
    graph.SeedAuthorization("Bearer first");
    graph.SeedSignIn("app-1", "rt-1");
    standin::linked::GraphCalendar calendar;
    calendar.id = "cal-1";
    calendar.name = "Work";
    calendar.changeKey = "k1";
    for (int i = 0; i < 5; ++i) calendar.events.push_back(Event(i));
    graph.SeedCalendars({calendar});
    graph.SetPageSize(2);
    ASSERT_TRUE(graph.Start());
  }
  // The order of the fields matters: the same sign-in with grant_type first is refused as
  // invalid_request. The refresh token is pasted in without escaping, so it may hold only
  // characters that are plain in a form.
  std::string TokenBody(const std::string& refresh) {
    return "client_id=app-1&grant_type=refresh_token&refresh_token=" + refresh +
           "&scope=user.read%20Calendars.ReadWrite%20profile%20openid";
  }
  GraphStandin graph;
};

TEST_F(GraphStandinTest, SignInGrantsABearerThatReplacesTheOld) {
  const Answer openId = Fetch(graph.BaseUrl() + GraphStandin::kOpenIdPath);
  ASSERT_EQ(openId.status, 200);
  const std::string endpoint = Parse(openId.body)["token_endpoint"].asString();
  EXPECT_EQ(endpoint, graph.BaseUrl() + GraphStandin::kTokenPath);

  // None of these refusals uses up rt-1, since the grant after the loop still succeeds with it.
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    long status;
    const char* error;
  } refused[] = {
      {"fields out of order", "grant_type=refresh_token&client_id=app-1&refresh_token=rt-1&scope=x", {kForm}, 400,
       "invalid_request"},
      {"wrong scope", "client_id=app-1&grant_type=refresh_token&refresh_token=rt-1&scope=openid", {kForm}, 400,
       "invalid_request"},
      {"two content types", TokenBody("rt-1"), {kForm, "Content-Type: text/plain"}, 400, "invalid_request"},
      {"with authorization", TokenBody("rt-1"), {kForm, "Authorization: Bearer first"}, 400, "invalid_request"},
      {"unknown refresh token", TokenBody("rt-0"), {kForm}, 400, "invalid_grant"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Answer a = Fetch(endpoint, "POST", c.body, c.headers);
    EXPECT_EQ(a.status, c.status);
    // Every row expects 400, so only the error word separates a malformed request from a
    // well-formed one with an unknown token.
    EXPECT_EQ(Parse(a.body)["error"].asString(), c.error);
  }

  // With true the refresh token changes along with the bearer: rt-1 is good for the next sign-in
  // and gets 400 after it.
  graph.SetTokenAnswer(TokenAnswer::Grant, true);
  const Answer granted = Fetch(endpoint, "POST", TokenBody("rt-1"), {kForm});
  ASSERT_EQ(granted.status, 200);
  const Json::Value tokens = Parse(granted.body);
  EXPECT_EQ(tokens["token_type"].asString(), "Bearer");
  EXPECT_EQ(tokens["access_token"].asString(), graph.AccessToken());
  EXPECT_EQ(tokens["refresh_token"].asString(), graph.RefreshToken());
  // The old bearer is stale now, the new one serves; the rotated refresh token is the only one.
  const std::string list = graph.BaseUrl() + "/me/calendars?$top=500";
  const Answer stale = Fetch(list, "GET", "", {"Authorization: Bearer first"});
  EXPECT_EQ(stale.status, 401);
  // Here error is an object with a code inside, unlike the sign-in endpoint, where error is a
  // plain string.
  EXPECT_EQ(Parse(stale.body)["error"]["code"].asString(), "InvalidAuthenticationToken");
  EXPECT_EQ(Fetch(list, "GET", "", {"Authorization: Bearer " + graph.AccessToken()}).status, 200);
  EXPECT_EQ(Fetch(endpoint, "POST", TokenBody("rt-1"), {kForm}).status, 400);

  graph.SetTokenAnswer(TokenAnswer::Silent);
  // The form carries the current refresh token, so the missing answer comes from the Silent
  // setting and not from a bad request.
  const Answer silent = Fetch(endpoint, "POST", TokenBody(graph.RefreshToken()), {kForm});
  EXPECT_NE(silent.result, CURLE_OK);
  EXPECT_EQ(silent.status, 0);
}

TEST_F(GraphStandinTest, CalendarsAndEventPagesWithFaultsPerPath) {
  // The bearer line stays first, because bearer[0] is used alone below to leave out the Prefer
  // header.
  const std::vector<std::string> bearer{"Authorization: Bearer first", std::string("Prefer: ") + GraphStandin::kPrefer};
  const Json::Value calendars = Parse(Fetch(graph.BaseUrl() + "/me/calendars?$top=500", "GET", "", bearer).body);
  ASSERT_EQ(calendars["value"].size(), 1u);
  EXPECT_EQ(calendars["value"][0]["id"].asString(), "cal-1");
  EXPECT_TRUE(calendars["value"][0]["canEdit"].isBool());

  std::vector<std::string> ids;
  std::string next = graph.BaseUrl() + "/me/calendars/cal-1/events?$top=500";
  int pages = 0;
  // The limit of 10 stops a nextLink that leads back to itself; the page count then fails instead
  // of the loop running on.
  while (!next.empty() && pages < 10) {
    const Json::Value page = Parse(Fetch(next, "GET", "", bearer).body);
    for (const auto& event : page["value"]) ids.push_back(event["id"].asString());
    next = page.isMember("@odata.nextLink") ? page["@odata.nextLink"].asString() : "";
    ++pages;
  }
  // Five events come as 2, 2 and 1, although the query asks for 500, and the last page carries no
  // nextLink.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids, (std::vector<std::string>{"ev-0", "ev-1", "ev-2", "ev-3", "ev-4"}));
  // Without the Prefer header the listing is refused.
  EXPECT_EQ(Fetch(graph.BaseUrl() + "/me/calendars/cal-1/events?$top=500", "GET", "", {bearer[0]}).status, 400);

  standin::cloud::CloudFault fault;
  fault.transport.status = 500;
  // The fault is set for the path without its query and for one request: the next listing gets 500
  // and the one after it 200.
  graph.SetFault("/me/calendars/cal-1/events", fault, 1);
  EXPECT_EQ(Fetch(graph.BaseUrl() + "/me/calendars/cal-1/events?$top=500", "GET", "", bearer).status, 500);
  EXPECT_EQ(Fetch(graph.BaseUrl() + "/me/calendars/cal-1/events?$top=500", "GET", "", bearer).status, 200);
  EXPECT_EQ(Fetch(graph.BaseUrl() + "/me/calendars?$top=500", "GET", "", bearer).status, 200);
  // One calendar list, three pages, one refusal without Prefer and three requests around the fault
  // make 8, so refused and faulted requests are recorded too.
  EXPECT_EQ(graph.Requests().size(), 8u);
}

TEST(GoogleStandinTest, UserAddressForwardingCalendarListAndTokens) {
  ::unsetenv("http_proxy");
  // A CalDAV server of its own that records what reaches it.
  standin::StandinServer dav;
  dav.RoutePrefix("*", "/", [](const standin::Request& r) {
    // Echoes the method, path and Authorization it received, so the test can read from the
    // response body what was passed on.
    return standin::Reply::Text(207, r.method + " " + r.path + " " + r.Header("Authorization"));
  });
  ASSERT_TRUE(dav.Start());
  // The port of dav is needed here, so dav is started first.
  GoogleStandin google(dav.Port(), "alice", "pw");
  google.SeedClient("client-1", "secret-1");
  google.SeedTokens("at-1", "rt-1");
  Json::Value items(Json::arrayValue);
  items.append(Json::Value(Json::objectValue));
  items[0]["summary"] = "Office";
  google.SetCalendarList(items);
  ASSERT_TRUE(google.Start());
  const std::string bearer = "Authorization: Bearer at-1";

  const Answer stale = Fetch(google.BaseUrl() + "/caldav/v2/a@b/user", "PROPFIND", "", {"Authorization: Bearer x"});
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.body.find("<?xml"), std::string::npos);
  const Answer home = Fetch(google.BaseUrl() + "/caldav/v2/a@b/user", "PROPFIND", "", {bearer});
  EXPECT_EQ(home.status, 207);
  // The home set names the user given to the constructor, not the a@b of the requested path.
  EXPECT_NE(home.body.find("<D:href>/alice/</D:href></caldav:calendar-home-set>"), std::string::npos);
  // Passed on with the server's own credentials in place of the bearer.
  const Answer forwarded = Fetch(google.BaseUrl() + "/alice/office/", "REPORT", "<x/>", {bearer});
  EXPECT_EQ(forwarded.status, 207);
  EXPECT_EQ(forwarded.body, "REPORT /alice/office/ Basic YWxpY2U6cHc=");
  EXPECT_EQ(Fetch(google.BaseUrl() + "/alice/office/", "REPORT", "<x/>", {"Authorization: Bearer x"}).status, 401);
  EXPECT_EQ(dav.Requests().size(), 1u);

  const Answer list = Fetch(google.BaseUrl() + GoogleStandin::kCalendarListPath, "GET", "", {bearer});
  EXPECT_EQ(Parse(list.body)["items"][0]["summary"].asString(), "Office");

  const std::string form = "client_id=client-1&client_secret=secret-1&grant_type=refresh_token&refresh_token=rt-1";
  // The same form is granted below without the bearer, so the extra Authorization header alone
  // causes this 400.
  EXPECT_EQ(Fetch(google.BaseUrl() + "/token", "POST", form, {kForm, bearer}).status, 400);
  EXPECT_EQ(Parse(Fetch(google.BaseUrl() + "/token", "POST",
                        "client_id=client-1&client_secret=other&grant_type=refresh_token&refresh_token=rt-1", {kForm})
                      .body)["error"]
                .asString(),
            "invalid_client");
  const Answer granted = Fetch(google.BaseUrl() + "/token", "POST", form, {kForm});
  ASSERT_EQ(granted.status, 200);
  EXPECT_EQ(Parse(granted.body)["access_token"].asString(), google.AccessToken());
  // The grant replaced at-1, so the bearer that listed the calendars a moment ago is now refused.
  EXPECT_EQ(Fetch(google.BaseUrl() + GoogleStandin::kCalendarListPath, "GET", "", {bearer}).status, 401);
  google.SetTokenAnswer(TokenAnswer::Refuse);
  EXPECT_EQ(Parse(Fetch(google.BaseUrl() + "/token", "POST", form, {kForm}).body)["error"].asString(), "invalid_grant");
  // The forwarding side stops before the server it forwards to.
  google.Stop();
  dav.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The album cloud client's request frame, change list and STS token against the stand-in album
// cloud: what goes on the wire, how each kind of reply is read, the token-expiry notice, the STS
// expiry by an injected clock, and what reaches the log.
#include <gtest/gtest.h>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

class AlbumHttpFrame : public AlbumClientTest {};

TEST_F(AlbumHttpFrame, EveryRequestCarriesTheCommonHeadersAndTheLatestToken) {
  std::string token;
  int duration = 0;
  int remaining = 0;
  ASSERT_TRUE(client->GetStsToken(token, duration, remaining));
  EXPECT_FALSE(token.empty());
  auto sts = album.RequestsTo(paths::kStsToken);
  ASSERT_EQ(sts.size(), 1u);
  EXPECT_EQ(sts[0].method, "POST");
  // A POST without a body still carries the JSON content type checked below.
  EXPECT_EQ(sts[0].body, "");
  EXPECT_EQ(sts[0].Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(sts[0].Header("token"), kToken);
  EXPECT_EQ(sts[0].Header("openId"), kOpenId);
  EXPECT_EQ(sts[0].Header("source"), "4");
  EXPECT_EQ(sts[0].Header("version"), "3006000.20240321171112");

  // A new login token goes out with the next request; the old one is refused.
  album.AddAccount(kOpenId, "album-login-SECRET-second");
  client->UpdateUserInfo("album-login-SECRET-second", kOpenId);
  std::string reply;
  ASSERT_TRUE(client->ChangesReq(0, 100, true, reply, false));
  auto changes = album.RequestsTo(paths::kChanges);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Header("token"), "album-login-SECRET-second");
  EXPECT_EQ(Parse(reply)["code"].asInt(), 0) << reply;
}

TEST_F(AlbumHttpFrame, ChangeListBodyAndItsBounds) {
  std::string reply = "untouched";
  // A length of 0 and a version of -1 are turned down by the client itself: the reply is not
  // touched and nothing goes out. Version 0 and length 1, just inside these bounds, are sent
  // below.
  EXPECT_FALSE(client->ChangesReq(5, 0, true, reply, false));
  EXPECT_FALSE(client->ChangesReq(-1, 100, true, reply, false));
  EXPECT_EQ(reply, "untouched");
  EXPECT_TRUE(album.RequestsTo(paths::kChanges).empty());

  ASSERT_TRUE(client->ChangesReq(0, 100, true, reply, true));
  ASSERT_TRUE(client->ChangesReq(9000000000LL, 1, false, reply, false));
  auto sent = album.RequestsTo(paths::kChanges);
  ASSERT_EQ(sent.size(), 2u);
  // Compared as exact text, so the compact form and the order of the members, by name, are part of
  // the check. The flag goes out as the text "true", not as a JSON boolean. The last argument
  // differs between the two calls and leaves no trace in either body.
  EXPECT_EQ(sent[0].body, R"({"forceContainRemoved":"true","length":100,"version":0})");
  EXPECT_EQ(sent[1].body, R"({"forceContainRemoved":"false","length":1,"version":9000000000})");

  // A failed first post is repeated once at once; a refusal in the reply is the caller's to read.
  CloudFault failing;
  failing.transport.status = 500;
  album.SetFault(paths::kChanges, failing, 1);
  // Clears only the recorded requests; the fault stays armed, so two requests afterwards are the
  // failed post and its repeat.
  album.ClearRequests();
  ASSERT_TRUE(client->ChangesReq(0, 100, true, reply, false));
  EXPECT_EQ(album.RequestsTo(paths::kChanges).size(), 2u);
  album.SetFault(paths::kChanges, failing, 2);
  album.ClearRequests();
  EXPECT_FALSE(client->ChangesReq(0, 100, true, reply, false));
  EXPECT_EQ(album.RequestsTo(paths::kChanges).size(), 2u);
  CloudFault refused;
  refused.replaceEnvelope = true;
  refused.envelopeCode = 20005;
  album.SetFault(paths::kChanges, refused, 1);
  EXPECT_TRUE(client->ChangesReq(0, 100, true, reply, false));
  EXPECT_EQ(Parse(reply)["code"].asInt(), 20005);
  EXPECT_EQ(TokenExpires(), 0) << "the change list's code is the sync engine's to record";
  // Recording the code is what sends the notice: a refusal code raises the count to 1, and the 0
  // that follows leaves it there.
  client->SetServerCode(20005);
  EXPECT_EQ(TokenExpires(), 1);
  client->SetServerCode(0);
  EXPECT_EQ(TokenExpires(), 1);
}

TEST_F(AlbumHttpFrame, EachKindOfReplyIsReadWithoutACrash) {
  struct Case {
    const char* name;
    CloudFault fault;
    bool ok;
    int code;         // last server code afterwards
    const char* log;  // a piece of the log record, "" when none
  };
  auto envelope = [](int code, Json::Value data = Json::Value()) {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = code;
    f.envelopeMsg = "scripted";
    f.envelopeData = data;
    return f;
  };
  // Complete data, put also into the replies that must fail, so that such a failure comes from the
  // status, the code or the root and not from the data.
  Json::Value good(Json::objectValue);
  good["stsToken"] = "sts-SECRET-scripted";
  good["stsDuration"] = 60;
  good["stsRemaining"] = "not a number";
  CloudFault emptyObject = envelope(0);
  emptyObject.removeMember = "code";
  CloudFault array = envelope(0, good);
  array.nonObjectRoot = true;
  CloudFault codeText = envelope(0, good);
  codeText.codeAsText = true;
  // Code 10002 sent as text reads as 0, so this refusal passes as a success, while the same code
  // as a number fails in the "other code" row.
  CloudFault refusedText = envelope(10002, good);
  refusedText.codeAsText = true;
  CloudFault dataText = envelope(0, Json::Value("a text"));
  CloudFault http500 = envelope(0, good);
  http500.transport.status = 500;
  CloudFault malformed;
  malformed.transport.malformedBody = true;
  // The connection closes after 10 bytes, so the client gets only the start of a reply.
  CloudFault cut;
  cut.transport.closeAfterBytes = 10;
  CloudFault dropped;
  dropped.transport.dropConnection = true;
  const Case cases[] = {
      {"{} counts as code 0 without data", emptyObject, false, 0, " no data["},
      {"an array", array, false, 0, " no data["},
      {"code as text reads 0", codeText, true, 0, ""},
      {"a refusal's code as text reads 0", refusedText, true, 0, ""},
      {"data not an object", dataText, false, 0, " no data["},
      {"other code", envelope(10002, good), false, 10002, " Code["},
      {"HTTP 500 with JSON", http500, false, 77, ""},
      {"malformed", malformed, false, 77, ""},
      {"cut", cut, false, 77, ""},
      {"dropped", dropped, false, 77, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tells two kinds of failure apart: when no usable reply came, the 77 stays; when one was
    // read, its code replaces it.
    client->SetServerCode(77);
    album.SetFault(paths::kStsToken, c.fault, 1);
    std::string token = "before";
    int duration = -1;
    int remaining = -1;
    EXPECT_EQ(client->GetStsToken(token, duration, remaining), c.ok);
    EXPECT_EQ(client->GetServerCode(), c.code);
    // The out values are judged on success only; this test makes no claim about them after a
    // failure.
    if (c.ok) {
      EXPECT_EQ(token, "sts-SECRET-scripted");
      EXPECT_EQ(duration, 60);
      EXPECT_EQ(remaining, 0) << "a remaining that is no integer reads as 0";
    }
    if (*c.log) {
      EXPECT_TRUE(AlbumLogHas(c.log));
    }
  }
  EXPECT_EQ(TokenExpires(), 0);
  album.ClearFaults();
  std::string token;
  int d = 0;
  int r = 0;
  EXPECT_TRUE(client->GetStsToken(token, d, r)) << "the client is still usable";
}

TEST_F(AlbumHttpFrame, EachTokenRefusalSendsOneNotice) {
  // The repeated 401 shows that a code seen earlier still sends its notice.
  for (int code : {401, 20005, 401}) {
    SCOPED_TRACE(code);
    album.SetLoginRefusalCode(code);
    client->UpdateUserInfo("album-login-SECRET-stale", kOpenId);
    const int before = TokenExpires();
    std::string token;
    int d = 0;
    int r = 0;
    EXPECT_FALSE(client->GetStsToken(token, d, r));
    EXPECT_EQ(client->GetServerCode(), code);
    EXPECT_EQ(TokenExpires(), before + 1);
    // No STS token is held, so even an unforced call asks the cloud, is refused in turn and sends
    // a second notice. The three rounds make six.
    EXPECT_EQ(client->SetStsTokenBean(false), -1);
    EXPECT_EQ(TokenExpires(), before + 2);
  }
  const auto notice = Parse(host.Messages().back().text);
  EXPECT_EQ(notice["moduleId"].asInt(), 0);
  EXPECT_EQ(notice["msg"]["resMsg"].asString(), "Normal");
  EXPECT_EQ(notice["msg"]["exdata"].asString(), "");
  // The client keeps the token and clears only what CleanUserInfo names.
  client->CleanUserInfo();
  EXPECT_EQ(client->GetServerCode(), 0);
  EXPECT_EQ(client->GetStsExpiry(), 0);
  EXPECT_EQ(client->m_serverUrl, album.BaseUrl());
}

TEST_F(AlbumHttpFrame, StsTokenIsRenewedByItsExpiry) {
  std::int64_t now = 1767225600000LL;
  // The clock reads the local by reference, so assigning to now moves the client's time without
  // any waiting.
  client->SetClock([&] { return now; });
  album.SetStsLifetimeMs(3600000);
  ASSERT_EQ(client->SetStsTokenBean(false), 0) << "a new client always fetches";
  const std::string first = client->GetStsTokenText();
  EXPECT_FALSE(first.empty());
  // The client ends the token 10 s early: a lifetime of 3600000 ms gives an expiry 3590000 ms
  // after the fetch.
  EXPECT_EQ(client->GetStsExpiry(), now + 3590000);
  const std::int64_t start = now;

  struct Step {
    std::int64_t at;  // ms after the first fetch
    bool force;
    std::size_t requests;  // getStsToken requests so far
  };
  // The steps build on each other and the request counts add up from the first fetch. The fetch at
  // 3591000 moves the expiry to 7181000, so the last step would send nothing if it were not
  // forced.
  const Step steps[] = {
      {3589000, false, 1},  // still valid
      {3590000, false, 1},  // the expiry itself still counts as valid
      {3591000, false, 2},  // expired: fetched again
      {3591000, true, 3},   // forced: always fetched
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    // Each time counts from the first fetch, not from the step before.
    now = start + s.at;
    EXPECT_EQ(client->SetStsTokenBean(s.force), 0);
    EXPECT_EQ(album.RequestsTo(paths::kStsToken).size(), s.requests);
  }
  EXPECT_EQ(client->GetStsExpiry(), now + 3590000);
}

TEST_F(AlbumHttpFrame, EmptyTokenAndFailedForcedRenewalLeaveNoUsableToken) {
  std::int64_t now = 1767225600000LL;
  client->SetClock([&] { return now; });
  CloudFault empty;
  empty.replaceEnvelope = true;
  Json::Value data(Json::objectValue);
  data["stsToken"] = "";
  data["stsDuration"] = 1;
  // A full lifetime, so that only the empty token can be the reason for the -1 below.
  data["stsRemaining"] = 3600000;
  empty.envelopeData = data;
  album.SetFault(paths::kStsToken, empty, 1);
  std::string token = "x";
  int d = 0;
  int r = 0;
  // GetStsToken passes the empty token on as a success; it is SetStsTokenBean that refuses to keep
  // it.
  EXPECT_TRUE(client->GetStsToken(token, d, r));
  EXPECT_EQ(token, "");
  album.SetFault(paths::kStsToken, empty, 1);
  EXPECT_EQ(client->SetStsTokenBean(false), -1);

  // A valid token, then a forced renewal that fails: no later unforced call passes with the
  // emptied token before asking the cloud again.
  ASSERT_EQ(client->SetStsTokenBean(false), 0);
  // The held token is valid by time. If the failed renewal emptied the text but left this expiry,
  // a later unforced call would pass without asking the cloud.
  ASSERT_GT(client->GetStsExpiry(), now);
  CloudFault down;
  down.transport.status = 500;
  album.SetFault(paths::kStsToken, down, 1);
  EXPECT_EQ(client->SetStsTokenBean(true), -1);
  EXPECT_EQ(client->GetStsTokenText(), "");
  EXPECT_EQ(client->GetStsExpiry(), 0);
  const std::size_t before = album.RequestsTo(paths::kStsToken).size();
  EXPECT_EQ(client->SetStsTokenBean(false), 0);
  // One more request proves that the unforced call fetched again instead of trusting the old
  // expiry.
  EXPECT_EQ(album.RequestsTo(paths::kStsToken).size(), before + 1);
  EXPECT_FALSE(client->GetStsTokenText().empty());
}

TEST_F(AlbumHttpFrame, NoSecretReachesTheLog) {
  if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built";
  CloudFault refused;
  refused.replaceEnvelope = true;
  refused.envelopeCode = 10002;
  Json::Value data(Json::objectValue);
  // Secrets are put under several names and one level deeper, so the check covers nested members
  // too. The file name is the counterpart that has to appear in the log.
  data["aksec"] = "AK-SECRET-value-1";
  data["stsToken"] = "STS-SECRET-value-2";
  data["nested"]["accessToken"] = "NESTED-SECRET-3";
  data["fileName"] = "kept.jpg";
  refused.envelopeData = data;
  album.SetFault(paths::kStsToken, refused, 1);
  std::string token;
  int d = 0;
  int r = 0;
  EXPECT_FALSE(client->GetStsToken(token, d, r));
  // Fetches a real STS token, which the loop below looks for as well. It must not be empty: an
  // empty text is found in any log and would fail the check.
  ASSERT_TRUE(client->SetStsTokenBean(true) == 0);
  std::string reply;
  client->SetCurlDebugOn(true, true, true, true);
  ASSERT_TRUE(client->ChangesReq(0, 100, true, reply, true));
  // Shows that the refused reply really was logged; without it, the absence of the secrets would
  // prove nothing.
  ASSERT_TRUE(AlbumLogHas("kept.jpg"));
  const std::string log = AlbumLogText();
  for (const std::string& secret : {std::string("AK-SECRET-value-1"), std::string("STS-SECRET-value-2"),
                                    std::string("NESTED-SECRET-3"), std::string(kToken),
                                    client->GetStsTokenText()}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

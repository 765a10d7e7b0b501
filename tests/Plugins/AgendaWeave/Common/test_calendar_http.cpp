// The calendar cloud client against the calendar cloud stand-in: what goes on the wire, the
// checks before a request, retries, refusals, user changes, an unknown certificate, and a host
// copy without its transfer module or with 1 s time-outs (this binary runs a copy of itself).
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/MsgName.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/cloud/calendar/CalendarModel.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::calendarpaths;
using standin::cloud::CalendarCloud;
using standin::cloud::CloudFault;

constexpr const char* kUser = "cal-http-u";
constexpr const char* kToken = "cal-http-tok";
const char* const kChildVariable = "CALENDAR_HTTP_CHILD";
// Must match the suite and test name below: the copy is run with this name to reach its child
// branch.
const char* const kCopyTest = "CalendarHttpCopy.MissingModuleAndShortTimeOuts";

// Matches the message text literally, with no space after the colon, so it relies on the host's
// messages being compact JSON.
int TokenExpiries(weavehost::RecordingController& host) {
  int n = 0;
  for (const auto& m : host.Messages())
    if (m.text.find("\"cmd\":\"" + CallendarMsg::TOKEN_EXPIRE + "\"") != std::string::npos) ++n;
  return n;
}

class CalendarHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kToken);
    host.SetHost(cloud.BaseUrl());
    CalendarController::GetInstance().Config(&host);
    ASSERT_TRUE(client.Config());
    client.SetUserInfo(kUser, kToken);
  }
  // The controller is process-wide and outlives the fixture, so its pointer to host is cleared
  // before the member is destroyed.
  void TearDown() override { CalendarController::GetInstance().Config(nullptr); }

  CalendarCloud cloud;
  weavehost::RecordingController host;
  // An instance of its own rather than GetInstance(), so no signed-in user carries over from one
  // test to the next.
  CalendarHttp client{testsupport::BinDir() + CalendarHttp::kTransferModuleFile};
  std::string reply;
  int code = CalendarHttp::kResultOk;
  std::string text;
};

TEST_F(CalendarHttpTest, SendsTheUserInHeadersAndBodyReplacingTheCallersOwn) {
  // True and kResultOk mean only that an answer came back. The cloud's own verdict is in the
  // reply's code, here a refusal, and the caller has to read it there.
  ASSERT_TRUE(client.Pullmapping("{}", reply, code, text)) << text;
  EXPECT_EQ(code, CalendarHttp::kResultOk);
  Json::Value answer;
  ASSERT_TRUE(standin::cloud::ParseJson(reply, answer));
  EXPECT_EQ(answer["code"].asInt(), standin::cloud::kCodeBadRequest);  // the stand-in wants a version

  // The caller's openid is overwritten with the signed-in user while the other members, here ids,
  // are kept.
  ASSERT_TRUE(client.PullData(R"({"ids":[],"openid":"someone else"})", reply, code, text));
  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, paths::kPullMapping);
  EXPECT_EQ(first.Header("Content-Type"), "application/json;charset=UTF-8");
  // The user's two lines, openid before token.
  std::vector<std::string> userLines;
  // Collected in the order sent, so one comparison covers the order, the values and any duplicate
  // line.
  for (const auto& h : first.headers)
    if (h.first == "openid" || h.first == "token") userLines.push_back(h.first + ":" + h.second);
  EXPECT_EQ(userLines, (std::vector<std::string>{std::string("openid:") + kUser, std::string("token:") + kToken}));
  EXPECT_EQ(first.json, standin::cloud::ParseJson(first.body, answer) ? answer : Json::Value());
  EXPECT_EQ(first.json.getMemberNames(), (std::vector<std::string>{"openid", "token"}));
  EXPECT_EQ(first.json["openid"], kUser);
  EXPECT_EQ(requests[1].json["openid"], kUser);
  EXPECT_TRUE(requests[1].json["ids"].isArray());
  // A body that is not JSON goes out unchanged.
  ASSERT_TRUE(client.PushData("not json", reply, code, text));
  EXPECT_EQ(cloud.RequestsTo(paths::kPushData).at(0).body, "not json");
}

TEST_F(CalendarHttpTest, ChecksTheUserBeforeTheModuleAndSendsNothingWhenEitherIsMissing) {
  CalendarHttp bare(testsupport::BinDir() + "libNoSuchModule.dylib");
  // A failed Config leaves the object usable: its later calls return false with a reason.
  EXPECT_FALSE(bare.Config());
  struct Case {
    const char* name;
    CalendarHttp* http;
    const char* openid;
    const char* token;
    int code;
    const char* text;
  };
  // The first case lacks both the token and the module and expects the no-user code, which fixes
  // the order of the checks. With the module looked at first it would report kResultTransfer.
  const Case cases[] = {
      {"no token, no module", &bare, kUser, "", CalendarHttp::kResultNoUser, "openid or token empty"},
      {"no openid", &client, "", kToken, CalendarHttp::kResultNoUser, "openid or token empty"},
      {"no module", &bare, kUser, kToken, CalendarHttp::kResultTransfer, "libcurl not inited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.http->SetUserInfo(c.openid, c.token);
    // Set back for each case, or a call that wrote nothing could pass on the previous case's code.
    code = CalendarHttp::kResultOk;
    EXPECT_FALSE(c.http->PushData("{}", reply, code, text));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    // This form has no code or text to fill, so false is all its caller gets.
    EXPECT_FALSE(c.http->MIGRATED(reply));
  }
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(CalendarHttpTest, AServerErrorIsSentOnceAndRefusalsReachTheHostOnlyFor401) {
  CloudFault status500;
  status500.transport.status = 500;
  // The fault covers one request only. A resend would be answered normally and the call would
  // succeed, so the false result and the single request both show that a 500 is not retried,
  // unlike a time-out.
  cloud.SetFault(paths::kPushData, status500, 1);
  EXPECT_FALSE(client.PushData("{}", reply, code, text));
  EXPECT_EQ(code, CalendarHttp::kResultTransfer);
  // rfind with position 0 is a starts-with test; the rest of the text is left open.
  EXPECT_EQ(text.rfind("error code:", 0), 0u) << text;
  EXPECT_EQ(cloud.RequestsTo(paths::kPushData).size(), 1u);

  client.ExcptionRespond(403);
  EXPECT_EQ(TokenExpiries(host), 0);
  client.ExcptionRespond(401);
  EXPECT_EQ(TokenExpiries(host), 1);
  // The only message so far is the one for 401, so neither the 500 nor the 403 told the host
  // anything.
  EXPECT_EQ(host.Messages().size(), 1u);
}

TEST_F(CalendarHttpTest, SetUserInfoTellsAChangeOfSignedInUserOnly) {
  CalendarHttp fresh(testsupport::BinDir() + CalendarHttp::kTransferModuleFile);
  EXPECT_FALSE(fresh.GetUserStatus());
  EXPECT_FALSE(fresh.SetUserInfo("a", "t1"));  // the first user after start
  EXPECT_FALSE(fresh.SetUserInfo("a", "t2"));  // the same user, a new token
  EXPECT_FALSE(fresh.SetUserInfo("", "t3"));   // signed off
  EXPECT_FALSE(fresh.GetUserStatus());
  EXPECT_FALSE(fresh.SetUserInfo("b", "t4"));  // after a sign-off the previous openid is empty
  // Both the old and the new openid are set and they differ, which is what counts as a change.
  // Going from "a" to "b" by way of a sign-off, as above, is not reported.
  EXPECT_TRUE(fresh.SetUserInfo("c", "t5"));
  EXPECT_TRUE(fresh.GetUserStatus());
}

TEST_F(CalendarHttpTest, MigrationRequestsCarryTheirBodyAndAreSentOnce) {
  // Asked before the migration, so data is false.
  ASSERT_TRUE(client.MIGRATED(reply));
  EXPECT_EQ(reply, R"({"code":0,"data":false,"msg":"success"})");
  ASSERT_TRUE(client.OldToNew(reply));
  EXPECT_TRUE(cloud.Migrated(kUser));
  const auto sent = cloud.RequestsTo(paths::kOldToNew);
  ASSERT_EQ(sent.size(), 1u);
  // The caller passes only the reply string, so the client itself builds this body, user included.
  EXPECT_EQ(sent[0].json["from"], "PC");
  EXPECT_EQ(sent[0].json["token"], kToken);
}

TEST(CalendarHttpTls, AServerTheTrustStoreDoesNotKnowIsRefusedBeforeAnythingIsRead) {
  REQUIRE_PROGRAM("openssl");
  standin::TlsFiles files;
  // The certificates are made for this run, so no trust store can know them.
  ASSERT_TRUE(standin::MakeTestCertificates(testsupport::MakeTempDir("caltls"), files));
  CalendarCloud cloud;
  cloud.UseTls(files);
  ASSERT_TRUE(cloud.Start());
  // The user is valid here, which leaves the certificate as the only obstacle.
  cloud.AddAccount(kUser, kToken);
  weavehost::RecordingController host;
  host.SetHost(cloud.BaseUrl());
  CalendarController::GetInstance().Config(&host);
  CalendarHttp client(testsupport::BinDir() + CalendarHttp::kTransferModuleFile);
  ASSERT_TRUE(client.Config());
  client.SetUserInfo(kUser, kToken);
  std::string reply;
  int code = CalendarHttp::kResultOk;
  std::string text;
  EXPECT_FALSE(client.Pullmapping(R"({"cloudMaxVersion":0})", reply, code, text));
  EXPECT_EQ(code, CalendarHttp::kResultTransfer);
  EXPECT_EQ(text.rfind("error code:", 0), 0u) << text;
  // The TLS handshake fails before any HTTP is sent, so the openid and token never leave the
  // client.
  EXPECT_TRUE(cloud.Requests().empty());
  CalendarController::GetInstance().Config(nullptr);
}

// In the copy: the process-wide client against the parent's stand-in.
void RunAsChild(const std::string& base) {
  weavehost::RecordingController host;
  host.SetHost(base);
  CalendarController::GetInstance().Config(&host);
  CalendarHttp& client = CalendarHttp::GetInstance();
  const bool configured = client.Config();
  client.SetUserInfo(kUser, kToken);
  // Two requests, so the parent can see whether the first one's outcome carries over to the
  // second.
  for (int i = 0; i < 2; ++i) {
    std::string reply;
    int code = CalendarHttp::kResultOk;
    std::string text;
    const bool ok = client.Pullmapping(R"({"cloudMaxVersion":0})", reply, code, text);
    // The parent compares these lines whole. The text is cut at the first space from index 6 on,
    // which skips the one inside "error code": "error code:28 ..." gives "error code:28", "libcurl
    // not inited" gives "libcurl", and an empty text stays empty.
    std::cout << "result config=" << configured << " ok=" << ok << " code=" << code << " text="
              << text.substr(0, text.find(' ', 6)) << std::endl;
  }
  CalendarController::GetInstance().Config(nullptr);
}

TEST(CalendarHttpCopy, MissingModuleAndShortTimeOuts) {
  // Parent and copy run this same test, and the variable tells them apart. Without the early
  // return the copy would start copies of its own.
  if (const char* base = std::getenv(kChildVariable)) {
    RunAsChild(base);
    return;
  }
  CalendarCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kUser, kToken);
  const std::string self = testsupport::SelfName();
  const std::string env = std::string(kChildVariable) + "=" + cloud.BaseUrl();
  struct Case {
    const char* name;
    bool transfer;
    int slowAnswers;  // the first requests answered too late for the copy's time-out
    std::vector<std::string> lines;
    // Counts sends, not calls. Two time-outs: 3 sends for the first call and 1 for the second, 4
    // in all. Three time-outs: 3 failed sends, then 1 answered, again 4. Code 28 is libcurl's
    // time-out.
    std::size_t requests;
  };
  const Case cases[] = {
      {"no transfer module", false, 0,
       {"config=0 ok=0 code=101 text=libcurl", "config=0 ok=0 code=101 text=libcurl"}, 0},
      // Two time-outs, then the third send is answered; the next request goes through at once.
      {"two time-outs", true, 2, {"config=1 ok=1 code=100 text=", "config=1 ok=1 code=100 text="}, 4},
      // Three time-outs give up; the next request is answered.
      {"three time-outs", true, 3, {"config=1 ok=0 code=101 text=error code:28", "config=1 ok=1 code=100 text="}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    cloud.ClearFaults();
    if (c.slowAnswers > 0) {
      CloudFault slow;
      slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
      cloud.SetFault(paths::kPullMapping, slow, c.slowAnswers);
    }
    shorttimeout::Modules modules;
    // Whether the copy has a transfer module beside it is the only difference between its folders;
    // the time-outs come from the fault set above.
    modules.transfer = c.transfer;
    const std::string folder = shorttimeout::CopyBeside(self, modules);
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(folder, self, kCopyTest, {env}, &out), 0) << out;
    EXPECT_EQ(shorttimeout::ResultLines(out), c.lines) << out;
    EXPECT_EQ(cloud.RequestsTo(paths::kPullMapping).size(), c.requests);
  }
}

// A download's reply is logged by its length: masking it would cost as much as reading it.
TEST(CalendarHttpLog, RepliesAreMaskedUpToTheLimitAndSizedBeyondIt) {
  const std::string small = R"({"token":"hidden-1","code":0})";
  const std::string masked = CalendarHttp::ReplyForLog(small);
  EXPECT_EQ(masked.find("hidden-1"), std::string::npos) << masked;
  // The other members stay readable, so the token was masked and the reply not merely reduced to
  // its size.
  EXPECT_NE(masked.find("\"code\""), std::string::npos) << masked;
  // Text that does not parse cannot be masked member by member, so even a short one is logged only
  // by its length, here 8 characters.
  EXPECT_EQ(CalendarHttp::ReplyForLog("not json"), "[8 bytes]");

  std::string large = R"({"token":"hidden-2","pad":")";
  // The padding alone is as long as the limit, so the JSON around it takes the reply beyond. The
  // exact comparison below also shows that nothing of the token gets through.
  large += std::string(CalendarHttp::kLoggedReplyLimit, 'x') + "\"}";
  EXPECT_EQ(CalendarHttp::ReplyForLog(large), "[" + std::to_string(large.size()) + " bytes]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

/*
 * Drives the business client over HTTP against a local cloud and checks both ends: what the cloud
 * received and what the caller got back. The fixture's account supplies the identity headers, the
 * control block supplies the host address, and the recording controller collects the notices sent
 * to the window. Table tests script one faulty reply per row and compare result, code, output
 * values and the running number of token notices. The later tests cover the saving and reading of
 * settings, an unknown host address, and the stopping of one client while others go on.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Business/AccountConfig.h"
#include "Plugins/MemoWeave/Common/Business/BusinessClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/standin/StandinServer.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
#include "tests/support/TestHelpers.h"

using namespace notetest;

using namespace SyncService;
using standin::cloud::CloudFault;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// Expected word for word in the "version" header and in the client's header map.
const char* const kClientVersion = "3006000.20240321171112";

// The stand-in cloud with one signed-in account, the control block wired to a recording
// controller that knows the cloud's address, and clients made on demand.
class BusinessCloud : public SignedInCloud<BusinessClientModule> {
 protected:
  // Without an argument the client is made without registering for the stop event, which is how
  // most tests here use it.
  BusinessClientModule& Client(bool registerStop = false) { return MakeClient(registerStop); }

  // Plain joining with no separator added, so the path has to bring its own leading slash.
  std::string Url(const char* path) { return cloud.BaseUrl() + path; }

  // The TOKEN_EXPIRE notices the window got, each checked in full.
  int TokenNotices() {
    // Counts from the first recorded message on each call, so the result is a total for the whole
    // test. Tables therefore add up their per-row numbers before comparing.
    int count = 0;
    for (const auto& sent : controller.Messages()) {
      Json::Value root = Parse(sent.text);
      if (root["msg"]["cmd"].asString() != "TOKEN_EXPIRE") continue;
      ++count;
      EXPECT_EQ(root["moduleId"].asInt(), 2);
      EXPECT_EQ(root["msg"]["exdata"].asString(), " ");
      EXPECT_EQ(root["msg"]["resMsg"].asString(), " ");
      EXPECT_EQ(root["msg"]["resCode"].asInt(), 0);
      EXPECT_EQ(root["msg"]["recordIdTable"], Json::Value(Json::arrayValue));
      EXPECT_FALSE(sent.flag1);
      EXPECT_FALSE(sent.flag2);
    }
    return count;
  }

};

Json::Value Object(const std::string& text) { return Parse(text); }

TEST_F(BusinessCloud, WireHeadFollowsTheAccountWithoutRebuilding) {
  Json::Value note = Object(R"({"guid":"n1","title":"t"})");
  // Seeding one note makes the account's update count greater than 0, so the value read below
  // can't be mistaken for a default.
  ASSERT_GT(cloud.SeedElement(kOpenId, 0, "notes", note), 0);
  BusinessClientModule& client = Client();

  // -7 and false are start values that the reply should replace; -7 is not a count the cloud would
  // give.
  int64_t updateCount = -7, fullSyncBefore = -7;
  bool complete = false;
  int32_t hisType = -7;
  ASSERT_TRUE(client.SyncGetSyncState(BusinessClientModule::NoteSync, updateCount, fullSyncBefore, complete, hisType));
  EXPECT_EQ(updateCount, cloud.UpdateCount(kOpenId, 0));
  EXPECT_GT(updateCount, 0);

  auto requests = cloud.RequestsTo(paths::kSyncState);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  // The exact header values and the exact body, spaces included, are part of the check. A change
  // in how the body is written fails here even if the JSON means the same.
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(r.Header("openId"), kOpenId);
  EXPECT_EQ(r.Header("source"), "4");
  EXPECT_EQ(r.Header("token"), kToken);
  EXPECT_EQ(r.Header("version"), kClientVersion);
  EXPECT_EQ(r.body, R"({ "type": 0 })");

  // The map also holds an empty userId, which the checks on the received request do not cover.
  const std::map<std::string, std::string> expected = {
      {"openId", kOpenId}, {"source", "4"}, {"token", kToken}, {"userId", ""}, {"version", kClientVersion}};
  EXPECT_EQ(client.GetRequestHeaders(), expected);
  EXPECT_EQ(client.GetAccountHelper(), account.get());

  // A new sign-in reaches the next request of the same object.
  cloud.AddAccount("open-2", "tok-2");
  // The account object is changed in place and the client is not told. The second request can
  // carry the new values only if the headers are taken from the account when a request is made.
  account->SetOpenID("open-2");
  account->SetToken("tok-2");
  ASSERT_TRUE(client.SyncGetSyncState(BusinessClientModule::NoteSync, updateCount, fullSyncBefore, complete, hisType));
  // Nothing was seeded for the second account, so 0 also shows that the cloud answered for that
  // account and not for the first.
  EXPECT_EQ(updateCount, 0);
  requests = cloud.RequestsTo(paths::kSyncState);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("openId"), "open-2");
  EXPECT_EQ(requests[1].Header("token"), "tok-2");
  EXPECT_EQ(TokenNotices(), 0);
}

TEST_F(BusinessCloud, SyncStateOfToDosSendsTypeOne) {
  BusinessClientModule& client = Client();
  int64_t updateCount = -7, fullSyncBefore = -7;
  bool complete = false;
  int32_t hisType = -7;
  ASSERT_TRUE(client.SyncGetSyncState(BusinessClientModule::ToDoSync, updateCount, fullSyncBefore, complete, hisType));
  // at(0) throws when no request arrived, which fails the test instead of reading past the end.
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).at(0).body, R"({ "type": 1 })");
  // With nothing stored, both counters are 0, but complete and hisType still change from their
  // start values, so the reply was really read.
  EXPECT_EQ(updateCount, 0);
  EXPECT_EQ(fullSyncBefore, 0);
  EXPECT_TRUE(complete);
  EXPECT_EQ(hisType, 1);
}

// "updateCount" is required; the three others are taken only with their own type.
TEST_F(BusinessCloud, SyncStateReadsOptionalFieldsOnlyWithTheirType) {
  // The expected outputs show what is written on failure: updateCount becomes 0, while the other
  // three keep the caller's start values of -7, false and -7. The 9000000000 in the second row
  // does not fit 32 bits, so it also checks that the value passes through at full width.
  struct Row {
    const char* name;
    int envelopeCode;
    const char* data;  // null: no "data"
    bool ok;
    int64_t updateCount, fullSyncBefore;
    bool complete;
    int32_t hisType;
  } rows[] = {
      {"only updateCount", 0, R"({"updateCount":5})", true, 5, -7, false, -7},
      {"all typed", 0, R"({"updateCount":6,"fullSyncBefore":9000000000,"hisSyncComplete":true,"hisSyncType":1})",
       true, 6, 9000000000LL, true, 1},
      {"wrong types kept out", 0,
       R"({"updateCount":7,"fullSyncBefore":"8","hisSyncComplete":1,"hisSyncType":true})", true, 7, -7, false, -7},
      {"updateCount as text", 0, R"({"updateCount":"5"})", false, 0, -7, false, -7},
      {"updateCount missing", 0, R"({"fullSyncBefore":3})", false, 0, -7, false, -7},
      {"code 0 without data", 0, nullptr, false, 0, -7, false, -7},
      {"refused with data", 10004, R"({"updateCount":5})", false, 0, -7, false, -7},
  };
  BusinessClientModule& client = Client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CloudFault fault;
    // Swaps the cloud's normal answer for the code, message and data given here. When the row's
    // data is null, envelopeData is left unset.
    fault.replaceEnvelope = true;
    fault.envelopeCode = row.envelopeCode;
    fault.envelopeMsg = "m";
    if (row.data) fault.envelopeData = Object(row.data);
    cloud.SetFault(paths::kSyncState, fault, 1);
    int64_t updateCount = -7, fullSyncBefore = -7;
    bool complete = false;
    int32_t hisType = -7;
    // The type is passed as plain 0, the same number that NoteSync puts into the request body.
    EXPECT_EQ(client.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType), row.ok);
    EXPECT_EQ(updateCount, row.updateCount);
    EXPECT_EQ(fullSyncBefore, row.fullSyncBefore);
    EXPECT_EQ(complete, row.complete);
    EXPECT_EQ(hisType, row.hisType);
  }
  // Exactly one request per row: a refused or unreadable answer is not asked for again.
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), sizeof(rows) / sizeof(rows[0]));
}

// Post against scripted faults of the stand-in cloud: result, code, the caller's data and the
// token notices.
TEST_F(BusinessCloud, PostFaultTable) {
  // notices is what this row adds, not the total so far. dataFilled tells whether the caller's
  // data may change at all.
  struct Row {
    const char* name;
    CloudFault fault;
    bool ok;
    int code;
    bool dataFilled;
    int notices;
  };
  // Lets each row describe its fault inside the table: shape receives a default fault, changes
  // what it needs, and the finished copy is stored in the row.
  auto fault = [](auto shape) {
    CloudFault f;
    shape(f);
    return f;
  };
  std::vector<Row> rows = {
      {"success", CloudFault(), true, 0, true, 0},
      {"HTTP 401 with an envelope", fault([](CloudFault& f) { f.transport.status = 401; }), false, 401, false, 1},
      {"code 0 without data", fault([](CloudFault& f) { f.removeMember = "data"; }), true, 0, false, 0},
      {"refusal 10004 under HTTP 200", fault([](CloudFault& f) {
         // The refusal carries data on purpose. The row expects the caller's value to stay
         // untouched, so data that comes with a non-zero code must not be handed on.
         f.replaceEnvelope = true;
         f.envelopeCode = 10004;
         f.envelopeMsg = "x";
         f.envelopeData = Parse(R"({"updateCount":1})");
       }),
       false, 10004, false, 0},
      {"envelope 401 under HTTP 200 is only a refusal", fault([](CloudFault& f) {
         // Post gives a token notice when the HTTP status is 401 and the reply has an envelope. A
         // 401 in the envelope under HTTP 200 yields the same code but no notice.
         f.replaceEnvelope = true;
         f.envelopeCode = 401;
         f.envelopeMsg = "token invalid";
       }),
       false, 401, false, 0},
      {"not JSON", fault([](CloudFault& f) { f.transport.malformedBody = true; }), false, -4, false, 0},
      {"array root", fault([](CloudFault& f) { f.nonObjectRoot = true; }), false, -1, false, 0},
      {"code as text", fault([](CloudFault& f) { f.codeAsText = true; }), false, -1, false, 0},
      {"no code", fault([](CloudFault& f) { f.removeMember = "code"; }), false, -1, false, 0},
      // A transport failure reports the status of the answer that broke off.
      {"body cut mid-way", fault([](CloudFault& f) { f.transport.closeAfterBytes = 12; }), false, 200, false, 0},
  };
  BusinessClientModule& client = Client();
  int notices = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes what the previous row scripted, so its fault can't add to this one.
    cloud.ClearFaults();
    cloud.SetFault(paths::kSyncState, row.fault, 1);
    // 12345 is no row's expected code, so a code that Post failed to set would show.
    int32_t code = 12345;
    std::string msg;
    // A text value can't be mistaken for the object a good reply brings, so any write to data is
    // noticed.
    Json::Value data("untouched");
    EXPECT_EQ(client.Post(Url(paths::kSyncState), R"({ "type": 0 })", code, msg, data), row.ok);
    EXPECT_EQ(code, row.code);
    if (row.dataFilled)
      EXPECT_TRUE(data.isObject() && data.isMember("updateCount")) << data.toStyledString();
    else
      EXPECT_EQ(data, Json::Value("untouched"));
    notices += row.notices;
    EXPECT_EQ(TokenNotices(), notices);
  }
  // One post per row: nothing but time-outs is repeated.
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncState).size(), rows.size());
}

// Replies the stand-in cloud cannot script, from a bare loopback server.
TEST_F(BusinessCloud, PostReadsErrorStatusReplies) {
  // The envelope outranks the HTTP status: code 0 under status 500 is a success. Text that is not
  // JSON gives -4 even under 502, but an empty body or "{}" under 401 gives 401. Those two send no
  // notice; with the envelope {"code":401} one is sent.
  struct Row {
    const char* name;
    int status;
    const char* body;
    bool ok;
    int code;
    int notices;
  } rows[] = {
      {"500 with envelope 10004", 500, R"({"code":10004,"msg":"x","data":null})", false, 10004, 0},
      {"500 with envelope 0", 500, R"({"code":0,"msg":"x","data":{"a":1}})", true, 0, 0},
      {"401 with empty body", 401, "", false, 401, 0},
      {"401 with short body", 401, "{}", false, 401, 0},
      {"401 with envelope", 401, R"({"code":401})", false, 401, 1},
      {"502 not JSON", 502, "<html>bad gateway</html>", false, -4, 0},
  };
  standin::StandinServer server;
  // The handler runs on the server's side while the loop runs here, so the row index they share is
  // atomic.
  std::atomic<int> next{0};
  server.Route("POST", "/reply", [&](const standin::Request&) {
    const Row& row = rows[next.load()];
    return standin::Reply::Json(row.status, row.body);
  });
  ASSERT_TRUE(server.Start());
  BusinessClientModule& client = Client();
  int notices = 0;
  // Post returns only after the reply is in or has failed, so the index moves on when the handler
  // is done with the row.
  for (next = 0; next.load() < static_cast<int>(sizeof(rows) / sizeof(rows[0])); ++next) {
    const Row& row = rows[next];
    SCOPED_TRACE(row.name);
    int32_t code = 12345;
    std::string msg;
    Json::Value data("untouched");
    EXPECT_EQ(client.Post(server.Url("/reply"), "{}", code, msg, data), row.ok);
    EXPECT_EQ(code, row.code);
    notices += row.notices;
    EXPECT_EQ(TokenNotices(), notices);
  }
  // The handler refers to rows and next, which are locals. The server was declared before next and
  // would outlive it, so it is stopped before they go out of scope. The loop uses EXPECT and not
  // ASSERT, so this line is reached after a failed row too.
  server.Stop();
}

TEST_F(BusinessCloud, TokenRejectedByTheCloudSendsOneNotice) {
  // The cloud knows the account by another token, so this one is refused by the cloud's own check
  // and not by a scripted fault.
  account->SetToken("stale");
  BusinessClientModule& client = Client();
  int64_t updateCount = -7, fullSyncBefore = -7;
  bool complete = false;
  int32_t hisType = -7;
  EXPECT_FALSE(client.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  EXPECT_EQ(TokenNotices(), 1);
  // The object keeps going: after a new sign-in the next request succeeds.
  account->SetToken(kToken);
  EXPECT_TRUE(client.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  // Still 1: the successful request adds no notice, and the earlier one is not repeated.
  EXPECT_EQ(TokenNotices(), 1);
}

TEST_F(BusinessCloud, CheckResCodeTable) {
  // Called directly, CheckResCode sends a notice for code 401 only when "msg" is text: a missing
  // msg or the number 7 gives the same code with an empty message and no notice. A code of the
  // wrong type and a missing code both give -1 and differ in their message.
  struct Row {
    const char* root;
    bool ok;
    int code;
    const char* msg;
    int notices;
  } rows[] = {
      {R"({"code":0,"msg":"ok"})", true, 0, "before", 0},
      {R"({"code":401,"msg":"token invalid"})", false, 401, "token invalid", 1},
      {R"({"code":401})", false, 401, "", 0},
      {R"({"code":401,"msg":7})", false, 401, "", 0},
      {R"({"code":23000,"msg":"space full"})", false, 23000, "space full", 0},
      {R"({"code":"0"})", false, -1, "json.code not an integer", 0},
      {R"({"code":[1]})", false, -1, "json.code not an integer", 0},
      {R"({"msg":"no code"})", false, -1, "json has not code", 0},
      {R"([{"code":0}])", false, -1, "json has not code", 0},
      {R"(5)", false, -1, "json has not code", 0},
  };
  BusinessClientModule& client = Client();
  int notices = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.root);
    Json::Value root;
    std::string errors;
    // Parsing accepts any valid JSON, so the array and the bare 5 pass here as well. Whether the
    // root is an object with a code is decided by CheckResCode.
    ASSERT_TRUE(client.CheckResJsonStrBody(row.root, root, errors)) << errors;
    int32_t code = 12345;
    // Shows whether the message is written: it stays "before" when the code is 0 and is replaced
    // or emptied otherwise.
    std::string msg = "before";
    EXPECT_EQ(client.CheckResCode(root, code, msg), row.ok);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(msg, row.msg);
    notices += row.notices;
    EXPECT_EQ(TokenNotices(), notices);
  }
  Json::Value root;
  std::string errors;
  // Text that breaks off must fail in the parse step, with a reason for the caller to report.
  EXPECT_FALSE(client.CheckResJsonStrBody("{\"code\":", root, errors));
  EXPECT_FALSE(errors.empty());
}

TEST_F(BusinessCloud, AccountConfigRoundTripThroughTheCloud) {
  BusinessClientModule& client = Client();
  AccountConfig fresh;
  fresh.defaultNoteSynced = 9;  // the reply resets it
  // Nothing has been saved for this account yet, and the read must still succeed, with both
  // counters at 0.
  ASSERT_TRUE(client.AccountGetConfig(&fresh));
  EXPECT_EQ(fresh.defaultNoteSynced, 0);
  EXPECT_EQ(fresh.defaultTodoPopover, 0);

  AccountConfig saved;
  saved.defaultNoteSynced = 3;
  saved.defaultTodoPopover = 1;
  saved.homeFunSort = {"album", "note"};
  ASSERT_TRUE(client.AccountSaveConfig(saved.ToString()));
  // The text goes out exactly as ToString made it, with no second encoding on the way.
  EXPECT_EQ(cloud.RequestsTo(paths::kSaveConfig).at(0).body, saved.ToString());
  EXPECT_EQ(cloud.RequestsTo(paths::kGetConfig).at(0).body, "{}");

  AccountConfig read;
  // Differs from both the saved list and the default one, so the check below tells the three
  // apart.
  read.homeFunSort = {"info"};
  ASSERT_TRUE(client.AccountGetConfig(&read));
  EXPECT_EQ(read.defaultNoteSynced, 3);
  EXPECT_EQ(read.defaultTodoPopover, 1);
  // The cloud answers "homeFunSort" as the text saved: the saved order comes back.
  EXPECT_EQ(read.homeFunSort, (std::vector<std::string>{"album", "note"}));

  // A failed exchange fails both requests and leaves the record as it was.
  CloudFault refused;
  refused.transport.status = 500;
  cloud.SetFault(paths::kSaveConfig, refused, 1);
  EXPECT_FALSE(client.AccountSaveConfig(saved.ToString()));
  cloud.SetFault(paths::kGetConfig, refused, 1);
  EXPECT_FALSE(client.AccountGetConfig(&read));
  // Handing an unreadable reply to Format would set this counter to 0. That it is still 3 shows
  // that the failed exchange changed nothing in the record.
  EXPECT_EQ(read.defaultNoteSynced, 3);
  // A null record is answered with false.
  EXPECT_FALSE(client.AccountGetConfig(nullptr));
}

TEST_F(BusinessCloud, EmptyHostAddressGivesEmptyUrlsAndFailingRequests) {
  // The empty address has to reach the control block before the client is made, because the client
  // builds its URLs from it at that moment.
  controller.SetHost("");
  control->UpdateHostAddr();
  BusinessClientModule& client = Client();
  int64_t updateCount = -7, fullSyncBefore = -7;
  bool complete = false;
  int32_t hisType = -7;
  EXPECT_FALSE(client.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  AccountConfig config;
  config.defaultNoteSynced = 4;
  EXPECT_FALSE(client.AccountGetConfig(&config));
  EXPECT_EQ(config.defaultNoteSynced, 4);
  EXPECT_FALSE(client.AccountSaveConfig(config.ToString()));
  // The three calls failed without anything being sent to the cloud.
  EXPECT_TRUE(cloud.Requests().empty());

  // The URL table stays as it was built even after the host becomes known.
  controller.SetHost(cloud.BaseUrl());
  control->UpdateHostAddr();
  // The old client still fails although the address is now known; the new one made two lines below
  // works. After a change of host, a client has to be made anew.
  EXPECT_FALSE(client.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  EXPECT_TRUE(cloud.Requests().empty());
  EXPECT_TRUE(Client().SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
}

TEST_F(BusinessCloud, StoppingOneObjectLeavesTheOther) {
  auto& event = control->GetStopCurlEvent();
  // The starting size serves as a baseline, so registrations that already exist do not disturb the
  // counts.
  const std::size_t before = event.Size();
  // These two are owned here and not by the fixture, so the test can choose when their destructors
  // run.
  auto first = std::make_unique<BusinessClientModule>();
  auto second = std::make_unique<BusinessClientModule>();
  BusinessClientModule& unregistered = Client(false);
  ASSERT_TRUE(first->InitCurl(true));
  ASSERT_TRUE(second->InitCurl(true));
  // Two more and not three: the client made with false has not registered.
  EXPECT_EQ(event.Size(), before + 2);

  int64_t updateCount = 0, fullSyncBefore = 0;
  bool complete = false;
  int32_t hisType = 0;
  // Stops this one object directly, without going through the event, so the second must keep
  // working.
  first->StopCurl(NoteControlInfo::SyncOff);
  EXPECT_FALSE(first->SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  EXPECT_TRUE(second->SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));

  // The destructor takes its registration out of the event.
  first.reset();
  EXPECT_EQ(event.Size(), before + 1);

  // Switching sync off stops the registered object only; business owners never register.
  control->SetControl(NoteControlInfo::SyncOff);
  control->SetControl(NoteControlInfo::SyncOn);
  // Stopping is lasting: sync was switched on again just before, and the registered client still
  // fails.
  EXPECT_FALSE(second->SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  EXPECT_TRUE(unregistered.SyncGetSyncState(0, updateCount, fullSyncBefore, complete, hisType));
  second.reset();
  // Back at the starting size, so no registration is left that would point at a destroyed client.
  EXPECT_EQ(event.Size(), before);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

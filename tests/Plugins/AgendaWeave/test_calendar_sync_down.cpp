// The download's reading half over a real store and the calendar cloud stand-in: the local
// bookkeeping rows, the stored version per user, the batch setting, the reply rules and pulls.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/MsgName.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/cloud/calendar/CalendarModel.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::calendarpaths;
using Calendar::CalendarTableProxy;

constexpr const char* kUser = "down-u";
constexpr const char* kToken = "down-tok";

// One record of a reply with every key present. The guid also serves as cloudVersion and in the
// localId, so Item(3, 10, 1) has version 3 and localId "l3". extra lands just before the closing
// brace and must bring its own leading comma.
std::string Item(int64_t guid, int dataClass, int status, const std::string& extra = std::string()) {
  return "{\"guid\":" + std::to_string(guid) + ",\"cloudVersion\":" + std::to_string(guid) +
         ",\"lastUpdate\":5,\"status\":" + std::to_string(status) + ",\"dataClass\":" + std::to_string(dataClass) +
         ",\"localId\":\"l" + std::to_string(guid) + "\",\"localVersion\":\"7\",\"contentHash\":\"h\"" + extra + "}";
}

// version is pasted in as raw JSON, so the caller's quotes decide its type: "\"9\"" makes a text,
// "9" a number, and the two are read differently.
std::string Reply(const std::string& version, const std::string& lists) {
  return "{\"code\":0,\"msg\":\"ok\",\"data\":{\"cloudMaxVersion\":" + version + ",\"dataList\":{" + lists + "}}}";
}

class SyncDownTest : public calendartest::CalendarStore {
 protected:
  // The host needs its address and user before the controller gets it, and the client is
  // configured before SyncDown is built over it. StartPass comes last, so each test begins inside
  // a pass for kUser.
  void SetUp() override {
    CalendarStore::SetUp();
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kToken);
    host.SetHost(cloud.BaseUrl());
    SignIn(kUser);
    CalendarController::GetInstance().Config(&host);
    ASSERT_TRUE(http.Config());
    http.SetUserInfo(kUser, kToken);
    down = std::make_unique<SyncDown>(*db, http);
    ASSERT_TRUE(down->Configure());
    down->StartPass();
  }
  // The controller is a singleton that outlives the fixture, while host is a member of it; without
  // this the controller would keep a pointer to a destroyed host.
  void TearDown() override { CalendarController::GetInstance().Config(nullptr); }

  // Changes only what the host reports. A test that switches users calls StartPass afterwards,
  // before it reads anything for the new openId.
  void SignIn(const std::string& openId) {
    SyncUserInfo user;
    user.openId = openId;
    user.token = kToken;
    user.isTourist = false;
    host.SetUserInfo(user);
  }

  int TokenExpiries() {
    int n = 0;
    // The comparison adds 0 or 1, so a message counts once however often it holds the name.
    for (const auto& m : host.Messages()) n += m.text.find(CallendarMsg::TOKEN_EXPIRE) != std::string::npos;
    return n;
  }

  standin::cloud::CalendarCloud cloud;
  weavehost::RecordingController host;
  CalendarHttp http{testsupport::BinDir() + CalendarHttp::kTransferModuleFile};
  // Declared after http and so destroyed before it, which keeps the client alive for as long as
  // SyncDown exists.
  std::unique_ptr<SyncDown> down;
  SyncDown::RecordList cloudList;
};

TEST_F(SyncDownTest, LocalRowsLoadWithNullColumnsAsEmptyAndNeverUploadedRowsAsGuidZero) {
  // The first row has NULL for guid, cloudVersion and contentHash, as for an event never uploaded;
  // the second has a guid and version to show that real values pass through.
  Sql("INSERT INTO Sync (guid, cloudVersion, localId, localVersion, contentHash, dataClass, localStatus, moduleData, "
      "tableId) VALUES (NULL, NULL, '9_pc_event', '1767225600000', NULL, 20, 1, '{\"title\":\"it''s\"}', '9_event');"
      "INSERT INTO Sync (guid, cloudVersion, localId, dataClass, localStatus, tableId) VALUES "
      "(4242, 17, '3_pc_event', 20, 0, '3_event');");
  SyncDown::RecordList local;
  // This extra element must be gone after the load, or the size check against COUNT(*) at the end
  // would be one too high.
  local.emplace_back(*db);  // emptied first
  ASSERT_TRUE(down->GetLocalMapping(local));
  // The rows are looked up by localId because the table may hold others and their order is not the
  // point. The pointers lead into local, which must not change while they are used.
  std::map<std::string, const CalendarTableProxy*> byLocalId;
  for (const auto& r : local) byLocalId[r.localId.value_or("?")] = &r;
  ASSERT_EQ(byLocalId.count("9_pc_event"), 1u);
  ASSERT_EQ(byLocalId.count("3_pc_event"), 1u);
  const CalendarTableProxy& fresh = *byLocalId["9_pc_event"];
  // The fallbacks differ from the expected values, so a field left unset gives -1 or "?" and fails
  // instead of passing for 0 or empty.
  EXPECT_EQ(fresh.guid.value_or(-1), 0);
  EXPECT_EQ(fresh.cloudVersion.value_or(-1), 0);
  EXPECT_EQ(fresh.contentHash.value_or("?"), "");
  EXPECT_EQ(fresh.localStatus.value_or(-1), 1);
  EXPECT_EQ(fresh.moduleData.value_or(""), "{\"title\":\"it's\"}");
  EXPECT_EQ(byLocalId["3_pc_event"]->guid.value_or(-1), 4242);
  EXPECT_EQ(byLocalId["3_pc_event"]->cloudVersion.value_or(-1), 17);
  EXPECT_EQ(local.size(), static_cast<std::size_t>(std::stoi(Value("SELECT COUNT(*) FROM Sync;"))));
}

TEST_F(SyncDownTest, TheStoredVersionIsReadForTheUserOfThisPassOnly) {
  Sql("INSERT INTO Config (openId, ex1) VALUES ('o''brien', '42'), ('" + std::string(kUser) + "', '7x');");
  EXPECT_TRUE(down->UpdateMaxCloudVersion());
  EXPECT_EQ(down->cloudMaxVersion, 7);  // leading digits
  // A quote in the openId stays inside its literal.
  SignIn("o'brien");
  down->StartPass();
  EXPECT_TRUE(down->UpdateMaxCloudVersion());
  EXPECT_EQ(down->cloudMaxVersion, 42);
  EXPECT_EQ(down->GetOpenid(), "o'brien");
  // A user without a row: nothing read, the version left as it was.
  SignIn("new-user");
  down->StartPass();
  // A missing row returns false but is no failure of the pass: resultCode stays at kResultOk.
  EXPECT_FALSE(down->UpdateMaxCloudVersion());
  EXPECT_EQ(down->GetOpenid(), "new-user");
  EXPECT_EQ(down->resultCode, CalendarHttp::kResultOk);
}

TEST_F(SyncDownTest, BatchSizeComesFromTheSettingsFileOrDefaults) {
  const std::string dir = testsupport::MakeTempDir("ini");
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int expected;
  };
  // The default stands in only when the value is missing. 0 and -1 come back as written, so a
  // caller of GetMaxCount must be ready for them.
  const Case cases[] = {
      {"no file", nullptr, SyncDown::kDefaultMaxCount},
      {"no key", "[Calendar]\nother=3\n", SyncDown::kDefaultMaxCount},
      {"no section", "[Notes]\nmax_count=9\n", SyncDown::kDefaultMaxCount},
      {"zero", "[Calendar]\nmax_count=0\n", 0},
      {"negative", "[Calendar]\nmax_count=-1\n", -1},
      {"five", "[Calendar]\nmax_count=5\n", 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own path, so the one without text really meets a file that does not exist.
    const std::string path = dir + "/config" + std::to_string(++n) + ".ini";
    if (c.text) testsupport::WriteFile(path, c.text);
    EXPECT_EQ(SyncDown::GetMaxCount(path), c.expected) << c.name;
  }
}

// The key is optional and read at every pass: a missing one is told at most once per process,
// never once per pass on the console.
TEST_F(SyncDownTest, AMissingBatchSizeIsToldOncePerProcess) {
  const std::string dir = testsupport::MakeTempDir("ini");
  const std::string path = dir + "/config.ini";
  testsupport::WriteFile(path, "[Reminder/Default]\nnoTitle=(No title)\n");
  // The log may already hold lines from earlier tests; only what follows this point is counted.
  const std::size_t logFrom = calendartest::LogText().size();
  testing::internal::CaptureStdout();
  for (int pass = 0; pass < 5; ++pass) EXPECT_EQ(SyncDown::GetMaxCount(path), SyncDown::kDefaultMaxCount);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console.find("No such node"), std::string::npos) << console;
  const std::string log = calendartest::LogText().substr(logFrom);
  std::size_t told = 0;
  for (std::size_t at = log.find("no [Calendar] max_count"); at != std::string::npos;
       at = log.find("no [Calendar] max_count", at + 1))
    ++told;
  // At most one, not exactly one: an earlier test in the same process may already have used up the
  // single notice.
  EXPECT_LE(told, 1u) << log;
}

TEST_F(SyncDownTest, RepliesAreReadByTheEnvelopeRulesIntoOneOrderedList) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int code;                          // resultCode after
    std::vector<int64_t> guids;        // the cloud list, in order
    int64_t newVersion;                // newCloudMaxVersion after
    int expiries;
  };
  // Class 20 items are events and class 10 items calendars. Events are appended and calendars go
  // to the front, so the input 1, 3, 2, 4 comes out as 4, 3, 1, 2, with the later calendar first.
  const std::string ev1 = Item(1, 20, 1), ev2 = Item(2, 20, 2), cal3 = Item(3, 10, 1), cal4 = Item(4, 10, 1);
  // A refused reply ends with code 103, and only 401 also tells the host that the token expired. A
  // reply that is accepted but has a numeric or older version still ends with 100, with an empty
  // list and newCloudMaxVersion at 0.
  const Case cases[] = {
      {"not JSON", "{oops", false, 103, {}, 0, 0},
      {"no code", R"({"msg":"x","data":{}})", false, 103, {}, 0, 0},
      {"401", R"({"code":401,"msg":"expired"})", false, 103, {}, 0, 1},
      {"403", R"({"code":403,"msg":"no"})", false, 103, {}, 0, 0},
      {"no data", R"({"code":0,"msg":"ok"})", false, 103, {}, 0, 0},
      {"no version", R"({"code":0,"data":{"dataList":{}}})", false, 103, {}, 0, 0},
      {"code as text reads as success", R"({"code":"5","data":{"cloudMaxVersion":"9","dataList":{"addList":[)" + ev1 +
       "]}}}", true, 100, {1}, 9, 0},
      {"numeric version reads nothing", Reply("9", "\"addList\":[" + ev1 + "]"), true, 100, {}, 0, 0},
      {"older version reads nothing", Reply("\"3\"", "\"addList\":[" + ev1 + "]"), true, 100, {}, 0, 0},
      {"a list not an array", Reply("\"9\"", "\"addList\":{\"a\":1},\"updateList\":[" + ev2 + "]"), true, 100, {2}, 9, 0},
      {"a missing key and class 30 dropped",
       Reply("\"9\"", "\"addList\":[{\"guid\":5,\"dataClass\":20}," + Item(6, 30, 1) + "," + ev1 + "]"), true, 100,
       {1}, 9, 0},
      {"one guid twice: later fields, first place",
       Reply("\"9\"", "\"addList\":[" + ev1 + "," + ev2 + "],\"updateList\":[" + Item(1, 20, 2) + "]"), true, 100,
       {1, 2}, 9, 0},
      {"events before calendars", Reply("\"9\"", "\"addList\":[" + ev1 + "," + cal3 + "," + ev2 + "," + cal4 + "]"),
       true, 100, {4, 3, 1, 2}, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages from the case before would otherwise count towards this one's expiries.
    host.Clear();
    SyncDown fresh(*db, http);
    // The version the reply must pass: "3" is below 5 and its lists are skipped, "9" is above and
    // they are read.
    fresh.cloudMaxVersion = 5;
    fresh.StartPass();
    SyncDown::RecordList list;
    EXPECT_EQ(fresh.ParseHttpRespond(c.reply, list, true), c.ok);
    EXPECT_EQ(fresh.resultCode, c.code);
    // On failure resultMsg keeps the whole reply text, not the msg inside it.
    if (!c.ok) { EXPECT_EQ(fresh.resultMsg, c.reply); }
    std::vector<int64_t> guids;
    for (const auto& r : list) guids.push_back(r.guid.value_or(-1));
    EXPECT_EQ(guids, c.guids);
    EXPECT_EQ(fresh.newCloudMaxVersion, c.newVersion);
    EXPECT_EQ(TokenExpiries(), c.expiries);
    // addList gave guid 1 the status 1 and updateList then gave it 2; the entry keeps its first
    // place but takes the later status.
    if (std::string(c.name).find("twice") != std::string::npos) { EXPECT_EQ(list.front().status.value_or(0), 2); }
  }
  // The first failure of a pass is the one kept.
  SyncDown::RecordList list;
  EXPECT_FALSE(down->ParseHttpRespond("{oops", list, true));
  EXPECT_FALSE(down->ParseHttpRespond(R"({"code":0})", list, true));
  EXPECT_EQ(down->resultMsg, "{oops");
}

TEST_F(SyncDownTest, MappingThenPullsIn3000sFillTheListedRecordsWithTheirData) {
  std::vector<int64_t> guids;
  // One record more than a single pull takes, so the ids must be split into 3000 and 1.
  for (int i = 0; i < 3001; ++i) {
    Json::Value e(Json::objectValue);
    e["dataClass"] = 20;
    e["localId"] = std::to_string(i) + "_pc_event";
    e["localVersion"] = "1";
    e["contentHash"] = "h" + std::to_string(i);
    e["moduleData"] = "{\"title\":\"t" + std::to_string(i) + "\"}";
    guids.push_back(cloud.SeedRecord(kUser, e));
  }
  int64_t version = 0;
  ASSERT_TRUE(down->PullMapping(version, cloudList));
  EXPECT_EQ(down->newCloudMaxVersion, 3001);
  ASSERT_EQ(cloudList.size(), 3001u);
  // The mapping lists the records without their moduleData; PullData then fills it into these same
  // entries, so the list still has 3001 of them afterwards.
  EXPECT_FALSE(cloudList.front().moduleData);
  // The pulls are read against the version reached before this pass.
  ASSERT_TRUE(down->PullData(cloudList, guids));
  const auto pulls = cloud.RequestsTo(paths::kPullData);
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].json["ids"].size(), 3000u);
  EXPECT_EQ(pulls[1].json["ids"].size(), 1u);
  EXPECT_EQ(pulls[1].json["ids"][0].asInt64(), guids.back());
  EXPECT_EQ(cloudList.size(), 3001u);
  // The last record is the only one in the second request, so its data shows that the second reply
  // was merged too.
  EXPECT_EQ(cloudList.back().moduleData.value_or(""), "{\"title\":\"t3000\"}");
  calendartest::ExpectLogged("pull data size 3000");
  calendartest::ExpectLogged("pull data size 3001");

  // A failed pull ends with the client's code.
  standin::cloud::CloudFault status500;
  status500.transport.status = 500;
  cloud.SetFault(paths::kPullData, status500, 1);
  EXPECT_FALSE(down->PullData(cloudList, {guids[0]}));
  EXPECT_EQ(down->resultCode, CalendarHttp::kResultTransfer);
  // With no ids to ask for, the pull counts as a success, even after a failed one.
  EXPECT_TRUE(down->PullData(cloudList, {}));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The calendar cloud stand-in driven with curl, its answers read with python3's json: the change
// mapping, pulls, pushes with conflicts and refusals, migration, another device, faults, accounts.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/cloud/calendar/CalendarModel.h"
#include "tests/outside/cloud/CloudTestClient.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::calendarpaths;
using cloudtest::Http;
using standin::cloud::CalendarCloud;
using standin::cloud::CloudFault;
using standin::cloud::WriteJson;

// SetUp registers the first account alone. The second stays unknown to the cloud until the test
// about accounts adds it.
constexpr const char* kUser = "cal-u1";
constexpr const char* kUserToken = "cal-tok-1";
constexpr const char* kOther = "cal-u2";
constexpr const char* kOtherToken = "cal-tok-2";

// True when the python3 expression over the parsed JSON text `d` holds.
bool Py(const std::string& json, const std::string& expression) {
  // The JSON goes in on stdin and the verdict comes back as the exit code. A body that is not
  // JSON, or a missing key, raises in python3 and also exits non-zero, so it reads as false rather
  // than as a separate error. The expression is pasted into the source, where `d` and `json` are
  // both in scope.
  return testsupport::RunProgram({"python3", "-c",
                                  "import json,sys\nd=json.load(sys.stdin)\nsys.exit(0 if (" + expression + ") else 1)"},
                                 nullptr, json) == 0;
}

// Builds a record as a client would hold it before the cloud gives it a guid. localVersion is the
// same for every event, so two pushes of one event look like a repeat; the test of a lost answer
// relies on that.
Json::Value Event(const std::string& localId, const std::string& title) {
  Json::Value e(Json::objectValue);
  e["dataClass"] = 20;
  e["localId"] = localId;
  e["localVersion"] = "1767225600000";
  e["contentHash"] = "h-" + localId;
  // moduleData is JSON text inside a string, not a nested object, so readers must parse it a
  // second time. The title is pasted in unescaped and must hold no quote or backslash.
  e["moduleData"] = "{\"title\":\"" + title + "\"}";
  return e;
}

class CalendarCloudTest : public ::testing::Test {
 protected:
  // The server is started here because Call needs its base URL.
  void SetUp() override {
    REQUIRE_PROGRAM("curl");
    REQUIRE_PROGRAM("python3");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kUserToken);
    // A fixed clock lets a test compare lastUpdate exactly. The odd 123 ms keep it distinct from
    // the localVersion that Event writes.
    cloud.SetClock(1767225600123LL);
  }

  // A POST as the calendar client sends it: the user in the headers and in the body.
  Http Call(const std::string& path, Json::Value body, const std::string& openId = kUser,
            const std::string& token = kUserToken) {
    // These overwrite any openid and token the caller put in the body, so headers and body agree
    // in each request made here. A test that wants them to differ has to call curl itself. The
    // body is a copy, so the caller's value stays as it was.
    body["openid"] = openId;
    body["token"] = token;
    return cloudtest::Curl({"-X", "POST", "-H", "Content-Type: application/json;charset=UTF-8", "-H",
                            "openid:" + openId, "-H", "token:" + token, "--data-binary", WriteJson(body)},
                           cloud.BaseUrl() + path);
  }

  // `version` is the last change the client already has, and the answer covers what came after it:
  // with 240 changes logged, 230 brings the last ten.
  Http Mapping(int64_t version) {
    Json::Value b(Json::objectValue);
    b["cloudMaxVersion"] = static_cast<Json::Int64>(version);
    return Call(paths::kPullMapping, b);
  }

  // Starting from an explicit empty array makes an empty request send [] and not null.
  Http Pull(const std::vector<int64_t>& ids) {
    Json::Value b(Json::objectValue);
    b["ids"] = Json::Value(Json::arrayValue);
    for (int64_t id : ids) b["ids"].append(static_cast<Json::Int64>(id));
    return Call(paths::kPullData, b);
  }

  // The top-level cloudMaxVersion stays 0 in these pushes. What makes a change stale is the
  // cloudVersion in its own entry, so the tests steer conflicts through Change. canRepeat travels
  // as text, not as a boolean.
  Http Push(const Json::Value& dataList) {
    Json::Value b(Json::objectValue);
    b["cloudMaxVersion"] = static_cast<Json::Int64>(0);
    b["canRepeat"] = "false";
    b["dataList"] = dataList;
    return Call(paths::kPushData, b);
  }

  // All three lists exist even when empty, so a test can append to any of them, and Push(Lists())
  // is a valid push that changes nothing.
  static Json::Value Lists() {
    Json::Value l(Json::objectValue);
    for (const char* n : {"addList", "updateList", "deleteList"}) l[n] = Json::Value(Json::arrayValue);
    return l;
  }

  // `version` is the cloud version this device claims to have seen; a value below the held one
  // makes a push conflict. The localId becomes "l-" plus the guid and so differs from the seeded
  // one, which shows whose localId an answer carries.
  static Json::Value Change(int64_t guid, int64_t version, const std::string& title = std::string()) {
    Json::Value c = Event("l-" + std::to_string(guid), title);
    c["guid"] = static_cast<Json::Int64>(guid);
    c["cloudVersion"] = static_cast<Json::Int64>(version);
    return c;
  }

  // GoogleTest builds a new fixture for each test, so each log starts empty and the first seeded
  // record gets version 1.
  CalendarCloud cloud;
};

// The log is traced by its numbers: 200 seeds take versions 1 to 200, 30 updates take 201 to 230,
// and 10 deletions take 231 to 240. A record shows up under its latest change and no longer under
// its addition.
TEST_F(CalendarCloudTest, MappingListsEachRecordOnceAtItsLastChangeInTheTypesTheClientReads) {
  std::vector<int64_t> guids;
  for (int i = 0; i < 200; ++i) guids.push_back(cloud.SeedRecord(kUser, Event("e" + std::to_string(i), "t")));
  // Another device changes 30 and deletes 10: they move to the end of the log.
  Json::Value lists = Lists();
  // The seed at index i got version i + 1, so each change names the version the cloud holds:
  // guids[0] is at 1, guids[39] at 40.
  for (int i = 0; i < 30; ++i) lists["updateList"].append(Change(guids[i], i + 1, "edited"));
  for (int i = 30; i < 40; ++i) lists["deleteList"].append(Change(guids[i], i + 1));
  ASSERT_EQ(cloud.Commit(kUser, lists)["code"].asInt(), 0);
  ASSERT_EQ(cloud.LastVersion(kUser), 240);

  Http h = Mapping(0);
  ASSERT_EQ(h.status, 200);
  EXPECT_TRUE(Py(h.body, "d['code']==0 and d['data']['cloudMaxVersion']=='240'")) << h.body;
  // Types matter here: the record's guid and cloudVersion are numbers, while cloudMaxVersion above
  // is text. moduleData must be absent, because a client fetches it with a pull.
  EXPECT_TRUE(Py(h.body, "all(type(i['guid'])==int and type(i['cloudVersion'])==int and type(i['lastUpdate'])==int"
                         " and type(i['status'])==int and type(i['dataClass'])==int and type(i['localId'])==str"
                         " and type(i['localVersion'])==str and type(i['contentHash'])==str"
                         " and 'moduleData' not in i for l in d['data']['dataList'].values() for i in l)"))
      << h.body;
  // 200 seeds less 30 updated and 10 deleted leave 160 additions.
  EXPECT_TRUE(Py(h.body, "[len(d['data']['dataList'][k]) for k in ('addList','updateList','deleteList')]"
                         "==[160,30,10]"));
  // The lists hold 200 entries together, so 200 distinct guids prove that no record stands in two
  // of them.
  EXPECT_TRUE(Py(h.body, "len({i['guid'] for l in d['data']['dataList'].values() for i in l})==200"));
  EXPECT_TRUE(Py(h.body, "all(i['status']==3 for i in d['data']['dataList']['deleteList']) and "
                         "all(i['lastUpdate']==1767225600123 for i in d['data']['dataList']['addList'])"));
  // Versions ascend within each list, as the log hands them out.
  EXPECT_TRUE(Py(h.body, "all([i['cloudVersion'] for i in l]==sorted(i['cloudVersion'] for i in l) "
                         "for l in d['data']['dataList'].values())"));

  // Asked from 230: only the last ten changes, the deletions.
  Http tail = Mapping(230);
  EXPECT_TRUE(Py(tail.body, "[len(d['data']['dataList'][k]) for k in ('addList','updateList','deleteList')]"
                            "==[0,0,10]"))
      << tail.body;
  // Asking from the newest version is no error: the version comes back with three empty lists.
  Http none = Mapping(240);
  EXPECT_TRUE(Py(none.body, "d['data']['cloudMaxVersion']=='240' and "
                            "sum(len(l) for l in d['data']['dataList'].values())==0"));
}

TEST_F(CalendarCloudTest, PullDataGivesTheAskedRecordsWithTheirDataLeavingOutUnknownAndKnobbedOnes) {
  const int64_t a = cloud.SeedRecord(kUser, Event("a", "alpha"));
  const int64_t b = cloud.SeedRecord(kUser, Event("b", "beta"));
  const int64_t c = cloud.SeedRecord(kUser, Event("c", "gamma"));
  // The record exists, yet pulls now skip it. Neither it nor the unknown guid turns the answer
  // into a refusal; both are just missing from the list.
  cloud.SetLeftOutGuid(c);
  Http h = Pull({a, 999999999, b, c});
  ASSERT_EQ(h.status, 200);
  // The version is 3 because all three seeds count, including the one left out. The guids come
  // back in the order asked.
  EXPECT_TRUE(Py(h.body, "d['data']['cloudMaxVersion']=='3' and [i['guid'] for i in d['data']['dataList']['addList']]"
                         "==[" + std::to_string(a) + "," + std::to_string(b) + "]"))
      << h.body;
  EXPECT_TRUE(Py(h.body, "json.loads(d['data']['dataList']['addList'][1]['moduleData'])['title']=='beta'"));
}

TEST_F(CalendarCloudTest, PushAppliesAdditionsUpdatesAndDeletionsAndListsAStaleOneAsAConflict) {
  const int64_t kept = cloud.SeedRecord(kUser, Event("k", "keep"));      // version 1
  const int64_t gone = cloud.SeedRecord(kUser, Event("g", "gone"));      // version 2
  const int64_t stale = cloud.SeedRecord(kUser, Event("s", "stale"));    // version 3
  Json::Value lists = Lists();
  lists["addList"].append(Event("new", "fresh"));
  lists["updateList"].append(Change(kept, 1, "kept edited"));
  // The cloud holds this record at version 3 and the change claims 2, so it must become a conflict
  // while the rest of the push goes through.
  lists["updateList"].append(Change(stale, 2, "too late"));
  lists["deleteList"].append(Change(gone, 2));
  Http h = Push(lists);
  ASSERT_EQ(h.status, 200);
  // Three seeds plus one addition, one update and one deletion make 6. The stale update uses up no
  // version.
  EXPECT_TRUE(Py(h.body, "d['code']==0 and d['data']['cloudMaxVersion']=='6'")) << h.body;
  // A push answers guids and versions as text, where a mapping gives numbers. Only status and
  // dataClass are numbers in both.
  EXPECT_TRUE(Py(h.body, "all(type(i[k])==str for l in d['data']['dataList'].values() for i in l for k in "
                         "('guid','cloudVersion','localVersion','localId','contentHash')) and all(type(i['status'])"
                         "==int and type(i['dataClass'])==int for l in d['data']['dataList'].values() for i in l)"))
      << h.body;
  // Status 1 is an addition, 2 an update, 3 a deletion. The update takes over the localId sent
  // with the change, but the deletion keeps the seeded 'g' although the change carried an "l-"
  // name.
  EXPECT_TRUE(Py(h.body, "[(i['localId'],i['status']) for k in ('addList','updateList','deleteList') for i in "
                         "d['data']['dataList'][k]]==[('new',1),('l-" + std::to_string(kept) + "',2),('g',3)]"))
      << h.body;
  // The conflict carries the cloud's own record, with guid and cloudVersion as numbers again,
  // unlike the applied entries beside it.
  EXPECT_TRUE(Py(h.body, "[c['cloudData']['guid'] for c in d['data']['conflicts']]==[" + std::to_string(stale) +
                         "] and d['data']['conflicts'][0]['cloudData']['cloudVersion']==3"))
      << h.body;
  EXPECT_NE(cloud.Record(kUser, kept)["moduleData"].asString().find("kept edited"), std::string::npos);
  EXPECT_EQ(cloud.Record(kUser, stale)["cloudVersion"].asInt64(), 3);
  EXPECT_EQ(cloud.Record(kUser, gone)["status"].asInt(), 3);
  // A deleted record is kept with status 3, so three seeds and one addition make four.
  EXPECT_EQ(cloud.Records(kUser).size(), 4u);
}

// One unknown guid stops the whole push. The addition and the valid update would succeed alone,
// and the checks at the end show that neither was applied.
TEST_F(CalendarCloudTest, PushNamingAnUnknownGuidIsRefusedWholeListingTheGuids) {
  const int64_t known = cloud.SeedRecord(kUser, Event("k", "keep"));
  Json::Value lists = Lists();
  lists["addList"].append(Event("new", "never"));
  lists["updateList"].append(Change(known, 1, "never"));
  lists["updateList"].append(Change(777, 1));
  lists["deleteList"].append(Change(888, 1));
  Http h = Push(lists);
  ASSERT_EQ(h.status, 200);
  // The guids come back as text under the list that named them. The equality is exact, so neither
  // an empty addList nor the known guid may appear.
  EXPECT_TRUE(Py(h.body, "d['code']==" + std::to_string(standin::cloud::kCodeCalendarUnknownGuid) +
                         " and d['data']['dataList']=={'updateList':[{'guid':'777'}],'deleteList':[{'guid':'888'}]}"))
      << h.body;
  EXPECT_EQ(cloud.LastVersion(kUser), 1);
  EXPECT_EQ(cloud.Records(kUser).size(), 1u);
}

TEST_F(CalendarCloudTest, AnAdditionRepeatedAfterALostAnswerGetsTheHeldRecordNotASecondCopy) {
  Json::Value lists = Lists();
  lists["addList"].append(Event("once", "once"));
  Http first = Push(lists);
  Http again = Push(lists);
  ASSERT_TRUE(first.json.isObject() && again.json.isObject()) << first.body << again.body;
  // Comparing the whole entries covers guid and cloudVersion too: the repeat takes no new version.
  EXPECT_EQ(first.json["data"]["dataList"]["addList"], again.json["data"]["dataList"]["addList"]);
  EXPECT_EQ(cloud.Records(kUser).size(), 1u);
  // A changed localVersion is a new addition.
  lists["addList"][0]["localVersion"] = "1767225600999";
  // localId, contentHash and data are unchanged, so localVersion alone decides that this is
  // another record.
  Push(lists);
  EXPECT_EQ(cloud.Records(kUser).size(), 2u);
}

TEST_F(CalendarCloudTest, MigratedAnswersTheFlagThatOldToNewSets) {
  const Json::Value from = cloudtest::J("{\"from\":\"PC\"}");
  // `is False` is strict: a 0, a null or the text "false" would fail.
  EXPECT_TRUE(Py(Call(paths::kMigrated, from).body, "d['code']==0 and d['data'] is False"));
  EXPECT_TRUE(Py(Call(paths::kOldToNew, from).body, "d['code']==0"));
  EXPECT_TRUE(Py(Call(paths::kMigrated, from).body, "d['data'] is True"));
  EXPECT_TRUE(cloud.Migrated(kUser));
}

TEST_F(CalendarCloudTest, AnotherDeviceCommitsRightAfterTheNamedRequest) {
  const int64_t guid = cloud.SeedRecord(kUser, Event("x", "before"));
  Json::Value lists = Lists();
  lists["updateList"].append(Change(guid, 1, "other device"));
  lists["addList"].append(Event("y", "added elsewhere"));
  // The changes wait for the first mapping request and are committed after its answer is made.
  // That reproduces a client whose mapping is out of date by the time it pulls.
  cloud.CommitAfter(paths::kPullMapping, 1, kUser, lists);
  EXPECT_TRUE(Py(Mapping(0).body, "d['data']['cloudMaxVersion']=='1'"));
  Http after = Pull({guid});
  // The update and the addition took versions 2 and 3. The pull now files the record under
  // updateList, where a client looking in addList alone would miss it.
  EXPECT_TRUE(Py(after.body, "d['data']['cloudMaxVersion']=='3' and "
                             "'other device' in d['data']['dataList']['updateList'][0]['moduleData']"))
      << after.body;
}

TEST_F(CalendarCloudTest, ScriptedFaultsShapeTheAnswers) {
  const int64_t a = cloud.SeedRecord(kUser, Event("a", "alpha"));
  const int64_t b = cloud.SeedRecord(kUser, Event("b", "beta"));
  // One scripted fault: the path it is set on, the fault, and the HTTP status and body expected
  // from the one request it spoils.
  struct Case {
    const char* name;
    std::string path;
    CloudFault fault;
    long status;
    std::string check;  // over the body; empty when it is not JSON
  };
  // The two seeds put the log at version 2, which the checks below count on.
  std::vector<Case> cases;
  {
    Case c{"http 500", paths::kPullMapping, {}, 500, "d['code']==500"};
    c.fault.transport.status = 500;
    cases.push_back(c);
  }
  {
    // Python does not take 2 and '2' as equal, so this check fails on the usual text form.
    Case c{"version as number", paths::kPullMapping, {}, 200, "d['data']['cloudMaxVersion']==2"};
    c.fault.maxVersionAsNumber = true;
    cases.push_back(c);
  }
  {
    Case c{"code as text", paths::kPullMapping, {}, 200, "d['code']=='0'"};
    c.fault.codeAsText = true;
    cases.push_back(c);
  }
  {
    Case c{"no code", paths::kPullMapping, {}, 200, "'code' not in d and 'data' in d"};
    c.fault.removeMember = "code";
    cases.push_back(c);
  }
  {
    // A leaveOutGuid of -1 drops whichever record would come first in the pull, here a, leaving b.
    // The next case names a guid instead.
    Case c{"first pulled left out", paths::kPullData, {}, 200,
           "[i['guid'] for i in d['data']['dataList']['addList']]==[" + std::to_string(b) + "]"};
    c.fault.leaveOutGuid = -1;
    cases.push_back(c);
  }
  {
    Case c{"named pulled left out", paths::kPullData, {}, 200,
           "[i['guid'] for i in d['data']['dataList']['addList']]==[" + std::to_string(a) + "]"};
    c.fault.leaveOutGuid = b;
    cases.push_back(c);
  }
  {
    // The refusal is in the envelope alone; HTTP still says 200.
    Case c{"refusal", paths::kPushData, {}, 200, "d['code']==401 and d['msg']=='expired'"};
    c.fault.replaceEnvelope = true;
    c.fault.envelopeCode = 401;
    c.fault.envelopeMsg = "expired";
    cases.push_back(c);
  }
  {
    Case c{"version as number on a push", paths::kPushData, {}, 200,
           "d['code']==0 and d['data']['cloudMaxVersion']==2"};
    c.fault.maxVersionAsNumber = true;
    cases.push_back(c);
  }
  {
    // The status line gets through before the connection closes, so the status is still 200 and
    // the cut shows only in curl's exit code.
    Case c{"cut body", paths::kPullData, {}, 200, ""};
    c.fault.transport.closeAfterBytes = 10;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.SetFault(c.path, c.fault, 1);
    // The request follows from the case's path. None of them changes a record, as the push is
    // empty, so the version stays 2 from case to case.
    Http h = c.path == paths::kPullMapping ? Mapping(0) : c.path == paths::kPullData ? Pull({a, b}) : Push(Lists());
    EXPECT_EQ(h.status, c.status);
    if (c.check.empty())
      EXPECT_NE(h.exit, 0) << h.body;  // curl reports the short body
    else
      EXPECT_TRUE(Py(h.body, c.check)) << h.body;
    // One request only: the next answers whole again.
    Http next = Mapping(0);
    EXPECT_TRUE(Py(next.body, "d['code']==0 and d['data']['cloudMaxVersion']=='2'")) << next.body;
  }
}

TEST_F(CalendarCloudTest, AccountsStayApartAndASignInNeedsHeadersAndBodyToAgree) {
  cloud.AddAccount(kOther, kOtherToken);
  cloud.SeedRecord(kUser, Event("mine", "mine"));
  // This account's log is empty and answers version 0, although the other account already has a
  // record at 1.
  EXPECT_TRUE(Py(Call(paths::kPullMapping, cloudtest::J("{\"cloudMaxVersion\":0}"), kOther, kOtherToken).body,
                 "d['code']==0 and d['data']['cloudMaxVersion']=='0'"));
  // Refusals come as HTTP 200 with code 401.
  Http wrong = Call(paths::kPullMapping, cloudtest::J("{\"cloudMaxVersion\":0}"), kUser, kOtherToken);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_TRUE(Py(wrong.body, "d['code']==401"));
  // Headers of one account, body members of another.
  Json::Value body = cloudtest::J("{\"cloudMaxVersion\":0}");
  body["openid"] = kOther;
  body["token"] = kOtherToken;
  // Sent by hand because Call would make the two places agree. Each pair is valid on its own, so
  // the mismatch is the reason for the refusal.
  Http mixed = cloudtest::Curl({"-X", "POST", "-H", std::string("openid:") + kUser, "-H",
                                std::string("token:") + kUserToken, "--data-binary", WriteJson(body)},
                               cloud.BaseUrl() + paths::kPullMapping);
  EXPECT_TRUE(Py(mixed.body, "d['code']==401")) << mixed.body;
}

TEST(CalendarCloudHosted, ServesFromTheStandinCloudAddressWithSeedsAndLogsNoToken) {
  REQUIRE_PROGRAM("curl");
  REQUIRE_PROGRAM("python3");
  // Declared first: a hosted cloud outlives its host's serving.
  CalendarCloud calendar;
  standin::cloud::StandinCloud host;
  host.Host(calendar);
  std::mutex lock;
  std::vector<std::string> lines;
  // The callback may run on another thread than the test, so the lines are guarded on both sides.
  calendar.SetRequestLog([&](const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  });
  ASSERT_TRUE(host.Start());
  std::string error;
  // In a seed, moduleData is a nested object, not text as in Event. Calendars and events are
  // separate lists with no dataClass of their own.
  ASSERT_TRUE(host.LoadSeed(cloudtest::J("{\"accounts\":[{\"openId\":\"s1\",\"token\":\"secret-tok\","
                                         "\"calendars\":[{\"localId\":\"c1\",\"localVersion\":\"1\",\"contentHash\":"
                                         "\"h\",\"moduleData\":{\"displayName\":\"Home\"}}],\"events\":[{\"localId\":"
                                         "\"e1\",\"localVersion\":\"1\",\"contentHash\":\"h\",\"moduleData\":{}}]}]}"),
                            &error))
      << error;
  Json::Value body = cloudtest::J("{\"cloudMaxVersion\":0,\"openid\":\"s1\",\"token\":\"secret-tok\"}");
  Http h = cloudtest::Curl({"-X", "POST", "-H", "openid:s1", "-H", "token:secret-tok", "--data-binary", WriteJson(body)},
                           host.BaseUrl() + paths::kPullMapping);
  // The cloud assigns the class by list: the calendar becomes 10 and the event 20, in that order.
  EXPECT_TRUE(Py(h.body, "[i['dataClass'] for i in d['data']['dataList']['addList']]==[10,20]")) << h.body;
  std::lock_guard<std::mutex> guard(lock);
  // Seeding adds no line; the one request does. The line must name the account but never its
  // token.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("openid=s1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("secret-tok"), std::string::npos) << lines[0];
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The album order index, item jobs polled to their end, the cloud settings and the client's
// bookkeeping against the stand-in album cloud.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using AlbumSpace::stMetaDataItem;
using standin::cloud::CloudFault;

// Sets no code; the tests that use it expect the reply to count as a success.
CloudFault Envelope(const Json::Value& data) {
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeData = data;
  return f;
}

class AlbumItemJobs : public AlbumClientTest {
 protected:
  std::int64_t VersionOf(const std::string& metaId) { return album.Item(kOpenId, metaId)["version"].asInt64(); }

  // Sends one request and gives the body the stand-in received.
  std::string BodyOf(const char* path, const std::function<void()>& send) {
    // Makes the count below belong to this send alone, so that cases sharing a path do not mix.
    album.ClearRequests();
    send();
    auto sent = album.RequestsTo(path);
    // An EXPECT, because the ASSERT forms return without a value and cannot stand in a function
    // that gives a string.
    EXPECT_EQ(sent.size(), 1u) << path;
    // When nothing arrived, the marker differs from every expected body, so the caller's
    // comparison fails as well instead of reading an empty list.
    return sent.empty() ? std::string("<none>") : sent[0].body;
  }
};

TEST_F(AlbumItemJobs, IndexAndSettingsBodies) {
  REQUIRE_PROGRAM("jq");
  long long index = 0;
  // A negative index is passed on unchanged, not refused or set to 0.
  EXPECT_TRUE(Jq(BodyOf(paths::kSetIndex, [&] { client->SetIndex(-5); }), R"(. == {"index":-5})"));
  EXPECT_EQ(BodyOf(paths::kGetIndex, [&] { client->GetIndex(index); }), "");
  EXPECT_EQ(index, -5) << "the stand-in keeps what was set";
  long long time = 0;
  int cycle = 0;
  EXPECT_EQ(BodyOf(paths::kGetCfg, [&] { client->GetCfgReq(time, cycle); }), "");
}

TEST_F(AlbumItemJobs, JobBodies) {
  REQUIRE_PROGRAM("jq");
  std::string taskId;
  AlbumSpace::stMetaMoveReq move;
  move.destFolderId = "F1";
  move.operate = 0;
  // Each entry holds the id, the version and the group id; the first version is beyond 32 bits on
  // purpose.
  move.sourceMetaIdList = {{"a", 9000000000LL, 2}, {"b", 7, 0}};
  AlbumSpace::stMetaDeleteReq remove;
  remove.forever = 1;
  remove.metaIds = {{"a", 9000000000LL, 2}, {"b", 7, 0}};
  // Copied after the ids were filled in, so the forced removal also carries both items.
  AlbumSpace::stMetaDeleteReq forced = remove;
  forced.force = true;
  forced.forever = 0;
  AlbumSpace::stMetaRestoreReq restore;
  restore.metaIds = {{"a", 12, 3}};
  AlbumSpace::stMetaRestoreReq none;
  std::vector<stMetaDataItem> items;
  bool finish = false;
  long long wait = 0;
  struct Case {
    const char* name;
    const char* path;
    std::function<void()> send;
    const char* filter;  // "" for an empty body
  };
  // A move sends versions as numbers together with the group id; a removal or restore sends them
  // as digit texts and drops the group id. "force" appears only when it is set, as the exact match
  // of the plain removal shows. Restoring nothing still sends a request, with an empty body.
  const Case cases[] = {
      {"move of two", paths::kMoveMetas, [&] { client->MetaMoveReq(move, taskId); },
       R"(. == {"destFolderId":"F1","operate":0,"sourceMetaIdList":[{"metaId":"a","version":9000000000,"groupId":2},{"metaId":"b","version":7,"groupId":0}]})"},
      {"removal, versions as digit texts", paths::kRemoveMetas, [&] { client->RemoveMetaReq(remove, taskId); },
       R"(. == {"metaIds":[{"metaId":"a","version":"9000000000"},{"metaId":"b","version":"7"}],"forever":1})"},
      {"forced removal", paths::kRemoveMetas, [&] { client->RemoveMetaReq(forced, taskId); },
       R"(.force == true and .forever == 0 and (.metaIds | length) == 2)"},
      {"restore", paths::kRestoreMetas, [&] { client->RestoreMetaReq(restore, taskId); },
       R"(. == {"metaIds":[{"metaId":"a","version":"12"}]})"},
      {"restore of nothing", paths::kRestoreMetas, [&] { client->RestoreMetaReq(none, taskId); }, ""},
      {"progress", paths::kProgress, [&] { client->ProgressReq("t-1", finish, wait, items); },
       R"(. == {"taskId":"t-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = BodyOf(c.path, c.send);
    if (*c.filter)
      EXPECT_TRUE(Jq(body, c.filter)) << body;
    else
      EXPECT_EQ(body, "");
  }
  EXPECT_EQ(move.sourceMetaIdList.size(), 2u) << "the request records are not changed";
}

TEST_F(AlbumItemJobs, AMoveIsPolledToItsEnd) {
  const std::string dest = album.SeedAlbum(kOpenId, [] {
    Json::Value a(Json::objectValue);
    a["folderName"] = "Dest";
    return a;
  }());
  const std::string m1 = SeedItem(10, 1);
  const std::string m2 = SeedItem(10, 2);
  // The job answers two polls as unfinished, each suggesting 40 ms, and finishes on the third;
  // hence the waits 40, 40, 0 below.
  album.SetJobPolls(2, 40);
  AlbumSpace::stMetaMoveReq move;
  move.destFolderId = dest;
  move.sourceMetaIdList = {{m1, VersionOf(m1), 0}, {m2, VersionOf(m2), 0}};
  std::string taskId;
  ASSERT_TRUE(client->MetaMoveReq(move, taskId));
  ASSERT_FALSE(taskId.empty());

  // One entry of the caller's own, to show that the results are put after it.
  std::vector<stMetaDataItem> items = {{"caller", 1, 5}};
  std::vector<long long> waits;
  bool finish = false;
  // At most five polls, so a job that never finishes fails the test instead of hanging it. The
  // suggested waits are recorded, not slept.
  for (int poll = 0; poll < 5 && !finish; ++poll) {
    long long wait = 0;
    ASSERT_TRUE(client->ProgressReq(taskId, finish, wait, items));
    waits.push_back(wait);
  }
  ASSERT_TRUE(finish);
  EXPECT_EQ(waits, (std::vector<long long>{40, 40, 0}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].metaId, "caller") << "the list is appended to, not emptied";
  EXPECT_EQ(items[0].groupId, 5);
  EXPECT_EQ(items[1].metaId, m1);
  EXPECT_EQ(items[1].version, VersionOf(m1));
  EXPECT_EQ(items[2].metaId, m2);
  EXPECT_EQ(items[2].version, VersionOf(m2));
  EXPECT_EQ(items[2].groupId, 0);
  EXPECT_EQ(album.Item(kOpenId, m1)["folderId"].asString(), dest);
}

TEST_F(AlbumItemJobs, ProgressReplies) {
  // The reply nests two levels of "data": the outer one holds the state of the job, the inner one
  // its result. A null argument leaves the inner member out altogether.
  auto finished = [](const Json::Value& inner) {
    Json::Value d(Json::objectValue);
    d["finish"] = true;
    d["suggestWaitMill"] = 0;
    if (!inner.isNull()) d["data"] = inner;
    return d;
  };
  auto sucList = [](const Json::Value& version) {
    Json::Value entry(Json::objectValue);
    entry["metaId"] = "m1";
    if (!version.isNull()) entry["version"] = version;
    Json::Value inner(Json::objectValue);
    inner["sucList"].append(entry);
    return inner;
  };
  Json::Value waiting(Json::objectValue);
  waiting["finish"] = false;
  waiting["suggestWaitMill"] = 500;
  // The list is filled although the job is unfinished, so that the test shows it is not read
  // before the end.
  waiting["data"] = sucList("1");
  Json::Value noFinish(Json::objectValue);
  noFinish["suggestWaitMill"] = 500;
  Json::Value emptyInner(Json::objectValue);
  emptyInner["sucList"] = Json::Value(Json::arrayValue);
  Json::Value listText(Json::objectValue);
  listText["sucList"] = "m1";
  struct Case {
    const char* name;
    Json::Value data;
    bool finish;
    long long wait;
    // Using -1 for none keeps 0 free as a real version, which is what an unreadable one gives.
    long long appended;  // version of the one item appended; -1 when none
  };
  // Versions inside the list are read only from digit texts: "42" gives 42, the number 42 gives 0.
  // An item whose version is missing is still appended, with 0. A list that is absent, empty or of
  // the wrong type adds nothing, and the call still succeeds.
  const Case cases[] = {
      {"unfinished", waiting, false, 500, -1},
      {"no finish keeps polling", noFinish, false, 500, -1},
      {"version as a digit text", finished(sucList("42")), true, 0, 42},
      {"version as a number", finished(sucList(42)), true, 0, 0},
      {"version missing", finished(sucList(Json::Value())), true, 0, 0},
      {"version beyond 32 bits", finished(sucList("9000000000")), true, 0, 9000000000LL},
      {"no inner data", finished(Json::Value()), true, 0, -1},
      {"no sucList", finished(Json::Value(Json::objectValue)), true, 0, -1},
      {"empty sucList", finished(emptyInner), true, 0, -1},
      {"sucList a text", finished(listText), true, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.SetFault(paths::kProgress, Envelope(c.data), 1);
    std::vector<stMetaDataItem> items = {{"caller", 3, 1}};
    // Starts as the opposite of the expected value, so a client that never wrote it would be
    // caught.
    bool finish = !c.finish;
    long long wait = -1;
    ASSERT_TRUE(client->ProgressReq("t1", finish, wait, items));
    EXPECT_EQ(finish, c.finish);
    EXPECT_EQ(wait, c.wait);
    // The caller's entry is always there, so a result makes two and no result leaves one.
    ASSERT_EQ(items.size(), c.appended < 0 ? 1u : 2u);
    EXPECT_EQ(items[0].metaId, "caller");
    if (c.appended >= 0) {
      EXPECT_EQ(items[1].metaId, "m1");
      EXPECT_EQ(items[1].version, c.appended);
      EXPECT_EQ(items[1].groupId, 0);
    }
  }
}

TEST_F(AlbumItemJobs, SettingsAndIndexFromTheStandIn) {
  album.SetServerTime(1767225600123LL);
  album.SetCleanCycle(30);
  long long time = -1;
  int cycle = -1;
  ASSERT_TRUE(client->GetCfgReq(time, cycle));
  EXPECT_EQ(time, 1767225600123LL);
  EXPECT_EQ(cycle, 30);

  // A time sent as a text reads as 0, and the reply still counts.
  Json::Value text(Json::objectValue);
  text["serverTime"] = "1767225600123";
  text["cleanCycle"] = 7;
  album.SetFault(paths::kGetCfg, Envelope(text), 1);
  // One unreadable field does not spoil its neighbour: the time becomes 0 while the cycle is still
  // read as 7.
  ASSERT_TRUE(client->GetCfgReq(time, cycle));
  EXPECT_EQ(time, 0);
  EXPECT_EQ(cycle, 7);

  // "data" null still acknowledges an index.
  album.SetFault(paths::kSetIndex, Envelope(Json::Value()), 1);
  EXPECT_TRUE(client->SetIndex(8));
  ASSERT_TRUE(client->SetIndex(9000000000LL));
  long long index = 0;
  ASSERT_TRUE(client->GetIndex(index));
  // Beyond 32 bits, so it passes only if the index is kept whole both when sent and when read.
  EXPECT_EQ(index, 9000000000LL);
  EXPECT_EQ(album.Index(kOpenId), 9000000000LL);
}

TEST_F(AlbumItemJobs, TheStopFlagEndsADelayedRequestEarly) {
  CloudFault slow;
  // Far longer than the 10 s allowed below, so finishing in time can only be the work of the stop
  // flag.
  slow.transport.delayMs = 20000;
  album.SetFault(paths::kGetIndex, slow, 1);
  long long index = 77;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread request([&] { ok = client->GetIndex(index); });
  ASSERT_TRUE(WaitUntil([&] { return album.RequestsTo(paths::kGetIndex).size() == 1u; }, 5000));
  client->StopDownload(true);
  // The thread writes ok and index by reference, so both may be read only after the join.
  request.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ok);
  EXPECT_EQ(index, 77);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(client->IsStopDownload());
  // The flag stays up until it is taken down, so it is lowered before the next request, which then
  // has to work again.
  client->StopDownload(false);
  EXPECT_TRUE(client->GetIndex(index));
}

TEST(AlbumCourseTime, SplitsATimeOfDay) {
  struct Case {
    int in;
    int h, m, s;
  };
  // 90061 is 86400 + 3661; without the full day, 3661 s are 1 h, 1 min and 1 s. For -3661 the
  // hours give -1 and leave -61, which splits into -1 and -1.
  const Case cases[] = {
      {90061, 1, 1, 1},   // one day dropped
      {3599, 0, 59, 59},  {0, 0, 0, 0}, {86399, 23, 59, 59}, {86400, 0, 0, 0},
      {-3661, -1, -1, -1},  // truncating division keeps the sign
      {-59, 0, 0, -59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // No case expects a 9, so a value that was not written fails the comparison.
    int h = 9, m = 9, s = 9;
    AlbumSpace::AlbumHttpReq::GetCourseTime(c.in, h, m, s);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

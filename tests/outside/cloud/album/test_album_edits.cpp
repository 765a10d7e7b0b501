// The album cloud's edits: items and albums bump their versions, stale versions are refused,
// jobs end after their polls; sign-ins, settings and the request log.
#include "tests/outside/cloud/album/AlbumTestClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;

// Adds seeded pictures, albums made through the API and job polling to the album fixture. The
// tests rely on fixed version numbers, so the order in which they create things matters: each new
// or changed item takes the account's next item version, and albums count separately.
class AlbumEditTest : public AlbumTest {
 protected:
  std::string SeedPicture(const std::string& name) {
    Json::Value item(Json::objectValue);
    item["fileName"] = name;
    // The name doubles as the content, so a test knows the bytes of an item from its name:
    // "mine.jpg" downloads as "mine.jpg".
    item["text"] = name;
    return album.SeedItem(kUser, item);
  }

  std::string NewAlbum(const std::string& name) {
    Json::Value b(Json::objectValue);
    b["folderName"] = name;
    b["clientPath"] = "/Pictures/" + name;
    b["clientBucketId"] = 5;
    b["clientPathMode"] = 3;
    b["clientBucketDisplayName"] = name;
    b["changeAccount"] = false;
    // Goes through the API instead of seeding, so each call also adds a request to the album's
    // record. The first album starts at version 1.
    Http h = Call(std::string(kFolder) + "createFolder.do", b);
    EXPECT_EQ(h.json["code"].asInt(), 0) << h.body;
    return h.json["data"]["folderId"].asString();
  }

  static Json::Value Of(const std::string& metaId, int64_t version) {
    Json::Value b(Json::objectValue);
    b["metaId"] = metaId;
    b["version"] = static_cast<Json::Int64>(version);
    return b;
  }

  // Polls a job to its end; the number of unfinished answers.
  int PollToEnd(const std::string& taskId, Json::Value& last) {
    Json::Value b(Json::objectValue);
    b["taskId"] = taskId;
    int unfinished = 0;
    // The limit of 20 keeps a job that never finishes from hanging the test; the caller then gets
    // 20 and an unfinished last answer.
    for (int i = 0; i < 20; ++i) {
      last = Call(std::string(kMeta) + "progress.do", b).json;
      // The finished answer is not counted: a job set to 2 polls answers unfinished twice,
      // finishes on the third call, and this returns 2.
      if (last["data"]["finish"].asBool()) return unfinished;
      // An unfinished answer has to suggest a wait above zero. The helper only checks the value
      // and polls again at once.
      EXPECT_GT(last["data"]["suggestWaitMill"].asInt64(), 0) << last;
      ++unfinished;
    }
    return unfinished;
  }
};

// Takes one item through four edits, trying each first with a version that is one too low. The
// versions run 1 for the seeded item, then 2, 3, 4 and 5, while the status goes 2, 4, 2, 5.
TEST_F(AlbumEditTest, ItemEditsBumpVersionsAndStaleOnesAreRefused) {
  const std::string metaId = SeedPicture("a.jpg");
  struct Step {
    const char* path;
    int status;  // after the step
  };
  const Step steps[] = {{"update.do", 2}, {"moveToTrash.do", 4}, {"restoreFromTrash.do", 2}, {"removePermanent.do", 5}};
  int64_t version = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    // One body with the fields of all four calls serves every step, so the table needs just a path
    // and the expected status.
    Json::Value b = Of(metaId, version);
    b["removeStatus"] = 4;
    b["newFileName"] = "b.jpg";
    b["orientation"] = 0;
    b["groupId"] = "";
    b["indexInGroup"] = -1;
    // A stale version first: refused, nothing changes.
    Json::Value stale = b;
    // In the first step this is 0 against the item's 1; in the last it is 3 against 4.
    stale["version"] = static_cast<Json::Int64>(version - 1);
    Http refused = Call(std::string(kMeta) + step.path, stale);
    EXPECT_EQ(refused.json["code"].asInt(), standin::cloud::kAlbumStaleVersion) << refused.body;
    EXPECT_EQ(album.Item(kUser, metaId)["version"].asInt64(), version);
    Http h = Call(std::string(kMeta) + step.path, b);
    ASSERT_EQ(h.json["code"].asInt(), 0) << h.body;
    EXPECT_EQ(h.json["data"]["currentCloudMeta"]["version"].asInt64(), version + 1);
    // Here the version has to be a JSON number; a numeric string would fail this check.
    EXPECT_TRUE(h.json["data"]["currentCloudMeta"]["version"].isIntegral());
    ++version;
    EXPECT_EQ(album.Item(kUser, metaId)["status"].asInt(), step.status);
  }
  const Json::Value item = album.Item(kUser, metaId);
  EXPECT_EQ(item["fileName"].asString(), "b.jpg");
  EXPECT_EQ(item["orientation"].asInt(), 0);
  EXPECT_EQ(item["indexInGroup"].asInt(), 0) << "a -1 sets nothing";
  // One seeding and four accepted edits make 5, so the refused calls used up no version.
  EXPECT_EQ(album.LastItemVersion(kUser), 5);

  // With the check off, any version goes.
  album.SetStaleCheck(false);
  // The item is at version 5, so version 1 would be refused with the check on.
  EXPECT_EQ(Call(std::string(kMeta) + "restoreFromTrash.do", Of(metaId, 1)).json["code"].asInt(), 0);
  // Switching the version check off does not make an unknown item acceptable.
  EXPECT_EQ(Call(std::string(kMeta) + "update.do", Of("no-such-item", 1)).json["code"].asInt(),
            standin::cloud::kCodeNotFound);
}

// Renames and removes an album with calls that take effect at once, without a job to poll. The
// accepted steps take it from version 1 to 2 and then 3.
TEST_F(AlbumEditTest, AlbumsAreCreatedRenamedAndRemovedAtOnce) {
  const std::string folderId = NewAlbum("Trip");
  ASSERT_FALSE(folderId.empty());
  Json::Value rename(Json::objectValue);
  rename["folderId"] = folderId;
  rename["folderName"] = "Trip 2026";
  rename["clientPath"] = "/Pictures/Trip 2026";
  rename["clientBucketId"] = 5;
  // The album is at version 1, so this is ahead of it. It is refused with the same code as an old
  // version: the version has to match, not just be recent enough.
  rename["version"] = static_cast<Json::Int64>(2);
  EXPECT_EQ(Call(std::string(kFolder) + "syncRenameFolder.do", rename).json["code"].asInt(),
            standin::cloud::kAlbumStaleVersion);
  rename["version"] = static_cast<Json::Int64>(1);
  EXPECT_EQ(Call(std::string(kFolder) + "syncRenameFolder.do", rename).json["code"].asInt(), 0);
  Json::Value remove(Json::objectValue);
  remove["folderId"] = folderId;
  remove["version"] = static_cast<Json::Int64>(2);
  EXPECT_EQ(Call(std::string(kFolder) + "syncRemoveFolder.do", remove).json["code"].asInt(), 0);
  // A removed album can still be looked up; it keeps its last name and shows status 1.
  const Json::Value a = album.Album(kUser, folderId);
  EXPECT_EQ(a["folderName"].asString(), "Trip 2026");
  EXPECT_EQ(a["status"].asInt(), 1);
  EXPECT_EQ(a["version"].asString(), "3");
  Json::Value nameless(Json::objectValue);
  nameless["folderName"] = "";
  EXPECT_NE(Call(std::string(kFolder) + "createFolder.do", nameless).json["code"].asInt(), 0);
}

// Starts five jobs in a fixed order, polls each to its end and checks that it lists just the entry
// it changed, with its new version. Item versions go from 2 to 3 (remove b), 4 (move a) and 5
// (restore b); the album's go from 1 to 2 (rename) and 3 (remove).
TEST_F(AlbumEditTest, JobsEndAfterTheirPollsListingWhatTheyChanged) {
  album.SetJobPolls(2, 250);
  const std::string a = SeedPicture("a.jpg");
  const std::string b = SeedPicture("b.jpg");
  const std::string dest = NewAlbum("Dest");
  struct Case {
    const char* path;
    Json::Value body;
    std::string changed;
  };
  Json::Value move(Json::objectValue);
  move["destFolderId"] = dest;
  move["operate"] = 0;
  Json::Value m1 = Of(a, 1);
  m1["groupId"] = 0;
  move["sourceMetaIdList"].append(m1);
  Json::Value m2 = Of(b, 1);  // stale by then: b changes in the case before
  m2["groupId"] = 0;
  move["sourceMetaIdList"].append(m2);
  Json::Value remove(Json::objectValue);
  Json::Value r1(Json::objectValue);
  r1["metaId"] = b;
  // The job bodies for items accept the version as text; b was seeded second, so it is at 2.
  r1["version"] = "2";
  remove["metaIds"].append(r1);
  remove["forever"] = 0;
  Json::Value restore(Json::objectValue);
  Json::Value r2(Json::objectValue);
  r2["metaId"] = b;
  // The remove job has moved b from 2 to 3; the move job in between leaves b alone because its
  // entry is stale.
  r2["version"] = "3";
  restore["metaIds"].append(r2);
  Json::Value rename(Json::objectValue);
  rename["folderId"] = dest;
  rename["folderName"] = "Dest 2";
  rename["clientPath"] = "/Pictures/Dest 2";
  rename["clientBucketId"] = 5;
  rename["version"] = static_cast<Json::Int64>(1);
  Json::Value folders(Json::objectValue);
  Json::Value f1(Json::objectValue);
  f1["folderId"] = dest;
  // The rename job runs before this one and takes the album from version 1 to 2.
  f1["version"] = static_cast<Json::Int64>(2);
  folders["folderIds"].append(f1);

  // Item versions: a 1, b 2; each job's changes take the next versions.
  const Case cases[] = {{"meta/removeMetas.do", remove, b},   {"meta/moveMetas.do", move, a},
                        {"meta/restoreMetas.do", restore, b}, {"folder/renameFolder.do", rename, dest},
                        {"folder/removeFolders.do", folders, dest}};
  int64_t itemVersion = 2;
  int64_t albumVersion = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The path's prefix decides which of the two version counters the job is expected to advance.
    const bool folderJob = std::string(c.path).compare(0, 6, "folder") == 0;
    Http start = Call(std::string("/talbum/api/suite/pc/") + c.path, c.body);
    ASSERT_EQ(start.json["code"].asInt(), 0) << start.body;
    // The start call answers with the task id itself as data, not with an object around it.
    ASSERT_TRUE(start.json["data"].isString());
    Json::Value last;
    EXPECT_EQ(PollToEnd(start.json["data"].asString(), last), 2);
    const Json::Value& list = last["data"]["data"]["sucList"];
    // The move job is given two items but lists one: the stale entry for b is left out without
    // failing the job.
    ASSERT_EQ(list.size(), 1u) << last;
    // Folder jobs use the same field, so for them metaId holds the folder's id.
    EXPECT_EQ(list[0]["metaId"].asString(), c.changed);
    const int64_t expected = folderJob ? ++albumVersion : ++itemVersion;
    EXPECT_EQ(list[0]["version"].asString(), std::to_string(expected));
    // Polled again, a finished job answers the same.
    Json::Value again;
    EXPECT_EQ(PollToEnd(start.json["data"].asString(), again), 0);
    EXPECT_EQ(again["data"]["data"]["sucList"], list);
  }
  EXPECT_EQ(album.Item(kUser, a)["folderId"].asString(), dest);
  EXPECT_EQ(album.Item(kUser, b)["status"].asInt(), 2);
  EXPECT_EQ(album.Album(kUser, dest)["folderName"].asString(), "Dest 2");
  EXPECT_EQ(album.Album(kUser, dest)["status"].asInt(), 1);

  // A fault sets the polls and the wait of one job.
  standin::cloud::CloudFault slow;
  slow.jobPolls = 4;
  slow.jobWaitMs = 900;
  album.SetFault(std::string(kMeta) + "restoreMetas.do", slow, 1);
  // The body still says version 3 while b is at 5. That does not matter here, as only the polling
  // is checked.
  Http start = Call(std::string(kMeta) + "restoreMetas.do", restore);
  Json::Value b2(Json::objectValue);
  b2["taskId"] = start.json["data"];
  EXPECT_EQ(Call(std::string(kMeta) + "progress.do", b2).json["data"]["suggestWaitMill"].asInt64(), 900);
  Json::Value last;
  // The fault asks for 4 unfinished answers and the single call above has used one, so 3 remain.
  EXPECT_EQ(PollToEnd(start.json["data"].asString(), last), 3);
  // A task id of another account is unknown to this one.
  album.AddAccount("other", "other-token");
  EXPECT_NE(Call(std::string(kMeta) + "progress.do", b2, "other", "other-token").json["code"].asInt(), 0);
}

// Checks refused sign-ins first and then that a valid second account can neither list, remove nor
// download what belongs to the first.
TEST_F(AlbumEditTest, SignInsAreCheckedAndAccountsKeptApart) {
  album.AddAccount("album-u2", "album-tok-2");
  const std::string mine = SeedPicture("mine.jpg");
  const std::string path = std::string(kMeta) + "changes.do";
  const std::string body = "{\"version\":0,\"length\":10,\"forceContainRemoved\":\"true\"}";
  struct Case {
    const char* openId;
    const char* token;
  };
  // The three cases are another account's token, an unknown id with a valid token, and an empty
  // token, for which curl sends no token header at all.
  for (const Case& c : {Case{kUser, "album-tok-2"}, Case{"nobody", kUserToken}, Case{kUser, ""}}) {
    Http h = Api(base, path, body, c.openId, c.token);
    // A refused sign-in is still HTTP 200; the refusal is in the JSON code.
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.json["code"].asInt(), 20005) << h.body;
  }
  album.SetLoginRefusalCode(401);
  EXPECT_EQ(Api(base, path, body, kUser, "album-tok-2").json["code"].asInt(), 401);

  Http other = Api(base, path, body, "album-u2", "album-tok-2");
  EXPECT_EQ(other.json["data"]["metaList"].size(), 0u);
  // Version 1 is the item's current one, so the call fails over whose item it is and not over a
  // stale version.
  EXPECT_EQ(Api(base, std::string(kMeta) + "removePermanent.do", standin::cloud::WriteJson(Of(mine, 1)), "album-u2",
                "album-tok-2")
                .json["code"]
                .asInt(),
            standin::cloud::kCodeNotFound);
  EXPECT_EQ(album.Item(kUser, mine)["status"].asInt(), 2);
  // The other account's STS token does not open this account's item.
  EXPECT_EQ(Download(mine, Sts("album-u2", "album-tok-2")).Header("code"), "20006");
  EXPECT_EQ(Download(mine, Sts()).body, "mine.jpg");
}

TEST_F(AlbumEditTest, IndexSettingsAndStorageDetail) {
  Json::Value set(Json::objectValue);
  // A negative value shows that the index is kept as a signed number; it is read back both over
  // HTTP and directly from the cloud.
  set["index"] = static_cast<Json::Int64>(-7);
  EXPECT_EQ(Call(std::string(kFolder) + "refresh/index.do", set).json["code"].asInt(), 0);
  Http get = Api(base, std::string(kFolder) + "index.do", std::string());
  EXPECT_EQ(get.json["data"]["index"].asInt64(), -7);
  EXPECT_EQ(album.Index(kUser), -7);

  album.SetServerTime(1767225600123LL);
  album.SetCleanCycle(15);
  Http cfg = Api(base, "/talbum/api/suite/pc/system/getCfg.do", std::string());
  EXPECT_EQ(cfg.json["data"]["serverTime"].asInt64(), 1767225600123LL);
  EXPECT_EQ(cfg.json["data"]["cleanCycle"].asInt(), 15);

  SeedPicture("twelve bytes");
  Json::Value show(Json::objectValue);
  show["showPkg"] = true;
  Http detail = Call("/talbum/api/suite/pc/storage/storageDetailNew.do", show);
  EXPECT_EQ(detail.json["code"].asInt(), 0);
  // The picture's content is its name, "twelve bytes", which is 12 characters long, and it is the
  // only item in this test's cloud.
  EXPECT_EQ(detail.json["data"]["usedSize"].asInt64(), 12);
}

// Makes four requests that carry tokens in different places and checks that the log hides them
// while the recorded requests keep them.
TEST_F(AlbumEditTest, RequestLogNamesNoTokenAndRequestsKeepTheirHeaders) {
  std::vector<std::string> lines;
  std::mutex lock;
  album.SetRequestLog([&](const std::string& line) {
    // The log function can be called from a thread other than the test's, so it and the checks
    // below take the same lock.
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  });
  const std::string metaId = SeedPicture("x.jpg");
  const std::string sts = Sts();
  Download(metaId, sts);
  // This request carries the STS token in its address and sends no account headers, so the log has
  // to mask the query as well.
  cloudtest::Curl({}, base + kStore + "thumb/" + metaId + "/w64h64?stsToken=" + sts + "&mode=0");
  Api(base, std::string(kMeta) + "changes.do", std::string("{\"version\":0,\"length\":1}"), kUser, "wrong-token");

  std::lock_guard<std::mutex> guard(lock);
  // One line each for getStsToken, the download, the thumbnail and the refused changes call;
  // seeding the picture logs nothing. The thumbnail's line is therefore lines[2].
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kUserToken), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-token"), std::string::npos) << line;
    EXPECT_EQ(line.find(sts), std::string::npos) << line;
  }
  // Just the token's value is replaced; the rest of the query stays readable.
  EXPECT_NE(lines[2].find("stsToken=***&mode=0"), std::string::npos) << lines[2];
  const auto recorded = album.RequestsTo(std::string(kStore) + "download.do");
  ASSERT_EQ(recorded.size(), 1u);
  // Unlike the log, the recorded request holds the real header values, so tests can check what a
  // client sent.
  EXPECT_EQ(recorded[0].Header("token"), kUserToken);
  EXPECT_EQ(recorded[0].Header("x-yun-ststoken"), sts);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

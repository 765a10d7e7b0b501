// The user's album edits carried out against the stand-in album cloud: creation with its
// position and reply, removal and renaming as jobs followed to their end.
#include <gtest/gtest.h>

#include <string>

#include "tests/Plugins/GalleryWeave/support/EditTaskFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using albumtest::kOpenId;
using standin::cloud::CloudFault;

// Each test sets up AlbumFolder rows, runs one edit task synchronously through down.HighTaskExec,
// then compares up to three places: the request body that was sent, the album as the cloud holds
// it, and the local row. The helpers here cover the local row and the window's replies; the rest
// comes from the shared fixture.
class AlbumTask : public albumtest::EditTaskTest {
 protected:
  // The result is Sql's text: columns joined by a bar and the row ended by a newline. Expected
  // values must carry that newline, as in "F-OTHER|0\n" for two columns.
  std::string Folder(std::int64_t id, const std::string& columns) {
    return Sql("select " + columns + " from AlbumFolder where _id=" + std::to_string(id) + ";");
  }
  // An album made on the computer, not yet in the cloud.
  void AddLocalAlbum(std::int64_t id) {
    // The empty folderId is what makes the album unknown to the cloud, and userStatus 1 is the
    // pending change that a successful task sets to 0. The name, path, bucket id 42 and path mode
    // 3 come back in the request checks, so change them together.
    Sql("insert into AlbumFolder(_id, folderId, folderName, clientPath, clientBucketId, clientBucketDisplayName, "
        "clientPathMode, userStatus) values (" +
        std::to_string(id) + ", '', 'Trips', '/Trips', 42, 'Trips', 3, 1);");
  }
  // The window's messages of one command, parsed.
  std::vector<Json::Value> Replies(const std::string& cmd) {
    std::vector<Json::Value> out;
    for (const auto& m : host.Messages()) {
      // A plain text search, so it matches only JSON written without a space after the colon. The
      // closing quote in the pattern keeps a longer command that starts with the same letters from
      // matching.
      if (m.text.find("\"cmd\":\"" + cmd + "\"") == std::string::npos) continue;
      out.push_back(Parse(m.text));
    }
    return out;
  }
};

TEST_F(AlbumTask, AddAlbumSendsItsIndexAndReplies) {
  struct Case {
    const char* exdata;
    bool sent;
    std::int64_t index;
  };
  // Any JSON object makes the task send an index: a number is passed on, while the string "3" or a
  // missing key is sent as 0. Text that is empty, broken or some other JSON type sends no index,
  // yet the album is still created.
  const Case cases[] = {
      {"", false, 0},           {R"({"index":3})", true, 3}, {R"({"index":"3"})", true, 0}, {"{}", true, 0},
      {"not json {", false, 0}, {"[1,2]", false, 0},         {"5", false, 0},
  };
  // Starts clear of rows 1 and 2, which other tests use as existing albums. It rises with each
  // case, so no insert meets the _id of an earlier one.
  std::int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("exdata '") + c.exdata + "'");
    ClearAll();
    AddLocalAlbum(id);
    auto task = EditTask(id, AlbumMsg::ADD_ALBUM, c.exdata);
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    const Json::Value body = Body(paths::kCreateFolder);
    // Presence is checked apart from the value because a missing member also reads as 0, which
    // would hide the difference between an index of 0 and none.
    EXPECT_EQ(body.isMember("index"), c.sent);
    if (c.sent) {
      EXPECT_EQ(body["index"].asInt64(), c.index);
    }
    EXPECT_EQ(body["folderName"].asString(), "Trips");
    EXPECT_EQ(body["clientPath"].asString(), "/Trips");
    EXPECT_EQ(body["clientBucketId"].asInt64(), 42);
    EXPECT_EQ(body["clientPathMode"].asInt(), 3);
    EXPECT_FALSE(body["changeAccount"].asBool());

    const std::string stored = Folder(id, "folderId");
    // Cuts off the newline that ends the row. Should the query give nothing, size() - 1 wraps to
    // the largest value and substr returns an empty string, which the next assertion catches.
    const std::string folderId = stored.substr(0, stored.size() - 1);
    ASSERT_FALSE(folderId.empty());
    // Looking the album up under the id stored in the row shows that the row got the id the cloud
    // really assigned, not merely some text.
    EXPECT_EQ(album.Album(kOpenId, folderId)["folderName"].asString(), "Trips");
    EXPECT_EQ(Folder(id, "userStatus"), "0\n");
    const auto replies = Replies(AlbumMsg::ADD_ALBUM);
    // Must stop the case when it fails, since replies[0] is read next.
    ASSERT_EQ(replies.size(), 1u);
    const Json::Value& msg = replies[0]["msg"];
    EXPECT_EQ(replies[0]["moduleId"].asInt(), 0);
    EXPECT_EQ(msg["taskId"].asInt64(), 77);
    ASSERT_EQ(msg["recordIdTable"].size(), 1u);
    EXPECT_EQ(msg["recordIdTable"][0].asInt64(), id);
    EXPECT_EQ(msg["exdata"].asString(), folderId);
    EXPECT_EQ(msg["resMsg"].asString(), "ok");
    EXPECT_EQ(msg["resCode"].asInt(), 0);
    // Waited for instead of read at once, so the test does not rely on the report being out when
    // HighTaskExec returns.
    EXPECT_TRUE(host.WaitForReport("pho_alb_num", 30000));
    ++id;
  }
  // Looked for once after all cases, so it shows that unusable exdata is logged but not which case
  // logged it.
  EXPECT_TRUE(albumtest::AlbumLogHas("AlbumInfo data error["));
}

TEST_F(AlbumTask, AddAlbumTheCloudRefusesOrGivesNoId) {
  CloudFault refusal;
  refusal.transport.status = 500;
  CloudFault noId;
  // The second failure is a reply that arrives normally with an empty data object. The task has to
  // notice the missing folderId itself, as the transport reports no error.
  noId.replaceEnvelope = true;
  noId.envelopeData = Json::Value(Json::objectValue);
  const std::pair<const char*, CloudFault> cases[] = {{"HTTP 500", refusal}, {"no folderId", noId}};
  std::int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ClearAll();
    AddLocalAlbum(id);
    album.SetFault(paths::kCreateFolder, c.second, 1);
    auto task = EditTask(id, AlbumMsg::ADD_ALBUM);
    EXPECT_FALSE(down.HighTaskExec(task.get()));
    // One request per run: a failed creation is not repeated inside HighTaskExec, only counted in
    // renewTimes for whoever runs the task again.
    EXPECT_EQ(Sent(paths::kCreateFolder), 1u);
    EXPECT_EQ(task->renewTimes, 1);
    EXPECT_EQ(Folder(id, "folderId, userStatus"), "|1\n") << "left for the background album pass";
    EXPECT_TRUE(Replies(AlbumMsg::ADD_ALBUM).empty());
    EXPECT_EQ(FailureNotices(), 0) << "album edits send no failure notice";
    ++id;
  }
}

TEST_F(AlbumTask, RemovalAndRenamingRunAsJobs) {
  // Both rows get a pending mark first, so that the later reads of 0 prove that the task cleared
  // it.
  Sql("update AlbumFolder set userStatus=2; update AlbumFolder set folderName='Holidays' where _id=1;");
  auto rename = EditTask(1, AlbumMsg::RENAME_ALBUM);
  EXPECT_TRUE(down.HighTaskExec(rename.get()));
  Json::Value body = Body(paths::kRenameFolder);
  EXPECT_EQ(body["folderId"].asString(), "F-CAM");
  EXPECT_EQ(body["folderName"].asString(), "Holidays") << "the name the row holds when the task runs";
  EXPECT_EQ(body["clientPath"].asString(), "/Camera");
  EXPECT_EQ(album.Album(kOpenId, kCam)["folderName"].asString(), "Holidays");
  EXPECT_EQ(Folder(1, "userStatus"), "0\n");

  // Read before the removal, because the request must name the version the album had until then.
  const std::int64_t version = AlbumVersion(kOther);
  auto remove = EditTask(2, AlbumMsg::DELETE_ALBUM);
  EXPECT_TRUE(down.HighTaskExec(remove.get()));
  body = Body(paths::kRemoveFolders);
  ASSERT_EQ(body["folderIds"].size(), 1u);
  EXPECT_EQ(body["folderIds"][0]["folderId"].asString(), "F-OTHER");
  EXPECT_EQ(body["folderIds"][0]["version"].asInt64(), version);
  // The removed album can still be looked up in the cloud; removal shows as status 1.
  EXPECT_EQ(album.Album(kOpenId, kOther)["status"].asInt(), 1);
  EXPECT_EQ(Folder(2, "folderId, userStatus"), "F-OTHER|0\n") << "the row stays";
  // Nothing is cleared between the two edits, so this count covers both jobs: two jobs with two
  // polls each.
  EXPECT_EQ(Sent(paths::kProgress), 4u) << "each job: one unfinished poll, then the finished one";
  EXPECT_TRUE(albumtest::AlbumLogHas("[folder] rename id[1] ok"));
  EXPECT_TRUE(albumtest::AlbumLogHas("[folder] delete id[2] ok"));
}

// The task edits album 1, while the job's answer lists picture 5. The picture's row must therefore
// be found through the metaId in sucList and take the version given there.
TEST_F(AlbumTask, FinishedJobWritesTheVersionsOfItsList) {
  for (const char* cmd : {"DELETE_ALBUM", "RENAME_ALBUM"}) {
    SCOPED_TRACE(cmd);
    ClearAll();
    // Both rounds add item 5, so the rows of the first round have to go before the second.
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    const std::string metaId = AddCloudItem(5);
    CloudFault finished;
    // The whole progress answer is replaced, which fixes the listed version at a value the cloud
    // would not have reached by itself. With finish set, the first poll is also the last.
    finished.replaceEnvelope = true;
    finished.envelopeData["finish"] = true;
    finished.envelopeData["suggestWaitMill"] = 0;
    Json::Value entry(Json::objectValue);
    entry["metaId"] = metaId;
    entry["version"] = "9123";
    finished.envelopeData["data"]["sucList"].append(entry);
    album.SetFault(paths::kProgress, finished, 1);
    auto task = EditTask(1, cmd);
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    EXPECT_EQ(Sent(paths::kProgress), 1u);
    EXPECT_EQ(Front(5, "version"), "9123\n");
    EXPECT_EQ(Local(5, "schedule_task, updated_task"), "2|8\n") << "an album edit leaves item marks alone";
  }
}

TEST_F(AlbumTask, RenameJobThatNeverFinishes) {
  Sql("update AlbumFolder set userStatus=2, folderName='Holidays' where _id=1;");
  CloudFault stuck;
  // Far more unfinished answers than the task will ask for, so its own limit ends the loop.
  stuck.jobPolls = 1 << 30;
  stuck.jobWaitMs = 0;
  album.SetFault(paths::kRenameFolder, stuck, 1);
  auto task = EditTask(1, AlbumMsg::RENAME_ALBUM);
  EXPECT_TRUE(down.HighTaskExec(task.get()));
  // The poll index runs from 0 to 5000 inclusive, which makes 5001 requests; the log line checked
  // below names the last index.
  EXPECT_EQ(Sent(paths::kProgress), 5001u);
  EXPECT_TRUE(Pauses().empty()) << "no wait suggested, none taken";
  EXPECT_EQ(Folder(1, "userStatus"), "0\n");
  EXPECT_EQ(album.Album(kOpenId, kCam)["folderName"].asString(), "Camera roll") << "the job never ran";
  EXPECT_TRUE(albumtest::AlbumLogHas(" RENAME_ALBUM id[1] index[5000] faild"));
}

TEST_F(AlbumTask, RefusedAlbumEdits) {
  struct Case {
    const char* name;
    const char* cmd;
    std::int64_t id;
    bool withClient;
    const char* path;  // the one request sent, answered with HTTP 500, or none
  };
  // In the first three cases the task fails before it sends anything, so path is null: no fault is
  // set and no request is expected. In the last two, path names both the request to refuse and the
  // only one that may appear.
  const Case cases[] = {
      {"no album row", "DELETE_ALBUM", 50, true, nullptr},
      {"a batch task", "RENAME_ALBUM", -1, true, nullptr},
      {"no cloud client", "ADD_ALBUM", 1, false, nullptr},
      {"the cloud refuses the rename", "RENAME_ALBUM", 1, true, paths::kRenameFolder},
      {"the cloud refuses the removal", "DELETE_ALBUM", 2, true, paths::kRemoveFolders},
  };
  Sql("update AlbumFolder set userStatus=2;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    if (c.path) {
      CloudFault refusal;
      refusal.transport.status = 500;
      album.SetFault(c.path, refusal, 1);
    }
    // The whole table is compared before and after, so a refused edit that touched any column of
    // any album would show, including a cleared userStatus.
    const std::string before = Sql("select * from AlbumFolder order by _id;");
    auto task = EditTask(c.id, c.cmd);
    if (!c.withClient) task->cloudClient = nullptr;
    EXPECT_FALSE(down.HighTaskExec(task.get()));
    EXPECT_EQ(task->renewTimes, 1);
    const auto sent = album.Requests();
    // Must stop the test on a mismatch, since sent[0] is read below.
    ASSERT_EQ(sent.size(), c.path ? 1u : 0u);
    if (c.path) {
      EXPECT_EQ(sent[0].path, c.path);
    }
    EXPECT_EQ(Sql("select * from AlbumFolder order by _id;"), before);
    EXPECT_EQ(Sent(paths::kProgress), 0u);
    EXPECT_EQ(FailureNotices(), 0);
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("[folder] id[50]"));
}

// A job that finishes having changed nothing (another client wrote the album first, so the edit
// named an older version) is no success: the album's change waits again for the album pass.
TEST_F(AlbumTask, JobThatChangedNothingLeavesTheChangeWaiting) {
  struct Case {
    const char* cmd;
    std::int64_t id;
    const char* folderId;
    int userStatus;
    const char* path;
  };
  // The two cases start from different userStatus values, 1 and 2, so the final check shows that
  // the mark keeps its own value and is not set to a fixed one.
  const Case cases[] = {{AlbumMsg::RENAME_ALBUM.c_str(), 1, kCam, 1, paths::kRenameFolder},
                        {AlbumMsg::DELETE_ALBUM.c_str(), 2, kOther, 2, paths::kRemoveFolders}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    ClearAll();
    Sql("update AlbumFolder set userStatus=" + std::to_string(c.userStatus) + ", folderName='Holidays' where _id=" +
        std::to_string(c.id) + ";");
    // Plays the other client: an edit naming the current version is accepted and moves the cloud's
    // version on, while the local row still holds the older one.
    Json::Value touch(Json::objectValue);
    touch["folderId"] = c.folderId;
    touch["version"] = static_cast<Json::Int64>(AlbumVersion(c.folderId));
    // If this commit failed, the task's version would still be current and the case would run as
    // an ordinary success.
    ASSERT_EQ(album.Commit(kOpenId, paths::kSyncRenameFolder, touch)["code"].asInt(), 0);
    // Taken after the other client's edit, so the comparison at the end covers only what the task
    // did.
    const Json::Value before = album.Album(kOpenId, c.folderId);
    auto task = EditTask(c.id, c.cmd);
    EXPECT_FALSE(down.HighTaskExec(task.get()));
    // The cloud accepts the request itself; the failure comes to light only in the outcome of the
    // job.
    EXPECT_EQ(Sent(c.path), 1u);
    EXPECT_EQ(task->renewTimes, 1);
    EXPECT_EQ(Folder(c.id, "userStatus"), std::to_string(c.userStatus) + "\n");
    EXPECT_EQ(album.Album(kOpenId, c.folderId), before) << "the cloud's album is untouched";
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

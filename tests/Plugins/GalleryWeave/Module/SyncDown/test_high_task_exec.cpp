// The user's picture edits carried out against the stand-in album cloud: batch deletions and
// moves followed to their end, restores, meta updates, and the failures that are counted and
// told to the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/EditTaskFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using albumtest::kOpenId;
using standin::cloud::CloudFault;

// Picture edits run synchronously through down.HighTaskExec, and each test then compares the
// request, the cloud's item and the local rows. AlbumFront holds the item's version, folder and
// user action; AlbumLocal holds its task marks and failure count. A task for a single record
// clears the marks when it succeeds, while a batch, given as record -1 with a list of ids, leaves
// them alone.
class HighTask : public albumtest::EditTaskTest {
 protected:
  // Adds the newline that ends each row of an Sql result, so that a number can be compared with a
  // column read back.
  std::string Text(std::int64_t v) { return std::to_string(v) + "\n"; }
  // The job answers "unfinished" for the given number of polls and suggests waitMs between them.
  // With 0 polls, the first answer is already the finished one.
  CloudFault SlowJob(int polls, std::int64_t waitMs) {
    CloudFault f;
    f.jobPolls = polls;
    f.jobWaitMs = waitMs;
    return f;
  }
};

TEST_F(HighTask, BatchDeletionSendsForeverAndForce) {
  struct Case {
    const char* name;
    const char* exdata;
    int status;  // of both items
    int forever;
    bool force;
    int cloudStatus;  // afterwards
  };
  // Only the exdata "1" deletes for good; empty or non-numeric text falls back to the bin. Force
  // is added just when a deletion for good meets items still in their album (status 2), and is
  // left out for items already in the bin (status 4).
  const Case cases[] = {
      {"for good, items in their album", "1", 2, 1, true, 5},
      {"for good, items in the bin", "1", 4, 1, false, 5},
      {"to the bin", "0", 2, 0, false, 4},
      {"empty exdata", "", 2, 0, false, 4},
      {"exdata not a number", "x1", 2, 0, false, 4},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    // The two initialisers run from left to right, so a takes the lower id. Five cases use ids 1
    // to 10 and never reach 999, which must stay without a row.
    const std::int64_t a = id++, b = id++;
    const std::string metaA = AddCloudItem(a, c.status);
    const std::string metaB = AddCloudItem(b, c.status);
    // The unknown id stands between the two real ones, so the item after it shows that skipping
    // does not end the list.
    auto task = EditTask(-1, AlbumMsg::DELETE_PIC, c.exdata, {a, 999, b});
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    const Json::Value body = Body(paths::kRemoveMetas);
    ASSERT_EQ(body["metaIds"].size(), 2u) << "the id without a row is skipped";
    EXPECT_EQ(body["metaIds"][0]["metaId"].asString(), metaA);
    EXPECT_EQ(body["metaIds"][1]["metaId"].asString(), metaB);
    EXPECT_EQ(body["forever"].asInt(), c.forever);
    // Force is checked by its presence, since its absence is the expected form and not a value of
    // false.
    EXPECT_EQ(body.isMember("force"), c.force);
    for (const auto& item : {std::make_pair(a, metaA), std::make_pair(b, metaB)}) {
      EXPECT_EQ(CloudStatus(item.second), c.cloudStatus);
      EXPECT_EQ(Front(item.first, "version"), Text(CloudVersion(item.second))) << "the job's sucList is written";
      EXPECT_EQ(Local(item.first, "schedule_task, updated_task, renew_times"), "2|8|0\n") << "a batch clears nothing";
      EXPECT_EQ(Front(item.first, "user_action"), "2\n");
    }
    EXPECT_EQ(FailureNotices(), 0);
  }
  // The logged count is of the ids handed in, 999 included, so it reads 3 although the request
  // carries two items.
  EXPECT_TRUE(albumtest::AlbumLogHas("deleteCount[3] forever[1]"));
  EXPECT_TRUE(albumtest::AlbumLogHas("batch_id_count[3] ok"));
}

TEST_F(HighTask, JobWaitsAsTheCloudSuggests) {
  struct Case {
    const char* name;
    const char* cmd;
    const char* jobPath;
    int polls;  // unfinished answers before the finished one
    std::int64_t waitMs;
    std::vector<std::int64_t> pauses;
  };
  // A pause follows an unfinished answer, and only when a wait above 0 is suggested. Three
  // unfinished polls at 40 ms give three pauses and four requests; two polls at 0 ms give three
  // requests and no pause.
  const Case cases[] = {
      {"deletion finished at the first poll", "DELETE_PIC", paths::kRemoveMetas, 0, 40, {}},
      {"deletion after three polls", "DELETE_PIC", paths::kRemoveMetas, 3, 40, {40, 40, 40}},
      {"move after two polls suggesting no wait", "MOVE_PIC", paths::kMoveMetas, 2, 0, {}},
      {"move after two polls", "MOVE_PIC", paths::kMoveMetas, 2, 25, {25, 25}},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    const std::string metaId = AddCloudItem(id);
    const std::int64_t before = CloudVersion(metaId);
    // A move takes its destination from the item's row, so the new folder is written there before
    // the task runs. For the deletions it has no bearing on the result.
    Sql("update AlbumFront set folderId='F-OTHER' where _id=" + std::to_string(id) + ";");
    album.SetFault(c.jobPath, SlowJob(c.polls, c.waitMs), 1);
    const bool move = std::string(c.cmd) == "MOVE_PIC";
    // The move runs as a task for a single record and the deletion as a batch, which is why only
    // the move is expected to clear its marks below.
    auto task = move ? EditTask(id, c.cmd, "") : EditTask(-1, c.cmd, "0", {id});
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    EXPECT_EQ(Sent(c.jobPath), 1u);
    EXPECT_EQ(Sent(paths::kProgress), static_cast<std::size_t>(c.polls + 1));
    EXPECT_EQ(Pauses(), c.pauses);
    // The version must have grown, or the next check could pass with the old version still in the
    // row.
    EXPECT_GT(CloudVersion(metaId), before);
    EXPECT_EQ(Front(id, "version"), Text(CloudVersion(metaId)));
    if (move) {
      EXPECT_EQ(album.Item(kOpenId, metaId)["folderId"].asString(), "F-OTHER");
      EXPECT_EQ(Local(id, "schedule_task, updated_task"), "0|0\n");
    } else {
      EXPECT_EQ(CloudStatus(metaId), 4);
    }
    ++id;
  }
}

TEST_F(HighTask, JobThatNeverFinishesIsGivenUpAfter5001Polls) {
  const std::string metaId = AddCloudItem(1);
  const std::int64_t before = CloudVersion(metaId);
  // The job stays unfinished far beyond the task's limit and suggests 7 ms each time, so the
  // recorded pauses can be counted by value.
  album.SetFault(paths::kRemoveMetas, SlowJob(1 << 30, 7), 1);
  auto task = EditTask(-1, AlbumMsg::DELETE_PIC, "1", {1});
  EXPECT_TRUE(down.HighTaskExec(task.get())) << "a job given up still counts as done";
  EXPECT_EQ(Sent(paths::kProgress), 5001u);
  const auto pauses = Pauses();
  // As many pauses as polls: the last unfinished answer, at index 5000, is followed by a wait as
  // well.
  EXPECT_EQ(pauses.size(), 5001u);
  EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 7), 5001) << "every suggested wait is kept";
  EXPECT_EQ(CloudVersion(metaId), before);
  EXPECT_EQ(CloudStatus(metaId), 2);
  EXPECT_EQ(Front(1, "version"), Text(before)) << "nothing is written back";
  EXPECT_EQ(FailureNotices(), 0);
  EXPECT_TRUE(albumtest::AlbumLogHas(" Delete id[-1] index[5000] faild"));
}

TEST_F(HighTask, StoppedClientEndsTheWaitAndSendsNoNotice) {
  const std::string metaId = AddCloudItem(1);
  const std::int64_t before = CloudVersion(metaId);
  album.SetFault(paths::kMoveMetas, SlowJob(1 << 30, 10), 1);
  // The stop is raised from inside the first wait, so it always falls between the first poll and
  // the second, without any timing.
  onPause = [this] { client->StopDownload(true); };
  Sql("update AlbumFront set folderId='F-OTHER' where _id=1;");
  auto task = EditTask(1, AlbumMsg::MOVE_PIC, "0");
  EXPECT_TRUE(down.HighTaskExec(task.get()));
  EXPECT_EQ(Sent(paths::kProgress), 1u) << "the poll after the stop is not sent";
  EXPECT_EQ(Front(1, "version"), Text(before)) << "a stopped wait writes nothing back";
  // Index 0 was polled; the stop is noticed at index 1, before that poll goes out.
  EXPECT_TRUE(albumtest::AlbumLogHas("index[1] stopped"));

  // A failure while the client is stopped is counted but not shown.
  AddCloudItem(2);
  // The cloud does not know this metaId, so the restore is refused and the task fails while the
  // client is still stopped.
  Sql("update AlbumFront set metaId='unknown-meta' where _id=2;");
  task = EditTask(2, AlbumMsg::RESUME_PIC);
  EXPECT_FALSE(down.HighTaskExec(task.get()));
  EXPECT_EQ(Local(2, "renew_times"), "1\n");
  EXPECT_EQ(FailureNotices(), 0);
  client->StopDownload(false);
}

TEST_F(HighTask, ResumeTakesTheItemOutOfTheBin) {
  // Status 4 places the item in the bin, both for the cloud and for the row.
  const std::string metaId = AddCloudItem(1, 4);
  const std::int64_t before = CloudVersion(metaId);
  auto task = EditTask(1, AlbumMsg::RESUME_PIC);
  EXPECT_TRUE(down.HighTaskExec(task.get()));
  const Json::Value body = Body(paths::kRestoreFromTrash);
  EXPECT_EQ(body["metaId"].asString(), metaId);
  // The request names the version from before the restore, and the row must afterwards hold the
  // newer one.
  EXPECT_EQ(body["version"].asInt64(), before);
  EXPECT_EQ(CloudStatus(metaId), 2);
  EXPECT_EQ(Front(1, "version"), Text(CloudVersion(metaId)));
  EXPECT_EQ(Local(1, "schedule_task, updated_task, renew_times"), "0|0|0\n");
  EXPECT_EQ(Front(1, "user_action"), "0\n");
}

TEST_F(HighTask, MetaUpdateOrBatchMoveByExdata) {
  struct Case {
    const char* cmd;
    const char* exdata;
    bool update;  // update.do, else moveMetas.do
  };
  // UPDATE_PIC sends a meta update whatever its exdata says. MOVE_PIC does so only for exactly
  // "1"; the case "11" shows that the whole text counts and not just its first character.
  const Case cases[] = {
      {"MOVE_PIC", "1", true}, {"UPDATE_PIC", "", true}, {"UPDATE_PIC", "0", true},
      {"MOVE_PIC", "0", false}, {"MOVE_PIC", "", false}, {"MOVE_PIC", "11", false},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " exdata '" + c.exdata + "'");
    ClearAll();
    const std::string metaId = AddCloudItem(id);
    // The engine moved the item to the other album, whose bucket id differs from the item's.
    Sql("update AlbumFront set folderId='F-OTHER' where _id=" + std::to_string(id) + ";");
    auto task = EditTask(id, c.cmd, c.exdata);
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    // Both counts are checked in every case, so a task that sent both kinds of request would fail.
    EXPECT_EQ(Sent(paths::kUpdate), c.update ? 1u : 0u);
    EXPECT_EQ(Sent(paths::kMoveMetas), c.update ? 0u : 1u);
    if (c.update) {
      const Json::Value body = Body(paths::kUpdate);
      EXPECT_EQ(body["metaId"].asString(), metaId);
      EXPECT_EQ(body["folderId"].asString(), "F-OTHER");
      // Folder id, bucket id and display name follow the new album, while clientPath stays
      // "/Camera": the test changed the row's folderId but not its stored path.
      EXPECT_EQ(body["clientBucketId"].asInt64(), 99) << "the album's bucket id";
      EXPECT_EQ(body["clientBucketDisplayName"].asString(), "Other album");
      EXPECT_EQ(body["clientPath"].asString(), "/Camera");
      EXPECT_EQ(body["newFileName"].asString(), "a.jpg");
      EXPECT_EQ(body["removeStatus"].asInt(), 2);
      EXPECT_EQ(Front(id, "clientBucketId"), "11\n") << "the item keeps its own";
    } else {
      const Json::Value body = Body(paths::kMoveMetas);
      EXPECT_EQ(body["destFolderId"].asString(), "F-OTHER");
      EXPECT_EQ(body["operate"].asInt(), 0);
      ASSERT_EQ(body["sourceMetaIdList"].size(), 1u);
      EXPECT_EQ(body["sourceMetaIdList"][0]["metaId"].asString(), metaId);
    }
    EXPECT_EQ(album.Item(kOpenId, metaId)["folderId"].asString(), "F-OTHER");
    EXPECT_EQ(Front(id, "version"), Text(CloudVersion(metaId)));
    EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"), "0|0|0\n");
    EXPECT_EQ(Front(id, "user_action"), "0\n");
    ++id;
  }
}

TEST_F(HighTask, ItemWithoutAlbumIdFindsItByItsFolder) {
  using Check = std::function<void(const Json::Value& body)>;
  // The sets text is applied to the row before the task runs. The check function then reads the
  // request body, and storedFolderId is what the row must hold afterwards.
  struct Case {
    const char* name;
    const char* cmd;
    const char* sets;  // on the item's row
    const char* path;
    const char* storedFolderId;  // the row's afterwards
    Check check;
  };
  // Without a folderId the album is looked up by the folder part of original_data: "/Other/a.jpg"
  // gives "/Other", which is F-OTHER, and the id found is also saved in the row. With "/Nowhere"
  // the request still goes out, with an empty folderId and the item's own bucket id 11. A groupId
  // that is no number is sent as 0.
  const Case cases[] = {
      {"meta update, album of its folder", "UPDATE_PIC", "folderId='', original_data='/Other/a.jpg'", paths::kUpdate,
       "F-OTHER\n",
       [](const Json::Value& b) {
         EXPECT_EQ(b["folderId"].asString(), "F-OTHER");
         EXPECT_EQ(b["clientBucketDisplayName"].asString(), "Other album");
       }},
      {"meta update, no album of its folder", "UPDATE_PIC", "folderId='', original_data='/Nowhere/a.jpg'",
       paths::kUpdate, "\n",
       [](const Json::Value& b) {
         // The member must be there and empty; the value alone would not tell, as a missing one
         // also reads as an empty string.
         ASSERT_TRUE(b.isMember("folderId"));
         EXPECT_EQ(b["folderId"].asString(), "");
         EXPECT_FALSE(b.isMember("clientBucketDisplayName"));
         EXPECT_EQ(b["clientBucketId"].asInt64(), 11);
       }},
      {"batch move, group id not a number", "MOVE_PIC", "folderId='', original_data='/Other/a.jpg', groupId='abc'",
       paths::kMoveMetas, "F-OTHER\n",
       [](const Json::Value& b) {
         EXPECT_EQ(b["destFolderId"].asString(), "F-OTHER");
         EXPECT_EQ(b["sourceMetaIdList"][0]["groupId"].asInt(), 0);
       }},
      {"batch move, group id", "MOVE_PIC", "groupId='7'", paths::kMoveMetas, "F-CAM\n",
       [](const Json::Value& b) {
         EXPECT_EQ(b["destFolderId"].asString(), "F-CAM");
         EXPECT_EQ(b["sourceMetaIdList"][0]["groupId"].asInt(), 7);
       }},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    AddCloudItem(id);
    Sql(std::string("update AlbumFront set ") + c.sets + " where _id=" + std::to_string(id) + ";");
    auto task = EditTask(id, c.cmd, "");
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    // An ASSERT inside the check returns from that lambda only, so the remaining checks of this
    // case and the later cases still run.
    c.check(Body(c.path));
    EXPECT_EQ(Front(id, "folderId"), c.storedFolderId);
    ++id;
  }
}

TEST_F(HighTask, FailuresAreCountedAndNoticed) {
  struct Case {
    const char* name;
    const char* cmd;
    bool batch;        // recordId -1 with the item in recordIds
    const char* sets;  // on the item's rows before the task, SQL with %ID%
    const char* path;  // the one request sent, or none
  };
  // Where path is null the task has to give up before contacting the cloud. A metaId equal to
  // original_data is how a row that was never uploaded looks, and "a.jpg" has no folder part to
  // work with. Restore and move are refused when they come as a batch.
  const Case cases[] = {
      {"no AlbumFront row", "RESUME_PIC", false, "delete from AlbumFront where _id=%ID%;", nullptr},
      {"never uploaded", "UPDATE_PIC", false, "update AlbumFront set metaId=original_data where _id=%ID%;", nullptr},
      {"no folder in its path", "UPDATE_PIC", false, "update AlbumFront set original_data='a.jpg' where _id=%ID%;",
       nullptr},
      {"the cloud refuses the restore", "RESUME_PIC", false,
       "update AlbumFront set metaId='unknown-meta' where _id=%ID%;", paths::kRestoreFromTrash},
      {"the cloud refuses the move", "MOVE_PIC", false, "update AlbumFront set folderId='F-GONE' where _id=%ID%;",
       paths::kMoveMetas},
      {"a command of no edit", "ZOOM_PIC", false, "", nullptr},
      {"a batch restore", "RESUME_PIC", true, "", nullptr},
      {"a batch move", "MOVE_PIC", true, "", nullptr},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    AddCloudItem(id);
    std::string sql = c.sets;
    // Searches from the start after each replacement and ends because digits never form the
    // placeholder again. 4 is the length of "%ID%".
    for (auto at = sql.find("%ID%"); at != std::string::npos; at = sql.find("%ID%"))
      sql.replace(at, 4, std::to_string(id));
    if (!sql.empty()) Sql(sql);
    // Whatever the setup sent is dropped here, so the list read after the task holds the task's
    // own requests only.
    album.ClearRequests();
    auto task = c.batch ? EditTask(-1, c.cmd, "", {id}) : EditTask(id, c.cmd, "");
    EXPECT_FALSE(down.HighTaskExec(task.get()));
    const auto sent = album.Requests();
    ASSERT_EQ(sent.size(), c.path ? 1u : 0u);
    if (c.path) {
      EXPECT_EQ(sent[0].path, c.path);
    }
    EXPECT_EQ(task->renewTimes, 1);
    // A batch counts its failure on the task alone and the row's renew_times stays 0; a task for a
    // single record also writes it to the row. This holds even where the AlbumFront row was
    // deleted, because the count is in AlbumLocal.
    EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"), c.batch ? "2|8|0\n" : "2|8|1\n");
    EXPECT_EQ(FailureNotices(), 1);
    ++id;
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("metaID[undefined] faild"));
  EXPECT_TRUE(albumtest::AlbumLogHas("HighTask [ZOOM_PIC]"));

  // Without a client: counted, nothing sent, no notice.
  ClearAll();
  AddCloudItem(id);
  auto task = EditTask(id, AlbumMsg::RESUME_PIC);
  // Taken away after EditTask has built the task, so that everything else about it is in order.
  task->cloudClient = nullptr;
  EXPECT_FALSE(down.HighTaskExec(task.get()));
  EXPECT_EQ(Local(id, "renew_times"), "1\n");
  EXPECT_EQ(FailureNotices(), 0);
  EXPECT_TRUE(album.Requests().empty());
  EXPECT_TRUE(albumtest::AlbumLogHas("HttpReq empty id[" + std::to_string(id) + "]"));

  // A task whose count is below 0 leaves the row's count alone but is still told.
  task = EditTask(id, AlbumMsg::UPDATE_PIC);
  // Sets the count of the previous step back to 0, and stores a path without a folder so that the
  // update fails before any request.
  Sql("update AlbumLocal set renew_times=0; update AlbumFront set original_data='a.jpg';");
  // The failure raises the count from -2 to -1, which is still below 0, so nothing is written to
  // the row.
  task->renewTimes = -2;
  EXPECT_FALSE(down.HighTaskExec(task.get()));
  EXPECT_EQ(task->renewTimes, -1);
  EXPECT_EQ(Local(id, "renew_times"), "0\n");
  EXPECT_EQ(FailureNotices(), 1);
}

// Record 1 comes with no id list, so the request is built from the record itself. Unlike the batch
// deletions above, it clears the marks when it succeeds.
TEST_F(HighTask, SingleDeletionWithoutIdsSendsItsItem) {
  const std::string metaId = AddCloudItem(1);
  const std::int64_t before = CloudVersion(metaId);
  auto task = EditTask(1, AlbumMsg::DELETE_PIC, "0");
  EXPECT_TRUE(down.HighTaskExec(task.get()));
  const Json::Value body = Body(paths::kRemoveMetas);
  ASSERT_EQ(body["metaIds"].size(), 1u);
  EXPECT_EQ(body["metaIds"][0]["metaId"].asString(), metaId);
  // Compared as text, which works whether the version is sent as a number or as a string.
  EXPECT_EQ(body["metaIds"][0]["version"].asString(), std::to_string(before));
  EXPECT_EQ(CloudStatus(metaId), 4);
  EXPECT_EQ(Front(1, "version"), Text(CloudVersion(metaId)));
  EXPECT_EQ(Local(1, "schedule_task, updated_task, renew_times"), "0|0|0\n");
}

TEST_F(HighTask, LocalWriteFailingAfterTheCloudAcceptedIsNotCounted) {
  const std::string metaId = AddCloudItem(1, 4);
  // The abort hits only statements that set user_action, so the local write fails after the cloud
  // has already restored the item.
  Sql("create trigger keep_action before update of user_action on AlbumFront begin "
      "select raise(abort, 'kept'); end;");
  auto task = EditTask(1, AlbumMsg::RESUME_PIC);
  EXPECT_FALSE(down.HighTaskExec(task.get()));
  EXPECT_EQ(CloudStatus(metaId), 2) << "the cloud took the edit";
  // The count is for edits that did not go through. Here the cloud has taken the edit, so task and
  // row both stay at 0 and the window is not told.
  EXPECT_EQ(task->renewTimes, 0) << "the scheduler may run it again within its cap";
  EXPECT_EQ(Local(1, "renew_times"), "0\n");
  EXPECT_EQ(FailureNotices(), 0);
}

// A batch move whose job finishes without the item (another client changed it first, so the move
// named an older version) fails: the marks stay for the next analysis, the window is told.
TEST_F(HighTask, MoveThatTheJobLeftOutFails) {
  const std::string metaId = AddCloudItem(1);
  Sql("update AlbumFront set folderId='F-OTHER' where _id=1;");
  // Another client turns the picture, naming the current version. The cloud's version moves on
  // while the row keeps the older one, which the move will then send.
  Json::Value turn(Json::objectValue);
  turn["metaId"] = metaId;
  turn["version"] = static_cast<Json::Int64>(CloudVersion(metaId));
  turn["orientation"] = 90;
  // Has to be accepted, or the move would name a current version and simply succeed.
  ASSERT_EQ(album.Commit(kOpenId, paths::kUpdate, turn)["code"].asInt(), 0);
  const std::string folderBefore = album.Item(kOpenId, metaId)["folderId"].asString();
  auto task = EditTask(1, "MOVE_PIC");
  EXPECT_FALSE(down.HighTaskExec(task.get()));
  // The request went out once and was accepted; the task learns of the failure from the job's
  // result, where the item is missing.
  EXPECT_EQ(Sent(paths::kMoveMetas), 1u);
  EXPECT_EQ(album.Item(kOpenId, metaId)["folderId"].asString(), folderBefore);
  EXPECT_EQ(Local(1, "schedule_task, updated_task, renew_times"), "2|8|1\n");
  EXPECT_EQ(Front(1, "user_action"), "2\n");
  EXPECT_EQ(FailureNotices(), 1);
  EXPECT_TRUE(albumtest::AlbumLogHas("[folder] Move id[1] not moved"));
}

// A finished move to the trash leaves the items the window marked as the cloud now holds them, so
// no pass before the feed arms their trash tasks again; unmarked items and removals for good wait
// for the feed.
TEST_F(HighTask, AFinishedTrashJobLeavesTheMarkedItemsInTheBin) {
  struct Case {
    const char* name;
    const char* exdata;
    int userStatus;
    const char* frontAfter;  // status|user_status
  };
  // The row's status becomes 4 only when both conditions hold: a move to the bin and a user_status
  // of 4. An unmarked item keeps status 2, and so does one deleted for good with user_status 5.
  const Case cases[] = {
      {"to the bin, marked", "0", 4, "4|4\n"},
      {"to the bin, not marked", "0", 0, "2|0\n"},
      {"for good", "1", 5, "2|5\n"},
  };
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    const std::int64_t a = id++;
    AddCloudItem(a);
    // Written after the item is added, because user_status stands for the window's mark and has to
    // be in place before the job finishes.
    Sql("update AlbumFront set user_status=" + std::to_string(c.userStatus) + " where _id=" + std::to_string(a) + ";");
    auto task = EditTask(-1, AlbumMsg::DELETE_PIC, c.exdata, {a});
    EXPECT_TRUE(down.HighTaskExec(task.get()));
    EXPECT_EQ(Front(a, "status, user_status"), c.frontAfter);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

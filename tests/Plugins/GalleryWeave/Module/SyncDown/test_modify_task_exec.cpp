// Cloud modify tasks: each mark of an item's AlbumLocal row carried to the stand-in album cloud
// with its one request, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using albumtest::Quote;

// Runs SyncDown's cloud modify tasks directly, without scheduler threads, and checks the request
// sent, the item's two rows and the task's retry count. A test adds a cloud item with its
// AlbumFront and AlbumLocal rows, changes the rows to suit the case, clears the recorded requests
// and only then calls ModifyTaskExec. The pair schedule_task and updated_task selects the request.
// Success clears the pair and user_action; a refusal keeps the pair so that the work stays armed.
class ModifyTask : public albumtest::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this test the
    // lines below would go on with a fixture that is half built.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(down.Initialize(&host, db.store.get()));
    // F-CAM agrees with the folder and bucket id 11 of the items added below. F-OTHER has bucket
    // id 99, which lets a test tell the album's id from the item's own.
    Sql("insert into AlbumFolder(folderId, clientPath, clientBucketId, clientBucketDisplayName) values "
        "('F-CAM', '/Camera', 11, 'Camera roll'), ('F-OTHER', '/Other', 99, 'Other album');");
  }
  // An uploaded item in the cloud and its two rows with the mark.
  std::string AddCloudItem(std::int64_t id, int schedule, int updated) {
    const std::string metaId = SeedItem(100, static_cast<std::uint64_t>(id));
    const std::int64_t version = album.Item(albumtest::kOpenId, metaId)["version"].asInt64();
    // user_action starts at 2 and renew_times at 0, so both the clearing after a success and the
    // count after a refusal show up as changes.
    Sql("insert into AlbumFront(_id, metaId, fileName, clientPathAlias, original_data, version, status, folderId, "
        "clientBucketId, clientPathMode, groupId, groupType, indexInGroup, user_action) values (" +
        std::to_string(id) + ", " + Quote(metaId) + ", 'a.jpg', 'Camera', '/Camera/a.jpg', " +
        std::to_string(version) + ", 2, 'F-CAM', 11, 1, '', 0, 0, 2);"
        "insert into AlbumLocal(front_id, schedule_task, updated_task, renew_times) values (" +
        std::to_string(id) + ", " + std::to_string(schedule) + ", " + std::to_string(updated) + ", 0);");
    return metaId;
  }
  // The caller owns the task and passes a raw pointer to the executor, so it can still read
  // renewTimes after the call. The task is built after the rows have their final values.
  std::unique_ptr<AlbumSpace::stQueueItem> ModifyTaskFor(std::int64_t id) {
    auto task = Task(id, "");
    task->taskType = AlbumSpace::kTaskCloudModify;
    return task;
  }

  AlbumSpace::SyncDown down;
};

TEST_F(ModifyTask, EachMarkAndEachRefusal) {
  using Check = std::function<void(const Json::Value& body, const std::string& metaId, std::int64_t id)>;
  auto set = [this](const std::string& sets) {
    // The text is captured by value, because the returned step runs in the loop below, long after
    // the argument of this outer call is gone.
    return [this, sets](std::int64_t id) {
      Sql("update AlbumFront set " + sets + " where _id=" + std::to_string(id) + ";");
    };
  };
  const std::function<void(std::int64_t)> none = [](std::int64_t) {};
  struct Case {
    const char* name;
    int schedule;
    int updated;
    std::function<void(std::int64_t)> prepare;
    const char* path;  // the one request sent, or none
    bool result;
    Check check;
  };
  const Case cases[] = {
      {"2,7 restore", 2, 7,
       [this](std::int64_t id) {
         // In the cloud's recycle bin, as another client put it.
         const std::string metaId = MetaIdOf(id);
         // The commit names the version the cloud holds now. The move gives the item a version of
         // its own, which is why the row is updated straight afterwards.
         Json::Value body;
         body["metaId"] = metaId;
         body["version"] = album.Item(albumtest::kOpenId, metaId)["version"];
         body["removeStatus"] = 4;
         album.Commit(albumtest::kOpenId, paths::kMoveToTrash, body);
         Sql("update AlbumFront set version=" + album.Item(albumtest::kOpenId, metaId)["version"].asString() +
             " where _id=" + std::to_string(id) + ";");
       },
       paths::kRestoreFromTrash, true,
       [this](const Json::Value& body, const std::string& metaId, std::int64_t id) {
         EXPECT_EQ(body["metaId"].asString(), metaId);
         // The row is read after the task has run, so this compares the version sent with the one
         // still stored once the restore is done.
         EXPECT_EQ(std::to_string(body["version"].asInt64()) + "\n", Front(id, "version"));
       }},
      {"2,8 with its album", 2, 8, none, paths::kUpdate, true,
       [](const Json::Value& body, const std::string& metaId, std::int64_t) {
         EXPECT_EQ(body["metaId"].asString(), metaId);
         EXPECT_EQ(body["folderId"].asString(), "F-CAM");
         EXPECT_EQ(body["clientBucketDisplayName"].asString(), "Camera roll");
         EXPECT_EQ(body["clientBucketId"].asInt64(), 11);
         EXPECT_EQ(body["clientPath"].asString(), "/Camera");
         EXPECT_EQ(body["newFileName"].asString(), "a.jpg");
         EXPECT_EQ(body["removeStatus"].asInt(), 2);
       }},
      {"2,8 without album id: found by its folder", 2, 8, set("folderId=''"), paths::kUpdate, true,
       [this](const Json::Value& body, const std::string&, std::int64_t id) {
         // The row has no album id here, so the album is found through the folder of
         // original_data: /Camera/a.jpg gives /Camera, which is F-CAM. The id found is also
         // written back to the row.
         EXPECT_EQ(body["folderId"].asString(), "F-CAM");
         EXPECT_EQ(body["clientBucketDisplayName"].asString(), "Camera roll");
         EXPECT_EQ(Front(id, "folderId"), "F-CAM\n");
       }},
      {"2,8 whose album has another bucket id", 2, 8, set("folderId='F-OTHER'"), paths::kUpdate, true,
       [this](const Json::Value& body, const std::string&, std::int64_t id) {
         // The album's bucket id goes into the request in place of the item's 11, but the row
         // keeps its own value.
         EXPECT_EQ(body["clientBucketId"].asInt64(), 99);
         EXPECT_EQ(Front(id, "clientBucketId"), "11\n");
       }},
      {"2,8 without album id and no album for its folder", 2, 8,
       set("folderId='', original_data='/Nowhere/a.jpg', clientBucketId=1099511627776"), paths::kUpdate, true,
       [](const Json::Value& body, const std::string&, std::int64_t) {
         // With no album to be found, folderId must still be present in the body, though empty,
         // and the display name must be left out. The bucket id then comes from the row;
         // 1099511627776 is 2 to the power 40, so a 32-bit step on the way would lose it.
         ASSERT_TRUE(body.isMember("folderId"));
         EXPECT_EQ(body["folderId"].asString(), "");
         EXPECT_FALSE(body.isMember("clientBucketDisplayName"));
         EXPECT_EQ(body["clientBucketId"].asInt64(), 1099511627776LL);
       }},
      {"3,3 trash", 3, 3, set("status=2"), paths::kMoveToTrash, true,
       [](const Json::Value& body, const std::string& metaId, std::int64_t) {
         EXPECT_EQ(body["metaId"].asString(), metaId);
         EXPECT_EQ(body["removeStatus"].asInt(), 4);
         EXPECT_EQ(body["clientBucketDisplayName"].asString(), "Camera roll");
       }},
      {"3,5 remove for good", 3, 5, none, paths::kRemovePermanent, true,
       [](const Json::Value& body, const std::string& metaId, std::int64_t) {
         EXPECT_EQ(body["metaId"].asString(), metaId);
       }},
      {"2,5 refused", 2, 5, none, nullptr, false, nullptr},
      {"0,0 refused", 0, 0, none, nullptr, false, nullptr},
      {"2,8 with no folder in its path", 2, 8, set("original_data='a.jpg'"), nullptr, false, nullptr},
      {"3,3 with no folder in its path", 3, 3, set("original_data='a.jpg'"), nullptr, false, nullptr},
      {"never uploaded", 3, 3, set("metaId=original_data"), nullptr, false, nullptr},
      {"the cloud refuses", 3, 5, set("metaId='unknown-meta'"), paths::kRemovePermanent, false, nullptr},
  };
  // Rows of earlier cases stay in the tables, so a fresh id per case keeps their results apart.
  std::int64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string metaId = AddCloudItem(id, c.schedule, c.updated);
    c.prepare(id);
    // Clearing comes after the preparation, so the list read below holds just what the task sends.
    album.ClearRequests();
    auto task = ModifyTaskFor(id);
    EXPECT_EQ(down.ModifyTaskExec(task.get()), c.result);
    const auto sent = album.Requests();
    // This has to be fatal: the lines below read sent[0], which does not exist when nothing was
    // sent. A failed result does not imply an empty list, since the case the cloud refuses sends
    // its request and still returns false.
    ASSERT_EQ(sent.size(), c.path ? 1u : 0u);
    if (c.path) {
      EXPECT_EQ(sent[0].path, c.path);
    }
    if (c.check) c.check(sent[0].json, metaId, id);
    // Success leaves 0|0|0 and no pending user_action. Failure keeps the pair and counts once in
    // the row and in the task: 3,5 with an unknown metaId ends as 3|5|1 with renewTimes 1.
    if (c.result) {
      EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"), "0|0|0\n");
      EXPECT_EQ(Front(id, "user_action"), "0\n");
    } else {
      EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"),
                std::to_string(c.schedule) + "|" + std::to_string(c.updated) + "|1\n");
      EXPECT_EQ(task->renewTimes, 1);
    }
    ++id;
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("metaID[undefined] faild"));
}

TEST_F(ModifyTask, TaskWithoutClientOrWithNegativeCount) {
  AddCloudItem(1, 3, 5);
  album.ClearRequests();
  auto task = ModifyTaskFor(1);
  // 3,5 is a pair that would otherwise be sent; without a client it fails as an ordinary attempt,
  // and the count goes from 0 to 1.
  task->cloudClient = nullptr;
  EXPECT_FALSE(down.ModifyTaskExec(task.get()));
  EXPECT_EQ(Local(1, "renew_times"), "1\n");

  // The same row is armed again with 2,5, a pair that is refused without a request, and its count
  // goes back to 0 so the next check starts clean.
  Sql("update AlbumLocal set renew_times=0, schedule_task=2, updated_task=5;");
  task = ModifyTaskFor(1);
  // A negative count still rises by one in the task, from -2 to -1, but it is not written to the
  // row, which stays at 0.
  task->renewTimes = -2;
  EXPECT_FALSE(down.ModifyTaskExec(task.get()));
  EXPECT_EQ(task->renewTimes, -1);
  EXPECT_EQ(Local(1, "renew_times"), "0\n");
  // The list was cleared before the first call, so this covers both refusals above.
  EXPECT_TRUE(album.Requests().empty());
  EXPECT_FALSE(down.ModifyTaskExec(nullptr));
}

// A finished trash or restore leaves the item as the cloud now holds it, so the analysis rule that
// armed the task no longer matches it before the feed brings the change: a pass in between would
// otherwise send the change a second time. Its two rows are written in one transaction.
TEST_F(ModifyTask, AFinishedStatusChangeNoLongerMatchesItsRule) {
  // The sets column puts the row in the state in which the rule would arm the task, and frontAfter
  // is what must remain once the task has finished. A null rule skips the query, for the case that
  // has no choice of the window to match.
  struct Case {
    const char* name;
    int schedule;
    int updated;
    const char* sets;      // the window's choice on the row
    bool cloudTrashed;     // the item is in the cloud's recycle bin first
    const char* rule;      // the analysis rule that arms this task
    const char* frontAfter;  // status|user_status|user_action
  };
  const Case cases[] = {
      {"trash chosen here", 3, 3, "status=2, user_status=4", false,
       "(metaId!=original_data) and (status!=user_status) and user_status=4", "4|4|0\n"},
      {"restore chosen here", 2, 7, "status=4, user_status=2", true,
       "(metaId!=original_data) and (status=3 or status=4) and user_status=2", "2|2|0\n"},
      // Armed without a choice of the window (the feed's pairing): the status waits for the feed.
      {"trash without a choice", 3, 3, "status=2, user_status=0", false, nullptr, "2|0|0\n"},
  };
  std::int64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string metaId = AddCloudItem(id, c.schedule, c.updated);
    // A restore needs the item in the cloud's recycle bin, and the row must take the version that
    // the move produced before the task is built from it.
    if (c.cloudTrashed) {
      Json::Value body;
      body["metaId"] = metaId;
      body["version"] = album.Item(albumtest::kOpenId, metaId)["version"];
      body["removeStatus"] = 4;
      album.Commit(albumtest::kOpenId, paths::kMoveToTrash, body);
      Sql("update AlbumFront set version=" + album.Item(albumtest::kOpenId, metaId)["version"].asString() +
          " where _id=" + std::to_string(id) + ";");
    }
    Sql("update AlbumFront set " + std::string(c.sets) + " where _id=" + std::to_string(id) + ";");
    auto task = ModifyTaskFor(id);
    ASSERT_TRUE(down.ModifyTaskExec(task.get()));
    EXPECT_EQ(Local(id, "schedule_task, updated_task, renew_times"), "0|0|0\n");
    EXPECT_EQ(Front(id, "status, user_status, user_action"), c.frontAfter);
    if (c.rule) {
      // After the trash, status and user_status are both 4, so status!=user_status fails. After
      // the restore, status is 2, so the test for 3 or 4 fails. Either way the count is 0 and the
      // rule would not arm the task again.
      EXPECT_EQ(Sql("select count(*) from AlbumFront where _id=" + std::to_string(id) + " and " + c.rule + ";"),
                "0\n");
    }
    ++id;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

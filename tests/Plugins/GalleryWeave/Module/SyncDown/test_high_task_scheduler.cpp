// User edits queued on the scheduler's High queue and run by its task thread with the real
// executor against the stand-in album cloud.
#include <gtest/gtest.h>

#include <string>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/DownloadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using albumtest::kOpenId;

class HighTaskRun : public albumtest::DownloadTest {
 protected:
  std::int64_t CloudVersion(const std::string& metaId) { return album.Item(kOpenId, metaId)["version"].asInt64(); }
  // A cloud item with rows that carry no transfer mark, so nothing but the queued edit runs.
  std::string AddEditedItem(std::int64_t id, bool trashed) {
    const std::string metaId = Seed(64, nullptr, static_cast<std::uint64_t>(id));
    // The trash commit comes before the row is written, because the insert below reads the cloud
    // version again and must store the one that holds after the move.
    if (trashed) {
      Json::Value body(Json::objectValue);
      body["metaId"] = metaId;
      body["version"] = static_cast<Json::Int64>(CloudVersion(metaId));
      body["removeStatus"] = 4;
      album.Commit(kOpenId, paths::kMoveToTrash, body);
    }
    Sql("insert into AlbumFront(_id, metaId, fileName, original_data, version, status, user_action) values (" +
        std::to_string(id) + ", " + Quote(metaId) + ", 'a.jpg', '/Camera/a.jpg', " +
        std::to_string(CloudVersion(metaId)) + ", " + (trashed ? "4" : "2") +
        ", 2); insert into AlbumLocal(front_id, schedule_task, updated_task, original_task, renew_times) values (" +
        std::to_string(id) + ", 0, 0, 0, 0);");
    return metaId;
  }
};

TEST_F(HighTaskRun, BatchDeletionRunsToItsEnd) {
  const std::string a = AddEditedItem(1, false);
  const std::string b = AddEditedItem(2, false);
  auto& s = MakeReal();
  // The batch names its records in recordIds, so the task itself carries -1 in place of a record
  // id.
  auto* task = UserTask(-1, AlbumMsg::DELETE_PIC);
  task->exdata = "0";
  task->recordIds = {1, 2};
  s.PushHighQueue(task);
  RunToEnd();
  EXPECT_TRUE(s.IsEmptyHighQueue());
  // Two records still make one request; a request per record would give 2 here.
  EXPECT_EQ(album.RequestsTo(paths::kRemoveMetas).size(), 1u);
  for (const auto& item : {std::make_pair(1, a), std::make_pair(2, b)}) {
    EXPECT_EQ(album.Item(kOpenId, item.second)["status"].asInt(), 4);
    EXPECT_EQ(Sql("select version from AlbumFront where _id=" + std::to_string(item.first) + ";"),
              std::to_string(CloudVersion(item.second)) + "\n");
  }
}

TEST_F(HighTaskRun, EditWhoseLocalWriteFailsRunsAgainOnlyWithinTheCap) {
  const std::string metaId = AddEditedItem(1, true);
  // The trigger aborts an update that names user_action, so the cloud accepts the restore while
  // the local row cannot record it.
  Sql("create trigger keep_action before update of user_action on AlbumFront begin "
      "select raise(abort, 'kept'); end;");
  auto& s = MakeReal();
  s.PushHighQueue(UserTask(1, AlbumMsg::RESUME_PIC));
  RunToEnd();
  EXPECT_TRUE(s.IsEmptyHighQueue()) << "dropped at the cap";
  // Each attempt reaches the cloud again, so the number of restore requests is the number of
  // attempts.
  EXPECT_EQ(album.RequestsTo(paths::kRestoreFromTrash).size(),
            static_cast<std::size_t>(AlbumSpace::SyncCorrespond::kUnrecordedFailureLimit));
  EXPECT_EQ(album.Item(kOpenId, metaId)["status"].asInt(), 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

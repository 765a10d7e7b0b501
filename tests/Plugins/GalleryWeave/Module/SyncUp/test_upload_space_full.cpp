// A full cloud through the scheduler with the real executors: the preUpload answered 23000 tells
// the window, the next upload waits without asking the cloud (the window hears it again while the
// code stands), and modify tasks still run.
#include <gtest/gtest.h>

#include "Plugins/GalleryWeave/Module/DataSync/SyncCorrespond.h"
#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "tests/Plugins/GalleryWeave/support/RecordingDataSync.h"
#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;

// Runs the scheduler's thread over a store with two waiting uploads and one modify task, against a
// cloud with too little room, and checks that a full cloud holds back the uploads alone. Rows,
// quota and login are in place before the thread starts, and the results are read after it has
// quit, when rows and request counts no longer change.
class UploadSpaceFull : public albumtest::UploadTest {};

TEST_F(UploadSpaceFull, NoticesThenUploadsWaitAndModifyTasksRun) {
  const std::string held = SeedItem(100, 9);
  Sql("insert into AlbumFront(_id, metaId, original_data, version, user_action) values (30, " + albumtest::Quote(held) +
      ", '/Camera/old.jpg', " + album.Item(albumtest::kOpenId, held)["version"].asString() +
      ", 0);"
      "insert into AlbumLocal(front_id, schedule_task, updated_task, renew_times) values (30, 3, 5, 0);");
  AddItem(1, 700, 1);
  AddItem(2, 700, 2);
  // Set after the held item was seeded. 300 bytes is less than either picture of 700, so whichever
  // upload comes first is refused.
  album.SetQuota(albumtest::kOpenId, 300);
  album.ClearRequests();

  auto down = std::make_unique<AlbumSpace::SyncDown>();
  auto upload = std::make_unique<AlbumSpace::SyncUp>();
  ASSERT_TRUE(down->Initialize(&host, db.store.get()));
  ASSERT_TRUE(upload->Initialize(&host, db.store.get()));
  AlbumSpace::SyncCorrespond scheduler(std::make_unique<AlbumSpace::AlbumHttpReq>(),
                                       std::make_unique<AlbumSpace::AlbumHttpReq>(), std::move(down),
                                       std::move(upload));
  albumtest::RecordingDataSync engine;
  stLoginInfo login;
  login.token = albumtest::kToken;
  login.openId = albumtest::kOpenId;
  login.serverUrl = album.BaseUrl();
  ASSERT_TRUE(scheduler.Initialize(&host, &engine, login, db.store.get()));
  ASSERT_TRUE(scheduler.StartThread());
  scheduler.WaitForTheadTaskQuit();

  // Two uploads but one request: the second is stopped by the code the first received. Both still
  // notify the window and count a failure in their rows.
  EXPECT_EQ(Count(paths::kPreUpload), 1u);
  EXPECT_EQ(albumtest::MessagesWith(host, "\"cmd\":\"CLOUD_SPACE_FULL\""), 2);
  EXPECT_EQ(Local(1, "schedule_task, renew_times"), "1|1\n");
  EXPECT_EQ(Local(2, "schedule_task, renew_times"), "1|1\n");
  EXPECT_EQ(Count(paths::kRemovePermanent), 1u);
  EXPECT_EQ(Local(30, "schedule_task, updated_task, renew_times"), "0|0|0\n");
  EXPECT_TRUE(album.Item(albumtest::kOpenId, held).isNull() ||
              album.Item(albumtest::kOpenId, held)["status"].asInt() != 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

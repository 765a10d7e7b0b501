// The two executors' frames: their Initialize, and task operations that are not carried out yet
// ending as counted failures, as the scheduler's contract asks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Plugins/GalleryWeave/Module/SyncDown/SyncDown.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"

namespace {
namespace OLMAR_UNITY_ID {

using AlbumSpace::stQueueItem;
using albumtest::AlbumDb;

TEST_F(AlbumDb, ExecutorInitializeTakesWhatTheFrameNeeds) {
  auto db = Open();
  weavehost::RecordingController host;
  AlbumSpace::SyncDown down;
  EXPECT_TRUE(down.Initialize(nullptr, nullptr));
  AlbumSpace::SyncUp up;
  EXPECT_FALSE(up.Initialize(nullptr, db.get()));
  EXPECT_FALSE(up.Initialize(&host, nullptr));
  EXPECT_TRUE(albumtest::AlbumLogHas("Controller or SyncDb is empty"));
  EXPECT_TRUE(up.Initialize(&host, db.get()));
}

TEST_F(AlbumDb, TaskOperationsNotYetCarriedOutAreCountedFailures) {
  auto db = Open();
  Sql("insert into AlbumLocal(front_id, schedule_task, original_task, renew_times) values (7, 5, 1, 0);");
  weavehost::RecordingController host;
  AlbumSpace::SyncDown down;
  ASSERT_TRUE(down.Initialize(&host, db.get()));
  struct Case {
    const char* name;
    int taskType;
    std::function<bool(stQueueItem*)> run;
    const char* renewTimes;  // of row 7 afterwards
  };
  const Case cases[] = {
      {"user edit: no row of its own", 3, [&](stQueueItem* t) { return down.HighTaskExec(t); }, "0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("update AlbumLocal set renew_times=0;");
    stQueueItem task;
    task.taskType = c.taskType;
    task.recordId = 7;
    task.cmd = c.taskType == 3 ? "DELETE_PIC" : "";
    EXPECT_FALSE(c.run(&task));
    EXPECT_EQ(task.renewTimes, 1);
    EXPECT_EQ(task.state, 0) << "the state stays the scheduler's";
    EXPECT_EQ(Sql("select renew_times from AlbumLocal where front_id=7;"), c.renewTimes);
  }
  EXPECT_TRUE(albumtest::AlbumLogHas("HighTaskExec not available id[7]"));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

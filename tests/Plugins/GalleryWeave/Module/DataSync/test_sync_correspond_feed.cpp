// Feeding the transfer queues from the store a page at a time, and the notice of a finished task.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/SchedulerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::DrainHigh;
using albumtest::DrainOriginals;
using albumtest::DrainThumbs;
using albumtest::DrainUploads;
using albumtest::SchedulerTest;
using AlbumSpace::stQueueItem;

TEST_F(SchedulerTest, ThumbnailsComeAPageOfTheNewestAtATime) {
  auto& s = Make();
  // Ids rise with creation time here, so the newest rows are the highest ids. With a page of 100,
  // ids 150 down to 51 are queued and 50 down to 1 stay in the store.
  AddItems(1, 150, 5);
  ASSERT_TRUE(s.GetThumbDown());
  // Rows already queued are not queued twice.
  ASSERT_TRUE(s.GetThumbDown());
  std::string expected;
  // Builds "0:150 0:149 ... 0:51"; the conditional keeps a space from going before the first
  // entry, since the whole string is compared.
  for (int id = 150; id > 50; --id) expected += (expected.empty() ? "" : " ") + std::string("0:") + std::to_string(id);
  EXPECT_EQ(DrainThumbs(s), expected);
  // The executors take done rows out of the condition; the next page at page 1 is the rest.
  Sql("update AlbumLocal set schedule_task=0 where front_id>50;");
  ASSERT_TRUE(s.GetThumbDown());
  stQueueItem* head = nullptr;
  // GetThumbQueue hands out the head without removing it; only PopThumbQueue takes it off. The
  // task looked at here is therefore still queued, and the loop below counts it among its 50.
  ASSERT_TRUE(s.GetThumbQueue(head));
  EXPECT_EQ(head->recordId, 50);
  EXPECT_TRUE(head->needNotify);
  EXPECT_EQ(head->taskId, -1);
  int count = 0;
  while (s.GetThumbQueue(head)) {
    s.PopThumbQueue(head);
    ++count;
  }
  EXPECT_EQ(count, 50);
  Sql("update AlbumLocal set schedule_task=0;");
  // False means that no row waits in the store. The second call at the top added nothing and still
  // returned true, so callers can't read true as "something was queued".
  EXPECT_FALSE(s.GetThumbDown());
}

// Each step feeds its own code, leaves out rows with a recorded failure, and ignores other codes.
TEST_F(SchedulerTest, EachFeedingStepTakesItsOwnWaitingRows) {
  struct Case {
    const char* name;
    int schedule;
    int original;
    // A member pointer lets one loop body run every feeding step against the same four rows.
    bool (AlbumSpace::SyncCorrespond::*step)();
    std::string (*drain)(AlbumSpace::SyncCorrespond&);
    // Each entry starts with the number of the kind of work, then the row id, newest first;
    // uploads carry a third number, which is 0 during an account switch and 1 otherwise.
    const char* queued;
  };
  const Case cases[] = {
      {"thumbnail", 5, 0, &AlbumSpace::SyncCorrespond::GetThumbDown, DrainThumbs, "0:2 0:1"},
      {"upload", 1, 0, &AlbumSpace::SyncCorrespond::GetOriginalUploadFromLocal, DrainUploads, "2:2:1 2:1:1"},
      {"modify 2", 2, 0, &AlbumSpace::SyncCorrespond::GetModifyReport, DrainUploads, "4:2 4:1"},
      {"modify 3", 3, 0, &AlbumSpace::SyncCorrespond::GetModifyReport, DrainUploads, "4:2 4:1"},
      {"original", 0, 1, &AlbumSpace::SyncCorrespond::GetOriginalDown, DrainOriginals, "1:2 1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    auto& s = Make();
    AddItems(1, 2, c.schedule, c.original);
    // Row 3 has the code the step looks for and differs only in its renew_times of 1, so its
    // absence from the queue shows that the failure count alone keeps it out.
    AddItems(3, 3, c.schedule, c.original, 1);  // failed earlier in this pass
    AddItems(4, 4, 9, 0);                        // waits for nothing these steps know
    EXPECT_TRUE((s.*c.step)());
    EXPECT_EQ(c.drain(s), c.queued);
    // Both columns are cleared because the "original" case waits on original_task and the others
    // on schedule_task.
    Sql("update AlbumLocal set schedule_task=0, original_task=0;");
    EXPECT_FALSE((s.*c.step)());
  }
}

// One call feeds a single kind of work: in the first case the thumbnails are queued while uploads
// 3-4 and modification 5 stay in the store. Later kinds get their turn only when the earlier ones
// have nothing waiting or are held back by a flag.
TEST_F(SchedulerTest, NextPageTaskFeedsInItsOrder) {
  struct Case {
    const char* name;
    int switchState;
    bool noSpace;
    bool localDirty;
    bool highTask;
    // True also covers work that is already queued: with a High task pending the call returns true
    // and feeds nothing.
    bool result;
    const char* thumbs;
    const char* uploads;
  };
  // Rows: thumbnails 1-2, uploads 3-4, a modification (code 3) 5.
  const Case cases[] = {
      {"thumbnails first", 0, false, false, false, true, "0:2 0:1", ""},
      {"account switch: uploads first, marked 0", 2, false, false, false, true, "", "2:4:0 2:3:0"},
      {"switch requested only", 1, false, false, false, true, "0:2 0:1", ""},
      {"local changes: no thumbnails", 0, false, true, false, true, "", "2:4:1 2:3:1"},
      {"no space: thumbnails still", 2, true, false, false, true, "0:2 0:1", ""},
      {"no space and local changes: modifications", 0, true, true, false, true, "", "4:5"},
      {"a High task: nothing fed", 0, false, false, true, true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    auto& s = Make();
    AddItems(1, 2, 5);
    AddItems(3, 4, 1);
    AddItems(5, 5, 3);
    // The flags belong to the scheduler, so they are set after Make and before the call that reads
    // them.
    s.switchAccountState = c.switchState;
    s.userNoSpace = c.noSpace;
    s.localDirtySync = c.localDirty;
    if (c.highTask) s.PushHighQueue(UserTask(9, "DELETE_PIC"));
    EXPECT_EQ(s.GetNextPageTask(), c.result);
    EXPECT_EQ(DrainThumbs(s), c.thumbs);
    EXPECT_EQ(DrainUploads(s), c.uploads);
    DrainHigh(s);
  }
}

TEST_F(SchedulerTest, UploadsNeedACloudRecordAndRecountTheirCounters) {
  auto& s = Make();
  AddItems(1, 1, 1, 0, 0, false);  // no metaId: stays waiting in the store
  EXPECT_FALSE(s.GetOriginalUploadFromLocal());
  AddItems(5, 5, 3);
  EXPECT_TRUE(s.GetNextPageTask()) << "goes on to the modifications";
  EXPECT_EQ(DrainUploads(s), "4:5");
  EXPECT_EQ(Local(1, "schedule_task, renew_times"), "1|0\n");

  AddItems(2, 4, 1);
  // A leftover count from an earlier run; feeding a new page must set it back to 0.
  s.processNotify.upDoneCount = 9;
  ASSERT_TRUE(s.GetOriginalUploadFromLocal());
  // The total comes from counting the waiting rows 1-4, while only 2-4 can be queued, so it may
  // exceed the tasks that are really sent.
  EXPECT_EQ(s.processNotify.upTotalCount.load(), 4) << "counted with the row without metaId";
  EXPECT_EQ(s.processNotify.upCurCount.load(), 4);
  EXPECT_EQ(s.processNotify.upDoneCount.load(), 0);
  // Every row already queued: still true, nothing added.
  EXPECT_TRUE(s.GetOriginalUploadFromLocal());
  EXPECT_EQ(DrainUploads(s), "2:4:1 2:3:1 2:2:1");
}

TEST_F(SchedulerTest, ModificationsMoveBeforeTrashOperations) {
  auto& s = Make();
  AddItems(1, 2, 3);
  AddItems(3, 3, 2);
  ASSERT_TRUE(s.GetModifyReport());
  // Code 2 goes alone: rows 1 and 2 with code 3 are not added to the page while a code 2 row still
  // waits.
  EXPECT_EQ(DrainUploads(s), "4:3");
  EXPECT_TRUE(albumtest::AlbumLogHas("[modify] [0] [1]"));
  Sql("update AlbumLocal set schedule_task=0 where front_id=3;");
  ASSERT_TRUE(s.GetModifyReport());
  EXPECT_EQ(DrainUploads(s), "4:2 4:1");
  EXPECT_TRUE(albumtest::AlbumLogHas("[modify] [1] [2]"));
}

TEST_F(SchedulerTest, FinishedTaskNotices) {
  REQUIRE_PROGRAM("python3");
  struct Case {
    const char* name;
    const char* cmd;
    int taskType;
    bool notify;
    const char* line;  // empty: nothing sent
  };
  const Case cases[] = {
      {"view", "ZOOM_PIC", 1, true, "ORIGIN_DOWNLOAD_OP_FINISHED:42:"},
      {"play", "PLAY_VIDEO_MUSIC", 3, true, "ORIGIN_DOWNLOAD_OP_FINISHED:42:"},
      {"thumbnail", "", 0, true, "HAS_NEW_DATA:42:"},
      {"other command: no name", "SAVE_AS", 1, true, ":42:"},
      {"not asked for", "ZOOM_PIC", 1, false, ""},
  };
  auto& s = Make();
  std::vector<std::vector<weavehost::SentMessage>> sent;
  for (const auto& c : cases) {
    host.Clear();
    stQueueItem task;
    task.cmd = c.cmd;
    task.taskType = c.taskType;
    task.recordId = 42;
    task.taskId = 5;
    // Whether a notice goes out depends on the second argument; the event name comes from the
    // task, and an unmatched command is still sent, with an empty name.
    s.SendNotifyMsg(&task, c.notify);
    sent.push_back(host.Messages());
  }
  // Digest gets the messages of all cases at once and returns one list per case in the same order,
  // so index i matches cases[i].
  const auto lines = Digest(sent);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i], *cases[i].line ? Lines{cases[i].line} : Lines{});
  }
  host.Clear();
  stQueueItem task;
  task.cmd = "ZOOM_PIC";
  task.recordId = 42;
  task.taskId = 5;
  s.SendNotifyMsg(&task, true);
  ASSERT_EQ(host.Messages().size(), 1u);
  const Json::Value msg = Parse(host.Messages()[0].text)["msg"];
  // The notice carries 0 although the task's own taskId is 5; the row is identified by its record
  // id instead.
  EXPECT_EQ(msg["taskId"].asInt64(), 0);
  EXPECT_EQ(msg["resMsg"].asString(), "Normal");
  EXPECT_EQ(msg["resCode"].asInt(), 0);
}

TEST_F(SchedulerTest, FeedingQueriesSearchAnIndex) {
  Make();
  AddItems(1, 300, 5);
  AddItems(301, 400, 0, 1);
  struct Case {
    const char* query;
    const char* index;
  };
  const Case cases[] = {
      {"select * from AlbumLocal where schedule_task=5 and renew_times<=0 ORDER BY clientCreateTime DESC LIMIT 100 "
       "OFFSET 0;",
       "AlbumLocal_schedule_task"},
      {"select * from AlbumLocal where original_task=1 and renew_times<=0 ORDER BY clientCreateTime DESC LIMIT 100 "
       "OFFSET 0;",
       "AlbumLocal_original_task"},
      {"select count(*) from AlbumLocal where schedule_task=1  and renew_times<=0;", "AlbumLocal_schedule_task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string plan = Sql(std::string("explain query plan ") + c.query);
    // SQLite prints the bracket after an index name only when it searches by a column condition; a
    // walk through the whole index has none. Matching the bracket tells the two apart.
    EXPECT_NE(plan.find(std::string("INDEX ") + c.index + " (" ), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN AlbumLocal"), std::string::npos) << plan;
    // A temporary B-tree would mean a separate sort of all matching rows before LIMIT applies. Its
    // absence means the index itself delivers clientCreateTime order, so changing the index
    // columns can break this.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

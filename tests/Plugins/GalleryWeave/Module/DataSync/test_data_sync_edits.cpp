// The window's edits as the engine takes them, over a real store and scheduler: the task pair
// written at once, the High task queued (or not: album sync off, a task already waiting, an item
// without a row), the original requests answered from an intact file or by promoting a waiting
// download, batches sorted without duplicates, the switched-off notices, one progress start notice
// per cycle and none for a tourist, and the pending deletions and restorations turned into tasks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/EditsFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::EditsFixture;
using Strings = std::vector<std::string>;

constexpr long long kTaskId = 77;

class EditTasks : public EditsFixture {
 protected:
  // 1 in an album, chosen for the trash; 2 chosen for removal; 3 in an album, nothing chosen, with
  // a pair of its own; 4 in the trash, chosen for restoration; 5 a picture added here, no
  // AlbumLocal row. All in the computer album F1, none in a group.
  void SeedItems() {
    const std::string d = "'" + albumDir + "'";
    Sql("insert into AlbumFront (_id, metaId, original_data, thumb_data, save_dir, status, user_status, "
        "clientPathMode, folderId, clientBucketId, groupId, clientCreateTime) values "
        "(1,'m1','/Pictures/a.jpg','/thumb/00001.jpg'," + d + ",2,4,3,'F1',11,'',10),"
        "(2,'m2','/Pictures/b.jpg','/thumb/00002.jpg'," + d + ",2,5,3,'F1',11,'',20),"
        "(3,'m3','/Pictures/c.jpg','/thumb/00003.jpg'," + d + ",2,2,3,'F1',11,'',30),"
        "(4,'m4','/Pictures/d.jpg','/thumb/00004.jpg'," + d + ",3,2,3,'F1',11,'',40),"
        "(5,'/Pictures/e.jpg','/Pictures/e.jpg','/thumb/00005.jpg'," + d + ",2,2,3,'F1',11,'',50);");
    Sql("insert into AlbumLocal (front_id, schedule_task, updated_task, original_task, renew_times, md5) values "
        "(1,0,0,0,0,''),(2,0,9,0,0,''),(3,0,9,0,0,''),(4,0,0,0,0,'');");
  }
};

TEST_F(EditTasks, OneRecordAtATime) {
  struct Row {
    const char* name;
    bool syncOn;
    std::string cmd;
    std::string exdata;
    long long id;
    bool result;
    std::string pair;
    Strings tasks;
    Strings notices;
  };
  const std::vector<Row> rows = {
      {"add", true, AlbumMsg::ADD_PIC, "", 5, true, "1|0\n", {}, {}},
      {"add, sync off", false, AlbumMsg::ADD_PIC, "", 5, false, "1|0\n", {}, {"HAS_NEW_DATA {\"F1\":[5]}"}},
      {"copy", true, AlbumMsg::COPY_PIC, "", 5, true, "1|0\n", {}, {}},
      {"to the trash", true, AlbumMsg::DELETE_PIC, "0", 1, true, "3|3\n", {"DELETE_PIC|77|3|1|0|0|"}, {}},
      {"to the trash, sync off", false, AlbumMsg::DELETE_PIC, "0", 1, false, "3|3\n", {},
       {"HAS_NEW_DATA {\"recentlyDeleted\":[1]}"}},
      {"for good", true, AlbumMsg::DELETE_PIC, "1", 2, true, "0|0\n", {"DELETE_PIC|77|3|2|1|0|"}, {}},
      {"for good, sync off", false, AlbumMsg::DELETE_PIC, "", 2, false, "0|0\n", {}, {}},
      {"delete without a choice", true, AlbumMsg::DELETE_PIC, "", 3, true, "3|9\n", {"DELETE_PIC|77|3|3||0|"}, {}},
      {"delete without a row", true, AlbumMsg::DELETE_PIC, "", 9, false, "", {}, {}},
      {"restore", true, AlbumMsg::RESUME_PIC, "", 4, true, "2|7\n", {"RESUME_PIC|77|3|4||0|"}, {}},
      {"restore, sync off", false, AlbumMsg::RESUME_PIC, "", 4, false, "2|7\n", {},
       {"HAS_NEW_DATA {\"recentlyDeleted\":[4]}"}},
      {"restore without a row", true, AlbumMsg::RESUME_PIC, "", 9, false, "", {}, {}},
      {"move without a row", true, AlbumMsg::MOVE_PIC, "", 9, true, "2|8\n", {"MOVE_PIC|77|3|9||0|"}, {}},
      {"move, sync off", false, AlbumMsg::MOVE_PIC, "", 3, false, "2|8\n", {}, {"HAS_NEW_DATA {\"F1\":[3]}"}},
      {"update", true, AlbumMsg::UPDATE_PIC, "x", 3, true, "2|8\n", {"UPDATE_PIC|77|3|3|x|0|"}, {}},
      // An album id is no item: item 5's rows stay as they are.
      {"add album", true, AlbumMsg::ADD_ALBUM, "{\"index\":2}", 5, true, "", {"ADD_ALBUM|77|3|5|{\"index\":2}|0|"},
       {}},
      {"add album, sync off", false, AlbumMsg::ADD_ALBUM, "", 5, false, "", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedItems();
    SyncOn(row.syncOn);
    engine->Scheduler()->userNoSpace = true;
    std::string exdata = row.exdata;
    EXPECT_EQ(engine->ExcuteHighTask(kTaskId, row.cmd, row.id, exdata), row.result);
    EXPECT_EQ(Pair(row.id), row.pair);
    EXPECT_EQ(DrainHigh(), row.tasks);
    EXPECT_EQ(ItemNotices(), row.notices);
    const bool adds = row.cmd == AlbumMsg::ADD_PIC || row.cmd == AlbumMsg::COPY_PIC;
    EXPECT_EQ(engine->Scheduler()->userNoSpace.load(), !adds);
    // The item's own user_status is the window's: the engine never writes it.
    EXPECT_EQ(Sql("select group_concat(user_status) from (select user_status from AlbumFront order by _id);"),
              "4,5,2,2,2\n");
  }
}

TEST_F(EditTasks, TheSameEditAgainWhileItsTaskWaits) {
  SeedItems();
  SyncOn(true);
  std::string exdata;
  EXPECT_TRUE(engine->ExcuteHighTask(kTaskId, AlbumMsg::MOVE_PIC, 3, exdata));
  Sql("update AlbumLocal set schedule_task=0, updated_task=0 where front_id=3;");
  EXPECT_FALSE(engine->ExcuteHighTask(kTaskId + 1, AlbumMsg::MOVE_PIC, 3, exdata));
  EXPECT_EQ(Pair(3), "2|8\n");
  // Another command for the same item is no duplicate.
  EXPECT_TRUE(engine->ExcuteHighTask(kTaskId + 2, AlbumMsg::UPDATE_PIC, 3, exdata));
  EXPECT_EQ(DrainHigh(), (Strings{"MOVE_PIC|77|3|3||0|", "UPDATE_PIC|79|3|3||0|"}));
}

TEST_F(EditTasks, OriginalRequests) {
  struct Row {
    const char* name;
    std::string cmd;
    bool intact;
    bool waitingDownload;
    bool syncOn;
    bool result;
    Strings tasks;
    bool downloadStaysQueued;
  };
  const std::vector<Row> rows = {
      {"zoom, original in place", AlbumMsg::ZOOM_PIC, true, false, true, true, {}, false},
      {"zoom, original in place, download queued", AlbumMsg::ZOOM_PIC, true, true, true, true, {}, true},
      {"zoom, download waiting", AlbumMsg::ZOOM_PIC, false, true, true, true, {"ZOOM_PIC|88|1|1|ex|1|"}, false},
      {"zoom", AlbumMsg::ZOOM_PIC, false, false, true, true, {"ZOOM_PIC|88|3|1|ex|1|"}, false},
      {"save as", AlbumMsg::SAVE_AS, false, false, true, true, {"SAVE_AS|88|3|1|ex|0|"}, false},
      {"save as, download waiting", AlbumMsg::SAVE_AS, false, true, true, true, {"SAVE_AS|88|1|1|ex|0|"}, false},
      {"play", AlbumMsg::PLAY_VIDEO_MUSIC, false, false, true, true, {"PLAY_VIDEO_MUSIC|88|3|1|ex|1|"}, false},
      {"zoom, sync off", AlbumMsg::ZOOM_PIC, false, false, false, false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedItems();
    SyncOn(row.syncOn);
    Place("/Pictures/a.jpg", "the original of item one");
    Place("/thumb/00001.jpg", "thumb");
    const std::string digest = row.intact ? Md5(albumDir + "/Pictures/a.jpg") : std::string(32, '0');
    Sql("update AlbumLocal set md5='" + digest + "' where front_id=1;");
    if (row.waitingDownload) {
      auto download = std::make_unique<AlbumSpace::stQueueItem>();
      download->taskType = AlbumSpace::kTaskOriginalDownload;
      download->recordId = 1;
      engine->Scheduler()->PushOriginalQueue(download.release());
    }
    std::string exdata = "ex";
    EXPECT_EQ(engine->ExcuteHighTask(88, row.cmd, 1, exdata), row.result);
    EXPECT_EQ(DrainHigh(), row.tasks);
    EXPECT_EQ(!engine->Scheduler()->IsEmptyOriginalQueue(), row.downloadStaysQueued);
    // Nothing to write for an original: the pair stays.
    EXPECT_EQ(Pair(1), "0|0\n");
    AlbumSpace::stQueueItem* left = nullptr;
    while (engine->Scheduler()->GetOriginalQueue(left)) engine->Scheduler()->PopOriginalQueue(left);
  }
}

TEST_F(EditTasks, ABatch) {
  SeedItems();
  SyncOn(true);
  std::vector<std::int64_t> ids = {7, 3, 7};
  std::string exdata = "keep";
  EXPECT_TRUE(engine->ExcuteBatchTask(5, AlbumMsg::RESUME_PIC, ids, exdata));
  EXPECT_EQ(DrainHigh(), Strings{"RESUME_PIC|5|3|-1|keep|0|3,7"});

  // Switched off, the deletion's marks stay and nothing goes to the window or the queue.
  Reset();
  SyncOn(false);
  Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, groupId, clientBucketId, "
      "clientPathMode, clientCreateTime) values (1,'m1','/a.jpg',2,4,'g',7,1,1),(2,'m2','/b.jpg',2,2,'g',7,1,2);");
  ids = {1};
  exdata.clear();
  EXPECT_FALSE(engine->ExcuteBatchTask(5, AlbumMsg::DELETE_PIC, ids, exdata));
  EXPECT_EQ(exdata, "0");
  EXPECT_EQ(Sql("select _id, user_status from AlbumFront order by _id;"), "1|4\n2|4\n");
  EXPECT_TRUE(DrainHigh().empty());
  EXPECT_TRUE(Notices().empty());

  // Emptying a trash of pictures never uploaded leaves the cloud nothing to do.
  Reset();
  SyncOn(true);
  Sql("insert into AlbumFront (_id, metaId, original_data, save_dir, status, user_status, clientCreateTime) values "
      "(1,'/a.jpg','/a.jpg','" + albumDir + "',2,4,1);");
  ids.clear();
  exdata = "1";
  EXPECT_FALSE(engine->ExcuteBatchTask(5, AlbumMsg::DELETE_PIC, ids, exdata));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  EXPECT_TRUE(DrainHigh().empty());
  EXPECT_TRUE(Notices().empty());
}

TEST_F(EditTasks, OneStartNoticePerCycle) {
  const std::string start =
      "SYNC_PROCESS_NOTIFY {\"NeedNotify\":true,\"NotifyType\":0,\"downCurCount\":0,\"downTotalCount\":0,"
      "\"process\":1,\"upCurCount\":0,\"upTotalCount\":0}";
  SeedItems();
  SyncOn(true);
  std::string exdata;
  // A refused edit opens no cycle.
  EXPECT_FALSE(engine->ExcuteHighTask(1, AlbumMsg::DELETE_PIC, 9, exdata));
  EXPECT_TRUE(Notices().empty());
  EXPECT_TRUE(engine->ExcuteHighTask(1, AlbumMsg::ADD_PIC, 5, exdata));
  EXPECT_TRUE(engine->ExcuteHighTask(2, AlbumMsg::MOVE_PIC, 3, exdata));
  std::vector<std::int64_t> ids = {4};
  EXPECT_TRUE(engine->ExcuteBatchTask(3, AlbumMsg::RESUME_PIC, ids, exdata));
  EXPECT_EQ(Notices(), Strings{start});
  EXPECT_EQ(engine->Scheduler()->progressState.load(), 2);
  // The task thread's closing notice ends the cycle; the next edit opens another.
  engine->Scheduler()->progressState = 0;
  EXPECT_TRUE(engine->ExcuteHighTask(4, AlbumMsg::UPDATE_PIC, 3, exdata));
  EXPECT_EQ(Notices(), (Strings{start, start}));
  // A start notice already due is sent by the first edit.
  engine->Scheduler()->progressState = 1;
  EXPECT_TRUE(engine->ExcuteHighTask(5, AlbumMsg::UPDATE_PIC, 1, exdata));
  EXPECT_EQ(Notices().size(), 3u);
}

TEST_F(EditTasks, NoStartNoticeForATourist) {
  user.isTourist = true;
  host.SetUserInfo(user, true);
  ASSERT_TRUE(Make());
  Reset();
  SeedItems();
  SyncOn(true);
  std::string exdata;
  EXPECT_TRUE(engine->ExcuteHighTask(1, AlbumMsg::MOVE_PIC, 3, exdata));
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(engine->Scheduler()->progressState.load(), 2);
}

TEST_F(EditTasks, NoSchedulerNoEdit) {
  Build(true, true, false);
  std::string exdata;
  std::vector<std::int64_t> ids = {1};
  EXPECT_FALSE(engine->ExcuteHighTask(1, AlbumMsg::MOVE_PIC, 1, exdata));
  EXPECT_FALSE(engine->ExcuteBatchTask(1, AlbumMsg::RESUME_PIC, ids, exdata));
  engine.reset();
}

TEST_F(EditTasks, PendingDeletionsAndRestorationsAsTasks) {
  SyncOn(true);
  EXPECT_FALSE(engine->GetDeleteReport());
  // status|user_status, newest first by clientCreateTime = _id.
  Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, clientCreateTime) values "
      "(1,'m1','/1',3,4,1),(2,'m2','/2',3,5,2),(3,'m3','/3',4,2,3),(4,'m4','/4',2,4,4),(5,'m5','/5',2,5,5),"
      "(6,'m6','/6',2,2,6),(7,'m7','/7',4,4,7),(8,'m8','/8',5,2,8),(9,'m9','/9',2,3,9),(10,'m10','/10',3,0,10),"
      "(11,'m11','/11',6,4,11);");
  EXPECT_TRUE(engine->GetDeleteReport());
  EXPECT_EQ(DrainHigh(), (Strings{"DELETE_PIC|0|3|5||0|", "DELETE_PIC|0|3|4||0|", "RESUME_PIC|0|3|3||0|",
                                  "DELETE_PIC|0|3|2||0|", "DELETE_PIC|0|3|1||0|"}));
  EXPECT_EQ(Sql("select front_id, schedule_task, updated_task from AlbumLocal order by front_id;"),
            "1|3|3\n2|0|0\n3|2|7\n4|3|3\n5|0|0\n");
}

TEST_F(EditTasks, TheFilesOfAnItemWithAndWithoutItsRows) {
  SeedItems();
  for (bool withRows : {false, true}) {
    SCOPED_TRACE(withRows ? "with rows" : "files only");
    Place("/Pictures/a.jpg", "original");
    Place("/thumb/00001.jpg", "thumb");
    std::vector<AlbumSpace::stAlbumFrontData> rows;
    engine->Store()->QueryFront("_id=1", rows, 1, 100, std::string());
    ASSERT_EQ(rows.size(), 1u);
    const std::size_t mark = LogMark();
    EXPECT_TRUE(engine->DeleteOneData(rows.front(), withRows));
    EXPECT_FALSE(std::filesystem::exists(albumDir + "/Pictures/a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(albumDir + "/thumb/00001.jpg"));
    EXPECT_EQ(Sql("select count(*) from AlbumFront where _id=1;"), withRows ? "0\n" : "1\n");
    EXPECT_EQ(Pair(1), withRows ? "" : "0|0\n");
    if (withRows) {
      EXPECT_TRUE(LogHasSince(mark, "[CompletelyDelete] delete [" + albumDir + "/thumb/00001.jpg]"));
      EXPECT_TRUE(LogHasSince(mark, "[CompletelyDelete] delete [" + albumDir + "/Pictures/a.jpg]"));
    } else {
      EXPECT_EQ(Count(LogSince(mark), "[CompletelyDelete]"), 0);
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

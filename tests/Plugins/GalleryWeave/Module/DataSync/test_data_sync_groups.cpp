// The store edits beyond one item, over a real store and scheduler: the marks and tasks of an
// item's group, the statements of a batch item's group, both batch deletion modes (the listed
// items; the emptying of the trash, bounded even when a local item's rows will not go), and an
// album's deletion and renaming with sync on and off, the album matched by its bucket only when
// it has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/MsgName.h"
#include "tests/Plugins/GalleryWeave/support/EditsFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using albumtest::EditsFixture;
using Strings = std::vector<std::string>;

class GroupEdits : public EditsFixture {
 protected:
  // Group "g'1" of bucket 7, path mode 1: items 1, 2 and 3 (3 in the trash); item 4 has the same
  // group id in another bucket, item 5 in another path mode, item 6 no group. Each has a pair 9, 9.
  void SeedGroup(int userStatusOfOne) {
    Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, groupId, clientBucketId, "
        "clientPathMode, clientCreateTime) values "
        "(1,'m1','/1',2," + std::to_string(userStatusOfOne) + ",'g''1',7,1,1),"
        "(2,'m2','/2',2,2,'g''1',7,1,2),(3,'m3','/3',3,3,'g''1',7,1,3),(4,'m4','/4',2,2,'g''1',8,1,4),"
        "(5,'m5','/5',2,2,'g''1',7,3,5),(6,'m6','/6',2,2,'0',7,1,6);");
    Sql("insert into AlbumLocal (front_id, schedule_task, updated_task) values (1,9,9),(2,9,9),(3,9,9),(4,9,9),"
        "(5,9,9),(6,9,9);");
  }
  // "_id|user_status|schedule_task|updated_task" of every item.
  std::string Marks() {
    return Sql("select f._id, f.user_status, l.schedule_task, l.updated_task from AlbumFront f left join AlbumLocal l "
               "on l.front_id=f._id order by f._id;");
  }
};

TEST_F(GroupEdits, TheGroupOfOneItem) {
  struct Row {
    const char* name;
    bool syncOn;
    std::string cmd;
    int userStatusOfOne;
    std::string exdata;
    std::string marks;
    Strings tasks;
  };
  const std::vector<Row> rows = {
      {"restore", true, AlbumMsg::RESUME_PIC, 3, "",
       "1|3|2|7\n2|2|2|7\n3|2|2|7\n4|2|9|9\n5|2|9|9\n6|2|9|9\n",
       {"RESUME_PIC|42|3|3||0|", "RESUME_PIC|42|3|2||0|", "RESUME_PIC|42|3|1||0|"}},
      {"to the trash", true, AlbumMsg::DELETE_PIC, 4, "0",
       "1|4|3|3\n2|4|3|3\n3|4|3|3\n4|2|9|9\n5|2|9|9\n6|2|9|9\n",
       {"DELETE_PIC|42|3|3||0|", "DELETE_PIC|42|3|2||0|", "DELETE_PIC|42|3|1|0|0|"}},
      {"for good", true, AlbumMsg::DELETE_PIC, 5, "",
       "1|5|0|0\n2|5|0|0\n3|5|0|0\n4|2|9|9\n5|2|9|9\n6|2|9|9\n",
       {"DELETE_PIC|42|3|3||0|", "DELETE_PIC|42|3|2||0|", "DELETE_PIC|42|3|1||0|"}},
      {"emptying the trash leaves the group", true, AlbumMsg::DELETE_PIC, 5, "1",
       "1|5|0|0\n2|2|9|9\n3|3|9|9\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {"DELETE_PIC|42|3|1|1|0|"}},
      // Switched off, every member is marked like the item, and nothing is queued.
      {"to the trash, sync off", false, AlbumMsg::DELETE_PIC, 4, "0",
       "1|4|3|3\n2|4|3|3\n3|4|3|3\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedGroup(row.userStatusOfOne);
    SyncOn(row.syncOn);
    std::string exdata = row.exdata;
    EXPECT_EQ(engine->ExcuteHighTask(42, row.cmd, 1, exdata), row.syncOn);
    EXPECT_EQ(Marks(), row.marks);
    EXPECT_EQ(DrainHigh(), row.tasks);
  }
}

TEST_F(GroupEdits, AMemberWhoseTaskWaitsIsLeftAlone) {
  SeedGroup(3);
  SyncOn(true);
  std::string exdata;
  EXPECT_TRUE(engine->ExcuteHighTask(40, AlbumMsg::RESUME_PIC, 2, exdata));
  // All three tasks wait; the window sets the marks back and restores item 2 again.
  Sql("update AlbumFront set user_status=3 where _id in (1,3); update AlbumLocal set schedule_task=9, "
      "updated_task=9;");
  EXPECT_FALSE(engine->ExcuteHighTask(41, AlbumMsg::RESUME_PIC, 2, exdata));
  EXPECT_EQ(Sql("select f._id, f.user_status, schedule_task, updated_task from AlbumFront f join AlbumLocal l on "
                "l.front_id=f._id where f._id<=3 order by f._id;"),
            "1|3|9|9\n2|2|2|7\n3|3|9|9\n");
  EXPECT_EQ(DrainHigh(), (Strings{"RESUME_PIC|40|3|3||0|", "RESUME_PIC|40|3|1||0|", "RESUME_PIC|40|3|2||0|"}));
}

TEST_F(GroupEdits, NoGroupNoGroupWork) {
  for (const char* groupId : {"0", ""}) {
    SCOPED_TRACE(groupId);
    Reset();
    SyncOn(true);
    Sql(std::string("insert into AlbumFront (_id, metaId, original_data, status, user_status, groupId, clientBucketId, "
                    "clientPathMode, clientCreateTime) values (1,'m1','/1',2,4,'") + groupId + "',7,1,1),"
        "(2,'m2','/2',2,2,'" + groupId + "',7,1,2);");
    std::string exdata;
    EXPECT_TRUE(engine->ExcuteHighTask(1, AlbumMsg::DELETE_PIC, 1, exdata));
    EXPECT_EQ(DrainHigh().size(), 1u);
    std::vector<std::string> sql;
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(engine->GetSyncGroupIdSql(0, AlbumMsg::DELETE_PIC, 7, 1, groupId, 4, sql, ids));
    EXPECT_TRUE(sql.empty());
    EXPECT_EQ(Column(2, "user_status"), "2\n");
  }
}

TEST_F(GroupEdits, EveryPageOfALargeGroupSwitchedOff) {
  SyncOn(false);
  Sql("with recursive n(i) as (select 1 union all select i+1 from n where i<250) insert into AlbumFront (_id, metaId, "
      "original_data, status, user_status, groupId, clientBucketId, clientPathMode, clientCreateTime) select i, "
      "'m'||i, '/'||i, 3, 3, 'big', 7, 1, i from n;");
  Sql("update AlbumFront set user_status=2 where _id=1;");
  std::string exdata;
  EXPECT_FALSE(engine->ExcuteHighTask(1, AlbumMsg::RESUME_PIC, 1, exdata));
  EXPECT_EQ(Sql("select count(*) from AlbumFront where user_status=2;"), "250\n");
  EXPECT_TRUE(DrainHigh().empty());
}

TEST_F(GroupEdits, TheStatementsOfABatchItemsGroup) {
  struct Row {
    const char* name;
    std::string cmd;
    int userStatus;
    Strings sql;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Row> rows = {
      {"to the trash skips the member in the trash", AlbumMsg::DELETE_PIC, 4,
       {"update AlbumFront set user_status=4 where _id=2;", "update AlbumFront set user_status=4 where _id=1;"},
       {2, 1}},
      {"for good takes every member", AlbumMsg::DELETE_PIC, 5,
       {"update AlbumFront set user_status=5 where _id=3;", "update AlbumFront set user_status=5 where _id=2;",
        "update AlbumFront set user_status=5 where _id=1;"},
       {3, 2, 1}},
      {"restore", AlbumMsg::RESUME_PIC, 3,
       {"update AlbumFront set user_status=2 where _id=3;", "update AlbumFront set user_status=2 where _id=2;",
        "update AlbumFront set user_status=2 where _id=1;"},
       {3, 2, 1}},
      {"a deletion without a choice", AlbumMsg::DELETE_PIC, 2, {}, {}},
  };
  SeedGroup(4);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> sql;
    std::vector<std::int64_t> ids;
    EXPECT_TRUE(engine->GetSyncGroupIdSql(0, row.cmd, 7, 1, "g'1", row.userStatus, sql, ids));
    EXPECT_EQ(sql, row.sql);
    EXPECT_EQ(ids, row.ids);
  }
  EXPECT_EQ(Column(2, "user_status"), "2\n");
}

TEST_F(GroupEdits, ABatchOfListedItems) {
  struct Row {
    const char* name;
    bool syncOn;
    int userStatusOfOne;
    std::vector<std::int64_t> ids;
    std::string exdata;
    std::string marks;
    Strings tasks;
  };
  const std::vector<Row> rows = {
      {"to the trash with the group", true, 4, {6, 1}, "0",
       "1|4|9|9\n2|4|9|9\n3|3|9|9\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {"DELETE_PIC|9|3|-1|0|0|1,2,6"}},
      {"for good from an album takes only the item", true, 5, {1}, "1",
       "1|5|9|9\n2|2|9|9\n3|3|9|9\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {"DELETE_PIC|9|3|-1|1|0|1"}},
      {"for good, sync off, takes the group", false, 5, {1}, "1",
       "1|5|9|9\n2|5|9|9\n3|5|9|9\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {}},
      // 11 has no row: 1 is handled, the walk stops there and 2's group is not looked at.
      {"a missing record ends the walk", true, 4, {6, 11, 1}, "",
       "1|4|9|9\n2|2|9|9\n3|3|9|9\n4|2|9|9\n5|2|9|9\n6|2|9|9\n", {"DELETE_PIC|9|3|-1||0|6"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedGroup(row.userStatusOfOne);
    SyncOn(row.syncOn);
    std::vector<std::int64_t> ids = row.ids;
    std::string exdata;
    const std::size_t mark = LogMark();
    EXPECT_EQ(engine->ExcuteBatchTask(9, AlbumMsg::DELETE_PIC, ids, exdata), row.syncOn);
    EXPECT_EQ(exdata, row.exdata);
    EXPECT_EQ(Marks(), row.marks);
    EXPECT_EQ(DrainHigh(), row.tasks);
    if (std::find(row.ids.begin(), row.ids.end(), 11) != row.ids.end()) {
      EXPECT_TRUE(LogHasSince(mark, "[High][11] invalid"));
    }
  }
}

TEST_F(GroupEdits, EmptyingTheTrash) {
  SyncOn(true);
  const std::string d = "'" + albumDir + "'";
  // 120 pictures never uploaded and 130 cloud items, all in the trash, interleaved by _id; 251 a
  // cloud item chosen for restoration, 252 one in an album chosen for the trash, 253 one in an album.
  Sql("with recursive n(i) as (select 1 union all select i+1 from n where i<250) insert into AlbumFront (_id, metaId, "
      "original_data, thumb_data, save_dir, status, user_status, clientCreateTime) select i, case when i%2=0 and "
      "i<=240 then '/Pictures/p'||i||'.jpg' else 'm'||i end, '/Pictures/p'||i||'.jpg', '/thumb/t'||i||'.jpg', " + d +
      ", 3, 3, i from n;");
  Sql("insert into AlbumFront (_id, metaId, original_data, save_dir, status, user_status, clientCreateTime) values "
      "(251,'m251','/x251'," + d + ",3,2,251),(252,'m252','/x252'," + d + ",2,4,252),(253,'m253','/x253'," + d +
      ",2,2,253);");
  // The first local item's rows will not go: the walk must pass it and end.
  Sql("create trigger keep_two before delete on AlbumFront when old._id=2 begin select raise(ignore); end;");
  Place("/Pictures/p4.jpg", "goes");
  Place("/thumb/t4.jpg", "goes");
  std::vector<std::int64_t> ids = {253};
  std::string exdata = "1";
  const std::size_t mark = LogMark();
  EXPECT_TRUE(engine->ExcuteBatchTask(3, AlbumMsg::DELETE_PIC, ids, exdata));
  EXPECT_EQ(exdata, "1");
  EXPECT_FALSE(fs::exists(albumDir + "/Pictures/p4.jpg"));
  EXPECT_FALSE(fs::exists(albumDir + "/thumb/t4.jpg"));
  EXPECT_EQ(Sql("select count(*) from AlbumFront where metaId=original_data;"), "1\n");
  EXPECT_EQ(Sql("select _id, user_status from AlbumFront where _id>=251 or _id=2 order by _id;"),
            "2|5\n251|2\n252|5\n253|2\n");
  const Strings tasks = DrainHigh();
  ASSERT_EQ(tasks.size(), 1u);
  // Every cloud item marked for removal, each once, ascending; the pictures never uploaded not.
  std::string expected;
  for (int i = 1; i <= 252; ++i) {
    if ((i % 2 == 0 && i <= 240) || i == 251) continue;
    expected += (expected.empty() ? "" : ",") + std::to_string(i);
  }
  EXPECT_EQ(tasks.front(), "DELETE_PIC|3|3|-1|1|0|" + expected);
  EXPECT_TRUE(LogHasSince(mark, "rows of [2] stay"));
}

class AlbumStoreEdits : public EditsFixture {
 protected:
  // Album 1 (bucket 7, cloud id F1, "Old"), album 2 (no bucket, cloud id F2), album 3 (neither).
  // Items 1-3 in bucket 7 / F1 (3 in the trash), 4 in bucket 8 / F1x, 5 and 6 with bucket 0 (5 in
  // F2, 6 in F3), 7 in F2 in the trash.
  void SeedAlbums() {
    Sql("insert into AlbumFolder (_id, folderId, folderName, clientBucketId, clientPathMode, status) values "
        "(1,'F1','Old',7,3,0),(2,'F2','Tom''s',0,3,0),(3,'','Local',0,3,0);");
    Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, clientBucketId, folderId, "
        "clientPathMode, clientPathAlias, modifiedTime, clientCreateTime) values "
        "(1,'m1','/1',2,2,7,'F1',3,'Old',5,1),(2,'m2','/2',2,2,7,'F1',3,'Old',5,2),(3,'m3','/3',3,3,7,'F1',3,'Old',5,3),"
        "(4,'m4','/4',2,2,8,'F1x',3,'x',5,4),(5,'m5','/5',2,2,0,'F2',3,'y',5,5),(6,'m6','/6',2,2,0,'F3',3,'z',5,6),"
        "(7,'m7','/7',3,3,0,'F2',3,'y',5,7);");
    Sql("insert into AlbumLocal (front_id, schedule_task, updated_task) values (1,9,9),(2,9,9),(3,9,9),(4,9,9),"
        "(5,9,9),(6,9,9),(7,9,9);");
  }
  // "_id|user_status|modifiedTime|schedule_task|updated_task" of every item.
  std::string Items() {
    return Sql("select f._id, f.user_status, f.modifiedTime, l.schedule_task, l.updated_task from AlbumFront f join "
               "AlbumLocal l on l.front_id=f._id order by f._id;");
  }
};

TEST_F(AlbumStoreEdits, DeletingAnAlbum) {
  clock.Set(albumtest::TestClock::At(9, 10, 30));
  const std::string now = std::to_string(albumtest::TestClock::At(9, 10, 30).ToMsTime_t());
  struct Row {
    const char* name;
    bool syncOn;
    long long album;
    std::string items;
    Strings notices;
  };
  const std::vector<Row> rows = {
      {"sync on: every item of the bucket", true, 1,
       "1|4|" + now + "|9|9\n2|4|" + now + "|9|9\n3|4|" + now + "|9|9\n4|2|5|9|9\n5|2|5|9|9\n6|2|5|9|9\n7|3|5|9|9\n",
       {}},
      {"sync off: the items shown, each with its trash pair", false, 1,
       "1|4|" + now + "|3|3\n2|4|" + now + "|3|3\n3|3|5|9|9\n4|2|5|9|9\n5|2|5|9|9\n6|2|5|9|9\n7|3|5|9|9\n",
       {"HAS_DELETE_DATA {\"F1\":[2,1]}", "HAS_NEW_DATA {\"recentlyDeleted\":[2,1]}"}},
      // Bucket 0 is no bucket: the album's cloud id decides, and item 6 stays.
      {"sync on, no bucket", true, 2,
       "1|2|5|9|9\n2|2|5|9|9\n3|3|5|9|9\n4|2|5|9|9\n5|4|" + now + "|9|9\n6|2|5|9|9\n7|4|" + now + "|9|9\n", {}},
      {"sync off, no bucket", false, 2,
       "1|2|5|9|9\n2|2|5|9|9\n3|3|5|9|9\n4|2|5|9|9\n5|4|" + now + "|3|3\n6|2|5|9|9\n7|3|5|9|9\n",
       {"HAS_DELETE_DATA {\"F2\":[5]}", "HAS_NEW_DATA {\"recentlyDeleted\":[5]}"}},
      {"neither bucket nor cloud id", true, 3,
       "1|2|5|9|9\n2|2|5|9|9\n3|3|5|9|9\n4|2|5|9|9\n5|2|5|9|9\n6|2|5|9|9\n7|3|5|9|9\n", {}},
      {"no such album", false, 9,
       "1|2|5|9|9\n2|2|5|9|9\n3|3|5|9|9\n4|2|5|9|9\n5|2|5|9|9\n6|2|5|9|9\n7|3|5|9|9\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedAlbums();
    SyncOn(row.syncOn);
    std::string exdata;
    EXPECT_EQ(engine->ExcuteHighTask(6, AlbumMsg::DELETE_ALBUM, row.album, exdata), row.syncOn);
    EXPECT_EQ(Items(), row.items);
    EXPECT_EQ(ItemNotices(), row.notices);
    EXPECT_EQ(DrainHigh(), row.syncOn ? Strings{"DELETE_ALBUM|6|3|" + std::to_string(row.album) + "||0|"} : Strings{});
    // The album row itself waits for the cloud.
    EXPECT_EQ(Sql("select count(*) from AlbumFolder;"), "3\n");
  }
}

TEST_F(AlbumStoreEdits, DeletingAnAlbumWithNothingShownSendsNothing) {
  SeedAlbums();
  Sql("update AlbumFront set status=3 where clientBucketId=7;");
  SyncOn(false);
  EXPECT_TRUE(engine->DeleteAlbum(1));
  EXPECT_TRUE(Notices().empty());
}

TEST_F(AlbumStoreEdits, RenamingAnAlbum) {
  struct Row {
    const char* name;
    bool syncOn;
    long long album;
    std::string aliases;
  };
  const std::vector<Row> rows = {
      {"sync on changes nothing here", true, 2, "1|Old|9|9\n2|Old|9|9\n3|Old|9|9\n4|x|9|9\n5|y|9|9\n6|z|9|9\n7|y|9|9\n"},
      {"sync off: the shown items take the name", false, 2,
       "1|Old|9|9\n2|Old|9|9\n3|Old|9|9\n4|x|9|9\n5|Tom's|2|8\n6|z|9|9\n7|y|9|9\n"},
      {"sync off, by cloud id only", false, 1, "1|Old|2|8\n2|Old|2|8\n3|Old|9|9\n4|x|9|9\n5|y|9|9\n6|z|9|9\n7|y|9|9\n"},
      // An album the cloud has not seen shares the empty cloud id with every other such album.
      {"sync off, no cloud id", false, 3, "1|Old|9|9\n2|Old|9|9\n3|Old|9|9\n4|x|9|9\n5|y|9|9\n6|z|9|9\n7|y|9|9\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    SeedAlbums();
    SyncOn(row.syncOn);
    std::string exdata;
    EXPECT_EQ(engine->ExcuteHighTask(6, AlbumMsg::RENAME_ALBUM, row.album, exdata), row.syncOn);
    EXPECT_EQ(Sql("select f._id, f.clientPathAlias, l.schedule_task, l.updated_task from AlbumFront f join AlbumLocal "
                  "l on l.front_id=f._id order by f._id;"),
              row.aliases);
    EXPECT_TRUE(ItemNotices().empty());
    EXPECT_EQ(DrainHigh().size(), row.syncOn ? 1u : 0u);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

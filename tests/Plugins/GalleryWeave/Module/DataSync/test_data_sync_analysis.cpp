// The local item analysis over a store the sqlite3 program writes, as the album window does: the
// task pairs after each rule (the last matching rule wins, a pending upload is left alone, the
// removal rule only after an incremental download), pictures added here turned into uploads, local
// items deleted for good with their files; the file check with digests in either case, and paths
// that would lead out of the album folder neither read nor deleted.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

class LocalAnalysis : public albumtest::RestingEngineFixture {
 protected:
  // Cloud items c1..c6 and local items l1..l4, with AlbumLocal rows where a pair or an upload waits.
  void SeedItems() {
    Sql("delete from AlbumFront; delete from AlbumLocal;");
    const std::string d = "'" + albumDir + "'";
    Sql("insert into AlbumFront (_id, metaId, original_data, thumb_data, save_dir, status, user_status, user_action, "
        "clientCreateTime) values "
        "(1,'c1','/Pictures/c1.jpg','/thumb/00001.jpg'," + d + ",2,4,0,10),"
        "(2,'c2','/Pictures/c2.jpg','/thumb/00002.jpg'," + d + ",2,5,0,20),"
        "(3,'c3','/Pictures/c3.jpg','/thumb/00003.jpg'," + d + ",2,4,2,30),"
        "(4,'c4','/Pictures/c4.jpg','/thumb/00004.jpg'," + d + ",3,2,0,40),"
        "(5,'c5','/Pictures/c5.jpg','/thumb/00005.jpg'," + d + ",4,4,0,50),"
        "(6,'c6','/Pictures/c6.jpg','/thumb/00006.jpg'," + d + ",2,4,0,60),"
        "(7,'/Pictures/l1.jpg','/Pictures/l1.jpg','/thumb/00007.jpg'," + d + ",2,2,0,70),"
        "(8,'/Pictures/l2.jpg','/Pictures/l2.jpg','/thumb/00008.jpg'," + d + ",2,4,0,80),"
        "(9,'/Pictures/l3.jpg','/Pictures/l3.jpg','/thumb/00009.jpg'," + d + ",2,5,0,90),"
        "(10,'/Pictures/l4.jpg','/Pictures/l4.jpg','/thumb/00010.jpg'," + d + ",2,3,0,100);");
    Sql("insert into AlbumLocal (front_id, schedule_task, updated_task, original_task, renew_times) values "
        "(4,0,0,1,3),(6,1,0,0,2),(8,0,9,1,2),(9,0,0,0,0);");
    Place("/Pictures/l3.jpg", "local picture three");
    Place("/thumb/00009.jpg", "thumb three");
  }
  // metaId|schedule_task|updated_task|original_task|renew_times per item, in _id order.
  std::string Pairs() {
    return Sql("select f.metaId, l.schedule_task, l.updated_task, l.original_task, l.renew_times from AlbumFront f "
               "left join AlbumLocal l on l.front_id=f._id where f.metaId like 'c%' order by f._id;");
  }
};

TEST_F(LocalAnalysis, TheRulesOneAfterAnother) {
  struct Step {
    int rule;
    const char* where;
    const char* pairs;
  };
  const std::vector<Step> steps = {
      {0, "(metaId!=original_data) and (status!=user_status) and user_status=4",
       "c1|3|3|0|0\nc2||||\nc3|3|3|0|0\nc4|0|0|1|3\nc5||||\nc6|1|0|0|2\n"},
      {1, "(metaId!=original_data) and user_status=5",
       "c1|3|3|0|0\nc2|3|5|0|0\nc3|3|3|0|0\nc4|0|0|1|3\nc5||||\nc6|1|0|0|2\n"},
      {2, "(metaId!=original_data) and status=2 and user_action=2",
       "c1|3|3|0|0\nc2|3|5|0|0\nc3|2|8|0|0\nc4|0|0|1|3\nc5||||\nc6|1|0|0|2\n"},
      {3, "(metaId!=original_data) and (status=3 or status=4) and user_status=2",
       "c1|3|3|0|0\nc2|3|5|0|0\nc3|2|8|0|0\nc4|2|7|0|0\nc5||||\nc6|1|0|0|2\n"},
  };
  SeedItems();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rule);
    engine->PictureAnalysisHandle(step.rule, step.where);
    EXPECT_EQ(Pairs(), step.pairs);
  }
}

TEST_F(LocalAnalysis, ThePassAnalysisAfterAnIncrementalAndAFullDownload) {
  struct Row {
    bool fullItems;
    const char* c2;
  };
  for (const Row& row : {Row{false, "3|5|0|0\n"}, Row{true, ""}}) {
    SCOPED_TRACE(row.fullItems ? "full" : "incremental");
    SeedItems();
    EXPECT_TRUE(engine->NewPictureAnalysis());
    EXPECT_TRUE(engine->ExistPictureAnalysis(row.fullItems));
    EXPECT_EQ(Sql("select l.schedule_task, l.updated_task, l.original_task, l.renew_times from AlbumLocal l join "
                  "AlbumFront f on f._id=l.front_id where f.metaId='c2';"),
              row.c2);
    EXPECT_EQ(Sql("select metaId, schedule_task, updated_task, original_task, renew_times from AlbumFront f join "
                  "AlbumLocal l on l.front_id=f._id where metaId=original_data order by f._id;"),
              "/Pictures/l1.jpg|1|0|0|0\n/Pictures/l2.jpg|1|0|0|0\n");
    // Deleted for good before it reached the cloud: rows and files gone; l4 waits untouched.
    EXPECT_EQ(Sql("select count(*) from AlbumFront where _id=9;"), "0\n");
    EXPECT_EQ(Sql("select count(*) from AlbumLocal where front_id=9;"), "0\n");
    EXPECT_FALSE(fs::exists(albumDir + "/Pictures/l3.jpg"));
    EXPECT_FALSE(fs::exists(albumDir + "/thumb/00009.jpg"));
    EXPECT_EQ(Sql("select count(*) from AlbumLocal where front_id=10;"), "0\n");
    // The pending upload and the item already in the trash keep what they had.
    EXPECT_EQ(Sql("select schedule_task, renew_times from AlbumLocal where front_id=6;"), "1|2\n");
    EXPECT_EQ(Sql("select count(*) from AlbumLocal where front_id=5;"), "0\n");
  }
}

TEST_F(LocalAnalysis, ManyLocalDeletionsAcrossPagesLeaveNoDuplicateTasks) {
  Sql("delete from AlbumFront; delete from AlbumLocal;");
  std::string values;
  const std::string d = "'" + albumDir + "'";
  // 150 local items deleted for good among 150 cloud items to be removed, newest first mixed.
  for (int i = 1; i <= 300; ++i) {
    const bool local = i % 2 == 0;
    const std::string path = "/Pictures/p" + std::to_string(i) + ".jpg";
    if (!values.empty()) values += ",";
    values += "(" + std::to_string(i) + ",'" + (local ? path : "m" + std::to_string(i)) + "','" + path +
              "','/thumb/x.jpg'," + d + ",2,5," + std::to_string(i) + ")";
  }
  Sql("insert into AlbumFront (_id, metaId, original_data, thumb_data, save_dir, status, user_status, clientCreateTime) "
      "values " + values + ";");
  EXPECT_TRUE(engine->CheckFrontUserStatus(0, "", ""));
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "150\n");
  EXPECT_EQ(Sql("select count(*), sum(schedule_task=3 and updated_task=5) from AlbumLocal;"), "150|150\n");
}

TEST_F(LocalAnalysis, TheFileCheck) {
  Place("/Pictures/ok.jpg", "intact picture bytes");
  Place("/thumb/00001.jpg", "thumb");
  testsupport::WriteFile(storageDir + "/outside.jpg", "not an album file");
  const std::string digest = Md5(albumDir + "/Pictures/ok.jpg");
  ASSERT_EQ(digest.size(), 32u);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Row {
    const char* name;
    const char* original;
    const char* thumb;
    std::string md5;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"intact", "/Pictures/ok.jpg", "/thumb/00001.jpg", digest, true},
      {"an upper-case digest", "/Pictures/ok.jpg", "/thumb/00001.jpg", upper, true},
      {"another digest", "/Pictures/ok.jpg", "/thumb/00001.jpg", std::string(32, '0'), false},
      {"no thumbnail", "/Pictures/ok.jpg", "/thumb/00002.jpg", digest, false},
      {"no original", "/Pictures/none.jpg", "/thumb/00001.jpg", digest, false},
      {"an original outside the album folder", "/../outside.jpg", "/thumb/00001.jpg", Md5(storageDir + "/outside.jpg"),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AlbumSpace::stAlbumFrontData item;
    item.save_dir = albumDir;
    item.original_data = row.original;
    item.thumb_data = row.thumb;
    EXPECT_EQ(engine->IsLocalFileOk(item, row.md5), row.ok);
  }
}

TEST_F(LocalAnalysis, AHostilePathIsNeverDeleted) {
  testsupport::WriteFile(storageDir + "/victim.txt", "keep me");
  Place("/thumb/00001.jpg", "thumb");
  Sql("insert into AlbumFront (_id, metaId, original_data, thumb_data, save_dir, status, user_status, clientCreateTime) "
      "values (1,'/../victim.txt','/../victim.txt','/thumb/00001.jpg','" + albumDir + "',2,5,1);");
  const std::size_t mark = LogMark();
  EXPECT_TRUE(engine->NewPictureAnalysis());
  EXPECT_TRUE(fs::exists(storageDir + "/victim.txt"));
  // The rows go and the thumbnail inside the folder with them.
  EXPECT_EQ(Sql("select count(*) from AlbumFront;"), "0\n");
  EXPECT_FALSE(fs::exists(albumDir + "/thumb/00001.jpg"));
  EXPECT_TRUE(LogHasSince(mark, "outside the album folder"));
}

// A task that finishes while the analysis holds its read rows (the rows read, the pairs not yet
// written) cleared its mark: the pair is not written again, so the change is not sent twice. A
// second connection holds the write lock from before the read until the task's rows are in.
TEST_F(LocalAnalysis, ATaskFinishedAfterTheReadIsNotArmedAgain) {
  if (!pSysLog) GTEST_SKIP() << "no logger module: the analysis's read cannot be seen";
  const char* const moveRule = "(metaId!=original_data) and status=2 and user_action=2";
  Sql("delete from AlbumFront; delete from AlbumLocal;");
  Sql("insert into AlbumFront (_id, metaId, original_data, status, user_status, user_action) values "
      "(1,'c1','/Pictures/c1.jpg',2,0,2),(2,'c2','/Pictures/c2.jpg',2,0,2);"
      "insert into AlbumLocal (front_id, schedule_task, updated_task, original_task, renew_times) values "
      "(1,2,8,0,1),(2,0,0,0,0);");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(raw, sqlite3_close);
  sqlite3_busy_timeout(holder.get(), 30000);
  ASSERT_EQ(sqlite3_exec(holder.get(), "begin immediate;", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::size_t mark = LogMark();
  std::thread analysis([&] { engine->PictureAnalysisHandle(2, moveRule); });
  const bool read = LogHasSince(mark, "PictureAnalysisHandle[2] find[2]");
  // What the running task of item 1 writes once the cloud took its move.
  EXPECT_EQ(sqlite3_exec(holder.get(),
                         "update AlbumLocal set schedule_task=0, updated_task=0 where front_id=1; "
                         "update AlbumFront set user_action=0 where _id=1; commit;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  analysis.join();
  ASSERT_TRUE(read) << LogSince(mark);
  // Item 2, still marked, gets its pair.
  EXPECT_EQ(Sql("select front_id, schedule_task, updated_task, renew_times from AlbumLocal order by front_id;"),
            "1|0|0|1\n2|2|8|0\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

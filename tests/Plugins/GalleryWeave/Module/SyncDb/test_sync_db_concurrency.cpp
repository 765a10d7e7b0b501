// One store shared by threads, a second connection holding the write lock, and a process killed
// inside a batch.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/ChildToFile.h"

namespace {
namespace OLMAR_UNITY_ID {

using albumtest::AlbumDb;
using AlbumSpace::stAlbumFrontData;
using AlbumSpace::stAlbumLocalData;

// Carries the test's folder to the child: the child is a fresh run of this same binary, so it
// shares no memory with the parent and inherits only the environment.
const char* const kChildFolderVariable = "ALBUM_BATCH_CHILD_FOLDER";
// Large enough to keep the batch running when the kill arrives: 20000 rows with 200-byte names
// make about 4 MB of text in a single transaction.
constexpr int kChildBatch = 20000;

// A raw connection takes the write lock and a timer thread gives it back, so InsertFolder can
// succeed only by waiting. An immediate busy error would show as a false result or as a short
// wait.
TEST_F(AlbumDb, WriteWaitsForAnotherConnectionsLockAndSucceeds) {
  auto db = Open();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the insert stays uncommitted until the
  // holder thread commits it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; insert into AlbumFolder(folderName) values ('other');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // Taken before the thread starts, so the two seconds of sleep lie wholly inside the measured
  // time. The check for 1900 ms leaves 100 ms of slack.
  const auto start = std::chrono::steady_clock::now();
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the lock is held for this long
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  });
  AlbumSpace::stAlbumFolderData album;
  album.folderName = "mine";
  const bool inserted = db->InsertFolder(album);
  // Measured before the join, so it is the time InsertFolder itself needed and not that of the
  // thread.
  const auto waited = std::chrono::steady_clock::now() - start;
  // The thread still uses the raw connection for its COMMIT, so it must end before the connection
  // is closed.
  holder.join();
  sqlite3_close(other);
  EXPECT_TRUE(inserted);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_EQ(Sql("select folderName from AlbumFolder order by _id;"), "other\nmine\n");
}

// Each thread runs inserts, an update, a page read and a count through the same SyncDb object. A
// lost write shows in the final counts, a failed call in the expectation beside it.
TEST_F(AlbumDb, FourThreadsOnOneStoreLoseNothing) {
  auto db = Open();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 40;  // each write is a commit of its own
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Unique across threads, for example t=2 and i=5 give 85. metaId and front_id are UNIQUE
        // columns, so a repeated number would fail the insert.
        const int n = t * kPerThread + i;
        stAlbumFrontData front;
        front.metaId = "m" + std::to_string(n);
        front.clientCreateTime = n;
        std::vector<std::string> batch{db->GetInsertFrontSql(front)};
        EXPECT_TRUE(db->ExecBatchQuery(batch));
        stAlbumLocalData local;
        local.front_id = n;
        EXPECT_TRUE(db->InsertLocal(local, false));
        local.renew_times = 1;
        EXPECT_TRUE(db->UpdateLocal(local));
        std::vector<stAlbumFrontData> page;
        EXPECT_TRUE(db->QueryFront("", page, 1, 10, ""));
        // The thread's own update has just succeeded, so at least one row must match, whatever the
        // other threads have done.
        EXPECT_GT(db->GetLocalCount("renew_times=1"), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 40 rounds each leave 160 rows.
  EXPECT_EQ(db->GetFrontCount(), kThreads * kPerThread);
  EXPECT_EQ(db->GetLocalCount("renew_times=1"), kThreads * kPerThread);
  EXPECT_EQ(Sql("select count(distinct front_id) from AlbumLocal;"), std::to_string(kThreads * kPerThread) + "\n");
}

// The child of KilledInsideABatchLeavesACleanFileWithoutIt: one long batch on the given folder.
TEST(AlbumBatchChild, DISABLED_RunOneLongBatch) {
  const char* folder = std::getenv(kChildFolderVariable);
  // Without the variable the test stops here. The DISABLED prefix keeps it out of ordinary runs,
  // and the parent turns it on by flag and filter.
  ASSERT_NE(folder, nullptr);
  std::string dir = folder;
  AlbumSpace::SyncDb db;
  db.SetDbDir(dir);
  ASSERT_TRUE(db.Load());
  std::vector<std::string> batch;
  for (int i = 0; i < kChildBatch; ++i) {
    stAlbumFrontData d;
    d.metaId = "child" + std::to_string(i);
    d.fileName = std::string(200, 'f');
    batch.push_back(db.GetInsertFrontSql(d));
  }
  // The result is not checked because the parent is expected to kill the process during this call.
  // If the batch ends first, the parent notices from the exit status.
  db.ExecBatchQuery(batch);
}

// The parent commits one row, starts the child on the same folder, kills it once its transaction
// is visible on disk, then reads the file. Only the row from before may remain.
TEST_F(AlbumDb, KilledInsideABatchLeavesACleanFileWithoutIt) {
  auto db = Open();
  Sql("insert into AlbumFront(metaId) values ('before');");
  // Gives up the parent's own store before the child opens the same file.
  db.reset();
  ::setenv(kChildFolderVariable, folder.c_str(), 1);
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_also_run_disabled_tests",
                           "--gtest_filter=AlbumBatchChild.DISABLED_RunOneLongBatch"},
                          folder + "/child.out"));
  ::unsetenv(kChildFolderVariable);
  // The rollback journal exists from the batch's first written page until its commit.
  const bool inside = WaitUntil([&] { return std::filesystem::exists(dbPath + "-journal"); }, 20000);
  ::kill(child.pid, SIGKILL);
  // Waiting for the process to be gone comes before the checks, so its file locks are released and
  // no child is left behind when an assertion ends the test.
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ASSERT_TRUE(inside) << testsupport::ReadFile(folder + "/child.out");
  // A child that had already finished exits normally even though the signal was sent, and the
  // checks below would then prove nothing about an interrupted batch.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the kill";
  // SQLite finds the journal left by the dead process when the file is next read and rolls the
  // unfinished pages back.
  EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql("select metaId from AlbumFront;"), "before\n");
  db = Open(2);
  EXPECT_EQ(db->GetFrontCount(), 1);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

// The album store's write-ahead window under a kill: a process killed inside a batch while its
// store commits in the window leaves every commit before it and none of the batch, and the next
// start of the store brings the file back to one file in its rollback journal.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/ChildToFile.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using albumtest::AlbumDb;

const char* const kWindowChildFolder = "ALBUM_WINDOW_CHILD_FOLDER";

std::uintmax_t LogSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path + "-wal", ec);
  return ec ? 0 : size;
}

TEST_F(AlbumDb, KilledInsideABatchInTheWindowKeepsEveryCommitBeforeIt) {
  auto db = Open();
  ASSERT_TRUE(db->OpenWriteWindow());
  ASSERT_TRUE(db->UpdateTableFromSql("insert into AlbumFront(metaId) values ('committed in the window');"));
  db.reset();  // the store's end closes its window
  ASSERT_FALSE(fs::exists(dbPath + "-wal"));

  ::setenv(kWindowChildFolder, folder.c_str(), 1);
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({testsupport::BinDir() + testsupport::SelfName(), "--gtest_also_run_disabled_tests",
                           "--gtest_filter=AlbumWindowChild.DISABLED_LongBatchInTheWindow"},
                          folder + "/child.out"));
  ::unsetenv(kWindowChildFolder);
  // In the window nothing of the batch reaches the file before its commit; its pages spill into
  // the log once the child's small page cache is full, so a log with frames means a batch under way.
  const bool inside = WaitUntil([&] { return LogSize(dbPath) > 0; }, 20000);
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ASSERT_TRUE(inside) << testsupport::ReadFile(folder + "/child.out");
  ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the kill";
  EXPECT_TRUE(fs::exists(dbPath + "-wal"));

  EXPECT_EQ(Sql("pragma integrity_check;"), "ok\n");
  EXPECT_EQ(Sql("select metaId from AlbumFront;"), "committed in the window\n");
  // The next start finds the store as the kill left it; its window's close leaves one file.
  db = Open(2);
  EXPECT_EQ(db->GetFrontCount(), 1);
  ASSERT_TRUE(db->OpenWriteWindow());
  db->CloseWriteWindow();
  EXPECT_EQ(Sql("pragma journal_mode; select count(*) from AlbumFront;"), "delete\n1\n");
  EXPECT_FALSE(fs::exists(dbPath + "-wal"));
  EXPECT_FALSE(fs::exists(dbPath + "-shm"));
}

// The child of the test above: one long batch on the given folder, committed in the window.
TEST(AlbumWindowChild, DISABLED_LongBatchInTheWindow) {
  const char* folder = std::getenv(kWindowChildFolder);
  ASSERT_NE(folder, nullptr);
  std::string dir = folder;
  AlbumSpace::SyncDb db;
  db.SetDbDir(dir);
  ASSERT_TRUE(db.Load());
  ASSERT_TRUE(db.OpenWriteWindow());
  ASSERT_TRUE(db.UpdateTableFromSql("PRAGMA cache_size=8;"));
  // Each insert counts a little first, so the batch lasts seconds.
  std::vector<std::string> batch;
  for (int i = 0; i < 20000; ++i)
    batch.push_back("insert into AlbumFront(metaId, fileName) select 'child" + std::to_string(i) + "-' || count(*), '" +
                    std::string(200, 'f') +
                    "' from (with recursive c(x) as (select 1 union all select x + 1 from c where x < 3000) select x "
                    "from c);");
  db.ExecBatchQuery(batch);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

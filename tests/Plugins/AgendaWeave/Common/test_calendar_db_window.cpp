// The calendar store's write-ahead window: one window however often the plug-in opens it, kept
// across the host's configuration, one file once closed; and a process killed inside a batch while the store commits in the window keeps
// every commit before it and none of the batch.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/support/ChildToFile.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using Calendar::CalendarDb;

const char* const kWindowChildFolder = "AGENDA_WINDOW_CHILD_FOLDER";

std::uintmax_t LogSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path + "-wal", ec);
  return ec ? 0 : size;
}

class CalendarDbWindow : public calendartest::CalendarStore {};

TEST_F(CalendarDbWindow, OneWindowHoweverOftenOpenedAndOneFileOnceClosed) {
  std::vector<std::string> create = {"CREATE TABLE t (v);", "INSERT INTO t VALUES ('one');"};
  ASSERT_TRUE(db->BatchExcute(create));
  ASSERT_TRUE(db->OpenWriteWindow());
  ASSERT_TRUE(db->OpenWriteWindow());
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('two');"));
  EXPECT_EQ(Sql("PRAGMA journal_mode; SELECT group_concat(v) FROM t;"), "wal\none,two\n");
  // The host configuring the store again keeps the window.
  db->Config(folder);
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('three');"));
  EXPECT_EQ(Sql("PRAGMA journal_mode; SELECT group_concat(v) FROM t;"), "wal\none,two,three\n");

  db->CloseWriteWindow();  // once, for both openings
  EXPECT_EQ(Sql("PRAGMA journal_mode; SELECT count(*) FROM t;"), "delete\n3\n");
  EXPECT_FALSE(fs::exists(DbPath() + "-wal"));
  EXPECT_FALSE(fs::exists(DbPath() + "-shm"));
  // Closed, a later configuration leaves the journal alone.
  db->Config(folder);
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('four');"));
  EXPECT_EQ(Value("PRAGMA journal_mode;"), "delete");
  EXPECT_FALSE(fs::exists(DbPath() + "-wal"));
}

// The plug-in's end: the window closed, the module freed, the file one file at rest; the next
// plug-in's configuration loads the module again.
TEST_F(CalendarDbWindow, ReleaseLeavesOneFileAtRestAndALaterConfigLoadsTheModuleAgain) {
  std::vector<std::string> create = {"CREATE TABLE t (v);", "INSERT INTO t VALUES ('one');"};
  ASSERT_TRUE(db->BatchExcute(create));
  ASSERT_TRUE(db->OpenWriteWindow());
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('two');"));
  db->Release();
  EXPECT_EQ(Sql("PRAGMA journal_mode; SELECT count(*) FROM t;"), "delete\n2\n");
  EXPECT_FALSE(fs::exists(DbPath() + "-wal"));
  EXPECT_FALSE(fs::exists(DbPath() + "-shm"));
  int code = 0;
  std::string error;
  std::vector<std::vector<std::string>> rows;
  EXPECT_FALSE(db->SearchRecord("SELECT count(*) FROM t;", rows, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_EQ(error, "sqlite uninitialized");

  db->Config(folder);
  ASSERT_TRUE(db->SearchRecord("SELECT count(*) FROM t;", rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2");
}

TEST_F(CalendarDbWindow, KilledInsideABatchInTheWindowKeepsEveryCommitBeforeIt) {
  std::vector<std::string> create = {"CREATE TABLE t (v);", "INSERT INTO t VALUES ('one'), ('two');"};
  ASSERT_TRUE(db->BatchExcute(create));
  ASSERT_TRUE(db->OpenWriteWindow());
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('three');"));
  db.reset();  // the instance's end closes the file, the last connection folding the log away
  ASSERT_FALSE(fs::exists(DbPath() + "-wal"));

  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({"/usr/bin/env", std::string(kWindowChildFolder) + "=" + folder,
                           testsupport::BinDir() + testsupport::SelfName(),
                           "--gtest_filter=CalendarWindowChild.DISABLED_LongBatch", "--gtest_also_run_disabled_tests"},
                          folder + "/child.out"));
  // Nothing of the batch reaches the file before its commit; its pages spill into the log once the
  // child's small page cache is full, so a log with frames means a batch under way.
  const bool inside = WaitUntil([&] { return LogSize(DbPath()) > 0; }, 20000);
  ::kill(child.pid, SIGKILL);
  child.Wait(5000);
  ASSERT_TRUE(inside) << testsupport::ReadFile(folder + "/child.out");
  EXPECT_TRUE(fs::exists(DbPath() + "-wal"));
  EXPECT_EQ(Value("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(Value("SELECT group_concat(v) FROM t;"), "one,two,three");

  // The next start finds the file as the kill left it; its window's close leaves one file.
  db = std::make_unique<CalendarDb>(testsupport::BinDir() + CalendarDb::kModuleFileName);
  db->Config(folder);
  ASSERT_TRUE(db->OpenWriteWindow());
  db->CloseWriteWindow();
  EXPECT_EQ(Sql("PRAGMA journal_mode; SELECT count(*) FROM t;"), "delete\n3\n");
  EXPECT_FALSE(fs::exists(DbPath() + "-wal"));
  EXPECT_FALSE(fs::exists(DbPath() + "-shm"));
}

// The child of the test above.
TEST(CalendarWindowChild, DISABLED_LongBatch) {
  const char* folder = std::getenv(kWindowChildFolder);
  ASSERT_NE(folder, nullptr);
  CalendarDb& db = CalendarDb::GetInstance();
  db.Config(folder);
  ASSERT_TRUE(db.OpenWriteWindow());
  ASSERT_TRUE(db.Excute("PRAGMA cache_size=8;"));
  std::vector<std::string> sqls;
  // Each insert counts a little first, so the batch lasts seconds.
  while (sqls.size() < 20000)
    sqls.push_back("INSERT INTO t (v) SELECT '" + std::string(200, 'x') +
                   "' || count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                   "3000) SELECT x FROM c);");
  EXPECT_TRUE(db.BatchExcute(sqls));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

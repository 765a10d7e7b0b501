// The calendar's database access over a real file: failures before and without configuration,
// batches as one transaction, single statements, appending queries, many threads, and a process
// killed inside a batch.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "tests/Plugins/AgendaWeave/support/CalendarStore.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Calendar::CalendarDb;
using calendartest::CalendarStore;
using RowList = std::vector<std::vector<std::string>>;

// The parent tests set this variable to the store's folder and the disabled child tests read it
// back. A child started without it stops at its ASSERT_NE, before it configures any database.
const char* const kChildFolderVariable = "AGENDA_TEST_DB_FOLDER";
const char* const kUninitialized = "sqlite uninitialized";

// Every operation fails as unconfigured; the reporting forms say so with code 102.
void ExpectUninitialized(CalendarDb& db) {
  // Valid SQL throughout, so a refusal points to the missing configuration and not to the
  // statement.
  std::vector<std::string> sqls = {"CREATE TABLE t (v);"};
  RowList rows;
  EXPECT_FALSE(db.BatchExcute(sqls));
  EXPECT_FALSE(db.Excute("CREATE TABLE t (v);"));
  EXPECT_FALSE(db.SearchRecord("SELECT 1;", rows));
  int code = 0;
  std::string error;
  EXPECT_FALSE(db.BatchExcute(sqls, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_EQ(error, kUninitialized);
  // Reset between the two reporting forms; otherwise the second could pass on the values the first
  // one left.
  code = 0;
  error.clear();
  EXPECT_FALSE(db.SearchRecord("SELECT 1;", rows, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_EQ(error, kUninitialized);
  EXPECT_TRUE(rows.empty());
}

class CalendarDbAccess : public CalendarStore {};

TEST_F(CalendarDbAccess, BeforeConfigEveryOperationFails) {
  // The fixture's db already takes statements, so the unconfigured state needs an instance of its
  // own.
  CalendarDb fresh(testsupport::BinDir() + CalendarDb::kModuleFileName);
  ExpectUninitialized(fresh);
  calendartest::ExpectLogged(kUninitialized);
}

// An empty folder would name "/CalendarSync.db": nothing is configured until a folder is given.
TEST_F(CalendarDbAccess, EmptyFolderConfiguresNothing) {
  // Compared before and after instead of expecting no file, so one that already lies at the root
  // does not fail the test.
  const bool rootFileBefore = std::filesystem::exists("/CalendarSync.db");
  CalendarDb fresh(testsupport::BinDir() + CalendarDb::kModuleFileName);
  fresh.Config("");
  ExpectUninitialized(fresh);
  EXPECT_EQ(std::filesystem::exists("/CalendarSync.db"), rootFileBefore);
  calendartest::ExpectLogged("database folder is empty");

  // The same instance gets a real folder after the empty one, which must not leave it stuck. The
  // table is read back through the fixture, which shows that the statement reached the store's own
  // file.
  fresh.Config(folder);
  EXPECT_TRUE(fresh.Excute("CREATE TABLE t (v);"));
  EXPECT_EQ(Value("SELECT count(*) FROM sqlite_master WHERE name = 't';"), "1");
}

TEST_F(CalendarDbAccess, BatchIsOneTransaction) {
  std::vector<std::string> good = {"CREATE TABLE t (v);", "INSERT INTO t VALUES (1);"};
  // Neither value is a default, so a success that wrote 0 or an empty string would show.
  int code = 7;
  std::string error = "as set";
  ASSERT_TRUE(db->BatchExcute(good, code, error));
  // Success leaves the outputs as the caller set them.
  EXPECT_EQ(code, 7);
  EXPECT_EQ(error, "as set");

  // The failure sits third, with work on both sides. 2 and 3 go in, the missing table fails, and
  // the rollback takes them out again: the table reads "1". Stopping without a rollback would give
  // "1,2,3", carrying on past the error "1,2,3,5".
  std::vector<std::string> third = {"INSERT INTO t VALUES (2);", "INSERT INTO t VALUES (3);",
                                    "INSERT INTO missing VALUES (4);", "INSERT INTO t VALUES (5);"};
  EXPECT_FALSE(db->BatchExcute(third, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_NE(error.find("no such table: missing"), std::string::npos) << error;
  EXPECT_EQ(Value("SELECT group_concat(v) FROM t;"), "1");
  // The form without outputs rolls back the same way; its caller learns the reason only from the
  // log.
  EXPECT_FALSE(db->BatchExcute(third));
  EXPECT_EQ(Value("SELECT group_concat(v) FROM t;"), "1");
  calendartest::ExpectLogged("batch excute sql error, no such table: missing");

  std::vector<std::string> none;
  // Both still hold the previous failure's values. An empty batch is an error with its own text,
  // so a caller with nothing to write should not call at all.
  error.clear();
  code = 0;
  EXPECT_FALSE(db->BatchExcute(none, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_EQ(error, "Database data is null !");
}

TEST_F(CalendarDbAccess, ExcuteRunsTheFirstStatementOnly) {
  ASSERT_TRUE(db->Excute("CREATE TABLE t (v);"));
  // The second INSERT is dropped without an error: the call returns true and the table holds "1",
  // not "1,2". Several statements belong in BatchExcute, one to an element.
  EXPECT_TRUE(db->Excute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"));
  EXPECT_EQ(Value("SELECT group_concat(v) FROM t;"), "1");
  // A statement that yields rows counts as run.
  EXPECT_TRUE(db->Excute("SELECT v FROM t;"));
  EXPECT_FALSE(db->Excute("INSERT INTO missing VALUES (1);"));
  // A single statement is logged under the same words as a batch, but with its SQL in brackets
  // before the reason.
  calendartest::ExpectLogged("batch excute sql error, [INSERT INTO missing VALUES (1);] [no such table: missing]");
}

TEST_F(CalendarDbAccess, SearchAppendsRows) {
  ASSERT_TRUE(db->Excute("CREATE TABLE t (a, b);"));
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES (1, NULL);"));
  ASSERT_TRUE(db->Excute("INSERT INTO t VALUES ('x', 2);"));
  // One row is there beforehand, so a search that cleared the list would be noticed.
  RowList rows = {{"earlier"}};
  ASSERT_TRUE(db->SearchRecord("SELECT a, b FROM t ORDER BY rowid;", rows));
  // Values arrive as text: the integer 1 as "1", and NULL as "", which a caller cannot tell from
  // an empty string.
  EXPECT_EQ(rows, (RowList{{"earlier"}, {"1", ""}, {"x", "2"}}));
  // No match is still a success. The list stays at three rows, one earlier and two found, so a
  // caller that reuses a list cannot take a non-empty one as a hit.
  EXPECT_TRUE(db->SearchRecord("SELECT a FROM t WHERE a = 'none';", rows));
  EXPECT_EQ(rows.size(), 3u);

  int code = 0;
  std::string error;
  EXPECT_FALSE(db->SearchRecord("SELECT c FROM t;", rows, code, error));
  EXPECT_EQ(code, CalendarDb::kDbErrorCode);
  EXPECT_NE(error.find("no such column: c"), std::string::npos) << error;
  EXPECT_EQ(rows.size(), 3u);
  calendartest::ExpectLogged("search record failed, [SELECT c FROM t;] [no such column: c]");
}

TEST_F(CalendarDbAccess, FolderMadeAtTheFirstStatement) {
  // Two levels are missing, so making only the last folder would not be enough.
  const std::string later = folder + "/not/yet";
  CalendarDb fresh(testsupport::BinDir() + CalendarDb::kModuleFileName);
  fresh.Config(later);
  EXPECT_FALSE(std::filesystem::exists(later));
  ASSERT_TRUE(fresh.Excute("CREATE TABLE t (v);"));
  EXPECT_TRUE(std::filesystem::exists(later + "/" + CalendarDb::kDbFileName));
  // The log can be searched only where a logger is set; the file checks above hold either way.
  if (pSysLog) {
    EXPECT_EQ(calendartest::LogText().find("database init error"), std::string::npos);
  }
}

// Threads share the one instance; the module serialises their statements.
TEST_F(CalendarDbAccess, FourThreadsShareTheInstance) {
  ASSERT_TRUE(db->Excute("CREATE TABLE t (thread, n);"));
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  // One slot for each thread, sized before any starts, so the counters need no lock and the gtest
  // checks stay on the main thread.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. The rest is taken by
    // reference, which holds because the join comes before any of it goes out of scope.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRounds; ++n) {
        const std::string values = "(" + std::to_string(t) + ", " + std::to_string(n) + ")";
        std::vector<std::string> batch = {"INSERT INTO t VALUES " + values + ";"};
        if (!db->BatchExcute(batch)) ++failures[t];
        if (!db->Excute("INSERT INTO t VALUES " + values + ";")) ++failures[t];
        RowList rows;
        // A round adds two rows for its thread, one by batch and one by single statement: 2 after
        // n = 0, 100 after n = 49. Filtering by thread keeps the expected count independent of how
        // far the others are.
        if (!db->SearchRecord("SELECT count(*) FROM t WHERE thread = " + std::to_string(t) + ";", rows) ||
            rows.size() != 1 || rows[0][0] != std::to_string(2 * (n + 1)))
          ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // 4 threads * 50 rounds * 2 inserts = 400 rows, so none is lost or doubled.
  EXPECT_EQ(Value("SELECT count(*) FROM t;"), std::to_string(kThreads * kRounds * 2));
}

// Run in a copy of this program beside no libTableKit.dylib (see the test below).
TEST(CalendarDbChild, DISABLED_WithoutTableModule) {
  const char* folder = std::getenv(kChildFolderVariable);
  ASSERT_NE(folder, nullptr);
  calendartest::OpenLog();
  CalendarDb& db = CalendarDb::GetInstance();
  db.Config(folder);
  ExpectUninitialized(db);
  // A second configuration must fail as cleanly as the first. The count below then shows that the
  // failed load is logged once over both.
  db.Config(folder);
  ExpectUninitialized(db);
  calendartest::ExpectLogged("Failed to load sqlite plugin:");
  calendartest::ExpectLogged("Sqlite db obj is null!");
  calendartest::ExpectLogged("database init error");
  if (pSysLog) {
    EXPECT_EQ(calendartest::Occurrences(calendartest::LogText(), "Failed to load sqlite plugin:"), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/" + CalendarDb::kDbFileName));
}

TEST_F(CalendarDbAccess, WithoutTableModuleNothingCrashes) {
  const std::string self = testsupport::SelfName();
  const std::string copy = testsupport::MakeTempDir("copy") + "/";
  // The program goes alone into a new folder, so the child has no table module beside it while
  // this process keeps its own.
  testsupport::PlaceProgram(testsupport::BinDir() + self, copy + self);
  const std::string logModule = "libLogKeep.dylib";
  // The log module goes along where there is one, because the child checks its own log lines.
  if (std::filesystem::exists(testsupport::BinDir() + logModule))
    std::filesystem::copy_file(testsupport::BinDir() + logModule, copy + logModule);
  std::string out;
  const int status = testsupport::RunProgram(
      {"env", std::string(kChildFolderVariable) + "=" + folder, copy + self,
       "--gtest_filter=CalendarDbChild.DISABLED_WithoutTableModule", "--gtest_also_run_disabled_tests"},
      &out);
  EXPECT_EQ(status, 0) << out;
  // gtest also exits with 0 when the filter matches nothing, so the status alone would not prove
  // that the child test ran.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Run as a child by the test below: one batch of 20,000 statements over the given folder.
TEST(CalendarDbChild, DISABLED_LongBatch) {
  const char* folder = std::getenv(kChildFolderVariable);
  ASSERT_NE(folder, nullptr);
  CalendarDb& db = CalendarDb::GetInstance();
  db.Config(folder);
  constexpr int kStatements = 20000;
  // The update comes first, so the old rows are already changed when the kill lands; a lost
  // rollback would read 'changed'. With it the batch is 1 update and 19,999 inserts.
  std::vector<std::string> sqls = {"UPDATE t SET v = 'changed';"};
  // Each insert counts a little first, so the batch lasts seconds without a large file.
  while (sqls.size() < kStatements)
    sqls.push_back(
        "INSERT INTO t (v) SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
        "WHERE x < 3000) SELECT x FROM c);");
  EXPECT_TRUE(db.BatchExcute(sqls));
}

TEST_F(CalendarDbAccess, KilledInsideABatchLeavesTheOldFile) {
  Sql("CREATE TABLE t (v); INSERT INTO t VALUES ('one'), ('two'), ('three');");
  const std::string journal = DbPath() + "-journal";
  // env replaces itself with the program it starts, so the pid killed below is that of the process
  // holding the database.
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({"/usr/bin/env", std::string(kChildFolderVariable) + "=" + folder,
                           testsupport::BinDir() + testsupport::SelfName(),
                           "--gtest_filter=CalendarDbChild.DISABLED_LongBatch", "--gtest_also_run_disabled_tests"},
                          folder + "/child.out"));
  // The rollback journal appears once the batch has changed its first page.
  const bool inside = WaitUntil([&] { return std::filesystem::exists(journal); }, 20000);
  ::kill(child.pid, SIGKILL);
  // Waits for the child to end, and its file locks with it, before the store is read.
  child.Wait(5000);
  // Checked only after the kill, so a journal that never appeared does not leave the child
  // running.
  ASSERT_TRUE(inside) << testsupport::ReadFile(folder + "/child.out");
  EXPECT_EQ(Value("PRAGMA integrity_check;"), "ok");
  // The next reader finds the leftover journal and rolls the file back: the three old values, none
  // 'changed', and no inserted counts after them.
  EXPECT_EQ(Value("SELECT group_concat(v) FROM t;"), "one,two,three");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

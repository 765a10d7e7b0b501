// The stores' write-ahead window over the real SQLite module: the journal and sync level while it
// is open and after, nesting, one file at rest, a reader (the sqlite3 program) while the store holds
// the file open and writes, a read-only folder, and the benchmarks' switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/BaseHeader.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Store/WriteWindow.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using SystemTool::Store::WriteWindow;
using Loader = SystemTool::ModuleLoader<ISqliteDatabase>;

const char* const kSwitchChild = "WriteWindowChild.DISABLED_SwitchedOff";

std::unique_ptr<Loader> LoadModule() {
  return std::make_unique<Loader>(OLMAR_EXCUTABLE_PATH + "libTableKit.dylib");
}

std::string First(ISqliteDatabase* db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  if (!db->SearchRecord(sql, rows) || rows.empty() || rows[0].empty()) return "(failed)";
  return rows[0][0];
}

// journal/synchronous as the store's own connection sees them.
std::string Mode(ISqliteDatabase* db) { return First(db, "PRAGMA journal_mode;") + "/" + First(db, "PRAGMA synchronous;"); }

class WriteWindowKit : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    loader = LoadModule();
    db = loader->m_module;
    ASSERT_NE(db, nullptr) << "libTableKit.dylib beside the test binary";
    folder = testsupport::MakeTempDir("window");
    path = folder + "/kit.db";
    ASSERT_TRUE(db->Configure(path));
  }
  void TearDown() override {
    if (db) db->CloseDB();
    loader.reset();
  }
  std::string Cli(const std::string& sql) {
    std::string out;
    EXPECT_EQ(testsupport::RunProgram(testsupport::SqliteArgs(path, sql), &out), 0) << sql;
    return out;
  }
  bool Beside(const char* suffix) { return fs::exists(path + suffix); }

  std::unique_ptr<Loader> loader;
  ISqliteDatabase* db = nullptr;
  std::string folder;
  std::string path;
};

TEST_F(WriteWindowKit, CommitsInTheLogWhileOpenAndLeavesOneFileAtRest) {
  // A level other than SQLite's default shows the window restores the one it found.
  ASSERT_TRUE(db->UpdateRecord("PRAGMA synchronous=3;"));
  ASSERT_TRUE(db->CreateTable("create table t(v text);"));
  const std::string rest = Mode(db);
  ASSERT_EQ(rest, "delete/3");

  WriteWindow window("kit.db");
  ASSERT_TRUE(window.Open(db));
  EXPECT_TRUE(window.IsOpen());
  EXPECT_EQ(Mode(db), "wal/1");
  ASSERT_TRUE(db->BatchExcute({"insert into t values('a');", "insert into t values('it''s');"}));
  ASSERT_TRUE(db->AddRecord("insert into t values('c');"));
  // Another process reads every commit while the store holds the file open.
  EXPECT_TRUE(Beside("-wal"));
  EXPECT_EQ(Cli("pragma journal_mode; select group_concat(v, ',') from t;"), "wal\na,it's,c\n");
  ASSERT_TRUE(db->BatchExcute({"insert into t values('d');"}));
  EXPECT_EQ(Cli("select count(*) from t;"), "4\n");

  // A second user keeps the window past the first one's close.
  ASSERT_TRUE(window.Open(db));
  window.Close();
  EXPECT_EQ(Mode(db), "wal/1");
  window.Close();
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(Mode(db), rest);
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  window.Close();  // a close too many changes nothing
  EXPECT_EQ(Mode(db), rest);
  EXPECT_EQ(Cli("pragma journal_mode; pragma integrity_check; select count(*) from t;"), "delete\nok\n4\n");
  // Writes after it go through the rollback journal again.
  ASSERT_TRUE(db->BatchExcute({"insert into t values('e');"}));
  EXPECT_FALSE(Beside("-wal"));

  // Open again, then closed whatever the number of users, as before the module goes.
  ASSERT_TRUE(window.Open(db));
  ASSERT_TRUE(window.Open(db));
  window.CloseAll();
  EXPECT_EQ(Mode(db), rest);
  EXPECT_FALSE(Beside("-wal"));
  window.Close();
  EXPECT_EQ(Mode(db), rest);
}

TEST_F(WriteWindowKit, AReaderHoldingTheFileAtTheCloseLeavesTheRestToALaterClosing) {
  ASSERT_TRUE(db->BatchExcute({"create table t(v text);", "insert into t values('a');"}));
  WriteWindow window("kit.db");
  ASSERT_TRUE(window.Open(db));
  ASSERT_TRUE(db->AddRecord("insert into t values('b');"));
  // The reader's transaction holds the file from its select until its sleep ends; the marker says
  // the select has run.
  const std::string marker = folder + "/reading";
  testsupport::ChildToFile reader;
  ASSERT_TRUE(reader.Start({testsupport::FindProgram("sqlite3"), "-batch", path, "BEGIN;", "select count(*) from t;",
                            ".shell touch '" + marker + "'", ".shell sleep 3", "COMMIT;"},
                           folder + "/reader.out"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 30000));
  window.Close();
  // Refused for now: the commits are all there, the log stays beside the file.
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(First(db, "PRAGMA journal_mode;"), "wal");
  EXPECT_EQ(First(db, "PRAGMA synchronous;"), "2");
  EXPECT_EQ(reader.Wait(30000), 0);
  EXPECT_EQ(testsupport::ReadFile(folder + "/reader.out"), "2\n");
  window.CloseAll();
  EXPECT_EQ(Mode(db), "delete/2");
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_EQ(Cli("select count(*) from t;"), "2\n");
}

TEST_F(WriteWindowKit, AReaderHoldingTheFileAtTheOpeningKeepsTheJournalForThatOpening) {
  ASSERT_TRUE(db->BatchExcute({"create table t(v text);", "insert into t values('a');"}));
  const std::string marker = folder + "/reading";
  testsupport::ChildToFile reader;
  ASSERT_TRUE(reader.Start({testsupport::FindProgram("sqlite3"), "-batch", path, "BEGIN;", "select count(*) from t;",
                            ".shell touch '" + marker + "'", ".shell sleep 4", "COMMIT;"},
                           folder + "/reader.out"));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }, 30000));
  WriteWindow window("kit.db");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(window.Open(db));
  // Refused after the switch's short wait, not the store's minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Mode(db), "delete/2");
  EXPECT_EQ(reader.Wait(30000), 0);
  // The reader gone, the next opening switches.
  ASSERT_TRUE(window.Open(db));
  EXPECT_EQ(Mode(db), "wal/1");
  window.Close();
  EXPECT_EQ(Mode(db), "delete/2");
}

TEST_F(WriteWindowKit, AWindowOpenOnOneStoreRefusesAnother) {
  auto otherLoader = LoadModule();
  ISqliteDatabase* other = otherLoader->m_module;
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->Configure(folder + "/other.db"));
  WriteWindow window("kit.db");
  EXPECT_FALSE(window.Open(nullptr));
  ASSERT_TRUE(window.Open(db));
  EXPECT_FALSE(window.Open(other));
  EXPECT_EQ(Mode(other), "delete/2");
  window.Close();
  EXPECT_FALSE(window.IsOpen());
  EXPECT_EQ(Mode(db), "delete/2");
  other->CloseDB();
}

TEST_F(WriteWindowKit, AStoreInAReadOnlyFolderGoesOnInItsRollbackJournal) {
  ASSERT_TRUE(db->BatchExcute({"create table t(v text);", "insert into t values('kept');"}));
  db->CloseDB();
  const std::string before = testsupport::ReadFile(path);
  testsupport::ReadOnlyFolder readOnly(folder);
  if (!readOnly.Ok()) GTEST_SKIP() << "no read-only folder on this machine: " << readOnly.Reason();

  WriteWindow window("kit.db");
  EXPECT_FALSE(window.Open(db));
  EXPECT_FALSE(window.Open(db));  // tried again, still refused
  EXPECT_FALSE(window.IsOpen());
  window.Close();
  // The store still answers, in the mode it had; nothing was made beside it.
  EXPECT_EQ(First(db, "select v from t;"), "kept");
  EXPECT_EQ(First(db, "PRAGMA journal_mode;"), "delete");
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  db->CloseDB();
  EXPECT_EQ(testsupport::ReadFile(path), before);
}

TEST_F(WriteWindowKit, OffInTheEnvironmentKeepsEveryStoreInItsRollbackJournal) {
  // Left in the log by an earlier process: the opening brings it back to rest all the same.
  EXPECT_EQ(Cli("pragma journal_mode=wal; create table before_child(v text);"), "wal\n");
  std::string out;
  const int rc = testsupport::RunProgram({"/usr/bin/env", "OLMAR_STORE_WINDOW=off", "OLMAR_WINDOW_CHILD_DB=" + path,
                                          testsupport::BinDir() + testsupport::SelfName(),
                                          std::string("--gtest_filter=") + kSwitchChild,
                                          "--gtest_also_run_disabled_tests"},
                                         &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(testsupport::Has(out, "[  PASSED  ] 1 test")) << out;
  EXPECT_EQ(Cli("pragma journal_mode; select count(*) from t;"), "delete\n1\n");
  EXPECT_FALSE(Beside("-wal"));
}

// Run by the test above with the switch off.
TEST(WriteWindowChild, DISABLED_SwitchedOff) {
  const char* file = std::getenv("OLMAR_WINDOW_CHILD_DB");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(WriteWindow::Enabled());
  auto loader = LoadModule();
  ISqliteDatabase* db = loader->m_module;
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->Configure(file));
  WriteWindow window("kit.db");
  EXPECT_FALSE(window.Open(db));
  EXPECT_FALSE(window.IsOpen());
  ASSERT_TRUE(db->BatchExcute({"create table t(v text);", "insert into t values('x');"}));
  EXPECT_EQ(Mode(db), "delete/2");
  window.Close();
  db->CloseDB();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/IO/Directory.h"
#include "base/ISqliteDatabase.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"
#include "base/SqlText.h"
#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

using Rows = std::vector<std::vector<std::string>>;
using Clock = std::chrono::steady_clock;
using DbLoader = SystemTool::ModuleLoader<ISqliteDatabase>;

std::string ModulePath(const std::string& name) { return SystemTool::IO::Directory::GetExcutableDirectory() + name; }

// The sqlite3 program's output lines for one SQL text, joined by "\n" (no line feed after the last).
std::string CliLines(const std::string& db, const std::string& sql) {
  std::string out = testsupport::Cli(db, sql);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A second process (the sqlite3 program) that holds the database's write lock with BEGIN IMMEDIATE
// until Release().
class LockHolder {
 public:
  explicit LockHolder(const std::string& db) : m_db(db) {}
  ~LockHolder() { Release(); }

  // True once the other process holds the write lock.
  bool Start() {
    int in[2];
    if (::pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("sqlite3"), const_cast<char*>(m_db.c_str()), nullptr};
    int rc = posix_spawnp(&m_pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
      ::close(in[1]);
      m_pid = -1;
      return false;
    }
    m_in = in[1];
    Send(".timeout 5000\nBEGIN IMMEDIATE;\n");
    // Bounded poll: the lock is held once our own BEGIN IMMEDIATE is refused.
    for (int i = 0; i < 500; ++i) {
      if (IsLocked()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void Release() {
    if (m_in >= 0) {
      Send("COMMIT;\n.quit\n");
      ::close(m_in);
      m_in = -1;
    }
    if (m_pid > 0) {
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }

  // Releases the lock from another thread after a delay.
  std::thread ReleaseAfter(std::chrono::milliseconds delay) {
    return std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      Release();
    });
  }

 private:
  void Send(const std::string& text) {
    ssize_t n = ::write(m_in, text.data(), text.size());
    (void)n;
  }
  bool IsLocked() {
    sqlite3* db = nullptr;
    bool locked = false;
    if (sqlite3_open_v2(m_db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
      locked = rc == SQLITE_BUSY;
      if (rc == SQLITE_OK) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    return locked;
  }

  std::string m_db;
  pid_t m_pid = -1;
  int m_in = -1;
};

class TableKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    m_dir = testsupport::MakeTempDir("db");
    m_logDir = m_dir + "/log";
    m_loader = std::make_unique<DbLoader>(ModulePath("libTableKit.dylib"));
    ASSERT_NE(m_loader->m_module, nullptr) << m_loader->m_errorText;
    db = m_loader->m_module;
    db->SetLogInfo(m_logDir, "TableKit.log", "", true);
  }

  // Another independent object of the module (a second plug-in instance on the same file).
  std::unique_ptr<DbLoader> LoadAnother() {
    auto loader = std::make_unique<DbLoader>(ModulePath("libTableKit.dylib"));
    EXPECT_NE(loader->m_module, nullptr) << loader->m_errorText;
    return loader;
  }

  std::string MakeTable(const std::string& name = "t.db") {
    std::string path = m_dir + "/" + name;
    EXPECT_TRUE(db->Configure(path));
    EXPECT_TRUE(db->CreateTable("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE, n INTEGER)"))
        << db->GetErrorMsg();
    return path;
  }

  bool LoggerPresent() const { return std::filesystem::exists(ModulePath("libLogKeep.dylib")); }
  std::string LogText() const { return testsupport::ReadFile(m_logDir + "/TableKit.log"); }

  std::string m_dir;
  std::string m_logDir;
  std::unique_ptr<DbLoader> m_loader;
  ISqliteDatabase* db = nullptr;
};

TEST_F(TableKitTest, OpenCreatesFolderChainAndFile) {
  const std::string path = m_dir + "/a/b c/ü/notes.db";
  ASSERT_TRUE(db->Configure(path));
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/a"));  // Configure opens nothing
  EXPECT_TRUE(db->CreateTable("CREATE TABLE n(x)")) << db->GetErrorMsg();
  EXPECT_TRUE(db->IsOpen());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(CliLines(path, "SELECT name FROM sqlite_master WHERE type='table'"), "n");

  // Backslashes name the same file as slashes.
  auto other = LoadAnother();
  std::string back = m_dir + "\\a\\b c\\ü\\notes.db";
  ASSERT_TRUE(other->m_module->Configure(back));
  EXPECT_TRUE(other->m_module->IsExisted("n")) << other->m_module->GetErrorMsg();
  EXPECT_FALSE(std::filesystem::exists(back));

  // CloseDB, then a new path: the next call opens the new file.
  EXPECT_TRUE(db->Configure(m_dir + "/second.db"));
  EXPECT_TRUE(db->IsExisted("n"));  // still on the first file until CloseDB
  EXPECT_TRUE(db->CloseDB());
  EXPECT_FALSE(db->IsOpen());
  EXPECT_FALSE(db->IsExisted("n"));
  EXPECT_TRUE(db->IsOpen());
  EXPECT_TRUE(std::filesystem::is_regular_file(m_dir + "/second.db"));
}

TEST_F(TableKitTest, StatementForms) {
  const std::string path = MakeTable();
  EXPECT_TRUE(db->IsExisted("t"));
  EXPECT_FALSE(db->IsExisted("missing"));
  EXPECT_FALSE(db->IsExisted("t' OR '1'='1"));  // the name is a literal, never SQL

  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(db->AddRecord("INSERT INTO t(v, n) VALUES('" + SystemTool::SqlText::Quote("it's " + std::to_string(i)) +
                              "', " + std::to_string(i % 2) + ")"))
        << db->GetErrorMsg();
  EXPECT_TRUE(db->AddRecord("INSERT INTO t(v, n) VALUES('null-n', NULL)"));
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t"), "6");
  EXPECT_EQ(CliLines(path, "SELECT v FROM t WHERE id=2"), "it's 2");

  // Non-query form runs only the first statement of a text.
  EXPECT_TRUE(db->AddRecord("INSERT INTO t(v) VALUES('first'); INSERT INTO t(v) VALUES('second')"));
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t WHERE v IN ('first','second')"), "1");

  int changed = -1;
  EXPECT_TRUE(db->UpdateRecord("UPDATE t SET n = 7 WHERE n = 1", changed));
  EXPECT_EQ(changed, 3);
  EXPECT_TRUE(db->UpdateRecord("UPDATE t SET n = 8 WHERE n = 7"));
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t WHERE n = 8"), "3");
  // A failing statement: false, and SQLite's count after it (the aborted statement changed nothing).
  changed = -1;
  EXPECT_FALSE(db->UpdateRecord("UPDATE t SET v = 'it''s 1' WHERE id = 2", changed));
  EXPECT_EQ(changed, 0);

  Rows rows;
  EXPECT_TRUE(db->SearchRecord("SELECT n, v, id FROM t WHERE id IN (1, 6) ORDER BY id", rows));
  EXPECT_EQ(rows, (Rows{{"8", "it's 1", "1"}, {"", "null-n", "6"}}));
  EXPECT_TRUE(db->SearchRecord("SELECT id FROM t WHERE id = 2", rows));  // appended after the first result
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"2"}));

  int count = -1;
  EXPECT_TRUE(db->GetTotalCount("SELECT COUNT(*) FROM t WHERE id <= 5", count));
  EXPECT_EQ(count, 5);
  EXPECT_TRUE(db->GetTotalCount("SELECT 'abc'", count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(db->GetTotalCount("SELECT ' -12x5'", count));
  EXPECT_EQ(count, -12);

  EXPECT_TRUE(db->DeleteRecord("DELETE FROM t WHERE n = 8"));
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t"), "4");

  std::map<std::string, Rows> queries = {{"SELECT v FROM t WHERE id = 2", {}},
                                         {"SELECT id FROM t ORDER BY id; SELECT 'x'", {}}};
  EXPECT_TRUE(db->BatchSearch(queries)) << db->GetErrorMsg();
  EXPECT_EQ(queries["SELECT v FROM t WHERE id = 2"], (Rows{{"it's 2"}}));
  EXPECT_EQ(queries["SELECT id FROM t ORDER BY id; SELECT 'x'"], (Rows{{"2"}, {"4"}, {"6"}, {"7"}, {"x"}}));

  EXPECT_TRUE(db->BatchExcute({"INSERT INTO t(v) VALUES('b1'); INSERT INTO t(v) VALUES('b2')",
                               "UPDATE t SET n = 1 WHERE v LIKE 'b%'"}));
  EXPECT_EQ(CliLines(path, "SELECT v || ':' || n FROM t WHERE v LIKE 'b%' ORDER BY v"), "b1:1\nb2:1");

  EXPECT_FALSE(db->GetVersion().empty());
  EXPECT_EQ(db->GetVersion(), sqlite3_libversion());
}

// Queries asked again run from a kept statement: each answer must still be the file's state now.
TEST_F(TableKitTest, RepeatedQueriesSeeEveryChange) {
  const std::string path = MakeTable();
  const std::string all = "SELECT * FROM t ORDER BY id";
  auto ask = [&](const std::string& sql) {
    Rows rows;
    EXPECT_TRUE(db->SearchRecord(sql, rows)) << sql << ": " << db->GetErrorMsg();
    return rows;
  };
  ASSERT_TRUE(db->AddRecord("INSERT INTO t(v, n) VALUES('a', 1)"));
  EXPECT_EQ(ask(all), (Rows{{"1", "a", "1"}}));
  CliLines(path, "INSERT INTO t(v, n) VALUES('b', 2)");  // another process writes
  EXPECT_EQ(ask(all), (Rows{{"1", "a", "1"}, {"2", "b", "2"}}));
  CliLines(path, "ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'");
  EXPECT_EQ(ask(all), (Rows{{"1", "a", "1", "x"}, {"2", "b", "2", "x"}}));
  // A kept statement does not lock the table against this connection's own schema change.
  ASSERT_TRUE(db->DeleteRecord("DROP TABLE t")) << db->GetErrorMsg();
  Rows rows;
  EXPECT_FALSE(db->SearchRecord(all, rows));
  EXPECT_EQ(db->GetErrorMsg(), "no such table: t");
  ASSERT_TRUE(db->CreateTable("CREATE TABLE t(id INTEGER PRIMARY KEY, w TEXT)"));
  ASSERT_TRUE(db->AddRecord("INSERT INTO t(w) VALUES('new')"));
  EXPECT_EQ(ask(all), (Rows{{"1", "new"}}));

  // More distinct queries than are kept, asked in turn, each answered from the file.
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i <= 12; ++i)
      EXPECT_EQ(ask("SELECT w, " + std::to_string(i) + " FROM t"), (Rows{{"new", std::to_string(i)}}));
  int count = -1;
  ASSERT_TRUE(db->AddRecord("INSERT INTO t(w) VALUES('two')"));
  EXPECT_TRUE(db->GetTotalCount("SELECT count(*) FROM t", count));
  EXPECT_EQ(count, 2);

  // A pragma fixes its answer when compiled, so it is never kept.
  EXPECT_EQ(ask("PRAGMA cache_size"), (Rows{{"-2000"}}));
  ASSERT_TRUE(db->UpdateRecord("PRAGMA cache_size = 123"));
  EXPECT_EQ(ask("PRAGMA cache_size"), (Rows{{"123"}}));

  // After CloseDB and a new path, the same text reads the new file.
  const std::string other = m_dir + "/other.db";
  CliLines(other, "CREATE TABLE t(id INTEGER PRIMARY KEY, w TEXT); INSERT INTO t(w) VALUES('other')");
  ASSERT_TRUE(db->Configure(other));
  ASSERT_TRUE(db->CloseDB());
  EXPECT_EQ(ask(all), (Rows{{"1", "other"}}));
}

TEST_F(TableKitTest, ArgumentAndOpenErrors) {
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* error;
  };
  std::map<std::string, Rows> noQueries;
  const std::vector<std::string> noStatements;
  Rows rows;
  int count = 0;
  const std::vector<Case> cases = {
      {"Configure empty", [&] { return db->Configure(""); }, "DB file path is void!"},
      {"lazy open of empty path", [&] { return db->SearchRecord("SELECT 1", rows); }, "Db file path is empty!"},
      {"AddRecord empty", [&] { return db->AddRecord(""); }, "Sql is empty!"},
      {"CreateTable empty", [&] { return db->CreateTable(""); }, "Sql is empty!"},
      {"UpdateRecord count empty", [&] { return db->UpdateRecord("", count); }, "Sql is empty!"},
      {"GetTotalCount empty", [&] { return db->GetTotalCount("", count); }, "Sql is empty!"},
      {"BatchExcute empty", [&] { return db->BatchExcute(noStatements); }, "Database data is null !"},
      {"BatchSearch empty", [&] { return db->BatchSearch(noQueries); }, "Database data is null !"},
      {"IsExisted empty", [&] { return db->IsExisted(""); }, "Table name is empty!"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(db->GetErrorMsg(), c.error) << c.name;
  }
  EXPECT_TRUE(rows.empty());

  // A missing table on a fresh object: false, and the text the connection last recorded.
  auto fresh = LoadAnother();
  ASSERT_TRUE(fresh->m_module->Configure(m_dir + "/fresh.db"));
  EXPECT_FALSE(fresh->m_module->IsExisted("nothing"));
  EXPECT_EQ(fresh->m_module->GetErrorMsg(), "Db object is null !");

  // A path that names a folder: the open fails (its record holds SQLite's message directly followed by
  // the path) and the statement, handed to the failed handle, fails with SQLite's message; so does the
  // next call, which tries the open again.
  const std::string folder = m_dir + "/folder.db";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(db->Configure(folder));
  EXPECT_FALSE(db->CreateTable("CREATE TABLE x(a)"));
  EXPECT_EQ(db->GetErrorMsg(), "unable to open database file");
  EXPECT_FALSE(db->IsOpen());
  EXPECT_FALSE(db->AddRecord("INSERT INTO x VALUES(1)"));
  EXPECT_EQ(db->GetErrorMsg(), "unable to open database file");

  // A folder that cannot be made (a file stands in its way): "[path][reason]".
  testsupport::WriteFile(m_dir + "/plain", "x");
  const std::string blocked = m_dir + "/plain/sub/d.db";
  ASSERT_TRUE(db->CloseDB());
  ASSERT_TRUE(db->Configure(blocked));
  EXPECT_FALSE(db->CreateTable("CREATE TABLE x(a)"));
  EXPECT_EQ(db->GetErrorMsg().rfind("[" + blocked + "][", 0), 0u) << db->GetErrorMsg();
  EXPECT_FALSE(db->IsOpen());

  // A foreign file opens, and the first statement fails with SQLite's message; the file stays as it was.
  const std::string foreign = m_dir + "/foreign.db";
  testsupport::WriteFile(foreign, std::string(4096, 'z'));
  ASSERT_TRUE(db->Configure(foreign));
  EXPECT_FALSE(db->CreateTable("CREATE TABLE x(a)"));
  EXPECT_EQ(db->GetErrorMsg(), "file is not a database");
  EXPECT_EQ(testsupport::ReadFile(foreign), std::string(4096, 'z'));

  if (LoggerPresent()) {
    std::string log = LogText();
    EXPECT_NE(log.find("[E][MAC][DB][SqliteDB.cpp]"), std::string::npos) << log;
    EXPECT_NE(log.find("[Open][Failed to open db:unable to open database file" + folder + "]"), std::string::npos);
    EXPECT_NE(log.find("[Open][Failed to create db:[" + blocked + "]["), std::string::npos);
    EXPECT_NE(log.find("[ExcuteBase][Failed to sqlite3_prepare_v2:file is not a database]"), std::string::npos);
    EXPECT_EQ(log.find("Db file path is empty!"), std::string::npos);  // argument checks log nothing
  }
}

TEST_F(TableKitTest, SqliteMessagesPassThrough) {
  MakeTable();
  ASSERT_TRUE(db->AddRecord("INSERT INTO t(v) VALUES('a')"));
  Rows rows;
  int step = 0;
  (void)step;
  const std::vector<std::pair<std::function<bool()>, std::string>> cases = {
      {[&] { return db->AddRecord("INSERT INTO t(v) VALUES('a')"); }, "UNIQUE constraint failed: t.v"},
      {[&] { return db->SearchRecord("SELEC 1", rows); }, "near \"SELEC\": syntax error"},
      {[&] { return db->DeleteRecord("DELETE FROM nowhere"); }, "no such table: nowhere"},
      {[&] { return db->AddRecord("   "); }, "bad parameter or other API misuse"},
      {[&] { return db->CreateTable("CREATE TABLE t(a)"); }, "table t already exists"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.first()) << c.second;
    EXPECT_EQ(db->GetErrorMsg(), c.second);
  }
  EXPECT_TRUE(rows.empty());
  // A success never clears the text of the last failure.
  EXPECT_TRUE(db->AddRecord("INSERT INTO t(v) VALUES('b')"));
  EXPECT_EQ(db->GetErrorMsg(), "table t already exists");
  if (LoggerPresent()) {
    std::string log = LogText();
    EXPECT_NE(log.find("[ExcuteBase][Failed to sqlite3_step:UNIQUE constraint failed: t.v]"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[ExecuteNonQuery][Failed to sqlite3_prepare_v2:near \"SELEC\": syntax error]"),
              std::string::npos);
  }
}

TEST_F(TableKitTest, QueryFailingAfterRowsIsAFailure) {
  MakeTable();
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(db->AddRecord("INSERT INTO t(n) VALUES(" + std::to_string(i) + ")"));
  // The third row overflows at run time, after two rows were read.
  const std::string sql = "SELECT CASE WHEN n = 3 THEN abs(-9223372036854775807 - 1) ELSE n END FROM t";
  Rows rows;
  EXPECT_FALSE(db->SearchRecord(sql, rows));
  EXPECT_EQ(db->GetErrorMsg(), "integer overflow");
  EXPECT_EQ(rows, (Rows{{"1"}, {"2"}}));
  int count = 99;
  EXPECT_FALSE(db->GetTotalCount(sql, count));
  EXPECT_EQ(count, 99);
  EXPECT_EQ(db->GetErrorMsg(), "integer overflow");

  // A count query that yields no row fails cleanly and leaves the count alone.
  EXPECT_FALSE(db->GetTotalCount("SELECT n FROM t WHERE n > 100", count));
  EXPECT_EQ(count, 99);
  EXPECT_EQ(db->GetErrorMsg(), "Count query returned no row!");
  if (LoggerPresent()) {
    EXPECT_NE(LogText().find("[ExecuteNonQuery][Failed to sqlite3_step:integer overflow]"), std::string::npos);
  }
}

TEST_F(TableKitTest, BatchExcuteIsAllOrNothing) {
  const std::string path = MakeTable();
  ASSERT_TRUE(db->AddRecord("INSERT INTO t(v) VALUES('taken')"));
  EXPECT_FALSE(db->BatchExcute({"INSERT INTO t(v) VALUES('one')", "INSERT INTO t(v) VALUES('taken')",
                                "INSERT INTO t(v) VALUES('three')"}));
  EXPECT_EQ(db->GetErrorMsg(), "UNIQUE constraint failed: t.v");
  EXPECT_EQ(CliLines(path, "SELECT group_concat(v) FROM t"), "taken");

  // No transaction is left open: the next batch begins and commits.
  EXPECT_TRUE(db->BatchExcute({"INSERT INTO t(v) VALUES('one')", "INSERT INTO t(v) VALUES('two')"}))
      << db->GetErrorMsg();
  EXPECT_EQ(CliLines(path, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY id)"), "taken,one,two");

  // A query batch whose second entry fails keeps the first entry's rows and leaves no transaction open.
  std::map<std::string, Rows> queries = {{"SELECT v FROM t ORDER BY id", {}}, {"SELECT w FROM nowhere", {}}};
  EXPECT_FALSE(db->BatchSearch(queries));
  EXPECT_EQ(db->GetErrorMsg(), "no such table: nowhere");
  EXPECT_EQ(queries["SELECT v FROM t ORDER BY id"], (Rows{{"taken"}, {"one"}, {"two"}}));
  EXPECT_TRUE(queries["SELECT w FROM nowhere"].empty());
  EXPECT_TRUE(db->BatchExcute({"DELETE FROM t WHERE v = 'two'"}));
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t"), "2");

  if (LoggerPresent()) {
    std::string log = LogText();
    EXPECT_NE(log.find("[BatchExcute][Failed to batch excute:UNIQUE constraint failed: t.v]"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[I][MAC][DB][SqliteDB.cpp]"), std::string::npos);
    EXPECT_NE(log.find("[BatchExcute][Successfully to rollback transaction]"), std::string::npos);
    EXPECT_NE(log.find("[BatchSearch][Failed to batch search:no such table: nowhere]"), std::string::npos);
  }
}

TEST_F(TableKitTest, BusyTimeOutAgainstAnotherProcess) {
  const std::string path = MakeTable();
  ASSERT_TRUE(db->CloseDB());  // the file is free for the holder

  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.Start());

    // Time-out 0: a locked database fails at once.
    ASSERT_TRUE(db->SetTimeOut(0));
    auto start = Clock::now();
    EXPECT_FALSE(db->AddRecord("INSERT INTO t(v) VALUES('now')"));
    EXPECT_EQ(db->GetErrorMsg(), "database is locked");
    EXPECT_LT(MillisSince(start), 1000);

    // A short time-out: the batch waits for it, then fails with SQLite's message; there was no
    // transaction to roll back.
    ASSERT_TRUE(db->SetTimeOut(300));
    start = Clock::now();
    EXPECT_FALSE(db->BatchExcute({"INSERT INTO t(v) VALUES('late')"}));
    EXPECT_GE(MillisSince(start), 250);
    EXPECT_EQ(db->GetErrorMsg(), "database is locked");
    if (LoggerPresent()) {
      std::string log = LogText();
      EXPECT_NE(log.find("[BatchExcute][Failed to batch excute:database is locked]"), std::string::npos) << log;
      EXPECT_NE(log.find("[BatchExcute][Failed to rollback transaction]"), std::string::npos);
    }

    // Reads go on while the other process only holds the write lock.
    Rows rows;
    EXPECT_TRUE(db->SearchRecord("SELECT count(*) FROM t", rows)) << db->GetErrorMsg();
    EXPECT_EQ(rows, (Rows{{"0"}}));

    // A time-out longer than the lock: the calls wait, then succeed once the holder commits.
    ASSERT_TRUE(db->SetTimeOut(10000));
    std::thread release = holder.ReleaseAfter(std::chrono::milliseconds(1000));
    start = Clock::now();
    EXPECT_TRUE(db->BatchExcute({"INSERT INTO t(v) VALUES('waited')"})) << db->GetErrorMsg();
    long long waited = MillisSince(start);
    release.join();
    EXPECT_GE(waited, 700);
    EXPECT_LT(waited, 8000);
  }
  EXPECT_EQ(CliLines(path, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY id)"), "waited");

  // A plain statement waits just the same.
  {
    LockHolder holder(path);
    ASSERT_TRUE(holder.Start());
    std::thread release = holder.ReleaseAfter(std::chrono::milliseconds(800));
    auto start = Clock::now();
    EXPECT_TRUE(db->AddRecord("INSERT INTO t(v) VALUES('after')")) << db->GetErrorMsg();
    EXPECT_GE(MillisSince(start), 500);
    release.join();
  }
  EXPECT_EQ(CliLines(path, "SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY id)"), "waited,after");
}

TEST_F(TableKitTest, ManyThreadsShareOneObject) {
  const std::string path = MakeTable();
  const int threads = 8;
  const int perThread = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < perThread; ++i) {
        std::string v = std::to_string(w) + "-" + std::to_string(i);
        bool ok = (i % 4 == 0) ? db->BatchExcute({"INSERT INTO t(v, n) VALUES('" + v + "', " + std::to_string(w) + ")"})
                               : db->AddRecord("INSERT INTO t(v, n) VALUES('" + v + "', " + std::to_string(w) + ")");
        Rows rows;
        int count = 0;
        ok = ok && db->SearchRecord("SELECT v FROM t WHERE v = '" + v + "'", rows) && rows.size() == 1 &&
             db->GetTotalCount("SELECT count(*) FROM t WHERE n = " + std::to_string(w), count) && count == i + 1;
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0) << db->GetErrorMsg();
  EXPECT_EQ(CliLines(path, "SELECT count(*), count(DISTINCT v) FROM t"),
            std::to_string(threads * perThread) + "|" + std::to_string(threads * perThread));
}

TEST_F(TableKitTest, SeveralObjectsOnOneFileMeetThroughTheBusyTimeOut) {
  const std::string path = MakeTable();
  const int objects = 4;
  const int perObject = 30;
  std::vector<std::unique_ptr<DbLoader>> loaders;
  for (int i = 0; i < objects; ++i) {
    loaders.push_back(LoadAnother());
    ASSERT_TRUE(loaders.back()->m_module->Configure(path));
    loaders.back()->m_module->SetTimeOut(30000);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int o = 0; o < objects; ++o) {
    workers.emplace_back([&, o] {
      ISqliteDatabase* mine = loaders[o]->m_module;
      for (int i = 0; i < perObject; ++i) {
        std::string v = "o" + std::to_string(o) + "-" + std::to_string(i);
        bool ok = (i % 2 == 0) ? mine->AddRecord("INSERT INTO t(v) VALUES('" + v + "')")
                               : mine->BatchExcute({"INSERT INTO t(v) VALUES('" + v + "')",
                                                    "UPDATE t SET n = " + std::to_string(i) + " WHERE v = '" + v + "'"});
        if (!ok) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0) << loaders[0]->m_module->GetErrorMsg();
  EXPECT_EQ(CliLines(path, "SELECT count(*) FROM t"), std::to_string(objects * perObject));
}

TEST_F(TableKitTest, RecordsGoIntoItsOwnFileUnderItsPlainName) {
  if (!LoggerPresent()) GTEST_SKIP() << "libLogKeep.dylib not built";
  // A caller that gives the module a file of its own (as the backup library does): the suffix is unused.
  auto backup = LoadAnother();
  const std::string dir = m_dir + "/backup_log";
  backup->m_module->SetLogInfo(dir, "VaultKit.log", "IGNORED", true);
  ASSERT_TRUE(backup->m_module->Configure(m_dir + "/index.db"));
  EXPECT_FALSE(backup->m_module->AddRecord("INSERT INTO nowhere VALUES(1)"));
  const std::string log = testsupport::ReadFile(dir + "/VaultKit.log");
  EXPECT_NE(log.find("[E][MAC][DB][SqliteDB.cpp]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ExcuteBase][Failed to sqlite3_prepare_v2:no such table: nowhere]"), std::string::npos);
  EXPECT_EQ(log.find("IGNORED"), std::string::npos);
}

TEST_F(TableKitTest, RecordsGoIntoTheCallersFileUnderItsSuffix) {
  if (!LoggerPresent()) GTEST_SKIP() << "libLogKeep.dylib not built";
  // The caller (an album plug-in) registers its own file; the module writes into it as DB-ALBUM.
  SystemTool::ModuleLoader<SystemTool::IO::ILogger> logger(ModulePath("libLogKeep.dylib"));
  ASSERT_NE(logger.m_module, nullptr);
  const std::string dir = m_dir + "/album";
  logger.m_module->Init(dir, "SystemLog_Album.log", "PLUGINS/GALLERYWEAVE", "ALBUM", 10485760, 104857600, 1, false);

  auto album = LoadAnother();
  album->m_module->SetLogInfo(dir, "SystemLog_Album.log", "ALBUM", false);
  ASSERT_TRUE(album->m_module->Configure(m_dir + "/AlbumSync.db"));
  EXPECT_FALSE(album->m_module->AddRecord("INSERT INTO nowhere VALUES(1)"));
  std::string log = testsupport::ReadFile(dir + "/SystemLog_Album.log");
  EXPECT_NE(log.find("[E][MAC][DB-ALBUM][SqliteDB.cpp]"), std::string::npos) << log;
  EXPECT_NE(log.find("[ExcuteBase][Failed to sqlite3_prepare_v2:no such table: nowhere]"), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace

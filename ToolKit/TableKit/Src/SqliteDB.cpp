/*
 * Runs SQL on one SQLite handle: single statements, queries read to their end, and batches wrapped
 * in a transaction. Open has to succeed before statements can run, and the methods share the
 * handle, the last error text and a small list of compiled queries. A query takes its compiled
 * statement out of that list or prepares one, binds values, steps through the rows and hands the
 * statement back only if it finished. Batches begin a transaction, stop at the first failure, then
 * commit or roll back. The busy timeout is installed around each of these runs and removed
 * afterwards.
 */
#include "ToolKit/TableKit/Src/SqliteDB.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>

#include <boost/filesystem.hpp>

#include "ToolKit/TableKit/Src/StatementCache.h"
#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/SqlText.h"

namespace {

const int kLogError = 4;
const int kLogInfo = 2;

// Row callback results other than 0 make SQLite abort the statement.
const int kNoRowList = -1;
const int kNoColumns = -2;
const int kNoValues = -3;
const int kRowNotKept = -4;

// Compiled queries kept per connection; a few cover the pages a store asks for in turn.
constexpr std::size_t kKeptStatements = 8;

// Finalises a prepared statement on every way out of a function.
struct StatementGuard {
  sqlite3_stmt* stmt = nullptr;
  // Finalising null does nothing, so the guard also suits a failed prepare and a statement whose
  // ownership was passed on.
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

// The message for a failed step: a text that held no statement gives no statement to step, and the
// handle then holds no message of its own.
std::string StepErrorText(sqlite3* db, sqlite3_stmt* stmt, int rc) {
  if (!stmt) return sqlite3_errstr(rc);
  return sqlite3_errmsg(db);
}

// A SELECT (or WITH ... SELECT) text, whatever its case and leading blanks.
bool IsTableRead(const std::string& sql) {
  // Only the text's side is lowercased, so the words passed in must be lowercase. For "  Select 1"
  // start is 2 and "select" matches; a text that opens with an SQL comment does not match and is
  // simply compiled anew each time.
  const auto start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  auto startsWith = [&](const char* word) {
    const std::size_t n = std::strlen(word);
    if (sql.size() - start < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(sql[start + i])) != word[i]) return false;
    return true;
  };
  return startsWith("select") || startsWith("with");
}

// The busy handler lives only while a statement runs.
class BusyWindow {
 public:
  // Needs a live handle, so callers test m_db first. The timeout is read once here; changing it
  // later does not affect a run already under way.
  BusyWindow(sqlite3* db, int milliseconds) : m_db(db) { sqlite3_busy_timeout(m_db, milliseconds); }
  ~BusyWindow() { sqlite3_busy_timeout(m_db, 0); }
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

 private:
  sqlite3* m_db;
};

}  // namespace

SqliteDB::SqliteDB() = default;

SqliteDB::~SqliteDB() {
  if (m_tornDown) return;
  m_tornDown = true;
  Close();
}

void SqliteDB::SetLogInfo(const std::string& logKey) { m_logKey = logKey; }

bool SqliteDB::Open(const std::string& dbPath) {
  if (dbPath.empty()) {
    m_errorText = "Db file path is empty!";
    return false;
  }
  // With forward slashes only, parent_path can split the folder off: "data\a.db" becomes
  // "data/a.db" with the parent "data".
  const std::string path = SystemTool::CommonTool::Replace(dbPath, "\\", "/");
  try {
    // Path texts are UTF-8, which is the native form of file names here.
    boost::filesystem::path fsPath(path);
    boost::filesystem::path parent = fsPath.parent_path();
    // A bare file name has an empty parent and needs no folder.
    if (!parent.empty() && !boost::filesystem::exists(parent)) {
      // A folder made meanwhile by another connection counts as made.
      if (!boost::filesystem::create_directories(parent) && !boost::filesystem::is_directory(parent)) {
        m_errorText = fsPath.string();
        OLOG_AT(kLogError, m_logKey, false, "Failed to create db dir:%s", m_errorText);
        return false;
      }
    }
    // An empty file is a valid new database to SQLite, so creating it ahead of the open does no
    // harm.
    if (!boost::filesystem::exists(fsPath)) {
      // If this fails, sqlite3_open_v2 below tries again and reports.
      std::ofstream file(fsPath.string(), std::ios::out | std::ios::binary);
    }
  } catch (const std::exception& e) {
    m_errorText = "[" + path + "][" + e.what() + "]";
    OLOG_AT(kLogError, m_logKey, false, "Failed to create db:%s", m_errorText);
    return false;
  }

  // The previous connection is dropped only once the path is ready: a failure above leaves it
  // usable, while a failure of sqlite3_open_v2 below does not bring it back.
  if (m_db) {
    FinalizeKeptStatements();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_open = false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Stored before the result is checked, because SQLite usually hands out a handle even when
  // opening fails, and that handle must still be closed. After such a failure m_db is set while
  // m_open stays false; Close or the next Open releases it.
  m_db = db;
  if (rc == SQLITE_OK) {
    m_open = true;
    return true;
  }
  // The handle is null only when SQLite could not allocate one; the message then has to come from
  // the result code.
  m_errorText = std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + path;
  OLOG_AT(kLogError, m_logKey, false, "Failed to open db:%s", m_errorText);
  return false;
}

void SqliteDB::Close() {
  if (!m_db) {
    m_errorText = "Db object is null !";
    return;
  }
  // Statements go before their connection: sqlite3_close_v2 keeps a handle alive in the background
  // for as long as unfinalised statements refer to it.
  FinalizeKeptStatements();
  sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_open = false;
}

bool SqliteDB::IsOpen() {
  if (!m_db) {
    m_errorText = "Db object is null !";
    return false;
  }
  return m_open;
}

// One step is enough: it yields SQLITE_ROW if a matching entry exists and SQLITE_DONE if not.
// Views do not count, and false can also mean that the query itself failed, with the reason in
// m_errorText.
bool SqliteDB::IsExistedTable(const std::string& tableName) {
  if (tableName.empty()) {
    m_errorText = "Table name is empty!";
    return false;
  }
  const std::string sql =
      "SELECT * FROM sqlite_master WHERE type='table' and name = " + SystemTool::SqlText::Literal(tableName);
  int stepResult = 0;
  return ExecuteNonQuery(sql, stepResult) && stepResult == SQLITE_ROW;
}

bool SqliteDB::ExecuteNonQuery(const std::string& sql, int& stepResult) { return ExcuteBase(sql, stepResult); }

// Steps once, so a query stops at its first row and reports SQLITE_ROW, while a plain INSERT
// completes and reports SQLITE_DONE. stepResult is left untouched when the call fails before the
// step. The guard is declared after the busy window and so finalises the statement while the
// handler is still installed.
bool SqliteDB::ExcuteBase(const std::string& sql, int& stepResult) {
  if (!m_db) return false;
  BusyWindow window(m_db, m_busyTimeout.load());
  if (sql.empty()) return false;

  StatementGuard statement;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement.stmt, nullptr) != SQLITE_OK) {
    m_errorText = sqlite3_errmsg(m_db);
    OLOG_AT(kLogError, m_logKey, false, "Failed to sqlite3_prepare_v2:%s", m_errorText);
    return false;
  }
  stepResult = sqlite3_step(statement.stmt);
  if (stepResult == SQLITE_ROW || stepResult == SQLITE_DONE || stepResult == SQLITE_OK) return true;
  m_errorText = StepErrorText(m_db, statement.stmt, stepResult);
  OLOG_AT(kLogError, m_logKey, false, "Failed to sqlite3_step:%s", m_errorText);
  return false;
}

bool SqliteDB::ExecuteNonQuery(const std::string& sql, Rows& rows) { return ReadRows(__func__, sql, nullptr, rows); }

bool SqliteDB::ExecuteBound(const SystemTool::SqlStatement& statement, Rows& rows) {
  return ReadRows(__func__, statement.text, &statement.values, rows);
}

// Rows are appended, never cleared first, and those read before a failure stay in the caller's
// list; only a true result means the list is complete.
bool SqliteDB::ReadRows(const char* func, const std::string& sql, const std::vector<SystemTool::SqlValue>* values,
                        Rows& rows) {
  if (!m_db) return false;
  if (sql.empty()) return false;
  // Installed before the prepare too: reading the schema may have to wait for another writer.
  BusyWindow window(m_db, m_busyTimeout.load());

  StatementGuard statement;
  // Taking the statement out of the list makes the guard its sole owner, so a failure below
  // finalises it rather than leaving a half-run statement for the next caller.
  statement.stmt = TakeKeptStatement(sql);
  if (!statement.stmt &&
      sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement.stmt, nullptr) != SQLITE_OK) {
    m_errorText = sqlite3_errmsg(m_db);
    OLOG_AT_IN(func, kLogError, m_logKey, false, "Failed to sqlite3_prepare_v2:%s", m_errorText);
    return false;
  }
  if (values && !BindValues(statement.stmt, *values)) {
    OLOG_AT_IN(func, kLogError, m_logKey, false, "Failed to bind:%s", m_errorText);
    return false;
  }
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
    const int columns = sqlite3_data_count(statement.stmt);
    Row row;
    row.reserve(columns > 0 ? columns : 0);
    for (int i = 0; i < columns; ++i) {
      // The text must be fetched before the byte count, since the fetch may convert the value and
      // the count then refers to the converted form. Using the count keeps embedded zero bytes.
      // NULL and an empty text both arrive as an empty string.
      const unsigned char* text = sqlite3_column_text(statement.stmt, i);
      const int bytes = sqlite3_column_bytes(statement.stmt, i);
      row.emplace_back(text ? std::string(reinterpret_cast<const char*>(text), bytes) : std::string());
    }
    rows.push_back(std::move(row));
  }
  // A kept statement must not hold on to the caller's texts.
  if (values) sqlite3_clear_bindings(statement.stmt);
  // Only SQLITE_DONE means every row was read; a query cut short is a failure, not a short result.
  if (rc != SQLITE_DONE) {
    m_errorText = StepErrorText(m_db, statement.stmt, rc);
    OLOG_AT_IN(func, kLogError, m_logKey, false, "Failed to sqlite3_step:%s", m_errorText);
    return false;
  }
  KeepStatement(sql, statement.stmt);
  // KeepStatement has stored or finalised the statement by now; without this reset the guard would
  // finalise it a second time.
  statement.stmt = nullptr;
  return true;
}

bool SqliteDB::BindValues(sqlite3_stmt* stmt, const std::vector<SystemTool::SqlValue>& values) {
  // SQLite treats unbound markers as NULL, so too few values would run without complaint and give
  // wrong rows. Two markers with three values are refused here before anything is bound.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(values.size())) {
    m_errorText = "statement has " + std::to_string(sqlite3_bind_parameter_count(stmt)) + " markers for " +
                  std::to_string(values.size()) + " values";
    return false;
  }
  int rc = SQLITE_OK;
  for (std::size_t k = 0; rc == SQLITE_OK && k < values.size(); ++k) {
    // SQLite numbers markers from 1, so values[0] goes to slot 1.
    const int slot = static_cast<int>(k + 1);
    const SystemTool::SqlValue& value = values[k];
    switch (value.kind) {
      case SystemTool::SqlValue::Kind::Null:
        rc = sqlite3_bind_null(stmt, slot);
        break;
      case SystemTool::SqlValue::Kind::Integer:
        rc = sqlite3_bind_int64(stmt, slot, value.number);
        break;
      case SystemTool::SqlValue::Kind::Text:
        // SQLITE_STATIC means SQLite does not copy the text: the values must stay alive and
        // unchanged until the bindings are cleared, which ReadRows does after its last step. The
        // length is passed in bytes, so embedded zeros survive, and an empty string binds as empty
        // text, not as NULL.
        rc = sqlite3_bind_text(stmt, slot, value.text.data(), static_cast<int>(value.text.size()), SQLITE_STATIC);
        break;
      case SystemTool::SqlValue::Kind::RowIdOf:
        // A query belongs to no batch: there is no earlier statement to take a row id from.
        m_errorText = "row id of no earlier statement";
        sqlite3_clear_bindings(stmt);
        return false;
    }
  }
  if (rc == SQLITE_OK) return true;
  m_errorText = sqlite3_errmsg(m_db);
  sqlite3_clear_bindings(stmt);
  return false;
}

// The match is on the exact text, so one differing blank means a new compile. Bound values are not
// part of the text, which lets the same query with other values reuse its statement.
sqlite3_stmt* SqliteDB::TakeKeptStatement(const std::string& sql) {
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (it->sql != sql) continue;
    sqlite3_stmt* stmt = it->stmt;
    m_kept.erase(it);
    return stmt;
  }
  return nullptr;
}

// Only a statement that ran to its end comes here; the reset ends its read of the file. Only reads
// of tables are kept: some pragmas fix their answer when compiled.
void SqliteDB::KeepStatement(const std::string& sql, sqlite3_stmt* stmt) {
  if (!stmt) return;
  sqlite3_reset(stmt);
  // The second test is needed because a WITH text can also lead into an INSERT, UPDATE or DELETE;
  // such a statement is finalised instead of kept.
  if (!IsTableRead(sql) || !sqlite3_stmt_readonly(stmt)) {
    sqlite3_finalize(stmt);
    return;
  }
  if (m_kept.size() >= kKeptStatements) {
    sqlite3_finalize(m_kept.front().stmt);
    m_kept.erase(m_kept.begin());
  }
  m_kept.push_back(KeptStatement{sql, stmt});
}

void SqliteDB::FinalizeKeptStatements() {
  for (auto& kept : m_kept) sqlite3_finalize(kept.stmt);
  m_kept.clear();
}

// Each refusal has its own nonzero code, but sqlite3_exec reports them all as SQLITE_ABORT. A NULL
// column becomes an empty string, as in ReadRows.
int SqliteDB::SqliteCallback(void* data, int columnCount, char** values, char** names) {
  if (!data) return kNoRowList;
  if (columnCount <= 0) return kNoColumns;
  if (!values) return kNoValues;
  // Called through SQLite's C frames, which no exception may cross: a row that cannot be kept
  // aborts the statement instead.
  return OLMAR_GUARD(kRowNotKept, [&] {
    Row row;
    row.reserve(columnCount);
    for (int i = 0; i < columnCount; ++i) row.emplace_back(values[i] ? values[i] : "");
    static_cast<Rows*>(data)->push_back(std::move(row));
    return 0;
  });
}

// Runs every statement in the text, unlike the prepared paths, which run only the first. Callers
// must have checked m_db. The message is allocated by SQLite, hence copied and then freed here;
// freeing null is harmless.
bool SqliteDB::Exec(const char* sql, Rows* rows) {
  char* message = nullptr;
  int rc = sqlite3_exec(m_db, sql, rows ? &SqliteDB::SqliteCallback : nullptr, rows, &message);
  if (rc == SQLITE_OK) return true;
  m_errorText = message ? message : sqlite3_errmsg(m_db);
  sqlite3_free(message);
  return false;
}

// Bypasses Exec on purpose of the error text: m_errorText keeps the failure that caused the
// rollback. It returns false when no transaction is open, for instance after a failed BEGIN.
bool SqliteDB::Rollback() { return sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK; }

// One transaction around all the queries lets them read the same state of the database, even if
// another connection writes in between. They run in the map's key order, and each appends to the
// rows stored under its own text; on failure, rows already gathered remain there.
bool SqliteDB::BatchSearch(std::map<std::string, Rows>& queries, int& unused) {
  if (!m_db) return false;
  BusyWindow window(m_db, m_busyTimeout.load());
  if (!Exec("BEGIN;", nullptr)) {
    OLOG_AT(kLogError, m_logKey, false, "Failed to batch search:%s", m_errorText);
    return false;
  }
  bool ok = true;
  for (auto& entry : queries) {
    if (!Exec(entry.first.c_str(), &entry.second)) {
      ok = false;
      break;
    }
  }
  if (ok && Exec("COMMIT;", nullptr)) return true;

  OLOG_AT(kLogError, m_logKey, false, "Failed to batch search:%s", m_errorText);
  if (Rollback())
    OLOG_AT(kLogInfo, m_logKey, false, "Successfully to rollback transaction");
  else
    OLOG_AT(kLogInfo, m_logKey, false, "Failed to rollback transaction");
  return false;
}

bool SqliteDB::BatchExcute(const std::vector<std::string>& sqls, int& unused) {
  if (!m_db) return false;
  BusyWindow window(m_db, m_busyTimeout.load());
  // IMMEDIATE claims the write lock up front, so waiting for another writer happens here and not
  // halfway through the batch. If it fails, the loop is skipped and FinishBatch reports the error.
  bool ok = Exec("BEGIN IMMEDIATE;", nullptr);
  {
    // A batch repeats a few statement forms with other values: each form compiles once.
    TableKit::StatementCache cache(m_db);
    for (std::size_t i = 0; ok && i < sqls.size(); ++i) {
      const TableKit::StatementCache::Result result = cache.Run(sqls[i], m_errorText);
      // NotHandled sends the text to sqlite3_exec; of the other results only Done lets the batch
      // continue. The cache's block closes before FinishBatch, so the cache is gone by the time
      // COMMIT or ROLLBACK runs.
      ok = result == TableKit::StatementCache::Result::NotHandled ? Exec(sqls[i].c_str(), nullptr)
                                                                   : result == TableKit::StatementCache::Result::Done;
    }
  }
  return FinishBatch(ok, __func__);
}

bool SqliteDB::BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& statements) {
  if (!m_db) return false;
  BusyWindow window(m_db, m_busyTimeout.load());
  bool ok = Exec("BEGIN IMMEDIATE;", nullptr);
  {
    TableKit::StatementCache cache(m_db);
    // One slot per statement, filled as the batch advances, so that a later statement can use the
    // row id of an earlier one.
    std::vector<int64_t> rowIds(statements.size(), 0);
    for (std::size_t i = 0; ok && i < statements.size(); ++i) {
      const SystemTool::SqlStatement& statement = statements[i];
      TableKit::StatementCache::Result result = TableKit::StatementCache::Result::NotHandled;
      if (statement.values.empty()) {
        result = cache.Run(statement.text, m_errorText);
        ok = result == TableKit::StatementCache::Result::NotHandled ? Exec(statement.text.c_str(), nullptr)
                                                                     : result == TableKit::StatementCache::Result::Done;
      } else {
        // There is no fallback to Exec here, because sqlite3_exec cannot bind values; anything but
        // Done fails the batch.
        ok = cache.RunBound(statement, rowIds, i, m_errorText) == TableKit::StatementCache::Result::Done;
      }
      // SQLite keeps the last id until the next insert. If statement 0 inserts row 41 and
      // statement 1 is an UPDATE, both slots hold 41.
      rowIds[i] = sqlite3_last_insert_rowid(m_db);
    }
  }
  return FinishBatch(ok, __func__);
}

// A failed COMMIT can leave the transaction open, so it takes the rollback path as well. The
// result is false even when the rollback succeeds, since the batch was not stored.
bool SqliteDB::FinishBatch(bool ok, const char* func) {
  if (ok && Exec("COMMIT;", nullptr)) return true;

  OLOG_AT_IN(func, kLogError, m_logKey, false, "Failed to batch excute:%s", m_errorText);
  if (Rollback())
    OLOG_AT_IN(func, kLogInfo, m_logKey, false, "Successfully to rollback transaction");
  else
    OLOG_AT_IN(func, kLogInfo, m_logKey, false, "Failed to rollback transaction");
  return false;
}

// The text is not reset on success, and some early refusals, such as a query without a connection,
// leave it unchanged; it may therefore describe an older failure.
std::string SqliteDB::GetErrorMsg() { return m_errorText; }

// Takes effect with the next run that opens a BusyWindow. Zero or a negative value means a locked
// database fails at once.
bool SqliteDB::SetTimeOut(int milliseconds) {
  m_busyTimeout.store(milliseconds);
  return true;
}

std::string SqliteDB::GetVersion() { return sqlite3_libversion(); }

// Counts the rows of the latest completed INSERT, UPDATE or DELETE only, so after a batch it is
// not the batch's total.
int SqliteDB::GetChanges() { return m_db ? sqlite3_changes(m_db) : 0; }

/*
 * Forwards SQL work to one SQLite connection and reports failures, escaped exceptions included, as
 * false. The bool calls do their work inside a guard that yields an empty Outcome when an
 * exception escapes, and Settle then turns that into false plus an error text. Statement calls
 * also pass through Run, which holds the mutex while it checks the input, opens the file if
 * needed, executes and keeps the connection's error. Run opens the path stored last, so Configure
 * comes before the first statement. A success leaves an older error text in place, so GetErrorMsg
 * is worth reading only right after a failed statement.
 */
#include "ToolKit/TableKit/Src/SqliteDatabase.h"

#include <cstdlib>
#include <utility>

#include "ToolKit/TableKit/Src/SqliteDB.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"
#include "base/ModuleSetup.h"

namespace {

// Made once, so that registering the module's log makes no text that could fail.
const std::string kComponent = "TOOLKIT/TABLEKIT";
const std::string kModuleName = "DB";
const char* const kSqlEmpty = "Sql is empty!";
const char* const kNoData = "Database data is null !";
const char* const kNoConnection = "Database object is null !";
const char* const kExceptionText = " failed: exception, see the log";

}  // namespace

SqliteDatabase::SqliteDatabase() : SqliteDatabase(std::make_unique<SqliteDB>()) {}

// The log key starts as an empty string, not as a null pointer, because each guard dereferences
// LogKey() even before SetLogInfo was called.
SqliteDatabase::SqliteDatabase(std::unique_ptr<ISqliteDB> connection)
    : m_connection(std::move(connection)), m_logKey(std::make_shared<const std::string>()) {}

SqliteDatabase::~SqliteDatabase() {
  if (m_tornDown) return;
  m_tornDown = true;
  // Destroyed here while the mutex, the error text and the log key still exist; as the first
  // declared member it would otherwise go last.
  m_connection.reset();
}

// The returned pointer keeps its string alive even when SetLogInfo swaps in a new key meanwhile.
std::shared_ptr<const std::string> SqliteDatabase::LogKey() const { return std::atomic_load(&m_logKey); }

// Takes the mutex itself when outcome is empty, so it must be called after the guarded lambda has
// ended and released it. An outcome that holds false passes through and keeps the text Run stored.
// Only an empty one writes a new text, such as "AddRecord failed: exception, see the log".
bool SqliteDatabase::Settle(const Outcome& outcome, const char* operation) {
  if (outcome) return *outcome;
  // Building the text allocates and may throw in turn; the guard holds that back, and the caller
  // still gets false.
  OLMAR_GUARD_VOID_KEY(*LogKey(), [&] {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorText = std::string(operation) + kExceptionText;
  });
  return false;
}

// op is called only with a non-null connection, which is why the lambdas use m_connection
// unchecked. done runs under the same lock, so it can read results of this very statement or write
// m_errorText; it must not call anything that locks m_mutex again. When the input or the
// connection is missing, neither runs.
template <typename Op, typename Done>
bool SqliteDatabase::Run(bool inputMissing, const char* missingText, Op op, Done done) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (inputMissing) {
    m_errorText = missingText;
    return false;
  }
  if (!m_connection) {
    m_errorText = kNoConnection;
    return false;
  }
  // A failed open is not reported here: the statement then fails in the connection, whose error
  // text tells why.
  if (!m_connection->IsOpen()) m_connection->Open(std::string(m_dbPath));
  const bool ok = op();
  // Copied under the lock, before another call can use the connection and replace its message.
  if (!ok) m_errorText = m_connection->GetErrorMsg();
  return done(ok);
}

void SqliteDatabase::SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& suffix,
                                bool ownFile) {
  // Registering never throws, so that a failure of the rest is already recorded in the new file.
  const std::string logKey =
      SystemTool::RegisterToolModuleLog(pSysLog, logDir, logName, kComponent, kModuleName, suffix, ownFile);
  OLMAR_GUARD_VOID_KEY(logKey, [&] {
    // The key is swapped before the mutex is taken, so a long statement on another thread does not
    // delay it for this object's records.
    std::atomic_store(&m_logKey, std::make_shared<const std::string>(logKey));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection) m_connection->SetLogInfo(logKey);
  });
}

bool SqliteDatabase::Configure(const std::string& dbPath) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (dbPath.empty()) {
      m_errorText = "DB file path is void!";
      return false;
    }
    // Only the path is stored. A connection that is already open keeps its file, and the new path
    // counts from the next open, for instance after CloseDB.
    m_dbPath = dbPath;
    return true;
  });
  return Settle(outcome, __func__);
}

// Also true when there is no connection. The next statement opens the file again through Run.
bool SqliteDatabase::CloseDB() {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection) m_connection->Close();
    return true;
  });
  return Settle(outcome, __func__);
}

// Asks without opening the file, and a plain false leaves the error text unchanged.
bool SqliteDatabase::IsOpen() {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection && m_connection->IsOpen();
  });
  return Settle(outcome, __func__);
}

// False covers an empty name, a missing connection and an exception as well as the connection's
// own negative answer. That answer takes Run's failure path, so the error text is replaced by the
// connection's.
bool SqliteDatabase::IsExisted(const std::string& tableName) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    return Run(tableName.empty(), "Table name is empty!", [&] { return m_connection->IsExistedTable(tableName); });
  });
  return Settle(outcome, __func__);
}

// Shared by the four calls below that differ only in the name Settle reports. It has no guard of
// its own, so an exception travels to the one in the caller.
bool SqliteDatabase::NonQuery(const std::string& sql) {
  int stepResult = 0;
  return Run(sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, stepResult); });
}

bool SqliteDatabase::CreateTable(const std::string& sql) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome { return NonQuery(sql); });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::AddRecord(const std::string& sql) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome { return NonQuery(sql); });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::DeleteRecord(const std::string& sql) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome { return NonQuery(sql); });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::UpdateRecord(const std::string& sql) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome { return NonQuery(sql); });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::UpdateRecord(const std::string& sql, int& changedRows) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    // What the caller reads when no connection is left to ask.
    if (!sql.empty()) changedRows = 0;
    int stepResult = 0;
    return Run(
        sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, stepResult); },
        [&](bool ok) {
          // Read even after a failed statement, and before the mutex is released, so that a write
          // from another thread cannot change the number.
          changedRows = m_connection->GetChanges();
          return ok;
        });
  });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::SearchRecord(const std::string& sql, Rows& rows) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    return Run(sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, rows); });
  });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::SearchRecordBound(const SystemTool::SqlStatement& statement, Rows& rows) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    return Run(statement.text.empty(), kSqlEmpty, [&] { return m_connection->ExecuteBound(statement, rows); });
  });
  return Settle(outcome, __func__);
}

// Reads the first cell of the first row; count stays as it was whenever the result is false.
bool SqliteDatabase::GetTotalCount(const std::string& sql, int& count) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    Rows rows;
    return Run(
        sql.empty(), kSqlEmpty, [&] { return m_connection->ExecuteNonQuery(sql, rows); },
        [&](bool ok) {
          if (!ok) return false;
          // A query that yields no cell has no count to read.
          if (rows.empty() || rows.front().empty()) {
            m_errorText = "Count query returned no row!";
            return false;
          }
          // atoi stops at the first character that is no digit: "42" gives 42, and a text such as
          // "abc" gives 0 without an error.
          count = std::atoi(rows.front().front().c_str());
          return true;
        });
  });
  return Settle(outcome, __func__);
}

// An empty map is refused as missing data instead of counting as done; the two batch calls below
// treat an empty list the same way.
bool SqliteDatabase::BatchSearch(std::map<std::string, Rows>& queries) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    int unused = 0;
    return Run(queries.empty(), kNoData, [&] { return m_connection->BatchSearch(queries, unused); });
  });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::BatchExcute(const std::vector<std::string>& sqls) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    int unused = 0;
    return Run(sqls.empty(), kNoData, [&] { return m_connection->BatchExcute(sqls, unused); });
  });
  return Settle(outcome, __func__);
}

bool SqliteDatabase::BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& statements) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    return Run(statements.empty(), kNoData, [&] { return m_connection->BatchExcuteBound(statements); });
  });
  return Settle(outcome, __func__);
}

// Neither of the next two takes the mutex: the time-out is an atomic the connection reads when a
// statement starts, and the version comes from the library.
bool SqliteDatabase::SetTimeOut(int milliseconds) {
  const Outcome outcome = OLMAR_GUARD_KEY(*LogKey(), Outcome(), [&]() -> Outcome {
    // Without a connection this is false, but no error text is set.
    return m_connection && m_connection->SetTimeOut(milliseconds);
  });
  return Settle(outcome, __func__);
}

// Has no bool to settle, so a missing connection and an exception both come back as an empty
// string.
std::string SqliteDatabase::GetVersion() {
  return OLMAR_GUARD_KEY(*LogKey(), std::string(),
                         [&] { return m_connection ? m_connection->GetVersion() : std::string(); });
}

std::string SqliteDatabase::GetErrorMsg() {
  return OLMAR_GUARD_KEY(*LogKey(), std::string(), [&] {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorText;
  });
}

// The caller owns the object and gives it back through DestoryModule, so that it is freed by the
// module that allocated it. An exception during construction becomes null.
OLMAR_EXPORT ISqliteDatabase* CreateModule() {
  return OLMAR_GUARD(static_cast<ISqliteDatabase*>(nullptr),
                     [] { return static_cast<ISqliteDatabase*>(std::make_unique<SqliteDatabase>().release()); });
}

OLMAR_EXPORT void DestoryModule(ISqliteDatabase* database) {
  // Deletes through the interface, whose destructor is virtual; null is accepted and does nothing.
  OLMAR_GUARD_VOID([&] { std::unique_ptr<ISqliteDatabase> owned(database); });
}

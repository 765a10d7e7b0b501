/*
 * Puts argument checks, error texts and logging around a SQLite module loaded at run time. Init
 * has to come first, since it alone sets m_pClient; Config then names the database file, and the
 * statements follow. Reads share RunSelect and lists share RunTransaction, which check the input
 * and the module before they call the lambda that does the work. Count and the calls built on it
 * have no error text to fill, so their failures show only in the log.
 */
#include "backup/SDK/Common/BaseDB.h"

#include "backup/SDK/Common/CommonFunc.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace TBackup {

namespace {

constexpr const char* kLogSubFolder = "/tessary/log/backup_log";
constexpr const char* kLogFileName = "VaultKit.log";
constexpr const char* kLogSuffix = "SDK";

}  // namespace

BaseDB::BaseDB() = default;

// The loader hands the module object back through DestoryModule and unloads the library.
BaseDB::~BaseDB() = default;

bool BaseDB::Init() {
  // No separator is added here, so the folder has to come with its trailing one.
  const std::string modulePath = SystemTool::IO::Directory::GetExcutableDirectory() + kSqliteModuleName;
  m_loader = std::make_unique<SystemTool::ModuleLoader<ISqliteDatabase>>(modulePath);
  // The pointer is borrowed: the module belongs to m_loader and is usable only as long as m_loader
  // lives.
  m_pClient = m_loader->m_module;
  if (!m_pClient) {
    OLOG_ERROR("Failed to load sqlite plugin:%s", m_loader->m_errorText);
    return false;
  }
  return true;
}

bool BaseDB::Config(const Path& dbFile, std::string& errorMsg) {
  // The log setup precedes the checks, so the module has it even when the path is then refused.
  if (m_pClient)
    m_pClient->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogSubFolder, kLogFileName, kLogSuffix, true);
  if (dbFile.Empty()) {
    errorMsg = kErrDbPathEmpty;
    OLOG_ERROR(kErrDbPathEmpty);
    return false;
  }
  // The path is kept even if the module refuses it below; RunTransaction later adds it to its
  // error texts.
  m_dbPath = dbFile.ToString();
  OLOG_INFO("database path:[%1%]", m_dbPath);
  if (!m_pClient) {
    errorMsg = kErrNoSqliteModule;
    OLOG_ERROR("db == nullptr");
    return false;
  }
  if (!m_pClient->Configure(m_dbPath)) {
    errorMsg = kErrConfigRefused + m_dbPath;
    OLOG_ERROR("failed to config db plugin with db pat=%s", m_dbPath);
    return false;
  }
  return true;
}

bool BaseDB::IsOpen() { return m_pClient ? m_pClient->IsOpen() : false; }

void BaseDB::Close() {
  if (m_pClient) m_pClient->CloseDB();
}

namespace {

// One read through the module; `shown` is the statement as the error record names it.
template <typename Run, typename Shown>
bool RunSelect(ISqliteDatabase* client, const std::string& text, DBRows& rows, std::string& errorMsg, Run run,
               Shown shown) {
  if (text.empty()) {
    errorMsg = kErrSqlEmpty;
    OLOG_ERROR(kErrSqlEmpty);
    return false;
  }
  // Old rows are dropped only once there is a statement to run; an empty statement leaves the
  // caller's rows as they were.
  rows.clear();
  if (!client) {
    errorMsg = kErrNoSqliteModule;
    OLOG_ERROR("DB == nullptr");
    return false;
  }
  // The lambdas use m_pClient without a test of their own, so the null check above has to stay
  // ahead of this call. On success errorMsg is left untouched.
  if (run()) return true;
  errorMsg = client->GetErrorMsg();
  // shown() is called only on failure, so a bound statement is rendered to text just for the log
  // record.
  OLOG_ERROR("[%1%][%2%]", errorMsg, shown());
  return false;
}

}  // namespace

bool BaseDB::Select(const std::string& sql, DBRows& rows, std::string& errorMsg) {
  return RunSelect(
      m_pClient, sql, rows, errorMsg, [&] { return m_pClient->SearchRecord(sql, rows); }, [&] { return sql; });
}

bool BaseDB::SelectBound(const SystemTool::SqlStatement& statement, DBRows& rows, std::string& errorMsg) {
  return RunSelect(
      m_pClient, statement.text, rows, errorMsg, [&] { return m_pClient->SearchRecordBound(statement, rows); },
      [&] { return statement.Render(); });
}

bool BaseDB::Update(std::string& sql, std::string& errorMsg) {
  if (!m_pClient) {
    errorMsg = kErrNoSqliteModule;
    OLOG_ERROR("DB == nullptr");
    return false;
  }
  if (sql.empty()) {
    errorMsg = kErrSqlEmpty;
    OLOG_ERROR(kErrSqlEmpty);
    return false;
  }
  if (m_pClient->UpdateRecord(sql)) return true;
  errorMsg = m_pClient->GetErrorMsg();
  OLOG_ERROR("[%1%][%2%]", errorMsg, sql);
  return false;
}

namespace {

// One transaction of a list through the module; an empty list is nothing to do.
template <typename List, typename Run>
bool RunTransaction(ISqliteDatabase* client, const std::string& dbPath, const List& list, std::string& errorMsg,
                    Run run) {
  // An empty list succeeds even without a module, yet it fills errorMsg. Callers have to go by the
  // return value, not by whether errorMsg is empty.
  if (list.empty()) {
    errorMsg = kErrSqlListEmpty;
    OLOG_WARN(kErrSqlListEmpty);
    return true;
  }
  if (!client) {
    errorMsg = kErrNoSqliteModule;
    OLOG_ERROR("DB == nullptr");
    return false;
  }
  if (run()) return true;
  const std::string moduleError = client->GetErrorMsg();
  // The file's path goes only into the caller's text; the log record has the module's message
  // alone.
  errorMsg = moduleError + dbPath;
  OLOG_ERROR("%1%", moduleError);
  return false;
}

}  // namespace

// The list is taken by value, so the module works on a copy and the caller's statements stay as
// they were.
bool BaseDB::Transaction(std::vector<std::string> sqls, std::string& errorMsg) {
  return RunTransaction(m_pClient, m_dbPath, sqls, errorMsg, [&] { return m_pClient->BatchExcute(sqls); });
}

bool BaseDB::TransactionBound(const std::vector<SystemTool::SqlStatement>& statements, std::string& errorMsg) {
  return RunTransaction(m_pClient, m_dbPath, statements, errorMsg,
                        [&] { return m_pClient->BatchExcuteBound(statements); });
}

bool BaseDB::Count(std::string& sql, int& count) {
  if (sql.empty()) {
    OLOG_ERROR(kErrSqlEmpty);
    return false;
  }
  if (!m_pClient) {
    OLOG_ERROR("DB == nullptr");
    return false;
  }
  // count is reset only after the checks, so an early false leaves the caller's value in place.
  count = 0;
  if (m_pClient->GetTotalCount(sql, count)) return true;
  OLOG_ERROR("[%1%][%2%]", m_pClient->GetErrorMsg(), sql);
  return false;
}

bool BaseDB::Exists(const char* tableName) {
  if (!tableName) {
    OLOG_ERROR("Table name is empty!");
    return false;
  }
  // Literal brings its own quotes, so the placeholder has none. The string is not const because
  // Count takes it by non-const reference.
  std::string sql = SFormat("SELECT count(name) FROM sqlite_master WHERE type='table' and name = {0};",
                            SystemTool::SqlText::Literal(tableName));
  int count = 0;
  // A failed query also gives false, so false means "not found or not known"; the log tells the
  // two apart.
  return Count(sql, count) && count > 0;
}

bool BaseDB::Exists(const char* key, const char* tableName, const std::string& value) {
  if (!tableName) {
    OLOG_ERROR("Table name is empty!");
    return false;
  }
  if (!key) {
    OLOG_ERROR("Key is empty!");
    return false;
  }
  if (!m_pClient) {
    OLOG_ERROR("DB == nullptr");
    return false;
  }
  // Only value becomes a quoted literal. The key and table name are pasted in as they stand and
  // have to be valid SQL identifiers.
  const std::string sql = SFormat("select count({0}) from {1} where {0} = {2};", std::string(key),
                                  std::string(tableName), SystemTool::SqlText::Literal(value));
  DBRows rows;
  if (!m_pClient->SearchRecord(sql, rows)) {
    OLOG_ERROR("[%1%][%2%]", m_pClient->GetErrorMsg(), sql);
    return false;
  }
  // A count query yields one row even when nothing matches, so an empty result is treated as a
  // failure.
  if (rows.empty() || rows.front().empty()) {
    OLOG_ERROR("Exists fail");
    return false;
  }
  // The module returns cells as text, hence the comparison with "0" and not with a number.
  return rows.front().front() != "0";
}

bool BaseDB::UpdateKey(const char* tableName, const char* column, const char* columnType, const char* defaultValue,
                       std::vector<std::string>& sqls) {
  if (!tableName) {
    OLOG_ERROR("Table name is empty!");
    return false;
  }
  if (!column) {
    OLOG_ERROR("Key is empty!");
    return false;
  }
  // The table name is a whole literal with its own quotes, while the column is only escaped,
  // because the quotes and % signs around it are already in the pattern. SQLite rewrites the
  // stored CREATE text when a column is added, so a later call finds the column and queues
  // nothing.
  std::string sql = SFormat("select count(name) from sqlite_master where name = {0} and sql like '%{1}%';",
                            SystemTool::SqlText::Literal(tableName), TransStrForSql(column));
  int count = 0;
  // Without a trustworthy count no ALTER is queued, since adding a column that exists would fail.
  if (!Count(sql, count)) {
    OLOG_ERROR("column test failed:%1%.%2%", tableName, column);
    return false;
  }
  if (count > 0) return true;
  // The statement is only queued; the caller has to run the list, for example through Transaction.
  // "files", "size", "INTEGER" and "0" give "alter table files add column size INTEGER default
  // 0;". A text default has to bring its own quotes.
  sqls.push_back(SFormat("alter table {0} add column {1} {2} default {3};", std::string(tableName),
                         std::string(column), std::string(columnType ? columnType : ""),
                         std::string(defaultValue ? defaultValue : "")));
  return true;
}

}  // namespace TBackup

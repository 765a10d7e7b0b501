#pragma once
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "ToolKit/TableKit/Src/ISqliteDB.h"
#include "base/ISqliteDatabase.h"

struct sqlite3;
struct sqlite3_stmt;

// Owns one SQLite handle. No lock of its own: the facade's database mutex serialises all calls.
class SqliteDB : public ISqliteDB {
 public:
  // How long a statement waits for a locked database unless SetTimeOut says otherwise.
  static constexpr int kDefaultBusyTimeoutMs = kSqliteDefaultBusyTimeoutMs;

  SqliteDB();
  ~SqliteDB() override;
  SqliteDB(const SqliteDB&) = delete;
  SqliteDB& operator=(const SqliteDB&) = delete;

  void SetLogInfo(const std::string& logKey) override;
  bool Open(const std::string& dbPath) override;
  void Close() override;
  bool IsOpen() override;
  bool IsExistedTable(const std::string& tableName) override;
  bool ExecuteNonQuery(const std::string& sql, int& stepResult) override;
  bool ExecuteNonQuery(const std::string& sql, Rows& rows) override;
  bool BatchSearch(std::map<std::string, Rows>& queries, int& unused) override;
  bool BatchExcute(const std::vector<std::string>& sqls, int& unused) override;
  std::string GetErrorMsg() override;
  bool SetTimeOut(int milliseconds) override;
  std::string GetVersion() override;
  int GetChanges() override;
  bool BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& statements) override;
  bool ExecuteBound(const SystemTool::SqlStatement& statement, Rows& rows) override;

  // sqlite3_exec row callback: appends one row of texts to the Rows behind data.
  static int SqliteCallback(void* data, int columnCount, char** values, char** names);

 private:
  bool ExcuteBase(const std::string& sql, int& stepResult);
  // A query to its end through a kept statement; values (or none) are bound to its markers first.
  // Failures are recorded under func.
  bool ReadRows(const char* func, const std::string& sql, const std::vector<SystemTool::SqlValue>* values,
                Rows& rows);
  // Runs one sqlite3_exec; on failure stores SQLite's message in m_errorText.
  bool Exec(const char* sql, Rows* rows);
  bool Rollback();
  // Commits a batch that went well, else rolls it back; a failure is logged under func.
  bool FinishBatch(bool ok, const char* func);
  void InstallBusyTimeout();
  void RemoveBusyTimeout();
  // Queries asked again and again (a page of the same table) keep their compiled statement.
  sqlite3_stmt* TakeKeptStatement(const std::string& sql);
  // False, with the reason in m_errorText, when the values do not fit the statement's markers.
  bool BindValues(sqlite3_stmt* stmt, const std::vector<SystemTool::SqlValue>& values);
  void KeepStatement(const std::string& sql, sqlite3_stmt* stmt);
  void FinalizeKeptStatements();

  struct KeptStatement {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
  };

  sqlite3* m_db = nullptr;
  std::vector<KeptStatement> m_kept;  // least recently used first
  bool m_open = false;
  std::string m_errorText;
  bool m_tornDown = false;
  std::string m_logKey;
  std::atomic<int> m_busyTimeout{kDefaultBusyTimeoutMs};
};

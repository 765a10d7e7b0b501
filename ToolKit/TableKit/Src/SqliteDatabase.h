#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ToolKit/TableKit/Src/ISqliteDB.h"
#include "base/ISqliteDatabase.h"

// The module's exported object: one database file, opened lazily, every use of the connection
// serialised by one mutex.
class SqliteDatabase : public ISqliteDatabase {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  SqliteDatabase();
  // Works through the given connection; without one every statement fails.
  explicit SqliteDatabase(std::unique_ptr<ISqliteDB> connection);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  void SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& suffix,
                  bool ownFile) override;
  bool Configure(const std::string& dbPath) override;
  bool CloseDB() override;
  bool IsOpen() override;
  bool IsExisted(const std::string& tableName) override;
  bool CreateTable(const std::string& sql) override;
  bool AddRecord(const std::string& sql) override;
  bool BatchSearch(std::map<std::string, Rows>& queries) override;
  bool BatchExcute(const std::vector<std::string>& sqls) override;
  bool DeleteRecord(const std::string& sql) override;
  bool UpdateRecord(const std::string& sql) override;
  bool UpdateRecord(const std::string& sql, int& changedRows) override;
  bool SearchRecord(const std::string& sql, Rows& rows) override;
  bool GetTotalCount(const std::string& sql, int& count) override;
  bool SetTimeOut(int milliseconds) override;
  std::string GetVersion() override;
  std::string GetErrorMsg() override;
  bool BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& statements) override;
  bool SearchRecordBound(const SystemTool::SqlStatement& statement, Rows& rows) override;

 private:
  // What a guarded operation gives back: empty when an exception escaped it (the guard logged it).
  using Outcome = std::optional<bool>;
  // The operation's result; an escaped exception becomes false with an error text naming it.
  bool Settle(const Outcome& outcome, const char* operation);
  // The record key of this object's records.
  std::shared_ptr<const std::string> LogKey() const;

  struct PassResult {
    bool operator()(bool ok) const { return ok; }
  };
  // The common path of each statement call, under the mutex: refuse a missing input with
  // missingText and a missing connection, open lazily, run op on the connection, keep its error
  // text on failure and hand the result to done.
  template <typename Op, typename Done = PassResult>
  bool Run(bool inputMissing, const char* missingText, Op op, Done done = Done());
  bool NonQuery(const std::string& sql);

  std::unique_ptr<ISqliteDB> m_connection;
  std::string m_dbPath;
  std::mutex m_mutex;
  std::string m_errorText;
  bool m_tornDown = false;
  // Replaced whole by SetLogInfo while other threads may read it (atomic shared_ptr access).
  std::shared_ptr<const std::string> m_logKey;
};

#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ToolKit/TableKit/Src/SqliteDB.h"
#include "base/ISqliteDatabase.h"

// The module's exported object: one database file, opened lazily, every use of the connection
// serialised by one mutex.
class SqliteDatabase : public ISqliteDatabase {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  SqliteDatabase();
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

 private:
  void SetError(const std::string& text);
  // With the mutex held: lazy open, run op on the connection, keep its error text on failure.
  template <typename Op>
  bool RunLocked(Op op);
  struct PassResult {
    bool operator()(bool ok) const { return ok; }
  };
  // The common path of each statement call: refuse a missing input with missingText, then under
  // the mutex refuse a missing connection, RunLocked(op), and hand its result to done.
  template <typename Op, typename Done = PassResult>
  bool Run(bool inputMissing, const char* missingText, Op op, Done done = Done());
  bool NonQuery(const std::string& sql);

  SqliteDB* m_connection = nullptr;
  std::string m_dbPath;
  std::mutex m_mutex;
  std::string m_errorText;
  bool m_tornDown = false;
};

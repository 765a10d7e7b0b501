#pragma once
#include <map>
#include <string>
#include <vector>

#include "base/SqlStatement.h"

// One SQLite connection, used only by the module's facade (which serialises every call).
// Slot order is fixed.
class ISqliteDB {
 public:
  using Row = std::vector<std::string>;
  using Rows = std::vector<Row>;

  virtual ~ISqliteDB() {}
  virtual void SetLogInfo(const std::string& logKey) = 0;
  virtual bool Open(const std::string& dbPath) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsExistedTable(const std::string& tableName) = 0;
  // Runs the first statement of sql for one step.
  virtual bool ExecuteNonQuery(const std::string& sql, int& stepResult) = 0;
  // Runs the first statement of sql to its end, appending every row.
  virtual bool ExecuteNonQuery(const std::string& sql, Rows& rows) = 0;
  virtual bool BatchSearch(std::map<std::string, Rows>& queries, int& unused) = 0;
  virtual bool BatchExcute(const std::vector<std::string>& sqls, int& unused) = 0;
  virtual std::string GetErrorMsg() = 0;
  virtual bool SetTimeOut(int milliseconds) = 0;
  virtual std::string GetVersion() = 0;
  virtual int GetChanges() = 0;
  // A connection that cannot bind refuses every bound batch.
  virtual bool BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& /*statements*/) { return false; }
  // Runs one query to its end with its values bound, appending every row; refused likewise.
  virtual bool ExecuteBound(const SystemTool::SqlStatement& /*statement*/, Rows& /*rows*/) { return false; }
};

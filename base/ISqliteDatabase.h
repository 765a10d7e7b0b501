#pragma once
#include <map>
#include <string>
#include <vector>

#include "base/SqlStatement.h"

// The SQLite module's interface (libTableKit.dylib): one object per database file, made by its
// CreateModule and handed back through DestoryModule. SQL texts are built by the caller, who quotes
// every text value with SystemTool::SqlText; result rows come back as texts, one per column.
// Slot order is fixed: never reorder, new operations go at the end.

// The busy time-out, in milliseconds, of a database object that SetTimeOut has not changed.
constexpr int kSqliteDefaultBusyTimeoutMs = 60000;

class ISqliteDatabase {
 public:
  virtual ~ISqliteDatabase() {}
  // Where the module's records go: its own file (ownFile) or the caller's file under "DB-" + suffix.
  virtual void SetLogInfo(const std::string& logDir, const std::string& logName, const std::string& suffix,
                          bool ownFile) = 0;
  // Stores the database path; the file is opened by the next statement.
  virtual bool Configure(const std::string& dbPath) = 0;
  virtual bool CloseDB() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsExisted(const std::string& tableName) = 0;
  virtual bool CreateTable(const std::string& sql) = 0;
  virtual bool AddRecord(const std::string& sql) = 0;
  // Runs every query in one read transaction; each key's rows are appended to its value.
  virtual bool BatchSearch(std::map<std::string, std::vector<std::vector<std::string>>>& queries) = 0;
  // Runs every statement in one write transaction: all or nothing.
  virtual bool BatchExcute(const std::vector<std::string>& sqls) = 0;
  virtual bool DeleteRecord(const std::string& sql) = 0;
  virtual bool UpdateRecord(const std::string& sql) = 0;
  virtual bool UpdateRecord(const std::string& sql, int& changedRows) = 0;
  // Appends every result row to rows.
  virtual bool SearchRecord(const std::string& sql, std::vector<std::vector<std::string>>& rows) = 0;
  // The first cell of the first result row as a number.
  virtual bool GetTotalCount(const std::string& sql, int& count) = 0;
  // Busy time-out of later statements in milliseconds (kSqliteDefaultBusyTimeoutMs at start).
  virtual bool SetTimeOut(int milliseconds) = 0;
  virtual std::string GetVersion() = 0;
  // The last failure's text; overwritten by every failure, never cleared by a success.
  virtual std::string GetErrorMsg() = 0;
  // As BatchExcute, each statement's values bound to its "?" markers; a statement without values
  // runs as its text.
  virtual bool BatchExcuteBound(const std::vector<SystemTool::SqlStatement>& statements) = 0;
  // As SearchRecord, the statement's values bound to its "?" markers: a query asked again with
  // other values keeps its compiled form.
  virtual bool SearchRecordBound(const SystemTool::SqlStatement& statement,
                                 std::vector<std::vector<std::string>>& rows) = 0;
};

#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

class ISqliteDatabase;

namespace SyncService {

class DatabaseHelprPrivate;

// The one owner of NoteSync.db; every table module runs its statements through it. Without the
// SQLite module every operation fails (false, count 0) and logs, never crashes.
class DatabaseHelper {
 public:
  DatabaseHelper();
  virtual ~DatabaseHelper();
  DatabaseHelper(const DatabaseHelper&) = delete;
  DatabaseHelper& operator=(const DatabaseHelper&) = delete;

  bool ConfigDBPath(const char* folder);
  bool InitCommonDB();
  ISqliteDatabase* GetDBHeadle();
  bool ClearLocalAllData();
  bool Select(const std::string& sql, std::vector<std::vector<std::string>>& rows);
  bool Update(const std::string& sql);
  bool Transaction(const std::vector<std::string>& sqls);
  // As Select and Transaction, the values bound to the statements' "?" markers: a form asked
  // again keeps its compiled statement.
  bool SelectBound(const SystemTool::SqlStatement& statement, std::vector<std::vector<std::string>>& rows);
  bool TransactionBound(const std::vector<SystemTool::SqlStatement>& statements);
  bool Count(const std::string& sql, int& count);
  bool Vacuum();
  bool UpdateKey(const char* table, const char* column, const char* columnType, const char* defaultValue,
                 std::vector<std::string>& sqls);
  bool Exists(const std::shared_ptr<IElement>& element, SQLOperatorType& op);
  bool Exists(const char* table, const std::string& guid, SQLOperatorType& op);
  bool Existed(const char* table);
  bool GetDirtyDataDocument();
  // Bulk writes: each commit goes to a write-ahead log without waiting for the disk; ending them
  // folds the log into the file, synced, and returns the file to its rollback journal, so what was
  // committed is on disk before the caller records that it is done. A power cut in between loses
  // commits since the last fold, never the file's consistency. Any thread; begun twice, the
  // mode lasts until both have ended. End only after a Begin that returned true.
  bool BeginBulkWrites();
  void EndBulkWrites();

  const char* const failureText;

 private:
  std::unique_ptr<DatabaseHelprPrivate> d;
};

}  // namespace SyncService

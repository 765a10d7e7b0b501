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
  bool Count(const std::string& sql, int& count);
  bool Vacuum();
  bool UpdateKey(const char* table, const char* column, const char* columnType, const char* defaultValue,
                 std::vector<std::string>& sqls);
  bool Exists(const std::shared_ptr<IElement>& element, SQLOperatorType& op);
  bool Exists(const char* table, const std::string& guid, SQLOperatorType& op);
  bool Existed(const char* table);
  bool GetDirtyDataDocument();

  const char* const failureText;

 private:
  std::unique_ptr<DatabaseHelprPrivate> d;
};

}  // namespace SyncService

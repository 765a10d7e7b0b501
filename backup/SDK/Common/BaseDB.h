#pragma once
// The backup library's thin layer over the SQLite module libTableKit: loads it from the host
// executable's folder, points it at one file and turns its failures into error texts and log
// records. It knows no table; the backup index derives from it.
#include <memory>
#include <string>
#include <vector>

#include "backup/SDK/Common/Path.h"
#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"

namespace TBackup {

using DBRows = std::vector<std::vector<std::string>>;

constexpr const char* kSqliteModuleName = "libTableKit.dylib";
constexpr const char* kErrDbPathEmpty = "db path is empty";
constexpr const char* kErrNoSqliteModule = "m_pClient is nullptr, load libTableKit failed";
constexpr const char* kErrConfigRefused = "failed to config db plugin with db pat:";
constexpr const char* kErrSqlEmpty = "Sql is empty!";
constexpr const char* kErrSqlListEmpty = "sql list is empty";

class BaseDB {
 public:
  BaseDB();
  virtual ~BaseDB();
  BaseDB(const BaseDB&) = delete;
  BaseDB& operator=(const BaseDB&) = delete;

  virtual bool Config(const Path& dbFile, std::string& errorMsg);

  bool Init();
  bool IsOpen();
  void Close();
  bool Select(const std::string& sql, DBRows& rows, std::string& errorMsg);
  // As Select, the values bound to the statement's "?" markers: a query asked once per file keeps
  // its compiled form between the files.
  bool SelectBound(const SystemTool::SqlStatement& statement, DBRows& rows, std::string& errorMsg);
  bool Update(std::string& sql, std::string& errorMsg);
  bool Transaction(std::vector<std::string> sqls, std::string& errorMsg);
  // As Transaction, each statement's values bound to its "?" markers.
  bool TransactionBound(const std::vector<SystemTool::SqlStatement>& statements, std::string& errorMsg);
  bool Count(std::string& sql, int& count);
  bool Exists(const char* tableName);
  // value is a plain text: it is quoted here, never by the caller.
  bool Exists(const char* key, const char* tableName, const std::string& value);
  // Appends the ALTER statement for a column the table's stored CREATE text does not name.
  bool UpdateKey(const char* tableName, const char* column, const char* columnType, const char* defaultValue,
                 std::vector<std::string>& sqls);

 protected:
  ISqliteDatabase* m_pClient = nullptr;

 private:
  std::unique_ptr<SystemTool::ModuleLoader<ISqliteDatabase>> m_loader;
  std::string m_dbPath;
};

}  // namespace TBackup

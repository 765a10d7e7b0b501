#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

class ISqliteDatabase;

namespace SyncServiceReport {

// Every statement of the plug-in goes through this one helper, which logs each failure once. It
// holds the database module's interface without owning it; the module serialises the statements.
class DBHelper {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  // A batch that fails is tried this often, with this wait after each failure.
  static constexpr int kBatchAttempts = 3;
  static constexpr std::chrono::milliseconds kBatchRetryWait{1000};

  static DBHelper& instance();
  virtual ~DBHelper() = default;

  bool Init(ISqliteDatabase* db);
  // Forgets the module before its owner unloads it: later statements fail without touching it.
  void Clear();

  // Creates one table by its statement when it is missing.
  bool CreateTable(const char* table, const std::string& sql) const;
  bool ExecSql(const std::string& sql) const;
  bool QuerySql(const std::string& sql, Rows& rows) const;
  bool BatExecSql(const std::vector<std::string>& sqls) const;
  bool GetTotalCount(const std::string& sql, int& count) const;

 private:
  DBHelper() = default;
  bool Failed(const std::string& sql, ISqliteDatabase* db) const;

  std::atomic<ISqliteDatabase*> database{nullptr};
};

}  // namespace SyncServiceReport

#pragma once
#include <atomic>
#include <string>
#include <vector>

class ISqliteDatabase;

namespace SystemTool {
struct SqlStatement;
}

namespace SyncService {

// The document engine's way to NoteSync.db: a failed statement is logged, reported as code 2360
// and answered false; a failed batch is tried three times. Any thread: the SQLite module
// serialises the calls.
class DocDBHelper {
 public:
  static DocDBHelper& instance();
  virtual ~DocDBHelper();

  // Called at engine start-up; an engine started again may call it while another engine's
  // threads still use the helper, so the store is published atomically and each call reads it
  // once. True.
  bool Init(ISqliteDatabase* database);

  bool ExecSql(const std::string& statement) const;
  // Empties rows first; true when the query ran and gave at least one row. An empty answer is
  // no failure and is neither logged nor reported.
  bool QuerySql(const std::string& query, std::vector<std::vector<std::string>>& rows) const;
  // As QuerySql, the values bound to the query's markers: a query a pass asks for every document
  // compiles once.
  bool QueryBound(const SystemTool::SqlStatement& query, std::vector<std::vector<std::string>>& rows) const;
  // One transaction, all or nothing; up to three attempts a second apart.
  bool BatExecSql(const std::vector<std::string>& statements) const;
  // One transaction, one attempt, a failure neither reported nor logged as an error: for a batch
  // the caller tries again in smaller parts.
  bool TryBatch(const std::vector<std::string>& statements) const;
  bool GetTotalCount(const std::string& query, int& count) const;

 private:
  DocDBHelper();
  DocDBHelper(const DocDBHelper&) = delete;
  DocDBHelper& operator=(const DocDBHelper&) = delete;
  void Failed(ISqliteDatabase& database, const char* function, const std::string& statement) const;

  std::atomic<ISqliteDatabase*> m_database{nullptr};
};

}  // namespace SyncService

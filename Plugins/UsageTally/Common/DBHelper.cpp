/*
 * Runs SQL through the database interface given to Init and reports failure as false. Each
 * statement method copies the atomic pointer once and works on that copy, so a Clear between the
 * null check and the call cannot turn it null. Before Init and after Clear they return false
 * without logging.
 */
#include "Plugins/UsageTally/Common/DBHelper.h"

#include <thread>

#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"

namespace SyncServiceReport {

DBHelper& DBHelper::instance() {
  static DBHelper helper;
  return helper;
}

bool DBHelper::Init(ISqliteDatabase* db) {
  database = db;
  return true;
}

void DBHelper::Clear() { database = nullptr; }

// Returns false so that callers can log and fail in one expression.
bool DBHelper::Failed(const std::string& sql, ISqliteDatabase* db) const {
  OLOG_ERROR("%s-%s", db->GetErrorMsg(), sql);
  return false;
}

bool DBHelper::CreateTable(const char* table, const std::string& sql) const {
  ISqliteDatabase* db = database;
  if (!db) return false;
  const SystemTool::Store::TableStepsResult result =
      SystemTool::Store::RunTableSteps(db, SystemTool::Store::TableSteps({SystemTool::Store::TableStep(table, {sql})}));
  if (result.ok) return true;
  OLOG_ERROR("%s-%s", result.error, sql);
  return false;
}

bool DBHelper::ExecSql(const std::string& sql) const {
  ISqliteDatabase* db = database;
  if (!db) return false;
  return db->AddRecord(sql) || Failed(sql, db);
}

// True promises at least one row. False is either a failed query, which is logged, or an empty
// result, which is not.
bool DBHelper::QuerySql(const std::string& sql, Rows& rows) const {
  rows.clear();
  ISqliteDatabase* db = database;
  if (!db) return false;
  const bool ran = SystemTool::Store::SelectAll<std::vector<std::string>>(
      db, sql,
      [](const std::vector<std::string>& row, std::vector<std::string>& out) {
        out = row;
        return true;
      },
      rows);
  if (!ran) return Failed(sql, db);
  return !rows.empty();
}

// Blocks the calling thread while it retries the whole batch. The wait also follows the last
// failure, so giving up takes at least 3 x 1000 ms.
bool DBHelper::BatExecSql(const std::vector<std::string>& sqls) const {
  ISqliteDatabase* db = database;
  if (!db) return false;
  for (int attempt = 1;; ++attempt) {
    if (db->BatchExcute(sqls)) return true;
    OLOG_ERROR("%s", db->GetErrorMsg());
    std::this_thread::sleep_for(kBatchRetryWait);
    if (attempt >= kBatchAttempts) return false;
  }
}

// Separates a count of 0, which returns true, from a failure, which returns false and leaves count
// at 0.
bool DBHelper::GetTotalCount(const std::string& sql, int& count) const {
  count = 0;
  ISqliteDatabase* db = database;
  if (!db) return false;
  int read = 0;
  if (!db->GetTotalCount(sql, read)) return Failed(sql, db);
  count = read;
  return true;
}

}  // namespace SyncServiceReport

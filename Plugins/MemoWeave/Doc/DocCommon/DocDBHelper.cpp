/*
 * Sends SQL to the database that Init publishes. Each call loads the pointer once and stays with
 * it, even if Init swaps it meanwhile; with no database it returns false without logging. Errors
 * of single statements and queries go through Failed, which logs and reports them. BatExecSql
 * reports each failed attempt itself, and TryBatch only warns.
 */
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"

#include <chrono>
#include <thread>

#include "Plugins/MemoWeave/Doc/DocSyncFailErrCode.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocToFrame.h"
#include "base/ISqliteDatabase.h"
#include "base/LogHeader.h"
#include "base/SqlStatement.h"

namespace SyncService {

namespace {

constexpr int kBatchAttempts = 3;
constexpr std::chrono::milliseconds kBatchPause(1000);

}  // namespace

DocDBHelper& DocDBHelper::instance() {
  static DocDBHelper helper;
  return helper;
}

DocDBHelper::DocDBHelper() = default;
DocDBHelper::~DocDBHelper() = default;

bool DocDBHelper::Init(ISqliteDatabase* database) {
  // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
  // the database set up before Init.
  m_database.store(database, std::memory_order_release);
  return true;
}

// function is the caller's name, so the log line points to the failing method and not to this
// helper.
void DocDBHelper::Failed(ISqliteDatabase& database, const char* function, const std::string& statement) const {
  const std::string error = database.GetErrorMsg();
  // Statements can carry document names and paths.
  OLOG_AT_IN(function, 4, OLMAR_EMPTY_STRING, true, "%s-%s", error, statement);
  DocToFrame::ProcessErrorCode(DOC_DB_ERROR, error);
}

bool DocDBHelper::ExecSql(const std::string& statement) const {
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  if (database->AddRecord(statement)) return true;
  Failed(*database, __func__, statement);
  return false;
}

bool DocDBHelper::QuerySql(const std::string& query, std::vector<std::vector<std::string>>& rows) const {
  rows.clear();
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  // False means either a failure or no rows; only the failure is logged, and it also drops any
  // rows read so far.
  if (database->SearchRecord(query, rows)) return !rows.empty();
  rows.clear();
  Failed(*database, __func__, query);
  return false;
}

bool DocDBHelper::QueryBound(const SystemTool::SqlStatement& query,
                             std::vector<std::vector<std::string>>& rows) const {
  rows.clear();
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  if (database->SearchRecordBound(query, rows)) return !rows.empty();
  rows.clear();
  Failed(*database, __func__, query.Render());
  return false;
}

bool DocDBHelper::BatExecSql(const std::vector<std::string>& statements) const {
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  // The pause follows each failure, the last included: three failures block the calling thread for
  // about three seconds and send three reports.
  for (int attempt = 1;; ++attempt) {
    if (database->BatchExcute(statements)) return true;
    // Read before the pause, during which another thread's statement could replace the error text.
    const std::string error = database->GetErrorMsg();
    OLOG_ERROR("[eMsg:%s]", error);
    std::this_thread::sleep_for(kBatchPause);
    DocToFrame::ProcessErrorCode(DOC_DB_ERROR, error);
    if (attempt >= kBatchAttempts) return false;
  }
}

bool DocDBHelper::TryBatch(const std::vector<std::string>& statements) const {
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  if (database->BatchExcute(statements)) return true;
  OLOG_WARN("[eMsg:%s] the batch goes again in parts", database->GetErrorMsg());
  return false;
}

bool DocDBHelper::GetTotalCount(const std::string& query, int& count) const {
  count = 0;
  ISqliteDatabase* database = m_database.load(std::memory_order_acquire);
  if (!database) return false;
  if (database->GetTotalCount(query, count)) return true;
  Failed(*database, __func__, query);
  return false;
}

}  // namespace SyncService

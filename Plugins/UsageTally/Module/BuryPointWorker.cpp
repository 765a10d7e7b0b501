#include "Plugins/UsageTally/Module/BuryPointWorker.h"

#include <utility>

#include "Plugins/UsageTally/BuryPoint/IBuryPoint.h"
#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportDefine.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Common/ReportSchema.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "Plugins/UsageTally/DBUpgrade/DBUpgrade.h"
#include "Plugins/UsageTally/Report.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"

namespace SyncServiceReport {

namespace {

const char* const kSqliteModule = "libTableKit.dylib";
const char* const kVacuum = "vacuum";
const char* const kJournalModeQuery = "PRAGMA journal_mode;";
// Each event is its own commit: in the write-ahead log a commit appends to one file instead of
// making, writing and deleting a journal, at the same sync level, so a committed row survives a
// power cut as before.
const char* const kJournalLog = "wal";
// The file's journal at rest, also when an earlier run left it in the log (killed, or a reader
// held it at the stop).
const char* const kJournalRest = "delete";
// Switching back needs the file to itself: a reader holding it costs this wait, not the module's
// whole busy time-out.
constexpr int kJournalRestBusyMs = 1000;

}  // namespace

BuryPointWorker::BuryPointWorker() = default;

BuryPointWorker::~BuryPointWorker() {
  policies.clear();
  LeaveLog();
  // No statement may reach the module once it is unloaded.
  if (database) DBHelper::instance().Clear();
  database = nullptr;
  sqliteLoader.reset();
}

bool BuryPointWorker::Init(Policies kinds) {
  return REPORT_GUARD(false, [&] {
    const Config& config = Config::instance();
    const std::string dbPath =
        config.userDataDir + "/" + REPORT_COMMON::DB_FILE_DIR + "/" + REPORT_COMMON::REPORT_DB_NAME;
    if (!InitDB(dbPath)) return false;
    if (!CreateSchema()) return false;
    DBUpgrade::instance().Start();
    InitBuryPointPolicy(std::move(kinds));
    DBHelper::instance().ExecSql(kVacuum);
    EnterLog();
    OLOG_INFO("BuryPointWorker load success");
    return true;
  });
}

bool BuryPointWorker::InitDB(const std::string& dbPath) {
  return REPORT_GUARD(false, [&] {
    sqliteLoader = std::make_shared<SystemTool::ModuleLoader<ISqliteDatabase>>(OLMAR_EXCUTABLE_PATH + kSqliteModule);
    if (!sqliteLoader->m_module) {
      OLOG_ERROR("Failed to load sqlite plugin:%s", sqliteLoader->m_errorText);
      return false;
    }
    database = sqliteLoader->m_module;
    database->Configure(dbPath);
    DBHelper::instance().Init(database);
    return true;
  });
}

// A table that cannot be made ends the start; a missing index only slows the lookups.
bool BuryPointWorker::CreateSchema() {
  struct TableAndIndex {
    const char* table;
    const char* create;
    const char* index;
  };
  static const TableAndIndex kSchema[] = {
      {REPORT_SCHEMA::OPER_LOG_TABLE, REPORT_SCHEMA::OPER_LOG_CREATE, REPORT_SCHEMA::OPER_LOG_INDEX},
      {REPORT_SCHEMA::DAY_REPORT_TABLE, REPORT_SCHEMA::DAY_REPORT_CREATE, REPORT_SCHEMA::DAY_REPORT_INDEX},
      {REPORT_SCHEMA::SYNC_INFO_TABLE, REPORT_SCHEMA::SYNC_INFO_CREATE, REPORT_SCHEMA::SYNC_INFO_INDEX},
      {REPORT_SCHEMA::BASE_INFO_TABLE, REPORT_SCHEMA::BASE_INFO_CREATE, nullptr},
  };
  const DBHelper& db = DBHelper::instance();
  for (const TableAndIndex& step : kSchema) {
    if (!db.CreateTable(step.table, step.create)) return false;
    if (step.index) db.ExecSql(step.index);
  }
  return true;
}

std::string BuryPointWorker::JournalMode(const std::string& sql) const {
  DBHelper::Rows rows;
  if (!DBHelper::instance().QuerySql(sql, rows) || rows.front().empty()) return std::string();
  return rows.front().front();
}

void BuryPointWorker::EnterLog() {
  journalFound = JournalMode(kJournalModeQuery);
  if (journalFound.empty()) return;
  if (journalFound == kJournalLog) {
    journalFound = kJournalRest;
    return;
  }
  const std::string mode = JournalMode(SFormat("PRAGMA journal_mode={0};", std::string(kJournalLog)));
  if (mode != kJournalLog) {
    // The rollback journal stays: slower, never wrong.
    OLOG_WARN("Report.db keeps its %s journal (write-ahead log refused: %s)", journalFound, mode);
    journalFound.clear();
  }
}

// At rest the file is the one file with a rollback journal that its other readers know.
void BuryPointWorker::LeaveLog() {
  if (!database || journalFound.empty()) return;
  database->SetTimeOut(kJournalRestBusyMs);
  const std::string mode = JournalMode(SFormat("PRAGMA journal_mode={0};", journalFound));
  if (mode != journalFound) OLOG_WARN("Report.db stays in its write-ahead log (%s): a reader holds it", mode);
  journalFound.clear();
}

bool BuryPointWorker::InitBuryPointPolicy(Policies kinds) {
  for (auto& kind : kinds) policies[kind.first] = std::move(kind.second);
  return true;
}

std::shared_ptr<IBuryPoint> BuryPointWorker::GetBuryPointPolicy(const ST_OptLog& record) const {
  BuryPointPolicy key = BURY_POINT_POLICY_NUM;
  if (record.isDayReport)
    key = record.eventID == REPORT_EVENTID::EVENTID_SYNC_NOTE || record.eventID == REPORT_EVENTID::EVENTID_SYNC_CALLENDAR
              ? BURY_POINT_POLICY_SYNC_NUM
              : BURY_POINT_POLICY_DAY;
  auto found = policies.find(key);
  if (found == policies.end()) {
    OLOG_WARN("can not find bury point policy :%d", static_cast<int>(key));
    return nullptr;
  }
  return found->second;
}

bool BuryPointWorker::Report(const ST_OptLog& record) {
  return REPORT_GUARD(false, [&] {
    std::shared_ptr<IBuryPoint> kind = GetBuryPointPolicy(record);
    if (!kind) return false;
    kind->Report(record);
    return true;
  });
}

}  // namespace SyncServiceReport

/*
 * Loads the database module, prepares the database file and routes event records to the handler
 * for their kind. Init runs the steps in an order they depend on: module, tables, upgrade,
 * handlers, and the write window last. Report then picks a handler from the record's day flag and
 * event id. The database pointer is shared with DBHelper, which the schema and upgrade steps work
 * through, so it must be set there first and cleared before the module goes.
 */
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

namespace SyncServiceReport {

namespace {

const char* const kSqliteModule = "libTableKit.dylib";
const char* const kVacuum = "vacuum";

}  // namespace

BuryPointWorker::BuryPointWorker() = default;

BuryPointWorker::~BuryPointWorker() {
  policies.clear();
  // At rest the file is the one file with a rollback journal that its other readers know.
  window.CloseAll();
  // No statement may reach the module once it is unloaded.
  if (database) DBHelper::instance().Clear();
  database = nullptr;
  // The loader goes last, because database was taken from it.
  sqliteLoader.reset();
}

bool BuryPointWorker::Init(Policies kinds) {
  return REPORT_GUARD(false, [&] {
    const Config& config = Config::instance();
    const std::string dbPath =
        config.userDataDir + "/" + REPORT_COMMON::DB_FILE_DIR + "/" + REPORT_COMMON::REPORT_DB_NAME;
    if (!InitDB(dbPath)) return false;
    if (!CreateSchema()) return false;
    // Comes after CreateSchema because the migration copies the SyncInfo table.
    DBUpgrade::instance().Start();
    InitBuryPointPolicy(std::move(kinds));
    // Vacuum rewrites the whole file. It runs after the upgrade, so the space of the dropped
    // tables is given back too, and before the window opens.
    DBHelper::instance().ExecSql(kVacuum);
    // Each event is its own commit: in the window a commit appends to the log instead of making,
    // writing and deleting a journal.
    window.Open(database);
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
    // BaseInfo has no index text, as its primary key already brings one. Config is not in this
    // list because DBUpgrade::Init makes it.
    if (step.index) db.ExecSql(step.index);
  }
  return true;
}

bool BuryPointWorker::InitBuryPointPolicy(Policies kinds) {
  // A handler already held for the same policy is replaced, the others stay.
  for (auto& kind : kinds) policies[kind.first] = std::move(kind.second);
  return true;
}

std::shared_ptr<IBuryPoint> BuryPointWorker::GetBuryPointPolicy(const ST_OptLog& record) const {
  // The event id counts only for day records: with the flag set, a sync note or calendar event
  // gives BURY_POINT_POLICY_SYNC_NUM and other events give BURY_POINT_POLICY_DAY. Without the flag
  // the key stays BURY_POINT_POLICY_NUM, whatever the event.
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
    // This is also the way out after a failed Init, when no handler is held.
    if (!kind) return false;
    kind->Report(record);
    return true;
  });
}

}  // namespace SyncServiceReport

/*
 * Keeps a row of table versions in Config and rebuilds SyncInfo once. Start makes the table and
 * its row, runs the migration and then reads the versions again, so the fields show what the
 * database holds afterwards. DBHelper must be set up and SyncInfo must exist before Start is
 * called; BuryPointWorker::Init keeps that order.
 */
#include "Plugins/UsageTally/DBUpgrade/DBUpgrade.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "Plugins/UsageTally/Common/DBHelper.h"
#include "Plugins/UsageTally/Common/ReportSchema.h"
#include "base/LogHeader.h"

namespace SyncServiceReport {

namespace {

const char* const kCountConfig = "select count(1) from Config ;";
const char* const kInsertConfig = "insert into Config('SyncInfoVer') values(1) ;";
const char* const kSelectVersions = "select SyncInfoVer ,DayReportVer ,OperLogVer from config ;";
const char* const kSyncInfoVer2 = "Update Config set SyncInfoVer = 2 ";
const char* const kSyncInfoVer1 = "Update Config set SyncInfoVer = 1 ";
constexpr int kVersionColumns = 3;

// Empty or non-numeric text reads as 0.
int VersionOf(const std::string& text) { return std::atoi(text.c_str()); }

}  // namespace

DBUpgrade& DBUpgrade::instance() {
  static DBUpgrade upgrade;
  return upgrade;
}

void DBUpgrade::Start() {
  Init();
  UpgradeSyncInfo();
  GetAllTableVersion();
  OLOG_INFO("SyncInfo:%d-DayReport:%d-OperLog:%d", syncInfoVer, dayReportVer, operLogVer);
}

bool DBUpgrade::Init() {
  syncInfoVer = dayReportVer = operLogVer = 1;
  const DBHelper& db = DBHelper::instance();
  if (!db.CreateTable(REPORT_SCHEMA::CONFIG_TABLE, REPORT_SCHEMA::CONFIG_CREATE)) return false;
  int count = 0;
  db.GetTotalCount(kCountConfig, count);
  // The row is added only to an empty table, so a version of 2 from an earlier run stays and the
  // migration is not repeated.
  if (count == 0) db.ExecSql(kInsertConfig);
  GetAllTableVersion();
  return true;
}

bool DBUpgrade::GetAllTableVersion() {
  DBHelper::Rows rows;
  // On a false return the three fields keep the values they had.
  if (!DBHelper::instance().QuerySql(kSelectVersions, rows) || rows.front().size() < kVersionColumns) return false;
  const std::vector<std::string>& row = rows.front();
  syncInfoVer = VersionOf(row[0]);
  dayReportVer = VersionOf(row[1]);
  operLogVer = VersionOf(row[2]);
  return true;
}

bool DBUpgrade::UpgradeSyncInfo() {
  if (syncInfoVer != 1) return false;
  OLOG_INFO("Upgrade syncinfo");
  const DBHelper& db = DBHelper::instance();
  // A leftover copy is dropped first, since creating it again would fail. The rows are copied
  // before the old table goes, and the index is made last because the old one went with its table.
  const bool ok = db.BatExecSql({
      "drop table IF EXISTS SyncInfo_tmp ;",
      "create table SyncInfo_tmp as select * from SyncInfo ;",
      "drop table IF EXISTS SyncInfo ;",
      "ALTER TABLE SyncInfo_tmp RENAME TO SyncInfo",
      REPORT_SCHEMA::SYNC_INFO_INDEX,
  });
  if (ok) {
    OLOG_INFO("Upgrade syncinfo success");
    db.ExecSql(kSyncInfoVer2);
  } else {
    OLOG_INFO("Upgrade syncinfo failed");
    // With the version at 1 the next start tries the migration again.
    db.ExecSql(kSyncInfoVer1);
  }
  return ok;
}

}  // namespace SyncServiceReport
